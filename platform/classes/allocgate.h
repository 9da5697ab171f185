#pragma once
// The one gate every pixel buffer passes: sizes are computed in 64 bits, checked against the pixel
// budget, and the allocation itself turns std::bad_alloc into EOutOfMemory.

#include <cstdint>
#include <new>
#include <vector>

#include "platform/classes/exceptions.h"

namespace zv {

// The most pixels one picture may have (268 megapixels; about 1 GiB at 32 bits per pixel).
constexpr int64_t kPixelBudget = int64_t(1) << 28;

// True when both sides are positive and their product is within the budget.
inline bool WithinPixelBudget(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kPixelBudget && height <= kPixelBudget && width * height <= kPixelBudget;
}

// Row bytes of a picture of the given width and bits per pixel, padded to 4 bytes.
inline int64_t RowBytes4(int64_t width, int64_t bitsPerPixel) {
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// a * b when neither is negative and the product fits 62 bits; -1 otherwise.
inline int64_t CheckedMul(int64_t a, int64_t b) {
    if (a < 0 || b < 0) return -1;
    if (a == 0 || b == 0) return 0;
    if (a > (int64_t(1) << 62) / b) return -1;
    return a * b;
}

// A zero-filled byte buffer of size bytes, or EOutOfMemory.
inline std::vector<uint8_t> AllocateBytes(int64_t size) {
    if (size < 0 || static_cast<uint64_t>(size) > (uint64_t(1) << 40)) throw EOutOfMemory();
    try {
        return std::vector<uint8_t>(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

}  // namespace zv
