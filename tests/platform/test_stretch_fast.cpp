// The vectorised, threaded resampler against the plain loops on one thread: the same bytes for
// every shape of job, and nothing written outside the destination rows.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/graphics/stretch.h"
#include "platform/system/workpool.h"
#include "testutil.h"

using namespace zv;

namespace {

// A picture of random bytes whose rows are exactly as long as their pixels, so that a read past the
// last pixel of the last row leaves the buffer (AddressSanitizer reports it).
struct Plane {
    int32_t w, h, ch;
    std::vector<uint8_t> bytes;
    int64_t stride() const { return int64_t(w) * ch; }
};

Plane randomPlane(int32_t w, int32_t h, int32_t ch, uint32_t seed) {
    Plane p{w, h, ch, std::vector<uint8_t>(size_t(w) * size_t(h) * size_t(ch))};
    std::mt19937 rng(seed);
    // Runs of equal bytes besides noise, so that exact halves of the rounding occur too.
    for (size_t k = 0; k < p.bytes.size(); ++k) p.bytes[k] = rng() % 4 == 0 ? uint8_t(k / 97 * 61) : uint8_t(rng());
    return p;
}

// Both engines into destinations with a few bytes of slack after each row, filled with a mark: the
// slack must come back untouched and every other byte equal.
void expectSameBytes(const Plane& src, const TAxisTaps& xs, const TAxisTaps& ys, TRowPrecision precision) {
    const int64_t stride = int64_t(xs.Count) * src.ch + 5;
    std::vector<uint8_t> fast(size_t(stride * ys.Count), 0xA5), plain(fast);
    ResampleChannels(src.bytes.data(), src.stride(), fast.data(), stride, src.ch, xs, ys, precision);
    ResampleChannelsSerial(src.bytes.data(), src.stride(), plain.data(), stride, src.ch, xs, ys, precision);
    for (int32_t y = 0; y < ys.Count; ++y) {
        const uint8_t* a = fast.data() + y * stride;
        const uint8_t* b = plain.data() + y * stride;
        ASSERT_EQ(std::memcmp(a, b, size_t(stride)), 0) << "row " << y;
        for (int64_t k = int64_t(xs.Count) * src.ch; k < stride; ++k) ASSERT_EQ(a[k], 0xA5) << "row " << y;
    }
}

struct Shape {
    int32_t sw, sh, dw, dh;
};

// Shrinking, enlarging, both at once, small and large enough to be shared among threads, and a
// slight shrink (a photo fitted to a view a little smaller than itself), where most outputs have
// two taps and some three.
const Shape kShapes[] = {{301, 199, 97, 61}, {37, 23, 211, 151},    {513, 31, 127, 93},
                         {17, 401, 211, 67}, {1201, 801, 611, 403}, {333, 221, 999, 663},
                         {3, 2, 1, 1},       {1, 1, 5, 3},          {640, 360, 593, 333}};

}  // namespace

TEST(ResampleFast, HalftoneSameAsPlainLoops) {
    uint32_t seed = 1;
    for (const Shape& s : kShapes)
        for (int32_t ch : {3, 4, 1})
            for (bool flip : {false, true}) {
                SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " ch " << ch
                                                << (flip ? " flipped" : ""));
                const Plane src = randomPlane(s.sw, s.sh, ch, seed++);
                const TAxisTaps xs = HalftoneTaps(0, s.dw, s.dw, 0, s.sw, flip, 0, s.sw - 1);
                const TAxisTaps ys = HalftoneTaps(0, s.dh, s.dh, 0, s.sh, false, 0, s.sh - 1);
                expectSameBytes(src, xs, ys, TRowPrecision::FineRows);
            }
}

TEST(ResampleFast, PartOfALargerPictureSameAsPlainLoops) {
    // The visible part of a zoomed picture: outputs 40..339 of 700, from source columns 100..899.
    const Plane src = randomPlane(1001, 777, 3, 7);
    const TAxisTaps xs = HalftoneTaps(40, 300, 700, 100, 800, false, 100, 899);
    const TAxisTaps ys = HalftoneTaps(13, 500, 600, 50, 700, false, 50, 749);
    expectSameBytes(src, xs, ys, TRowPrecision::FineRows);
    const TAxisTaps bigX = HalftoneTaps(5, 900, 2400, 100, 800, true, 100, 899);
    const TAxisTaps bigY = HalftoneTaps(7, 700, 1800, 50, 700, false, 50, 749);
    expectSameBytes(src, bigX, bigY, TRowPrecision::FineRows);
}

TEST(ResampleFast, FilterKernelsSameAsPlainLoops) {
    // Negative lobes overshoot 0..255 in the row pass, which each precision keeps or limits.
    struct Kernel {
        TFilterKernel k;
        float support;
    };
    uint32_t seed = 100;
    for (const Kernel& k : {Kernel{Lanczos3Filter, 3.0f}, Kernel{MitchellFilter, 2.0f}, Kernel{BicubicFilter, 2.0f},
                            Kernel{TriangleFilter, 1.0f}})
        for (const Shape& s : {Shape{613, 409, 203, 137}, Shape{91, 67, 377, 251}, Shape{811, 23, 97, 301}})
            for (int32_t ch : {3, 4})
                for (TRowPrecision precision : {TRowPrecision::FineRows, TRowPrecision::LimitedRows}) {
                    SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " ch "
                                                    << ch << " support " << k.support);
                    const Plane src = randomPlane(s.sw, s.sh, ch, seed++);
                    expectSameBytes(src, FilterTaps(s.sw, s.dw, k.k, k.support), FilterTaps(s.sh, s.dh, k.k, k.support),
                                    precision);
                }
}

TEST(ResampleFast, WeightsBeyondSixteenBitsSameAsPlainLoops) {
    // Unnormalised tables may carry weights above 2 (in fixed point beyond 16 bits).
    std::vector<std::vector<TTap>> xl, yl;
    for (int32_t i = 0; i < 150; ++i) xl.push_back({TTap{i, 2.5}, TTap{i + 1, -1.25}, TTap{i + 2, -0.25}});
    for (int32_t i = 0; i < 120; ++i) yl.push_back({TTap{i / 2, 0.75}, TTap{i / 2 + 1, 0.25}});
    const Plane src = randomPlane(152, 61, 3, 5);
    expectSameBytes(src, MakeAxisTaps(xl, false), MakeAxisTaps(yl, false), TRowPrecision::FineRows);
    expectSameBytes(src, MakeAxisTaps(xl, false), MakeAxisTaps(yl, false), TRowPrecision::LimitedRows);
}

TEST(ResampleFast, RowCallbackSeesEveryRowInOrderOnItsThread) {
    const Plane src = randomPlane(1500, 1000, 3, 9);
    const TAxisTaps xs = HalftoneTaps(0, 700, 700, 0, 1500, false, 0, 1499);
    const TAxisTaps ys = HalftoneTaps(0, 467, 467, 0, 1000, false, 0, 999);
    std::vector<uint8_t> out(size_t(700) * 3 * 467), plain(out.size());
    std::vector<int32_t> seen;
    const std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;
    ResampleChannels(src.bytes.data(), src.stride(), out.data(), 700 * 3, 3, xs, ys, TRowPrecision::FineRows,
                     [&](int32_t row) {
                         seen.push_back(row);
                         otherThread |= std::this_thread::get_id() != caller;
                     });
    ResampleChannelsSerial(src.bytes.data(), src.stride(), plain.data(), 700 * 3, 3, xs, ys, TRowPrecision::FineRows);
    EXPECT_FALSE(otherThread);
    ASSERT_EQ(seen.size(), 467u);
    for (int32_t k = 0; k < 467; ++k) ASSERT_EQ(seen[size_t(k)], k);
    EXPECT_EQ(out, plain);
}

TEST(ResampleFast, StretchBltSameAsPlainLoops) {
    // The viewer's best fit (24 bits into 24 bits, straight into the destination) and a 32-bit copy
    // into a rectangle inside a larger bitmap.
    for (TPixelFormat pf : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        const TBitmap src = test::NoiseBitmap(1501, 1001, pf, 3);
        const int32_t ch = pf == TPixelFormat::pf24bit ? 3 : 4;
        TBitmap fast(1000, 700, pf);
        fast.Canvas().Brush.Color = clRed;
        fast.Canvas().FillRect(Rect(0, 0, 1000, 700));
        TBitmap plain;
        plain.Assign(fast);
        StretchBlt(fast, Rect(11, 7, 961, 640), src, Rect(0, 0, 1501, 1001), HALFTONE);
        const TAxisTaps xs = HalftoneTaps(0, 950, 950, 0, 1501, false, 0, 1500);
        const TAxisTaps ys = HalftoneTaps(0, 633, 633, 0, 1001, false, 0, 1000);
        ResampleChannelsSerial(src.Bits(), src.RowBytes(), plain.ScanLine(7) + 11 * ch, plain.RowBytes(), ch, xs, ys,
                               TRowPrecision::FineRows);
        for (int32_t y = 0; y < 700; ++y)
            ASSERT_EQ(std::memcmp(fast.ScanLine(y), plain.ScanLine(y), size_t(fast.RowBytes())), 0) << "row " << y;
    }
}

TEST(WorkPool, RunsEveryPieceOnceAndRaisesTheFirstFailure) {
    EXPECT_GE(WorkPoolSize(), 1);
    std::vector<std::atomic<int32_t>> runs(200);
    ParallelFor(200, [&runs](int32_t k) { runs[size_t(k)].fetch_add(1); });
    for (const auto& r : runs) ASSERT_EQ(r.load(), 1);

    // Pieces that start their own ParallelFor finish even when every worker is taken.
    std::atomic<int32_t> inner{0};
    ParallelFor(8, [&inner](int32_t) { ParallelFor(16, [&inner](int32_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 8 * 16);

    EXPECT_THROW(ParallelFor(50,
                             [](int32_t k) {
                                 if (k == 3) throw std::runtime_error("piece 3");
                             }),
                 std::runtime_error);
    // The pool still serves calls after a failure, and from several callers at once.
    std::atomic<int32_t> total{0};
    std::vector<std::thread> callers;
    for (int32_t c = 0; c < 3; ++c)
        callers.emplace_back([&total] { ParallelFor(40, [&total](int32_t) { total.fetch_add(1); }); });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 3 * 40);
}

// Pieces on threads of their own: each runs once, the first on the calling thread, the others not.
TEST(WorkPool, OwnThreadsRunEveryPieceOnceTheFirstHere) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::atomic<int32_t>> runs(5);
    std::vector<std::thread::id> where(5);
    RunOnOwnThreads(5, [&](int32_t k) {
        runs[size_t(k)].fetch_add(1);
        where[size_t(k)] = std::this_thread::get_id();
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_TRUE(where[0] == caller);
    for (size_t k = 1; k < where.size(); ++k) EXPECT_FALSE(where[k] == caller) << "piece " << k;
    RunOnOwnThreads(0, [](int32_t) { ADD_FAILURE(); });
}
