#include "platform/classes/allocgate.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zv {

namespace {

// Below this a buffer comes from calloc, which reuses freed memory cheaply.
constexpr size_t kMapThreshold = size_t(1) << 20;
// Transparent huge pages are asked for where a buffer spans at least one whole huge page.
constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

TPixelStore::TPixelStore(int64_t size) {
    CheckAllocationSize(size);
    if (size == 0) return;
    const size_t n = static_cast<size_t>(size);
    if (n < kMapThreshold) {
        data_ = static_cast<uint8_t*>(std::calloc(n, 1));
        if (data_ == nullptr) throw EOutOfMemory();
        size_ = n;
        return;
    }
    const size_t pageMask = size_t(::sysconf(_SC_PAGESIZE)) - 1;
    size_t mapped = (n + pageMask) & ~pageMask;
    if (mapped >= kHugePage) {
        // The part after the last whole huge page would take a fault for each of its small pages
        // (a few hundred for a large picture's buffer): it gets a huge page of its own where that
        // costs at most a thirty-second more memory.
        const size_t whole = (mapped + kHugePage - 1) & ~(kHugePage - 1);
        if (whole - mapped <= mapped / 32) mapped = whole;
    }
    if (mapped < kHugePage) {
        void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw EOutOfMemory();
        data_ = static_cast<uint8_t*>(p);
    } else {
        // Huge pages back only 2 MiB-aligned stretches: a mapping one huge page longer is cut to
        // the aligned part. Huge pages are advice only: a kernel without them keeps small ones.
        const size_t span = mapped + kHugePage;
        void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw EOutOfMemory();
        const uintptr_t base = reinterpret_cast<uintptr_t>(p);
        const uintptr_t aligned = (base + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
        if (aligned > base) ::munmap(p, aligned - base);
        const uintptr_t end = base + span, used = aligned + mapped;
        if (end > used) ::munmap(reinterpret_cast<void*>(used), end - used);
        data_ = reinterpret_cast<uint8_t*>(aligned);
        ::madvise(data_, mapped, MADV_HUGEPAGE);
    }
    size_ = n;
    mapped_ = mapped;
}

TPixelStore::TPixelStore(const TPixelStore& other) : TPixelStore(static_cast<int64_t>(other.size_)) {
    if (size_ != 0) std::memcpy(data_, other.data_, size_);
}

TPixelStore& TPixelStore::operator=(const TPixelStore& other) {
    if (this == &other) return *this;
    if (size_ == other.size_) {
        // A buffer of the same size is reused: nothing is freed, mapped or cleared.
        if (size_ != 0) std::memcpy(data_, other.data_, size_);
        return *this;
    }
    TPixelStore(other).swap(*this);
    return *this;
}

void TPixelStore::release() noexcept {
    if (data_ == nullptr) return;
    if (mapped_ != 0) {
        ::munmap(data_, mapped_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

void TPixelStore::KeepSmallPages() noexcept {
    if (mapped_ != 0) ::madvise(data_, mapped_, MADV_NOHUGEPAGE);
}

void TPixelStore::ReleasePages(size_t offset, size_t count) noexcept {
    if (mapped_ == 0 || offset >= size_) return;
    count = std::min(count, size_ - offset);
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t at = (offset + page - 1) & ~(page - 1);
    // The last page of the store may be released with its last byte: nothing follows it.
    const size_t end = offset + count == size_ ? mapped_ : (offset + count) & ~(page - 1);
    if (end > at) ::madvise(data_ + at, end - at, MADV_DONTNEED);
}

bool PopulatePages(void* bytes, int64_t count) {
    if (bytes == nullptr || count <= 0) return true;
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t at = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + uintptr_t(count)) & ~(page - 1);
    if (end <= at) return true;
    return ::madvise(reinterpret_cast<void*>(at), end - at, MADV_POPULATE_WRITE) == 0;
}

void KeepFreedHeapMemory() {
    // Fixing the trim threshold also fixes the threshold for blocks of their own mappings, which
    // glibc would otherwise raise as such blocks are freed: both are set. Pixel stores of a
    // megabyte or more map their pages themselves and are not concerned.
    constexpr int kKeep = 16 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kKeep);
    ::mallopt(M_TRIM_THRESHOLD, kKeep);
}

}  // namespace zv
