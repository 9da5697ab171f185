#pragma once
// The format library's classes for the paint-program and photo formats: Truevision Targa, ZSoft
// PCX, Kodak Photo-CD and Photoshop. Each reads its format from a stream's current position into
// the bitmap; a stream that holds no picture of the class raises "Cannot load image. Invalid or
// unexpected <name> image format.", and every size from a file is checked against the stream and
// the pixel budget before anything is allocated.

#include <cstdint>

#include "formats/GraphicKit.h"
#include "formats/PicCompression.h"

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

// Kodak Photo-CD image and overview packs, loaded at 768 x 512 (turned as the pack says) unless a
// caller asks LoadResolution for another. ImageIndex of ReadImageProperties is the resolution
// (0: 192 x 128 .. 5: 6144 x 4096).
class TPCDGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TPCDGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& Stream) override { LoadResolution(Stream, 2); }
    // Loads resolution Resolution (cut to 5): 0 to 2 from their planes, 3 and 4 as the Huffman
    // corrections of the resolution below over its planes doubled, 5 as 4 doubled.
    void LoadResolution(TStream& Stream, uint32_t Resolution);
};

// The Huffman-coded corrections of a Photo-CD resolution above the base: Decode corrects in place
// the three planes whose pointers Source points at (luma, chroma 1, chroma 2, each PackedSize
// samples wide, a row apart; chroma rows are half as wide), for UnpackedSize rows of luma. Its
// tables and codes are read from the stream from its current position, in exact blocks of 2048
// bytes. A sync header naming plane 1 raises EAbort.
class TPCDDecoder : public TDecoder {
public:
    explicit TPCDDecoder(TStream& Stream) : stream_(Stream) {}
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
    // As Decode, with planes RowDistance bytes per row apart.
    void DecodePlanes(uint8_t* const Planes[3], uint32_t Width, uint32_t Rows, uint32_t RowDistance);

private:
    TStream& stream_;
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
