#pragma once
// The picture format library: picture classes that are bitmaps loading themselves from a stream.

#include <string>

#include "platform/graphics/bitmap.h"

namespace zv {

// Base of the format library's picture classes: a bitmap that decodes its own format.
class TGraphicKitGraphic : public TBitmap {
public:
    TGraphicKitGraphic() = default;
    const char* ClassName() const override { return "TGraphicKitGraphic"; }

protected:
    // Raises EInvalidGraphic "Cannot load image. Invalid or unexpected <name> image format."
    [[noreturn]] static void invalidFormat(const std::string& name);
};

// PBM, PGM and PPM pictures (plain and raw forms) from the stream's current position.
class TPPMGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TPPMGraphic"; }
    void LoadFromStream(TStream& stream) override;
};

// TIFF pictures from the stream's current position.
class TTIFFGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TTIFFGraphic"; }
    void LoadFromStream(TStream& stream) override;
};

}  // namespace zv
