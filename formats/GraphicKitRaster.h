#pragma once
// The format library's raster classes for the less common formats: SGI, Autodesk, Paint Shop Pro,
// RLA and Dr. Halo CUT. Each reads its format from a stream's current position into the bitmap;
// a header it does not accept raises "Cannot load image. Invalid or unexpected <name> image
// format.", every size from a file is checked against the stream and the pixel budget first.

#include <string>

#include "formats/GraphicKit.h"

namespace zv {

// Silicon Graphics images: 1 to 4 planes of 8 or 16 bits, verbatim or run-length encoded.
class TSGIGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TSGIGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override;
};

// Autodesk cel and pic images: 8-bit indexed pixels with a palette of 6-bit colour values.
class TAutodeskGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TAutodeskGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override;
};

// Paint Shop Pro images of major version 3 and later: the first raster layer.
class TPSPGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TPSPGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override;
};

// Wavefront RLA images: run-length coded red, green, blue and an optional matte.
class TRLAGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TRLAGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override;
};

// Dr. Halo CUT images, whose colours live in a palette file of the same name with the extension
// ".pal" (256 grey levels without one).
class TCUTGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TCUTGraphic"; }
    // Takes the palette file beside FileName. A load from a file stream (as the picture registry's
    // does) looks beside that file as well.
    void LoadFromFile(const std::string& FileName);
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override;
    std::string PaletteFile;

private:
    void loadPalette();
};

}  // namespace zv
