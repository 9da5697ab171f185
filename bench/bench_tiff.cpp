// TIFF decode against libtiff in the same process: our reader turning the page into its bitmap,
// libtiff's TIFFReadEncodedStrip decoding every strip of the same file into one reused buffer (the
// predictor undone, nothing converted). Ours does more: it also turns the red-green-blue samples
// into the bitmap's blue-green-red pixels, and it reads the strips with pread where libtiff maps
// the file (a copy out of the page cache against a page fault for every few pages; libtiff in
// turn checks each deflate stream's sum, which ours skips). A 24-megapixel RGB page with LZW and horizontal
// predictor, the same page with deflate (no predictor), and an A4 page at 300 dpi in Group 4. Each
// side is timed by the processor time of the whole process (its system time, the file reads,
// included, and the time of the threads our reader shares deflate strips out to), which other
// work on a busy machine disturbs least; the deflate page is timed on the clock as well
// (tiff_deflate_24mp_wall), where those threads are meant to gain.

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchutil.h"
#include "imageio/ioparams.h"
#include "imageio/pictorio.h"
#include "imageio/tiffilt.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

using namespace zv;

namespace {

// Smooth gradients with grain, the content of a scanned or developed photo.
std::string photoBase() {
    static const std::string path = [] {
        const int w = 6000, h = 4000;
        const std::string ppm = bench::ScratchDir() + "tiff24.ppm";
        const std::string tif = bench::ScratchDir() + "tiff24-none.tif";
        if (!bench::WritePhotoPpm(ppm, w, h, 7, 4)) return std::string();
        if (bench::RunPeer({"pnmtotiff", "-none", ppm}, tif) != 0) return std::string();
        std::remove(ppm.c_str());
        return tif;
    }();
    return path;
}

// A text-like bilevel page: lines of word-sized black boxes on white.
std::string faxBase() {
    static const std::string path = [] {
        const int w = bench::kFaxPageWidth, h = bench::kFaxPageHeight;
        const std::string pbm = bench::ScratchDir() + "a4.pbm";
        const std::string tif = bench::ScratchDir() + "a4-none.tif";
        std::FILE* f = std::fopen(pbm.c_str(), "wb");
        if (f == nullptr) return std::string();
        std::fprintf(f, "P4\n%d %d\n", w, h);
        bench::FaxPageRows(
            [f](int, const std::vector<uint8_t>& black) { std::fwrite(black.data(), 1, black.size(), f); });
        std::fclose(f);
        if (bench::RunPeer({"pnmtotiff", "-none", pbm}, tif) != 0) return std::string();
        std::remove(pbm.c_str());
        return tif;
    }();
    return path;
}

std::string variant(const std::string& base, const std::string& name, const std::vector<std::string>& args) {
    if (base.empty()) return std::string();
    const std::string out = bench::ScratchDir() + name + ".tif";
    std::vector<std::string> argv = {"tiffcp"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(base);
    argv.push_back(out);
    return bench::RunPeer(argv) == 0 ? out : std::string();
}

const std::string& lzwPhoto() {
    static const std::string p = variant(photoBase(), "tiff24-lzw2", {"-c", "lzw:2", "-r", "16"});
    return p;
}
const std::string& zipPhoto() {
    static const std::string p = variant(photoBase(), "tiff24-zip", {"-c", "zip", "-r", "16"});
    return p;
}
const std::string& g4Page() {
    static const std::string p = variant(faxBase(), "a4-g4", {"-c", "g4"});
    return p;
}

using Clock = double (*)();

void decodeOurs(benchmark::State& state, const std::string& path, Clock clock = bench::ProcessCpuSeconds) {
    if (path.empty()) {
        state.SkipWithError("no fixture (pnmtotiff or tiffcp missing?)");
        return;
    }
    InitPictorIO();
    // The buffer is reused, as a viewer's cache slot is.
    static TPXBitmap bmp;
    for (auto _ : state) {
        const double start = clock();
        TFileStream f(path, fmOpenRead | fmShareDenyWrite);
        TIOParamsVals params;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        std::unique_ptr<TPXMask> mask;
        int32_t pages = 0;
        TIFFReadStream(bmp, f, pages, &params, progress, false, mask, true, false, false);
        if (aborted) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bmp.Bits());
        state.SetIterationTime(clock() - start);
    }
}

void decodePeer(benchmark::State& state, const std::string& path, Clock clock = bench::ProcessCpuSeconds) {
    if (path.empty()) {
        state.SkipWithError("no fixture (pnmtotiff or tiffcp missing?)");
        return;
    }
    TIFFSetWarningHandler(nullptr);
    static std::vector<uint8_t> rows;
    for (auto _ : state) {
        const double start = clock();
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (tif == nullptr) {
            state.SkipWithError("TIFFOpen failed");
            break;
        }
        const tmsize_t stripSize = TIFFStripSize(tif);
        const uint32_t strips = TIFFNumberOfStrips(tif);
        if (rows.size() < size_t(stripSize) * strips) rows.resize(size_t(stripSize) * strips);
        for (uint32_t i = 0; i < strips; ++i)
            if (TIFFReadEncodedStrip(tif, i, rows.data() + size_t(stripSize) * i, stripSize) < 0)
                state.SkipWithError("TIFFReadEncodedStrip failed");
        TIFFClose(tif);
        benchmark::DoNotOptimize(rows.data());
        state.SetIterationTime(clock() - start);
    }
}

void BM_Lzw_Ours(benchmark::State& s) {
    decodeOurs(s, lzwPhoto());
}
void BM_Lzw_Peer(benchmark::State& s) {
    decodePeer(s, lzwPhoto());
}
void BM_Zip_Ours(benchmark::State& s) {
    decodeOurs(s, zipPhoto());
}
void BM_Zip_Peer(benchmark::State& s) {
    decodePeer(s, zipPhoto());
}
void BM_ZipWall_Ours(benchmark::State& s) {
    decodeOurs(s, zipPhoto(), bench::WallSeconds);
}
void BM_ZipWall_Peer(benchmark::State& s) {
    decodePeer(s, zipPhoto(), bench::WallSeconds);
}
void BM_G4_Ours(benchmark::State& s) {
    decodeOurs(s, g4Page());
}
void BM_G4_Peer(benchmark::State& s) {
    decodePeer(s, g4Page());
}

}  // namespace

BENCHMARK(BM_Lzw_Ours)->Name("tiff_lzw_pred_24mp/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Lzw_Peer)->Name("tiff_lzw_pred_24mp/peer")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Zip_Ours)->Name("tiff_deflate_24mp/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Zip_Peer)->Name("tiff_deflate_24mp/peer")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ZipWall_Ours)->Name("tiff_deflate_24mp_wall/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ZipWall_Peer)->Name("tiff_deflate_24mp_wall/peer")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_G4_Ours)->Name("tiff_g4_a4_300dpi/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_G4_Peer)->Name("tiff_g4_a4_300dpi/peer")->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
