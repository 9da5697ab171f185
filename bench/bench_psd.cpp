// Photoshop decode of a 24-megapixel PackBits (RLE) document: our reader against ImageMagick's
// `convert x.psd[0] rgb:-` on one thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "imageio/ioparams.h"
#include "imageio/pxpsd.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

using namespace zv;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth gradients with light grain and flat bands, the mix that PackBits meets in edited photos.
const std::string& document() {
    // The static lambda builds the document once per process, and both benchmarks then share its
    // path. A failure is kept too, as an empty path that each of them checks before it starts
    // timing.
    static const std::string path = [] {
        const std::string ppm = bench::ScratchDir() + "psd24.ppm";
        const std::string psd = bench::ScratchDir() + "psd24.psd";
        std::FILE* f = std::fopen(ppm.c_str(), "wb");
        if (f == nullptr) return std::string();
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        // The fixed seed gives the same grain, and so the same picture to compress, on every run.
        std::mt19937 rng(11);
        std::vector<uint8_t> row(size_t(kWidth) * 3);
        for (int y = 0; y < kHeight; ++y) {
            // One band of 250 rows in four is flat, first rows 750 to 999. There red stays 160 and
            // green 134, and blue changes only with y, so each channel's row is a single repeated
            // value.
            const bool flat = (y / 250) % 4 == 3;
            for (int x = 0; x < kWidth; ++x) {
                const int grain = flat ? 0 : int(rng() % 5) - 2;
                const double s = flat ? 40 : std::sin(x * 0.003 + y * 0.002) * 90 + std::cos(x * 0.011) * 30;
                // The waves span -120 to 120 and the grain -2 to 2, so red could fall to -2, which
                // would wrap to 254 without the clamp.
                row[size_t(x) * 3] = uint8_t(std::clamp(120 + int(s) + grain, 0, 255));
                row[size_t(x) * 3 + 1] = uint8_t(std::clamp(110 + int(s * 0.6) + grain, 0, 255));
                row[size_t(x) * 3 + 2] = uint8_t(std::clamp(90 + (y * 120) / kHeight + grain, 0, 255));
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        std::fclose(f);
        if (bench::RunPeer({"convert", ppm, "-compress", "RLE", psd}) != 0) return std::string();
        std::remove(ppm.c_str());
        return psd;
    }();
    return path;
}

void BM_PsdRle_Ours(benchmark::State& state) {
    const std::string& path = document();
    if (path.empty()) {
        state.SkipWithError("no fixture (convert missing?)");
        return;
    }
    for (auto _ : state) {
        // Opening the file and filling a new bitmap count in each pass, as the peer also reads the
        // file afresh.
        TFileStream f(path, fmOpenRead | fmShareDenyWrite);
        TPXBitmap bmp;
        TIOParamsVals params;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        PSDReadStream(f, &bmp, params, progress, false, nullptr);
        if (aborted || bmp.Width() != kWidth) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bmp.Bits());
    }
}

void BM_PsdRle_Peer(benchmark::State& state) {
    const std::string& path = document();
    if (path.empty() || !bench::HavePeer("convert")) {
        state.SkipWithError("convert missing");
        return;
    }
    // The [0] picks the merged picture, leaving out the separate layers.
    for (auto _ : state) bench::RunPeer({"convert", "-limit", "thread", "1", path + "[0]", "rgb:-"});
}

}  // namespace

// Wall-clock time is needed because the peer decodes in a child process, whose processor time is
// not counted in this one's.
BENCHMARK(BM_PsdRle_Ours)->Name("psd_rle_decode_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdRle_Peer)->Name("psd_rle_decode_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
