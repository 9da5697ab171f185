#pragma once
// The record structure of Windows metafiles (WMF, with or without the placeable header) and
// enhanced metafiles (EMF), as both sides of the metafile converter check it: the viewer before it
// hands a file over, the converter process before the libraries read it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/classes/bytereader.h"

namespace zv {

// The screen resolution a metafile's own size is given at.
constexpr double kMetafilePixelsPerInch = 96.0;
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmrEof = 14;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;
constexpr size_t kEmfHeaderMin = 88;

// Raises EInvalidGraphic("Invalid metafile: <why>").
[[noreturn]] void RefuseMetafile(const char* why);

bool IsEnhancedMetafile(const TLEByteReader& b);
bool IsPlaceableMetafile(const TLEByteReader& b);

// Walks the records of a Windows metafile from its 18-byte header at header; every record must lie
// inside the file. The end-of-file record ends the walk; a file without one ends at its last
// record. Gives the window extent the metafile sets (0 by 0 when it sets none) and the largest
// record. Raises EInvalidGraphic.
struct TWmfWalk {
    int32_t x = 0, y = 0;
    uint32_t largestRecordWords = 3;
};
TWmfWalk WalkWmfRecords(const std::vector<uint8_t>& bytes, size_t header);

// Walks the records of an enhanced metafile, the header record first, whose fields the converter
// reads by offset or count must lie inside it. Returns whether the records end with the
// end-of-file record. Raises EInvalidGraphic.
bool WalkEmfRecords(const std::vector<uint8_t>& bytes);

// Whether the header record has the pixel-format part, as the converter decides it: when the record
// is long enough for it, or when the description starts after it.
bool EmfHasPixelFormat(const TLEByteReader& b);

}  // namespace zv
