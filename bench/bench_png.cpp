// PNG decode of a 24-megapixel RGBA picture: our reader (rows split into a 24-bit buffer and its
// alpha channel) against libpng's own png_read_image with the same transformation (BGR order), both
// reading the file from memory; and from a file, our reader through its file stream against
// libspng decoding the same file to RGBA rows (spng_decode_image, one reused buffer). Every side
// checks the CRC of each chunk it reads and the zlib stream's Adler-32. Each iteration is timed in
// the processor time of the decoding thread, which other work on a busy machine disturbs least.

#include <benchmark/benchmark.h>
#include <time.h>
#include <png.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "imageio/ioparams.h"
#include "imageio/pngfilt.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

using namespace zv;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

void appendBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

bool encode(png_structp png, png_infop info, std::vector<uint8_t>* out, std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, appendBytes, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows->data());
    png_write_end(png, info);
    return true;
}

// Smooth gradients with grain and a soft alpha ramp, compressed at libpng's default level.
const std::vector<uint8_t>& picture() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        std::mt19937 rng(3);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* p = pixels.data() + size_t(y) * kWidth * 4;
            for (int x = 0; x < kWidth; ++x, p += 4) {
                const int grain = int(rng() % 9) - 4;
                const double s = std::sin(x * 0.003 + y * 0.002) * 90 + std::cos(x * 0.011) * 30;
                p[0] = uint8_t(std::clamp(120 + int(s) + grain, 0, 255));
                p[1] = uint8_t(std::clamp(110 + int(s * 0.6) + grain, 0, 255));
                p[2] = uint8_t(std::clamp(90 + (y * 120) / kHeight + grain, 0, 255));
                p[3] = uint8_t((x * 255) / kWidth);
            }
        }
        std::vector<png_bytep> rows;
        for (int y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + size_t(y) * kWidth * 4);
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (!encode(png, info, &out, &rows)) out.clear();
        png_destroy_write_struct(&png, &info);
        return out;
    }();
    return file;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void readMemory(png_structp png, png_bytep out, size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (r->size - r->pos < length) png_error(png, "short");
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

bool decodePeer(png_structp png, png_infop info, MemoryReader* in, std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, in, readMemory);
    png_read_info(png, info);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    return true;
}

void BM_DecodeRgba_Ours(benchmark::State& state) {
    const std::vector<uint8_t>& file = picture();
    if (file.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    // The buffer is reused, as a viewer's cache slot is, on both sides.
    static TPXBitmap bmp;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        TBytesStream s(file.data(), int64_t(file.size()));
        TIOParamsVals params;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        PNGReadStream(s, bmp, params, progress, false);
        if (aborted) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bmp.Bits());
        state.SetIterationTime(threadCpuSeconds() - start);
    }
}

void BM_DecodeRgba_Peer(benchmark::State& state) {
    const std::vector<uint8_t>& file = picture();
    if (file.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    static std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    std::vector<png_bytep> rows;
    for (int y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + size_t(y) * kWidth * 4);
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        MemoryReader in{file.data(), file.size(), 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (!decodePeer(png, info, &in, &rows)) state.SkipWithError("peer decode failed");
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
        state.SetIterationTime(threadCpuSeconds() - start);
    }
}

const std::string& pictureFile() {
    static const std::string path = [] {
        const std::vector<uint8_t>& file = picture();
        const std::string p = bench::ScratchDir() + "rgba24.png";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (f == nullptr || file.empty()) return std::string();
        const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
        return std::fclose(f) == 0 && ok ? p : std::string();
    }();
    return path;
}

void BM_DecodeFile_Ours(benchmark::State& state) {
    const std::string& path = pictureFile();
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    static TPXBitmap bmp;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        TFileStream s(path, fmOpenRead | fmShareDenyWrite);
        TIOParamsVals params;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        PNGReadStream(s, bmp, params, progress, false);
        if (aborted) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bmp.Bits());
        state.SetIterationTime(threadCpuSeconds() - start);
    }
}

void BM_DecodeFile_Spng(benchmark::State& state) {
    const std::string& path = pictureFile();
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    static std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        std::FILE* f = std::fopen(path.c_str(), "rb");
        spng_ctx* ctx = spng_ctx_new(0);
        bool ok = f != nullptr && ctx != nullptr && spng_set_png_file(ctx, f) == 0;
        size_t size = 0;
        ok = ok && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0 && size <= pixels.size();
        ok = ok && spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0;
        if (!ok) state.SkipWithError("spng decode failed");
        spng_ctx_free(ctx);
        if (f != nullptr) std::fclose(f);
        benchmark::DoNotOptimize(pixels.data());
        state.SetIterationTime(threadCpuSeconds() - start);
    }
}

}  // namespace

BENCHMARK(BM_DecodeFile_Ours)
    ->Name("png_decode_rgba_24mp_file_spng/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_DecodeFile_Spng)
    ->Name("png_decode_rgba_24mp_file_spng/peer")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_DecodeRgba_Ours)->Name("png_decode_rgba_24mp/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DecodeRgba_Peer)->Name("png_decode_rgba_24mp/peer")->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
