/*
 * Holds the colour tables of a GIF and the screen header that carries the global one. A map keeps
 * its triples in a vector of capacity_ entries, of which the first count_ are in use. Adding or
 * deleting a colour calls ColorsChanged, through which the global map resets the palette of its
 * image and a local map that of its frame. The header reads its screen fields first, because the
 * packed byte tells whether a global table follows and how long it is.
 */
#include "formats/GIFPicture.h"

#include <cstring>

#include "formats/GIFBlocks.h"

namespace zv {

using namespace gifio;

TGIFPalette GifCreateWebPalette() {
    static const TGIFPalette web = [] {
        auto p = std::make_shared<std::vector<TRGBQuad>>(216);
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) {
                    // Red counts slowest and blue fastest, with levels 51 apart: r = 1, g = 2, b =
                    // 3 lands at 36 + 12 + 3 = 51 and holds (51, 102, 153). TWebColorLookup
                    // computes its indexes by the same formula, so the two must change together.
                    TRGBQuad& q = (*p)[size_t(r * 36 + g * 6 + b)];
                    q.rgbRed = static_cast<uint8_t>(51 * r);
                    q.rgbGreen = static_cast<uint8_t>(51 * g);
                    q.rgbBlue = static_cast<uint8_t>(51 * b);
                }
        return TGIFPalette(std::move(p));
    }();
    return web;
}

// ---- items

void TGIFItem::Warning(int32_t severity, const std::string& message) const {
    // An item that belongs to no image drops its warnings.
    if (image_) image_->Warning(this, severity, message);
}

// ---- colour maps

void TGIFColorMap::ColorToTriple(TColor color, TGIFColor& triple) {
    triple.Red = GetRValue(color);
    triple.Green = GetGValue(color);
    triple.Blue = GetBValue(color);
}

TColor TGIFColorMap::TripleToColor(const TGIFColor& t) {
    return RGB(t.Red, t.Green, t.Blue);
}

// Leaves no capacity, so the next SetCapacity starts from black entries. ColorsChanged is not
// called here; the imports and Assign call it once their entries are in place.
void TGIFColorMap::Clear() {
    triples_.clear();
    count_ = capacity_ = 0;
    Sorted = false;
}

void TGIFColorMap::SetCapacity(int32_t size) {
    if (size < capacity_) return;
    // Above 16 the size is rounded up to a multiple of 32: 17 gives 32, 33 gives 64 and 256 stays
    // 256.
    int32_t cap = size <= 16 ? 16 : ((size + 31) / 32) * 32;
    cap = std::min(cap, 256);
    triples_.resize(static_cast<size_t>(cap));
    capacity_ = cap;
}

void TGIFColorMap::LoadFromStream(TGifContainerReader& gif, int32_t n) {
    Clear();
    n = std::clamp(n, 0, 256);
    SetCapacity(n);
    // A triple is exactly three bytes, so the table can be read straight into the vector. The
    // clamp and SetCapacity above make room for n entries.
    gif.ReadColorTable(reinterpret_cast<uint8_t*>(triples_.data()), n);
    count_ = n;
}

void TGIFColorMap::SaveToStream(TStream& stream, int32_t bits) const {
    if (count_ == 0) return;
    stream.WriteBuffer(triples_.data(), int64_t(count_) * 3);
    // The table is filled up to a power of two: 5 entries need 3 bits, so 3 black ones follow to
    // make 8. With bits = 4 it would be 11, making 16.
    const int32_t total = 1 << std::clamp(std::max(GetBitsPerPixel(), bits), 1, 8);
    const uint8_t black[3] = {0, 0, 0};
    for (int32_t i = count_; i < total; ++i) stream.WriteBuffer(black, 3);
}

int32_t TGIFColorMap::GetBitsPerPixel() const {
    if (count_ == 0) return 0;
    // Starting at 1 gives a single entry one bit; 2 entries also give 1, 3 give 2 and 256 give 8.
    int32_t b = 1;
    while ((1 << b) < count_) ++b;
    return b;
}

int32_t TGIFColorMap::FindColor(TColor color) const {
    TGIFColor t;
    ColorToTriple(color, t);
    // The direction matters only when a colour occurs twice: if it sits at 2 and 7, a sorted table
    // answers 2 and an unsorted one 7.
    if (Sorted) {
        for (int32_t i = 0; i < count_; ++i)
            if (triples_[size_t(i)] == t) return i;
    } else {
        for (int32_t i = count_ - 1; i >= 0; --i)
            if (triples_[size_t(i)] == t) return i;
    }
    return -1;
}

int32_t TGIFColorMap::Add(TColor color) {
    if (count_ >= 256) {
        // A full table cannot grow: the nearest colour it holds stands in.
        gifError("Color table overflow");
        // NearestPaletteIndex takes quads, so the triples are converted first. The table itself
        // stays as it was.
        std::vector<TRGBQuad> pal(256);
        for (size_t i = 0; i < 256; ++i) {
            pal[i].rgbRed = triples_[i].Red;
            pal[i].rgbGreen = triples_[i].Green;
            pal[i].rgbBlue = triples_[i].Blue;
        }
        return NearestPaletteIndex(pal, color);
    }
    if (count_ >= capacity_) SetCapacity(count_ + 1);
    ColorToTriple(color, triples_[size_t(count_)]);
    ++count_;
    // The colour was put at the end whatever its rank, so the table can no longer count as sorted.
    Sorted = false;
    ColorsChanged();
    return count_ - 1;
}

int32_t TGIFColorMap::AddIfAbsent(TColor color) {
    const int32_t i = FindColor(color);
    return i >= 0 ? i : Add(color);
}

void TGIFColorMap::DeleteColor(int32_t index) {
    if (index < 0 || index >= count_) {
        gifError("Invalid color index");
        return;
    }
    // Later entries move down by one, and pixels that hold their indexes are not adjusted here.
    // The push_back keeps the vector at capacity_ entries.
    triples_.erase(triples_.begin() + index);
    triples_.push_back(TGIFColor{});
    --count_;
    Sorted = false;
    ColorsChanged();
}

TColor TGIFColorMap::ColorAt(int32_t index) const {
    // Tested before the index, since falling back to entry 0 needs at least one entry.
    if (count_ == 0) {
        gifError("Color table is empty");
        return clBlack;
    }
    if (index < 0 || index >= count_) {
        Warning(1, "Invalid color index");
        index = 0;
    }
    return TripleToColor(triples_[size_t(index)]);
}

void TGIFColorMap::ImportPalette(const std::vector<TRGBQuad>& palette) {
    Clear();
    // Colours past the 256th are dropped.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(palette.size(), 256));
    if (n == 0) return;
    SetCapacity(n);
    for (int32_t i = 0; i < n; ++i) {
        triples_[size_t(i)].Red = palette[size_t(i)].rgbRed;
        triples_[size_t(i)].Green = palette[size_t(i)].rgbGreen;
        triples_[size_t(i)].Blue = palette[size_t(i)].rgbBlue;
    }
    count_ = n;
    ColorsChanged();
}

void TGIFColorMap::ImportQuads(const TRGBQuad* quads, int32_t n) {
    Clear();
    n = std::clamp(n, 0, 256);
    if (n == 0 || !quads) return;
    SetCapacity(n);
    for (int32_t i = 0; i < n; ++i) {
        triples_[size_t(i)].Red = quads[i].rgbRed;
        triples_[size_t(i)].Green = quads[i].rgbGreen;
        triples_[size_t(i)].Blue = quads[i].rgbBlue;
    }
    count_ = n;
    ColorsChanged();
}

TGIFPalette TGIFColorMap::ExportPalette() const {
    if (count_ == 0) return nullptr;
    auto p = std::make_shared<std::vector<TRGBQuad>>(static_cast<size_t>(count_));
    for (int32_t i = 0; i < count_; ++i) {
        TRGBQuad& q = (*p)[size_t(i)];
        q.rgbRed = triples_[size_t(i)].Red;
        q.rgbGreen = triples_[size_t(i)].Green;
        q.rgbBlue = triples_[size_t(i)].Blue;
    }
    return p;
}

void TGIFColorMap::Assign(const TGIFColorMap& source) {
    // Without this test, Clear would wipe the source before it is copied.
    if (&source == this) return;
    Clear();
    capacity_ = source.capacity_;
    count_ = source.count_;
    Sorted = source.Sorted;
    triples_.assign(static_cast<size_t>(capacity_), TGIFColor{});
    // Only the entries in use are copied; the spare ones stay black.
    std::copy(source.triples_.begin(), source.triples_.begin() + count_, triples_.begin());
    ColorsChanged();
}

void TGIFGlobalColorMap::Warning(int32_t severity, const std::string& message) const {
    if (header_.Image()) header_.Image()->Warning(this, severity, message);
}

void TGIFGlobalColorMap::ColorsChanged() {
    if (header_.Image()) header_.Image()->SetPalette(nullptr);
}

void TGIFLocalColorMap::Warning(int32_t severity, const std::string& message) const {
    frame_.Owner().Warning(this, severity, message);
}

void TGIFLocalColorMap::ColorsChanged() {
    frame_.SetPalette(nullptr);
}

// ---- header

void TGIFHeader::Clear() {
    ColorMap.Clear();
    Width = Height = 0;
    PackedFields = BackgroundColorIndex = AspectRatio = 0;
}

void TGIFHeader::UpdatePackedFields() {
    if (ColorMap.Count() == 0) {
        PackedFields = 0;
        return;
    }
    const int bpp = std::max(1, ColorMap.GetBitsPerPixel());
    // Bit 7 marks the table as present, bits 4 to 6 and 0 to 2 both hold the bit count less one,
    // and bit 3 is the sort flag. Five unsorted colours need 3 bits: 0x80 + 0x20 + 0x02 = 0xA2.
    PackedFields = static_cast<uint8_t>(0x80 | ((bpp - 1) << 4) | (ColorMap.Sorted ? 0x08 : 0) | (bpp - 1));
}

void TGIFHeader::LoadFromStream(TStream& stream) {
    TGifItemReader gif(stream, *this);
    const int64_t start = stream.GetPosition();
    TGifScreen screen = gif.ReadScreen();
    const auto isGif = [&] {
        // Only the first three bytes are compared, ignoring case. The lambda refers to screen, so
        // its second call tests the bytes that were read again.
        return std::toupper(static_cast<unsigned char>(screen.Bytes[0])) == 'G' &&
               std::toupper(static_cast<unsigned char>(screen.Bytes[1])) == 'I' &&
               std::toupper(static_cast<unsigned char>(screen.Bytes[2])) == 'F';
    };
    if (!isGif()) {
        // Some writers put a four-byte prefix in front of the signature.
        stream.Seek(start + 4, soBeginning);
        screen = gif.ReadScreen();
        if (!isGif()) {
            gif.Fail(kGifNoSignature, start);
            gifError("Invalid GIF signature");
        }
    }
    // The fields the stream holds; the others keep their values.
    const int32_t got = std::max(0, screen.Got - 6);
    // With the 6 signature bytes taken off, got counts descriptor bytes. If 4 arrived, both sizes
    // are set and the last three fields are left alone.
    if (got >= 2) Width = screen.Width();
    if (got >= 4) Height = screen.Height();
    if (got >= 5) PackedFields = screen.Packed();
    if (got >= 6) BackgroundColorIndex = screen.Background();
    if (got >= 7) AspectRatio = screen.Aspect();
    // The low three bits give the table length: 0 means 2 entries, 7 means 256.
    if (PackedFields & 0x80)
        ColorMap.LoadFromStream(gif, 2 << (PackedFields & 7));
    else
        ColorMap.Clear();
}

void TGIFHeader::Assign(const TGIFHeader& source) {
    Width = source.Width;
    Height = source.Height;
    PackedFields = source.PackedFields;
    BackgroundColorIndex = source.BackgroundColorIndex;
    AspectRatio = source.AspectRatio;
    ColorMap.Assign(source.ColorMap);
}

}  // namespace zv
