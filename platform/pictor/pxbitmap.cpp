/*
 * Holds decoded pictures and their masks as flat rows of bytes and moves pixels between the
 * formats. Sizes from outside are checked against the pixel budget before memory is taken, while
 * conversions and alpha planes, no larger than a picture already held, skip that check. An
 * operation that changes size or format usually builds a second bitmap and swaps it in at the end,
 * so the old pixels stay readable until then. Conversions between two other formats pass through
 * blue-green-red rows, which one row converter also feeds straight into a TBitmap. Size, row
 * length, format, palette and alpha plane must change together, because scanline and pixel access
 * trust them.
 */
#include "platform/pictor/pxbitmap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/classes/allocgate.h"
#include "platform/graphics/bitmap.h"
#include "platform/pictor/pximageproc.h"

namespace zv {

// Row lengths are computed from this value, so it has to match the bytes that the pixel accessors
// step over. Zero means that there is no layout to allocate for.
int32_t PXBitsPerPixel(TPXPixelFormat pf) {
    switch (pf) {
        case px1Bit:
            return 1;
        case px8Palette:
        case px8Gray:
            return 8;
        case px16Gray:
            return 16;
        case px24RGB:
        case pxCIELab:
            return 24;
        case px32f:
        case pxCMYK:
            return 32;
        case pxRGB48:
            return 48;
        case pxNone:
            break;
    }
    return 0;
}

// ---- TPXMask ----

void TPXMask::Allocate(int32_t width, int32_t height, int32_t /*bitsPerPixel*/, const TDecodeLimits& limits) {
    if (width <= 0 || height <= 0) {
        width_ = height_ = 0;
        data_.clear();
        Full = false;
        return;
    }
    // Both this check and the allocation come before any member is changed, so an exception leaves
    // the old mask intact.
    if (!WithinPixelBudget(width, height, limits)) throw EOutOfMemory();
    // The product is taken in 64 bits: 50000 x 50000 is 2,500,000,000, which no longer fits in an
    // int32_t.
    data_ = AllocatePixels(int64_t(width) * height);
    width_ = width;
    height_ = height;
    Full = false;
}

void TPXMask::Fill(uint8_t value) {
    std::fill(data_.begin(), data_.end(), value);
    // Every value is now the same, so one comparison settles the flag without a scan.
    Full = value == 255;
}

void TPXMask::SetPixel(int32_t x, int32_t y, uint8_t value) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    data_[size_t(y) * width_ + x] = value;
    // A single write can disprove the flag but not prove it, so writing the last missing 255
    // leaves it false until SyncFull or Fill runs.
    if (value != 255) Full = false;
}

uint8_t TPXMask::GetPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return data_[size_t(y) * width_ + x];
}

uint8_t* TPXMask::Scanline(int32_t y) {
    if (y < 0 || y >= height_) return nullptr;
    // Mask rows have no padding, unlike bitmap rows: the step from one row to the next is exactly
    // the width.
    return data_.data() + size_t(y) * width_;
}

const uint8_t* TPXMask::Scanline(int32_t y) const {
    if (y < 0 || y >= height_) return nullptr;
    return data_.data() + size_t(y) * width_;
}

void TPXMask::SyncFull() {
    // An empty mask counts as full here, since no value contradicts it, whereas Allocate leaves
    // the flag false.
    Full = std::all_of(data_.begin(), data_.end(), [](uint8_t v) { return v == 255; });
}

// ---- TPXBitmap ----

TPXBitmap::~TPXBitmap() = default;

void TPXBitmap::defaultPalette() {
    // A palette given by the caller before allocation survives it; ConvertTo and Resize depend on
    // this. Only a palette that nobody set is replaced by the ramp.
    if (paletteSet_) return;
    if (pf_ == px1Bit) {
        palette_[0] = TRGB{0, 0, 0};
        palette_[1] = TRGB{255, 255, 255};
        paletteUsed_ = 2;
    } else if (pf_ == px8Palette) {
        for (int i = 0; i < 256; ++i) palette_[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
        paletteUsed_ = 256;
    }
}

void TPXBitmap::Allocate(int32_t width, int32_t height, TPXPixelFormat pf, const TDecodeLimits& limits) {
    // Sizes of zero or less and pxNone skip the budget, because they lead to an emptied buffer and
    // not to an allocation.
    if (width > 0 && height > 0 && pf != pxNone && !WithinPixelBudget(width, height, limits)) throw EOutOfMemory();
    allocateAdmitted(width, height, pf);
}

void TPXBitmap::allocateAdmitted(int32_t width, int32_t height, TPXPixelFormat pf) {
    // Asking again for the same size and format clears nothing, so a caller that needs zeroed
    // pixels can't get them by repeating the call.
    if (width == width_ && height == height_ && pf == pf_ && !data_.empty()) return;
    if (width <= 0 || height <= 0 || pf == pxNone) {
        FreeImage();
        return;
    }
    // Rows are padded to 4 bytes: 5 pixels of px24RGB need 15 bytes and take 16, and 10 pixels of
    // px1Bit need 2 bytes and take 4.
    const int64_t row = RowBytes4(width, PXBitsPerPixel(pf));
    const int64_t total = CheckedMul(row, height);
    // A negative total is refused here, while the members still describe the old buffer.
    if (total < 0) throw EOutOfMemory();
    TPixelStore fresh = AllocatePixels(total);
    std::unique_ptr<TPXBitmap> newAlpha;
    // The new alpha plane is built in a local first. If its allocation throws, the bitmap keeps
    // its old pixels and its old alpha.
    if (alpha_) {
        newAlpha = std::make_unique<TPXBitmap>();
        // The plane has no alpha channel of its own, so this call goes no deeper than one level.
        newAlpha->allocateAdmitted(width, height, px8Gray);
        // Fresh pixels are zero, which would mean fully transparent; 255 makes the new plane
        // opaque.
        std::memset(newAlpha->data_.data(), 255, newAlpha->data_.size());
    }
    // From here on nothing more is allocated, so the members change together.
    data_ = std::move(fresh);
    width_ = width;
    height_ = height;
    rowLen_ = static_cast<int32_t>(row);
    pf_ = pf;
    if (alpha_) {
        alpha_ = std::move(newAlpha);
        alphaFull_ = true;
    }
    // Runs after the format is stored, because the ramp is chosen by it.
    defaultPalette();
}

// Clearing the set mark matters as much as clearing the colours: with it gone, the next palette
// allocation gets its default ramp again.
void TPXBitmap::FreeImage() {
    data_.clear();
    width_ = height_ = rowLen_ = 0;
    pf_ = pxNone;
    alpha_.reset();
    alphaFull_ = true;
    std::fill(palette_.begin(), palette_.end(), TRGB{});
    paletteUsed_ = 0;
    paletteSet_ = false;
}

uint8_t* TPXBitmap::GetScanline(int32_t y) {
    if (y < 0 || y >= height_) return nullptr;
    // The step is the padded row length, not width times pixel size. The offset is widened first
    // so that large pictures don't overflow 32 bits.
    return data_.data() + size_t(y) * rowLen_;
}

const uint8_t* TPXBitmap::GetScanline(int32_t y) const {
    if (y < 0 || y >= height_) return nullptr;
    return data_.data() + size_t(y) * rowLen_;
}

TRGB TPXBitmap::GetPaletteColor(int32_t index) const {
    if (index < 0 || index > 255) return TRGB{};
    return palette_[index];
}

void TPXBitmap::SetPaletteColor(int32_t index, TRGB color) {
    if (index < 0 || index > 255) return;
    palette_[index] = color;
    // Even a single entry marks the palette as set, so a later allocation won't fill in the
    // remaining ones.
    paletteSet_ = true;
    // The count only grows here: setting entry 9 of an unused palette makes it 10, and setting
    // entry 3 afterwards leaves it at 10.
    if (index >= paletteUsed_) paletteUsed_ = index + 1;
}

void TPXBitmap::SetPaletteUsed(int32_t count) {
    paletteUsed_ = std::clamp(count, 0, 256);
    paletteSet_ = true;
}

TRGB TPXBitmap::GetPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return TRGB{};
    const uint8_t* row = GetScanline(y);
    switch (pf_) {
        case px1Bit:
            // The leftmost pixel is the highest bit. For x = 10 the byte is row[1] and the shift
            // is 7 - 2 = 5.
            return palette_[(row[x >> 3] >> (7 - (x & 7))) & 1];
        case px8Palette:
            return palette_[row[x]];
        case px8Gray:
            return TRGB{row[x], row[x], row[x]};
        default: {
            uint8_t bgr[3];
            // One pixel through the row conversion of the buffer's own format.
            switch (pf_) {
                case px16Gray: {
                    uint16_t v;
                    // Wider values are copied out with memcpy because a row is only a byte array,
                    // which must not be read through a pointer to another type.
                    std::memcpy(&v, row + 2 * x, 2);
                    // Keeping the high byte scales 16 bits down to 8: 0x80FF becomes 0x80.
                    uint8_t g = uint8_t(v >> 8);
                    return TRGB{g, g, g};
                }
                case px24RGB:
                    return TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
                case px32f: {
                    float f;
                    std::memcpy(&f, row + 4 * x, 4);
                    // Values outside 0 to 1 are cut off first, since converting an out-of-range
                    // float to a byte is undefined. After that 0.5 gives 127.5 + 0.5 = 128.
                    f = std::clamp(f, 0.0f, 1.0f);
                    uint8_t g = uint8_t(f * 255.0f + 0.5f);
                    return TRGB{g, g, g};
                }
                case pxRGB48: {
                    uint16_t w[3];
                    std::memcpy(w, row + 6 * x, 6);
                    // The words are stored red first while TRGB starts with blue, hence the
                    // reversed indices.
                    return TRGB{uint8_t(w[2] >> 8), uint8_t(w[1] >> 8), uint8_t(w[0] >> 8)};
                }
                case pxCMYK:
                    PXCMYKToBGR(row + 4 * x, bgr);
                    break;
                case pxCIELab:
                    PXLabToBGR(row + 3 * x, bgr);
                    break;
                default:
                    return TRGB{};
            }
            return TRGB{bgr[0], bgr[1], bgr[2]};
        }
    }
}

// Linear search by squared distance in the three channels. With equal distances the lower index
// wins, because only a strictly smaller one replaces the best.
static uint8_t nearestIndex(const std::vector<TRGB>& pal, int32_t used, TRGB c) {
    int best = 0;
    // Above any possible distance, which is at most 3 * 255 * 255 = 195075, so the first entry is
    // always taken.
    int bestD = 1 << 30;
    // At least one entry is examined, so an unused palette yields index 0.
    for (int i = 0; i < std::max(used, 1); ++i) {
        int dr = pal[i].r - c.r, dg = pal[i].g - c.g, db = pal[i].b - c.b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return uint8_t(best);
}

void TPXBitmap::SetPixel(int32_t x, int32_t y, TRGB c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* row = GetScanline(y);
    switch (pf_) {
        case px24RGB:
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
            break;
        case px8Gray:
            row[x] = PXLuma(c.r, c.g, c.b);
            break;
        case px8Palette:
            row[x] = nearestIndex(palette_, paletteUsed_, c);
            break;
        case px1Bit: {
            // The mask for one pixel: x = 10 gives 0x80 >> 2 = 0x20 in the second byte. The other
            // seven pixels of that byte must be kept, hence the or and the and-not below.
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            // The choice depends on brightness alone and doesn't consult the palette: luma 127
            // clears the bit, 128 sets it.
            if (PXLuma(c.r, c.g, c.b) >= 128)
                row[x >> 3] |= bit;
            else
                row[x >> 3] &= uint8_t(~bit);
            break;
        }
        default:
            break;
    }
}

void TPXBitmap::Fill(TRGB color) {
    if (Empty()) return;
    // The common format is written directly, which spares the bounds check and format switch that
    // SetPixel repeats for each pixel.
    if (pf_ == px24RGB) {
        for (int32_t y = 0; y < height_; ++y) {
            uint8_t* row = GetScanline(y);
            for (int32_t x = 0; x < width_; ++x) {
                row[3 * x] = color.b;
                row[3 * x + 1] = color.g;
                row[3 * x + 2] = color.r;
            }
        }
        return;
    }
    for (int32_t y = 0; y < height_; ++y)
        for (int32_t x = 0; x < width_; ++x) SetPixel(x, y, color);
}

TPXBitmap& TPXBitmap::AlphaChannel() {
    if (!alpha_) {
        auto a = std::make_unique<TPXBitmap>();
        // On an empty bitmap the channel starts out empty too. Its mere presence makes the next
        // allocation give it a full-size opaque plane.
        if (!Empty()) {
            a->allocateAdmitted(width_, height_, px8Gray);
            std::memset(a->data_.data(), 255, a->data_.size());
        }
        alpha_ = std::move(a);
        alphaFull_ = true;
    }
    return *alpha_;
}

bool TPXBitmap::IsAlphaOpaque() const {
    if (!alpha_) return true;
    for (int32_t y = 0; y < alpha_->height_; ++y) {
        const uint8_t* row = alpha_->GetScanline(y);
        // Compares only the pixels of the row; its padding bytes aren't alpha values and must not
        // affect the answer.
        for (int32_t x = 0; x < alpha_->width_; ++x)
            if (row[x] != 255) return false;
    }
    return true;
}

void TPXBitmap::CopyAlphaFromMask(const TPXMask& mask) {
    TPXBitmap& a = AlphaChannel();
    // A mask of 10 x 10 on a picture of 8 x 12 copies 8 columns and 10 rows. Alpha values outside
    // that area keep what they held.
    const int32_t w = std::min(a.Width(), mask.Width());
    const int32_t h = std::min(a.Height(), mask.Height());
    for (int32_t y = 0; y < h; ++y) std::memcpy(a.GetScanline(y), mask.Scanline(y), size_t(w));
    // Scans the channel itself, because the mask may have covered just a part of it.
    alphaFull_ = IsAlphaOpaque();
}

void TPXBitmap::Assign(const TPXBitmap& source) {
    // Without this, a self-assignment would work on its own members while replacing them.
    if (&source == this) return;
    data_ = source.data_;
    width_ = source.width_;
    height_ = source.height_;
    rowLen_ = source.rowLen_;
    pf_ = source.pf_;
    palette_ = source.palette_;
    paletteUsed_ = source.paletteUsed_;
    paletteSet_ = source.paletteSet_;
    alphaFull_ = source.alphaFull_;
    if (source.alpha_) {
        // The alpha plane is duplicated, not shared, so later writes to one bitmap's alpha don't
        // show in the other.
        auto a = std::make_unique<TPXBitmap>();
        a->Assign(*source.alpha_);
        alpha_ = std::move(a);
    } else {
        alpha_.reset();
    }
}

void TPXBitmap::Swap(TPXBitmap& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(width_, o.width_);
    std::swap(height_, o.height_);
    std::swap(rowLen_, o.rowLen_);
    std::swap(pf_, o.pf_);
    std::swap(palette_, o.palette_);
    std::swap(paletteUsed_, o.paletteUsed_);
    std::swap(paletteSet_, o.paletteSet_);
    // Only the pointers change places: a reference got earlier from AlphaChannel now belongs to
    // the other bitmap.
    std::swap(alpha_, o.alpha_);
    std::swap(alphaFull_, o.alphaFull_);
}

namespace {

// Turns the rows of a bitmap of any format into blue-green-red rows, for the conversion to 24 bits
// and the hand-over to a TBitmap. Made once per picture: a bilevel picture's byte runs are
// computed here, so that the bitmap itself stays untouched and safe to share between threads.
class TBGRRows {
public:
    // Keeps a reference to the bitmap but a copy of its palette. The bitmap must outlive this
    // object, and its format and palette must not change meanwhile.
    explicit TBGRRows(const TPXBitmap& b) : b_(b) {
        for (int i = 0; i < 256; ++i) palette_[size_t(i)] = b.GetPaletteColor(i);
        if (b.PixelFormat() == px1Bit) {
            // A bilevel page is mostly whole bytes of one colour: each byte's eight pixels come
            // from one of 256 precomputed runs of 24 bytes.
            runs_.resize(256 * 24);
            // For byte 0xA0 (160) the run starts at 160 * 24 = 3840, and its first and third
            // pixels take palette entry 1, the other six entry 0.
            for (size_t v = 0; v < 256; ++v)
                for (size_t bit = 0; bit < 8; ++bit)
                    std::memcpy(&runs_[v * 24 + 3 * bit], &palette_[(v >> (7 - bit)) & 1], 3);
        }
    }

    // Writes exactly three bytes for each pixel and leaves any padding of d alone. The row must
    // exist in the bitmap, as its pointer is used unchecked.
    void Row(int32_t y, uint8_t* d) const {
        const uint8_t* s = b_.GetScanline(y);
        const int32_t w = b_.Width();
        switch (b_.PixelFormat()) {
            case px24RGB:
                std::memcpy(d, s, size_t(w) * 3);
                break;
            case pxCMYK:
                // Calls the default conversion directly, so a hook installed in PXRowConvertHook
                // has no part in these rows.
                PXConvertRowDefault(rlCMYK, s, d, w);
                break;
            case pxCIELab:
                PXConvertRowDefault(rlCIELab, s, d, w);
                break;
            case px8Gray:
                PXConvertRowDefault(rlGray, s, d, w);
                break;
            case px16Gray:
                PXConvertRowDefault(rlGray16, s, d, w);
                break;
            case px1Bit: {
                // A width of 21 gives two whole bytes copied as runs, then pixels 16 to 20 one by
                // one; a run for the last byte would write past the row's pixels.
                const int32_t whole = w / 8;
                for (int32_t i = 0; i < whole; ++i) std::memcpy(d + size_t(i) * 24, &runs_[size_t(s[i]) * 24], 24);
                for (int32_t x = whole * 8; x < w; ++x)
                    std::memcpy(d + 3 * size_t(x), &palette_[(s[x >> 3] >> (7 - (x & 7))) & 1], 3);
                break;
            }
            case px8Palette:
                for (int32_t x = 0; x < w; ++x) std::memcpy(d + 3 * size_t(x), &palette_[s[x]], 3);
                break;
            // px32f and pxRGB48 come here. GetPixel returns a TRGB, whose three bytes already lie
            // in the order of the output.
            default:
                for (int32_t x = 0; x < w; ++x) {
                    const TRGB c = b_.GetPixel(x, y);
                    std::memcpy(d + 3 * size_t(x), &c, 3);
                }
        }
    }

private:
    const TPXBitmap& b_;
    std::array<TRGB, 256> palette_;
    std::vector<uint8_t> runs_;
};

}  // namespace

// Everything but px24RGB as a target is made from a px24RGB source, so a conversion between two
// other formats runs twice and passes through 8 bits per channel.
void TPXBitmap::ConvertTo(TPXPixelFormat pf) {
    if (pf == pf_ || Empty() || pf == pxNone) return;
    TPXBitmap out;
    if (pf == px24RGB) {
        out.allocateAdmitted(width_, height_, px24RGB);
        const TBGRRows rows(*this);
        for (int32_t y = 0; y < height_; ++y) rows.Row(y, out.GetScanline(y));
    } else {
        // The nested call swaps the 24-bit pixels into this very object, so the code below reads
        // blue-green-red rows from its own scanlines.
        if (pf_ != px24RGB) ConvertTo(px24RGB);
        if (pf == px24RGB || pf == pf_) return;
        // Palette conversion: the exact colours when there are at most 256 (looked up by a table),
        // otherwise a 3-3-2 colour cube indexed directly.
        std::unordered_map<uint32_t, uint8_t> exact;
        bool cube = false;
        if (pf == px8Palette) {
            TRGB colors[256];
            // The count stops at 257 once a further colour turns up, and no more than 256 entries
            // are written to the array.
            const int32_t n = PXCountColors(*this, 256, colors);
            cube = n > 256;
            if (n <= 256) {
                // Sorting by red, green, blue makes the palette depend on the set of colours and
                // not on where they first appear.
                std::sort(colors, colors + n, [](TRGB a, TRGB b) {
                    return std::make_tuple(a.r, a.g, a.b) < std::make_tuple(b.r, b.g, b.b);
                });
                for (int i = 0; i < n; ++i) {
                    // The palette goes in before the allocation below: setting it keeps
                    // defaultPalette from overwriting it with a gray ramp.
                    out.SetPaletteColor(i, colors[i]);
                    exact[uint32_t(colors[i].r) << 16 | uint32_t(colors[i].g) << 8 | colors[i].b] = uint8_t(i);
                }
                out.SetPaletteUsed(n);
            } else {
                // The index holds three bits of red, three of green, two of blue. Entry 173 (5, 3,
                // 1) becomes red 5 * 255 / 7 = 182, green 109, blue 85.
                for (int i = 0; i < 256; ++i)
                    out.SetPaletteColor(i, CreateRGB(uint8_t(((i >> 5) & 7) * 255 / 7),
                                                     uint8_t(((i >> 2) & 7) * 255 / 7), uint8_t((i & 3) * 255 / 3)));
                out.SetPaletteUsed(256);
            }
        }
        out.allocateAdmitted(width_, height_, pf);
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t* s = GetScanline(y);
            uint8_t* d = out.GetScanline(y);
            switch (pf) {
                case px16Gray:
                    for (int32_t x = 0; x < width_; ++x) {
                        // Multiplying by 257 repeats the byte in both halves: 128 becomes 0x8080
                        // and 255 reaches the full 65535.
                        uint16_t v = uint16_t(PXLuma(s[3 * x + 2], s[3 * x + 1], s[3 * x]) * 257);
                        std::memcpy(d + 2 * x, &v, 2);
                    }
                    break;
                case pxRGB48:
                    for (int32_t x = 0; x < width_; ++x) {
                        uint16_t w[3] = {uint16_t(s[3 * x + 2] * 257), uint16_t(s[3 * x + 1] * 257),
                                         uint16_t(s[3 * x] * 257)};
                        std::memcpy(d + 6 * x, w, 6);
                    }
                    break;
                case px32f:
                    for (int32_t x = 0; x < width_; ++x) {
                        float f = PXLuma(s[3 * x + 2], s[3 * x + 1], s[3 * x]) / 255.0f;
                        std::memcpy(d + 4 * x, &f, 4);
                    }
                    break;
                case px8Palette:
                    for (int32_t x = 0; x < width_; ++x) {
                        const uint8_t b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
                        // Each channel is rounded to its nearest level, the inverse of the palette
                        // above: red 200, green 100, blue 50 give levels 5, 3, 1, so index 160 +
                        // 12 + 1 = 173.
                        if (cube)
                            d[x] = uint8_t(((r * 7 + 127) / 255) << 5 | ((g * 7 + 127) / 255) << 2 |
                                           ((b * 3 + 127) / 255));
                        else
                            d[x] = exact[uint32_t(r) << 16 | uint32_t(g) << 8 | b];
                    }
                    break;
                case pxCMYK:
                    PXConvertRowFromBGR(rlCMYK, s, d, width_);
                    break;
                case pxCIELab:
                    PXConvertRowFromBGR(rlCIELab, s, d, width_);
                    break;
                // px8Gray and px1Bit are written through SetPixel, which applies the luma and the
                // threshold of 128.
                default:
                    for (int32_t x = 0; x < width_; ++x) out.SetPixel(x, y, TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]});
            }
        }
    }
    // The size is unchanged, so the alpha plane moves over as it is. It has to move before the
    // swap, or it would be destroyed together with the old pixels.
    out.alpha_ = std::move(alpha_);
    out.alphaFull_ = alphaFull_;
    Swap(out);
}

void TPXBitmap::Resize(int32_t width, int32_t height, const TDecodeLimits& limits, TRGB fill, uint8_t fillAlpha) {
    if (width == width_ && height == height_) return;
    if (width <= 0 || height <= 0) {
        // Noted before FreeImage, which drops both the format and the channel. Restoring them lets
        // a later enlargement return to the same format with an alpha plane.
        const bool hadAlpha = alpha_ != nullptr;
        const TPXPixelFormat keep = pf_;
        FreeImage();
        pf_ = keep;
        if (hadAlpha) alpha_ = std::make_unique<TPXBitmap>();
        return;
    }
    TPXBitmap out;
    // Palette and set mark go in before Allocate, so that copied indices keep their colours and
    // the default ramp stays out.
    out.palette_ = palette_;
    out.paletteUsed_ = paletteUsed_;
    out.paletteSet_ = paletteSet_;
    out.Allocate(width, height, pf_ == pxNone ? px24RGB : pf_, limits);
    // The fill covers the whole new area first and the old content is laid over it, so no separate
    // handling of the new margins is needed.
    out.Fill(fill);
    out.CopyRectFrom(*this, 0, 0);
    if (alpha_) {
        TPXBitmap& a = out.AlphaChannel();
        // The channel arrives filled with 255, which is replaced here before the old alpha is
        // copied over its corner.
        std::memset(a.data_.data(), fillAlpha, a.data_.size());
        if (!alpha_->Empty()) a.CopyRectFrom(*alpha_, 0, 0);
        out.alphaFull_ = alphaFull_ && fillAlpha == 255;
    }
    Swap(out);
}

void TPXBitmap::CopyRectFrom(const TPXBitmap& src, int32_t x, int32_t y) {
    // Pixels are copied as raw bytes or bits with no conversion, so differing formats are ignored.
    // Palettes aren't compared or copied: indices keep their numbers.
    if (src.pf_ != pf_ || Empty() || src.Empty()) return;
    // Clips in destination coordinates. A source 10 wide placed at x = -3 in a buffer 5 wide gives
    // columns 0 to 4, read from source columns 3 to 7.
    const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
    const int32_t x1 = std::min(width_, x + src.width_), y1 = std::min(height_, y + src.height_);
    if (x0 >= x1 || y0 >= y1) return;
    const int32_t bpp = BitCount();
    for (int32_t yy = y0; yy < y1; ++yy) {
        const uint8_t* s = src.GetScanline(yy - y);
        uint8_t* d = GetScanline(yy);
        if (bpp >= 8) {
            const int32_t bytes = bpp / 8;
            std::memcpy(d + size_t(x0) * bytes, s + size_t(x0 - x) * bytes, size_t(x1 - x0) * bytes);
        } else {
            // Bits go one at a time, because source and destination columns may sit at different
            // positions within their bytes.
            for (int32_t xx = x0; xx < x1; ++xx) {
                const int32_t sx = xx - x;
                const bool bit = (s[sx >> 3] >> (7 - (sx & 7))) & 1;
                const uint8_t m = uint8_t(0x80 >> (xx & 7));
                if (bit)
                    d[xx >> 3] |= m;
                else
                    d[xx >> 3] &= uint8_t(~m);
            }
        }
    }
}

bool TPXBitmap::IsGrayScale() const {
    if (pf_ == px8Palette) {
        // Judged by the entries in use, whether or not a pixel refers to them; one coloured entry
        // is enough for false.
        for (int32_t i = 0; i < paletteUsed_; ++i)
            if (palette_[i].r != palette_[i].g || palette_[i].g != palette_[i].b) return false;
        return true;
    }
    if (pf_ == px24RGB) {
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t* row = GetScanline(y);
            for (int32_t x = 0; x < width_; ++x)
                if (row[3 * x] != row[3 * x + 1] || row[3 * x + 1] != row[3 * x + 2]) return false;
        }
        return true;
    }
    return true;
}

void TPXBitmap::CopyToTBitmap(TBitmap& dest, const TDecodeLimits& limits) const {
    // The limits have to be in place before SetSize, which is to work within them.
    dest.Context.Limits = limits;
    if (Empty()) {
        dest.SetSize(0, 0);
        return;
    }
    // Each row is converted straight into the bitmap, with no whole-picture copy in between.
    dest.SetPixelFormat(TPixelFormat::pf24bit);
    dest.SetSize(width_, height_);
    const TBGRRows rows(*this);
    for (int32_t y = 0; y < height_; ++y) rows.Row(y, dest.ScanLine(y));
}

void TPXBitmap::MoveToTBitmap(TBitmap& dest, const TDecodeLimits& limits) {
    // Only px24RGB rows already have the layout that dest takes; an empty picture or another
    // format goes the copying way.
    if (Empty() || pf_ != px24RGB) {
        CopyToTBitmap(dest, limits);
    } else {
        dest.Context.Limits = limits;
        // Both keep 24-bit rows top-down, padded to 4 bytes: the store changes hands as it is.
        dest.AdoptPixels(width_, height_, TPixelFormat::pf24bit, std::move(data_));
    }
    // Needed after the hand-over as well: the width and height would otherwise still describe
    // pixels that are gone.
    FreeImage();
}

void TPXBitmap::CopyFromTBitmap(const TBitmap& source) {
    if (source.Width() <= 0 || source.Height() <= 0) {
        FreeImage();
        return;
    }
    // Dropped before the allocation, which would otherwise build a new opaque plane for the new
    // size.
    RemoveAlphaChannel();
    // No budget applies, as the source already holds a picture of this size. Old pixels may remain
    // after this call, but the loop overwrites each one.
    allocateAdmitted(source.Width(), source.Height(), px24RGB);
    for (int32_t y = 0; y < height_; ++y) {
        uint8_t* d = GetScanline(y);
        if (source.PixelFormat() == TPixelFormat::pf24bit) {
            // Copies the pixel bytes only, so the result doesn't depend on how the source pads its
            // rows.
            std::memcpy(d, source.ScanLine(y), size_t(width_) * 3);
        } else {
            for (int32_t x = 0; x < width_; ++x) {
                TColor c = source.GetPixel(x, y);
                d[3 * x] = GetBValue(c);
                d[3 * x + 1] = GetGValue(c);
                d[3 * x + 2] = GetRValue(c);
            }
        }
    }
}

}  // namespace zv
