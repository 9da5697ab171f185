#pragma once
// The PNG picture object: a PNG image held as its list of chunks, with the decoded pixels in an
// image store owned by the header chunk. It reads and writes PNG streams itself (zlib for the
// compressed data), draws onto any canvas (opaque, with one transparent colour, or blended through
// per-pixel alpha) and gives single-pixel access.
//
// The image store keeps the pixels in a bitmap: grey and palette images of 1, 4 and 8 bits as
// indexed pixels over a colour table (2-bit images widened to 4 bits), everything else as 24-bit
// blue, green, red rows. Alpha lives in a separate plane of one byte per pixel, and the low bytes of
// 16-bit samples in a plane with the bitmap's row layout.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/exceptions.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/clipbrd.h"
#include "platform/graphics/graphic.h"

namespace zv {

ZV_DECLARE_EXCEPTION(EPNGOutMemory, Exception);
ZV_DECLARE_EXCEPTION(EPngError, Exception);
ZV_DECLARE_EXCEPTION(EPngUnexpectedEnd, Exception);
ZV_DECLARE_EXCEPTION(EPngInvalidCRC, Exception);
ZV_DECLARE_EXCEPTION(EPngInvalidIHDR, Exception);
ZV_DECLARE_EXCEPTION(EPNGMissingMultipleIDAT, Exception);
ZV_DECLARE_EXCEPTION(EPNGZLIBError, Exception);
ZV_DECLARE_EXCEPTION(EPNGInvalidPalette, Exception);
ZV_DECLARE_EXCEPTION(EPNGInvalidFileHeader, Exception);
ZV_DECLARE_EXCEPTION(EPNGIHDRNotFirst, Exception);
ZV_DECLARE_EXCEPTION(EPNGSizeExceeds, Exception);
ZV_DECLARE_EXCEPTION(EPNGUnknownCriticalChunk, Exception);
ZV_DECLARE_EXCEPTION(EPNGUnknownCompression, Exception);
ZV_DECLARE_EXCEPTION(EPNGUnknownInterlace, Exception);
ZV_DECLARE_EXCEPTION(EPNGNoImageData, Exception);
ZV_DECLARE_EXCEPTION(EPNGHeaderNotPresent, Exception);
ZV_DECLARE_EXCEPTION(EPNGInvalidNewSize, Exception);

// PNG colour types and filter types.
enum : uint8_t { COLOR_GRAYSCALE = 0, COLOR_RGB = 2, COLOR_PALETTE = 3, COLOR_GRAYSCALEALPHA = 4, COLOR_RGBALPHA = 6 };
enum TFilter : uint8_t { pfNone = 0, pfSub = 1, pfUp = 2, pfAverage = 3, pfPaeth = 4 };
// A set of filter types: bit n stands for filter type n.
using TFilters = uint8_t;
constexpr TFilters FilterBit(TFilter f) {
    return TFilters(1u << f);
}

class TPNGPicture;
class TChunkIHDR;

// One chunk of a PNG stream. The generic class keeps any chunk's data as it was read.
class TChunk {
public:
    explicit TChunk(TPNGPicture& owner);
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    // The chunk name this class stands for ("" for the generic chunk).
    virtual std::string GetName() const { return ""; }
    // A new chunk of the same class, owned by owner.
    virtual std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const;
    // Copies name, data size and data.
    virtual void Assign(const TChunk& source);
    // Reads size data bytes and the CRC; raises EPngInvalidCRC when the CRC does not match.
    virtual bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size);
    // Writes the chunk with its framing; false when the chunk contributes nothing.
    virtual bool SaveToStream(TStream& stream);

    void ResizeData(uint32_t size);
    // Writes length, name, data and CRC.
    bool SaveData(TStream& stream);
    TChunkIHDR& GetHeader() const;
    TPNGPicture& Owner() const { return *owner_; }

    std::vector<uint8_t> Data;  // always DataSize + 1 bytes
    uint32_t DataSize = 0;
    std::string Name;

protected:
    TPNGPicture* owner_;
};

// The header chunk, which owns the image store.
class TChunkIHDR : public TChunk {
public:
    using TChunk::TChunk;
    std::string GetName() const override { return "IHDR"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) override;
    bool SaveToStream(TStream& stream) override;

    // Lays out the image store for the header's size, colour type and depth; every pixel 0.
    void PrepareImageData();
    void FreeImageData();

    // Image rows, 0 at the top.
    uint8_t* GetScanline(int32_t row) { return Image.ScanLine(row); }
    const uint8_t* GetScanline(int32_t row) const { return Image.ScanLine(row); }
    uint8_t* GetExtraScanline(int32_t row);
    uint8_t* GetAlphaScanline(int32_t row);
    const uint8_t* GetAlphaScanline(int32_t row) const;
    // Bits per pixel of the image store (0 when the colour type has no layout).
    int32_t BitCount() const;

    TBitmap Image;                       // the pixels and, for indexed pixels, the colour table
    std::vector<TRGBQuad> ImagePalette;  // the palette installed for indexed pixels
    bool HasPalette = false;             // the store has a colour table
    std::vector<uint8_t> LowByteData;    // low bytes of 16-bit samples, rows like Image's
    std::vector<uint8_t> AlphaData;      // one alpha byte per pixel, Width bytes per row
    // For colour images with a transparent colour read through a gamma table that is not the
    // identity: 1 where the stored sample equalled the key (the corrected colours may merge).
    std::vector<uint8_t> KeyMask;
    uint32_t Width = 0, Height = 0;
    uint8_t BitDepth = 0, ColorType = 0, CompressionMethod = 0, FilterMethod = 0, InterlaceMethod = 0;
    int32_t BytesPerRow = 0;
};

class TChunkPLTE : public TChunk {
public:
    using TChunk::TChunk;
    std::string GetName() const override { return "PLTE"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    // Entry index of the installed palette; EPngError "There is no such palette entry." beyond Count.
    TRGBQuad GetPaletteItem(uint32_t index) const;

    uint32_t Count = 0;
};

// The image data. It holds no data of its own: loading decodes all consecutive IDAT chunks into
// the header's image store, saving encodes the store into as many IDAT chunks as it needs.
class TChunkIDAT : public TChunk {
public:
    using TChunk::TChunk;
    std::string GetName() const override { return "IDAT"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
    bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
};

class TChunkIEND : public TChunk {
public:
    using TChunk::TChunk;
    std::string GetName() const override { return "IEND"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
};

class TChunktRNS : public TChunk {
public:
    using TChunk::TChunk;
    std::string GetName() const override { return "tRNS"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
    // Makes color the one transparent colour of the image.
    void SetTransparentColor(TColor color);
    // The colour shown where the image is transparent (0 when there is none).
    TColor GetTransparentColor() const;

    bool SingleColor = false;
    std::array<uint8_t, 256> AlphaValues{};
};

class TChunkgAMA : public TChunk {
public:
    explicit TChunkgAMA(TPNGPicture& owner);
    std::string GetName() const override { return "gAMA"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) override;
    // The stored value: gamma times 100000.
    uint32_t Gamma() const;
};

class TChunkpHYs : public TChunk {
public:
    using TChunk::TChunk;
    std::string GetName() const override { return "pHYs"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) override;
    bool SaveToStream(TStream& stream) override;

    uint32_t PixelsPerUnitX = 0, PixelsPerUnitY = 0;
    uint8_t UnitType = 0;
};

class TChunktIME : public TChunk {
public:
    using TChunk::TChunk;
    std::string GetName() const override { return "tIME"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) override;
    bool SaveToStream(TStream& stream) override;

    uint16_t Year = 0;
    uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
public:
    using TChunk::TChunk;
    std::string GetName() const override { return "tEXt"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) override;
    bool SaveToStream(TStream& stream) override;

    std::string Keyword, Text;
};

class TChunkzTXt : public TChunktEXt {
public:
    using TChunktEXt::TChunktEXt;
    std::string GetName() const override { return "zTXt"; }
    std::unique_ptr<TChunk> NewInstance(TPNGPicture& owner) const override;
    bool LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) override;
    bool SaveToStream(TStream& stream) override;
};

// The chunks of one picture in file order; the list owns them.
class TPNGList {
public:
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // nullptr for an index outside 0..Count-1.
    TChunk* Item(int32_t index) const;
    // Replaces the chunk at index (ignored outside the range).
    void SetItem(int32_t index, std::unique_ptr<TChunk> chunk);
    TChunk& Add(std::unique_ptr<TChunk> chunk);
    void Clear() { items_.clear(); }
    // Takes the chunk out of the list and hands it back; nullptr when it is not there.
    std::unique_ptr<TChunk> Remove(const TChunk* chunk);
    // The first chunk of class T or of a class derived from it.
    template <class T>
    T* ItemFromClass() const {
        for (const auto& c : items_)
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<TChunk>> items_;
};

// The registry of chunk classes that loading creates by name.
using TChunkFactory = std::function<std::unique_ptr<TChunk>(TPNGPicture&)>;
void RegisterPngChunkClass(const std::string& name, TChunkFactory factory);
// A chunk of the first class registered for name (compared exactly), else a generic chunk; its
// Name is name either way.
std::unique_ptr<TChunk> CreatePngChunkByName(TPNGPicture& owner, const std::string& name);

class TPNGPicture : public TGraphic, public TClipboardGraphic {
public:
    TPNGPicture();
    ~TPNGPicture() override;

    const char* ClassName() const override { return "TPNGPicture"; }
    int32_t Width() const override;
    int32_t Height() const override;
    // Resize keeping the top-left part.
    void SetWidth(int32_t value) override;
    void SetHeight(int32_t value) override;
    bool Empty() const override { return Chunks.Count() == 0; }
    bool Transparent() const override { return GetTransparencyMode() != 0; }

    // A TPNGPicture is copied with its chunks; a TBitmap through AssignHandle.
    void Assign(const TGraphic& source) override;
    void AssignPNG(const TPNGPicture& source);
    // Builds a complete chunk list from a bitmap. A 32-bit bitmap whose alpha is not all opaque
    // becomes an RGBA image.
    void AssignHandle(const TBitmap& bitmap, bool transparent, TColor transparentColor);
    // Converts into a class-library bitmap of the image's own pixel format.
    void AssignTo(TBitmap& dest) const;
    // The pixels as 32-bit blue, green, red, alpha: transparency of every kind becomes alpha.
    void AssignToBitmap32(TBitmap& dest) const;
    // The clipboard's bitmap: the image drawn over white (alpha blended, a transparent colour
    // white). Loading takes the bitmap as an opaque image.
    void SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data) const override;
    void LoadFromClipboardFormat(TClipboardFormat Format, const TClipboardData& Data) override;

    void Draw(TCanvas& canvas, const TRect& rect) const override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;

    void ClearChunks();
    bool HasHeader() const;
    TChunkIHDR& GetHeader() const;
    // The image store's canvas.
    TCanvas& Canvas() const;

    // 0 none, 1 one transparent colour, 2 per-pixel alpha.
    int32_t GetTransparencyMode() const;
    TColor GetTransparentColor() const;
    // Alpha of the pixel at (x, y) by the image's transparency (255 when opaque).
    uint8_t GetAlpha(int32_t x, int32_t y) const;
    const std::vector<TRGBQuad>& GetPalette() const;
    void SetPalette(const std::vector<TRGBQuad>& palette) { ApplyPalette(palette, true); }
    void ApplyPalette(const std::vector<TRGBQuad>& palette, bool updateColors);
    TColor GetPixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, TColor color);
    void Resize(int32_t cx, int32_t cy);

    void SetMaxIdatSize(int32_t value) { MaxIdatSize = value < 65535 ? 65535 : value; }
    // Bytes of one PNG row without its filter byte, and of one whole pixel.
    void GetPixelInfo(int32_t& rowBytes, int32_t& pixelBytes) const;
    // Resets both gamma tables to the identity.
    void InitializeGamma();

    std::array<uint8_t, 256> InverseGammaTable{};
    TFilters Filters = FilterBit(pfSub);
    uint8_t CompressionLevel = 7;
    int32_t MaxIdatSize = 65535;
    uint8_t InterlaceMethod = 0;
    TPNGList Chunks;
    std::array<uint8_t, 256> GammaTable{};
};

// Bytes of pixels PNG samples of the colour type and depth.
int64_t PngBytesForPixels(int64_t pixels, uint8_t colorType, uint8_t bitDepth);
uint8_t PaethPredictor(uint8_t left, uint8_t above, uint8_t upperLeft);

}  // namespace zv
