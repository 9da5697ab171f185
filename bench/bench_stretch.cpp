// The viewer's best-fit paint: the HALFTONE stretch of a 3000 x 2000 24-bit picture into a
// 1900 x 1267 view (area average), the enlargement of a 1000 x 667 picture into the same view
// (bilinear), and the launch's first fit of a 1920 x 1080 photo into the 1778 x 1000 view of a
// maximized window on a 1920 x 1080 screen (a slight shrink, two taps an axis). Ours is StretchBlt as the viewer calls
// it; the peer is the same resampling through the plain loops on the calling thread, from the same tap tables into the
// same destination.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/stretch.h"

using namespace zv;

namespace {

// Smooth shading with grain, like a photo; the resampler's cost does not depend on the content,
// but a flat picture would hide a wrong result in a quick look at the output.
void fillPhoto(TBitmap& bmp, int32_t w, int32_t h) {
    bmp.SetPixelFormat(TPixelFormat::pf24bit);
    bmp.SetSize(w, h);
    std::mt19937 rng(11);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = bmp.ScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            const int32_t grain = int32_t(rng() % 17) - 8;
            p[0] = uint8_t(std::clamp(90 + (y * 120) / h + grain, 0, 255));
            p[1] = uint8_t(std::clamp(60 + (x * 150) / w + grain, 0, 255));
            p[2] = uint8_t(std::clamp(200 - ((x + y) * 100) / (w + h) + grain, 0, 255));
        }
    }
}

struct Job {
    TBitmap src, dst;
    TAxisTaps xs, ys;
};

Job& job(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    static Job shrink, enlarge, fit;
    Job& j = dw != 1900 ? fit : sw > 1900 ? shrink : enlarge;
    if (j.src.Empty()) {
        fillPhoto(j.src, sw, sh);
        j.dst.SetPixelFormat(TPixelFormat::pf24bit);
        j.dst.SetSize(dw, dh);
        j.xs = HalftoneTaps(0, dw, dw, 0, sw, false, 0, sw - 1);
        j.ys = HalftoneTaps(0, dh, dh, 0, sh, false, 0, sh - 1);
    }
    return j;
}

template <int32_t SW, int32_t SH, int32_t DW = 1900, int32_t DH = 1267>
void stretchOurs(benchmark::State& state) {
    Job& j = job(SW, SH, DW, DH);
    const TRect to{0, 0, DW, DH}, from{0, 0, j.src.Width(), j.src.Height()};
    for (auto _ : state) {
        StretchBlt(j.dst, to, j.src, from, HALFTONE);
        benchmark::DoNotOptimize(j.dst.ScanLine(0));
    }
}

template <int32_t SW, int32_t SH, int32_t DW = 1900, int32_t DH = 1267>
void stretchPeer(benchmark::State& state) {
    Job& j = job(SW, SH, DW, DH);
    for (auto _ : state) {
        ResampleChannelsSerial(j.src.Bits(), j.src.RowBytes(), j.dst.Bits(), j.dst.RowBytes(), 3, j.xs, j.ys,
                               TRowPrecision::FineRows);
        benchmark::DoNotOptimize(j.dst.ScanLine(0));
    }
}

}  // namespace

BENCHMARK(stretchOurs<3000, 2000>)
    ->Name("stretch_halftone_3000x2000/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(stretchPeer<3000, 2000>)
    ->Name("stretch_halftone_3000x2000/peer")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(stretchOurs<1000, 667>)
    ->Name("stretch_halftone_enlarge_1000x667/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(stretchPeer<1000, 667>)
    ->Name("stretch_halftone_enlarge_1000x667/peer")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(stretchOurs<1920, 1080, 1778, 1000>)
    ->Name("stretch_halftone_fit_1920x1080/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(stretchPeer<1920, 1080, 1778, 1000>)
    ->Name("stretch_halftone_fit_1920x1080/peer")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
