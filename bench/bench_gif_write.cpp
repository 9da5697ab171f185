// GIF writing and colour reduction against ImageMagick, both on one thread:
// - gif_write_1080p_60: a 1920 x 1080 animation of 60 frames with a 256-colour table, written by
//   TGIFPicture::SaveToFile (in-process, frames in memory) against `convert -limit thread 1` writing
//   the same frames (whole process, reading them from its own MIFF form first). That read and the
//   process start are about half of the peer's time here; gif_write_peer_read_only measures them
//   alone, so that the peer's writing by itself is the difference of the two.
// - octree_reduce_24mp: a 6000 x 4000 photo reduced to 256 colours by the octree quantizer and
//   nearest-colour mapping (GifReduceColors, grOptimized, dfNearest; the photo in memory) against
//   `convert -limit thread 1 photo.ppm -colors 256 +dither null:` (whole process, PPM read included).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "formats/GIFPicture.h"
#include "formats/GIFQuantize.h"
#include "platform/classes/streams.h"

using namespace zv;

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 60;

// Frames of drifting colour fields with a little grain: long runs and busy areas alike.
TGIFPicture& animation() {
    static TGIFPicture* gif = [] {
        auto* g = new TGIFPicture();
        for (int i = 0; i < 256; ++i)
            g->GetGlobalColorMap().Add(RGB(uint8_t(i), uint8_t((i * 7) & 255), uint8_t(255 - i)));
        std::mt19937 rng(5);
        for (int f = 0; f < kFrames; ++f) {
            auto frame = std::make_unique<TGIFSubImage>(*g);
            TGIFSubImage& fr = *frame;
            g->Images().Add(std::move(frame));
            fr.SetDescriptorValue(3, kW);
            fr.SetDescriptorValue(4, kH);
            for (int y = 0; y < kH; ++y) {
                uint8_t* row = fr.GetScanline(y);
                for (int x = 0; x < kW; ++x) {
                    const double s = std::sin((x + f * 13) * 0.004) * 60 + std::cos((y - f * 7) * 0.006) * 60;
                    const int grain = (x / 64 + y / 64) % 3 == 0 ? int(rng() % 6) : 0;
                    row[x] = uint8_t(int(128 + s) + grain);
                }
            }
            auto gce = std::make_unique<TGIFGraphicControlExtension>(fr);
            gce->Delay = 4;
            fr.Extensions().Add(std::move(gce));
        }
        return g;
    }();
    return *gif;
}

const std::string& animationMiff() {
    static const std::string path = [] {
        const std::string gifPath = bench::ScratchDir() + "anim1080.gif";
        const std::string miff = bench::ScratchDir() + "anim1080.miff";
        animation().SaveToFile(gifPath);
        if (bench::RunPeer({"convert", gifPath, miff}) != 0) return std::string();
        return miff;
    }();
    return path;
}

void BM_GifWrite_Ours(benchmark::State& state) {
    TGIFPicture& gif = animation();
    const std::string out = bench::ScratchDir() + "ours1080.gif";
    for (auto _ : state) gif.SaveToFile(out);
}

void BM_GifWrite_Peer(benchmark::State& state) {
    const std::string& miff = animationMiff();
    if (miff.empty() || !bench::HavePeer("convert")) {
        state.SkipWithError("convert missing");
        return;
    }
    const std::string out = bench::ScratchDir() + "peer1080.gif";
    for (auto _ : state) bench::RunPeer({"convert", "-limit", "thread", "1", miff, out});
}

void BM_GifWrite_PeerReadOnly(benchmark::State& state) {
    const std::string& miff = animationMiff();
    if (miff.empty() || !bench::HavePeer("convert")) {
        state.SkipWithError("convert missing");
        return;
    }
    for (auto _ : state) bench::RunPeer({"convert", "-limit", "thread", "1", miff, "null:"});
}

const std::string& photoPath() {
    static const std::string path = [] {
        const std::string p = bench::ScratchDir() + "octree24.ppm";
        return bench::WritePhotoPpm(p, 6000, 4000, 3) ? p : std::string();
    }();
    return path;
}

// The photo as a 24-bit bitmap (blue, green, red).
const TBitmap* photo() {
    static TBitmap* bmp = []() -> TBitmap* {
        const std::string& p = photoPath();
        if (p.empty()) return nullptr;
        const std::vector<uint8_t> bytes = ReadFileBytes(p);
        int w = 0, h = 0, maxval = 0, consumed = 0;
        if (std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) !=
                3 ||
            maxval != 255)
            return nullptr;
        const uint8_t* px = bytes.data() + consumed + 1;
        auto* b = new TBitmap(w, h, TPixelFormat::pf24bit);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = b->ScanLine(y);
            const uint8_t* src = px + size_t(y) * size_t(w) * 3;
            for (int x = 0; x < w; ++x) {
                row[x * 3] = src[x * 3 + 2];
                row[x * 3 + 1] = src[x * 3 + 1];
                row[x * 3 + 2] = src[x * 3];
            }
        }
        return b;
    }();
    return bmp;
}

void BM_Octree_Ours(benchmark::State& state) {
    const TBitmap* bmp = photo();
    if (!bmp) {
        state.SkipWithError("no photo");
        return;
    }
    for (auto _ : state) {
        auto reduced = GifReduceColors(*bmp, TGIFReduction::grOptimized, TGIFDiffusion::dfNearest, 8);
        benchmark::DoNotOptimize(reduced->Bits());
    }
}

void BM_Octree_Peer(benchmark::State& state) {
    const std::string& p = photoPath();
    if (p.empty() || !bench::HavePeer("convert")) {
        state.SkipWithError("convert missing");
        return;
    }
    for (auto _ : state) bench::RunPeer({"convert", "-limit", "thread", "1", p, "-colors", "256", "+dither", "null:"});
}

}  // namespace

BENCHMARK(BM_GifWrite_Ours)->Name("gif_write_1080p_60/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GifWrite_Peer)->Name("gif_write_1080p_60/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GifWrite_PeerReadOnly)->Name("gif_write_peer_read_only")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Octree_Ours)->Name("octree_reduce_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Octree_Peer)->Name("octree_reduce_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
