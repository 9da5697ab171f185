// The per-format loaders of TPictorIO and the steps they share: reset the record, build the
// progress record, run the reader, complete the resolution, take over an alpha mask, update the
// attached view and raise the finish event (also when the reader raises). Also the header-only
// reads, which fill the record without touching the buffer.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "imageio/bmpfilt.h"
#include "imageio/giffilter.h"
#include "imageio/jpegfilt.h"
#include "imageio/pcxfilter.h"
#include "imageio/pictorio.h"
#include "imageio/pngfilt.h"
#include "imageio/pxdetect.h"
#include "imageio/pxformatreg.h"
#include "imageio/pxmfilt.h"
#include "imageio/pxpsd.h"
#include "imageio/pxtgafil.h"
#include "imageio/tiffilt.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/system/faultlog.h"

namespace zv {

namespace {

// Copies the area r of a 24-bit buffer with alpha, colour and alpha, to (x, y) of another.
void copyArea(TPXBitmap& from, const TRect& r, TPXBitmap& to, int32_t x, int32_t y) {
    TPXBitmap& fa = from.AlphaChannel();
    TPXBitmap& ta = to.AlphaChannel();
    for (int32_t row = 0; row < r.Height(); ++row) {
        // Nothing is clipped here: r must lie inside from, and its size must fit at (x, y) inside
        // to, or memcpy runs past a row. The GIF code cuts its rectangles with IntersectRect
        // first. Colour takes three bytes a pixel and alpha one, hence the different offsets.
        std::memcpy(to.GetScanline(y + row) + size_t(x) * 3, from.GetScanline(r.Top + row) + size_t(r.Left) * 3,
                    size_t(r.Width()) * 3);
        std::memcpy(ta.GetScanline(y + row) + x, fa.GetScanline(r.Top + row) + r.Left, size_t(r.Width()));
    }
}

// Plain (nearest) stretch of a buffer of 8 or more bits per pixel, or of a 1-bit one.
void stretchPlain(TPXBitmap& b, int32_t w, int32_t h, const TDecodeLimits& limits) {
    if (b.Empty() || w <= 0 || h <= 0 || (w == b.Width() && h == b.Height())) return;
    TPXBitmap out;
    for (int32_t i = 0; i < b.PaletteUsed(); ++i) out.SetPaletteColor(i, b.GetPaletteColor(i));
    if (b.PaletteUsed()) out.SetPaletteUsed(b.PaletteUsed());
    out.Allocate(w, h, b.PixelFormat(), limits);
    const int32_t bpp = b.BitCount();
    for (int32_t y = 0; y < h; ++y) {
        // Rounds down to the source row, in 64 bits so that the product cannot overflow. From 100
        // rows to 250, row 249 gives 249 * 100 / 250 = 99, the last one; since y is less than h,
        // the result stays below the source height.
        const int32_t sy = int32_t(int64_t(y) * b.Height() / h);
        const uint8_t* s = b.GetScanline(sy);
        uint8_t* d = out.GetScanline(y);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = int32_t(int64_t(x) * b.Width() / w);
            if (bpp == 1) {
                // Bits run from the high end of a byte: source pixel 10 is in byte 1, shifted
                // right by 7 - 2 = 5. Ones are set and zeros are not written, so the loop counts
                // on Allocate handing out cleared rows.
                if ((s[sx >> 3] >> (7 - (sx & 7))) & 1) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else {
                const int32_t n = bpp / 8;
                std::memcpy(d + size_t(x) * n, s + size_t(sx) * n, size_t(n));
            }
        }
    }
    b.Swap(out);
}

// Bilinear (triangle filter) resample of a px24RGB buffer.
void stretchFiltered(TPXBitmap& b, int32_t w, int32_t h, const TDecodeLimits& limits) {
    if (b.Empty() || w <= 0 || h <= 0) return;
    TPXBitmap out;
    out.Allocate(w, h, px24RGB, limits);
    const double sx = double(b.Width()) / w, sy = double(b.Height()) / h;
    for (int32_t y = 0; y < h; ++y) {
        // Maps the centre of the target pixel to the source. From 4 rows to 2, sy is 2 and row 0
        // gives 0.5 * 2 - 0.5 = 0.5, an even mix of rows 0 and 1. The clamp keeps the edge rows
        // inside the source when the picture is enlarged.
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(b.Height() - 1));
        const int32_t y0 = int32_t(fy), y1 = std::min(y0 + 1, b.Height() - 1);
        const double wy = fy - y0;
        uint8_t* d = out.GetScanline(y);
        const uint8_t* r0 = b.GetScanline(y0);
        const uint8_t* r1 = b.GetScanline(y1);
        for (int32_t x = 0; x < w; ++x) {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(b.Width() - 1));
            const int32_t x0 = int32_t(fx), x1 = std::min(x0 + 1, b.Width() - 1);
            const double wx = fx - x0;
            for (int c = 0; c < 3; ++c) {
                const double top = r0[3 * x0 + c] * (1 - wx) + r0[3 * x1 + c] * wx;
                const double bot = r1[3 * x0 + c] * (1 - wx) + r1[3 * x1 + c] * wx;
                d[3 * x + c] = uint8_t(std::lround(top * (1 - wy) + bot * wy));
            }
        }
    }
    b.Swap(out);
}

// Hands a reader's mask to the buffer: a mask with any value below 255 becomes the alpha channel.
void takeMask(TPXBitmap& buffer, std::unique_ptr<TPXMask>& mask) {
    if (!mask) return;
    // Full is tested next and has to match the mask's bytes first. An opaque or empty mask is
    // dropped without making an alpha channel.
    mask->SyncFull();
    if (!mask->Full && !mask->Empty() && !buffer.Empty()) buffer.CopyAlphaFromMask(*mask);
    mask.reset();
}

}  // namespace

// ---- the common steps ----

template <typename Fn>
auto TPictorIO::withFile(const std::string& fileName, Fn fn) -> decltype(fn(std::declval<TStream&>())) {
    // Aborting stands at true while the file is opened, so an open that raises leaves the
    // component marked as failed. The name is written to the record after fn, because finishLoad
    // clears it on the way; if fn raises, it is not written here.
    Aborting = true;
    std::optional<TFileStream> own;
    TStream& f = openedOr(fileName, own);
    Aborting = false;
    if constexpr (std::is_void_v<decltype(fn(std::declval<TStream&>()))>) {
        fn(f);
        Params.FileName = fileName;
    } else {
        auto r = fn(f);
        Params.FileName = fileName;
        return r;
    }
}

void TPictorIO::finishLoad(int32_t fileType, bool tellView) {
    // Cleared for stream loads, which have no name; for a file load withFile sets it again
    // afterwards.
    Params.FileName.clear();
    Params.FileType = fileType;
    if (tellView && attachedPictor_) {
        attachedPictor_->SetDpiX(Params.DpiX);
        attachedPictor_->SetDpiY(Params.DpiY);
    }
    UpdateAttachedImage();
}

// The read callback decodes into pxBitmap_ and may leave a mask; the steps around it are shared.
// DoFinishWork is called on each way out: without a target bitmap, after an exception, which is
// then passed on, and after success. The last call stands outside the try, so an exception from it
// cannot lead to a second one.
void TPictorIO::runLoadStep(int32_t fileType,
                            const std::function<void(TPXProgressRecord&, std::unique_ptr<TPXMask>&)>& read,
                            bool applyDpi, bool tellView) {
    Aborting = false;
    if (!PrepareTargetBitmap()) {
        DoFinishWork();
        return;
    }
    try {
        Params.Reset();
        TPXProgressRecord prog = MakeProgress();
        // A reader that finds no transparency would otherwise leave the last picture's alpha on
        // the new one.
        pxBitmap_->RemoveAlphaChannel();
        std::unique_ptr<TPXMask> mask;
        read(prog, mask);
        // The order matters: ApplyPostLoad compares the two resolutions, so missing ones are
        // filled in first, and the mask is attached before it so that alpha is stretched together
        // with the colour.
        if (applyDpi) ApplyDefaultDpi();
        takeMask(*pxBitmap_, mask);
        if (applyDpi && AutoAdjustDPI) ApplyPostLoad();
        finishLoad(fileType, tellView);
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TPictorIO::ApplyDefaultDpi() {
    // A resolution below 2 counts as not given. The axes are tested apart, so a file that states
    // one of them keeps it.
    if (Params.DpiX < 2) Params.SetDpiX(DefaultDpiX);
    if (Params.DpiY < 2) Params.SetDpiY(DefaultDpiY);
}

// Makes the pixels square: one side is stretched by the ratio of the resolutions and its
// resolution is set to the other's, which keeps the printed size. Equal resolutions, or a
// resolution or side that is not positive, leave the picture alone.
void TPictorIO::ApplyPostLoad() {
    if (!PrepareTargetBitmap()) return;
    TPXBitmap& b = *pxBitmap_;
    if (Params.DpiX == Params.DpiY || Params.DpiX <= 0 || Params.DpiY <= 0 || b.Width() <= 0 || b.Height() <= 0) return;
    const double dx = Params.DpiX, dy = Params.DpiY;
    const double budget = double(Context.Limits.PixelBudget);
    // Clamped while still a double, since casting one outside the range of int32_t is undefined;
    // the lower end keeps a side from becoming 0.
    auto bounded = [budget](double v) { return int32_t(std::clamp(std::trunc(v), 1.0, budget)); };
    // A portrait or square picture changes its width: 200 x 400 at 100 x 200 dpi becomes 200 / 100
    // * 200 = 400 wide at 200 dpi. A landscape one changes its height: 400 x 200 at 200 x 100 dpi
    // becomes 400 high.
    if (Params.Height >= Params.Width) {
        Params.Width = bounded(Params.Width / dx * dy);
        Params.SetDpiX(Params.DpiY);
    } else {
        Params.Height = bounded(Params.Height / dy * dx);
        Params.SetDpiY(Params.DpiX);
    }
    if (!WithinPixelBudget(Params.Width, Params.Height, Context.Limits)) return;
    std::unique_ptr<TPXBitmap> alpha;
    // Alpha is taken off and stretched as a picture of its own, because the stretch functions
    // handle the colour rows alone and then swap in a new buffer.
    if (b.HasAlphaChannel()) {
        alpha = std::make_unique<TPXBitmap>();
        alpha->Assign(b.AlphaChannel());
        b.RemoveAlphaChannel();
    }
    if (FilteredAdjustDPI) {
        b.ConvertTo(px24RGB);
        stretchFiltered(b, Params.Width, Params.Height, Context.Limits);
    } else {
        stretchPlain(b, Params.Width, Params.Height, Context.Limits);
    }
    if (alpha) {
        // Alpha gets the plain stretch even when the colour is filtered. Its size then equals the
        // new colour size, which the swap relies on, and the opaque flag is worked out again from
        // the new values.
        stretchPlain(*alpha, Params.Width, Params.Height, Context.Limits);
        b.AlphaChannel().Swap(*alpha);
        b.SetAlphaFull(b.IsAlphaOpaque());
    }
}

// ---- TIFF ----

int32_t TPictorIO::LoadTIFFCore(TStream& Stream) {
    int32_t pages = 0;
    const bool relative = !StreamHeaders;
    runLoadStep(ioTIFF, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>& mask) {
        TIFFReadStream(*pxBitmap_, Stream, pages, &Params, prog, mask, TTiffReadOptions{.Relative = relative});
    });
    return pages;
}

int32_t TPictorIO::LoadFromFileTIFF(const std::string& FileName) {
    // True means a worker thread has taken the call over and will run this same method, where the
    // hand-off declines and the load is done. The caller gets -1 because the page count is not
    // known yet.
    if (handOffToIOThread(&TPictorIO::LoadFromFileTIFF, FileName)) return -1;
    return withFile(FileName, [&](TStream& f) { return LoadTIFFCore(f); });
}

int32_t TPictorIO::LoadFromStreamTIFF(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamTIFF, Stream)) return -1;
    if (!StreamHeaders) return LoadTIFFCore(Stream);
    // Kept to find the end of the block again: with a header at 100 and a Length of 5000, the
    // stream is left at 100 + 12 + 5000 = 5112, wherever the reader stopped.
    const int64_t start = Stream.GetPosition();
    TPXStreamHeader h;
    // Without the header runLoadStep is not reached, so the finish event has to be raised here.
    // The result 0 stays distinct from the -1 of a hand-off.
    if (!ReadStreamHeader(Stream, h) || h.Tag != "TIFF") {
        failWith("no TIFF stream header");
        DoFinishWork();
        return 0;
    }
    const int32_t pages = LoadTIFFCore(Stream);
    Stream.SetPosition(start + 12 + int64_t(h.Length));
    return pages;
}

// ---- GIF: frames composed on the logical screen ----

namespace {

// The logical screen on which the frames of an animation are composed, and what the frame drawn
// last asked to leave for the next one.
struct TGifScreen {
    TPXBitmap canvas;  // stays empty until an animation is composed
    // The largest number of pixels the canvas may reach, set by LoadGIFCore from the stream's
    // size.
    int64_t allowance = 0;
    int32_t prevDisposal = 0;
    // In canvas coordinates and not clipped; gifDisposePrevious cuts it to the canvas before use.
    TRect prevRect{};
    // What a frame of disposal 3 covered before it was drawn (colour and alpha), given back before
    // the next frame.
    TPXBitmap saved;
    const TDecodeLimits* limits = &kDefaultDecodeLimits;  // the load's
};

// The size of the canvas for this frame (w x h); false when the frame is not composed at all.
// A logical screen far larger than anything the stream could paint (a few bytes that claim
// 60000 x 1000) is not honoured: the canvas then only spans the frames. Frames placed far out on
// such a screen are not composed: each is shown as read. The canvas only grows, so the allowance
// weighs what it would grow to: a narrow, tall screen after a wide, low frame is not honoured
// either.
bool gifCanvasSize(const TGifScreen& s, const TIOParamsVals& params, const TPXBitmap& frame, int32_t& w, int32_t& h) {
    const TPXBitmap& canvas = s.canvas;
    // The first choice is the stated screen, widened to hold the frame. A 500-byte stream has an
    // allowance of 4194304, so 60000 x 1000 = 60000000 is refused and the size is worked out again
    // from the frames.
    w = std::max(params.GifScreenWidth, frame.Width());
    h = std::max(params.GifScreenHeight, frame.Height());
    if (int64_t(std::max(w, canvas.Width())) * std::max(h, canvas.Height()) <= s.allowance) return true;
    // Second choice: the far edge of this frame or what the canvas already has, whichever is
    // larger. A frame 50 wide at left 30 needs 80 columns; a negative offset counts as 0, since
    // what lies left of the canvas is clipped when drawn.
    w = std::max({canvas.Width(), frame.Width() + std::max(params.GifLeft, 0), 1});
    h = std::max({canvas.Height(), frame.Height() + std::max(params.GifTop, 0), 1});
    return int64_t(w) * h <= s.allowance;
}

// Does what the previous frame's disposal asks: its area cleared to the background, transparent
// (2), or given back what it covered (3).
void gifDisposePrevious(TGifScreen& s, TRGB bg) {
    // Has to run before gifPrepareCanvas: the rectangle is cut to the canvas as it was when the
    // frame was drawn, so the area given back has the same size as saved.
    TPXBitmap& canvas = s.canvas;
    if (s.prevDisposal == 2 && !canvas.Empty()) {
        const TRect r = IntersectRect(s.prevRect, Rect(0, 0, canvas.Width(), canvas.Height()));
        TPXBitmap& a = canvas.AlphaChannel();
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            uint8_t* d = canvas.GetScanline(y);
            uint8_t* ad = a.GetScanline(y);
            for (int32_t x = r.Left; x < r.Right; ++x) {
                d[3 * x] = bg.b;
                d[3 * x + 1] = bg.g;
                d[3 * x + 2] = bg.r;
                ad[x] = 0;
            }
        }
    }
    if (s.prevDisposal == 3 && !s.saved.Empty()) {
        const TRect r = IntersectRect(s.prevRect, Rect(0, 0, canvas.Width(), canvas.Height()));
        copyArea(s.saved, Rect(0, 0, r.Width(), r.Height()), canvas, r.Left, r.Top);
    }
}

// Makes the canvas 24-bit and at least w x h; a new canvas is the background, transparent, and
// what a canvas grows by is the background, opaque.
void gifPrepareCanvas(TPXBitmap& canvas, int32_t w, int32_t h, TRGB bg, const TDecodeLimits& limits) {
    if (canvas.Empty()) {
        canvas.Allocate(w, h, px24RGB, limits);
        canvas.Fill(bg);
        std::memset(canvas.AlphaChannel().Bits(), 0, size_t(canvas.AlphaChannel().RowLen()) * h);
    }
    canvas.ConvertTo(px24RGB);
    // Each side grows by itself and neither shrinks: a 100 x 20 canvas asked to hold 40 x 60
    // becomes 100 x 60.
    if (canvas.Width() < w || canvas.Height() < h)
        canvas.Resize(std::max(canvas.Width(), w), std::max(canvas.Height(), h), limits, bg, 255);
}

// Draws the frame at (left, top) through its alpha: an opaque pixel takes its place, colour and
// alpha; a transparent one leaves what the frames before left there.
void gifDrawFrame(TPXBitmap& canvas, const TPXBitmap& f24, int32_t left, int32_t top) {
    // A frame without an alpha channel counts as opaque throughout. Rows and pixels that fall
    // outside the canvas, as with negative offsets, are skipped, so the frame need not fit.
    const TPXBitmap* fa = f24.AlphaChannelOrNull();
    TPXBitmap& ca = canvas.AlphaChannel();
    for (int32_t y = 0; y < f24.Height(); ++y) {
        const int32_t cy = top + y;
        if (cy < 0 || cy >= canvas.Height()) continue;
        const uint8_t* s = f24.GetScanline(y);
        const uint8_t* sa = fa ? fa->GetScanline(y) : nullptr;
        uint8_t* d = canvas.GetScanline(cy);
        uint8_t* da = ca.GetScanline(cy);
        for (int32_t x = 0; x < f24.Width(); ++x) {
            const int32_t cx = left + x;
            if (cx < 0 || cx >= canvas.Width()) continue;
            // Adding 127 before dividing by 255 rounds to the nearest value. With av 255 the
            // source comes out exactly and with av 0 the canvas value does; for source 200, canvas
            // 100 and av 128 it is (25600 + 12700 + 127) / 255 = 150.
            const int av = sa ? sa[x] : 255;
            for (int c = 0; c < 3; ++c)
                d[3 * cx + c] = uint8_t((s[3 * x + c] * av + d[3 * cx + c] * (255 - av) + 127) / 255);
            // Coverage adds up: 128 drawn over 128 gives 128 + (128 * 127 + 127) / 255 = 192.
            da[cx] = uint8_t(av + (da[cx] * (255 - av) + 127) / 255);
        }
    }
    canvas.SetAlphaFull(false);
}

// Composes the frame on a canvas of at least w x h after the previous frame's disposal, keeping
// what a frame of disposal 3 covers; the record then describes the composed picture, which the
// next frame replaces whole (disposal 2 at 0, 0).
void gifCompose(TGifScreen& s, const TPXBitmap& frame, TIOParamsVals& params, int32_t w, int32_t h) {
    const TRGB bg = params.GifBackground;
    gifDisposePrevious(s, bg);
    gifPrepareCanvas(s.canvas, w, h, bg, *s.limits);
    TPXBitmap f24;
    f24.Assign(frame);
    f24.ConvertTo(px24RGB);
    const int32_t left = params.GifLeft, top = params.GifTop;
    // What was saved for the previous frame has been given back by now. The new copy is taken
    // after the disposal and the growth but before the drawing, so it holds just what this frame
    // is about to cover.
    s.saved.FreeImage();
    if (params.GifDisposal == 3) {
        const TRect r = IntersectRect(Bounds(left, top, f24.Width(), f24.Height()),
                                      Rect(0, 0, s.canvas.Width(), s.canvas.Height()));
        if (!r.IsEmpty()) {
            s.saved.Allocate(r.Width(), r.Height(), px24RGB, *s.limits);
            copyArea(s.canvas, r, s.saved, 0, 0);
        }
    }
    gifDrawFrame(s.canvas, f24, left, top);
    // Stored before the record is overwritten below; taken from params later, the place would read
    // 0, 0 and the disposal 2.
    s.prevRect = Bounds(left, top, f24.Width(), f24.Height());
    s.prevDisposal = params.GifDisposal;
    params.GifDisposal = 2;
    params.GifLeft = 0;
    params.GifTop = 0;
}

}  // namespace

// Repeats the steps of runLoadStep by hand, since one load may read many frames: to show frame n,
// the frames from 0 to n are read and composed in turn, because a later frame may paint just a
// part of the screen. Returns the frame count the reader gives, or 0 without a target bitmap.
int32_t TPictorIO::LoadGIFCore(TStream& Stream) {
    Aborting = false;
    if (!PrepareTargetBitmap()) {
        DoFinishWork();
        return 0;
    }
    int32_t frames = 0;
    try {
        Params.Reset();
        TPXProgressRecord full = MakeProgress();
        pxBitmap_->RemoveAlphaChannel();
        const int64_t p = Stream.GetPosition();
        // Kept aside because the loop moves the record's index through SetImageIndex; it is put
        // back after the loop.
        const int32_t wanted = Params.GifImageIndex;
        TPXProgressRecord quiet = MakeProgress(false);
        // With several frames to read, the reader gets the quiet record and the loop reports
        // through full, so progress runs once over the whole load. A request for frame 0 reads a
        // single frame and hands the reader full itself.
        TPXProgressRecord& prog = wanted > 0 ? quiet : full;
        TGifScreen screen;
        screen.limits = &Context.Limits;
        // At least 1 << 22 = 4194304 pixels, or 4096 for each byte of the stream if that is more:
        // 2000 bytes allow 8192000.
        screen.allowance =
            std::max<int64_t>(int64_t(1) << 22, CheckedMul(std::max<int64_t>(Stream.GetSize(), 0), 4096));
        for (int32_t i = 0;; ++i) {
            TPXBitmap frame;
            std::unique_ptr<TPXMask> mask;
            Stream.SetPosition(p);
            Params.SetImageIndex(i);
            GIFReadStream(Stream, frame, frames, Params, prog, mask, TPXReadOptions{});
            const TPXPixelFormat framePf = frame.PixelFormat();
            ApplyDefaultDpi();
            int32_t w = 0, h = 0;
            const bool composable = gifCanvasSize(screen, Params, frame, w, h);
            takeMask(frame, mask);
            TPXBitmap* result = &frame;
            // A single image is shown as read. So is a frame whose canvas would pass the allowance
            // or the pixel budget, and then screen keeps what earlier frames left in it.
            if (frames >= 2 && !frame.Empty() && composable && WithinPixelBudget(w, h, Context.Limits)) {
                gifCompose(screen, frame, Params, w, h);
                result = &screen.canvas;
            }
            // Leaves before the assignment, so after an abort the buffer keeps what the round
            // before put there.
            if (Aborting) break;
            if (frames > 0) {
                // Copied and then converted back to the frame's own format, so the canvas itself
                // stays 24-bit for the next round.
                pxBitmap_->Assign(*result);
                if (framePf != pxNone) pxBitmap_->ConvertTo(framePf);
            }
            if (frames > 0 && OnProgress) full.Report(int32_t(i * (100.0 / frames)));
            // A wanted index past the end stops at the last frame: with 4 frames and wanted 9 the
            // loop ends at i = 3. A stream with no frames ends after the first round.
            if (i + 1 >= frames || i >= wanted) break;
        }
        Params.SetImageIndex(wanted);
        if (AutoAdjustDPI) ApplyPostLoad();
        const bool transparent = Params.GifTransparent;
        const TRGB bgc = transparent ? Params.GifTransparentColor : Params.GifBackground;
        SetBackground(TRGB2TColor(bgc));
        Params.FileType = 2;
        Params.FileName.clear();
        UpdateAttachedImage();
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
    return frames;
}

int32_t TPictorIO::LoadFromFileGIF(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileGIF, FileName)) return -1;
    return withFile(FileName, [&](TStream& f) { return LoadGIFCore(f); });
}

int32_t TPictorIO::LoadFromStreamGIF(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamGIF, Stream)) return -1;
    return LoadGIFCore(Stream);
}

// ---- JPEG ----

namespace {

// A load keeps the metadata and the ICC profile; the rows are told where io asks and no stretch
// for the resolution follows.
TJpegReadOptions jpegLoadOptions(const TPictorIO& io) {
    // OnRows points at the component's own handler, so io has to outlive the read. It stays null
    // when AutoAdjustDPI is on, since ApplyPostLoad may stretch the buffer after its rows have
    // been told.
    return TJpegReadOptions{
        .ReadMetadata = true, .ReadIcc = true, .OnRows = io.OnJpegRows && !io.AutoAdjustDPI ? &io.OnJpegRows : nullptr};
}

}  // namespace

void TPictorIO::LoadFromFileJPEG(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileJPEG, FileName)) return;
    withFile(FileName, [&](TStream& f) {
        // The reader reads the file's time stamp through the record's file name.
        Params.FileName = FileName;
        runLoadStep(ioJPEG, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>&) {
            // Set a second time because runLoadStep calls Params.Reset in between, and the reader
            // needs the name in place.
            Params.FileName = FileName;
            JPEGReadStream(f, nullptr, *pxBitmap_, Params, prog, jpegLoadOptions(*this));
        });
    });
}

void TPictorIO::LoadFromStreamJPEG(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamJPEG, Stream)) return;
    const int64_t start = Stream.GetPosition();
    TPXStreamHeader h;
    // The header is optional here, whatever StreamHeaders says. Without a JFIF tag the bytes read
    // for the test belong to the picture, so the stream goes back to start; with one, it is left
    // behind the block at the end.
    const bool tagged = ReadStreamHeader(Stream, h) && h.Tag == "JFIF";
    if (!tagged) Stream.SetPosition(start);
    runLoadStep(ioJPEG, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>&) {
        JPEGReadStream(Stream, nullptr, *pxBitmap_, Params, prog, jpegLoadOptions(*this));
    });
    if (tagged) Stream.SetPosition(start + 12 + int64_t(h.Length));
}

// ---- PCX and DCX ----

void TPictorIO::LoadPCXCore(TStream& Stream, int64_t Size) {
    // The reader never gets a byte count beyond what the stream holds.
    const int64_t available = std::max<int64_t>(0, Stream.GetSize() - Stream.GetPosition());
    // Callers may pass the size of the whole stream: of 1000 bytes with the position at 200, a
    // Size of 1000 is cut to 800.
    const int64_t size = std::clamp<int64_t>(Size, 0, available);
    runLoadStep(ioPCX, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>& mask) {
        PCXReadStream(Stream, *pxBitmap_, Params, size, prog, false, &mask);
    });
}

void TPictorIO::LoadFromFilePCX(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFilePCX, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadPCXCore(f, f.GetSize()); });
}

void TPictorIO::LoadFromStreamPCX(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamPCX, Stream)) return;
    if (!StreamHeaders) {
        LoadPCXCore(Stream, Stream.GetSize());
        return;
    }
    const int64_t start = Stream.GetPosition();
    uint8_t b[12] = {};
    const int64_t got = Stream.Read(b, 12);
    std::string tag;
    for (int i = 0; i < 5 && i < got && b[i] != 0; ++i) tag += char(b[i]);
    if (got < 4 || tag.compare(0, 3, "PCX") != 0) {
        failWith("no PCX stream header");
        DoFinishWork();
        return;
    }
    // PCX2 carries the length of the data at offset 8 of a 12-byte header, so the stream can be
    // left right behind the block. Other tags that begin with PCX are taken as a four-byte header
    // without a length: the position goes back to start + 4 and the reader may use the rest of the
    // stream.
    if (tag == "PCX2" && got == 12) {
        const uint32_t length = LoadLE32(b + 8);
        Stream.SetPosition(start + 12);
        LoadPCXCore(Stream, length);
        Stream.SetPosition(start + 12 + int64_t(length));
    } else {
        Stream.SetPosition(start + 4);
        LoadPCXCore(Stream, Stream.GetSize());
    }
}

void TPictorIO::LoadDCXCore(TStream& Stream) {
    runLoadStep(ioDCX, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>& mask) {
        DCXReadStream(Stream, *pxBitmap_, Params, prog, false, &mask);
    });
}

void TPictorIO::LoadFromFileDCX(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileDCX, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadDCXCore(f); });
}

void TPictorIO::LoadFromStreamDCX(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamDCX, Stream)) return;
    LoadDCXCore(Stream);
}

// ---- BMP, icons, cursors ----

void TPictorIO::LoadBMPCore(TStream& Stream) {
    runLoadStep(ioBMP, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>& mask) {
        BMPReadStream(Stream, *pxBitmap_, 0, Params, prog, mask,
                      TPXReadOptions{.IgnoreAlpha = !Params.BmpHandleTransparency});
    });
}

void TPictorIO::LoadFromFileBMP(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileBMP, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadBMPCore(f); });
}

void TPictorIO::LoadFromStreamBMP(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamBMP, Stream)) return;
    LoadBMPCore(Stream);
}

void TPictorIO::LoadFromFileICO(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileICO, FileName)) return;
    // The stream form asks for a hand-off again, which must be declined here: f lives inside
    // withFile and would be gone before a worker used it. It is declined because this point is
    // reached on the worker itself or in a load that is not asynchronous. The cursor, PNG, TGA and
    // PXM file loaders depend on the same rule.
    withFile(FileName, [&](TStream& f) { LoadFromStreamICO(f); });
}

void TPictorIO::LoadFromStreamICO(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamICO, Stream)) return;
    runLoadStep(ioICO, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>& mask) {
        ICOReadStream(Stream, *pxBitmap_, Params, prog, mask, TPXReadOptions{});
    });
}

void TPictorIO::LoadFromFileCUR(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileCUR, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadFromStreamCUR(f); });
}

void TPictorIO::LoadFromStreamCUR(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamCUR, Stream)) return;
    runLoadStep(ioCUR, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>& mask) {
        CURReadStream(Stream, *pxBitmap_, Params, prog, mask, TPXReadOptions{});
    });
}

// ---- PNG ----

void TPictorIO::LoadFromFilePNG(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFilePNG, FileName)) return;
    withFile(FileName, [&](TStream& f) {
        Params.PngBackground = TColor2TRGB(Background());
        LoadFromStreamPNG(f);
    });
}

void TPictorIO::LoadFromStreamPNG(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamPNG, Stream)) return;
    runLoadStep(ioPNG, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>&) {
        // The background the reader left in the record goes to the component on both ways out, so
        // a picture that breaks off halfway still brings its colour along.
        try {
            PNGReadStream(Stream, *pxBitmap_, Params, prog, false);
        } catch (...) {
            SetBackground(TRGB2TColor(Params.PngBackground));
            throw;
        }
        SetBackground(TRGB2TColor(Params.PngBackground));
    });
}

// ---- TGA, PNM ----

void TPictorIO::LoadFromFileTGA(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileTGA, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadFromStreamTGA(f); });
}

void TPictorIO::LoadFromStreamTGA(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamTGA, Stream)) return;
    runLoadStep(ioTGA, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>& mask) {
        TGAReadStream(Stream, *pxBitmap_, Params, prog, mask, TPXReadOptions{});
    });
}

void TPictorIO::LoadFromFilePXM(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFilePXM, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadFromStreamPXM(f); });
}

void TPictorIO::LoadFromStreamPXM(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamPXM, Stream)) return;
    runLoadStep(ioPXM, [&](TPXProgressRecord& prog, std::unique_ptr<TPXMask>&) {
        PXMReadStream(Stream, *pxBitmap_, Params, prog, false);
    });
}

// ---- formats whose decoders this program does not have: the load fails through Aborting ----

void TPictorIO::LoadJ2KCore(TStream&, int32_t FileType) {
    // The stream is not touched. Going through runLoadStep still resets the record and raises the
    // finish event, so a caller that waits for the event is not left hanging.
    runLoadStep(FileType,
                [](TPXProgressRecord& prog, std::unique_ptr<TPXMask>&) { prog.Abort("JPEG 2000 is not read"); });
}

void TPictorIO::LoadFromFileJP2(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileJP2, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadJ2KCore(f, 13); });
}
void TPictorIO::LoadFromStreamJP2(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamJP2, Stream)) return;
    LoadJ2KCore(Stream, 13);
}
void TPictorIO::LoadFromFileJ2K(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileJ2K, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadJ2KCore(f, 14); });
}
void TPictorIO::LoadFromStreamJ2K(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamJ2K, Stream)) return;
    LoadJ2KCore(Stream, 14);
}

void TPictorIO::LoadFromFileWBMP(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileWBMP, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadFromStreamWBMP(f); });
}
void TPictorIO::LoadFromStreamWBMP(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamWBMP, Stream)) return;
    // The two false arguments leave out the default resolution, the DPI stretch and the view's
    // resolution, since no picture comes of this.
    runLoadStep(
        ioWBMP, [](TPXProgressRecord& prog, std::unique_ptr<TPXMask>&) { prog.Abort("wireless bitmaps are not read"); },
        false, false);
}

void TPictorIO::LoadRAWCore(TStream& Stream) {
    const int32_t id = GetFileTypeByExt("RAW");
    // An id other than 20 or 0 means another format answers for the RAW extension, so the stream
    // is passed on to be loaded as that format.
    if (id != 20 && id != 0) {
        LoadFromStreamFormat(Stream, id);
        return;
    }
    runLoadStep(ioRAW, [](TPXProgressRecord& prog, std::unique_ptr<TPXMask>&) {
        prog.Abort("camera RAW is read through its helper only");
    });
}

void TPictorIO::LoadFromFileRAW(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileRAW, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadRAWCore(f); });
}
void TPictorIO::LoadFromStreamRAW(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamRAW, Stream)) return;
    LoadRAWCore(Stream);
}

void TPictorIO::LoadFromFileRawPixels(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFileRawPixels, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadFromStreamRawPixels(f); });
}
void TPictorIO::LoadFromStreamRawPixels(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamRawPixels, Stream)) return;
    runLoadStep(
        ioRawPixels,
        [](TPXProgressRecord& prog, std::unique_ptr<TPXMask>&) { prog.Abort("raw pixel data is not read"); }, false,
        false);
}

// ---- PSD ----

namespace {

// One layer's transparency becomes the picture's. A layer of another size or place is first moved
// by its offset (the document outside the layer is transparent), then cut to the picture.
void TakeLayerAlpha(TPXLayer& l, TPXBitmap& picture) {
    const TPXBitmap& la = l.Bitmap->AlphaChannel();
    TPXBitmap& a = picture.AlphaChannel();
    // In place means the same size and no offset; the layer then covers the whole picture and the
    // clearing can be left out. Otherwise alpha starts at 0 and just the overlap is copied: with
    // PosX -10, layer column 10 lands in column 0 and columns 0 to 9 are skipped. The caller has
    // checked that the layer has a bitmap.
    const bool inPlace = la.Width() == a.Width() && la.Height() == a.Height() && l.PosX == 0 && l.PosY == 0;
    const int32_t ox = inPlace ? 0 : l.PosX, oy = inPlace ? 0 : l.PosY;
    if (!inPlace) std::memset(a.Bits(), 0, size_t(a.RowLen()) * a.Height());
    for (int32_t y = 0; y < la.Height(); ++y) {
        const int32_t ty = y + oy;
        if (ty < 0 || ty >= a.Height()) continue;
        const uint8_t* src = la.GetScanline(y);
        uint8_t* d = a.GetScanline(ty);
        for (int32_t x = 0; x < la.Width(); ++x) {
            const int32_t tx = x + ox;
            if (tx >= 0 && tx < a.Width()) d[tx] = src[x];
        }
    }
    picture.SetAlphaFull(picture.IsAlphaOpaque());
}

}  // namespace

// Has its own copy of the steps in runLoadStep because the reader returns layers instead of a
// mask. With PsdLoadLayers and an attached view the layers go to that view; otherwise a single
// layer lends its transparency to the picture, and several are dropped after the read.
void TPictorIO::LoadPSDCore(TStream& Stream) {
    Aborting = false;
    if (!PrepareTargetBitmap()) {
        DoFinishWork();
        return;
    }
    try {
        Params.Reset();
        TPXProgressRecord prog = MakeProgress();
        pxBitmap_->RemoveAlphaChannel();
        const bool toView = Params.PsdLoadLayers && attachedPictor_;
        const bool replace = toView && Params.PsdReplaceLayers;
        if (replace) attachedPictor_->Layers.clear();
        TPXLayerList layers;
        PSDReadStream(Stream, pxBitmap_, Params, prog, Params.PsdLoadLayers, &layers);
        if (toView && !layers.empty()) {
            auto& viewLayers = attachedPictor_->Layers;
            bool first = true;
            for (auto& layer : layers) {
                if (first && (layer->PosX != 0 || layer->PosY != 0)) {
                    // The document's first layer is an empty transparent page of the record's size.
                    auto page = std::make_unique<TPXLayer>();
                    // A page too large for the budget is still added, but without pixels being
                    // allocated, so the order of the layers stays the same.
                    if (WithinPixelBudget(Params.Width, Params.Height, Context.Limits)) {
                        page->Bitmap->Allocate(Params.Width, Params.Height, px24RGB, Context.Limits);
                        std::memset(page->Bitmap->AlphaChannel().Bits(), 0,
                                    size_t(page->Bitmap->AlphaChannel().RowLen()) * Params.Height);
                    }
                    viewLayers.push_back(std::move(page));
                }
                // Cleared after the first round, so at most one page goes in, in front of the
                // document's layers.
                first = false;
                // Ownership moves to the view, which leaves null entries in layers; they are
                // cleared below and not looked at again.
                viewLayers.push_back(std::move(layer));
            }
        } else if (layers.size() == 1 && layers[0]->Bitmap && !layers[0]->Bitmap->Empty() && !pxBitmap_->Empty()) {
            // One layer: its transparency becomes the picture's.
            TPXLayer& l = *layers[0];
            const bool covers = l.Bitmap->Width() == pxBitmap_->Width() && l.Bitmap->Height() == pxBitmap_->Height() &&
                                l.PosX == 0 && l.PosY == 0;
            if (covers && !l.Bitmap->HasAlphaChannel())
                // An opaque layer over the whole picture (the reader makes no plane for opaque
                // rows) leaves the picture opaque.
                pxBitmap_->RemoveAlphaChannel();
            else
                TakeLayerAlpha(l, *pxBitmap_);
        }
        layers.clear();
        ApplyDefaultDpi();
        if (AutoAdjustDPI) ApplyPostLoad();
        finishLoad(24, true);
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TPictorIO::LoadFromFilePSD(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::LoadFromFilePSD, FileName)) return;
    withFile(FileName, [&](TStream& f) { LoadPSDCore(f); });
}

void TPictorIO::LoadFromStreamPSD(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStreamPSD, Stream)) return;
    LoadPSDCore(Stream);
}

// ---- header-only reads ----

namespace {

// Calls the header-only reader of id; the buffer passed is a scratch one, so the component's picture
// is never touched.
void readHeader(TStream& s, int32_t id, TIOParamsVals& params, TPXProgressRecord& prog, bool fileForm) {
    // The results go into params; scratch, mask and count are there because the readers'
    // signatures ask for them, and are thrown away. A reader may fail by raising or through prog,
    // so the callers catch exceptions and test Aborting as well.
    TPXBitmap scratch;
    std::unique_ptr<TPXMask> mask;
    int32_t count = 0;
    switch (id) {
        case ioTIFF:
            TIFFReadStream(scratch, s, count, &params, prog, mask,
                           TTiffReadOptions{.HeaderOnly = true, .Relative = true, .IgnoreAlpha = true});
            break;
        case ioGIF:
            GIFReadStream(s, scratch, count, params, prog, mask,
                          TPXReadOptions{.HeaderOnly = true, .IgnoreAlpha = true});
            break;
        case ioJPEG:
            JPEGReadStream(s, nullptr, scratch, params, prog,
                           TJpegReadOptions{.HeaderOnly = true, .ReadMetadata = true, .ReadIcc = true});
            break;
        case ioPCX:
            PCXReadStream(s, scratch, params, std::max<int64_t>(0, s.GetSize() - s.GetPosition()), prog, true);
            break;
        case ioBMP:
            BMPReadStream(s, scratch, s.GetSize(), params, prog, mask,
                          TPXReadOptions{.HeaderOnly = true, .IgnoreAlpha = true});
            break;
        case ioICO:
            ICOReadStream(s, scratch, params, prog, mask, TPXReadOptions{.HeaderOnly = true, .IgnoreAlpha = true});
            break;
        case ioCUR:
            CURReadStream(s, scratch, params, prog, mask, TPXReadOptions{.HeaderOnly = true, .IgnoreAlpha = true});
            break;
        case ioPNG:
            PNGReadStream(s, scratch, params, prog, true);
            break;
        case ioTGA:
            TGAReadStream(s, scratch, params, prog, mask, TPXReadOptions{.HeaderOnly = true, .IgnoreAlpha = true});
            break;
        case ioPXM:
            PXMReadStream(s, scratch, params, prog, true);
            break;
        case ioJP2:
        case ioJ2K:
        case ioWBMP:
            prog.Abort("no reader for this file type");
            break;  // no JPEG 2000 or wireless bitmap decoder
        case ioDCX:
            DCXReadStream(s, scratch, params, prog, true);
            break;
        case ioPSD:
            // The PSD reader gets no header-only flag in its call: the null bitmap leaves it
            // nowhere to put pixels.
            PSDReadStream(s, nullptr, params, prog, false, nullptr);
            break;
        default:
            // Formats without a case of their own go through the registry, and the true asks its
            // reader for the header alone. Camera RAW may take this way for a file but is refused
            // for a stream. An id without a registered reader leaves params as they were.
            if (id == ioRAW && !fileForm) {
                prog.Abort("camera RAW is read through its helper only");
                break;
            }
            if (const TPXFileFormatInfo* row = FindFileFormatByType(id); row && row->ReadFunction)
                row->ReadFunction(s, scratch, params, true, prog);
            break;
    }
}

}  // namespace

void TPictorIO::ParamsFromFile(const std::string& FileName) {
    // One open serves the content test and the header read.
    std::optional<TFileStream> file;
    try {
        file.emplace(FileName, fmOpenRead | fmShareDenyWrite);
    } catch (const EStreamError&) {
        // A file that cannot be opened is read by its extension below, and found unreadable there.
    }
    // With the file open the format comes from its content, otherwise from the name. The stream
    // stays owned by file, which lives until this call returns.
    paramsFromFile(FileName, file ? FindOpenedFileFormat(*file, true) : FindFileFormat(FileName, true),
                   file ? &*file : nullptr);
}

void TPictorIO::ParamsFromFileFormat(const std::string& FileName, int32_t FileType) {
    paramsFromFile(FileName, FileType, nullptr);
}

// A failed read shows as FileType 0 instead of an exception. The finish event follows in both
// cases, and the name is stored after the read, also when it failed.
void TPictorIO::paramsFromFile(const std::string& FileName, int32_t FileType, TFileStream* opened) {
    Params.FileType = FileType;
    Params.Reset();
    // Starts as true and goes false once the file is open, so a failed open counts as an abort as
    // well.
    Aborting = true;
    TPXProgressRecord prog = MakeProgress(false);
    try {
        std::optional<TFileStream> own;
        TStream& f = opened ? *opened : own.emplace(FileName, fmOpenRead | fmShareDenyWrite);
        // The content test may have moved an already opened file, so the header read has to begin
        // at the start again.
        f.SetPosition(0);
        Aborting = false;
        readHeader(f, FileType, Params, prog, true);
    } catch (const std::exception&) {
        // A header read reports a file it cannot read as no format; the reason goes to the log.
        LogCurrentException("ParamsFromFile", FileName);
        Params.FileType = 0;
    }
    // Covers a reader that stopped through prog.Abort without raising.
    if (Aborting) Params.FileType = 0;
    Params.FileName = FileName;
    DoFinishWork();
}

void TPictorIO::ParamsFromStream(TStream& Stream) {
    // Unlike the file form nothing is rewound here: readHeader starts where FindStreamFormat
    // leaves the stream.
    ParamsFromStreamFormat(Stream, FindStreamFormat(Stream));
}

void TPictorIO::ParamsFromStreamFormat(TStream& Stream, int32_t FileType) {
    Aborting = false;
    Params.FileType = FileType;
    Params.Reset();
    TPXProgressRecord prog = MakeProgress(false);
    try {
        readHeader(Stream, FileType, Params, prog, false);
    } catch (const std::exception&) {
        LogCurrentException("ParamsFromStream");
        // As in paramsFromFile, the caller learns of a failed read by FileType 0; the exception
        // ends in the log.
        Params.FileType = 0;
    }
    if (Aborting) Params.FileType = 0;
    DoFinishWork();
}

}  // namespace zv
