#include "platform/metafile/metafile.h"

#include <cmath>
#include <mutex>

#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/metafile/helper/metafilerecords.h"
#include "platform/metafile/metafilehelper.h"

namespace zv {

namespace {

std::mutex& rasterizerLock() {
    static std::mutex m;
    return m;
}
TSvgRasterizer& rasterizer() {
    static TSvgRasterizer r;
    return r;
}

// A side of at least one pixel that fits the pixel budget, from a size in pixels.
int32_t pixelSide(double v, int64_t budget) {
    const double r = std::floor(std::fabs(v) + 0.5);
    if (r < 1 || r > double(budget) || r > double(INT32_MAX)) return 0;
    return static_cast<int32_t>(r);
}

}  // namespace

void SetSvgRasterizer(TSvgRasterizer r) {
    std::lock_guard<std::mutex> lock(rasterizerLock());
    rasterizer() = std::move(r);
}

bool HaveSvgRasterizer() {
    std::lock_guard<std::mutex> lock(rasterizerLock());
    return static_cast<bool>(rasterizer());
}

void TMetafile::LoadFromStream(TStream& stream) {
    const int64_t size = stream.Remaining();
    std::vector<uint8_t> bytes = AllocateBytes(size);
    stream.ReadBuffer(bytes.data(), size);
    LoadFromBytes(std::move(bytes));
}

void TMetafile::LoadFromBytes(std::vector<uint8_t> b) {
    const TLEByteReader r(b.data(), b.size());
    bool enhanced = false;
    double w = 0, h = 0;
    if (IsEnhancedMetafile(r)) {
        enhanced = true;
        WalkEmfRecords(b);
        // The picture frame, in hundredths of a millimetre.
        w = (int64_t(r.S32(32)) - r.S32(24)) * kMetafilePixelsPerInch / 2540.0;
        h = (int64_t(r.S32(36)) - r.S32(28)) * kMetafilePixelsPerInch / 2540.0;
    } else if (IsPlaceableMetafile(r)) {
        WalkWmfRecords(b, kPlaceableSize);
        const int32_t inch = r.U16(14);
        if (inch == 0) RefuseMetafile("the placeable header gives no units");
        w = (int32_t(r.S16(10)) - r.S16(6)) * kMetafilePixelsPerInch / inch;
        h = (int32_t(r.S16(12)) - r.S16(8)) * kMetafilePixelsPerInch / inch;
    } else {
        // Without a placeable header a metafile has no physical size: its window extent is taken
        // as pixels, else the size of what it draws, which the converter finds. The converter is
        // asked either way: it reads the records, and a file it cannot read is refused here.
        const TWmfWalk extent = WalkWmfRecords(b, 0);
        const TMetafileReply drawn = AskMetafileConverter(TMetafileAsk::DrawnSize, b, false, 0, 0, Context.Limits);
        w = extent.x > 0 && extent.y > 0 ? extent.x : drawn.Width;
        h = extent.x > 0 && extent.y > 0 ? extent.y : drawn.Height;
    }
    const int64_t budget = Context.Limits.PixelBudget;
    const int32_t width = pixelSide(w, budget), height = pixelSide(h, budget);
    if (width == 0 || height == 0) RefuseMetafile("the picture has no size");
    // A picture whose own size is beyond the pixel budget is drawn at the largest size within it.
    int64_t drawW = width, drawH = height;
    FitPixelBudget(drawW, drawH, budget);
    bytes_ = std::move(b);
    enhanced_ = enhanced;
    nativeWidth_ = width;
    nativeHeight_ = height;
    width_ = static_cast<int32_t>(drawW);
    height_ = static_cast<int32_t>(drawH);
}

std::string TMetafile::ToSvg() const {
    if (bytes_.empty()) RefuseMetafile("nothing is loaded");
    if (width_ <= 0 || height_ <= 0 || !WithinPixelBudget(width_, height_, Context.Limits))
        RefuseMetafile("the picture has no size");
    return AskMetafileConverter(TMetafileAsk::Svg, bytes_, enhanced_, width_, height_, Context.Limits).Text;
}

TSvgTarget SvgTargetOf(TBitmap& bitmap) {
    TSvgTarget t;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit || bitmap.Width() <= 0 || bitmap.Height() <= 0) return t;
    t.Bits = bitmap.ScanLine(0);
    t.Width = bitmap.Width();
    t.Rows = t.Height = bitmap.Height();
    t.RowBytes = bitmap.RowBytes();
    return t;
}

void PaintSvg(const std::string& svg, const TSvgTarget& target) {
    TSvgRasterizer r;
    {
        std::lock_guard<std::mutex> lock(rasterizerLock());
        r = rasterizer();
    }
    if (!r) throw EInvalidGraphic("Metafiles cannot be drawn: no SVG renderer is installed");
    std::string error;
    if (!r(svg, target, error)) throw EInvalidGraphic("The metafile cannot be drawn: " + error);
}

void TMetafile::Play(TBitmap& target) const {
    if (!HaveSvgRasterizer()) throw EInvalidGraphic("Metafiles cannot be drawn: no SVG renderer is installed");
    PaintSvg(ToSvg(), SvgTargetOf(target));
}

void TMetafile::SaveToStream(TStream& stream) const {
    stream.WriteBuffer(bytes_.data(), int64_t(bytes_.size()));
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) const {
    TBitmap& dest = canvas.Bitmap();
    const int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
    if (Empty() || w <= 0 || h <= 0 || dest.Empty()) return;
    // The metafile is played into a picture of the rectangle's size holding what the canvas has
    // there, then copied back, clipped to the canvas.
    if (!WithinPixelBudget(w, h, Context.Limits)) return;
    TBitmap part(w, h, TPixelFormat::pf24bit);
    auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < dest.Width() && y < dest.Height(); };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (inside(rect.Left + x, rect.Top + y)) part.PutPixel(x, y, dest.GetPixel(rect.Left + x, rect.Top + y));
        }
    }
    TMetafile sized;
    sized.bytes_ = bytes_;
    sized.enhanced_ = enhanced_;
    sized.width_ = w;
    sized.height_ = h;
    sized.Play(part);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (inside(rect.Left + x, rect.Top + y)) dest.PutPixel(rect.Left + x, rect.Top + y, part.GetPixel(x, y));
        }
    }
}

}  // namespace zv
