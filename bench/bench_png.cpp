// PNG decode of a 24-megapixel RGBA picture: our reader (rows split into a 24-bit buffer and its
// alpha channel) against libpng's own png_read_image with the same transformation (BGR order), both
// reading the file from memory; and from a file, our reader through its file stream against
// libspng decoding the same file to RGBA rows (spng_decode_image, one reused buffer). Every side
// checks the CRC of each chunk it reads and the zlib stream's Adler-32. Each iteration is timed in
// the processor time of the decoding thread, which other work on a busy machine disturbs least.

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <algorithm>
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

// Smooth gradients with grain and a soft alpha ramp, compressed at libpng's default level.
const std::vector<uint8_t>& picture() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> pixels = bench::PhotoPixels(kWidth, kHeight, 4, 3, 4);
        return bench::LibpngEncode(bench::PackedRows(pixels, kWidth, kHeight, 4), kWidth, 4, PNG_INTERLACE_NONE);
    }();
    return file;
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
        const double start = bench::ThreadCpuSeconds();
        TBytesStream s(file.data(), int64_t(file.size()));
        TIOParamsVals params;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        PNGReadStream(s, bmp, params, progress, false);
        if (aborted) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bmp.Bits());
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
    }
}

void BM_DecodeRgba_Peer(benchmark::State& state) {
    const std::vector<uint8_t>& file = picture();
    if (file.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    static std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    std::vector<uint8_t*> rows;
    for (int y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + size_t(y) * kWidth * 4);
    for (auto _ : state) {
        const double start = bench::ThreadCpuSeconds();
        if (!bench::LibpngDecodeBgr(file, rows)) state.SkipWithError("peer decode failed");
        benchmark::DoNotOptimize(pixels.data());
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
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
        const double start = bench::ThreadCpuSeconds();
        TFileStream s(path, fmOpenRead | fmShareDenyWrite);
        TIOParamsVals params;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        PNGReadStream(s, bmp, params, progress, false);
        if (aborted) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bmp.Bits());
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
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
        const double start = bench::ThreadCpuSeconds();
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
        state.SetIterationTime(bench::ThreadCpuSeconds() - start);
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
