// The format library against plain code and peer programs: the colour manager's row converters on
// a 24-megapixel picture (16-bit RGB to BGR, CMYK to BGR) against the obvious scalar loop and
// against a copy of the output, a 24-megapixel LZW TIFF through TTIFFGraphic against libtiff
// (tiff2rgba, the whole process: libtiff's headers are not installed here), and a 16-bit P6 through
// TPPMGraphic against netpbm's pamtopnm reading the same file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "formats/GraphicKit.h"
#include "formats/PicColor.h"
#include "platform/classes/streams.h"

using namespace zv;

namespace {

// The size shared by the buffers and picture files below: 24 million pixels, so one 8-bit BGR
// result takes 72,000,000 bytes. Inputs and files are built in function-local statics on first
// use, and the benchmarks ask for them before the timed loop, so their cost stays out of the
// figures.
constexpr int kW = 6000, kH = 4000;

const std::vector<uint8_t>& rgb16() {
    static const std::vector<uint8_t> v = [] {
        // Six bytes per pixel, three 16-bit samples, with no padding between rows. The fixed seed
        // gives both sides the same bytes in every run.
        std::vector<uint8_t> d(size_t(kW) * kH * 6);
        std::mt19937 rng(3);
        for (auto& b : d) b = uint8_t(rng());
        return d;
    }();
    return v;
}
const std::vector<uint8_t>& cmyk8() {
    static const std::vector<uint8_t> v = [] {
        std::vector<uint8_t> d(size_t(kW) * kH * 4);
        std::mt19937 rng(4);
        for (auto& b : d) b = uint8_t(rng());
        return d;
    }();
    return v;
}
std::vector<uint8_t>& output() {
    // One destination shared by the converters, the scalar loops and the copy. Each overwrites it
    // whole, so nothing may rely on what an earlier benchmark left here.
    static std::vector<uint8_t> v(size_t(kW) * kH * 3);
    return v;
}

void convertOurs(benchmark::State& state, TColorScheme scheme, uint8_t bits, uint8_t samples,
                 const std::vector<uint8_t>& in) {
    TColorManager cm;
    cm.SetSourceColorScheme(scheme);
    cm.SetSourceBitsPerSample(bits);
    cm.SetSourceSamplesPerPixel(samples);
    cm.SetTargetColorScheme(csBGR);
    uint8_t* out = output().data();
    // The input rows must be packed without padding: 16-bit RGB gives 6000 * 3 * 16 / 8 = 36000
    // bytes in, CMYK gives 24000, and both give 18000 out.
    const size_t rowIn = size_t(kW) * samples * bits / 8, rowOut = size_t(kW) * 3;
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) cm.ConvertRow(in.data() + y * rowIn, out + y * rowOut, kW);
        benchmark::DoNotOptimize(out);
        // Makes the compiler treat the written pixels as observed, so it cannot drop the stores of
        // a pass that the next one overwrites.
        benchmark::ClobberMemory();
    }
}

// The obvious loops a programmer would write for the two conversions.
void scalarRgb16(benchmark::State& state) {
    const uint8_t* in = rgb16().data();
    uint8_t* out = output().data();
    for (auto _ : state) {
        for (size_t i = 0; i < size_t(kW) * kH; ++i) {
            uint16_t s[3];
            // Copying into s avoids an unaligned or wrongly typed read of the byte buffer; the
            // samples are taken in the machine's own byte order.
            std::memcpy(s, in + i * 6, 6);
            // The scaling truncates: 65535 gives 255 and 32768 gives 127. Sample 2 goes first
            // because the output is blue, green, red.
            out[i * 3] = uint8_t(s[2] * 255u / 65535u);
            out[i * 3 + 1] = uint8_t(s[1] * 255u / 65535u);
            out[i * 3 + 2] = uint8_t(s[0] * 255u / 65535u);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
void scalarCmyk(benchmark::State& state) {
    const uint8_t* in = cmyk8().data();
    uint8_t* out = output().data();
    // Black is added to what remains of the ink. With x = 100 and k = 51: 100 - 20 + 51 = 131, so
    // the result is 124; k = 255 gives 0 whatever x is.
    auto ink = [](int x, int k) { return uint8_t(std::clamp(255 - (x - x * k / 255 + k), 0, 255)); };
    for (auto _ : state) {
        for (size_t i = 0; i < size_t(kW) * kH; ++i) {
            const uint8_t* p = in + i * 4;
            out[i * 3] = ink(p[2], p[3]);
            out[i * 3 + 1] = ink(p[1], p[3]);
            out[i * 3 + 2] = ink(p[0], p[3]);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
void copyOutput(benchmark::State& state) {
    // As many bytes as a conversion writes, so the copy shows what moving the output alone costs,
    // without any arithmetic.
    static std::vector<uint8_t> from(size_t(kW) * kH * 3, 7);
    for (auto _ : state) {
        std::memcpy(output().data(), from.data(), from.size());
        benchmark::DoNotOptimize(output().data());
        benchmark::ClobberMemory();
    }
}

void BM_Rgb16_Ours(benchmark::State& s) {
    convertOurs(s, csRGB, 16, 3, rgb16());
}
void BM_Cmyk_Ours(benchmark::State& s) {
    convertOurs(s, csCMYK, 8, 4, cmyk8());
}

// ---- whole pictures

std::string photoPpm(bool wide) {
    const std::string path = bench::ScratchDir() + (wide ? "fmt-photo16.ppm" : "fmt-photo8.ppm");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return std::string();
    std::fprintf(f, "P6\n%d %d\n%d\n", kW, kH, wide ? 65535 : 255);
    std::mt19937 rng(9);
    std::vector<uint8_t> row(size_t(kW) * 3 * (wide ? 2 : 1));
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW * 3; ++x) {
            // x counts samples, so x / 3 is the column and the three channels share a gradient but
            // get separate grain. At column 3000, row 2000 the sum is 127 + 30 + 0..6; towards the
            // lower right it passes 255 and is clamped.
            const int v = std::clamp((x / 3 * 255) / kW + (y * 60) / kH + int(rng() % 7), 0, 255);
            if (wide) {
                // A P6 file with a maximum above 255 stores each sample high byte first, so the
                // gradient goes here and the random byte after it is fine noise.
                row[size_t(x) * 2] = uint8_t(v);
                row[size_t(x) * 2 + 1] = uint8_t(rng());
            } else {
                row[size_t(x)] = uint8_t(v);
            }
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
    return path;
}
const std::string& lzwTiff() {
    // A failure is kept as an empty string and not tried again in this process; callers must test
    // for it before using the path.
    static const std::string p = [] {
        const std::string ppm = photoPpm(false), plain = bench::ScratchDir() + "fmt-photo.tif",
                          lzw = bench::ScratchDir() + "fmt-photo-lzw.tif";
        if (ppm.empty() || bench::RunPeer({"pnmtotiff", "-none", ppm}, plain) != 0) return std::string();
        std::remove(ppm.c_str());
        // Predictor 2 stores differences between neighbouring pixels, which the reader must add up
        // again after LZW. Sixteen rows per strip make 250 strips.
        if (bench::RunPeer({"tiffcp", "-c", "lzw:2", "-r", "16", plain, lzw}) != 0) return std::string();
        std::remove(plain.c_str());
        return lzw;
    }();
    return p;
}
const std::string& widePpm() {
    static const std::string p = photoPpm(true);
    return p;
}

template <class TGraphicClass>
void loadOurs(benchmark::State& state, const std::string& path) {
    if (path.empty()) {
        state.SkipWithError("no fixture (pnmtotiff or tiffcp missing?)");
        return;
    }
    for (auto _ : state) {
        // Opening, reading and allocating are all timed, since stream and graphic are new on each
        // pass. The stream is declared first so that it outlives the graphic.
        TFileStream f(path, fmOpenRead | fmShareDenyWrite);
        TGraphicClass g;
        g.LoadFromStream(f);
        benchmark::DoNotOptimize(g.Bits());
    }
}

void BM_Tiff_Ours(benchmark::State& s) {
    loadOurs<TTIFFGraphic>(s, lzwTiff());
}
void BM_Tiff_Peer(benchmark::State& s) {
    if (lzwTiff().empty() || !bench::HavePeer("tiff2rgba")) {
        s.SkipWithError("tiff2rgba missing");
        return;
    }
    const std::string out = bench::ScratchDir() + "fmt-rgba.tif";
    // Uncompressed output keeps a second compression out of the peer's time, though writing the
    // file is still counted.
    for (auto _ : s) bench::RunPeer({"tiff2rgba", "-c", "none", lzwTiff(), out});
}
void BM_Ppm_Ours(benchmark::State& s) {
    loadOurs<TPPMGraphic>(s, widePpm());
}
void BM_Ppm_Peer(benchmark::State& s) {
    if (widePpm().empty() || !bench::HavePeer("pamtopnm")) {
        s.SkipWithError("pamtopnm missing");
        return;
    }
    for (auto _ : s) bench::RunPeer({"pamtopnm", widePpm()});
}

}  // namespace

// Each pair shares a name up to /ours and /peer, so a converter compared with two baselines is
// registered, and run, twice. Real time is needed because a peer program's work happens in a child
// process, outside this process's CPU time.
BENCHMARK(BM_Rgb16_Ours)->Name("cm_rgb16_bgr8_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scalarRgb16)->Name("cm_rgb16_bgr8_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rgb16_Ours)->Name("cm_rgb16_bgr8_24mp_vs_copy/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(copyOutput)->Name("cm_rgb16_bgr8_24mp_vs_copy/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cmyk_Ours)->Name("cm_cmyk_bgr8_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scalarCmyk)->Name("cm_cmyk_bgr8_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cmyk_Ours)->Name("cm_cmyk_bgr8_24mp_vs_copy/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(copyOutput)->Name("cm_cmyk_bgr8_24mp_vs_copy/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff_Ours)->Name("fmt_tiff_lzw_pred_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff_Peer)->Name("fmt_tiff_lzw_pred_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ppm_Ours)->Name("fmt_ppm16_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ppm_Peer)->Name("fmt_ppm16_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
