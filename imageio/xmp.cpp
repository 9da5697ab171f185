/*
 * Converts between a JPEG APP1 payload and the XMP text in XmpInfo: loading copies what follows
 * the identifier, building puts the identifier back in front.
 */
#include "imageio/xmp.h"

#include <cstring>

#include "imageio/ioparams.h"

namespace zv {

namespace {

constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and the zero byte
constexpr int64_t kXmpIdSize = sizeof kXmpId;
static_assert(kXmpIdSize == 29);

}  // namespace

const uint8_t* FindXmpPacket(const uint8_t* data, int64_t length) {
    // Only 24 characters, up to "/xap/", are compared, so the version part may differ; the length
    // test runs first to keep memcmp inside the data.
    if (data == nullptr || length < kXmpIdSize + 1 || std::memcmp(data, kXmpId, 24) != 0) return nullptr;
    const void* zero = std::memchr(data, 0, static_cast<size_t>(length));
    if (zero == nullptr) return nullptr;
    return static_cast<const uint8_t*>(zero) + 1;
}

bool LoadXmpFromApp1(const uint8_t* data, int64_t length, TIOParamsVals& params) {
    const uint8_t* packet = FindXmpPacket(data, length);
    if (packet == nullptr) return false;
    // The text runs to the payload's end: 100 bytes with the 29-byte identifier leave 71.
    params.XmpInfo.assign(reinterpret_cast<const char*>(packet), static_cast<size_t>(data + length - packet));
    return true;
}

std::vector<uint8_t> BuildXmpBlock(const TIOParamsVals& params) {
    std::vector<uint8_t> out(static_cast<size_t>(kXmpIdSize) + params.XmpInfo.size());
    std::memcpy(out.data(), kXmpId, static_cast<size_t>(kXmpIdSize));
    // Empty text leaves just the 29 identifier bytes, which FindXmpPacket turns down because it
    // needs 30.
    if (!params.XmpInfo.empty()) std::memcpy(out.data() + kXmpIdSize, params.XmpInfo.data(), params.XmpInfo.size());
    return out;
}

}  // namespace zv
