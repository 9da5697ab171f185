// Huge pictures from file to a painted screen-size picture: the viewer's decode road (type sniff,
// decode, 24-bit bitmap) and the fit render into a 1920 by 1080 view, on 16384 by 16384 PNGs (a
// detailed one and a flat one) and a 100-megapixel JPEG. The peers decode the same file in the same process: libpng's
// png_read_image into BGR rows, and TurboJPEG's tjDecompress2 at full size (as djpeg does) and at
// the scale the viewer's JPEG road picks for the screen. Every side writes into a fresh buffer
// from the viewer's pixel allocator, as a viewer showing a new picture does, so that all sides
// pay the same first touch of their memory.
//
// The peak resident memory of one showing, against the decoded bitmap's size, is measured in a
// fresh process (this program started again with --show FILE): huge_*_rss report it as counters
// rss_mb, bitmap_mb and rss_per_bitmap. The same measures for the real window are taken by
// bench/paintpoll/huge, which runs this program's peer alone (--png-peer FILE).

#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchutil.h"
#include "imageio/BitmapRoutines.h"
#include "platform/classes/allocgate.h"
#include "platform/graphics/stretch.h"
#include "viewer/globalUnit.h"

using namespace zv;

namespace {

constexpr int kPngSide = 16384;
constexpr int kJpegSide = 10000;
constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1080;

// One row of a smooth picture with some detail, so that the filters and the inflater have work;
// side 0 gives one flat colour, the kind of huge picture a drawing program saves in a few
// hundred kilobytes.
void fillRow(uint8_t* row, int width, int y, int side) {
    if (side == 0) {
        std::memset(row, 0xF0, size_t(width) * 3);
        return;
    }
    for (int x = 0; x < width; ++x) {
        row[3 * x] = uint8_t((x * 255) / side);
        row[3 * x + 1] = uint8_t((y * 255) / side);
        row[3 * x + 2] = uint8_t(((x ^ y) >> 4) & 0xFF);
    }
}

bool writePng(std::FILE* f, bool flat) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(size_t(kPngSide) * 3);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_compression_level(png, flat ? 9 : 1);
        png_set_IHDR(png, info, kPngSide, kPngSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < kPngSide; ++y) {
            fillRow(row.data(), kPngSide, y, flat ? 0 : kPngSide);
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

std::string makePng(const char* name, bool flat) {
    const std::string p = bench::ScratchDir() + name;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) return std::string();
    const bool ok = writePng(f, flat);
    return std::fclose(f) == 0 && ok ? p : std::string();
}

const std::string& hugePng() {
    static const std::string path = makePng("huge16k.png", false);
    return path;
}

const std::string& flatPng() {
    static const std::string path = makePng("flat16k.png", true);
    return path;
}

const std::string& hugeJpeg() {
    static const std::string path = [] {
        const std::string p = bench::ScratchDir() + "huge100mp.jpg";
        std::vector<uint8_t> pixels(size_t(kJpegSide) * kJpegSide * 3);
        for (int y = 0; y < kJpegSide; ++y) fillRow(pixels.data() + size_t(y) * kJpegSide * 3, kJpegSide, y, kJpegSide);
        tjhandle tj = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        const bool ok =
            tjCompress2(tj, pixels.data(), kJpegSide, 0, kJpegSide, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) == 0;
        tjDestroy(tj);
        std::FILE* f = ok ? std::fopen(p.c_str(), "wb") : nullptr;
        const bool written = f && std::fwrite(jpeg, 1, size, f) == size;
        if (f) std::fclose(f);
        tjFree(jpeg);
        return written ? p : std::string();
    }();
    return path;
}

// The viewer's road for one picture: decode as the preload worker does, then the fit render.
int64_t showPicture(const std::string& path, int64_t* bitmapBytes = nullptr) {
    static TViewerState viewer;
    InstallViewerState(&viewer);
    SetScreenSize(kViewWidth, kViewHeight);
    bool full = true;
    std::unique_ptr<TBitmap> picture = LoadImageFile(path, full);
    if (!picture) return -1;
    if (bitmapBytes) *bitmapBytes = int64_t(picture->ByteCount());
    int32_t w = 0, h = 0;
    FitSize(picture->Width(), picture->Height(), kViewWidth, kViewHeight, w, h);
    TBitmap shown;
    shown.SetPixelFormat(TPixelFormat::pf24bit);
    shown.SetSize(std::max(w, 1), std::max(h, 1));
    StretchBlt(shown, TRect{0, 0, shown.Width(), shown.Height()}, *picture,
               TRect{0, 0, picture->Width(), picture->Height()}, HALFTONE);
    return shown.Width();
}

void BM_Show(benchmark::State& state, const std::string& (*file)()) {
    const std::string& path = file();
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    for (auto _ : state)
        if (showPicture(path) <= 0) state.SkipWithError("the road failed");
}

bool readPngPeer(png_structp png, png_infop info, std::FILE* f, std::vector<png_bytep>* rows, TPixelStore* pixels) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    *pixels = AllocatePixels(int64_t(stride) * height);
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = pixels->data() + stride * y;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    return true;
}

// The peer's decode of one file into fresh BGR rows; false when libpng failed.
bool decodePngPeer(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    TPixelStore pixels;
    const bool ok = readPngPeer(png, info, f, &rows, &pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    benchmark::DoNotOptimize(pixels.data());
    return ok;
}

void BM_PngPeer(benchmark::State& state, const std::string& (*file)()) {
    const std::string& path = file();
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    for (auto _ : state)
        if (!decodePngPeer(path)) state.SkipWithError("peer decode failed");
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[1 << 16];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// tjDecompress2 from the file's bytes (read each time, as the road reads the file) to BGR rows at
// the given scale (8 = full size).
void BM_JpegPeer(benchmark::State& state, int eighths) {
    const std::string& path = hugeJpeg();
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    tjhandle tj = tjInitDecompress();
    for (auto _ : state) {
        const std::vector<uint8_t> file = readFile(path);
        const int w = (kJpegSide * eighths + 7) / 8, h = (kJpegSide * eighths + 7) / 8;
        TPixelStore pixels = AllocatePixels(int64_t(w) * h * 3);
        if (tjDecompress2(tj, file.data(), file.size(), pixels.data(), w, 0, h, TJPF_BGR, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(tj);
}

// The eighths the viewer's JPEG road decodes a 100-megapixel picture at for the screen.
int roadEighths() {
    return 8 / JpegScaleDenominator(JpegScaleForScreen(kJpegSide, kJpegSide, kViewWidth, kViewHeight));
}

// The peak resident memory of a fresh process that shows the picture once.
void BM_ShowRss(benchmark::State& state, const std::string& (*file)()) {
    const std::string& path = file();
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    int64_t bitmapBytes = 0;
    long peakKb = 0;
    for (auto _ : state) {
        std::string printed;
        if (!bench::RunSelf({"bench_huge", "--show", path}, printed, peakKb)) {
            state.SkipWithError("the showing process failed");
            return;
        }
        bitmapBytes = std::atoll(printed.c_str());
    }
    state.counters["rss_mb"] = double(peakKb) / 1024;
    state.counters["bitmap_mb"] = double(bitmapBytes) / (1024 * 1024);
    state.counters["rss_per_bitmap"] = bitmapBytes > 0 ? double(peakKb) * 1024 / double(bitmapBytes) : 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Show, png, hugePng)->Name("huge_png_16k/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PngPeer, png, hugePng)->Name("huge_png_16k/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Show, flat, flatPng)->Name("huge_png_16k_flat/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PngPeer, flat, flatPng)
    ->Name("huge_png_16k_flat/peer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Show, jpeg, hugeJpeg)->Name("huge_jpeg_100mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_JpegPeer, full, 8)->Name("huge_jpeg_100mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Show, jpeg, hugeJpeg)
    ->Name("huge_jpeg_100mp_road_scale/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_JpegPeer, scaled, roadEighths())
    ->Name("huge_jpeg_100mp_road_scale/peer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ShowRss, png, hugePng)->Name("huge_png_16k_rss")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShowRss, flat, flatPng)
    ->Name("huge_png_16k_flat_rss")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShowRss, jpeg, hugeJpeg)
    ->Name("huge_jpeg_100mp_rss")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--show") == 0) {
        int64_t bytes = 0;
        if (showPicture(argv[2], &bytes) <= 0) return 1;
        std::printf("%lld\n", static_cast<long long>(bytes));
        return 0;
    }
    // The peer alone on any PNG, for the window measurement of bench/paintpoll/huge: the time of one
    // png_read_image of the file, in milliseconds.
    if (argc == 3 && std::strcmp(argv[1], "--png-peer") == 0) {
        const auto start = std::chrono::steady_clock::now();
        if (!decodePngPeer(argv[2])) return 1;
        std::printf("%.1f\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
