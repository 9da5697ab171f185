#pragma once
// Colour maps of a GIF (the global one of the logical screen and the local ones of frames) and the
// logical screen descriptor that holds the global map.

#include <array>

#include "formats/GIFTypes.h"

namespace zv {

class TGifContainerReader;

// ---- colour maps

struct TGIFColor {
    uint8_t Red = 0, Green = 0, Blue = 0;
    friend bool operator==(const TGIFColor&, const TGIFColor&) = default;
};
static_assert(sizeof(TGIFColor) == 3);

class TGIFColorMap {
public:
    TGIFColorMap() = default;
    virtual ~TGIFColorMap() = default;
    TGIFColorMap(const TGIFColorMap&) = delete;
    TGIFColorMap& operator=(const TGIFColorMap&) = delete;

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    bool Sorted = false;
    const TGIFColor* Triples() const { return triples_.data(); }

    static void ColorToTriple(TColor color, TGIFColor& triple);
    static TColor TripleToColor(const TGIFColor& triple);

    void Clear();
    // Grows only: 16 for up to 16 entries, else a multiple of 32, at most 256.
    void SetCapacity(int32_t size);
    // Reads n entries (a short read leaves the rest as allocated).
    void LoadFromStream(TGifContainerReader& gif, int32_t n);
    // The entries, then black ones up to 2 ^ max(GetBitsPerPixel, bits).
    void SaveToStream(TStream& stream, int32_t bits = 0) const;
    int32_t GetBitsPerPixel() const;
    // Exact match; -1 when absent. Sorted tables answer the first match, others the last.
    int32_t FindColor(TColor color) const;
    // Appends; a full table (256 entries) answers the nearest existing entry instead.
    int32_t Add(TColor color);
    int32_t AddIfAbsent(TColor color);
    // Bad indexes are ignored.
    void DeleteColor(int32_t index);
    // A bad index warns "Invalid color index" and answers entry 0; an empty table answers black.
    TColor ColorAt(int32_t index) const;
    void ImportPalette(const std::vector<TRGBQuad>& palette);
    void ImportQuads(const TRGBQuad* quads, int32_t n);
    // The colour table of a bitmap with a palette (up to 256 entries).
    void ImportDIBColorTable(const TBitmap& bitmap);
    // One entry per colour; nullptr for an empty table.
    TGIFPalette ExportPalette() const;
    void Assign(const TGIFColorMap& source);

    // (use count, colour index) for each entry.
    using THistogram = std::array<std::pair<uint32_t, int32_t>, 256>;
    // Reorders the entries by use, most used first, remapping the pixels of the frames that use
    // this map and dropping unused colours from the end. False with fewer than two entries.
    bool DoOptimize();

    virtual void Warning(int32_t severity, const std::string& message) const = 0;
    virtual void ColorsChanged() = 0;
    // Adds the pixels of the frames whose active map this is (the pairs start as (0, i)).
    virtual void CountUse(THistogram& histogram) const = 0;
    // Replaces those pixels p by map[p] and moves their transparent indexes along.
    virtual void RemapPixels(const std::array<uint8_t, 256>& map) = 0;
    virtual bool TryOptimize() = 0;

private:
    std::vector<TGIFColor> triples_;  // capacity_ entries
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader& header) : header_(header) {}
    void Warning(int32_t severity, const std::string& message) const override;
    void ColorsChanged() override;
    void CountUse(THistogram& histogram) const override;
    void RemapPixels(const std::array<uint8_t, 256>& map) override;
    bool TryOptimize() override;

private:
    TGIFHeader& header_;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage& frame) : frame_(frame) {}
    void Warning(int32_t severity, const std::string& message) const override;
    void ColorsChanged() override;
    void CountUse(THistogram& histogram) const override;
    void RemapPixels(const std::array<uint8_t, 256>& map) override;
    bool TryOptimize() override;

private:
    TGIFSubImage& frame_;
};

// ---- header

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFPicture* image) : TGIFItem(image), ColorMap(*this) {}
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PackedFields = 0;
    uint8_t BackgroundColorIndex = 0;
    uint8_t AspectRatio = 0;
    TGIFGlobalColorMap ColorMap;

    void Clear();
    // Packed byte worked out from the colour map.
    void UpdatePackedFields();
    // The packed byte of a file being written: the global map's presence, sort flag and size
    // (tableBits, at least its own bits per pixel) and the image's colour resolution.
    void Prepare(int32_t tableBits);
    void LoadFromStream(TStream& stream);
    void Assign(const TGIFHeader& source);
};

}  // namespace zv
