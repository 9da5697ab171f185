/*
 * Scales, crops, blends and flattens bitmaps, and loads picture files into them through the
 * engine. Most of the size-changing routines work out the new size in 64 bits, draw into a
 * temporary bitmap and then hand the pixels back, so a picture is not read while it is being
 * overwritten. CopyGraphicTo24Bit is the common last or first step that brings pixels to three
 * bytes each, which the blending loops index directly. File loading runs the engine into a local
 * view, checks the abort flag and for an empty result, flattens transparency over white, and then
 * replaces the caller's picture.
 */
#include "imageio/BitmapRoutines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "imageio/jpegmarkers.h"
#include "imageio/pictorio.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/exceptions.h"
#include "platform/graphics/stretch.h"
#include "platform/pictor/pictorview.h"
#include "platform/pictor/pxresample.h"
#include "platform/graphics/Resample.h"
#include "platform/system/statushooks.h"
#include "platform/system/faultlog.h"

namespace zv {

namespace {

// Holds a canvas lock for the lifetime of the guard, also when the work in between raises.
class CanvasLock {
public:
    // The guard keeps a reference, so the canvas must outlive it. In the functions below it is
    // declared after the bitmap it locks, and locals are destroyed in reverse order, so the unlock
    // runs while the bitmap still exists.
    explicit CanvasLock(TCanvas& canvas) : canvas_(canvas) { canvas_.Lock(); }
    ~CanvasLock() { canvas_.Unlock(); }
    // A copied guard would unlock the same canvas a second time.
    CanvasLock(const CanvasLock&) = delete;
    CanvasLock& operator=(const CanvasLock&) = delete;

private:
    TCanvas& canvas_;
};

// a * b div c for sizes, computed in 64 bits, with c = 0 taken as 1; the result is limited to
// 1..INT32_MAX so that a side never collapses to 0.
int32_t scaledSide(int64_t a, int64_t b, int64_t c) {
    // The division drops the fraction: 4000 * 1000 / 3000 gives 1333. A thin side such as 3 * 100
    // / 400 gives 0, which the clamp below raises to 1.
    const int64_t v = a * b / std::max<int64_t>(c, 1);
    return static_cast<int32_t>(std::clamp<int64_t>(v, 1, std::numeric_limits<int32_t>::max()));
}

// The nearest integer, halves to even (the processor's default rounding), limited to 0..255.
inline uint8_t roundClamp(long double v) {
    // With halves going to even, 2.5 becomes 2 and 3.5 becomes 4. The range check follows the
    // rounding, so 255.4 is 255 through the cast and 255.6 through the limit.
    const long double r = std::nearbyint(v);
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<uint8_t>(r);
}

void drawScaled(TBitmap& target, TBitmap& source, int32_t w, int32_t h, TStretchMode mode) {
    target.Canvas().StretchMode = mode;
    StretchBlt(target, Rect(0, 0, w, h), source, Rect(0, 0, source.Width(), source.Height()), mode);
}

}  // namespace

uint8_t ClampByte(int32_t Value) {
    return static_cast<uint8_t>(std::clamp(Value, 0, 255));
}

// Mixes Photo with Background and leaves the result in Photo; where the mask is 255 and Percent is
// 100 the photo stays as it is, and where the mask is 0 the background replaces it. All three
// bitmaps are converted in place, so the caller's Background and Mask change format too. Photo
// pixels outside the common area keep their values.
void BlendThroughMask(TBitmap& Background, TBitmap& Photo, TBitmap& Mask, int32_t Percent) {
    Background.SetPixelFormat(TPixelFormat::pf24bit);
    Photo.SetPixelFormat(TPixelFormat::pf24bit);
    Mask.SetPixelFormat(TPixelFormat::pf24bit);
    // The background's size governs; a smaller photo or mask limits the work to what they hold.
    const int32_t w = std::min({Background.Width(), Photo.Width(), Mask.Width()});
    const int32_t h = std::min({Background.Height(), Photo.Height(), Mask.Height()});
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* b = Background.ScanLine(y);
        const uint8_t* m = Mask.ScanLine(y);
        uint8_t* p = Photo.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            // Just the first byte of each mask pixel counts, so a gray mask is expected. With mask
            // 128 and Percent 50, alpha is (1 - 127/255) * 50 / 100, about 0.251; photo 200 over
            // background 100 then gives 125.
            float alpha = ((1.0f - static_cast<float>(255 - m[x * 3]) / 255.0f) * static_cast<float>(Percent)) / 100.0f;
            // Percent is not limited on entry, so a value outside 0..100 is caught here.
            alpha = std::clamp(alpha, 0.0f, 1.0f);
            const float beta = 1.0f - alpha;
            for (int c = 0; c < 3; ++c)
                p[x * 3 + c] = roundClamp(static_cast<long double>(p[x * 3 + c]) * alpha +
                                          static_cast<long double>(b[x * 3 + c]) * beta);
        }
    }
}

// Draws Layer at (X, Y) over a copy of Base, with one opacity for the whole layer, into Result. An
// offset beyond the right or bottom edge returns at once and leaves Result untouched, while an
// offset exactly on the edge still makes Result a plain copy of Base. Base and Layer are converted
// in place to 24 bits.
void BlendLayerAt(TBitmap& Base, TBitmap& Layer, TBitmap& Result, int32_t X, int32_t Y, int32_t Percent) {
    if (Base.Width() < X || Base.Height() < Y) return;
    Percent = std::clamp(Percent, 0, 100);
    const long double alpha = Percent / 100.0L, beta = 1 - alpha;
    // Clipping counts: how many layer columns and rows (plus one) hang over the right and bottom.
    const int64_t lw = Layer.Width(), lh = Layer.Height();
    // The extra one matches the loops' inclusive upper bound. For a base 100 wide, X = 90 and a
    // layer 20 wide, cw is 11, so x runs 0..9 and reaches columns 90..99. A layer that fits has cw
    // = 1 and runs to its last column.
    const int64_t cw = lw + X > Base.Width() ? lw + X - Base.Width() + 1 : 1;
    const int64_t ch = lh + Y > Base.Height() ? lh + Y - Base.Height() + 1 : 1;
    Base.SetPixelFormat(TPixelFormat::pf24bit);
    Layer.SetPixelFormat(TPixelFormat::pf24bit);
    // The layer is read while Result is written; a layer that is also the result is read from a
    // copy.
    TBitmap layerCopy;
    const TBitmap* layer = &Layer;
    if (&Layer == &Result) {
        layerCopy.Assign(Layer);
        layer = &layerCopy;
    }
    // Gives Result the size and pixels of Base, so that pixels the layer does not touch are
    // already right. When Result is Base itself this is a mere format conversion, and the loop
    // then works in place, reading each byte before writing it.
    CopyGraphicTo24Bit(Result, Base);
    for (int64_t y = 0; y <= lh - ch; ++y) {
        const int64_t ty = Y + y;
        // A negative X or Y puts the layer's first rows or columns outside the base; they are
        // skipped here and below, as the counts above deal with the right and bottom edges alone.
        if (ty < 0) continue;
        const uint8_t* l = layer->ScanLine(static_cast<int32_t>(y));
        const uint8_t* b = Base.ScanLine(static_cast<int32_t>(ty));
        uint8_t* r = Result.ScanLine(static_cast<int32_t>(ty));
        for (int64_t x = 0; x <= lw - cw; ++x) {
            const int64_t tx = X + x;
            if (tx < 0) continue;
            for (int c = 0; c < 3; ++c) r[tx * 3 + c] = roundClamp(b[tx * 3 + c] * beta + l[x * 3 + c] * alpha);
        }
    }
}

// Fits Source into the box with its proportions kept, and never enlarges: a picture that already
// fits, or has a zero side, is copied at its own size. Target ends up as 24 bits.
void ShrinkBitmapToFit(TBitmap& Source, TBitmap& Target, int32_t MaxWidth, int32_t MaxHeight, bool Halftone) {
    if (&Source == &Target) {
        // Target is resized before it is drawn, so a bitmap fitted onto itself is read from a copy.
        TBitmap copy;
        copy.Assign(Source);
        ShrinkBitmapToFit(copy, Target, MaxWidth, MaxHeight, Halftone);
        return;
    }
    const int32_t w = Source.Width(), h = Source.Height();
    if ((MaxWidth >= w && h <= MaxHeight) || w == 0 || h == 0) {
        CopyGraphicTo24Bit(Target, Source);
        return;
    }
    const int64_t maxW = std::max(MaxWidth, 1), maxH = std::max(MaxHeight, 1);
    int32_t nw, nh;
    // Compares h / w with maxH / maxW to find the side that meets the box first. For 4000 x 3000
    // in 800 x 800 the value is 0.75, so the width becomes 800 and the height 3000 * 800 / 4000 =
    // 600.
    if (double(int64_t(h) * maxW) / double(maxH) / double(w) >= 1.0) {
        nh = static_cast<int32_t>(maxH);
        nw = scaledSide(w, maxH, h);
    } else {
        nw = static_cast<int32_t>(maxW);
        nh = scaledSide(h, maxW, w);
    }
    CanvasLock lock(Target.Canvas());
    Target.SetPixelFormat(TPixelFormat::pf24bit);
    Target.SetWidth(nw);
    Target.SetHeight(nh);
    if (Halftone)
        drawScaled(Target, Source, nw, nh, HALFTONE);
    else
        Target.Canvas().StretchDraw(Rect(0, 0, nw, nh), Source);
}

void ShrinkBitmapToFitHalftone(TBitmap& Source, TBitmap& Target, int32_t MaxWidth, int32_t MaxHeight) {
    ShrinkBitmapToFit(Source, Target, MaxWidth, MaxHeight, true);
}

// Resizes in place: Mode picks the new size, Limit may veto it and Filter picks the scaler. An
// empty bitmap, an unchanged size or a veto returns before anything is converted, so the bitmap
// then keeps its pixel format.
void ResizeBitmap(TBitmap& Bitmap, uint8_t Mode, int32_t Filter, int32_t Width, int32_t Height, int32_t Limit) {
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    if (w == 0 || h == 0) return;
    const bool portrait = h > w;
    const int32_t tw = std::max(Width, 1), th = std::max(Height, 1);
    int32_t nw, nh;
    // Mode 0 fixes the longer side, 1 the shorter, 2 the width, 4 both sides regardless of
    // proportions, and other values the height. For a 4000 x 3000 picture with Width and Height
    // both 1000, mode 0 gives 1000 x 750 and mode 1 gives 1333 x 1000.
    switch (Mode) {
        case 0:
            nw = portrait ? scaledSide(w, th, h) : tw;
            nh = portrait ? th : scaledSide(h, tw, w);
            break;
        case 1:
            nw = portrait ? tw : scaledSide(w, th, h);
            nh = portrait ? scaledSide(h, tw, w) : th;
            break;
        case 2:
            nw = tw;
            nh = scaledSide(h, tw, w);
            break;
        case 4:
            nw = tw;
            nh = th;
            break;
        default:
            nw = scaledSide(w, th, h);
            nh = th;
            break;
    }
    if (nw == w && nh == h) return;
    // Limit 1 refuses enlarging and 2 refuses shrinking. Both sides must agree, so a mode 4 resize
    // that widens but lowers the picture passes either limit.
    if (Limit == 1 && nh >= h && nw >= w) return;
    if (Limit == 2 && nh <= h && nw <= w) return;
    // Filter 7 means bilinear when both sides grow; otherwise it falls through to the halftone
    // drawing at the end.
    if (Filter == 7 && nh > h && nw > w) Filter = 9;

    // These three filters go through the engine's resampler, so 5 never reaches the filter table
    // below although it lies within that table's range.
    if (Filter == 5 || Filter == 9 || Filter == 10) {
        TPictorView view;
        view.OnProgress = [](void*, int32_t) {};
        view.PXBitmap().CopyFromTBitmap(Bitmap);
        TPXImageProcessing processing(view);
        processing.OnProgress = view.OnProgress;
        // The resized picture keeps to the limits the bitmap was made under.
        processing.Limits = Bitmap.Context.Limits;
        const TPXResampleFilter f = Filter == 5 ? rfLanczos3 : Filter == 9 ? rfBilinear : rfBicubic;
        // The status text is cleared on both ways out, and an exception goes on to the caller. The
        // resized pixels are copied back after Resample has returned, so a failure there does not
        // leave a half-resized picture in Bitmap.
        try {
            processing.Resample(nw, nh, f);
            view.PXBitmap().CopyToTBitmap(Bitmap, Bitmap.Context.Limits);
        } catch (...) {
            ShowStatusText("");
            throw;
        }
        ShowStatusText("");
        return;
    }

    // The remaining scalers read Bitmap while writing, so they need a separate target; the result
    // comes back as 24 bits whatever the format was.
    TBitmap temp(nw, nh, TPixelFormat::pf24bit);
    CanvasLock lock(temp.Canvas());
    if (Filter >= 0 && Filter <= 6) {
        const TResampleFilter& row = ResampleFilters[static_cast<size_t>(Filter)];
        ResampleStretch(Bitmap, temp, row.Filter, row.Support);
    } else if (Filter == 8) {
        temp.Canvas().StretchDraw(Rect(0, 0, nw, nh), Bitmap);
    } else {
        drawScaled(temp, Bitmap, nw, nh, HALFTONE);
    }
    CopyGraphicTo24Bit(Bitmap, temp);
}

// Percent is held to 10..1000, so 5 scales to a tenth, and 250 turns a side of 300 into 750. At
// 100, or for an empty bitmap, nothing changes, not even the stretch filter.
void ScaleBitmap32(TBitmap32& Bitmap, int32_t Percent) {
    Percent = std::clamp(Percent, 10, 1000);
    if (Percent == 100 || Bitmap.Empty()) return;
    const int32_t nw = scaledSide(Bitmap.Width(), Percent, 100);
    const int32_t nh = scaledSide(Bitmap.Height(), Percent, 100);
    TBitmap32 temp(nw, nh);
    Bitmap.StretchFilter = sfLanczos;
    // The scaled copy takes the alpha values along, whatever the bitmap's draw mode: blending it
    // onto the empty temporary would lose them.
    const TDrawMode mode = Bitmap.DrawMode;
    Bitmap.DrawMode = dmOpaque;
    temp.Draw(Rect(0, 0, nw, nh), Rect(0, 0, Bitmap.Width(), Bitmap.Height()), Bitmap);
    Bitmap.DrawMode = mode;
    // The pixels come back; the bitmap's own drawing settings stay.
    const TCombineMode combine = Bitmap.CombineMode;
    const uint8_t master = Bitmap.MasterAlpha;
    // The move replaces the whole object, settings included, which is why mode, combine and master
    // were saved before it and are put back after it.
    Bitmap = std::move(temp);
    Bitmap.DrawMode = mode;
    Bitmap.CombineMode = combine;
    Bitmap.MasterAlpha = master;
    Bitmap.StretchFilter = sfLanczos;
}

// Makes Target a 24-bit picture of Source's size by drawing Source onto it. When both are the same
// object it must be converted in place, since setting the size to zero would destroy the source.
void CopyGraphicTo24Bit(TBitmap& Target, const TGraphic& Source) {
    if (&Source == &Target) {
        Target.SetPixelFormat(TPixelFormat::pf24bit);
        return;
    }
    // The old pixels are not converted first: every one of them is drawn over.
    Target.SetSize(0, 0);
    Target.SetPixelFormat(TPixelFormat::pf24bit);
    Target.SetSize(Source.Width(), Source.Height());
    if (!Source.Empty()) Target.Canvas().Draw(0, 0, Source);
}

// Cuts the middle out of the bitmap; a crop larger than the bitmap in either direction does
// nothing. An odd remainder goes to the right and bottom: cutting 101 columns to 50 starts at
// column 25 and leaves 26 on the right.
void CropBitmapCentered(TBitmap& Bitmap, int32_t Width, int32_t Height) {
    if (Width > Bitmap.Width() || Height > Bitmap.Height()) return;
    Width = std::max(Width, 1);
    Height = std::max(Height, 1);
    // A zero or negative size passes the first check even for an empty bitmap and has become 1 by
    // now, so emptiness needs its own check before the copy.
    if (Bitmap.Empty()) return;
    const int32_t x = (Bitmap.Width() - Width) / 2, y = (Bitmap.Height() - Height) / 2;
    TBitmap temp(Width, Height, TPixelFormat::pf24bit);
    temp.Canvas().CopyRect(Rect(0, 0, Width, Height), Bitmap.Canvas(), Rect(x, y, x + Width, y + Height));
    CopyGraphicTo24Bit(Bitmap, temp);
}

// Trims the middle part with the given proportions, losing pixels on one axis only. Nonpositive
// proportions, an empty bitmap or an exact match leave the bitmap alone. With AllowSwap a portrait
// picture exchanges the two numbers, so 3000 x 4000 asked for 4:3 is treated as 3:4 and keeps its
// full size.
void CropBitmapToAspect(TBitmap& Bitmap, int32_t AspectX, int32_t AspectY, bool AllowSwap) {
    if (AspectX <= 0 || AspectY <= 0) return;
    const int64_t w = Bitmap.Width(), h = Bitmap.Height();
    if (w == 0 || h == 0 || w * AspectY == h * AspectX) return;
    if (AllowSwap && w < h) std::swap(AspectX, AspectY);
    TBitmap temp;
    CopyGraphicTo24Bit(temp, Bitmap);
    int32_t nw, nh, x, y;
    // Cross products compare the proportions without rounding. A 1600 x 1000 picture cut to 4:3
    // gives 4800 > 4000, so it is too wide: the height stays, the width becomes 1000 * 4 / 3 =
    // 1333 and x is 133.
    if (w * AspectY > h * AspectX) {
        nh = static_cast<int32_t>(h);
        nw = scaledSide(h, AspectX, AspectY);
        x = static_cast<int32_t>((w - nw) / 2);
        y = 0;
    } else {
        nw = static_cast<int32_t>(w);
        nh = scaledSide(w, AspectY, AspectX);
        x = 0;
        y = static_cast<int32_t>((h - nh) / 2);
    }
    Bitmap.SetSize(nw, nh);
    Bitmap.Canvas().CopyRect(Rect(0, 0, nw, nh), temp.Canvas(), Rect(x, y, x + nw, y + nh));
}

// Subtracts in 64 bits because the distance between two 32-bit edges may not fit in 32 bits; the
// result is capped at INT32_MAX. An inverted rectangle has a positive width too: Left 20 and Right
// -10 give 30.
int32_t RectWidth(const TRect& R) {
    return static_cast<int32_t>(std::min<int64_t>(std::llabs(int64_t(R.Right) - R.Left), INT32_MAX));
}

int32_t RectHeight(const TRect& R) {
    return static_cast<int32_t>(std::min<int64_t>(std::llabs(int64_t(R.Bottom) - R.Top), INT32_MAX));
}

// Since the sides are absolute values, an inverted rectangle is not empty; a zero width or height
// is what counts.
bool RectIsEmpty(const TRect& R) {
    return RectWidth(R) == 0 || RectHeight(R) == 0;
}

TRect NormalizeRect(const TRect& R) {
    return TRect{std::min(R.Left, R.Right), std::min(R.Top, R.Bottom), std::max(R.Left, R.Right),
                 std::max(R.Top, R.Bottom)};
}

// Bytes the read does not fill stay 0, so a stream ending after 0x12 gives 0x1200 and an exhausted
// one gives 0. The caller cannot tell this from real data.
uint16_t ReadWordBE(TStream& Stream) {
    uint8_t b[2] = {0, 0};
    Stream.Read(b, 2);
    return LoadBE16(b);
}

// Width and Height are left as they were when no frame size is found, so callers must set them
// beforehand.
void GetJpegImageSize(const std::string& FileName, uint16_t& Width, uint16_t& Height) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    int32_t w = 0, h = 0;
    if (!JpegFrameSize(stream, w, h)) return;
    Width = static_cast<uint16_t>(w);
    Height = static_cast<uint16_t>(h);
}

// Decodes at the reduced scale chosen for the target size, and again in full if that came out too
// small. With Shrink the picture is then fitted into the target box, otherwise Target gets the
// decoded size. OutWidth and OutHeight do not describe the fitted Target.
void LoadJpegToTargetSize(const std::string& FileName, TBitmap& Target, int32_t& OutWidth, int32_t& OutHeight,
                          int32_t TargetWidth, int32_t TargetHeight, bool Shrink) {
    uint16_t storedW = 0, storedH = 0;
    GetJpegImageSize(FileName, storedW, storedH);
    OutWidth = storedW;
    OutHeight = storedH;
    uint8_t scale = ChooseJpegScale(OutWidth, OutHeight, TargetWidth, TargetHeight, TJpegCover::BothSidesLarger);

    TPictorIO io;
    // The decode keeps to the limits of the caller's bitmap.
    io.Context.Limits = Target.Context.Limits;
    // Throws unless a picture came out, which lets the code after each call use PXBitmap() without
    // checking it again.
    auto decode = [&io, &FileName](uint8_t s) {
        io.Params.JpegScale = s;
        io.LoadFromFileJPEG(FileName);
        if (io.Aborting || io.PXBitmap() == nullptr || io.PXBitmap()->Empty())
            throw EInvalidGraphic("JPEG image is not valid");
    };
    decode(scale);
    // The second decode happens only when both sides fall short; one side reaching the target is
    // enough to keep the reduced picture.
    if (scale != jsFull && io.PXBitmap()->Width() < TargetWidth && io.PXBitmap()->Height() < TargetHeight) {
        scale = jsFull;
        decode(scale);
    }
    // After a full decode the picture's real size replaces the one taken from the header, which is
    // 0 x 0 if no frame size was found.
    if (scale == jsFull) {
        OutWidth = io.PXBitmap()->Width();
        OutHeight = io.PXBitmap()->Height();
    }
    if (Shrink) {
        TBitmap temp;
        io.PXBitmap()->CopyToTBitmap(temp, io.Context.Limits);
        ShrinkBitmapToFitHalftone(temp, Target, TargetWidth, TargetHeight);
    } else {
        io.PXBitmap()->CopyToTBitmap(Target, io.Context.Limits);
    }
}

void LoadJpegFitted(const std::string& FileName, TBitmap& Target, int32_t TargetWidth, int32_t TargetHeight) {
    int32_t w = 0, h = 0;
    LoadJpegToTargetSize(FileName, Target, w, h, TargetWidth, TargetHeight, true);
}

// A null source or one with a zero side clears dest, so a non-null dest means there was a picture
// to assign. An existing bitmap object is reused, not replaced.
void AssignBitmap(std::unique_ptr<TBitmap>& dest, const TGraphic* source) {
    if (!source || source->Width() == 0 || source->Height() == 0) {
        dest.reset();
        return;
    }
    if (!dest) dest = std::make_unique<TBitmap>();
    dest->Assign(*source);
}

void DrawGraphicToBitmap(TBitmap& bitmap, const TGraphic& graphic) {
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(graphic.Width(), graphic.Height());
    bitmap.Canvas().Draw(0, 0, graphic);
}

// Fits a size into a box without enlarging. Nonpositive sizes come back with negatives raised to
// 0. Unlike scaledSide, the division has no lower limit: 1000 x 1 in a 100 x 100 box gives 100 x
// 0.
void FitSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t& outWidth,
             int32_t& outHeight) {
    if (width <= 0 || height <= 0) {
        outWidth = std::max(0, width);
        outHeight = std::max(0, height);
        return;
    }
    if (boxWidth > width && boxHeight > height) {
        outWidth = width;
        outHeight = height;
        return;
    }
    const double picAspect = static_cast<double>(width) / height;
    // A box without height counts as aspect 0, which avoids the division by zero and leads to the
    // width branch.
    const double boxAspect = boxHeight > 0 ? static_cast<double>(boxWidth) / boxHeight : 0.0;
    // A box wider in proportion than the picture is filled by height, any other by width: 1600 x
    // 1200 in 800 x 800 compares 1.0 with 1.33 and gives 800 x 600.
    if (boxAspect > picAspect) {
        outHeight = boxHeight;
        outWidth = static_cast<int32_t>(int64_t(boxHeight) * width / height);
    } else {
        outWidth = boxWidth;
        outHeight = static_cast<int32_t>(int64_t(boxWidth) * height / width);
    }
}

namespace {

// Blends out over white by alpha, which is at least as large as out.
void blendOverWhite(TBitmap& out, const TPXBitmap& alpha) {
    for (int32_t y = 0; y < out.Height(); ++y) {
        uint8_t* p = out.ScanLine(y);
        const uint8_t* a = alpha.GetScanline(y);
        for (int32_t x = 0; x < out.Width(); ++x) {
            const uint32_t av = a[x];
            if (av == 255) continue;
            for (int c = 0; c < 3; ++c) {
                // Whole-number blend; adding 127 before the division rounds to the nearest. A
                // value of 100 at alpha 128 gives 12800 + 32385 = 45185, and with the 127 added,
                // 45312 / 255 is 177.
                const uint32_t v = p[3 * x + c] * av + 255u * (255u - av);
                p[3 * x + c] = static_cast<uint8_t>((v + 127) / 255);
            }
        }
    }
}

// The blend reads alpha rows by the picture's coordinates, so a missing or smaller channel is
// refused and the picture stays unblended.
bool alphaCovers(const TPXBitmap* alpha, const TPXBitmap& picture) {
    return alpha && !alpha->Empty() && alpha->Width() >= picture.Width() && alpha->Height() >= picture.Height();
}

}  // namespace

void FlattenOverWhite(const TPXBitmap& picture, TBitmap& out, const TDecodeLimits& limits) {
    picture.CopyToTBitmap(out, limits);
    const TPXBitmap* alpha = picture.AlphaChannelOrNull();
    if (alphaCovers(alpha, picture)) blendOverWhite(out, *alpha);
}

void FlattenOverWhite(TPXBitmap&& picture, TBitmap& out, const TDecodeLimits& limits) {
    // The alpha channel is taken out first: handing the pixels over empties the picture.
    TPXBitmap alpha;
    const bool blend = alphaCovers(picture.AlphaChannelOrNull(), picture);
    if (blend) alpha.Swap(picture.AlphaChannel());
    picture.MoveToTBitmap(out, limits);
    if (blend) blendOverWhite(out, alpha);
}

namespace {

// One engine load into a fresh holder; true when a picture came out and the engine reported no
// failure. A set abort flag is a failed decode even when some rows were read; reason then gets why.
// The engine's decode context comes back in outcome: what a kept picture lacks, and what the user
// is to be told of it.
// opened, when not null, is the file open already: the engine reads it instead of opening the file.
bool loadThroughEngine(const std::string& fileName, TFileStream* opened, TBitmap& out, std::string& reason,
                       TDecodeContext& outcome) {
    TPictorView view;
    // Has to be set before the load, as the flattening below depends on the alpha channel the
    // reader delivers.
    view.EnableAlphaChannel = true;
    TPictorIO& io = GetPictorIO(view);
    if (opened)
        io.LoadFromOpenedFile(*opened);
    else
        io.LoadFromFile(fileName);
    if (io.Aborting || view.PXBitmap().Empty()) {
        // A reader may also end without a picture and without failing; its context says why.
        reason = io.Context.Failure.Text();
        if (io.Aborting && reason.empty()) reason = "cannot decode";
        return false;
    }
    // Reached only with a picture in hand; after the failure return above, outcome is still what
    // the caller passed in.
    outcome = io.Context;
    // The view is local and its pixels are not needed again, so they are moved out.
    FlattenOverWhite(std::move(view.PXBitmap()), out, io.Context.Limits);
    return !out.Empty() && out.Width() > 0 && out.Height() > 0;
}

}  // namespace

// Variant for callers that want no reason back: a null Image afterwards signals failure, and the
// details are logged. A failure without a reason is not logged.
void LoadPictureFile(std::unique_ptr<TBitmap>& Image, const std::string& FileName) {
    std::string reason;
    TDecodeContext outcome;
    LoadPictureFile(Image, FileName, reason, outcome);
    // The registry's picture classes may still read the file; the engine's reason goes to the log.
    if (!Image && !reason.empty()) LogFailure("decode", FileName, reason);
    if (Image && outcome.Incomplete()) LogFailure("shown in part", FileName, outcome.Partial.Text());
}

namespace {

void loadPictureFile(std::unique_ptr<TBitmap>& Image, const std::string& FileName, TFileStream* Opened,
                     std::string& Reason, TDecodeContext& Outcome) {
    // Decoding into a local bitmap means an exception leaves Image as it was, while a reported
    // failure clears it, so an old picture is never mistaken for the new one.
    TBitmap decoded;
    if (!loadThroughEngine(FileName, Opened, decoded, Reason, Outcome)) {
        Image.reset();
        return;
    }
    if (!Image) Image = std::make_unique<TBitmap>();
    *Image = std::move(decoded);
}

}  // namespace

void LoadPictureFile(std::unique_ptr<TBitmap>& Image, const std::string& FileName, std::string& Reason,
                     TDecodeContext& Outcome) {
    loadPictureFile(Image, FileName, nullptr, Reason, Outcome);
}

void LoadPictureFile(std::unique_ptr<TBitmap>& Image, TFileStream& Opened, std::string& Reason,
                     TDecodeContext& Outcome) {
    // The name is passed along, but the engine reads from Opened, so the file is not opened a
    // second time.
    loadPictureFile(Image, Opened.FileName(), &Opened, Reason, Outcome);
}

// Copies the view into 32-bit pixels with alpha kept separate, neither blended nor multiplied into
// the colours; without an alpha channel each pixel is opaque. Alpha rows are read at the picture's
// width and height, so the channel must be at least that large.
void PictorViewToBitmap32(const TPictorView& View, TBitmap32& Bitmap32) {
    const TPXBitmap& src = View.PXBitmap();
    const int32_t w = src.Width();
    const int32_t h = src.Height();
    Bitmap32.SetSize(w, h);
    const TPXBitmap* alpha = src.HasAlphaChannel() ? src.AlphaChannelOrNull() : nullptr;
    // Rows of this format are read directly, with blue first in memory; other formats go through
    // GetPixel one pixel at a time.
    const bool direct = src.PixelFormat() == px24RGB;
    for (int32_t y = 0; y < h; ++y) {
        TColor32* dst = Bitmap32.ScanLine(y);
        const uint8_t* row = direct ? src.GetScanline(y) : nullptr;
        const uint8_t* arow = alpha != nullptr ? alpha->GetScanline(y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t r, g, b;
            if (row != nullptr) {
                b = row[3 * x];
                g = row[3 * x + 1];
                r = row[3 * x + 2];
            } else {
                const TRGB c = src.GetPixel(x, y);
                r = c.r;
                g = c.g;
                b = c.b;
            }
            dst[x] = Color32(r, g, b, arow != nullptr ? arow[x] : 255);
        }
    }
}

// HasAlpha and Bitmap32 are written after the check, so a failed load throws and leaves both as
// they were.
void LoadBitmap32FromStream(TBitmap32& Bitmap32, TStream& Stream, bool& HasAlpha) {
    TPictorView view;
    view.EnableAlphaChannel = true;
    TPictorIO& io = GetPictorIO(view);
    io.LoadFromStream(Stream);
    // A load that gave up without raising still must not pass for a picture.
    if (io.Aborting || view.PXBitmap().Empty()) throw EInvalidGraphic("Cannot load the picture");
    HasAlpha = view.PXBitmap().HasAlphaChannel();
    PictorViewToBitmap32(view, Bitmap32);
}

void LoadBitmap32FromFile(TBitmap32& Bitmap32, const std::string& FileName, bool& HasAlpha) {
    TFileStream stream(FileName, fmOpenRead);
    LoadBitmap32FromStream(Bitmap32, stream, HasAlpha);
}

}  // namespace zv
