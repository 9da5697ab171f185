#pragma once
// The XMP packet of a JPEG APP1 marker: the namespace identifier that XMP (ISO 16684-1, part 1 of
// the XMP standard) prescribes for JPEG, "http://ns.adobe.com/xap/1.0/" and a zero byte, then
// the packet text.

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

class TIOParamsVals;

// The packet text of an APP1 payload, or nullptr when it is not an XMP block.
const uint8_t* FindXmpPacket(const uint8_t* data, int64_t length);
// Stores the packet of an APP1 payload as Params.XmpInfo; false when there is none.
bool LoadXmpFromApp1(const uint8_t* data, int64_t length, TIOParamsVals& params);
// The APP1 payload for Params.XmpInfo: the identifier with its zero byte, then the text.
std::vector<uint8_t> BuildXmpBlock(const TIOParamsVals& params);

}  // namespace zv
