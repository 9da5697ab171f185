// Stepping to the next picture in a folder of 24-megapixel JPEGs after the current one has been on
// show for a second: the time from the step to the painted picture. Ours steps through the preload
// cache; the peer is the same step in a viewer without preload, which decodes the next picture
// (through the same decode pipeline) when the key is pressed. Painting is the window's fitted
// HALFTONE stretch onto a 1920 by 1080 screen.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "platform/system/threads.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/globalUnit.h"

using namespace zv;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kFiles = 4;
constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;

// A folder of kFiles photo-like JPEGs (gradients with grain, quality 90).
const std::string& folder() {
    static const std::string path = [] {
        const std::string dir = bench::ScratchDir() + "navigation/";
        ForceDirectories(dir);
        const std::string ppm = dir + "photo.ppm";
        if (!bench::WritePhotoPpm(ppm, kWidth, kHeight, 11)) return std::string();
        for (int i = 0; i < kFiles; ++i) {
            const std::string jpg = dir + "photo" + std::to_string(i) + ".jpg";
            if (bench::RunPeer({"cjpeg", "-quality", "90", "-outfile", jpg, ppm}) != 0) return std::string();
        }
        std::remove(ppm.c_str());
        return dir;
    }();
    return path;
}

std::string fileOf(int i) {
    return folder() + "photo" + std::to_string(i) + ".jpg";
}

// What the window does with CurrentBitmap when it shows it: the best-fit HALFTONE stretch.
void paintCurrent() {
    if (!Viewer().CurrentBitmap || Viewer().CurrentBitmap->Empty()) return;
    const int32_t w = Viewer().CurrentBitmap->Width();
    const int32_t h = Viewer().CurrentBitmap->Height();
    int32_t dw = kScreenW;
    int32_t dh = kScreenH;
    if (static_cast<double>(kScreenW) / kScreenH > static_cast<double>(w) / h)
        dw = static_cast<int32_t>(int64_t(w) * kScreenH / h);
    else
        dh = static_cast<int32_t>(int64_t(h) * kScreenW / w);
    TBitmap n;
    n.SetPixelFormat(TPixelFormat::pf24bit);
    n.SetSize(dw, dh);
    StretchBlt(n, TRect{0, 0, dw, dh}, *Viewer().CurrentBitmap, TRect{0, 0, w, h}, HALFTONE);
    benchmark::DoNotOptimize(n.Bits());
}

struct PaintDisplay : TNavigationDisplay {
    bool* painted;
    explicit PaintDisplay(bool* p) : painted(p) {}
    void ShowCached(const std::string&) override {
        paintCurrent();
        *painted = true;
    }
    void ShowLoaded() override {
        paintCurrent();
        *painted = true;
    }
    void ShowWaiting(const std::string&) override {}
    void ShowFailed(const std::string&) override {}
    void ShowAllDeleted() override {}
    void ShowEmptyNext() override {}
    void ShowEmptyPrevious() override {}
    void ShowLoadingLabel() override {}
    void ShowLoadError() override {}
};

void pumpFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) CheckSynchronizeWait(5);
}

// The benchmark's viewer state, made once as the program makes its own.
[[maybe_unused]] const bool stateInstalled = [] {
    static TViewerState state;
    InstallViewerState(&state);
    return true;
}();

void BM_NextPicture_Ours(benchmark::State& state) {
    if (folder().empty()) {
        state.SkipWithError("no fixture (cjpeg missing?)");
        return;
    }
    SetMainThread();
    SetScreenSize(kScreenW, kScreenH);
    bool painted = false;
    Viewer().SetDisplay(std::make_unique<PaintDisplay>(&painted));
    Viewer().CurrentBitmap = std::make_unique<TBitmap>();
    InitFileList(fileOf(0));
    DisplayCurrentFile(fileOf(0));
    for (auto _ : state) {
        // The user looks at the current picture for a second while the worker decodes ahead.
        pumpFor(1000);
        painted = false;
        const auto start = std::chrono::steady_clock::now();
        ViewerNext();
        while (!painted) CheckSynchronizeWait(1);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    StopViewerPreload();
    WaitViewerPreload();
    Viewer().SetDisplay(nullptr);
    Viewer().CurrentBitmap.reset();
}

void BM_NextPicture_Peer(benchmark::State& state) {
    if (folder().empty()) {
        state.SkipWithError("no fixture (cjpeg missing?)");
        return;
    }
    SetScreenSize(kScreenW, kScreenH);
    int index = 0;
    for (auto _ : state) {
        index = (index + 1) % kFiles;
        const auto start = std::chrono::steady_clock::now();
        bool full = true;
        const std::unique_ptr<TBitmap> loaded = LoadImageFile(fileOf(index), full);
        AssignBitmap(Viewer().CurrentBitmap, loaded.get());
        paintCurrent();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    Viewer().CurrentBitmap.reset();
}

// The two parts of our step: the copy of the cached picture into CurrentBitmap and the paint, on a
// picture of the size the JPEG road decodes a 6000 by 4000 photo to for this screen (one half).
void BM_StepCopy(benchmark::State& state) {
    TBitmap cached;
    cached.SetPixelFormat(TPixelFormat::pf24bit);
    cached.SetSize(kWidth / 2, kHeight / 2);
    for (auto _ : state) {
        AssignBitmap(Viewer().CurrentBitmap, &cached);
        benchmark::DoNotOptimize(Viewer().CurrentBitmap->Bits());
    }
    Viewer().CurrentBitmap.reset();
}

void BM_StepPaint(benchmark::State& state) {
    Viewer().CurrentBitmap = std::make_unique<TBitmap>(kWidth / 2, kHeight / 2, TPixelFormat::pf24bit);
    for (auto _ : state) paintCurrent();
    Viewer().CurrentBitmap.reset();
}

}  // namespace

BENCHMARK(BM_StepCopy)->Name("next_picture_copy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepPaint)->Name("next_picture_paint")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NextPicture_Ours)
    ->Name("next_picture/ours")
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextPicture_Peer)
    ->Name("next_picture/peer")
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
