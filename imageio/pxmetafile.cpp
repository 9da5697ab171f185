// Windows metafiles and enhanced metafiles, rendered onto the component's buffer: sized from the
// metafile or the caller, capped at 16000 pixels a side and within the pixel budget (the two
// passes together when there are two), drawn over the background colour, and
// with an optional alpha pass that draws the metafile again over a key colour to find what it
// leaves unpainted.

#include "imageio/pictorio.h"
#include "imageio/pxiothread.h"
#include "platform/classes/allocgate.h"
#include "platform/metafile/metafile.h"

namespace zv {

namespace {

// The key colour of the alpha pass: red 3, green 2, blue 1 (stored blue first).
constexpr uint8_t kKeyB = 1, kKeyG = 2, kKeyR = 3;

void fillBitmap(TBitmap& b, uint8_t blue, uint8_t green, uint8_t red) {
    for (int32_t y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < b.Width(); ++x) {
            row[x * 3] = blue;
            row[x * 3 + 1] = green;
            row[x * 3 + 2] = red;
        }
    }
}

}  // namespace

void TPictorIO::ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha) {
    if (startsIOThread()) {
        TPXIOThread::CreateMetafileProcedure(*this, FileName, Width, Height, WithAlpha, &TPictorIO::ImportMetafile);
        return;
    }
    TMetafile metafile;
    metafile.LoadFromFile(FileName);
    ImportMetafileCore(metafile, Width, Height, WithAlpha);
    Params.FileName = FileName;
    DoFinishWork();
}

void TPictorIO::ImportMetafileCore(TMetafile& Metafile, int32_t Width, int32_t Height, bool WithAlpha) {
    Aborting = false;
    if (Width == 0 || Height == 0 || !PrepareTargetBitmap()) return;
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
    const int64_t maxSide = Context.Limits.MaxMetafileSide;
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
    // Every pass draws the whole picture, so with the alpha pass the two together stay within the
    // pixel budget: the picture is drawn at the largest size that allows.
    const int64_t budget = Context.Limits.PixelBudget;
    FitPixelBudget(w, h, WithAlpha ? budget / 2 : budget);
    Metafile.SetWidth(static_cast<int32_t>(w));
    Metafile.SetHeight(static_cast<int32_t>(h));

    TBitmap picture(static_cast<int32_t>(w), static_cast<int32_t>(h), TPixelFormat::pf24bit);
    Params.FileName.clear();
    Params.FileType = Metafile.Enhanced() ? 10 : 9;
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = 3;
    Params.Width = picture.Width();
    Params.Height = picture.Height();
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Params.FreeColorMap();
    if (attachedPictor_) {
        attachedPictor_->SetDpiX(Params.DpiX);
        attachedPictor_->SetDpiY(Params.DpiY);
    }
    const TColor background = Background();
    fillBitmap(picture, GetBValue(background), GetGValue(background), GetRValue(background));
    Metafile.Play(picture);
    pxBitmap_->CopyFromTBitmap(picture);
    pxBitmap_->RemoveAlphaChannel();
    if (WithAlpha) {
        fillBitmap(picture, kKeyB, kKeyG, kKeyR);
        Metafile.Play(picture);
        TPXBitmap& alpha = pxBitmap_->AlphaChannel();
        for (int32_t y = 0; y < picture.Height(); ++y) {
            const uint8_t* p = picture.ScanLine(y);
            uint8_t* a = alpha.GetScanline(y);
            for (int32_t x = 0; x < picture.Width(); ++x, p += 3)
                a[x] = (p[0] == kKeyB && p[1] == kKeyG && p[2] == kKeyR) ? 0 : 255;
        }
        pxBitmap_->SetAlphaFull(pxBitmap_->IsAlphaOpaque());
    }
    UpdateAttachedImage();
}

}  // namespace zv
