/*
 * Holds a picture as rows of packed pixels, top row first, with an optional palette, and reads and
 * writes it as a BMP stream. Width, height, stride, format and pixel store describe each other, so
 * they are replaced together, chiefly by reshape, SetPixelFormat, AdoptPixels and SwapContent.
 * GetPixel and PutPixel translate between the stored formats and TColor, and format conversion and
 * most canvas work build on them. Scaled drawing is handed to StretchBlt.
 */
#include "platform/graphics/bitmap.h"

#include <algorithm>
#include <cstring>

#include "platform/classes/allocgate.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "platform/classes/bytereader.h"
#include "platform/graphics/channelwiden.h"

namespace zv {

// pf15bit counts as 16 because its pixels fill two bytes. A result of 0 marks a format with no
// known layout, which reshape, SetPixelFormat and AdoptPixels refuse.
int32_t PixelFormatBits(TPixelFormat pf) {
    switch (pf) {
        case TPixelFormat::pf1bit:
            return 1;
        case TPixelFormat::pf4bit:
            return 4;
        case TPixelFormat::pf8bit:
            return 8;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit:
            return 16;
        case TPixelFormat::pf24bit:
            return 24;
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf32bit:
            return 32;
        case TPixelFormat::pfCustom:
            return 0;
    }
    return 0;
}

// Picks the entry with the smallest squared RGB distance. With black and white, the gray
// (100,100,100) is 30000 from black and 72075 from white, so black wins. On a tie the lower index
// is kept, and an empty palette gives 0. Only 256 entries are looked at, so the index fits a byte.
uint8_t NearestPaletteIndex(const std::vector<TRGBQuad>& palette, TColor color) {
    int best = 0;
    int64_t bestD = INT64_MAX;
    for (size_t i = 0; i < palette.size() && i < 256; ++i) {
        const int dr = palette[i].rgbRed - GetRValue(color);
        const int dg = palette[i].rgbGreen - GetGValue(color);
        const int db = palette[i].rgbBlue - GetBValue(color);
        const int64_t d = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
        if (d < bestD) {
            bestD = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    return static_cast<uint8_t>(best);
}

namespace {
// An even gray ramp from black to white: 16 entries rise in steps of 17, and 2 entries are 0 and
// 255. Formats without a palette get an empty one.
std::vector<TRGBQuad> defaultPalette(TPixelFormat pf) {
    std::vector<TRGBQuad> p;
    const int n = pf == TPixelFormat::pf1bit   ? 2
                  : pf == TPixelFormat::pf4bit ? 16
                  : pf == TPixelFormat::pf8bit ? 256
                                               : 0;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(n == 1 ? 0 : i * 255 / (n - 1));
        p.push_back(TRGBQuad{v, v, v, 0});
    }
    return p;
}
bool isPaletted(TPixelFormat pf) {
    return pf == TPixelFormat::pf1bit || pf == TPixelFormat::pf4bit || pf == TPixelFormat::pf8bit;
}
}  // namespace

// The canvas is bound to this very object, which is why moves and swaps exchange the pixels and
// leave each canvas with its bitmap.
TBitmap::TBitmap() : canvas_(std::make_unique<TCanvas>(*this)) {}

TBitmap::TBitmap(int32_t width, int32_t height, TPixelFormat pf) : TBitmap() {
    SetPixelFormat(pf);
    SetSize(width, height);
}

TBitmap::~TBitmap() = default;

// Delegates to the default constructor first, so that the new bitmap has a canvas of its own
// before it takes the content.
TBitmap::TBitmap(TBitmap&& other) noexcept : TBitmap() {
    *this = std::move(other);
}

// The swap hands this bitmap's old pixels to other, and FreeImage then drops them. other stays
// usable as an empty bitmap with the format this one had. Without the self test, a bitmap moved
// onto itself would be emptied.
TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
    if (this != &other) {
        SwapContent(other);
        transparent_ = other.transparent_;
        TransparentColor = other.TransparentColor;
        other.FreeImage();
    }
    return *this;
}

// Replaces the pixel store for a new size or format. The format check, the budget check and the
// pixel allocation come before the first member changes, so a failure in them leaves the bitmap as
// it was. Negative sizes count as 0. With keep set and the format unchanged, the overlapping top
// left part is carried over.
void TBitmap::reshape(int32_t width, int32_t height, TPixelFormat pf, bool keep) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    const int32_t bits = PixelFormatBits(pf);
    if (bits == 0) throw EInvalidPixelFormat("Bitmap pixelformat is unknown.");
    if (width > 0 && height > 0 && !WithinPixelBudget(width, height)) throw EOutOfMemory();
    // A size with one side 0 is legal: the sides are remembered, but there are no pixels and the
    // stride is 0.
    const int64_t stride = (width > 0 && height > 0) ? RowBytes4(width, bits) : 0;
    TPixelStore data = AllocatePixels(stride * height);
    if (keep && pf == pf_ && !data_.empty()) {
        const int32_t rows = std::min(height, height_);
        // The shorter stride limits the copy, so neither the old row nor the new one is overrun.
        const int64_t bytes = std::min<int64_t>(stride, stride_);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(data.data() + stride * y, data_.data() + int64_t(stride_) * y, static_cast<size_t>(bytes));
    }
    data_ = std::move(data);
    width_ = (stride > 0) ? width : width;
    height_ = height;
    stride_ = static_cast<int32_t>(stride);
    // A change of size alone keeps the palette. It is rebuilt when the format changes, or when a
    // paletted format has none yet.
    if (pf != pf_ || (isPaletted(pf) && palette_.empty())) {
        if (isPaletted(pf))
            palette_ = defaultPalette(pf);
        else
            palette_.clear();
    }
    pf_ = pf;
}

void TBitmap::SetSize(int32_t width, int32_t height) {
    // An unchanged size returns without allocating, and the pixels stay where they are.
    if (width == width_ && height == height_) return;
    reshape(width, height, pf_, true);
}

// Converts in place by moving the pixels into a helper bitmap, then reading each one there as a
// color and storing it here in the new format.
void TBitmap::SetPixelFormat(TPixelFormat pf) {
    if (pf == pf_) return;
    // Must come before the pixels are moved out below, so that a refused format leaves them here.
    if (PixelFormatBits(pf) == 0) throw EInvalidPixelFormat("Bitmap pixelformat is unknown.");
    // With no pixels to convert, reshape sets the format and its palette.
    if (width_ == 0 || height_ == 0) {
        reshape(width_, height_, pf, false);
        return;
    }
    // The helper gets the old size, stride, format and palette along with the pixels, because its
    // GetPixel needs them all to decode the old layout.
    TBitmap old;
    old.width_ = width_;
    old.height_ = height_;
    old.stride_ = stride_;
    old.pf_ = pf_;
    old.data_ = std::move(data_);
    old.palette_ = palette_;
    data_.clear();
    pf_ = pf;
    // Must be settled before the loop, since PutPixel looks colors up in it. An old palette that
    // fits is kept: 16 colors going to 8-bit survive, while 256 going to 4-bit give way to the
    // gray ramp.
    if (isPaletted(pf))
        palette_ = isPaletted(old.pf_) && old.palette_.size() <= (1u << PixelFormatBits(pf)) ? old.palette_
                                                                                             : defaultPalette(pf);
    else
        palette_.clear();
    const int32_t bits = PixelFormatBits(pf);
    const int64_t stride = RowBytes4(width_, bits);
    data_ = AllocatePixels(stride * height_);
    stride_ = static_cast<int32_t>(stride);
    const bool keepAlpha = pf == TPixelFormat::pf32bit && old.pf_ == TPixelFormat::pf32bit;
    for (int32_t y = 0; y < height_; ++y)
        for (int32_t x = 0; x < width_; ++x) {
            PutPixel(x, y, old.GetPixel(x, y));
            if (keepAlpha) ScanLine(y)[x * 4 + 3] = old.ScanLine(y)[x * 4 + 3];
        }
}

// The pointer is good for stride_ bytes and only until the pixel store is replaced. The empty test
// catches a bitmap that has a height but no width. The 64-bit product keeps the offset of a late
// row in a large picture from overflowing.
uint8_t* TBitmap::ScanLine(int32_t y) {
    if (y < 0 || y >= height_ || data_.empty()) throw EInvalidGraphicOperation("Scan line index out of range");
    return data_.data() + int64_t(stride_) * y;
}

const uint8_t* TBitmap::ScanLine(int32_t y) const {
    return const_cast<TBitmap*>(this)->ScanLine(y);
}

void TBitmap::SetPalette(std::vector<TRGBQuad> palette) {
    // Pixel indices have at most 8 bits, so entries past 256 could not be reached.
    if (palette.size() > 256) palette.resize(256);
    palette_ = std::move(palette);
}

// Decodes one pixel of whichever format is stored. A position outside the bitmap gives clNone, and
// a palette index with no entry gives black.
TColor TBitmap::GetPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return clNone;
    const uint8_t* row = ScanLine(y);
    auto fromIndex = [this](int idx) -> TColor {
        if (idx < 0 || static_cast<size_t>(idx) >= palette_.size()) return clBlack;
        const TRGBQuad& q = palette_[static_cast<size_t>(idx)];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    };
    switch (pf_) {
        case TPixelFormat::pf1bit:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts by 5.
            return fromIndex((row[x >> 3] >> (7 - (x & 7))) & 1);
        case TPixelFormat::pf4bit:
            // Even x is the high half of the byte: x = 5 reads the low half of byte 2.
            return fromIndex((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
        case TPixelFormat::pf8bit:
            return fromIndex(row[x]);
        case TPixelFormat::pf15bit: {
            const uint16_t v = LoadLE16(row + x * 2);
            // The shifts leave the bits of the higher channels in place, so WidenChannel has to
            // use only as many low bits as its second argument says. The same holds for the 16-bit
            // case.
            return RGB(WidenChannel(v >> 10, 5), WidenChannel(v >> 5, 5), WidenChannel(v, 5));
        }
        case TPixelFormat::pf16bit: {
            const uint16_t v = LoadLE16(row + x * 2);
            return RGB(WidenChannel(v >> 11, 5), WidenChannel(v >> 5, 6), WidenChannel(v, 5));
        }
        case TPixelFormat::pf24bit:
            // Bytes lie in the order blue, green, red.
            return RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf32bit:
            return RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
        case TPixelFormat::pfCustom:
            break;
    }
    return clBlack;
}

// Formats without an alpha byte report 255, and a position outside the bitmap reports 0.
uint8_t TBitmap::GetAlpha(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    if (pf_ == TPixelFormat::pf32bit || pf_ == TPixelFormat::pfDevice) return ScanLine(y)[x * 4 + 3];
    return 255;
}

// The counterpart of GetPixel; a position outside the bitmap is ignored. Paletted formats store
// the nearest entry, so reading the pixel back may give another color.
void TBitmap::PutPixel(int32_t x, int32_t y, TColor c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* row = ScanLine(y);
    const uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    switch (pf_) {
        case TPixelFormat::pf1bit: {
            // SetPalette takes up to 256 entries whatever the format, so the index found is cut to
            // the bits a pixel has. The 4-bit case does the same.
            const uint8_t i = NearestPaletteIndex(palette_, c) & 1;
            const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
            row[x >> 3] = static_cast<uint8_t>(i ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
            break;
        }
        case TPixelFormat::pf4bit: {
            const uint8_t i = NearestPaletteIndex(palette_, c) & 15;
            uint8_t& cell = row[x >> 1];
            // Two pixels share the byte; the half that belongs to the neighbor is put back
            // unchanged.
            cell = (x & 1) ? static_cast<uint8_t>((cell & 0xF0) | i) : static_cast<uint8_t>((cell & 0x0F) | (i << 4));
            break;
        }
        case TPixelFormat::pf8bit:
            row[x] = NearestPaletteIndex(palette_, c);
            break;
        case TPixelFormat::pf15bit: {
            // Drops the low 3 bits of each channel: (255,128,0) becomes 31, 16, 0 and packs to
            // 0x7E00, stored low byte first.
            const auto v = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            row[x * 2] = static_cast<uint8_t>(v & 0xFF);
            row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case TPixelFormat::pf16bit: {
            // Green keeps 6 bits here: (255,128,0) becomes 31, 32, 0 and packs to 0xFC00.
            const auto v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            row[x * 2] = static_cast<uint8_t>(v & 0xFF);
            row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case TPixelFormat::pf24bit:
            row[x * 3] = b;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = r;
            break;
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf32bit:
            // The fourth byte is left as it was, since a TColor is split into just three channels
            // here. Whoever needs a certain alpha must write it through ScanLine.
            row[x * 4] = b;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = r;
            break;
        case TPixelFormat::pfCustom:
            break;
    }
}

// Another bitmap is copied field by field with its format, palette and transparency. Other
// graphics are drawn at their own size onto a fresh 24-bit bitmap.
void TBitmap::Assign(const TGraphic& source) {
    if (&source == this) return;
    if (const auto* b = dynamic_cast<const TBitmap*>(&source)) {
        // A buffer of the same size is reused and copied over, never cleared first.
        data_ = b->data_;
        width_ = b->width_;
        height_ = b->height_;
        stride_ = b->stride_;
        pf_ = b->pf_;
        palette_ = b->palette_;
        transparent_ = b->transparent_;
        TransparentColor = b->TransparentColor;
        return;
    }
    const int32_t w = source.Width(), h = source.Height();
    // Lets go of the old pixels before the new ones are allocated, so both are not held at once.
    // If the second call fails, the bitmap is left empty.
    reshape(0, 0, TPixelFormat::pf24bit, false);
    reshape(w, h, TPixelFormat::pf24bit, false);
    if (w > 0 && h > 0) source.Draw(Canvas(), Rect(0, 0, w, h));
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) const {
    if (Empty()) return;
    // The interpolation mode comes from the canvas drawn on, not from this bitmap.
    StretchBlt(canvas.Bitmap(), rect, *this, Rect(0, 0, width_, height_), canvas.StretchMode);
}

// Keeps the pixel format and palette, so a later SetSize continues in the same format.
void TBitmap::FreeImage() {
    reshape(0, 0, pf_, false);
}

// Takes over a ready pixel buffer without copying it. The buffer must be exactly stride times
// height bytes, and formats below 16 bits are refused, which rules out the paletted ones. The
// checks come before the move, so after an exception the caller still has its pixels.
void TBitmap::AdoptPixels(int32_t width, int32_t height, TPixelFormat pf, TPixelStore&& pixels) {
    const int32_t bits = PixelFormatBits(pf);
    if (bits < 16 || width <= 0 || height <= 0 || !WithinPixelBudget(width, height) ||
        CheckedMul(RowBytes4(width, bits), height) != static_cast<int64_t>(pixels.size()))
        throw EInvalidGraphicOperation("Pixels do not match the bitmap's layout");
    data_ = std::move(pixels);
    width_ = width;
    height_ = height;
    stride_ = static_cast<int32_t>(RowBytes4(width, bits));
    pf_ = pf;
    palette_.clear();
}

// Gives back the memory behind rows the caller has finished with. Size and stride stay the same,
// so the rows can still be addressed, but their pixels must count as lost.
void TBitmap::ReleaseRows(int32_t first, int32_t count) noexcept {
    if (first < 0 || count <= 0 || first >= height_) return;
    // Written as a subtraction because first + count could overflow.
    count = std::min(count, height_ - first);
    data_.ReleasePages(size_t(first) * size_t(stride_), size_t(count) * size_t(stride_));
}

// Exchanges exactly the fields that describe the pixels. The canvases, the transparency settings
// and Context stay with their objects, so the move assignment copies the transparency itself.
void TBitmap::SwapContent(TBitmap& other) noexcept {
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(stride_, other.stride_);
    std::swap(pf_, other.pf_);
    std::swap(data_, other.data_);
    std::swap(palette_, other.palette_);
}

bool TBitmap::SameContent(const TBitmap& o) const {
    if (width_ != o.width_ || height_ != o.height_ || pf_ != o.pf_) return false;
    // Compares only the bytes that hold pixels, as row padding may differ between equal pictures:
    // 10 pixels of 24 bits use 30 bytes, 3 pixels of 1 bit use one.
    const int64_t used = (int64_t(width_) * PixelFormatBits(pf_) + 7) / 8;
    for (int32_t y = 0; y < height_; ++y)
        if (std::memcmp(ScanLine(y), o.ScanLine(y), static_cast<size_t>(used)) != 0) return false;
    return !(isPaletted(pf_) && palette_ != o.palette_);
}

// ---- BMP files: the bitmap's own stream form.

namespace {
// BMP numbers are little-endian, so the low byte goes first. put32 builds on this by writing the
// low half first.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
}  // namespace

// Collects headers, masks and palette in memory and writes them in one go, then the rows. The
// device format is saved as 32-bit, whose layout it shares.
void TBitmap::SaveToStream(TStream& stream) const {
    TPixelFormat pf = pf_ == TPixelFormat::pfDevice ? TPixelFormat::pf32bit : pf_;
    const int32_t bits = PixelFormatBits(pf);
    const uint32_t colors = isPaletted(pf) ? static_cast<uint32_t>(palette_.size()) : 0;
    const bool bitfields16 = pf == TPixelFormat::pf16bit;
    // File header 14, info header 40, then 12 for the masks and 4 for each color: an 8-bit picture
    // with 256 colors has its pixels at 1078, a 16-bit one at 66.
    const uint32_t headerSize = 14 + 40 + (bitfields16 ? 12 : 0) + colors * 4;
    const uint64_t imageSize = uint64_t(stride_) * uint64_t(height_);
    std::vector<uint8_t> h;
    h.push_back('B');
    h.push_back('M');
    put32(h, static_cast<uint32_t>(headerSize + imageSize));
    put32(h, 0);
    put32(h, headerSize);
    put32(h, 40);
    put32(h, static_cast<uint32_t>(width_));
    put32(h, static_cast<uint32_t>(height_));  // bottom-up, as readers expect
    put16(h, 1);
    put16(h, static_cast<uint32_t>(bits));
    // Plain 16-bit BMP data means 5-5-5, so 5-6-5 has to be declared as bit fields (3) with its
    // masks.
    put32(h, bitfields16 ? 3 : 0);
    put32(h, static_cast<uint32_t>(imageSize));
    put32(h, 2835);
    put32(h, 2835);
    put32(h, colors);
    put32(h, 0);
    if (bitfields16) {
        put32(h, 0xF800);
        put32(h, 0x07E0);
        put32(h, 0x001F);
    }
    for (uint32_t i = 0; i < colors; ++i) {
        h.push_back(palette_[i].rgbBlue);
        h.push_back(palette_[i].rgbGreen);
        h.push_back(palette_[i].rgbRed);
        h.push_back(0);
    }
    stream.WriteBuffer(h.data(), static_cast<int64_t>(h.size()));
    // The positive height above promises the bottom row first. Rows are written with their
    // padding.
    for (int32_t y = height_ - 1; y >= 0; --y) stream.WriteBuffer(ScanLine(y), stride_);
}

// Decodes into a separate bitmap and assigns it at the end, so a stream that is refused or ends
// early leaves this bitmap unchanged.
void TBitmap::LoadFromStream(TStream& stream) {
    uint8_t fh[14];
    stream.ReadBuffer(fh, 14);
    if (fh[0] != 'B' || fh[1] != 'M') throw EInvalidGraphic("Bitmap image is not valid");
    // The pixel offset in the header counts from the start of the image, which need not be the
    // start of the stream.
    const int64_t start = stream.GetPosition() - 14;
    uint8_t ih[40];
    stream.ReadBuffer(ih, 4);
    const uint32_t ihSize = LoadLE32(ih);
    // The fields used below lie in the first 40 bytes, so a shorter header is refused and the rest
    // of a longer one is skipped.
    if (ihSize < 40 || ihSize > 256) throw EInvalidGraphic("Bitmap image is not valid");
    stream.ReadBuffer(ih + 4, 36);
    stream.Seek(ihSize - 40, soCurrent);
    const auto w = static_cast<int32_t>(LoadLE32(ih + 4));
    const int32_t hRaw = static_cast<int32_t>(LoadLE32(ih + 8));
    const uint16_t bits = LoadLE16(ih + 14);
    const uint32_t compression = LoadLE32(ih + 16);
    uint32_t colors = LoadLE32(ih + 32);
    // INT32_MIN has no positive counterpart, so negating it below would overflow.
    if (w <= 0 || hRaw == 0 || hRaw == INT32_MIN) throw EInvalidGraphic("Bitmap image is not valid");
    const bool topDown = hRaw < 0;
    const int32_t h = topDown ? -hRaw : hRaw;
    TPixelFormat pf;
    switch (bits) {
        case 1:
            pf = TPixelFormat::pf1bit;
            break;
        case 4:
            pf = TPixelFormat::pf4bit;
            break;
        case 8:
            pf = TPixelFormat::pf8bit;
            break;
        case 16:
            // 5-5-5 is the meaning without masks; a red mask of 0xF800 switches to 5-6-5 below.
            pf = TPixelFormat::pf15bit;
            break;
        case 24:
            pf = TPixelFormat::pf24bit;
            break;
        case 32:
            pf = TPixelFormat::pf32bit;
            break;
        default:
            throw EInvalidGraphic("Bitmap image is not valid");
    }
    if (compression == 3 && bits == 16) {
        uint8_t masks[12];
        stream.ReadBuffer(masks, 12);
        if (LoadLE32(masks) == 0xF800) pf = TPixelFormat::pf16bit;
    } else if (compression != 0 && !(compression == 3 && bits == 32)) {
        throw EInvalidGraphic("Bitmap image is not valid");
    }
    if (!WithinPixelBudget(w, h)) throw EInvalidGraphic("Bitmap image is not valid");
    std::vector<TRGBQuad> pal;
    if (isPaletted(pf)) {
        // A count of 0 stands for a full palette, 256 colors at 8 bits. A larger count than the
        // format can index is cut to that number.
        if (colors == 0 || colors > (1u << bits)) colors = 1u << bits;
        std::vector<uint8_t> raw = AllocateBytes(colors * 4);
        stream.ReadBuffer(raw.data(), colors * 4);
        for (uint32_t i = 0; i < colors; ++i) pal.push_back(TRGBQuad{raw[i * 4], raw[i * 4 + 1], raw[i * 4 + 2], 0});
    }
    const int64_t stride = RowBytes4(w, bits);
    const uint32_t offBits = LoadLE32(fh + 10);
    // An offset of 0 means the pixels are read from right behind the palette.
    if (offBits != 0) stream.SetPosition(start + offBits);
    // Checked before the bitmap is allocated, so a short stream that claims a large size fails
    // without taking that memory.
    if (CheckedMul(stride, h) > stream.Remaining()) throw EReadError("Stream read error");
    TBitmap tmp;
    // The format is set while the bitmap is still empty, which avoids a conversion. The palette
    // follows, because setting the format installs the default one.
    tmp.SetPixelFormat(pf);
    tmp.SetSize(w, h);
    if (!pal.empty()) tmp.SetPalette(pal);
    // Unless the file is top-down, its first row is the lowest: with h = 3, row 0 of the file goes
    // to row 2.
    for (int32_t i = 0; i < h; ++i) stream.ReadBuffer(tmp.ScanLine(topDown ? i : h - 1 - i), stride);
    Assign(tmp);
}

// ---- TCanvas

void TCanvas::FillRect(const TRect& rect) {
    // Clipping comes first because the 24-bit loop writes through a raw pointer with no further
    // checks. Right and Bottom are exclusive.
    const TRect r = IntersectRect(rect, Rect(0, 0, bitmap_.Width(), bitmap_.Height()));
    if (r.IsEmpty()) return;
    const TColor c = Brush.Color;
    // Writing the bytes directly spares the range check and format switch that PutPixel makes for
    // each pixel.
    if (bitmap_.PixelFormat() == TPixelFormat::pf24bit) {
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            uint8_t* p = bitmap_.ScanLine(y) + r.Left * 3;
            for (int32_t x = r.Left; x < r.Right; ++x, p += 3) {
                p[0] = GetBValue(c);
                p[1] = GetGValue(c);
                p[2] = GetRValue(c);
            }
        }
        return;
    }
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        for (int32_t x = r.Left; x < r.Right; ++x) bitmap_.PutPixel(x, y, c);
}

// The graphic draws itself, so each kind of TGraphic decides how it gets onto the canvas; here it
// is given its natural size.
void TCanvas::Draw(int32_t x, int32_t y, const TGraphic& graphic) {
    graphic.Draw(*this, Bounds(x, y, graphic.Width(), graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) {
    graphic.Draw(*this, rect);
}

// The StretchMode of this canvas applies, not that of the source canvas.
void TCanvas::CopyRect(const TRect& destRect, const TCanvas& source, const TRect& srcRect) {
    StretchBlt(bitmap_, destRect, source.Bitmap(), srcRect, StretchMode);
}

TColor TCanvas::Pixel(int32_t x, int32_t y) const {
    return bitmap_.GetPixel(x, y);
}

void TCanvas::SetPixel(int32_t x, int32_t y, TColor color) {
    bitmap_.PutPixel(x, y, color);
}

}  // namespace zv
