/*
 * Brings the output of reference tools and decoded bitmaps to 8-bit RGBA so they can be compared
 * pixel by pixel, and assembles GIF streams as decoder input. On the reading side a tool's PAM
 * output is parsed, and each comparison takes one pixel from the bitmap and one from the
 * reference. On the GIF side the constructor writes the header, later calls append blocks to the
 * same buffer in call order, and a copy is handed out at the end. The table size recorded by the
 * constructor sets the bit depth of later frames that have no table of their own.
 */
#include "support_readers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "testutil.h"

namespace zv::test {

bool ReadPam(const std::string& path, PamImage& out) {
    return ParsePam(ReadFile(path), out);
}

bool ToolPam(const std::vector<std::string>& argv, PamImage& out) {
    TempDir dir;
    const std::string file = dir.file("out.pam");
    if (RunTool(argv, file) != 0) return false;
    return ReadPam(file, out);
}

Rgba RefPixel(const PamImage& img, int32_t x, int32_t y) {
    // With maxval 15 a sample of 7 becomes 7 * 255 / 15 = 119. A 16-bit 0x80FF becomes 0x80, cut
    // and not rounded, to agree with the high byte BufPixel takes.
    auto scale = [&](uint16_t v) -> uint8_t {
        if (img.maxval == 65535) return static_cast<uint8_t>(v >> 8);
        if (img.maxval == 255) return static_cast<uint8_t>(v);
        return static_cast<uint8_t>(uint32_t(v) * 255 / uint32_t(img.maxval));
    };
    Rgba p;
    if (img.depth >= 3) {
        p.r = scale(img.At(x, y, 0));
        p.g = scale(img.At(x, y, 1));
        p.b = scale(img.At(x, y, 2));
        if (img.depth == 4) p.a = scale(img.At(x, y, 3));
    } else {
        // One or two channels mean gray, so the sample is repeated in r, g and b. Without an alpha
        // channel, a keeps its default of 255.
        p.r = p.g = p.b = scale(img.At(x, y, 0));
        if (img.depth == 2) p.a = scale(img.At(x, y, 1));
    }
    return p;
}

Rgba BufPixel(const TPXBitmap& bmp, int32_t x, int32_t y) {
    Rgba p;
    if (bmp.PixelFormat() == px16Gray) {
        const uint8_t* row = bmp.GetScanline(y);
        // Samples are words with the low byte first, so the high byte is the odd one: pixel 3
        // reads byte 7.
        p.r = p.g = p.b = row[x * 2 + 1];
    } else if (bmp.PixelFormat() == pxRGB48) {
        const uint8_t* row = bmp.GetScanline(y);
        p.r = row[x * 6 + 1];
        p.g = row[x * 6 + 3];
        p.b = row[x * 6 + 5];
    } else {
        const TRGB c = bmp.GetPixel(x, y);
        p.r = c.r;
        p.g = c.g;
        p.b = c.b;
    }
    if (const TPXBitmap* a = bmp.AlphaChannelOrNull()) p.a = a->GetScanline(y)[x];
    return p;
}

std::string CompareToRef(const TPXBitmap& bmp, const PamImage& ref, bool compareAlpha, int32_t tolerance) {
    std::ostringstream os;
    // Must come first: the loops run over the reference's size and would read outside a smaller
    // bitmap.
    if (bmp.Width() != ref.width || bmp.Height() != ref.height) {
        os << "size " << bmp.Width() << "x" << bmp.Height() << " vs " << ref.width << "x" << ref.height;
        return os.str();
    }
    for (int32_t y = 0; y < ref.height; ++y) {
        for (int32_t x = 0; x < ref.width; ++x) {
            const Rgba a = BufPixel(bmp, x, y);
            const Rgba b = RefPixel(ref, x, y);
            auto off = [&](int u, int v) { return std::abs(u - v) > tolerance; };
            if (off(a.r, b.r) || off(a.g, b.g) || off(a.b, b.b) || (compareAlpha && off(a.a, b.a))) {
                os << "pixel " << x << "," << y << ": got " << int(a.r) << "," << int(a.g) << "," << int(a.b) << ","
                   << int(a.a) << " want " << int(b.r) << "," << int(b.g) << "," << int(b.b) << "," << int(b.a);
                return os.str();
            }
        }
    }
    return {};
}

}  // namespace zv::test

#include "imageio/giflzw.h"
#include "platform/classes/streams.h"

namespace zv::test {

namespace {
// Smallest b for which 2 << b holds n entries, the form GIF stores table sizes in: 5 colours give
// 2, for 8 entries. The field has three bits, so a table may have at most 256 colours.
int32_t TableBits(size_t n) {
    int32_t b = 0;
    while ((size_t(2) << b) < n) ++b;
    return b;
}
void PutTable(std::vector<uint8_t>& d, const std::vector<TRGB>& t) {
    const size_t n = size_t(2) << TableBits(t.size());
    for (size_t i = 0; i < n; ++i) {
        // The stored size can express powers of two alone, so 3 colours are padded to 4 entries
        // with a default TRGB.
        const TRGB c = i < t.size() ? t[i] : TRGB{};
        d.push_back(c.r);
        d.push_back(c.g);
        d.push_back(c.b);
    }
}
}  // namespace

GifBuilder::GifBuilder(int32_t screenWidth, int32_t screenHeight, const std::vector<TRGB>& globalTable,
                       uint8_t background, const char* version) {
    // GCC 12 warns of an overflow, wrongly, where insert grows an empty vector.
    data_.assign(version, version + 6);
    Put16(data_, screenWidth);
    Put16(data_, screenHeight);
    globalBits_ = globalTable.empty() ? 0 : TableBits(globalTable.size());
    // Table flag, colour resolution and size bits: four colours give 0x80 | 0x70 | 1 = 0xF1.
    data_.push_back(static_cast<uint8_t>(globalTable.empty() ? 0 : (0x80 | 0x70 | globalBits_)));
    data_.push_back(background);
    data_.push_back(0);
    if (!globalTable.empty()) PutTable(data_, globalTable);
}

void GifBuilder::Control(uint8_t disposal, bool transparent, uint8_t transparentIndex, uint16_t delay) {
    // Disposal sits above the transparency bit: method 2 with transparency gives 9.
    const uint8_t flags = static_cast<uint8_t>((disposal << 2) | (transparent ? 1 : 0));
    const std::vector<uint8_t> b = {0x21, 0xF9, 4, flags, uint8_t(delay & 0xFF), uint8_t(delay >> 8), transparentIndex,
                                    0};
    Bytes(b);
}

void GifBuilder::Comment(const std::vector<std::string>& subBlocks) {
    data_.push_back(0x21);
    data_.push_back(0xFE);
    for (const auto& s : subBlocks) {
        // The length is one byte, so a string may have at most 255 characters. An empty one writes
        // a zero, which ends the extension early.
        data_.push_back(static_cast<uint8_t>(s.size()));
        data_.insert(data_.end(), s.begin(), s.end());
    }
    data_.push_back(0);
}

void GifBuilder::RawFrame(int32_t width, int32_t height, const std::vector<uint8_t>& imageData, bool interlaced) {
    data_.push_back(0x2C);
    Put16(data_, 0);
    Put16(data_, 0);
    Put16(data_, width);
    Put16(data_, height);
    data_.push_back(interlaced ? 0x40 : 0);
    // imageData must bring its own closing zero block, as nothing is added after it.
    Bytes(imageData);
}

void GifBuilder::Frame(int32_t left, int32_t top, int32_t width, int32_t height, const std::vector<uint8_t>& indexes,
                       const std::vector<TRGB>& localTable, bool interlaced) {
    data_.push_back(0x2C);
    Put16(data_, left);
    Put16(data_, top);
    Put16(data_, width);
    Put16(data_, height);
    const int32_t localBits = localTable.empty() ? 0 : TableBits(localTable.size());
    data_.push_back(static_cast<uint8_t>((localTable.empty() ? 0 : 0x80 | localBits) | (interlaced ? 0x40 : 0)));
    if (!localTable.empty()) PutTable(data_, localTable);
    // A four-entry table has size bits 1 and so needs 2 bits per index. With no table at all this
    // gives 1, leaving just indexes 0 and 1.
    const int32_t bits = (localTable.empty() ? globalBits_ : localBits) + 1;
    TMemoryStream s;
    const std::vector<uint8_t> rows = interlaced ? InterlaceRows(indexes, width, height) : indexes;
    // The encoder gets a bare pointer without a length, so indexes must hold width * height
    // values.
    GifLzwEncode(s, width, height, bits, rows.data());
    Bytes(s.Bytes());
}

std::vector<uint8_t> GifBuilder::Finish(bool trailer) const {
    // Works on a copy, so more blocks can be added after a call and the trailer doesn't end up
    // among them.
    std::vector<uint8_t> d = data_;
    if (trailer) d.push_back(0x3B);
    return d;
}

std::vector<uint8_t> InterlaceRows(const std::vector<uint8_t>& indexes, int32_t width, int32_t height) {
    std::vector<uint8_t> out;
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    for (int32_t pass = 0; pass < 4; ++pass) {
        // Ten rows come out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. In short frames a pass whose start is
        // past the last row adds nothing.
        for (int32_t y = kStart[pass]; y < height; y += kStep[pass]) {
            out.insert(out.end(), indexes.begin() + int64_t(y) * width, indexes.begin() + int64_t(y + 1) * width);
        }
    }
    return out;
}

std::vector<uint8_t> PackGifCodes(int32_t codeSize, const std::vector<std::pair<int32_t, int32_t>>& codes) {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int32_t n = 0;
    for (const auto& [code, width] : codes) {
        // Fewer than 8 bits are pending here. A code must fit its width, or its upper bits would
        // spoil the next one. Codes 4, 1, 5 of 3 bits each make 0x14C, stored as 0x4C, 0x01.
        acc |= uint32_t(code) << n;
        n += width;
        while (n >= 8) {
            bytes.push_back(static_cast<uint8_t>(acc & 0xFF));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0) bytes.push_back(static_cast<uint8_t>(acc & 0xFF));
    std::vector<uint8_t> out = {static_cast<uint8_t>(codeSize)};
    // A sub-block's length is one byte, so 300 bytes are split into 255 and 45.
    for (size_t i = 0; i < bytes.size(); i += 255) {
        const size_t len = std::min<size_t>(255, bytes.size() - i);
        out.push_back(static_cast<uint8_t>(len));
        out.insert(out.end(), bytes.begin() + i, bytes.begin() + i + len);
    }
    out.push_back(0);
    return out;
}

}  // namespace zv::test
