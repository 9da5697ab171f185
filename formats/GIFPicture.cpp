#include "formats/GIFPicture.h"

#include "platform/classes/sysutils.h"

namespace zv {

uint16_t TGIFSubImage::GetDescriptorValue(int32_t index) const {
    switch (index) {
        case 1: return Left;
        case 2: return Top;
        case 3: return Width;
        case 4: return Height;
        default: return 0;
    }
}

TBitmap& TGIFSubImage::GetBitmap() {
    if (!bitmap_) {
        bitmap_ = std::make_unique<TBitmap>();
        bitmap_->SetPixelFormat(TPixelFormat::pf24bit);
        bitmap_->SetSize(Width, Height);
    }
    return *bitmap_;
}

void TGIFSubImage::Draw(TCanvas& canvas, const TRect& rect, bool, bool) { GetBitmap().Draw(canvas, rect); }

TGIFSubImage& TGIFPictureList::GetImage(int32_t index) const {
    if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return *items_[static_cast<size_t>(index)];
}

TGIFPicture::TGIFPicture() = default;
TGIFPicture::~TGIFPicture() { Clear(); }

void TGIFPicture::Clear() {
    StopPainters();
    images_.Clear();
    width_ = height_ = 0;
}

void TGIFPicture::StopPainters() {}
void TGIFPicture::RestartPainters() {}

void TGIFPicture::Assign(const TGraphic& source) {
    const auto* g = dynamic_cast<const TGIFPicture*>(&source);
    if (!g) {
        TGraphic::Assign(source);
        return;
    }
    if (g == this) return;
    Clear();
    width_ = g->width_;
    height_ = g->height_;
    animate_ = g->animate_;
    for (int32_t i = 0; i < g->images_.GetCount(); ++i) {
        const TGIFSubImage& s = g->images_.GetImage(i);
        auto copy = std::make_unique<TGIFSubImage>(*this);
        copy->Left = s.Left;
        copy->Top = s.Top;
        copy->Width = s.Width;
        copy->Height = s.Height;
        copy->GetBitmap().Assign(const_cast<TGIFSubImage&>(s).GetBitmap());
        images_.Add(std::move(copy));
    }
}

void TGIFPicture::Draw(TCanvas& canvas, const TRect& rect) const {
    if (images_.GetCount() > 0) images_.GetImage(0).Draw(canvas, rect, false, false);
}

// The GIF decoder is not part of this build yet: a file loads as a picture without frames, which
// the viewer shows as a picture it cannot display.
void TGIFPicture::LoadFromStream(TStream&) { Clear(); }

void TGIFPicture::SaveToStream(TStream&) const {
    throw EInvalidGraphicOperation("GIF writing is not supported");
}

}  // namespace zv
