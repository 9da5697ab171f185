#pragma once
// The format library's classes for the paint-program and photo formats: Truevision Targa, ZSoft
// PCX, Kodak Photo-CD and Photoshop. Each reads its format from a stream's current position into
// the bitmap; a stream that holds no picture of the class raises "Cannot load image. Invalid or
// unexpected <name> image format.", and every size from a file is checked against the stream and
// the pixel budget before anything is allocated.

#include <cstdint>

#include "formats/GraphicKit.h"

namespace zv {

// Truevision Targa: colour-mapped, true-colour and gray, raw or run-length coded. Pixels keep
// their stored layout (8-bit indices, 5-5-5 words, blue-green-red bytes). The one class of the
// library that also writes its format.
class TTargaGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TTargaGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override;
    // Run-length coded.
    void SaveToStream(TStream& Stream) const override { SaveToStreamCompressed(Stream, true); }
    // Rows from the top down, no image ID, footer or extension area; 1- and 4-bit pictures are
    // written as 8-bit ones with a 256-entry colour map, 5-6-5 pictures as 5-5-5 ones.
    void SaveToStreamCompressed(TStream& Stream, bool Compressed) const;
};

// ZSoft PCX and the screen captures of the same layout (first byte 205).
class TPCXGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TPCXGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override;
};

// Kodak Photo-CD image and overview packs, loaded at 768 x 512 (turned as the pack says).
// ImageIndex of ReadImageProperties is the resolution (0: 192 x 128 .. 5), the load takes 2.
class TPCDGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TPCDGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override;
};

// The merged image of Photoshop documents: bitmap, gray, duotone, indexed, RGB, multichannel,
// CMYK and Lab, 8 or 16 bits per sample (1 for bitmaps), raw or PackBits. ReadImageProperties
// leaves the stream at the start of the pixel data.
class TPSDGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TPSDGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override;
};

}  // namespace zv
