#pragma once
// The PNG picture object: takes a bitmap's pixels and writes them as a PNG file.

#include <memory>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"

namespace zv {

class TPNGPicture : public TGraphic {
public:
    TPNGPicture();
    ~TPNGPicture() override;

    const char* ClassName() const override { return "TPNGObject"; }
    int32_t Width() const override { return bitmap_.Width(); }
    int32_t Height() const override { return bitmap_.Height(); }
    void SetWidth(int32_t value) override { bitmap_.SetWidth(value); }
    void SetHeight(int32_t value) override { bitmap_.SetHeight(value); }

    // Takes a copy of a bitmap's pixels (24-bit, or 32-bit with its alpha).
    void Assign(const TGraphic& source) override;
    void Draw(TCanvas& canvas, const TRect& rect) const override;
    void LoadFromStream(TStream& stream) override;
    // Writes an RGB (or RGBA) PNG with 8 bits per sample.
    void SaveToStream(TStream& stream) const override;

    const TBitmap& Bitmap() const { return bitmap_; }

private:
    TBitmap bitmap_;
};

}  // namespace zv
