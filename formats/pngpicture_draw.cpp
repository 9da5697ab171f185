// Drawing the picture object and its pixel access: the transparency mode, drawing opaque, with one
// transparent colour or blended through alpha, conversion into bitmaps, single pixels and resizing.

#include <algorithm>
#include <cstring>

#include "formats/pngpicture.h"
#include "formats/pngprivate.h"
#include "formats/pngtexts.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/exceptions.h"
#include "platform/graphics/stretch.h"

namespace zv {

using namespace pngdetail;

namespace {

// The index of an indexed pixel of the image store.
uint32_t indexAt(const TChunkIHDR& h, const uint8_t* row, int32_t x) {
    // BitCount is the pixel size of the store, which can differ from the PNG depth: 2-bit samples
    // are held as 4-bit pixels. The leftmost pixel sits in the highest bits, so at 1 bit column 10
    // is byte 1, shift 5, and at 4 bits an even column is the high half of its byte.
    switch (h.BitCount()) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 4:
            return (x & 1) ? row[x >> 1] & 0x0Fu : uint32_t(row[x >> 1] >> 4);
        default:
            return row[x];
    }
}

// Pixels of 1 and 4 bits share a byte, so the pixel's own bits are cleared before the new ones go
// in; a plain store would wipe its neighbours.
void putIndex(const TChunkIHDR& h, uint8_t* row, int32_t x, uint32_t v) {
    switch (h.BitCount()) {
        case 1: {
            const int shift = 7 - (x & 7);
            row[x >> 3] = uint8_t((row[x >> 3] & ~(1u << shift)) | ((v & 1u) << shift));
            break;
        }
        case 4:
            row[x >> 1] =
                (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F)) : uint8_t((row[x >> 1] & 0x0F) | (v << 4));
            break;
        default:
            row[x] = uint8_t(v);
            break;
    }
}

uint16_t key16(const TChunktRNS& t, int at) {
    return LoadBE16(t.AlphaValues.data() + at);
}

// Expands rows of the image store into blue, green, red, alpha lines, with the image's
// transparency as alpha.
class TPixelReader {
public:
    // Row reads trns_ of grey, RGB and palette images without a null test once mode_ is not 0,
    // because GetTransparencyMode gives them such a mode only when the tRNS chunk exists. The
    // reader must not outlive the picture or a change of its chunks.
    explicit TPixelReader(const TPNGPicture& png)
        : png_(png),
          h_(png.GetHeader()),
          trns_(png.Chunks.ItemFromClass<TChunktRNS>()),
          plte_(png.Chunks.ItemFromClass<TChunkPLTE>()),
          mode_(png.GetTransparencyMode()) {}

    // Pixels 0..Width-1 of row y; a palette index without a PLTE entry raises EPngError when
    // strict (drawing with alpha), else shows black.
    void Row(int32_t y, uint8_t* out, bool strict) const {
        const uint8_t* dib = h_.GetScanline(y);
        const uint8_t* low = const_cast<TChunkIHDR&>(h_).GetExtraScanline(y);
        const uint8_t* alpha = h_.GetAlphaScanline(y);
        const int32_t w = static_cast<int32_t>(h_.Width);
        const auto& table = h_.Image.Palette();
        // The table can be longer than the PLTE chunk: with 16 table colours and 10 PLTE entries,
        // index 12 counts as missing.
        const uint32_t entries = plte_ ? std::min<uint32_t>(plte_->Count, static_cast<uint32_t>(table.size()))
                                       : static_cast<uint32_t>(table.size());
        for (int32_t x = 0; x < w; ++x, out += 4) {
            uint8_t a = 255;
            // Tested before HasPalette, since such an image may have a palette too: its store
            // bytes are the grey levels themselves and go out without a lookup.
            if (h_.ColorType == COLOR_GRAYSCALEALPHA) {
                out[0] = out[1] = out[2] = dib[x];
                a = alpha[x];
            } else if (h_.HasPalette) {
                const uint32_t i = indexAt(h_, dib, x);
                if (h_.ColorType == COLOR_PALETTE && i >= entries) {
                    if (strict) throw EPngError(pngtexts::EPngNoSuchPaletteEntryText);
                    out[0] = out[1] = out[2] = 0;
                } else {
                    out[0] = table[i].rgbBlue;
                    out[1] = table[i].rgbGreen;
                    out[2] = table[i].rgbRed;
                }
                // tRNS may list fewer alphas than there are colours: with 3 bytes of data, indices
                // 3 and up are opaque.
                if (mode_ != 0 && h_.ColorType == COLOR_PALETTE) a = i < trns_->DataSize ? trns_->AlphaValues[i] : 255;
                if (mode_ == 1 && h_.ColorType == COLOR_GRAYSCALE) a = isGreyKey(i, low ? low[x] : 0) ? 0 : 255;
            } else {
                std::memcpy(out, dib + 3 * x, 3);
                if (alpha) a = alpha[x];
                if (mode_ == 1) {
                    // A filled KeyMask was decided from the file's samples before gamma. It wins
                    // over comparing stored colours, where two different samples may have become
                    // equal.
                    const bool key = h_.KeyMask.empty() ? isColourKey(dib + 3 * x, low ? low + 3 * x : nullptr)
                                                        : h_.KeyMask[size_t(y) * h_.Width + size_t(x)] != 0;
                    a = key ? 0 : 255;
                }
            }
            out[3] = a;
        }
    }

    // The transparent colour of mode 1 (0 otherwise).
    TColor KeyColour() const {
        if (!trns_) return 0;
        const auto& g = png_.GammaTable;
        switch (h_.ColorType) {
            case COLOR_GRAYSCALE: {
                const uint16_t k = key16(*trns_, 0);
                const uint32_t i = h_.BitDepth == 16 ? uint32_t(k >> 8) : greyIndex(k);
                const auto& table = h_.Image.Palette();
                return i < table.size() ? RGB(table[i].rgbRed, table[i].rgbRed, table[i].rgbRed) : 0;
            }
            case COLOR_RGB: {
                // The key holds raw samples, so it takes the same way through the gamma table as
                // the stored pixels did.
                auto c = [&](int at) {
                    return g[h_.BitDepth == 16 ? key16(*trns_, at) >> 8 : key16(*trns_, at) & 0xFF];
                };
                return RGB(c(0), c(2), c(4));
            }
            case COLOR_PALETTE: {
                const auto& table = h_.Image.Palette();
                // The first entry with alpha 0 gives the colour. Without one the result is 0,
                // which is also the value of black.
                for (uint32_t i = 0; i < trns_->DataSize && i < table.size(); ++i)
                    if (trns_->AlphaValues[i] == 0) return RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
                return 0;
            }
            default:
                return 0;
        }
    }

private:
    // The stored pixel value of a grey key: 2-bit samples are held times 5.
    uint32_t greyIndex(uint16_t key) const {
        // The key is cut to the sample's width, then scaled as the row store scales pixels: at 2
        // bits a key of 2 becomes index 10.
        const uint32_t mask = (1u << h_.BitDepth) - 1;
        return (key & mask) * (h_.BitDepth == 2 ? 5 : 1);
    }
    bool isGreyKey(uint32_t index, uint8_t low) const {
        // Grey samples are stored without gamma, which sits in the palette ramp, so the raw key is
        // compared. At 16 bits 0x1234 needs index 0x12 and low byte 0x34.
        const uint16_t k = key16(*trns_, 0);
        if (h_.BitDepth == 16) return index == uint32_t(k >> 8) && low == (k & 0xFF);
        return index == greyIndex(k);
    }
    // 16-bit keys match whole samples; the store holds the samples through the gamma table.
    bool isColourKey(const uint8_t* bgr, const uint8_t* low) const {
        const auto& g = png_.GammaTable;
        // The key runs red, green, blue and the pixel blue, green, red, hence 2 - c.
        for (int c = 0; c < 3; ++c) {
            const uint16_t k = key16(*trns_, 2 * c);
            if (h_.BitDepth == 16) {
                if (bgr[2 - c] != g[k >> 8] || (low && low[2 - c] != g[k & 0xFF])) return false;
            } else if (bgr[2 - c] != g[k & 0xFF]) {
                return false;
            }
        }
        return true;
    }

    const TPNGPicture& png_;
    const TChunkIHDR& h_;
    const TChunktRNS* trns_;
    const TChunkPLTE* plte_;
    int32_t mode_;
};

TRect normalized(const TRect& r) {
    return TRect{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                 std::max(r.Top, r.Bottom)};
}

// Lays the image over the destination through its alpha: D = (S * A + 255 + (255 - A) * D) div 256,
// each destination pixel taking the nearest source pixel (truncated coordinates).
void drawBlended(const TPNGPicture& png, TBitmap& dest, const TRect& rect, bool strict) {
    const TRect r = normalized(rect);
    if (r.IsEmpty()) return;
    // Only pixels inside the destination are visited, but source positions are still measured from
    // r, so a rectangle partly outside keeps its scale and offset.
    const TRect clip = IntersectRect(r, Rect(0, 0, dest.Width(), dest.Height()));
    if (clip.IsEmpty()) return;
    const int32_t w = png.Width(), h = png.Height();
    const int64_t W = r.Width(), H = r.Height();
    std::vector<int32_t> srcX(static_cast<size_t>(clip.Width()));
    // Source columns are worked out once for all rows. A picture 4 wide drawn 10 wide gives 0 0 0
    // 1 1 2 2 2 3 3. As x stays below r.Right, the result stays below w.
    for (int32_t x = clip.Left; x < clip.Right; ++x)
        srcX[static_cast<size_t>(x - clip.Left)] = static_cast<int32_t>(int64_t(x - r.Left) * w / W);
    TPixelReader reader(png);
    std::vector<uint8_t> line = AllocateBytes(int64_t(w) * 4);
    // When enlarging, several destination rows share one source row, which is expanded once. The
    // -1 matches no row, so the first one is read.
    int32_t lineRow = -1;
    const TPixelFormat pf = dest.PixelFormat();
    // Pixels of 24 and 32 bits are changed in place, a fourth byte staying as it was; other
    // formats go through GetPixel and PutPixel.
    const bool direct = pf == TPixelFormat::pf24bit || pf == TPixelFormat::pf32bit;
    const int32_t step = pf == TPixelFormat::pf32bit ? 4 : 3;
    for (int32_t y = clip.Top; y < clip.Bottom; ++y) {
        const auto sy = static_cast<int32_t>(int64_t(y - r.Top) * h / H);
        if (sy != lineRow) {
            reader.Row(sy, line.data(), strict);
            lineRow = sy;
        }
        uint8_t* drow = direct ? dest.ScanLine(y) : nullptr;
        for (int32_t x = clip.Left; x < clip.Right; ++x) {
            const uint8_t* s = line.data() + 4 * srcX[static_cast<size_t>(x - clip.Left)];
            const uint32_t a = s[3];
            // The formula would give D back for alpha 0, so the skip only saves work.
            if (a == 0) continue;
            uint8_t px[3];
            uint8_t* d = px;
            if (direct) {
                d = drow + step * x;
            } else {
                const TColor c = dest.GetPixel(x, y);
                px[0] = GetBValue(c);
                px[1] = GetGValue(c);
                px[2] = GetRValue(c);
            }
            // With S 200, A 128 and D 100 the sum is 25600 + 255 + 12700 = 38555, which gives 150.
            // The added 255 makes alpha 255 return S exactly, and the sum cannot pass 65280, so
            // the byte does not overflow.
            for (int k = 0; k < 3; ++k) d[k] = uint8_t((s[k] * a + 255 + (255 - a) * d[k]) >> 8);
            if (!direct) dest.PutPixel(x, y, RGB(px[2], px[1], px[0]));
        }
    }
}

}  // namespace

int32_t TPNGPicture::GetTransparencyMode() const {
    if (!HasHeader()) return 0;
    const TChunkIHDR& h = GetHeader();
    const TChunktRNS* t = Chunks.ItemFromClass<TChunktRNS>();
    // Mode 0 is opaque, 1 has one transparent colour and 2 has alpha per pixel or palette entry. A
    // tRNS chunk too short for its key, 2 bytes for grey and 6 for RGB, counts as absent. Types
    // with an alpha channel ignore tRNS.
    switch (h.ColorType) {
        case COLOR_GRAYSCALE:
            return t && t->DataSize >= 2 ? 1 : 0;
        case COLOR_RGB:
            return t && t->DataSize >= 6 ? 1 : 0;
        case COLOR_PALETTE:
            return !t || t->DataSize == 0 ? 0 : t->SingleColor ? 1 : 2;
        case COLOR_GRAYSCALEALPHA:
        case COLOR_RGBALPHA:
            return 2;
        default:
            return 0;
    }
}

TColor TPNGPicture::GetTransparentColor() const {
    if (!HasHeader()) return 0;
    return TPixelReader(*this).KeyColour();
}

TColor TChunktRNS::GetTransparentColor() const {
    return Owner().GetTransparentColor();
}

uint8_t TPNGPicture::GetAlpha(int32_t x, int32_t y) const {
    // Outside the picture the answer is 0, as for a fully transparent pixel. Each call expands a
    // whole row to read one byte, which is slow in a loop over many pixels.
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    std::vector<uint8_t> line = AllocateBytes(int64_t(Width()) * 4);
    TPixelReader(*this).Row(y, line.data(), false);
    return line[static_cast<size_t>(x) * 4 + 3];
}

void TPNGPicture::Draw(TCanvas& canvas, const TRect& rect) const {
    if (Empty() || !HasHeader() || GetHeader().Image.Empty()) return;
    // Mode 2 alone draws strictly: there a palette index without an entry raises EPngError, while
    // in mode 1 it counts as black.
    const int32_t mode = GetTransparencyMode();
    if (mode == 0) {
        StretchBlt(canvas.Bitmap(), rect, GetHeader().Image, Rect(0, 0, Width(), Height()), COLORONCOLOR);
        return;
    }
    // One transparent colour shows the destination where the pixel is that colour; with alpha
    // the image is blended over it.
    drawBlended(*this, canvas.Bitmap(), rect, mode == 2);
}

void TPNGPicture::AssignTo(TBitmap& dest) const {
    const TChunkIHDR& h = GetHeader();
    const int32_t mode = GetTransparencyMode();
    // An indexed picture without alpha is handed over as stored. The others are redrawn at 24
    // bits, where alpha can be applied but not kept.
    if (mode != 2 && h.HasPalette && h.ColorType != COLOR_GRAYSCALEALPHA) {
        dest.Assign(h.Image);
    } else {
        dest.FreeImage();
        dest.SetPixelFormat(TPixelFormat::pf24bit);
        dest.SetSize(Width(), Height());
        Draw(dest.Canvas(), Rect(0, 0, Width(), Height()));
    }
    // Set in both cases, so a flag left from an earlier picture is cleared.
    dest.SetTransparent(mode == 1);
    if (mode == 1) dest.TransparentColor = GetTransparentColor();
}

void TPNGPicture::SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data) const {
    // The clipboard's bitmap has no alpha: the image is drawn over a white bitmap of its size.
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    if (!Empty() && HasHeader()) {
        bitmap->SetSize(Width(), Height());
        bitmap->Canvas().Brush.Color = clWhite;
        // The fill must come before Draw, which mixes the pixels already there into the result.
        bitmap->Canvas().FillRect(Rect(0, 0, Width(), Height()));
        Draw(bitmap->Canvas(), Rect(0, 0, Width(), Height()));
    }
    Format = CF_BITMAP;
    Data.Bitmap = std::move(bitmap);
    Data.Bytes.clear();
}

void TPNGPicture::LoadFromClipboardFormat(TClipboardFormat Format, const TClipboardData& Data) {
    if (Format != CF_BITMAP || !Data.Bitmap || Data.Bitmap->Empty())
        throw EInvalidGraphic("Unsupported clipboard format");
    AssignHandle(*Data.Bitmap, false, 0);
}

void TPNGPicture::AssignToBitmap32(TBitmap& dest) const {
    dest.FreeImage();
    dest.SetPixelFormat(TPixelFormat::pf32bit);
    if (!HasHeader() || GetHeader().Image.Empty()) return;
    dest.SetSize(Width(), Height());
    // A 32-bit scan line has the layout that Row writes, four bytes per pixel, so it is filled
    // directly. The colours are not multiplied by alpha.
    TPixelReader reader(*this);
    for (int32_t y = 0; y < Height(); ++y) reader.Row(y, dest.ScanLine(y), false);
}

TColor TPNGPicture::GetPixel(int32_t x, int32_t y) const {
    const TChunkIHDR& h = GetHeader();
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    const uint8_t* row = h.GetScanline(y);
    if (h.ColorType == COLOR_GRAYSCALEALPHA) return RGB(row[x], row[x], row[x]);
    if (!h.HasPalette) return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    const uint32_t i = indexAt(h, row, x);
    const auto& table = h.Image.Palette();
    if (h.ColorType == COLOR_PALETTE) {
        // An index without a PLTE entry raises EPngError here, as in strict drawing; for grey
        // images an index past the table gives 0.
        const TChunkPLTE* plte = Chunks.ItemFromClass<TChunkPLTE>();
        if (!plte || i >= plte->Count || i >= table.size()) throw EPngError(pngtexts::EPngNoSuchPaletteEntryText);
    }
    if (i >= table.size()) return 0;
    return RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
}

void TPNGPicture::SetPixel(int32_t x, int32_t y, TColor color) {
    TChunkIHDR& h = GetHeader();
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    uint8_t* row = h.GetScanline(y);
    if (h.ColorType == COLOR_GRAYSCALEALPHA) {
        row[x] = GetRValue(color);
    } else if (!h.HasPalette) {
        // The changed pixel becomes opaque even if the new colour equals the key. Row goes by a
        // filled mask, so a mark left here would keep it transparent.
        if (!h.KeyMask.empty()) h.KeyMask[size_t(y) * h.Width + size_t(x)] = 0;
        row[3 * x] = GetBValue(color);
        row[3 * x + 1] = GetGValue(color);
        row[3 * x + 2] = GetRValue(color);
    } else {
        putIndex(h, row, x, NearestPaletteIndex(h.Image.Palette(), color));
    }
}

void TPNGPicture::Resize(int32_t cx, int32_t cy) {
    if (cx < 1 || cy < 1) throw EPNGInvalidNewSize(pngtexts::EPngInvalidNewSizeText);
    TChunkIHDR& h = GetHeader();
    // Checked before anything is changed, so a refused size leaves the picture as it was.
    if (!WithinPixelBudget(cx, cy, Context.Limits)) throw EOutOfMemory();
    // The planes beside the bitmap still have the old layout, so the old width and row length are
    // saved for copying from them.
    const int32_t oldW = static_cast<int32_t>(h.Width), oldH = static_cast<int32_t>(h.Height);
    const int32_t oldRow = h.BytesPerRow;
    h.Image.SetSize(cx, cy);
    const int32_t newRow = h.Image.RowBytes();
    const int32_t rows = std::min(oldH, cy);
    // Alpha has one byte per pixel and no padding. From 4 x 3 to 6 x 2, two rows of 4 bytes go to
    // offsets 0 and 6, and columns 4 and 5 keep 255.
    if (!h.AlphaData.empty()) {
        // New pixels are opaque.
        std::vector<uint8_t> alpha = AllocateBytes(int64_t(cx) * cy);
        std::fill(alpha.begin(), alpha.end(), uint8_t(255));
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(alpha.data() + int64_t(cx) * y, h.AlphaData.data() + int64_t(oldW) * y,
                        static_cast<size_t>(std::min(oldW, cx)));
        h.AlphaData = std::move(alpha);
    }
    if (!h.KeyMask.empty()) {
        std::vector<uint8_t> mask = AllocateBytes(int64_t(cx) * cy);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(mask.data() + int64_t(cx) * y, h.KeyMask.data() + int64_t(oldW) * y,
                        static_cast<size_t>(std::min(oldW, cx)));
        h.KeyMask = std::move(mask);
    }
    // The low bytes follow the bitmap's row length, so this plane is copied by row bytes and not
    // by width.
    if (!h.LowByteData.empty()) {
        std::vector<uint8_t> low = AllocateBytes(int64_t(newRow) * cy);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(low.data() + int64_t(newRow) * y, h.LowByteData.data() + int64_t(oldRow) * y,
                        static_cast<size_t>(std::min(oldRow, newRow)));
        h.LowByteData = std::move(low);
    }
    h.Width = static_cast<uint32_t>(cx);
    h.Height = static_cast<uint32_t>(cy);
    h.BytesPerRow = newRow;
}

}  // namespace zv
