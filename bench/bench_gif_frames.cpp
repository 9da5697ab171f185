// Every frame of a GIF animation read by the GIF picture class against giflib:
// - gif_all_frames_1080p_60: a 1920 x 1080 animation of 60 full frames with 256 colours (written
//   once by our writer), loaded by TGIFPicture::LoadFromFile with every frame's pixels asked for
//   (in-process), against giflib's gif2rgb decoding every frame onto its screen and writing the
//   screen as RGB to /dev/null (whole process, one thread both sides).
// - gif_frames_in_turn_1080p_60: the same file read frame by frame without keeping the frames
//   (TGIFPicture::ReadFrames, every frame decoded into the buffer the one before used), the work
//   gif2rgb does, against gif2rgb as above.
// The counters say how much memory the picture holds (resident set growth, MiB) once loaded and
// once every frame's pixels were asked for, and the size of the file.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "benchutil.h"
#include "formats/GIFPicture.h"
#include "platform/classes/streams.h"

using namespace zv;

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 60;

// Resident set size of this process in KiB (VmRSS), 0 when unknown.
long residentKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// Frames of drifting colour fields, grainy in a third of the tiles, each a full frame with its own
// delay: the file holds about half a byte per pixel, as photographic animations do.
const std::string& animationPath() {
    static const std::string path = [] {
        const std::string p = bench::ScratchDir() + "frames1080.gif";
        TGIFPicture g;
        for (int i = 0; i < 256; ++i)
            g.GetGlobalColorMap().Add(RGB(uint8_t(i), uint8_t((i * 7) & 255), uint8_t(255 - i)));
        std::mt19937 rng(11);
        for (int f = 0; f < kFrames; ++f) {
            auto frame = std::make_unique<TGIFSubImage>(g);
            TGIFSubImage& fr = *frame;
            g.Images().Add(std::move(frame));
            fr.SetDescriptorValue(3, kW);
            fr.SetDescriptorValue(4, kH);
            for (int y = 0; y < kH; ++y) {
                uint8_t* row = fr.GetScanline(y);
                for (int x = 0; x < kW; ++x) {
                    const double s = std::sin((x + f * 17) * 0.005) * 70 + std::cos((y - f * 9) * 0.007) * 50;
                    const int grain = (x / 64 + y / 64 + f) % 3 == 0 ? int(rng() % 8) : 0;
                    row[x] = uint8_t(int(128 + s) + grain);
                }
            }
            auto gce = std::make_unique<TGIFGraphicControlExtension>(fr);
            gce->Delay = 4;
            fr.Extensions().Add(std::move(gce));
        }
        g.SaveToFile(p);
        return p;
    }();
    return path;
}

void BM_AllFrames_Ours(benchmark::State& state) {
    const std::string& path = animationPath();
    double loadedMiB = 0, shownMiB = 0;
    for (auto _ : state) {
        const long before = residentKiB();
        TGIFPicture gif;
        gif.LoadFromFile(path);
        loadedMiB = double(residentKiB() - before) / 1024.0;
        uint64_t sum = 0;
        for (int32_t i = 0; i < gif.Images().GetCount(); ++i) {
            const TGIFSubImage& f = gif.Images().GetImage(i);
            const uint8_t* p = f.Data();
            if (p) sum += p[f.PixelBytes() / 2];
        }
        benchmark::DoNotOptimize(sum);
        shownMiB = double(residentKiB() - before) / 1024.0;
        if (gif.Images().GetCount() != kFrames) state.SkipWithError("frames missing");
    }
    state.counters["loaded_MiB"] = loadedMiB;
    state.counters["shown_MiB"] = shownMiB;
    state.counters["file_MiB"] = double(ReadFileBytes(path).size()) / (1024.0 * 1024.0);
}

void BM_InTurn_Ours(benchmark::State& state) {
    const std::string& path = animationPath();
    double peakMiB = 0;
    for (auto _ : state) {
        const long before = residentKiB();
        TGIFPicture gif;
        TFileStream file(path, fmOpenRead | fmShareDenyWrite);
        int32_t frames = 0;
        uint64_t sum = 0;
        gif.ReadFrames(file, [&](const TGIFSubImage& f) {
            if (const uint8_t* p = f.Data()) sum += p[f.PixelBytes() / 2];
            ++frames;
        });
        benchmark::DoNotOptimize(sum);
        peakMiB = double(residentKiB() - before) / 1024.0;
        if (frames != kFrames) state.SkipWithError("frames missing");
    }
    state.counters["held_MiB"] = peakMiB;
}

void BM_AllFrames_Peer(benchmark::State& state) {
    const std::string& path = animationPath();
    if (!bench::HavePeer("gif2rgb")) {
        state.SkipWithError("gif2rgb missing");
        return;
    }
    for (auto _ : state) bench::RunPeer({"gif2rgb", "-1", "-o", "/dev/null", path});
}

}  // namespace

BENCHMARK(BM_AllFrames_Ours)->Name("gif_all_frames_1080p_60/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllFrames_Peer)->Name("gif_all_frames_1080p_60/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InTurn_Ours)->Name("gif_frames_in_turn_1080p_60/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllFrames_Peer)->Name("gif_frames_in_turn_1080p_60/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
