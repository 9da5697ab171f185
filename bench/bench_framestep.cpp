// A step onto a 24-megapixel JPEG with a theme frame on, from the decode to the framed picture that
// is painted first, for a picture the worker had not framed ahead: ours decodes the JPEG at the
// screen's DCT scale, fits it into a 1900 x 1000 view and composes the frame around that fit; the
// baseline is the road before, which waited for the full-size decode, reduced it by area to the
// fit's size and composed the frame around that. The frame is a skin frame of 40-pixel pieces.
// The counter framed_ms is the time to the framed picture; the goal is under 100 ms.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "benchutil.h"
#include "decor/frameSet.h"
#include "decor/labelText.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/globalUnit.h"

using namespace zv;

namespace {

constexpr int32_t kViewW = 1900, kViewH = 1000;

struct Fixture {
    std::string jpeg, frame;
    bool ok = false;
};

const Fixture& fixture() {
    static Fixture f = [] {
        Fixture out;
        const std::string dir = bench::ScratchDir();
        const std::string ppm = dir + "/framestep.ppm";
        out.jpeg = dir + "/framestep.jpg";
        out.frame = dir + "/framestep_frame.png";
        const std::string ini = dir + "/framestep_frame.ini";
        const std::string art = dir + "/framestep_frame.bmp";
        if (!bench::HavePeer("cjpeg") || !bench::HavePeer("convert")) return out;
        if (!FileExists(out.jpeg)) {
            if (!bench::WritePhotoPpm(ppm, 6000, 4000, 5)) return out;
            if (bench::RunPeer({"cjpeg", "-quality", "90", "-outfile", out.jpeg, ppm}) != 0) return out;
            std::remove(ppm.c_str());
        }
        if (FILE* iniFile = std::fopen(ini.c_str(), "w")) {
            std::fputs(
                "[Make]\nextraspace=80 80\npic_drawpt=40 40\n[Skin]\nupleft=40 40\nupmid=40 40\n"
                "upright=40 40\nctleft=40 40\nctright=40 40\nbtleft=40 40\nbtmid=40 40\nbtright=40 40\n",
                iniFile);
            std::fclose(iniFile);
        }
        if (bench::RunPeer({"convert", "-size", "120x120", "gradient:gray20-gray60", art}) != 0) return out;
        out.ok = true;
        return out;
    }();
    return f;
}

// The picture fitted into the view, as the window's render makes it.
std::unique_ptr<TBitmap> fitted(const TBitmap& picture) {
    const TRenderGeometry g = ComputeRenderGeometry(picture.Width(), picture.Height(), kViewW, kViewH, 0, 0, 0);
    return RenderViewPart(picture, g);
}

void frameAround(const TBitmap& shown, const std::string& frame) {
    TBitmap framed;
    TMyExifInfo exif;
    ComposeThemeFrame(frame, shown, framed, kViewW, kViewH, exif, kDefaultDecodeLimits, false);
    benchmark::DoNotOptimize(framed.Width());
}

void framedStepOurs(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("cjpeg or convert missing");
        return;
    }
    double total = 0, decode = 0, frame = 0;
    for (auto _ : state) {
        const double t0 = bench::WallSeconds();
        bool full = true;
        const std::unique_ptr<TBitmap> reduced = DecodeStillImageForScreen(f.jpeg, ".JPG", 1920, 1080, full);
        const double t1 = bench::WallSeconds();
        const std::unique_ptr<TBitmap> fit = fitted(*reduced);
        const double t2 = bench::WallSeconds();
        frameAround(*fit, f.frame);
        const double t3 = bench::WallSeconds();
        total += t3 - t0;
        decode += t1 - t0;
        frame += t3 - t2;
    }
    const double n = double(state.iterations());
    state.counters["framed_ms"] = benchmark::Counter(total * 1000.0 / n);
    // The decode is what any step onto a picture not decoded ahead waits for, framed or not; the
    // frame's own part is what a step onto a picture decoded but not framed ahead waits for.
    state.counters["decode_ms"] = benchmark::Counter(decode * 1000.0 / n);
    state.counters["frame_ms"] = benchmark::Counter(frame * 1000.0 / n);
}

void framedStepBaseline(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("cjpeg or convert missing");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double t0 = bench::WallSeconds();
        bool full = true;
        const std::unique_ptr<TBitmap> reduced = DecodeStillImageForScreen(f.jpeg, ".JPG", 1920, 1080, full);
        const std::unique_ptr<TBitmap> fit = fitted(*reduced);
        // The unframed fit was painted here; the frame waited for the whole photo.
        const std::unique_ptr<TBitmap> whole = LoadFullSizeImage(f.jpeg);
        TBitmap shown;
        shown.SetPixelFormat(TPixelFormat::pf24bit);
        shown.SetSize(fit->Width(), fit->Height());
        StretchBlt(shown, TRect{0, 0, fit->Width(), fit->Height()}, *whole,
                   TRect{0, 0, whole->Width(), whole->Height()}, HALFTONE);
        frameAround(shown, f.frame);
        total += bench::WallSeconds() - t0;
    }
    state.counters["framed_ms"] = benchmark::Counter(total * 1000.0 / double(state.iterations()));
}

}  // namespace

BENCHMARK(framedStepOurs)->Name("framed_step_24mp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(framedStepBaseline)->Name("framed_step_24mp/peer")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
