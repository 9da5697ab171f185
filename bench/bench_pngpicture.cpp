// The PNG picture object against libpng in the same run: decoding a 24-megapixel RGB picture and an
// interlaced RGBA one (libpng with the same blue, green, red order), and saving at level 7 with the
// Sub filter (libpng with the same zlib settings). The saves report their sizes.

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <random>
#include <vector>

#include "formats/pngpicture.h"
#include "platform/classes/streams.h"

using namespace zv;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth gradients with grain, as a photo has; the alpha of RGBA is a soft ramp.
std::vector<uint8_t> photo(int channels) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * channels);
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* p = pixels.data() + size_t(y) * kWidth * channels;
        for (int x = 0; x < kWidth; ++x, p += channels) {
            const int grain = int(rng() % 9) - 4;
            const double s = std::sin(x * 0.003 + y * 0.002) * 90 + std::cos(x * 0.011) * 30;
            p[0] = uint8_t(std::clamp(120 + int(s) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(110 + int(s * 0.6) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(90 + (y * 120) / kHeight + grain, 0, 255));
            if (channels == 4) p[3] = uint8_t((x * 255) / kWidth);
        }
    }
    return pixels;
}

void appendBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

struct EncodeJob {
    std::vector<png_bytep> rows;
    int colorType;
    int interlace;
    bool subAtLevel7;
    std::vector<uint8_t> out;
};

// No object with a destructor lives across the jump.
bool encodeFrames(png_structp png, png_infop info, EncodeJob* job) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &job->out, appendBytes, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, job->colorType, job->interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (job->subAtLevel7) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 7);
        png_set_compression_mem_level(png, 8);
        png_set_compression_window_bits(png, 15);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
        png_set_compression_buffer_size(png, 65535);
        png_set_bgr(png);
    }
    png_write_info(png, info);
    png_write_image(png, job->rows.data());
    png_write_end(png, info);
    return true;
}

bool encode(EncodeJob& job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = encodeFrames(png, info, &job);
    png_destroy_write_struct(&png, &info);
    return ok;
}

std::vector<uint8_t> fixture(int channels, int interlace) {
    std::vector<uint8_t> pixels = photo(channels);
    EncodeJob job{{}, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, interlace, false, {}};
    for (int y = 0; y < kHeight; ++y) job.rows.push_back(pixels.data() + size_t(y) * kWidth * channels);
    if (!encode(job)) job.out.clear();
    return job.out;
}

const std::vector<uint8_t>& rgbFile() {
    static const std::vector<uint8_t> f = fixture(3, PNG_INTERLACE_NONE);
    return f;
}
const std::vector<uint8_t>& rgbaAdam7File() {
    static const std::vector<uint8_t> f = fixture(4, PNG_INTERLACE_ADAM7);
    return f;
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

void decodeOurs(benchmark::State& state, const std::vector<uint8_t>& file) {
    if (file.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    for (auto _ : state) {
        TBytesStream s(file.data(), int64_t(file.size()));
        TPNGPicture png;
        png.LoadFromStream(s);
        benchmark::DoNotOptimize(png.GetHeader().Image.Bits());
    }
}

void decodeLibpng(benchmark::State& state, const std::vector<uint8_t>& file, int channels) {
    if (file.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * channels);
    std::vector<png_bytep> rows;
    for (int y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + size_t(y) * kWidth * channels);
    for (auto _ : state) {
        MemoryReader in{file.data(), file.size(), 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (!decodePeer(png, info, &in, &rows)) state.SkipWithError("peer decode failed");
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_DecodeRgb_Ours(benchmark::State& state) {
    decodeOurs(state, rgbFile());
}
void BM_DecodeRgb_Peer(benchmark::State& state) {
    decodeLibpng(state, rgbFile(), 3);
}
void BM_DecodeRgbaAdam7_Ours(benchmark::State& state) {
    decodeOurs(state, rgbaAdam7File());
}
void BM_DecodeRgbaAdam7_Peer(benchmark::State& state) {
    decodeLibpng(state, rgbaAdam7File(), 4);
}

// The 24-bit picture both savers start from, blue, green, red.
const TBitmap& saveSource() {
    static const TBitmap b = [] {
        const std::vector<uint8_t> pixels = photo(3);
        TBitmap bmp(kWidth, kHeight, TPixelFormat::pf24bit);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = bmp.ScanLine(y);
            const uint8_t* p = pixels.data() + size_t(y) * kWidth * 3;
            for (int x = 0; x < kWidth; ++x) {
                row[3 * x] = p[3 * x + 2];
                row[3 * x + 1] = p[3 * x + 1];
                row[3 * x + 2] = p[3 * x];
            }
        }
        return bmp;
    }();
    return b;
}

void BM_SaveSub7_Ours(benchmark::State& state) {
    const TBitmap& src = saveSource();
    TPNGPicture png;
    png.Assign(src);
    size_t size = 0;
    for (auto _ : state) {
        TMemoryStream out;
        png.SaveToStream(out);
        size = static_cast<size_t>(out.GetSize());
    }
    state.counters["bytes"] = double(size);
}

void BM_SaveSub7_Peer(benchmark::State& state) {
    const TBitmap& src = saveSource();
    size_t size = 0;
    for (auto _ : state) {
        EncodeJob job{{}, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, true, {}};
        for (int y = 0; y < kHeight; ++y) job.rows.push_back(const_cast<uint8_t*>(src.ScanLine(y)));
        if (!encode(job)) state.SkipWithError("peer encode failed");
        size = job.out.size();
    }
    state.counters["bytes"] = double(size);
}

}  // namespace

BENCHMARK(BM_DecodeRgb_Ours)->Name("pngpicture_decode_rgb_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeRgb_Peer)->Name("pngpicture_decode_rgb_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeRgbaAdam7_Ours)
    ->Name("pngpicture_decode_rgba_adam7_24mp/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DecodeRgbaAdam7_Peer)
    ->Name("pngpicture_decode_rgba_adam7_24mp/peer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SaveSub7_Ours)->Name("pngpicture_save_sub7_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveSub7_Peer)->Name("pngpicture_save_sub7_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
