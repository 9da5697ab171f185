// TIFF encode against libtiff (tiffcp re-encodes an uncompressed page): a 24-megapixel photo as
// LZW with horizontal differencing (the viewer's save of a turned TIFF), and an A4 page at 300 dpi
// in Group 4. Ours writes from the decoded buffer to a file; the peer also reads its uncompressed
// input, which the page cache serves.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "imageio/ioparams.h"
#include "imageio/pictorio.h"
#include "imageio/tiffwrite.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

using namespace zv;

namespace {

// Smooth gradients with grain, the content of a scanned or developed photo.
void fillPhoto(TPXBitmap& p) {
    {
        const int w = 6000, h = 4000;
        p.Allocate(w, h, px24RGB, kDefaultDecodeLimits);
        std::mt19937 rng(7);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = p.GetScanline(y);
            for (int x = 0; x < w; ++x) {
                const int grain = int(rng() % 9) - 4;
                const double s = std::sin(x * 0.003 + y * 0.002) * 90 + std::cos(x * 0.011) * 30;
                row[size_t(x) * 3 + 2] = uint8_t(std::clamp(120 + int(s) + grain, 0, 255));
                row[size_t(x) * 3 + 1] = uint8_t(std::clamp(110 + int(s * 0.6) + grain, 0, 255));
                row[size_t(x) * 3] = uint8_t(std::clamp(90 + (y * 120) / h + grain, 0, 255));
            }
        }
    }
}

const TPXBitmap& photo() {
    static TPXBitmap b;
    static const bool made = (fillPhoto(b), true);
    (void)made;
    return b;
}

// A text-like bilevel page: lines of word-sized black boxes on white (a set bit is white).
void fillPage(TPXBitmap& p) {
    p.Allocate(bench::kFaxPageWidth, bench::kFaxPageHeight, px1Bit, kDefaultDecodeLimits);
    bench::FaxPageRows([&p](int y, const std::vector<uint8_t>& black) {
        uint8_t* row = p.GetScanline(y);
        for (size_t i = 0; i < black.size(); ++i) row[i] = uint8_t(~black[i]);
    });
}

const TPXBitmap& page() {
    static TPXBitmap b;
    static const bool made = (fillPage(b), true);
    (void)made;
    return b;
}

bool writeOurs(const TPXBitmap& b, const std::string& path, uint8_t compression, bool bilevel) {
    InitPictorIO();
    TFileStream f(path, fmCreate);
    TIOParamsVals params;
    params.TiffCompression = compression;
    if (bilevel) params.BitsPerSample = params.SamplesPerPixel = 1;
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    TIFFWriteStream(f, false, &b, params, progress);
    return !aborted;
}

// The peer's uncompressed input, written once.
const std::string& plainPhoto() {
    static const std::string p = [] {
        const std::string path = bench::ScratchDir() + "write24-none.tif";
        return writeOurs(photo(), path, 0, false) ? path : std::string();
    }();
    return p;
}
const std::string& plainPage() {
    static const std::string p = [] {
        const std::string path = bench::ScratchDir() + "writea4-none.tif";
        return writeOurs(page(), path, 0, true) ? path : std::string();
    }();
    return p;
}

void encodeOurs(benchmark::State& state, const TPXBitmap& b, uint8_t compression, bool bilevel) {
    const std::string out = bench::ScratchDir() + "write-ours.tif";
    for (auto _ : state)
        if (!writeOurs(b, out, compression, bilevel)) state.SkipWithError("write failed");
    std::remove(out.c_str());
}

void encodePeer(benchmark::State& state, const std::string& in, const std::string& codec) {
    if (in.empty() || !bench::HavePeer("tiffcp")) {
        state.SkipWithError("tiffcp missing");
        return;
    }
    const std::string out = bench::ScratchDir() + "write-peer.tif";
    for (auto _ : state) bench::RunPeer({"tiffcp", "-c", codec, in, out});
    std::remove(out.c_str());
}

void BM_Lzw_Ours(benchmark::State& s) {
    encodeOurs(s, photo(), 5, false);
}
void BM_Lzw_Peer(benchmark::State& s) {
    encodePeer(s, plainPhoto(), "lzw:2");
}
void BM_G4_Ours(benchmark::State& s) {
    encodeOurs(s, page(), 4, true);
}
void BM_G4_Peer(benchmark::State& s) {
    encodePeer(s, plainPage(), "g4");
}

}  // namespace

BENCHMARK(BM_Lzw_Ours)->Name("tiff_write_lzw_pred_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lzw_Peer)->Name("tiff_write_lzw_pred_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4_Ours)->Name("tiff_write_g4_a4_300dpi/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4_Peer)->Name("tiff_write_g4_a4_300dpi/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
