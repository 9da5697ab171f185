// Other pictures as GIF frames: a bitmap of at most 8 bits keeps its indices and palette, a deeper
// one is reduced with the image's settings first; icons and metafiles are drawn into a bitmap,
// and what they leave unpainted (or the icon's transparent pixels) becomes a transparent colour.

#include <algorithm>
#include <cstring>

#include "formats/GIFBlocks.h"
#include "formats/GIFPicture.h"
#include "formats/GIFQuantize.h"
#include "platform/graphics/picture.h"

namespace zv {

using namespace gifio;

namespace {

// The picture drawn at (0, 0) of a 24-bit bitmap of its size, over a background of fill.
void renderGraphic(TBitmap& bmp, const TGraphic& graphic, TColor fill) {
    bmp.SetPixelFormat(TPixelFormat::pf24bit);
    bmp.SetSize(graphic.Width(), graphic.Height());
    bmp.Canvas().Brush.Color = fill;
    bmp.Canvas().FillRect(Rect(0, 0, bmp.Width(), bmp.Height()));
    graphic.Draw(bmp.Canvas(), Rect(0, 0, bmp.Width(), bmp.Height()));
}

// Transparent pixels: an icon's are those of alpha below half; a bitmap that says it is
// transparent has those of its transparent colour, or of its bottom-left pixel when it names none.
std::vector<uint8_t> transparencyOf(const TBitmap& bmp) {
    const int32_t w = bmp.Width(), h = bmp.Height();
    std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
    if (bmp.PixelFormat() == TPixelFormat::pf32bit && std::string(bmp.ClassName()) == "TIcon") {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (bmp.GetAlpha(x, y) < 128) mask[size_t(y) * size_t(w) + size_t(x)] = 1;
        return mask;
    }
    if (!bmp.Transparent() || w == 0 || h == 0) return mask;
    const TColor key = bmp.TransparentColor != clNone ? bmp.TransparentColor : bmp.GetPixel(0, h - 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if ((bmp.GetPixel(x, y) & 0xFFFFFF) == (key & 0xFFFFFF)) mask[size_t(y) * size_t(w) + size_t(x)] = 1;
    return mask;
}

}  // namespace

void TGIFSubImage::importRows(const TBitmap& bmp) {
    const int32_t w = descriptor_.Width, h = descriptor_.Height;
    const TPixelFormat pf = bmp.PixelFormat();
    TGIFPicture& img = Owner();
    if (pf == TPixelFormat::pf8bit || pf == TPixelFormat::pf4bit || pf == TPixelFormat::pf1bit) {
        if (pf == TPixelFormat::pf8bit)
            colorMap_.ImportDIBColorTable(bmp);
        else
            colorMap_.ImportPalette(bmp.Palette());
        for (int32_t y = 0; y < h; ++y) {
            if ((y % 32) == 0)
                img.Progress(this, TProgressStage::psRunning, MulDiv(y, 100, h), false, TRect{}, "Converting...");
            const uint8_t* src = bmp.ScanLine(y);
            uint8_t* dst = pixels_.data() + size_t(y) * size_t(w);
            if (pf == TPixelFormat::pf8bit) {
                std::memcpy(dst, src, size_t(w));
            } else if (pf == TPixelFormat::pf4bit) {
                for (int32_t x = 0; x < w; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
            } else {
                for (int32_t x = 0; x < w; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
            }
        }
        return;
    }
    // True colour (only with no reduction): the colours in order of first appearance, looked up
    // through a ring of the last eight met. A table that is full answers its nearest colour.
    TBitmap copy;
    const TBitmap* src = &bmp;
    if (pf != TPixelFormat::pf24bit) {
        copy.Assign(bmp);
        copy.SetPixelFormat(TPixelFormat::pf24bit);
        src = &copy;
    }
    colorMap_.Clear();
    struct Slot {
        uint32_t color = 0xFFFFFFFFu;
        uint8_t index = 0;
    };
    Slot ring[8];
    int32_t last = 0, used = 0;
    for (int32_t y = 0; y < h; ++y) {
        if ((y % 32) == 0)
            img.Progress(this, TProgressStage::psRunning, MulDiv(y, 100, h), false, TRect{}, "Converting...");
        const uint8_t* row = src->ScanLine(y);
        uint8_t* dst = pixels_.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = row + size_t(x) * 3;
            const uint32_t c = RGB(p[2], p[1], p[0]);
            int32_t found = -1;
            for (int32_t k = 0, s = last; k < 8 && ring[s].color != 0xFFFFFFFFu; ++k, s = (s + 7) % 8)
                if (ring[s].color == c) {
                    found = s;
                    break;
                }
            if (found >= 0) {
                last = found;
                dst[x] = ring[found].index;
                continue;
            }
            const auto index = static_cast<uint8_t>(colorMap_.AddIfAbsent(c));
            last = used % 8;
            ring[last] = Slot{c, index};
            ++used;
            dst[x] = index;
        }
    }
}

void TGIFSubImage::AssignBitmap(const TBitmap& source) {
    Clear();
    if (source.Empty()) return;
    TGIFPicture& img = Owner();
    SetDescriptorValue(3, static_cast<uint16_t>(std::min(source.Width(), 65535)));
    SetDescriptorValue(4, static_cast<uint16_t>(std::min(source.Height(), 65535)));
    const int32_t bits = source.BitsPerPixel();
    std::unique_ptr<TBitmap> reduced;
    if (bits > 8 || source.PixelFormat() == TPixelFormat::pfDevice)
        reduced = GifReduceColors(source, img.Reduction, img.Diffusion, img.QuantizeBits);
    const TBitmap& bmp = reduced ? *reduced : source;
    NewImage();
    img.Progress(this, TProgressStage::psStarting, 0, false, TRect{}, "Converting...");
    bool ok = false;
    try {
        // A reduction that gave nothing (an unknown choice, or a custom palette without one) has
        // no rows to import: the frame keeps its size and zero pixels.
        if (!bmp.Empty() && bmp.Width() >= descriptor_.Width && bmp.Height() >= descriptor_.Height) importRows(bmp);
        const std::vector<uint8_t> mask = transparencyOf(source);
        if (std::find(mask.begin(), mask.end(), 1) != mask.end()) ImportTransparencyMask(mask);
        ok = true;
    } catch (...) {
        img.Progress(this, TProgressStage::psEnding, 0, img.PaletteModified, TRect{}, "Converting...");
        throw;
    }
    FreeBitmap();
    img.Progress(this, TProgressStage::psEnding, ok ? 100 : 0, img.PaletteModified, TRect{}, "Converting...");
}

void TGIFSubImage::ImportTransparencyMask(const std::vector<uint8_t>& mask) {
    colorMap_.TryOptimize();
    if (colorMap_.Count() == 0 || colorMap_.Count() >= 256) return;
    const int32_t t = colorMap_.Add(clBlack);
    const size_t n = std::min(mask.size(), pixels_.size());
    bool any = false;
    for (size_t i = 0; i < n; ++i)
        if (mask[i]) {
            pixels_.data()[i] = static_cast<uint8_t>(t);
            any = true;
        }
    if (!any) {
        colorMap_.DeleteColor(t);
        return;
    }
    auto gce = std::make_unique<TGIFGraphicControlExtension>(*this);
    gce->SetTransparent(true);
    gce->TransparentColorIndex = static_cast<uint8_t>(t);
    extensions_.Add(std::move(gce));
    FreeBitmap();
    FreeMask();
}

void TGIFSubImage::Assign(const TGraphic& source) {
    if (const auto* gif = dynamic_cast<const TGIFPicture*>(&source)) {
        // A GIF picture gives its first frame.
        if (gif->Images().GetCount() > 0)
            Assign(gif->Images().GetImage(0));
        else
            Clear();
        return;
    }
    if (const auto* bmp = dynamic_cast<const TBitmap*>(&source)) {
        AssignBitmap(*bmp);
        return;
    }
    Clear();
    if (source.Empty()) return;
    TBitmap bmp;
    renderGraphic(bmp, source, clWhite);
    if (std::string(source.ClassName()) != "TMetafile") {
        AssignBitmap(bmp);
        return;
    }
    // What the metafile leaves unpainted stays white over white and black over black: the pixels
    // that differ between the two renderings are transparent.
    TBitmap black;
    renderGraphic(black, source, clBlack);
    AssignBitmap(bmp);
    std::vector<uint8_t> mask(size_t(bmp.Width()) * size_t(bmp.Height()), 0);
    bool any = false;
    for (int32_t y = 0; y < bmp.Height(); ++y) {
        const uint8_t* a = bmp.ScanLine(y);
        const uint8_t* b = black.ScanLine(y);
        for (int32_t x = 0; x < bmp.Width() * 3; x += 3)
            if (a[x] != b[x] || a[x + 1] != b[x + 1] || a[x + 2] != b[x + 2]) {
                mask[size_t(y) * size_t(bmp.Width()) + size_t(x / 3)] = 1;
                any = true;
            }
    }
    if (any) ImportTransparencyMask(mask);
}

void TGIFSubImage::Assign(const TPicture& source) {
    if (source.Graphic())
        Assign(*source.Graphic());
    else
        Clear();
}

// ---- the picture

int32_t TGIFPicture::Add(std::unique_ptr<TGIFSubImage> frame) {
    const int32_t index = images_.Add(std::move(frame));
    FreeBitmap();
    Changed(this);
    return index;
}

int32_t TGIFPicture::Add(const TGraphic& source) {
    auto frame = std::make_unique<TGIFSubImage>(*this);
    TGIFSubImage& f = *frame;
    // The frame is in the list while it converts, so that the image grows to its size.
    const int32_t index = images_.Add(std::move(frame));
    try {
        f.Assign(source);
    } catch (...) {
        images_.Delete(index);
        throw;
    }
    FreeBitmap();
    Changed(this);
    return index;
}

}  // namespace zv
