#include "imageio/runlength.h"

#include <algorithm>
#include <cstring>

namespace zv {

TRunLengthResult UnpackBits(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen, TRunLengthTail tail) {
    const uint8_t* const begin = src;
    const uint8_t* const end = src + std::max<int64_t>(srcLen, 0);
    int64_t o = 0;
    while (src < end && o < dstLen) {
        const uint8_t h = *src++;
        if (h < 128) {
            const int64_t n = std::min<int64_t>(h + 1, end - src);
            const int64_t c = std::min<int64_t>(n, dstLen - o);
            std::memcpy(dst + o, src, static_cast<size_t>(c));
            o += c;
            src += n;
        } else if (h > 128) {
            if (src >= end) break;
            const int64_t c = std::min<int64_t>(257 - h, dstLen - o);
            const uint8_t v = *src++;
            // Photographs give mostly short runs: one store of 16 bytes beats a call (what it writes
            // past the run is written again by the data that follows).
            if (tail == TRunLengthTail::Scratch && c <= 16 && dstLen - o >= 16) {
                std::memset(dst + o, v, 16);
            } else {
                std::memset(dst + o, v, static_cast<size_t>(c));
            }
            o += c;
        }
    }
    return {o, src - begin};
}

}  // namespace zv
