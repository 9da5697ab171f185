// The resident memory of the viewer stepping through a folder of five 16384 by 16384 PNGs with
// the real preload worker and decode pipeline, each picture shown until the worker has decoded
// ahead, in a fresh process (this program started again with --step FOLDER) so that nothing else
// counts. Reported against one decoded bitmap of that size: rss_mb, bitmap_mb and rss_per_bitmap,
// and the peak (the counter "ours") against the goal of 1.5 bitmaps at most (the counter "peer"),
// which scripts/bench prints as the ratio of the two.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "benchutil.h"
#include "platform/classes/sysutils.h"
#include "platform/system/threads.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/globalUnit.h"

using namespace zv;

namespace {

constexpr int kSide = 16384;
constexpr int kFiles = 5;

std::string fileOf(const std::string& dir, int i) {
    return dir + "huge" + std::to_string(i) + ".png";
}

// Five PNGs of smooth rows (each row the same, so that they are quick to write and small on disk).
const std::string& folder() {
    static const std::string path = [] {
        const std::string dir = bench::ScratchDir() + "preloadmemory/";
        ForceDirectories(dir);
        std::vector<uint8_t> row(size_t(kSide) * 3);
        for (int i = 0; i < kFiles; ++i) {
            if (FileExists(fileOf(dir, i))) continue;
            for (int x = 0; x < kSide; ++x) {
                row[size_t(x) * 3] = uint8_t(x >> 6);
                row[size_t(x) * 3 + 1] = uint8_t(40 * i);
                row[size_t(x) * 3 + 2] = uint8_t(255 - (x >> 6));
            }
            const std::vector<uint8_t*> rows(size_t(kSide), row.data());
            const std::vector<uint8_t> png = bench::LibpngEncode(rows, kSide, 3, 0);
            if (png.empty()) return std::string();
            std::ofstream(fileOf(dir, i), std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        }
        return dir;
    }();
    return path;
}

struct NoDisplay : TNullDisplay {
    bool* shown;
    explicit NoDisplay(bool* s) : shown(s) {}
    void ShowCached(const std::string&) override { *shown = true; }
    void ShowLoaded() override { *shown = true; }
};

// The child: opens the first picture and steps through the others, each one on show until the
// worker has nothing left to do.
int stepThrough(const std::string& dir) {
    SetMainThread();
    SetScreenSize(1920, 1080);
    static TViewerState state;
    InstallViewerState(&state);
    bool shown = false;
    Viewer().SetDisplay(std::make_unique<NoDisplay>(&shown));
    InitFileList(fileOf(dir, 0));
    DisplayCurrentFile(fileOf(dir, 0));
    for (int i = 0; i < kFiles; ++i) {
        if (i > 0) ViewerNext();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!shown && std::chrono::steady_clock::now() < end) CheckSynchronizeWait(5);
        if (!shown) return 1;
        shown = false;
        while (!(Viewer().PreviewThread && Viewer().PreviewThread->Sleeping()) &&
               std::chrono::steady_clock::now() < end)
            CheckSynchronizeWait(5);
    }
    StopViewerPreload();
    WaitViewerPreload();
    Viewer().SetDisplay(nullptr);
    return 0;
}

void BM_PreloadRss(benchmark::State& state) {
    const std::string& dir = folder();
    if (dir.empty()) {
        state.SkipWithError("the fixture cannot be written");
        return;
    }
    long peakKb = 0;
    for (auto _ : state) {
        std::string printed;
        if (!bench::RunSelf({"bench_preloadmemory", "--step", dir}, printed, peakKb)) {
            state.SkipWithError("the stepping process failed");
            return;
        }
    }
    const double bitmapBytes = double(kSide) * kSide * 3;
    const double perBitmap = double(peakKb) * 1024 / bitmapBytes;
    state.counters["rss_mb"] = double(peakKb) / 1024;
    state.counters["bitmap_mb"] = bitmapBytes / (1024 * 1024);
    state.counters["rss_per_bitmap"] = perBitmap;
    state.counters["ours"] = double(peakKb) / 1024;
    state.counters["peer"] = 1.5 * bitmapBytes / (1024 * 1024);
}

}  // namespace

BENCHMARK(BM_PreloadRss)->Name("preload_png_16k_rss_vs_1.5_bitmaps")->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--step") == 0) return stepThrough(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
