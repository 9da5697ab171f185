// Windows metafiles and enhanced metafiles, rendered onto the component's buffer: sized from the
// metafile or the caller, capped at 16000 pixels a side and within the pixel budget (half of it
// with the alpha pass), drawn over the background colour, and with an optional alpha pass that
// draws the metafile again over a key colour, a band of rows at a time, to find what it leaves
// unpainted.

#include <algorithm>
#include <optional>
#include <vector>

#include "imageio/pictorio.h"
#include "imageio/pxiothread.h"
#include "platform/classes/allocgate.h"
#include "platform/metafile/metafile.h"

namespace zv {

namespace {

// The key colour of the alpha pass: red 3, green 2, blue 1 (stored blue first).
constexpr uint8_t kKeyB = 1, kKeyG = 2, kKeyR = 3;
// The alpha pass draws the picture again a band of rows at a time, each about this many bytes, so
// that it costs a band rather than a second picture.
constexpr int64_t kAlphaBandBytes = int64_t(8) << 20;

void fillRows(uint8_t* rows, int32_t width, int32_t count, int64_t rowBytes, uint8_t blue, uint8_t green, uint8_t red) {
    for (int32_t y = 0; y < count; ++y) {
        uint8_t* row = rows + y * rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            row[x * 3] = blue;
            row[x * 3 + 1] = green;
            row[x * 3 + 2] = red;
        }
    }
}

// Draws svg over the key colour band by band; a pixel the drawing leaves at the key colour is
// transparent in alpha, every other one opaque.
void drawAlpha(const std::string& svg, int32_t width, int32_t height, TPXBitmap& alpha) {
    const int64_t rowBytes = (int64_t(width) * 3 + 3) / 4 * 4;
    const int32_t band = int32_t(std::clamp<int64_t>(kAlphaBandBytes / rowBytes, 1, height));
    std::vector<uint8_t> rows = AllocateBytes(rowBytes * band);
    for (int32_t top = 0; top < height; top += band) {
        const int32_t count = std::min(band, height - top);
        fillRows(rows.data(), width, count, rowBytes, kKeyB, kKeyG, kKeyR);
        PaintSvg(svg, TSvgTarget{rows.data(), width, count, rowBytes, top, height});
        for (int32_t y = 0; y < count; ++y) {
            const uint8_t* p = rows.data() + y * rowBytes;
            uint8_t* a = alpha.GetScanline(top + y);
            for (int32_t x = 0; x < width; ++x, p += 3)
                a[x] = (p[0] == kKeyB && p[1] == kKeyG && p[2] == kKeyR) ? 0 : 255;
        }
    }
}

}  // namespace

void MetafileDrawSize(int64_t& w, int64_t& h, const TDecodeLimits& limits, bool withAlpha) {
    const int64_t maxSide = limits.MaxMetafileSide;
    if (w > maxSide || h > maxSide) {
        if (h > w) {
            w = w * maxSide / h;
            h = maxSide;
        } else {
            h = h * maxSide / w;
            w = maxSide;
        }
        w = std::max<int64_t>(w, 1);
        h = std::max<int64_t>(h, 1);
    }
    // With the alpha pass the picture stays within half the pixel budget, at the largest size that
    // allows: its alpha channel and the band that finds it come on top of it.
    const int64_t budget = limits.PixelBudget;
    FitPixelBudget(w, h, withAlpha ? budget / 2 : budget);
}

void TPictorIO::ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha) {
    if (startsIOThread()) {
        TPXIOThread::CreateMetafileProcedure(*this, FileName, Width, Height, WithAlpha, &TPictorIO::ImportMetafile);
        return;
    }
    TMetafile metafile;
    std::optional<TFileStream> own;
    metafile.LoadFromStream(openedOr(FileName, own));
    ImportMetafileCore(metafile, Width, Height, WithAlpha);
    Params.FileName = FileName;
    DoFinishWork();
}

void TPictorIO::ImportMetafileCore(TMetafile& Metafile, int32_t Width, int32_t Height, bool WithAlpha) {
    Aborting = false;
    if (Width == 0 || Height == 0 || !PrepareTargetBitmap()) return;
    // Without a renderer nothing can be drawn: that is said before any time or memory goes into it.
    if (!HaveSvgRasterizer()) throw EInvalidGraphic("Metafiles cannot be drawn: no SVG renderer is installed");
    Params.Reset();
    // The size: the metafile's own, the caller's, or one side from the caller and the other in
    // proportion (integer arithmetic, the product first; a side of 0 is refused before dividing).
    int64_t w = Metafile.Width(), h = Metafile.Height();
    if (Width >= 0 && Height >= 0) {
        w = Width;
        h = Height;
    } else if (Width < 0 && Height >= 0) {
        w = h > 0 ? w * Height / h : 0;
        h = Height;
    } else if (Height < 0 && Width >= 0) {
        h = w > 0 ? h * Width / w : 0;
        w = Width;
    }
    if (w <= 0 || h <= 0) {
        Aborting = true;
        return;
    }
    MetafileDrawSize(w, h, Context.Limits, WithAlpha);
    Metafile.SetWidth(static_cast<int32_t>(w));
    Metafile.SetHeight(static_cast<int32_t>(h));

    // The drawing is made before the buffer is touched: a metafile the converter cannot turn into
    // one leaves the previous picture.
    const std::string svg = Metafile.ToSvg();
    const int32_t width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    Params.FileName.clear();
    Params.FileType = Metafile.Enhanced() ? 10 : 9;
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = 3;
    Params.Width = width;
    Params.Height = height;
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Params.FreeColorMap();
    if (attachedPictor_) {
        attachedPictor_->SetDpiX(Params.DpiX);
        attachedPictor_->SetDpiY(Params.DpiY);
    }
    // The picture is drawn straight into the buffer's rows, and the alpha pass a band at a time:
    // the peak is the picture, its alpha channel and one band.
    TPXBitmap& picture = *pxBitmap_;
    picture.RemoveAlphaChannel();
    picture.Allocate(width, height, px24RGB, Context.Limits);
    try {
        const TColor background = Background();
        fillRows(picture.Bits(), width, height, picture.RowLen(), GetBValue(background), GetGValue(background),
                 GetRValue(background));
        PaintSvg(svg, TSvgTarget{picture.Bits(), width, height, picture.RowLen(), 0, height});
        if (WithAlpha) {
            drawAlpha(svg, width, height, picture.AlphaChannel());
            picture.SetAlphaFull(picture.IsAlphaOpaque());
        }
    } catch (...) {
        // A picture half drawn is no picture.
        picture.FreeImage();
        throw;
    }
    UpdateAttachedImage();
}

}  // namespace zv
