// JPEG decode at full size and at one eighth, and a lossless quarter turn, on a 24-megapixel
// photo-like picture (whole MCUs, so no side trims): the decodes against TurboJPEG's tjDecompress2
// in the same process (the file read into memory, BGR rows into a reused buffer, the same integer
// DCT) and against djpeg as a whole process; the turn against `jpegtran -optimize`, which does
// the same work (coefficients read, moved, and coded with tables made for them); and the viewer's
// save of a turned camera photo, which also sets the EXIF block upright without its thumbnail,
// against jpegtran's turn of the same file with every marker copied.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "imageio/ioparams.h"
#include "imageio/jpegfilt.h"
#include "imageio/jpegtrans.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"
#include "viewer/SaveRoutines.h"

using namespace zv;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth gradients with grain, compressed at quality 90 like a camera's output.
const std::string& photo() {
    static const std::string path = [] {
        const std::string ppm = bench::ScratchDir() + "photo24.ppm";
        const std::string jpg = bench::ScratchDir() + "photo24.jpg";
        if (!bench::WritePhotoPpm(ppm, kWidth, kHeight, 7)) return std::string();
        if (bench::RunPeer({"cjpeg", "-quality", "90", "-outfile", jpg, ppm}) != 0) return std::string();
        std::remove(ppm.c_str());
        return jpg;
    }();
    return path;
}

void decodeOurs(benchmark::State& state, uint8_t scale) {
    const std::string& path = photo();
    if (path.empty()) {
        state.SkipWithError("no fixture (cjpeg missing?)");
        return;
    }
    // The buffer is reused, as a viewer's cache slot is: a fresh 72 MB buffer would add the cost of
    // first touching its pages, which djpeg, writing rows out as it goes, never pays. Each scale has
    // its own, as the peer's only grows: interleaved repetitions of the other scale must not shrink it.
    static TPXBitmap bitmaps[5];
    TPXBitmap& bmp = bitmaps[scale < 5 ? scale : 0];
    for (auto _ : state) {
        TFileStream f(path, fmOpenRead | fmShareDenyWrite);
        TIOParamsVals params;
        params.JpegScale = scale;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        JPEGReadStream(f, nullptr, bmp, params, progress, TJpegReadOptions{.ReadMetadata = true, .ReadIcc = true});
        if (aborted) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bmp.Bits());
    }
}

void decodePeer(benchmark::State& state, const char* scale) {
    const std::string& path = photo();
    if (path.empty() || !bench::HavePeer("djpeg")) {
        state.SkipWithError("djpeg missing");
        return;
    }
    for (auto _ : state) bench::RunPeer({"djpeg", "-dct", "int", "-scale", scale, "-outfile", "/dev/null", path});
}

void decodeTurbo(benchmark::State& state, int denom) {
    const std::string& path = photo();
    if (path.empty()) {
        state.SkipWithError("no fixture (cjpeg missing?)");
        return;
    }
    tjhandle tj = tjInitDecompress();
    static std::vector<uint8_t> pixels;
    for (auto _ : state) {
        const std::vector<uint8_t> file = ReadFileBytes(path);
        int w = 0, h = 0, sub = 0, cs = 0;
        if (tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &sub, &cs) != 0) {
            state.SkipWithError("tjDecompressHeader3 failed");
            break;
        }
        const int sw = (w + denom - 1) / denom, sh = (h + denom - 1) / denom;
        const size_t pitch = (size_t(sw) * 3 + 3) & ~size_t(3);
        if (pixels.size() < pitch * size_t(sh)) pixels.resize(pitch * size_t(sh));
        if (tjDecompress2(tj, file.data(), file.size(), pixels.data(), sw, int(pitch), sh, TJPF_BGR, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(tj);
}

void BM_Decode24MP_Ours(benchmark::State& s) {
    decodeOurs(s, 1);
}
void BM_Decode24MP_Peer(benchmark::State& s) {
    decodePeer(s, "1/1");
}
void BM_Decode24MPEighth_Ours(benchmark::State& s) {
    decodeOurs(s, 4);
}
void BM_Decode24MPEighth_Peer(benchmark::State& s) {
    decodePeer(s, "1/8");
}

void BM_Decode24MP_Tj(benchmark::State& s) {
    decodeTurbo(s, 1);
}
void BM_Decode24MPEighth_Tj(benchmark::State& s) {
    decodeTurbo(s, 8);
}

void BM_Rotate90_Ours(benchmark::State& state) {
    const std::string& path = photo();
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    const std::string out = bench::ScratchDir() + "rot-ours.jpg";
    for (auto _ : state) {
        TFileStream in(path, fmOpenRead | fmShareDenyWrite);
        TFileStream dest(out, fmCreate);
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        JpegTransformStreams(in, dest, progress, TJpegTransformOptions{.Transform = 6});
        if (aborted) state.SkipWithError("transform failed");
    }
}

// A camera-like copy of the photo: an EXIF block with a thumbnail, and XMP.
const std::string& cameraPhoto() {
    static const std::string path = [] {
        const std::string& plain = photo();
        const std::string thumbPpm = bench::ScratchDir() + "thumb.ppm";
        const std::string thumb = bench::ScratchDir() + "thumb.jpg";
        const std::string jpg = bench::ScratchDir() + "camera24.jpg";
        if (plain.empty() || !bench::HavePeer("exiftool") || !bench::WritePhotoPpm(thumbPpm, 160, 120, 3) ||
            bench::RunPeer({"cjpeg", "-outfile", thumb, thumbPpm}) != 0 || bench::RunPeer({"cp", plain, jpg}) != 0 ||
            bench::RunPeer({"exiftool", "-q", "-overwrite_original", "-Make=Bench", "-Model=B1", "-Orientation#=1",
                            "-ThumbnailImage<=" + thumb, "-XMP-dc:Creator=Bench", jpg}) != 0)
            return std::string();
        return jpg;
    }();
    return path;
}

// The viewer's save of a turned camera photo: the same turn, in place, with the EXIF block set to
// say the picture is upright and its thumbnail taken out, in one write through the safe file.
void BM_Rotate90Save_Ours(benchmark::State& state) {
    const std::string& path = cameraPhoto();
    if (path.empty()) {
        state.SkipWithError("no fixture (exiftool missing?)");
        return;
    }
    const std::string file = bench::ScratchDir() + "save-ours.jpg";
    if (bench::RunPeer({"cp", path, file}) != 0) {
        state.SkipWithError("no copy");
        return;
    }
    // Each round turns the file a further quarter: the same work every time.
    for (auto _ : state) {
        std::string error;
        if (!TransformJpegFile(6, true, file, error)) state.SkipWithError("transform failed");
    }
}

void BM_Rotate90Save_Peer(benchmark::State& state) {
    const std::string& path = cameraPhoto();
    if (path.empty() || !bench::HavePeer("jpegtran")) {
        state.SkipWithError("no fixture or jpegtran missing");
        return;
    }
    const std::string out = bench::ScratchDir() + "save-peer.jpg";
    for (auto _ : state)
        bench::RunPeer({"jpegtran", "-copy", "all", "-optimize", "-rotate", "90", "-outfile", out, path});
}

void BM_Rotate90_Peer(benchmark::State& state) {
    const std::string& path = photo();
    if (path.empty() || !bench::HavePeer("jpegtran")) {
        state.SkipWithError("jpegtran missing");
        return;
    }
    const std::string out = bench::ScratchDir() + "rot-peer.jpg";
    for (auto _ : state)
        bench::RunPeer({"jpegtran", "-copy", "all", "-optimize", "-rotate", "90", "-outfile", out, path});
}

}  // namespace

BENCHMARK(BM_Decode24MP_Ours)->Name("jpeg_decode_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode24MP_Peer)->Name("jpeg_decode_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode24MPEighth_Ours)->Name("jpeg_decode_24mp_eighth/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode24MPEighth_Peer)->Name("jpeg_decode_24mp_eighth/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode24MP_Ours)->Name("jpeg_decode_24mp_tj/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode24MP_Tj)->Name("jpeg_decode_24mp_tj/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode24MPEighth_Ours)
    ->Name("jpeg_decode_24mp_eighth_tj/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Decode24MPEighth_Tj)
    ->Name("jpeg_decode_24mp_eighth_tj/peer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Rotate90_Ours)->Name("jpeg_rotate90_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate90Save_Ours)->Name("jpeg_rotate90_save_24mp/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate90Save_Peer)->Name("jpeg_rotate90_save_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate90_Peer)->Name("jpeg_rotate90_24mp/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
