#pragma once
// Small pieces the TIFF writer's files share (tags, strips, EXIF directories and the page).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imageio/tiffwrite.h"
#include "platform/classes/bytereader.h"

namespace zv::tiffwrite {

// Offsets in a classic TIFF are 32 bits: nothing may be stored past 4 GiB.
inline constexpr int64_t kMaxOffset = 0xFFFFFFFFLL;
// Strips hold about this many bytes of the bitmap's own rows.
inline constexpr int64_t kStripBytes = 524288;

inline void addEntry(TTIFFTagList& list, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    list.push_back(TTIFFDirEntry{tag, type, count, value});
}

// The value field of up to 4 bytes in file order.
inline uint32_t inlineValue(const uint8_t* data, int64_t length) {
    uint8_t b[4] = {0, 0, 0, 0};
    std::memcpy(b, data, size_t(std::min<int64_t>(length, 4)));
    return TLEByteReader(b, 4).U32(0);
}

// Writes out-of-line bytes at an even position and returns it (as a 32-bit offset; the abort flag
// is set when the position does not fit).
inline uint32_t writeOutOfLine(TStream& stream, const void* data, int64_t length, bool& abortFlag) {
    const int64_t pos = TIFFAlignedPosition(stream, abortFlag);
    TIFFWriteChecked(stream, data, length, abortFlag);
    if (pos + length > kMaxOffset) abortFlag = true;
    return uint32_t(pos);
}

// True when the strip writing stores an alpha sample for this bitmap and layout.
bool storesAlpha(const TPXBitmap& bmp, int32_t photometric, int32_t compression);

}  // namespace zv::tiffwrite
