// The buffered file stream against the file's bytes under mixed reads and seeks, and the pixel
// store: zero until written, deep copies, same-size reuse, pages handed back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "platform/classes/allocgate.h"
#include "platform/classes/streams.h"
#include "testutil.h"

using namespace zv;

TEST(FileStream, BufferedReadsAndSeeksMatchTheFile) {
    test::TempDir dir;
    std::vector<uint8_t> bytes(300000);
    std::mt19937 rng(7);
    for (auto& b : bytes) b = uint8_t(rng());
    test::WriteFile(dir.file("f.bin"), bytes);
    TFileStream f(dir.file("f.bin"), fmOpenRead);
    EXPECT_EQ(f.GetSize(), int64_t(bytes.size()));
    // Small reads inside and across the buffer, large ones past it, seeks from every origin and
    // reads at and past the end.
    struct Step {
        int64_t seek;
        int32_t origin;
        int64_t count;
    };
    const Step steps[] = {{0, soBeginning, 1},
                          {0, soCurrent, 7},
                          {65530, soBeginning, 20},
                          {-3, soCurrent, 3},
                          {0, soCurrent, 100000},
                          {-10, soEnd, 4},
                          {-4, soEnd, 50},
                          {5, soEnd, 10},
                          {1000, soBeginning, 70000},
                          {-70000, soCurrent, 2},
                          {131072, soBeginning, 65536}};
    for (const Step& s : steps) {
        const int64_t at = f.Seek(s.seek, s.origin);
        std::vector<uint8_t> got(size_t(s.count), 0xEE);
        const int64_t n = f.Read(got.data(), s.count);
        const int64_t expected = std::max<int64_t>(0, std::min<int64_t>(s.count, int64_t(bytes.size()) - at));
        ASSERT_EQ(n, expected) << "at " << at;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, bytes.begin() + at)) << "at " << at;
        EXPECT_EQ(f.GetPosition(), at + n);
    }
    EXPECT_THROW(f.Seek(-1, soBeginning), EStreamError);
    EXPECT_EQ(f.Write("x", 1), 0);  // opened for reading
}

TEST(PixelStore, ReadsZeroCopiesDeepAndReusesItsBuffer) {
    for (int64_t size : {int64_t(0), int64_t(100), int64_t(3) << 20, (int64_t(5) << 20) + 7}) {
        SCOPED_TRACE(size);
        TPixelStore a = AllocatePixels(size);
        ASSERT_EQ(a.size(), size_t(size));
        // Huge pages back only 2 MiB-aligned memory.
        if (size >= int64_t(2) << 20) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % (uintptr_t(2) << 20), 0u);
        }
        EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 0; }));
        if (size == 0) continue;
        a[0] = 1;
        a[a.size() - 1] = 2;
        TPixelStore b = a;
        b[0] = 9;
        EXPECT_EQ(a[0], 1);
        EXPECT_EQ(b[b.size() - 1], 2);
        const uint8_t* before = b.data();
        b = a;  // the same size: copied into the buffer it has
        EXPECT_EQ(b.data(), before);
        EXPECT_EQ(b[0], 1);
        TPixelStore c = std::move(b);
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(c[0], 1);
    }
    EXPECT_THROW(AllocatePixels(-1), EOutOfMemory);
    EXPECT_THROW(AllocatePixels(int64_t(1) << 41), EOutOfMemory);
    EXPECT_THROW(AllocateBytesUninit(-1), EOutOfMemory);
    EXPECT_THROW(AllocateBytesUninit(int64_t(1) << 41), EOutOfMemory);
}

// Released pages read zero; bytes that share a page with bytes outside the range keep their value,
// and a store of the heap keeps all of its bytes.
TEST(PixelStore, ReleasesOnlyTheWholePagesInsideARange) {
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    for (int64_t size : {int64_t(100), (int64_t(3) << 20) + 7}) {
        SCOPED_TRACE(size);
        TPixelStore a = AllocatePixels(size);
        std::fill(a.begin(), a.end(), uint8_t(7));
        const size_t from = std::min(a.size(), page + 1), to = std::min(a.size(), 4 * page + 5);
        a.ReleasePages(from, to - from);
        const bool mapped = size > (int64_t(1) << 20);
        for (size_t i = 0; i < a.size(); ++i) {
            const bool released = mapped && i >= 2 * page && i < 4 * page;
            if (a[i] != (released ? 0 : 7)) FAIL() << "byte " << i;
        }
        // The tail up to the store's end goes with its last, partly used page.
        a.ReleasePages(a.size() - 10, 10);
        EXPECT_EQ(a[a.size() - 1], mapped ? 0 : 7);
        EXPECT_EQ(a[a.size() - 11], 7);
    }
}
