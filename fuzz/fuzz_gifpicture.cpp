// libFuzzer target: the GIF picture class. Loads the input, makes every frame's bitmap, draws the
// frames scaled, tiled and through their masks, copies the picture, and plays the animation once
// with a painter that runs inside Draw on a clock that never sleeps. Without libFuzzer
// (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its command line.
//
// Reading never raises except for memory and for a logical screen past the pixel budget: a frame
// over the (lowered) pixel limits raises EOutOfMemory, such a screen EInvalidGraphic. Anything else
// leaving the picture is a fault and aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "formats/GIFPicture.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/streams.h"

#include "fuzzutil.h"

namespace {

void exercise(zv::TGIFPicture& gif) {
    zv::TBitmap canvas(24, 16, zv::TPixelFormat::pf24bit);
    for (int32_t i = 0; i < gif.Images().GetCount(); ++i) {
        zv::TGIFSubImage& f = gif.Images().GetImage(i);
        zv::TBitmap& b = f.GetBitmap();
        if (b.Width() != f.GetDescriptorValue(3) || b.Height() != f.GetDescriptorValue(4)) std::abort();
        f.Draw(canvas.Canvas(), zv::Rect(0, 0, 24, 16), true, false);
        f.Draw(canvas.Canvas(), zv::Rect(-3, -2, 30, 9), false, false);
        f.StretchDraw(canvas.Canvas(), zv::Rect(0, 0, 24, 16), true, true);
    }
    zv::TGIFPicture copy;
    copy.Assign(gif);
    if (copy.Images().GetCount() != gif.Images().GetCount()) std::abort();
    // The whole-image bitmap and the painter's buffers have the logical screen's size.
    if (int64_t(gif.Width()) * gif.Height() > (int64_t(1) << 20)) return;
    zv::TInstantGIFPainterClock clock;
    gif.PainterClock = &clock;
    // A loop count of the file may ask for 65535 passes: a hundred frames show the painter.
    int shown = 0;
    gif.OnAfterFrame = [&shown](zv::TGIFPainter& p) {
        if (++shown >= 100) p.Stop();
    };
    gif.SetPaintOptions(zv::TGIFPaintOptions((gif.PaintOptions() & ~zv::poThreaded) | zv::poClearOnLoop));
    gif.Draw(canvas.Canvas(), zv::Rect(0, 0, 24, 16));
    zv::TBitmap whole;
    gif.AssignTo(whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TBytesStream s(data, static_cast<int64_t>(size));
    zv::TGIFPicture gif;
    gif.Context.Limits.MaxGifFramePixels = int64_t(1) << 20;
    gif.Context.Limits.MaxGifPicturePixels = int64_t(1) << 22;
    try {
        gif.LoadFromStream(s);
    } catch (const zv::EOutOfMemory&) {
        return 0;
    } catch (const zv::EInvalidGraphic&) {
        if (int64_t(gif.Width()) * gif.Height() <= zv::kPixelBudget) std::abort();
        return 0;
    }
    try {
        exercise(gif);
    } catch (const zv::EOutOfMemory&) {
    }
    return 0;
}
