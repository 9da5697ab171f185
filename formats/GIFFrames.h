#pragma once
// The frames of a GIF: the image descriptor, the pixel indices, the transparency mask, the frame
// bitmap and its drawing, and the frame list of a picture.

#include "formats/GIFColorMaps.h"
#include "formats/GIFExtensions.h"
#include "platform/classes/allocgate.h"

namespace zv {

class TPicture;
class TGifLzwDecoder;

// ---- frames

// The image descriptor as in the file (10 bytes, little-endian).
struct TImageDescriptor {
    uint8_t Separator = ',';
    uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
    uint8_t PackedFields = 0;
};

// Compressed frame data kept from a file: many frames share one block of memory of at most 16 MiB
// (from the heap, which hands the blocks of the picture read before to the next one, instead of
// fresh pages, whose first touch is what costs), uncleared: only what the reader wrote is read. A
// frame holds the block its data lie in; the reader appends, nothing changes what it appended.
struct TGIFDataBlock {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Capacity = 0;
    size_t Used = 0;
};

// A frame's pixel indices. Unlike a vector it can be allocated without being cleared, so that
// decoding touches the memory once.
//
// A frame read from a file may hold its compressed data instead (Defer): the pixels are decoded
// from them the first time they are asked for (data, operator[]), so that an animation keeps
// only the frames that were shown expanded. Size and emptiness answer without decoding, and
// CopyTo decodes into the caller's buffer without keeping anything. The first decoding is
// guarded: painter threads and the reader may ask at once.
class TGIFPixelBuffer {
public:
    // What a deferred decoding needs: the frame's image data as in the file (the minimum code size,
    // the data sub-blocks and the terminator) and how to place them.
    struct TPacked {
        std::shared_ptr<const TGIFDataBlock> Block;
        size_t Offset = 0, Size = 0;
        int32_t Width = 0, Height = 0;
        bool Interlaced = false;
        uint8_t Fill = 0;  // pixels the data do not reach
        // The picture told when the data give fewer pixels than the frame has, and the frame's
        // separator (a file position), which it names.
        TGIFPicture* Owner = nullptr;
        int64_t Separator = -1;
    };

    TGIFPixelBuffer() = default;
    TGIFPixelBuffer(TGIFPixelBuffer&& other) noexcept { *this = std::move(other); }
    TGIFPixelBuffer& operator=(TGIFPixelBuffer&& other) noexcept;

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    uint8_t* data() {
        expand();
        return data_.get();
    }
    const uint8_t* data() const {
        expand();
        return data_.get();
    }
    uint8_t operator[](size_t i) const { return data()[i]; }
    // Writes the size() pixels into dest, decoding them when they are deferred; they stay deferred.
    void CopyTo(uint8_t* dest) const;
    void clear();
    // Uninitialised bytes; EOutOfMemory when they cannot be had.
    void allocate(size_t n);
    // Takes over n uninitialised bytes as the pixels.
    void adopt(std::unique_ptr<uint8_t[]> bytes, size_t n);
    // Hands the expanded pixels over to into and empties the buffer; their size, 0 when there are
    // none (a deferred buffer keeps its data).
    size_t release(std::unique_ptr<uint8_t[]>& into);
    // Holds packed in place of Width x Height pixels, decoded on first use.
    void Defer(TPacked packed);
    bool Deferred() const { return deferred_.load(std::memory_order_acquire); }

private:
    void expand() const {
        if (deferred_.load(std::memory_order_acquire)) expandSlow();
    }
    void expandSlow() const;
    void decodePacked(uint8_t* dest) const;

    mutable std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    mutable std::unique_ptr<TPacked> packed_;
    mutable std::atomic<bool> deferred_{false};
    mutable std::mutex expandLock_;
};

// The transparency mask of a frame: 1 bit per pixel, most significant first, 1 = transparent,
// rows padded to 16 bits.
struct TGIFMask {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RowBytes = 0;
    std::vector<uint8_t> Bits;
    bool IsTransparent(int32_t x, int32_t y) const {
        return (Bits[size_t(y) * size_t(RowBytes) + size_t(x >> 3)] & (0x80 >> (x & 7))) != 0;
    }
};

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFPicture& owner);
    ~TGIFSubImage() override;

    TGIFPicture& Owner() const { return *image_; }

    // 1 left, 2 top, 3 width, 4 height of the image descriptor; 0 for any other index.
    uint16_t GetDescriptorValue(int32_t index) const;
    void SetDescriptorValue(int32_t index, uint16_t value);
    const TImageDescriptor& Descriptor() const { return descriptor_; }
    TRect GetBoundsRect() const;
    bool GetInterlaced() const { return (descriptor_.PackedFields & 0x40) != 0; }
    // The local map when it has entries, else the global one when it has, else the empty local.
    const TGIFColorMap& GetActiveColorMap() const;
    TGIFLocalColorMap& ColorMap() { return colorMap_; }
    const TGIFLocalColorMap& ColorMap() const { return colorMap_; }
    int32_t GetColorResolution() const { return colorMap_.GetBitsPerPixel() - 1; }
    int32_t GetBitsPerPixel() const { return colorMap_.GetBitsPerPixel(); }
    bool GetEmpty() const;

    TGIFExtensionList& Extensions() { return extensions_; }
    const TGIFExtensionList& Extensions() const { return extensions_; }
    TGIFGraphicControlExtension* GraphicControlExtension() const { return gce_; }
    bool Transparent() const { return transparent_; }

    // Pixels: Width x Height colour indices, top row first. A frame read from a file keeps its
    // compressed data until its pixels are first asked for (PixelBytes and GetEmpty do not ask).
    const uint8_t* Data() const { return pixels_.empty() ? nullptr : pixels_.data(); }
    int64_t PixelBytes() const { return static_cast<int64_t>(pixels_.size()); }
    bool PixelsDeferred() const { return pixels_.Deferred(); }
    // Writes the PixelBytes() pixel indices into dest without keeping them: a frame that holds its
    // compressed data decodes them into dest and goes on holding only them.
    void CopyPixels(uint8_t* dest) const { pixels_.CopyTo(dest); }
    // Fresh zeroed pixels of the descriptor's size (none when it is 0); EOutOfMemory over the budget.
    void NewImage() { newImage(true); }
    void FreeImage();
    // Row of the pixels (allocated first when there are none); nullptr outside the frame.
    uint8_t* GetScanline(int32_t row);
    uint8_t PixelAt(int32_t x, int32_t y) const;

    void Clear();
    void Assign(const TGIFSubImage& source);
    // Another picture as this frame: at most 8 bits per pixel keep indices and palette, deeper
    // pictures are reduced with the image's Reduction, Diffusion and QuantizeBits; other graphics
    // are drawn into a bitmap first. Transparent pixels become a transparent colour.
    void Assign(const TGraphic& source);
    void Assign(const TPicture& source);
    // Pixels whose mask byte is not 0 (one per pixel, rows from the top) become a new transparent
    // colour, after the map is ordered by use; a full or empty map stays opaque.
    void ImportTransparencyMask(const std::vector<uint8_t>& mask);
    void LoadFromStream(TStream& stream);
    // 2 ("89a") with a sorted local map or any extension, else 1 ("87a").
    int32_t GetVersion() const override;
    // The extensions, the image descriptor, the local map and the compressed pixels. The packed
    // byte is prepared first (a frame with a local map is written row by row).
    void SaveToStream(TStream& stream);
    // Cuts the rows and columns of a transparent frame that hold only its transparent colour; a
    // frame with nothing else becomes empty.
    void CropTransparentBorder();
    // Pixels that show what previous (the frame underneath) shows already become transparent.
    void MergeWithPrevious(TGIFSubImage* previous);
    // Bits a code needs for the largest pixel value (at least 1); 0 for an empty frame.
    int32_t PixelBits() const;

    // The frame as an 8-bit bitmap with its palette, made on first use and owned by the frame. An
    // empty frame answers a black bitmap of its size.
    TBitmap& GetBitmap();
    // The cached bitmap, nullptr when none is made (or the frame is empty).
    TBitmap* BitmapOrNull();
    void FreeBitmap();
    void FreeMask();
    const TGIFMask* Mask() const { return mask_.get(); }
    TGIFPalette GetPalette();
    void SetPalette(TGIFPalette palette);
    // Into a bitmap: a copy of GetBitmap.
    void AssignTo(TBitmap& dest);

    // Draws the frame into rect of the canvas: scaled (or tiled at its own size) and, with
    // doTransparent, through its transparency mask.
    void Draw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);
    // With doTile Draw as given, otherwise Draw into the frame's rectangle scaled into rect.
    void StretchDraw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);
    TRect ScaleRect(const TRect& dest) const;

private:
    friend class TGIFGraphicControlExtension;
    friend class TGIFGlobalColorMap;
    friend class TGIFLocalColorMap;
    friend class TGIFExtensionList;
    friend class TGIFPicture;
    friend class TGIFPainter;
    friend class TGIFPictureList;
    void newImage(bool zero);
    void AssignBitmap(const TBitmap& source);
    void importRows(const TBitmap& bmp);
    void applyBounds(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
    // The pixels from the image data at the parser's position; position is the separator's.
    void decodePixels(TGifContainerReader& gif, int64_t position);
    bool ensureMask();
    TBitmap* makeBitmap();
    // The pixels a conversion reads (under the picture's bitmap lock).
    const uint8_t* conversionPixels();
    void plainConversion(TBitmap& bmp);
    void ditheredConversion(TBitmap& bmp);

    TImageDescriptor descriptor_;
    TGIFLocalColorMap colorMap_;
    TGIFExtensionList extensions_;
    TGIFPixelBuffer pixels_;
    std::unique_ptr<TBitmap> bitmap_;
    std::unique_ptr<TBitmap> emptyBitmap_;
    std::unique_ptr<TGIFMask> mask_;
    bool maskStale_ = true;
    TGIFPalette palette_;
    bool transparent_ = false;
    bool descriptorRead_ = false;
    bool sizeRefused_ = false;  // the descriptor claimed more pixels than the data could hold
    TGIFGraphicControlExtension* gce_ = nullptr;
};

// The frame list of a picture.
class TGIFPictureList {
public:
    explicit TGIFPictureList(TGIFPicture* image = nullptr) : image_(image) {}
    int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
    int32_t Count() const { return GetCount(); }
    // Raises EListError "List index out of bounds (%d)" for an index outside the list.
    TGIFSubImage& GetImage(int32_t index) const;
    TGIFSubImage& operator[](int32_t index) const { return GetImage(index); }
    int32_t Add(std::unique_ptr<TGIFSubImage> image);
    void Delete(int32_t index);
    void Clear();
    void LoadFromStream(TStream& stream);

private:
    friend class TGIFSubImage;
    TGIFPicture* image_;
    std::vector<std::unique_ptr<TGIFSubImage>> items_;
};

}  // namespace zv
