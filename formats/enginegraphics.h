#pragma once
// Picture classes for the formats the engine reads itself (BMP, icons, JPEG): the picture registry
// loads them through the engine's readers, so frame pictures and engine loads decode alike.

#include <cstdint>
#include <string>

#include "platform/graphics/bitmap.h"

namespace zv {

// A bitmap that loads a stream through the engine's reader of one file type.
class TEngineGraphic : public TBitmap {
public:
    void LoadFromStream(TStream& stream) override;

protected:
    TEngineGraphic(int32_t fileType, const char* invalidText) : fileType_(fileType), invalidText_(invalidText) {}

private:
    int32_t fileType_;
    const char* invalidText_;
};

// Windows bitmaps, RLE-compressed ones included.
class TBMPGraphic : public TEngineGraphic {
public:
    TBMPGraphic();
    const char* ClassName() const override { return "TBMPGraphic"; }
};

class TIcon : public TEngineGraphic {
public:
    TIcon();
    const char* ClassName() const override { return "TIcon"; }
};

class TJPEGImage : public TEngineGraphic {
public:
    TJPEGImage();
    const char* ClassName() const override { return "TJPEGImage"; }
};

}  // namespace zv
