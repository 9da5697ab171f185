// The icon and cursor reader: directory choice and lists, AND masks on every depth, 32-bit alpha,
// probes; icons made by ImageMagick and pamtowinicon against winicontopam.

#include <gtest/gtest.h>
#include <png.h>

#include "imageio/bmpfilt.h"
#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "support_readers.h"
#include "testutil.h"

namespace zv {
namespace {

using test::Put16;
using test::Put32;

// One BMP-style icon image: pixel(x, y) gives the stored value (index, or 0xAARRGGBB for 32 bits),
// masked(x, y) the AND bit; y counts from the top.
struct IconImage {
    int32_t width = 32;
    int32_t height = 32;
    int32_t bitCount = 4;
    // entryColors and entryBits go only into the directory entry that MakeIcon writes; the image's
    // own header takes bitCount. With both at 0 the entry does not tell the depth.
    uint8_t entryColors = 0;
    uint16_t entryBits = 0;
    std::vector<TRGB> palette;
    std::function<uint32_t(int32_t, int32_t)> pixel = [](int32_t, int32_t) { return 0u; };
    std::function<bool(int32_t, int32_t)> masked = [](int32_t, int32_t) { return false; };
    bool withAndMask = true;

    // Lays out the header, the palette, the colour rows and the AND mask. bitCount must be 1, 4,
    // 8, 24 or 32: the default branch writes four bytes a pixel, which fits the row length only at
    // 32.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> d;
        Put32(d, 40);
        Put32(d, uint32_t(width));
        // The header's height counts colour and mask rows together, so a 32-pixel icon stores 64,
        // even when the mask is left out.
        Put32(d, uint32_t(height * 2));
        Put16(d, 1);
        Put16(d, uint32_t(bitCount));
        for (int i = 0; i < 6; ++i) Put32(d, 0);
        if (bitCount <= 8) {
            // The palette gets its full 1 << bitCount entries, as the colour rows are expected
            // right after them: 16 entries, 64 bytes, at 4 bits. Entries not given are black; the
            // byte order is blue, green, red, zero.
            for (int32_t i = 0; i < (1 << bitCount); ++i) {
                const TRGB c = i < int32_t(palette.size()) ? palette[size_t(i)] : TRGB{};
                d.insert(d.end(), {c.b, c.g, c.r, 0});
            }
        }
        // Rows are padded to four bytes: 32 pixels of 4 bits give (128 + 31) / 32 * 4 = 16, and 8
        // pixels of 1 bit take 4.
        const size_t rowLen = size_t(((width * bitCount + 31) / 32) * 4);
        for (int32_t k = 0; k < height; ++k) {
            // Rows are stored from the bottom up, so the first one written, k = 0, is y = height -
            // 1.
            const int32_t y = height - 1 - k;
            std::vector<uint8_t> row(rowLen, 0);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t v = pixel(x, y);
                switch (bitCount) {
                    case 1:
                        // The leftmost pixel is the highest bit: x = 3 sets 0x10.
                        if (v) row[size_t(x / 8)] |= uint8_t(0x80 >> (x & 7));
                        break;
                    case 4:
                        // Two pixels share a byte, the even x in the high half. The value must
                        // stay below 16, or an odd pixel would spill into its neighbour.
                        row[size_t(x / 2)] |= uint8_t((x & 1) ? v : v << 4);
                        break;
                    case 8:
                        row[size_t(x)] = uint8_t(v);
                        break;
                    case 24:
                        // The low byte goes first, which gives blue, green, red: 0x123456 is
                        // stored as 56 34 12.
                        row[size_t(x) * 3] = uint8_t(v);
                        row[size_t(x) * 3 + 1] = uint8_t(v >> 8);
                        row[size_t(x) * 3 + 2] = uint8_t(v >> 16);
                        break;
                    default:
                        for (int b = 0; b < 4; ++b) row[size_t(x) * 4 + b] = uint8_t(v >> (8 * b));
                        break;
                }
            }
            d.insert(d.end(), row.begin(), row.end());
        }
        if (!withAndMask) return d;
        // The mask has one bit a pixel at every depth and its own padding to four bytes: 16 pixels
        // take 4 bytes, 48 take 8.
        const size_t maskLen = size_t(((width + 31) / 32) * 4);
        for (int32_t k = 0; k < height; ++k) {
            std::vector<uint8_t> row(maskLen, 0);
            for (int32_t x = 0; x < width; ++x) {
                if (masked(x, height - 1 - k)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x & 7));
            }
            d.insert(d.end(), row.begin(), row.end());
        }
        return d;
    }
};

// Writes a 6-byte header, a 16-byte entry for each image, then the images in the same order. A
// type of 1 makes an icon, 2 a cursor; the rest of the bytes stay the same.
std::vector<uint8_t> MakeIcon(const std::vector<IconImage>& images, uint16_t type = 1) {
    std::vector<uint8_t> d;
    Put16(d, 0);
    Put16(d, type);
    Put16(d, uint32_t(images.size()));
    std::vector<std::vector<uint8_t>> blobs;
    for (const auto& im : images) blobs.push_back(im.Bytes());
    // The first image follows the directory: with two images it starts at 6 + 32 = 38.
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // A width of 256 becomes 0 in one byte, the value the format uses for 256.
        d.push_back(uint8_t(images[i].width));
        d.push_back(uint8_t(images[i].height));
        d.push_back(images[i].entryColors);
        d.push_back(0);
        Put16(d, 1);
        Put16(d, images[i].entryBits);
        Put32(d, uint32_t(blobs[i].size()));
        Put32(d, offset);
        offset += uint32_t(blobs[i].size());
    }
    for (const auto& b : blobs) d.insert(d.end(), b.begin(), b.end());
    return d;
}

// What one decode gives back. The abort flag and the failure and partial texts are read from here
// after the call, so the tests take a new Read for each file.
struct Read {
    TPXBitmap bitmap;
    TIOParamsVals params;
    std::unique_ptr<TPXMask> mask;
    bool aborted = false;
    TDecodeContext context;
};

void ReadIcon(const std::vector<uint8_t>& file, Read& r, bool headerOnly = false) {
    TBytesStream s(file.data(), int64_t(file.size()));
    TPXProgressRecord prog(r.aborted);
    prog.Context = &r.context;
    ICOReadStream(s, r.bitmap, r.params, prog, r.mask, TPXReadOptions{.HeaderOnly = headerOnly});
}

// A square image with index 1, red, in the left half and index 0, black, in the right. At 24 and
// 32 bits there is no palette: the stored 1 is then an almost black blue, and at 32 bits its alpha
// byte is 0.
IconImage Sized(int32_t w, int32_t bits) {
    IconImage im;
    im.width = w;
    im.height = w;
    im.bitCount = bits;
    im.palette = {CreateRGB(0, 0, 0), CreateRGB(255, 0, 0)};
    im.pixel = [w](int32_t x, int32_t) { return uint32_t(x < w / 2); };
    return im;
}

TEST(IconReader, ChoosesTheWidestListedImage) {
    // A width byte of 0 lists a 256-pixel image, the widest here.
    Read r;
    ReadIcon(MakeIcon({Sized(16, 4), Sized(256, 4), Sized(48, 8), Sized(32, 4)}), r);
    ASSERT_FALSE(r.aborted);
    // The index counts directory entries from 0. The widest image is neither first nor last, so
    // its place alone cannot explain the choice.
    EXPECT_EQ(r.params.IcoImageIndex, 1);
    EXPECT_EQ(r.bitmap.Width(), 256);
    EXPECT_EQ(r.bitmap.Height(), 256);
    EXPECT_EQ(r.bitmap.GetPixel(10, 200), CreateRGB(255, 0, 0));
    EXPECT_EQ(r.bitmap.GetPixel(200, 10), CreateRGB(0, 0, 0));
    EXPECT_EQ(r.params.IcoSizes[0], (std::array<int32_t, 2>{16, 16}));
    EXPECT_EQ(r.params.IcoSizes[1], (std::array<int32_t, 2>{256, 256}));
    EXPECT_EQ(r.params.IcoSizes[2], (std::array<int32_t, 2>{48, 48}));
    EXPECT_EQ(r.params.IcoSizes[3], (std::array<int32_t, 2>{32, 32}));

    IconImage a = Sized(32, 4), b = Sized(32, 24);
    // Its own colour shows which of the two images was decoded, not merely which index was
    // reported.
    b.pixel = [](int32_t, int32_t) { return 0x00123456u; };
    a.entryColors = 16;
    b.entryBits = 0;
    Read eq;
    ReadIcon(MakeIcon({a, b}), eq);
    EXPECT_EQ(eq.params.IcoImageIndex, 1);  // the later of two equal widths
    EXPECT_EQ(eq.bitmap.GetPixel(3, 3), CreateRGB(0x12, 0x34, 0x56));
    EXPECT_EQ(eq.params.IcoBitCount[0], 4);   // from the colour count
    EXPECT_EQ(eq.params.IcoBitCount[1], 24);  // neither given
    EXPECT_FALSE(eq.mask);                    // no masked pixel: no alpha

    Read none;
    ReadIcon(MakeIcon({}), none);
    EXPECT_TRUE(none.aborted);
    EXPECT_TRUE(none.bitmap.Empty());
}

TEST(IconReader, TheImageHeaderGivesTheSize) {
    // Writers that put the doubled height (or nothing) in the directory: the image's own header wins,
    // so no half of the icon reads past its pixels.
    IconImage im = Sized(32, 8);
    im.palette = {CreateRGB(0, 0, 0), CreateRGB(0, 200, 0)};
    im.pixel = [](int32_t, int32_t) { return 1u; };
    for (uint8_t heightByte : {uint8_t(64), uint8_t(0), uint8_t(16)}) {
        std::vector<uint8_t> file = MakeIcon({im});
        // Byte 7 is the height in the first entry: the 6-byte header and the width byte come
        // before it. The image's own header still says 64, which is 32 rows and their mask.
        file[6 + 1] = heightByte;
        Read r;
        ReadIcon(file, r);
        ASSERT_FALSE(r.aborted) << int(heightByte);
        EXPECT_EQ(r.bitmap.Width(), 32);
        EXPECT_EQ(r.bitmap.Height(), 32);
        EXPECT_EQ(r.bitmap.GetPixel(5, 0), CreateRGB(0, 200, 0));
        EXPECT_EQ(r.bitmap.GetPixel(5, 31), CreateRGB(0, 200, 0));
    }
}

TEST(IconReader, PngEntriesAreDecodedWithTheirAlpha) {
    // A 256-pixel entry stored as a PNG file, as current icon writers store them.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 256;
    image.height = 256;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(256 * 256 * 4);
    for (size_t i = 0; i < 256 * 256; ++i) {
        const uint8_t x = uint8_t(i % 256);
        rgba[i * 4] = 200;
        rgba[i * 4 + 1] = 100;
        rgba[i * 4 + 2] = x;
        // Blue and alpha both equal the column, so pixel (77, 3) has alpha 77 and must still read
        // (200, 100, 77): the colours are not multiplied by alpha.
        rgba[i * 4 + 3] = x;
    }
    png_alloc_size_t size = 0;
    // This call only measures. The next one writes and sets size to the bytes used, hence the
    // resize after it. A row stride of 0 means rows without gaps.
    ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr));
    std::vector<uint8_t> png(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr));
    png.resize(size);

    std::vector<uint8_t> file;
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, 1);
    file.insert(file.end(), {0, 0, 0, 0});
    Put16(file, 1);
    Put16(file, 32);
    Put32(file, uint32_t(png.size()));
    // The PNG follows the header and the single entry: 6 + 16 = 22.
    Put32(file, 22);
    file.insert(file.end(), png.begin(), png.end());
    Read r;
    ReadIcon(file, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Width(), 256);
    EXPECT_EQ(r.bitmap.Height(), 256);
    EXPECT_EQ(r.bitmap.GetPixel(77, 3), CreateRGB(200, 100, 77));
    ASSERT_TRUE(r.mask);
    EXPECT_EQ(r.mask->GetPixel(0, 9), 0);
    EXPECT_EQ(r.mask->GetPixel(130, 9), 130);

    // Cut inside the PNG: the reader fails or keeps the rows it got, never reads past the entry.
    file.resize(file.size() / 2);
    Read cut;
    ReadIcon(file, cut);
    EXPECT_TRUE(cut.aborted || cut.bitmap.Width() == 256);
}

TEST(IconReader, AndMaskMakesTransparency) {
    // A 4-bit icon with a transparent border of two pixels.
    IconImage im = Sized(32, 4);
    im.masked = [](int32_t x, int32_t y) { return x < 2 || y < 2 || x >= 30 || y >= 30; };
    Read r;
    ReadIcon(MakeIcon({im}), r);
    ASSERT_TRUE(r.mask);
    EXPECT_EQ(r.bitmap.GetPixel(0, 5), CreateRGB(255, 255, 255));  // the default background
    EXPECT_EQ(r.mask->GetPixel(0, 5), 0);
    EXPECT_EQ(r.bitmap.GetPixel(5, 5), CreateRGB(255, 0, 0));
    EXPECT_EQ(r.mask->GetPixel(5, 5), 255);
    EXPECT_EQ(r.mask->GetPixel(31, 31), 0);

    // 1 bit on a white background: transparent (0) pixels turn white, inverting (1) ones black.
    IconImage mono = Sized(8, 1);
    mono.palette = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
    mono.pixel = [](int32_t x, int32_t) { return uint32_t(x & 1); };
    // Columns 0 and 1 are masked, one pixel of each index. A masked pixel is combined with the
    // background by XOR: index 0 leaves white as it is, index 1 turns it black. Column 3 is not
    // masked and shows its palette colour.
    mono.masked = [](int32_t x, int32_t) { return x < 2; };
    Read m;
    ReadIcon(MakeIcon({mono}), m);
    EXPECT_EQ(m.bitmap.PixelFormat(), px1Bit);
    EXPECT_EQ(m.bitmap.GetPixel(0, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(m.bitmap.GetPixel(1, 0), CreateRGB(0, 0, 0));
    EXPECT_EQ(m.bitmap.GetPixel(3, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(m.mask->GetPixel(1, 0), 0);
}

TEST(IconReader, ThirtyTwoBitAlphaAgainstTheAndMask) {
    IconImage im = Sized(16, 32);
    // Alpha is x * 16, at most 240 in 16 columns, so it cannot overflow. Column 5 has alpha 80
    // although the AND mask covers it, which shows that the alpha bytes win.
    im.pixel = [](int32_t x, int32_t) { return (uint32_t(x * 16) << 24) | 0x00102030u; };
    im.masked = [](int32_t x, int32_t) { return x < 8; };
    Read r;
    ReadIcon(MakeIcon({im}), r);
    ASSERT_TRUE(r.mask);
    EXPECT_EQ(r.mask->GetPixel(0, 4), 0);  // a real alpha channel keeps its smooth edge
    EXPECT_EQ(r.mask->GetPixel(5, 4), 80);
    EXPECT_EQ(r.mask->GetPixel(12, 4), 192);
    EXPECT_EQ(r.bitmap.GetPixel(0, 4), CreateRGB(0x10, 0x20, 0x30));  // masked pixels keep colour
    // The same colour with alpha 0 everywhere. Now column 5, which is masked, must give 0 and
    // column 12, which is not, 255.
    im.pixel = [](int32_t, int32_t) { return 0x00102030u; };
    Read zero;
    ReadIcon(MakeIcon({im}), zero);
    ASSERT_TRUE(zero.mask);
    EXPECT_EQ(zero.mask->GetPixel(5, 4), 0);  // alpha bytes all zero: the complete AND mask decides
    EXPECT_EQ(zero.mask->GetPixel(12, 4), 255);
    im.pixel = [](int32_t x, int32_t) { return (uint32_t(x * 16) << 24) | 0x00102030u; };
    im.withAndMask = false;
    Read cut;
    ReadIcon(MakeIcon({im}), cut);
    ASSERT_TRUE(cut.mask);
    EXPECT_EQ(cut.mask->GetPixel(5, 4), 80);  // the alpha bytes stay
}

// An image whose header ends the file has no pixels and is refused; one cut in its colour rows or
// (below 32 bits) its AND mask is kept and marked partial. A 32-bit image without an AND mask is
// whole: its alpha bytes give the transparency.
TEST(IconReader, ImagesWithoutTheirPixelBytes) {
    const std::vector<uint8_t> whole32 = MakeIcon({Sized(32, 32)});
    // 6 + 16 + 40 = 62 bytes. A 32-bit image has no palette, so the file ends exactly where the
    // pixels would begin.
    const std::vector<uint8_t> empty(whole32.begin(), whole32.begin() + 6 + 16 + 40);
    ASSERT_EQ(empty.size(), 62u);
    Read e;
    ReadIcon(empty, e);
    EXPECT_TRUE(e.aborted);
    EXPECT_TRUE(e.bitmap.Empty());
    EXPECT_EQ(e.context.Failure.Text(), "no pixel data after the image header at byte 62");

    struct Cut {
        int32_t bits;
        size_t keep;  // bytes of the image after its header and palette
        const char* where;
    };
    // The cuts keep ten of 32 rows of 128 bytes; all 512 colour bytes and five mask rows of 4; and
    // three rows of 32 bytes with 4 bytes of the fourth.
    const Cut cuts[] = {{32, 32 * 4 * 10, "colour rows"}, {4, 16 * 32 + 4 * 5, "AND mask"}, {8, 100, "colour rows"}};
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.bits);
        const std::vector<uint8_t> whole = MakeIcon({Sized(32, c.bits)});
        // The palette takes 4 << bits bytes, 64 at 4 bits and 1024 at 8. The 4-bit file is
        // therefore cut at 126 + 532 = 658, the byte its message has to name.
        const size_t head = 6 + 16 + 40 + (c.bits <= 8 ? size_t(4) << c.bits : 0);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(head + c.keep));
        Read r;
        ReadIcon(cut, r);
        ASSERT_FALSE(r.aborted) << r.context.Failure.Text();
        EXPECT_EQ(r.bitmap.Width(), 32);
        EXPECT_EQ(r.context.Partial.Text(),
                  std::string("truncated in the ") + c.where + " at byte " + std::to_string(cut.size()));
        Read w;
        ReadIcon(whole, w);
        EXPECT_FALSE(w.context.Incomplete()) << w.context.Partial.Text();
    }
    IconImage noMask = Sized(32, 32);
    noMask.withAndMask = false;
    Read n;
    ReadIcon(MakeIcon({noMask}), n);
    EXPECT_FALSE(n.aborted);
    EXPECT_FALSE(n.context.Incomplete()) << n.context.Partial.Text();
}

TEST(IconReader, ProbesAndBmpFiles) {
    const std::vector<uint8_t> ico = MakeIcon({Sized(16, 4)});
    const std::vector<uint8_t> cur = MakeIcon({Sized(16, 4)}, 2);
    auto probe = [](const std::vector<uint8_t>& d, bool cursor) {
        TBytesStream s(d.data(), int64_t(d.size()));
        const bool r = cursor ? IsCUR(s) : IsICO(s);
        // A probe must leave the stream where it found it, so that the next probe or the reader
        // starts at the same byte.
        EXPECT_EQ(s.GetPosition(), 0);
        return r;
    };
    EXPECT_TRUE(probe(ico, false));
    EXPECT_FALSE(probe(ico, true));
    EXPECT_TRUE(probe(cur, true));
    EXPECT_FALSE(probe(cur, false));
    std::vector<uint8_t> shortOne(ico.begin(), ico.begin() + 22);
    std::vector<uint8_t> zeroCount = ico, reserved = ico, noSize = ico, inside = ico;
    // Each copy breaks one rule: a count of 0, a reserved entry byte that is not 0, an image size
    // of 0, and an offset of 10, which points into the 22-byte directory.
    zeroCount[4] = 0;
    reserved[6 + 3] = 1;
    std::fill(noSize.begin() + 6 + 8, noSize.begin() + 6 + 12, 0);
    inside[6 + 12] = 10;
    inside[6 + 13] = inside[6 + 14] = inside[6 + 15] = 0;
    for (const auto* d : {&shortOne, &zeroCount, &reserved, &noSize, &inside}) EXPECT_FALSE(probe(*d, false));

    // An icon embedded further into a stream is found from where it starts.
    std::vector<uint8_t> embedded(40, 0xAA);
    embedded.insert(embedded.end(), ico.begin(), ico.end());
    TBytesStream es(embedded.data(), int64_t(embedded.size()));
    // Offsets in the directory count from the start of the icon: 22 here means byte 62 of the
    // stream.
    es.SetPosition(40);
    EXPECT_TRUE(IsICO(es));
    EXPECT_EQ(es.GetPosition(), 40);

    // A cursor read as an icon decodes like one; a file starting with "BM" is a BMP.
    Read c;
    ReadIcon(cur, c);
    EXPECT_FALSE(c.aborted);
    EXPECT_EQ(c.bitmap.Width(), 16);
    std::vector<uint8_t> bmp = {'B', 'M'};
    for (int i = 0; i < 12; ++i) bmp.push_back(0);
    // The pixels start after the 14-byte file header and the 40-byte info header.
    bmp[10] = 54;
    std::vector<uint8_t> info = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0};
    bmp.insert(bmp.end(), info.begin(), info.end());
    bmp.resize(54, 0);
    // One 24-bit pixel in blue, green, red order, then a byte of row padding.
    bmp.insert(bmp.end(), {9, 8, 7, 0});
    Read b;
    ReadIcon(bmp, b);
    EXPECT_FALSE(b.aborted);
    EXPECT_EQ(b.bitmap.GetPixel(0, 0), CreateRGB(7, 8, 9));
}

TEST(IconReader, ToolIconsMatchWinicontopam) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("pamtowinicon");
    ZV_REQUIRE_TOOL("winicontopam");
    test::TempDir dir;
    // RGBA sources with binary alpha, so the AND mask and the alpha bytes agree.
    for (int s : {16, 32, 48}) {
        const std::string sz = std::to_string(s);
        ASSERT_EQ(test::RunTool({"convert", "-size", sz + "x" + sz, "plasma:fractal", "-seed", "3", "(", "-size",
                                 sz + "x" + sz, "radial-gradient:", "-threshold", "50%", ")", "-alpha", "off",
                                 "-compose", "copy-opacity", "-composite", dir.file("a" + sz + ".png")}),
                  0);
    }
    ASSERT_EQ(
        test::RunTool({"convert", dir.file("a16.png"), dir.file("a32.png"), dir.file("a48.png"), dir.file("x.ico")}),
        0);
    ASSERT_EQ(test::RunShell("pngtopam -alphapam " + dir.file("a48.png") + " | pamtowinicon > " + dir.file("p.ico") +
                             " 2>/dev/null"),
              0);
    struct Case {
        std::string file;
        std::string image;
    };
    // x.ico is made from the 16, 32 and 48-pixel images in this order, so number 2 is the widest,
    // the one the reader chooses. p.ico holds a single image, number 0.
    for (const Case& c : {Case{"x.ico", "2"}, Case{"p.ico", "0"}}) {
        SCOPED_TRACE(c.file);
        test::PamImage ref;
        ASSERT_TRUE(test::ToolPam({"winicontopam", "-image=" + c.image, dir.file(c.file)}, ref));
        Read r;
        ReadIcon(test::ReadFile(dir.file(c.file)), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.Width(), 48);
        ASSERT_TRUE(r.mask);
        // The reader returns the transparency as a separate mask. It is copied into the bitmap so
        // that the alpha from BufPixel can be compared with the reference.
        r.bitmap.CopyAlphaFromMask(*r.mask);
        r.bitmap.SetAlphaFull(false);
        // Colours where the icon is opaque (transparent pixels may hold anything), alpha everywhere.
        for (int32_t y = 0; y < ref.height; ++y) {
            for (int32_t x = 0; x < ref.width; ++x) {
                const test::Rgba want = test::RefPixel(ref, x, y);
                const test::Rgba got = test::BufPixel(r.bitmap, x, y);
                ASSERT_EQ(got.a, want.a) << x << "," << y;
                if (want.a == 255) {
                    ASSERT_EQ(got, want) << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zv
