// Resampling against the usual command-line tools, each run reading the same file and writing its
// result: the HALFTONE shrink of a 24-megapixel picture to 1620 x 1080 (an area average, against
// the area averages of `vips shrink` and `pamscale -linear`), the Mitchell resampler from
// 4000 x 3000 to 1000 x 750 and the Lanczos stretch of an RGBA picture from 2000 x 1500 to
// 6000 x 4500 (against ImageMagick with the same filters). Ours shares large jobs among the work
// pool's threads; vips and ImageMagick are given the same number (VIPS_CONCURRENCY, -limit thread),
// pamscale has one thread only. Every benchmark reports its threads in the counter "threads".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/bitmap32.h"
#include "platform/graphics/stretch.h"
#include "platform/system/workpool.h"
#include "platform/graphics/Resample.h"

using namespace zv;

namespace {

// Smooth gradients with grain, like a photo.
void writeFixture(const std::string& path, int w, int h, bool alpha) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (alpha)
        std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
    else
        std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    const int n = alpha ? 4 : 3;
    std::mt19937 rng(7);
    std::vector<uint8_t> row(size_t(w) * n);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int grain = int(rng() % 17) - 8;
            const double s = std::sin(x * 0.003 + y * 0.002) * 90 + std::cos(x * 0.011) * 30;
            uint8_t* p = &row[size_t(x) * n];
            p[0] = uint8_t(std::clamp(120 + int(s) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(110 + int(s * 0.6) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(90 + (y * 120) / h + grain, 0, 255));
            if (alpha) p[3] = uint8_t(std::clamp(200 + int(s * 0.5), 0, 255));
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

const std::string& fixture(const char* name, int w, int h, bool alpha) {
    static std::vector<std::pair<std::string, std::string>> made;
    for (const auto& m : made)
        if (m.first == name) return m.second;
    const std::string path = bench::ScratchDir() + name;
    writeFixture(path, w, h, alpha);
    made.emplace_back(name, path);
    return made.back().second;
}

// Reads a PPM or PAM this file wrote into bmp (blue, green, red, alpha rows), which keeps its
// buffer from run to run when the size is the same.
void readPicture(const std::string& path, TBitmap& bmp, int w, int h, bool alpha) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return;
    char line[128];
    for (int i = 0; i < (alpha ? 7 : 3); ++i)
        if (std::fgets(line, sizeof line, f) == nullptr) break;
    bmp.SetPixelFormat(alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    bmp.SetSize(w, h);
    const int n = alpha ? 4 : 3;
    std::vector<uint8_t> row(size_t(w) * n);
    for (int y = 0; y < h; ++y) {
        if (std::fread(row.data(), 1, row.size(), f) != row.size()) break;
        const uint8_t* p = row.data();
        uint8_t* out = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x, p += n, out += n) {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            if (alpha) out[3] = p[3];
        }
    }
    std::fclose(f);
}

void writePicture(const std::string& path, const TBitmap& bmp, bool alpha) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    const int w = bmp.Width(), h = bmp.Height(), n = alpha ? 4 : 3;
    if (alpha)
        std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
    else
        std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<uint8_t> row(size_t(w) * n);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            uint8_t* o = &row[size_t(x) * n];
            o[0] = in[x * n + 2];
            o[1] = in[x * n + 1];
            o[2] = in[x * n];
            if (alpha) o[3] = in[x * n + 3];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

std::string out(const char* name) {
    return bench::ScratchDir() + name;
}

std::string poolThreads() {
    return std::to_string(WorkPoolSize());
}

void runPeer(benchmark::State& state, const std::vector<std::string>& argv, const std::string& outFile = "",
             int32_t threads = WorkPoolSize()) {
    state.counters["threads"] = threads;
    if (!bench::HavePeer(argv[0])) {
        state.SkipWithError((argv[0] + " missing").c_str());
        return;
    }
    for (auto _ : state)
        if (bench::RunPeer(argv, outFile) != 0) state.SkipWithError("peer failed");
}

// ---- HALFTONE shrink 6000 x 4000 -> 1620 x 1080

const std::string& bigPhoto() {
    return fixture("photo24.ppm", 6000, 4000, false);
}

// The bitmaps live across runs, as the viewer's decode target and display bitmap do: a fresh
// 72 MB buffer costs more in first-touch page faults on some virtual machines than the resampling.
void halftoneOurs(benchmark::State& state) {
    const std::string& in = bigPhoto();
    TBitmap src, dst(1620, 1080, TPixelFormat::pf24bit);
    readPicture(in, src, 6000, 4000, false);
    state.counters["threads"] = WorkPoolSize();
    for (auto _ : state) {
        readPicture(in, src, 6000, 4000, false);
        StretchBlt(dst, Rect(0, 0, 1620, 1080), src, Rect(0, 0, 6000, 4000), HALFTONE);
        writePicture(out("halftone.ppm"), dst, false);
    }
}
void halftoneVips(benchmark::State& state) {
    runPeer(state, {"vips", "shrink", bigPhoto(), out("halftone-vips.ppm"), "3.7037037", "3.7037037"});
}
void halftonePamscale(benchmark::State& state) {
    // -linear: mix the stored values, as HALFTONE does, instead of converting each to light first.
    runPeer(state, {"pamscale", "-linear", "-xsize", "1620", "-ysize", "1080", bigPhoto()}, out("halftone-pam.ppm"), 1);
}

// ---- Mitchell 4000 x 3000 -> 1000 x 750

const std::string& midPhoto() {
    return fixture("photo12.ppm", 4000, 3000, false);
}

void mitchellOurs(benchmark::State& state) {
    const std::string& in = midPhoto();
    const TResampleFilter& mitchell = ResampleFilters[6];
    TBitmap src, dst(1000, 750, TPixelFormat::pf24bit);
    readPicture(in, src, 4000, 3000, false);
    state.counters["threads"] = WorkPoolSize();
    for (auto _ : state) {
        readPicture(in, src, 4000, 3000, false);
        ResampleStretch(src, dst, mitchell.Filter, mitchell.Support);
        writePicture(out("mitchell.ppm"), dst, false);
    }
}
void mitchellPeer(benchmark::State& state) {
    runPeer(state, {"convert", "-limit", "thread", poolThreads(), midPhoto(), "-filter", "Mitchell", "-resize",
                    "1000x750!", out("mitchell-im.ppm")});
}

// ---- Lanczos RGBA 2000 x 1500 -> 6000 x 4500

const std::string& smallRgba() {
    return fixture("rgba3.pam", 2000, 1500, true);
}

void lanczosOurs(benchmark::State& state) {
    const std::string& in = smallRgba();
    TBitmap src;
    TBitmap32 s32, dst(6000, 4500);
    readPicture(in, src, 2000, 1500, true);
    s32.Assign(src);
    s32.StretchFilter = sfLanczos;
    state.counters["threads"] = WorkPoolSize();
    for (auto _ : state) {
        readPicture(in, src, 2000, 1500, true);
        s32.Assign(src);
        dst.Draw(Rect(0, 0, 6000, 4500), Rect(0, 0, 2000, 1500), s32);
        writePicture(out("lanczos.pam"), dst.AsBitmap(), true);
    }
}
void lanczosPeer(benchmark::State& state) {
    runPeer(state, {"convert", "-limit", "thread", poolThreads(), smallRgba(), "-filter", "Lanczos", "-resize",
                    "6000x4500!", out("lanczos-im.pam")});
}

const bool vipsThreads = [] { return ::setenv("VIPS_CONCURRENCY", poolThreads().c_str(), 1) == 0; }();

}  // namespace

BENCHMARK(halftoneOurs)->Name("halftone_shrink_vips/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(halftoneVips)->Name("halftone_shrink_vips/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(halftoneOurs)->Name("halftone_shrink_pamscale/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(halftonePamscale)->Name("halftone_shrink_pamscale/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(mitchellOurs)->Name("mitchell_resample/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(mitchellPeer)->Name("mitchell_resample/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(lanczosOurs)->Name("lanczos_rgba/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(lanczosPeer)->Name("lanczos_rgba/peer")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
