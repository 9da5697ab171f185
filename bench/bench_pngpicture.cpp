// The PNG picture object against libpng in the same run: decoding a 24-megapixel RGB picture and an
// interlaced RGBA one (libpng with the same blue, green, red order), and saving at level 7 with the
// Sub filter (libpng with the same zlib settings). The saves report their sizes.

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "benchutil.h"
#include "formats/pngpicture.h"
#include "platform/classes/streams.h"

using namespace zv;

namespace {

// Times decoding and saving through the PNG picture object beside libpng doing the same job on the
// same data. Fixtures are made in memory on first use and kept in function statics, so both sides
// of a pair read the same bytes and no file access enters the times. Each benchmark fetches its
// fixture before its timing loop, which matters because the library may call a benchmark function
// several times while it settles on an iteration count. The decoders take an encoded file, while
// the savers take one shared bitmap.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth gradients with grain, as a photo has; the alpha of RGBA is a soft ramp.
std::vector<uint8_t> photo(int channels) {
    return bench::PhotoPixels(kWidth, kHeight, channels, 3, 4);
}

std::vector<uint8_t> fixture(int channels, int interlace) {
    std::vector<uint8_t> pixels = photo(channels);
    return bench::LibpngEncode(bench::PackedRows(pixels, kWidth, kHeight, channels), kWidth, channels, interlace);
}

const std::vector<uint8_t>& rgbFile() {
    static const std::vector<uint8_t> f = fixture(3, PNG_INTERLACE_NONE);
    return f;
}
const std::vector<uint8_t>& rgbaAdam7File() {
    static const std::vector<uint8_t> f = fixture(4, PNG_INTERLACE_ADAM7);
    return f;
}

// An empty file means the fixture could not be encoded, and the benchmark is then skipped. Each
// round opens a new stream, so reading starts at the first byte, and a new picture object, whose
// setup and release count in the time.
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
    // Allocated before the loop, so neither the allocation nor the zero fill is timed, and every
    // round decodes into the same memory.
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * channels);
    std::vector<uint8_t*> rows;
    // Rows lie back to back without padding: with 3 channels a row takes 18000 bytes, so row 2
    // starts at byte 36000. Pointers to all rows are needed at once, since the Adam7 passes come
    // back to the same rows.
    for (int y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + size_t(y) * kWidth * channels);
    for (auto _ : state) {
        if (!bench::LibpngDecodeBgr(file, rows)) state.SkipWithError("peer decode failed");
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
                // Swaps the outer two bytes of a pixel: 10, 20, 30 in the source becomes 30, 20,
                // 10 in the bitmap.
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
    // Done once before the loop, so only the save is timed.
    png.Assign(src);
    size_t size = 0;
    for (auto _ : state) {
        // A fresh stream each round keeps the size that of one saved file, not a running total.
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
        std::vector<uint8_t*> rows;
        // The encoder takes pointers to writable bytes, hence the cast; the bitmap is shared with
        // the other saver, so its pixels must stay unchanged.
        for (int y = 0; y < kHeight; ++y) rows.push_back(const_cast<uint8_t*>(src.ScanLine(y)));
        const std::vector<uint8_t> out = bench::LibpngEncode(rows, kWidth, 3, PNG_INTERLACE_NONE, true);
        if (out.empty()) state.SkipWithError("peer encode failed");
        size = out.size();
    }
    // The size from the last round, reported as a plain value and not divided by time or
    // iterations.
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
