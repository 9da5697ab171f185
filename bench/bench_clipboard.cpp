// A 24-megapixel photo copied with Ctrl+C and pasted by a program that asks for image/png: from the
// copy to the PNG bytes in hand, against the road that encoded the PNG with Qt's writer at its
// default setting when the paste asked. The GUI thread's own share of the copy is timed apart
// (the delta pair): it is all the window is held for, the encoding running on workers.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "platform/graphics/bitmap.h"
#include "platform/qt/clipboard.h"

using namespace zv;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "bench_clipboard";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication* a = new QGuiApplication(argc, argv);
    return *a;
}

// Smooth gradients with grain, as a photo has.
std::shared_ptr<const TBitmap> photo() {
    static std::shared_ptr<const TBitmap> made = [] {
        auto b = std::make_shared<TBitmap>(kWidth, kHeight, TPixelFormat::pf24bit);
        std::mt19937 rng(3);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* p = b->ScanLine(y);
            for (int x = 0; x < kWidth; ++x, p += 3) {
                const int grain = int(rng() % 9) - 4;
                const double s = std::sin(x * 0.003 + y * 0.002) * 90 + std::cos(x * 0.011) * 30;
                p[0] = uint8_t(std::clamp(90 + (y * 120) / kHeight + grain, 0, 255));
                p[1] = uint8_t(std::clamp(110 + int(s * 0.6) + grain, 0, 255));
                p[2] = uint8_t(std::clamp(120 + int(s) + grain, 0, 255));
            }
        }
        return std::shared_ptr<const TBitmap>(std::move(b));
    }();
    return made;
}

void BM_PasteAsPng_Ours(benchmark::State& state) {
    app();
    const auto bitmap = photo();
    size_t bytes = 0;
    for (auto _ : state) {
        CopyBitmapToClipboard(bitmap);
        const QByteArray png = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png"));
        bytes = size_t(png.size());
        benchmark::DoNotOptimize(png.constData());
    }
    QGuiApplication::clipboard()->clear();
    state.counters["MB"] = double(bytes) / 1e6;
}

void BM_PasteAsPng_Peer(benchmark::State& state) {
    app();
    const auto bitmap = photo();
    size_t bytes = 0;
    for (auto _ : state) {
        // What a paste cost before: the image the clipboard held, written by Qt's PNG writer.
        const QImage image = QImage(bitmap->Bits(), kWidth, kHeight, bitmap->RowBytes(), QImage::Format_BGR888).copy();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(image);
        bytes = size_t(png.size());
        benchmark::DoNotOptimize(png.constData());
    }
    state.counters["MB"] = double(bytes) / 1e6;
}

// The GUI thread's part of Ctrl+C: the copy call returns while the PNG is encoded elsewhere.
void BM_CopyOnGuiThread_Full(benchmark::State& state) {
    app();
    const auto bitmap = photo();
    for (auto _ : state) {
        CopyBitmapToClipboard(bitmap);
        state.PauseTiming();
        QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png"));
        state.ResumeTiming();
    }
    QGuiApplication::clipboard()->clear();
}

// The same loop with nothing in it. The photo is made before the timed loop: made inside it, the
// first repetition to ask for it would time its making (-751.6 ms in one run's difference).
void BM_CopyOnGuiThread_Empty(benchmark::State& state) {
    app();
    const auto bitmap = photo();
    for (auto _ : state) benchmark::DoNotOptimize(bitmap.get());
}

}  // namespace

BENCHMARK(BM_PasteAsPng_Ours)->Name("clipboard_png_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PasteAsPng_Peer)->Name("clipboard_png_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed count: the encoding each copy waits for is left out of the time, so a count chosen by the
// timed part alone (a few ms) would run the paused encodings for minutes.
BENCHMARK(BM_CopyOnGuiThread_Full)
    ->Name("clipboard_copy_gui_thread_24mp/full")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();
BENCHMARK(BM_CopyOnGuiThread_Empty)
    ->Name("clipboard_copy_gui_thread_24mp/empty")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();
BENCHMARK_MAIN();
