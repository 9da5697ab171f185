#pragma once
// The one gate every pixel buffer passes: sizes are computed in 64 bits, checked against the pixel
// budget, and the allocation itself turns std::bad_alloc into EOutOfMemory.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/classes/decodecontext.h"
#include "platform/classes/exceptions.h"

namespace zv {

// The pixel budget of the default limits, for buffers made outside a decode.
constexpr int64_t kPixelBudget = kDefaultDecodeLimits.PixelBudget;

// True when both sides are positive and their product is within the limits' pixel budget.
inline bool WithinPixelBudget(int64_t width, int64_t height, const TDecodeLimits& limits) {
    const int64_t budget = limits.PixelBudget;
    return width > 0 && height > 0 && width <= budget && height <= budget && width <= budget / height;
}

// Brings width x height down to the largest size of the same shape whose pixels are within budget,
// each side at least one pixel; a size within it already is left as it is. Both sides positive.
inline void FitPixelBudget(int64_t& width, int64_t& height, int64_t budget) {
    if (width <= 0 || height <= 0 || budget <= 0) return;
    if (width <= budget / height) return;
    const double scale = std::sqrt(double(budget) / (double(width) * double(height)));
    int64_t w = std::clamp<int64_t>(int64_t(double(width) * scale), 1, budget);
    int64_t h = std::clamp<int64_t>(int64_t(double(height) * scale), 1, budget);
    // Rounding may leave the product a little over: the longer side gives way.
    if (w > budget / h) {
        if (w >= h)
            w = budget / h;
        else
            h = budget / w;
    }
    width = w;
    height = h;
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

// Raises EOutOfMemory for a size no buffer may have: negative, or over 1 TiB.
inline void CheckAllocationSize(int64_t size) {
    if (size < 0 || static_cast<uint64_t>(size) > (uint64_t(1) << 40)) throw EOutOfMemory();
}

// A zero-filled byte buffer of size bytes, or EOutOfMemory. For a buffer that may be read where
// nothing was written (rows a truncated file never reaches, padding, a mask set bit by bit).
inline std::vector<uint8_t> AllocateBytes(int64_t size) {
    CheckAllocationSize(size);
    try {
        return std::vector<uint8_t>(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

// A byte buffer of size bytes that is not cleared, or EOutOfMemory: only for a caller that writes
// every byte before it reads any (a copy, a decoder that fills or fills in every byte), so that the
// memory is touched once. It comes from the heap, which hands back memory freed before: the choice
// for work buffers made and dropped again and again; a picture's own pixels are a TPixelStore.
inline std::unique_ptr<uint8_t[]> AllocateBytesUninit(int64_t size) {
    CheckAllocationSize(size);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!bytes) throw EOutOfMemory();
    return bytes;
}

// A pixel buffer that reads zero until written, without clearing it first: large buffers are
// fresh anonymous pages (zero on first touch, so a decoder's writes are the only pass over the
// memory; from 2 MiB on they start on a 2 MiB boundary and are asked for transparent huge pages,
// each of which costs one page fault instead of 512), small ones come from calloc. Copies are
// deep. It offers the parts of std::vector<uint8_t> the bitmaps use.
class TPixelStore {
public:
    TPixelStore() = default;
    // size bytes reading zero, or EOutOfMemory.
    explicit TPixelStore(int64_t size);
    TPixelStore(const TPixelStore& other);
    TPixelStore& operator=(const TPixelStore& other);
    TPixelStore(TPixelStore&& other) noexcept { swap(other); }
    TPixelStore& operator=(TPixelStore&& other) noexcept {
        TPixelStore(std::move(other)).swap(*this);
        return *this;
    }
    ~TPixelStore() { release(); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t* begin() { return data_; }
    uint8_t* end() { return data_ + size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }
    void clear() { TPixelStore().swap(*this); }
    void swap(TPixelStore& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mapped_, other.mapped_);
    }
    friend void swap(TPixelStore& a, TPixelStore& b) noexcept { a.swap(b); }

    // Has the kernel back the store with small pages: for a buffer first written in a scattered
    // order (a turn writes a little of every row at a time), where each first write to a huge page
    // would make all 2 MiB of it at once. Called before the first write; a heap block is left as
    // it is.
    void KeepSmallPages() noexcept;
    // Hands the whole pages inside count bytes from offset back to the system, where the store is
    // its own pages (a heap block keeps its memory): for a buffer consumed as it is read, whose
    // bytes there are never read again. They read zero afterwards.
    void ReleasePages(size_t offset, size_t count) noexcept;

private:
    void release() noexcept;

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  // bytes mapped when the buffer is anonymous pages, else 0
};

// A pixel buffer of size bytes that reads zero, or EOutOfMemory.
inline TPixelStore AllocatePixels(int64_t size) {
    return TPixelStore(size);
}

// Has the heap keep the memory freed at its top, up to some megabytes, instead of handing it back
// to the system as soon as more than 128 KB lie free there: work that allocates and frees the same
// few hundred kilobytes again and again (the regions of a transition's every frame) would otherwise
// take its page faults again every time. Blocks below the same size come from the heap. Called once
// at the program's start, before other threads allocate.
void KeepFreedHeapMemory();

// Has the kernel make the pages of count bytes at bytes (the whole pages inside them) writable at
// once, as their first writes would one by one, which costs far more for every page on some
// machines (virtual ones above all). Never changes a byte. False when the kernel cannot
// (MADV_POPULATE_WRITE is from Linux 5.14): the first writes make the pages then.
bool PopulatePages(void* bytes, int64_t count);

}  // namespace zv
