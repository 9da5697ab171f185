// The TIFF writer: pages written by us are read back by our reader and by libtiff's own tools
// (tiffinfo for the layout, tiff2rgba for the pixels, exiftool for the EXIF and GPS directories);
// the viewer's save replaces a file only when every byte was written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageio/exifblock.h"
#include "imageio/ioparams.h"
#include "imageio/iptc.h"
#include "imageio/pictorio.h"
#include "imageio/tifccitt.h"
#include "imageio/tiffdir.h"
#include "imageio/tiffilt.h"
#include "imageio/tiffwrite.h"
#include "platform/classes/errortext.h"
#include "platform/classes/exceptions.h"
#include "platform/pictor/pximageproc.h"
#include "test_exif_support.h"
#include "test_tiff_support.h"
#include "testutil.h"

namespace zv::test {
namespace {

// Boxes comes out of fillPicture as a 1-bit page, the other kinds as 24-bit pictures, so code that
// takes Boxes must not read its rows as three bytes a pixel.
enum class Kind { Noise, Smooth, FewColours, Gray, TwoColour, Boxes };

// A linear congruential step modulo 2^32: the unsigned product wraps, which is well defined, so
// one seed gives the same pictures everywhere. The low bits of such a generator are poor (here bit
// 0 simply alternates), hence the shift. The 24 bits left are enough for the three bytes of a
// Noise pixel.
uint32_t nextRandom(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// A 24-bit picture of one kind; FewColours uses `colours` distinct colours.
void fillPicture(TPXBitmap& b, int32_t w, int32_t h, Kind kind, uint32_t seed, int32_t colours = 12) {
    // Boxes returns before the random sequence starts: `seed` and `colours` have no effect on it.
    if (kind == Kind::Boxes) {
        // A bilevel page of word-sized black boxes on white, like a page of text (a set bit is white).
        b.Allocate(w, h, px1Bit, zv::kDefaultDecodeLimits);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = b.GetScanline(y);
            for (int32_t x = 0; x < w; ++x) {
                // Three 9-pixel cells in four may be black, in 12 rows out of 24. The last term
                // punches single white columns into them, 9 positions in 97, shifted every 24 rows
                // so that the bands differ. At x = 0, y = 0 it gives 0, not above 8, so that pixel
                // is white.
                const bool black = (x / 9) % 4 != 3 && (y / 12) % 2 == 0 && (x * 31 + y / 24) % 97 > 8;
                // Bit 7 is the leftmost pixel: x = 10 sets 0x20 in byte 1. White is only ever
                // added, so the black pixels depend on Allocate handing out rows of zeros.
                if (!black) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
        return;
    }
    b.Allocate(w, h, px24RGB, zv::kDefaultDecodeLimits);
    uint32_t s = seed;
    // The table is drawn from the same sequence as the pixels and for every 24-bit kind, so
    // another `colours` changes a Noise picture too, even with the same seed.
    std::vector<TRGB> table;
    for (int32_t i = 0; i < colours; ++i)
        table.push_back(TRGB{uint8_t(nextRandom(s)), uint8_t(nextRandom(s)), uint8_t(nextRandom(s))});
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.GetScanline(y);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = row + size_t(x) * 3;
            // One draw per pixel, needed or not, keeps the sequence independent of what a kind
            // does with it.
            const uint32_t r = nextRandom(s);
            switch (kind) {
                case Kind::Noise:
                    p[0] = uint8_t(r);
                    p[1] = uint8_t(r >> 8);
                    p[2] = uint8_t(r >> 16);
                    break;
                case Kind::Smooth:
                    // Dividing by w - 1 makes the last column reach 255; the max keeps a picture
                    // one pixel wide from dividing by zero. For w = 203, x = 101 gives 25755 / 202
                    // = 127. Byte 0 is blue, byte 2 red, which wavers between 124 and 131.
                    p[0] = uint8_t(x * 255 / std::max(w - 1, 1));
                    p[1] = uint8_t(y * 255 / std::max(h - 1, 1));
                    p[2] = uint8_t(128 + (int(r & 7) - 4));
                    break;
                case Kind::FewColours: {
                    // `colours` must be above zero here, as it is the divisor. With 12 colours, x
                    // = 10, y = 4 and an even r give 3 + 14 + 0 = 17, entry 5; an odd r takes
                    // entry 6, which breaks up the runs.
                    const TRGB c = table[size_t(((x / 3) + (y / 2) * 7 + int32_t(r % 2)) % colours)];
                    p[0] = c.b;
                    p[1] = c.g;
                    p[2] = c.r;
                    break;
                }
                case Kind::Gray:
                    // The ramp wraps at 256: x = 40, y = 10 gives 310, so 54 plus a jitter of 0 to
                    // 3. Equal channels are what makes the picture gray.
                    p[0] = p[1] = p[2] = uint8_t((x * 7 + y * 3 + int32_t(r & 3)) & 0xFF);
                    break;
                case Kind::TwoColour:
                    p[0] = p[1] = p[2] = ((x / 5 + y / 3 + int32_t(r & 1)) & 1) ? 255 : 0;
                    break;
                // Never reached, since Boxes returned above; it keeps the switch complete over the
                // enum.
                case Kind::Boxes:
                    break;
            }
        }
    }
}

// The outcome of one write into memory. A test looks at `aborted` before it trusts `bytes`,
// because a failed write can leave a partial file image behind.
struct Written {
    std::vector<uint8_t> bytes;
    int32_t pages = 0;
    bool aborted = false;
};

// Writes `bitmap` as a new file; the false means no page is inserted into an existing one. The
// progress record is bound to w.aborted, so the writer's failure arrives in the result without an
// exception.
Written writeTiff(const TPXBitmap* bitmap, TIOParamsVals& params) {
    Written w;
    TMemoryStream out;
    TPXProgressRecord progress(w.aborted);
    w.pages = TIFFWriteStream(out, false, bitmap, params, progress);
    w.bytes = out.Bytes();
    return w;
}

// InitPictorIO comes before the first parameter set is built and runs again on each call. A fresh
// set per case keeps the settings of one case from leaking into the next.
std::unique_ptr<TIOParamsVals> newParams() {
    InitPictorIO();
    return std::make_unique<TIOParamsVals>(nullptr);
}

// The exit status is dropped: a tool that fails shows up in the caller as an expected text that is
// not found, with the output printed beside it.
std::string toolText(const std::vector<std::string>& argv) {
    TempDir dir;
    RunTool(argv, dir.file("out.txt"));
    const auto b = ReadFile(dir.file("out.txt"));
    return std::string(b.begin(), b.end());
}

// Largest channel difference between a decoded picture and what the source should look like.
int maxDiffAgainst(const std::function<TRGB(int32_t, int32_t)>& got, int32_t w, int32_t h,
                   const std::function<TRGB(int32_t, int32_t)>& want) {
    int d = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const TRGB a = got(x, y), b = want(x, y);
            // The channels are promoted to int before the subtraction, so 3 against 250 counts as
            // 247 and does not wrap. An empty area gives 0.
            d = std::max({d, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        }
    return d;
}

// Both decoders against the expected colours: libtiff through tiff2rgba and our reader.
void expectPixels(const std::string& path, const std::function<TRGB(int32_t, int32_t)>& want, int32_t w, int32_t h,
                  int tolerance, const std::string& what) {
    TempDir dir;
    Rgba rgba;
    // A failed ASSERT leaves only this helper; the calling test goes on with its next case. `what`
    // therefore has to name the case in each message.
    ASSERT_TRUE(Tiff2Rgba(path, dir.file("rgba.tif"), rgba)) << what;
    ASSERT_EQ(rgba.w, w) << what;
    ASSERT_EQ(rgba.h, h) << what;
    const int oracle = maxDiffAgainst(
        [&](int32_t x, int32_t y) {
            // The sizes were asserted above, so the index stays inside the four-byte pixels: with
            // w = 203, pixel (2, 1) starts at (203 + 2) * 4 = 820. tiff2rgba gives red first and
            // TRGB is filled blue first, hence the swap.
            const uint8_t* p = &rgba.px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            return TRGB{p[2], p[1], p[0]};
        },
        w, h, want);
    // EXPECT and not ASSERT: when libtiff disagrees, our reader is still compared, which shows
    // whether the writer or only one decoder is off.
    EXPECT_LE(oracle, tolerance) << what << ": tiff2rgba";
    auto ours = DecodeTiffFile(path);
    ASSERT_FALSE(ours->aborted) << what;
    ASSERT_EQ(ours->bitmap.Width(), w) << what;
    ASSERT_EQ(ours->bitmap.Height(), h) << what;
    EXPECT_LE(maxDiffAgainst([&](int32_t x, int32_t y) { return ours->bitmap.GetPixel(x, y); }, w, h, want), tolerance)
        << what << ": our reader";
}

// The function holds a reference to the bitmap, not a copy: the bitmap must outlive it, and later
// changes to its pixels show through.
std::function<TRGB(int32_t, int32_t)> pixelsOf(const TPXBitmap& b) {
    return [&b](int32_t x, int32_t y) { return b.GetPixel(x, y); };
}

// The directory of page 0 of a file image, for tag checks.
struct Dir {
    // Give it a vector that outlives the Dir, since the stream is built on its pointer and size.
    // r.Stream points at the member `stream`, so a copied Dir would still read through the stream
    // of the one it was copied from.
    explicit Dir(const std::vector<uint8_t>& bytes) : stream(bytes.data(), int64_t(bytes.size())) {
        r.Stream = &stream;
        r.LittleEndian = true;
        int32_t pages = 0;
        // The length is tested first, so that Load32 at offset 4 stays inside the header. Only
        // little-endian files are accepted; anything else, or a directory that cannot be loaded,
        // leaves `ok` false.
        ok = bytes.size() >= 8 && bytes[0] == 'I' && TIFFLoadIfd(0, Load32(bytes.data() + 4, true), r, pages);
    }
    // An absent tag reads as -1, which the tests also use to check that a tag was not written.
    int64_t Int(uint16_t tag) { return TiffGetTagInt(r, tag, -1); }
    TBytesStream stream;
    TTIFFDirReader r;
    bool ok = false;
};

// A large bilevel page row by row: libtiff decompresses it (tiffcp, one uncompressed strip) and our
// reader decodes it; both must give the rows of the page written.
void expectBilevelRows(const std::string& path, const TPXBitmap& want, const std::string& what) {
    const int32_t w = want.Width(), h = want.Height();
    const size_t rowBytes = (size_t(w) + 7) / 8;
    // Masks the padding bits after the last pixel, whose value is not part of the picture. For w =
    // 181 five bits are used: 0xFF << 3 gives 0xF8. For w = 3000 the outer % 8 turns a shift of 8
    // into 0; without it the mask would be 0 and the last byte would go unchecked.
    const uint8_t lastMask = uint8_t(0xFF << ((8 - w % 8) % 8));
    auto sameRow = [&](const uint8_t* got, const uint8_t* exp, bool inverted) {
        for (size_t i = 0; i < rowBytes; ++i) {
            const uint8_t m = i + 1 == rowBytes ? lastMask : 0xFF;
            // ~ works on an int, so the cast back to a byte comes before the mask.
            if (((inverted ? uint8_t(~got[i]) : got[i]) & m) != (exp[i] & m)) return false;
        }
        return true;
    };
    TempDir dir;
    // -r with the full height puts all rows behind one offset, and msb2lsb undoes a reversed fill
    // order, so row y lies at offset + y * rowBytes in the bit order of our scanlines.
    ASSERT_EQ(RunTool({"tiffcp", "-c", "none", "-f", "msb2lsb", "-r", std::to_string(h), path, dir.file("plain.tif")}),
              0)
        << what;
    const auto plain = ReadFile(dir.file("plain.tif"));
    Dir d(plain);
    ASSERT_TRUE(d.ok) << what;
    // Tag 262 at 0 means that zero bits are white. In our bitmaps a set bit is white, so such rows
    // have to be inverted before they are compared.
    const bool whiteIsZero = d.Int(262) == 0;
    const int64_t offset = d.Int(273);
    // A short file must stop here: the loop below reads all h rows through a raw pointer.
    ASSERT_GE(int64_t(plain.size()), offset + int64_t(rowBytes) * h) << what;
    // -1 stands for no bad row. Only the first mismatch is kept, so a failure names the row where
    // the decoding went astray; with two-dimensional codes the rows after it are usually wrong as
    // well.
    int32_t badLibtiff = -1, badOurs = -1;
    auto ours = DecodeTiffFile(path);
    ASSERT_EQ(ours->bitmap.Width(), w) << what;
    ASSERT_EQ(ours->bitmap.Height(), h) << what;
    // The comparison reads scanlines as packed bits, so a page decoded to another format has to
    // fail here first.
    ASSERT_EQ(ours->bitmap.PixelFormat(), px1Bit) << what;
    for (int32_t y = 0; y < h; ++y) {
        if (badLibtiff < 0 && !sameRow(plain.data() + offset + size_t(y) * rowBytes, want.GetScanline(y), whiteIsZero))
            badLibtiff = y;
        if (badOurs < 0 && !sameRow(ours->bitmap.GetScanline(y), want.GetScanline(y), false)) badOurs = y;
    }
    EXPECT_EQ(badLibtiff, -1) << what << ": first row libtiff decodes differently";
    EXPECT_EQ(badOurs, -1) << what << ": first row our reader decodes differently";
}

// ---------------------------------------------------------------------------------------------

TEST(TiffWrite, ViewerSaveReplacesFileWithOneLzwPage) {
    ZV_REQUIRE_TOOL("tiffinfo");
    ZV_REQUIRE_TOOL("tiff2rgba");
    TempDir dir;
    const std::string path = dir.file("turned.tif");
    WriteFile(path, std::string("an older picture"));
    ::chmod(path.c_str(), 0640);

    TPictorIO io;
    // 1000 x 600 x 3 bytes make three strips of about 512 KB.
    fillPicture(*io.PXBitmap(), 1000, 600, Kind::Noise, 7);
    io.Params.TiffCompression = 5;
    io.Params.TiffDocumentName = "by ZalStudio";
    io.SaveToFileTIFF(path);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params.FileType, 1);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The older file had 0640: replacing its contents must not reset its permissions. The mask
    // drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const std::string info = toolText({"tiffinfo", path});
    EXPECT_NE(info.find("DocumentName: by ZalStudio"), std::string::npos) << info;
    EXPECT_NE(info.find("Compression Scheme: LZW"), std::string::npos) << info;
    EXPECT_NE(info.find("horizontal differencing"), std::string::npos) << info;
    EXPECT_NE(info.find("Image Width: 1000 Image Length: 600"), std::string::npos) << info;
    const size_t first = info.find("TIFF Directory at offset");
    ASSERT_NE(first, std::string::npos);
    // The search starts one past the first hit, so any further hit would be a second directory:
    // the older contents are replaced, not extended by a page.
    EXPECT_EQ(info.find("TIFF Directory at offset", first + 1), std::string::npos) << "one page only";
    expectPixels(path, pixelsOf(*io.PXBitmap()), 1000, 600, 0, "LZW");

    const auto bytes = ReadFile(path);
    Dir d(bytes);
    ASSERT_TRUE(d.ok);
    // A row takes 3000 bytes, so 200 rows make strips of 600000 bytes and 600 rows fill exactly
    // three of them, as the count of tag 273 confirms.
    EXPECT_EQ(d.Int(278), 200);
    std::vector<uint32_t> offsets;
    EXPECT_EQ(TiffGetTagIntArray(d.r, offsets, 273), 3);
    // Nothing but the picture was left in the folder.
    EXPECT_EQ(RunShell("test $(ls -A '" + dir.path() + "' | wc -l) -eq 1"), 0);
}

TEST(TiffWrite, TrueColourCompressions) {
    ZV_REQUIRE_TOOL("tiffinfo");
    ZV_REQUIRE_TOOL("tiff2rgba");
    const bool jpeg = JpegReaderWorks();
    // `tiffCompression` is the setting in our parameters, `tag259` the code that has to stand in
    // the file; the two number the schemes differently. 9 and 10 both end as 32946, and the
    // unknown 42 falls back to uncompressed. Only the JPEG cases get a tolerance, as the other
    // schemes lose nothing.
    struct Case {
        uint8_t tiffCompression;
        int64_t tag259;
        const char* scheme;
        Kind kind;
        int tolerance;
    } cases[] = {
        {0, 1, "Compression Scheme: None", Kind::Noise, 0},
        {5, 5, "Compression Scheme: LZW", Kind::Noise, 0},
        {8, 32773, "Compression Scheme: PackBits", Kind::FewColours, 0},
        {9, 32946, "Compression Scheme: Deflate", Kind::Noise, 0},
        {10, 32946, "Compression Scheme: Deflate", Kind::Smooth, 0},
        {7, 7, "Compression Scheme: JPEG", Kind::Smooth, 24},
        {6, 6, "Compression Scheme: Old-style JPEG", Kind::Smooth, 24},
        {42, 1, "Compression Scheme: None", Kind::Smooth, 0},
    };
    for (const Case& c : cases) {
        const std::string what = "TiffCompression " + std::to_string(c.tiffCompression);
        // Without a working JPEG codec only the two JPEG cases drop out; the rest of the table
        // still runs.
        if ((c.tag259 == 6 || c.tag259 == 7) && !jpeg) continue;
        TempDir dir;
        TPXBitmap b;
        // The seed follows the setting, so the cases do not all share one picture; the added 1
        // keeps it from being 0.
        fillPicture(b, 203, 77, c.kind, c.tiffCompression + 1u);
        auto p = newParams();
        p->TiffCompression = c.tiffCompression;
        p->TiffDocumentName = "by ZalStudio";
        const Written w = writeTiff(&b, *p);
        ASSERT_FALSE(w.aborted) << what;
        EXPECT_EQ(w.pages, 1);
        Dir d(w.bytes);
        ASSERT_TRUE(d.ok) << what;
        EXPECT_EQ(d.Int(259), c.tag259) << what;
        const std::string path = dir.file("c.tif");
        WriteFile(path, w.bytes);
        const std::string info = toolText({"tiffinfo", path});
        EXPECT_NE(info.find(c.scheme), std::string::npos) << what << "\n" << info;
        expectPixels(path, pixelsOf(b), 203, 77, c.tolerance, what);
    }
}

TEST(TiffWrite, PaletteGrayAndBilevelPages) {
    ZV_REQUIRE_TOOL("tiff2rgba");
    // `bps` and `spp` are what is asked for, the tags what must be in the file. The fax schemes
    // (tag 259 from 2 to 4) are expected with tag 262 at 0, white is zero; the other bilevel pages
    // with 1. Both Group 3 settings share the code 3.
    struct Case {
        const char* what;
        Kind kind;
        int32_t colours;
        int32_t bps, spp;
        uint8_t tiffCompression;
        int32_t fillOrder;
        int64_t tag259, tag262, tag258;
        int32_t w = 181, h = 53;  // odd widths make rows that do not end on a byte boundary
    } cases[] = {
        {"bilevel uncompressed", Kind::TwoColour, 2, 1, 1, 0, 1, 1, 1, 1},
        {"bilevel LZW", Kind::TwoColour, 2, 1, 1, 5, 1, 5, 1, 1},
        {"bilevel modified Huffman", Kind::TwoColour, 2, 1, 1, 1, 1, 2, 0, 1},
        {"bilevel Group 3", Kind::TwoColour, 2, 1, 1, 2, 1, 3, 0, 1},
        {"bilevel Group 3 2D", Kind::TwoColour, 2, 1, 1, 3, 1, 3, 0, 1},
        {"bilevel Group 3 2D, lsb first", Kind::TwoColour, 2, 1, 1, 3, 2, 3, 0, 1},
        {"bilevel Group 4", Kind::TwoColour, 2, 1, 1, 4, 1, 4, 0, 1},
        {"bilevel Group 4, lsb first", Kind::TwoColour, 2, 1, 1, 4, 2, 4, 0, 1},
        {"bilevel noise Group 4", Kind::Noise, 2, 1, 1, 4, 1, 4, 0, 1},
        // Two strips each: every strip is a code stream of its own, starting on a fresh byte.
        {"bilevel Group 3 2D, lsb first, two strips", Kind::Boxes, 2, 1, 1, 3, 2, 3, 0, 1, 3000, 2800},
        {"bilevel Group 4, two strips", Kind::Boxes, 2, 1, 1, 4, 1, 4, 0, 1, 3000, 2800},
        {"4-bit palette LZW", Kind::FewColours, 12, 4, 1, 5, 1, 5, 3, 4},
        {"8-bit palette PackBits", Kind::FewColours, 200, 8, 1, 8, 1, 32773, 3, 8},
        {"2-bit palette", Kind::FewColours, 4, 2, 1, 0, 1, 1, 3, 2},
        {"8-bit gray LZW", Kind::Gray, 0, 8, 1, 5, 1, 5, 1, 8},
        {"16-bit gray deflate", Kind::Gray, 0, 16, 1, 9, 1, 32946, 1, 16},
        {"4-bit gray", Kind::Gray, 0, 4, 1, 0, 1, 1, 1, 4},
    };
    for (const Case& c : cases) {
        TempDir dir;
        TPXBitmap b;
        // The gray cases list 0 colours; raising that to 1 keeps the divisor in fillPicture above
        // zero whatever the kind.
        fillPicture(b, c.w, c.h, c.kind, 99, std::max(c.colours, 1));
        auto p = newParams();
        p->BitsPerSample = c.bps;
        p->SamplesPerPixel = c.spp;
        p->TiffCompression = c.tiffCompression;
        p->TiffFillOrder = c.fillOrder;
        const Written w = writeTiff(&b, *p);
        ASSERT_FALSE(w.aborted) << c.what;
        Dir d(w.bytes);
        ASSERT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.Int(259), c.tag259) << c.what;
        EXPECT_EQ(d.Int(262), c.tag262) << c.what;
        EXPECT_EQ(d.Int(258), c.tag258) << c.what;
        EXPECT_EQ(d.Int(277), 1) << c.what;
        // The fill order is checked only for the fax schemes, the cases in which the table varies
        // it.
        if (c.tag259 >= 2 && c.tag259 <= 4) {
            EXPECT_EQ(d.Int(266), c.fillOrder) << c.what;
        }
        const std::string path = dir.file("p.tif");
        WriteFile(path, w.bytes);
        std::function<TRGB(int32_t, int32_t)> want = pixelsOf(b);
        if (c.kind == Kind::Noise) {
            // A many-coloured picture saved as bilevel: the threshold at mid gray of the pack.
            auto one = std::make_shared<TPXBitmap>();
            PXCopyTo1Bit(b, *one, kDefaultDecodeLimits);
            // The lambda owns a share of the bitmap, because `one` goes out of scope before `want`
            // is called. A reference would dangle.
            want = [one](int32_t x, int32_t y) { return one->GetPixel(x, y); };
        } else if (c.kind == Kind::Gray && c.bps == 4) {
            want = [&b](int32_t x, int32_t y) {
                // Four bits keep the upper half of the value, and times 17 spreads 0 to 15 over 0
                // to 255: 0x9C becomes 9, then 153. The expected loss is built in here, so the
                // tolerance can stay 0.
                const uint8_t v = uint8_t((b.GetPixel(x, y).r >> 4) * 17);
                return TRGB{v, v, v};
            };
        }
        // The 3000 x 2800 pages are compared as packed rows instead of pixel by pixel. At 375
        // bytes a row they hold 1050000 bytes, which must be split into two strips.
        if (c.h > 1000) {
            std::vector<uint32_t> offsets;
            EXPECT_EQ(TiffGetTagIntArray(d.r, offsets, 273), 2) << c.what;
            expectBilevelRows(path, b, c.what);
            continue;
        }
        expectPixels(path, want, c.w, c.h, 0, c.what);
    }
}

TEST(TiffWrite, OtherPixelFormatsAndAlpha) {
    ZV_REQUIRE_TOOL("tiff2rgba");
    ZV_REQUIRE_TOOL("tiffinfo");
    TPXBitmap src;
    fillPicture(src, 97, 41, Kind::Smooth, 3);
    // `photometric` is the request, `tag262` the result: a CMYK bitmap is written as 5 although 2
    // is asked for, and the gray and palette buffers also follow their own format. -1 in `tag338`
    // means no extra sample. With deflate the alpha is expected to be left out, leaving three
    // samples.
    struct Case {
        const char* what;
        TPXPixelFormat pf;
        bool alpha;
        int32_t photometric;
        uint8_t tiffCompression;
        int64_t tag262, tag277, tag338;
        const char* info;
        int tolerance;
    } cases[] = {
        {"CMYK", pxCMYK, false, 2, 0, 5, 4, -1, "separated", 2},
        {"RGB as CMYK", px24RGB, false, 5, 5, 5, 4, -1, "separated", 2},
        {"48-bit RGB", pxRGB48, false, 2, 5, 2, 3, -1, "Bits/Sample: 16", 0},
        {"RGB with alpha", px24RGB, true, 2, 0, 2, 4, 2, "Extra Samples: 1<unassoc-alpha>", 0},
        {"RGB with alpha, LZW", px24RGB, true, 2, 5, 2, 4, 2, "Extra Samples: 1<unassoc-alpha>", 0},
        {"RGB with alpha, deflate", px24RGB, true, 2, 9, 2, 3, -1, "Samples/Pixel: 3", 0},
        {"CIELab", px24RGB, false, 7, 5, 8, 3, -1, "CIE L*a*b*", 30},
        {"8-bit gray buffer", px8Gray, false, 2, 5, 1, 1, -1, "min-is-black", 0},
        {"16-bit gray buffer", px16Gray, false, 2, 8, 1, 1, -1, "Bits/Sample: 16", 0},
        {"palette buffer", px8Palette, false, 2, 9, 3, 1, -1, "palette color", 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        TPXBitmap b;
        b.Assign(src);
        if (c.alpha) {
            TPXBitmap& a = b.AlphaChannel();
            // The first ten columns are opaque, the rest runs through the byte range and wraps: at
            // (50, 20) the alpha is 270 & 0xFF = 14, a value that neither an opaque nor an empty
            // mask would match.
            for (int32_t y = 0; y < a.Height(); ++y)
                for (int32_t x = 0; x < a.Width(); ++x)
                    a.GetScanline(y)[x] = uint8_t(x < 10 ? 255 : (x * 5 + y) & 0xFF);
            b.SetAlphaFull(false);
        }
        // The conversion happens before the write, and the expected pixels are read from the
        // converted bitmap, so its own loss is not charged to the writer.
        if (c.pf != px24RGB) b.ConvertTo(c.pf);
        auto p = newParams();
        p->TiffPhotometric = uint8_t(c.photometric);
        p->TiffCompression = c.tiffCompression;
        const Written w = writeTiff(&b, *p);
        ASSERT_FALSE(w.aborted) << c.what;
        Dir d(w.bytes);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.Int(262), c.tag262) << c.what;
        EXPECT_EQ(d.Int(277), c.tag277) << c.what;
        EXPECT_EQ(d.Int(338), c.tag338) << c.what;
        EXPECT_EQ(d.Int(317), -1) << c.what << ": differencing only for 8-bit RGB without alpha";
        const std::string path = dir.file("x.tif");
        WriteFile(path, w.bytes);
        const std::string info = toolText({"tiffinfo", path});
        EXPECT_NE(info.find(c.info), std::string::npos) << c.what << "\n" << info;
        // The deflate case has alpha in the bitmap but not in the file, so it takes the other
        // branch and only its colours are compared.
        if (c.alpha && c.tag277 == 4) {
            // tiff2rgba premultiplies: compare colour times alpha, and the alpha itself.
            TempDir t;
            Rgba rgba;
            ASSERT_TRUE(Tiff2Rgba(path, t.file("o.tif"), rgba));
            int worst = 0;
            for (int32_t y = 0; y < b.Height(); ++y)
                for (int32_t x = 0; x < b.Width(); ++x) {
                    const uint8_t* o = &rgba.px[(size_t(y) * size_t(b.Width()) + size_t(x)) * 4];
                    const int a = b.AlphaChannel().GetScanline(y)[x];
                    const TRGB s = b.GetPixel(x, y);
                    // A red of 200 under an alpha of 14 gives 2800 / 255 = 10 after truncation. A
                    // tool that rounds may give 11, which is why a difference of 1 is let through.
                    worst = std::max({worst, std::abs(o[3] - a), std::abs(o[0] - s.r * a / 255),
                                      std::abs(o[1] - s.g * a / 255), std::abs(o[2] - s.b * a / 255)});
                }
            EXPECT_LE(worst, 1) << c.what;
            auto ours = DecodeTiffFile(path);
            ASSERT_TRUE(ours->mask) << c.what;
            // Our reader keeps the colours unmultiplied and hands the alpha over as a separate
            // mask, so both are compared with the source directly.
            EXPECT_EQ(ours->mask->GetPixel(50, 20), b.AlphaChannel().GetScanline(20)[50]);
            EXPECT_EQ(ours->bitmap.GetPixel(50, 20), b.GetPixel(50, 20));
        } else {
            expectPixels(path, pixelsOf(b), b.Width(), b.Height(), c.tolerance, c.what);
        }
    }
}

// ---------------------------------------------------------------------------------------------

void fillExif(TIOParamsVals& p) {
    // The record shared by the directory test and the block test. Both compare against these
    // literals, so a value changed here has to be changed there too.
    p.HasExif = true;
    p.ExifMake = "ZalCam";
    p.ExifModel = "Z-1 Mark II";
    p.ExifDateTime = "2026:12:15 23:30:00";
    p.ExifDateTimeOriginal = "2026:12:14 08:01:02";
    p.ExifSoftware = "ZalVisoma";
    p.ExifArtist = "Tazu";
    p.ExifCopyright = "(c) Tazu";
    p.ExifImageDescription = "Harbour at dawn";
    p.SetTiffOrientation(6);
    // A fraction on purpose of the check: exiftool is expected to report 72, so the resolution is
    // written as a whole number.
    p.ExifXResolution = 72.4;
    p.ExifYResolution = 72.4;
    p.ExifExposureTime = 0.004;
    p.ExifFNumber = 2.8;
    p.ExifIsoSpeedRatings = {200, 0};
    p.ExifExposureBiasValue = -0.7;
    p.ExifFocalLength = 35.0;
    p.ExifFlash = 16;
    p.ExifVersion = "0230";
    // -1 marks a value that is not set: the tag must be missing from the file, and our reader must
    // give -1 again.
    p.ExifExposureMode = -1;
    p.ExifWhiteBalance = 1;
    p.ExifDigitalZoomRatio = 1.5;
    p.ExifUserCommentCode = "ASCII\0\0\0";
    p.ExifUserComment = "a note";
    p.ExifXPTitle = u"港湾";
    p.GpsVersionID = "2.2.0.0";
    p.GpsLatitudeRef = "S";
    // Degrees, minutes and seconds, always positive; the hemisphere is carried by the reference
    // letter alone.
    p.GpsLatitude = {33.0, 51.0, 21.0};
    p.GpsLongitudeRef = "E";
    p.GpsLongitude = {151.0, 12.0, 30.5};
    p.GpsAltitudeRef = "0";
    p.GpsAltitude = 12.5;
    p.GpsMapDatum = "WGS-84";
    p.GpsDateStamp = "2026:12:14";
    p.GpsDestLatitudeRef = "N";
    p.GpsDestLongitudeRef = "W";
}

TEST(TiffWrite, ExifAndGpsDirectories) {
    ZV_REQUIRE_TOOL("exiftool");
    TPXBitmap b;
    fillPicture(b, 40, 30, Kind::Smooth, 5);
    auto p = newParams();
    fillExif(*p);
    p->ExifUserCommentCode = "ASCII";
    // A maker note of three entries, one of them holding 2000 bytes: that one is not copied.
    {
        // The note is a directory of its own: a two-byte count and three 12-byte entries, 38 bytes
        // in all. Values that do not fit into an entry follow from offset 38, counted from the
        // start of the note.
        std::vector<uint8_t> note(2 + 3 * 12, 0);
        auto entry = [&](int i, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
            uint8_t* e = note.data() + 2 + i * 12;
            e[0] = uint8_t(tag), e[1] = uint8_t(tag >> 8), e[2] = uint8_t(type), e[3] = 0;
            // Count and value are stored low byte first, at bytes 4 to 7 and 8 to 11 of the entry:
            // 2000 becomes D0 07 00 00.
            for (int k = 0; k < 4; ++k) e[4 + k] = uint8_t(count >> (8 * k)), e[8 + k] = uint8_t(value >> (8 * k));
        };
        note[0] = 3;
        // One 16-bit number fits into the four value bytes, so 7 is the value itself. In the next
        // two entries that field is an offset.
        entry(0, 1, 3, 1, 7);
        entry(1, 2, 7, 2000, 38);
        entry(2, 3, 2, 8, 38 + 2000);
        // The resize adds the 2000 filler bytes, so the text appended after it lands at 2038, the
        // offset already promised by the third entry. Another order would break that.
        note.resize(38 + 2000, 0xAB);
        const char text[8] = {'l', 'e', 'n', 's', '-', '4', '2', 0};
        note.insert(note.end(), text, text + 8);
        p->ExifMakerNote.Data.WriteBuffer(note.data(), int64_t(note.size()));
        // The directory is parsed from Data, so the bytes have to be written first.
        p->ExifMakerNote.ReadDirectory();
    }
    const Written w = writeTiff(&b, *p);
    ASSERT_FALSE(w.aborted);
    TempDir dir;
    const std::string path = dir.file("exif.tif");
    WriteFile(path, w.bytes);

    Dir d(w.bytes);
    ASSERT_TRUE(d.ok);
    const int64_t exifPos = d.Int(34665);
    // TIFF wants directories at even offsets. A missing pointer fails as well, since -1 % 2 is -1.
    EXPECT_EQ(exifPos % 2, 0);
    EXPECT_EQ(d.Int(274), 6);

    ExifToolJson x(path);
    EXPECT_EQ(x.Raw("Make"), "ZalCam");
    EXPECT_EQ(x.Raw("Model"), "Z-1 Mark II");
    EXPECT_EQ(x.Raw("DateTimeOriginal"), "2026:12:14 08:01:02");
    EXPECT_EQ(x.Raw("Artist"), "Tazu");
    EXPECT_EQ(x.Raw("ImageDescription"), "Harbour at dawn");
    EXPECT_EQ(x.Num("Orientation"), 6);
    EXPECT_EQ(x.Num("XResolution"), 72);
    EXPECT_DOUBLE_EQ(x.Num("ExposureTime"), 0.004);
    EXPECT_DOUBLE_EQ(x.Num("FNumber"), 2.8);
    EXPECT_EQ(x.Num("ISO"), 200);
    EXPECT_NEAR(x.Num("ExposureCompensation"), -0.7, 1e-6);
    EXPECT_EQ(x.Num("FocalLength"), 35);
    EXPECT_EQ(x.Num("Flash"), 16);
    EXPECT_FALSE(x.Has("ExposureMode"));
    EXPECT_EQ(x.Num("WhiteBalance"), 1);
    EXPECT_DOUBLE_EQ(x.Num("DigitalZoomRatio"), 1.5);
    EXPECT_EQ(x.Raw("XPTitle"), "港湾");
    EXPECT_EQ(x.Raw("GPSVersionID"), "2 2 0 0");
    EXPECT_EQ(x.Raw("GPSLatitudeRef"), "S");
    // exiftool folds the reference into the sign: S makes it -(33 + 0.85 + 0.005833), about
    // -33.855833.
    EXPECT_NEAR(x.Num("GPSLatitude"), -(33.0 + 51.0 / 60 + 21.0 / 3600), 1e-6);
    EXPECT_NEAR(x.Num("GPSLongitude"), 151.0 + 12.0 / 60 + 30.5 / 3600, 1e-6);
    EXPECT_DOUBLE_EQ(x.Num("GPSAltitude"), 12.5);
    EXPECT_EQ(x.Raw("GPSMapDatum"), "WGS-84");
    EXPECT_EQ(x.Raw("GPSDateStamp"), "2026:12:14");

    // Our reader gets the same record back, the maker note without its oversized value.
    auto back = DecodeTiffFile(path);
    ASSERT_FALSE(back->aborted);
    const TIOParamsVals& r = *back->params;
    EXPECT_EQ(r.ExifMake, "ZalCam");
    EXPECT_EQ(r.ExifDateTimeOriginal, "2026:12:14 08:01:02");
    EXPECT_EQ(r.ExifOrientation, 6);
    EXPECT_DOUBLE_EQ(r.ExifExposureTime, 0.004);
    EXPECT_EQ(r.ExifIsoSpeedRatings[0], 200);
    EXPECT_EQ(r.ExifExposureMode, -1);
    EXPECT_EQ(r.ExifWhiteBalance, 1);
    // Only the two characters are compared, so a terminator kept by the reader does not matter.
    EXPECT_EQ(r.ExifXPTitle.substr(0, 2), u"港湾");
    EXPECT_EQ(r.GpsVersionID, "2.2.0.0");
    EXPECT_EQ(r.GpsLatitudeRef, "S");
    EXPECT_DOUBLE_EQ(r.GpsLongitude[2], 30.5);
    EXPECT_EQ(r.GpsDestLatitudeRef, "N");
    EXPECT_EQ(r.GpsDestLongitudeRef, "W");
    ASSERT_EQ(r.ExifMakerNote.EntryCount(), 2);
    // Reader() cannot be called on a const handler, and the parameters are held by const reference
    // here; the cast is for this call only.
    TTIFFDirReader note = const_cast<TPXTagsHandler&>(r.ExifMakerNote).Reader();
    // Tag 3 reaches its text through an offset and tag 1 holds its number in the entry, so both
    // ways of storing a value are checked after the entry between them was dropped.
    EXPECT_EQ(TIFFReadStringTag(note, 3), "lens-42");
    EXPECT_EQ(TiffGetTagInt(note, 1, 0), 7);
    EXPECT_EQ(TiffFindTag(2, note), -1);
}

TEST(TiffWrite, ExifBlockRoundTrip) {
    auto p = newParams();
    fillExif(*p);
    std::vector<uint8_t> block;
    BuildExifBlock(*p, block);
    // 14 bytes are the six of the "Exif" marker plus the eight of the TIFF header; a block no
    // longer than that would hold no directory.
    ASSERT_GT(block.size(), 14u);
    EXPECT_TRUE(IsExifMarker(block.data(), int64_t(block.size())));
    EXPECT_EQ(block[4], 0);
    EXPECT_EQ(block[5], 0);
    auto back = newParams();
    ASSERT_TRUE(LoadExifFromJpegApp1(block.data(), int64_t(block.size()), *back));
    EXPECT_EQ(back->ExifModel, "Z-1 Mark II");
    EXPECT_EQ(back->ExifOrientation, 6);
    EXPECT_DOUBLE_EQ(back->ExifFNumber, 2.8);
    EXPECT_EQ(back->GpsLatitudeRef, "S");
    EXPECT_DOUBLE_EQ(back->GpsAltitude, 12.5);
    // Both a null pointer and an empty bitmap count as no thumbnail.
    EXPECT_TRUE(!back->ExifThumbnail || back->ExifThumbnail->Empty());

    if (!JpegReaderWorks()) GTEST_SKIP() << "no JPEG codec for the thumbnail";
    // With a thumbnail: a second, old-style JPEG directory, turned upright on reading.
    p->ExifThumbnail = std::make_unique<TPXBitmap>();
    fillPicture(*p->ExifThumbnail, 160, 120, Kind::Smooth, 11);
    // `block` still holds the first result; the checks below rely on the build replacing it, not
    // appending to it.
    BuildExifBlock(*p, block);
    // Offsets in the block count from the TIFF header, so the stream starts after the six marker
    // bytes. The first directory's offset, at byte 4 of that header, is therefore at byte 10 of
    // the block.
    TBytesStream s(block.data() + 6, int64_t(block.size()) - 6);
    TTIFFDirReader r;
    r.Stream = &s;
    int32_t pages = 0;
    ASSERT_TRUE(TIFFLoadIfd(1, Load32(block.data() + 10, true), r, pages));
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(TiffGetTagInt(r, 259, 0), 6);
    auto back2 = newParams();
    ASSERT_TRUE(LoadExifFromJpegApp1(block.data(), int64_t(block.size()), *back2));
    ASSERT_TRUE(back2->ExifThumbnail);
    // Orientation 6 from fillExif is a quarter turn, so the 160 x 120 thumbnail comes back as 120
    // x 160.
    EXPECT_EQ(back2->ExifThumbnail->Width(), 120);
    EXPECT_EQ(back2->ExifThumbnail->Height(), 160);
    EXPECT_EQ(back2->ExifModel, "Z-1 Mark II");
}

TEST(TiffWrite, InsertedPages) {
    ZV_REQUIRE_TOOL("tiffinfo");
    TPXBitmap a, b, c;
    // Each page has a size of its own, which is how the tiffinfo text below tells them apart.
    fillPicture(a, 30, 20, Kind::Noise, 1);
    fillPicture(b, 31, 21, Kind::Noise, 2);
    fillPicture(c, 32, 22, Kind::Noise, 3);
    auto p = newParams();
    p->TiffCompression = 5;
    TMemoryStream file;
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    ASSERT_EQ(TIFFWriteStream(file, false, &a, *p, progress), 1);
    // Index 7 is past the last page: appended. Index 0: the new first page.
    file.SetPosition(0);
    p->TiffImageIndex = 7;
    // The result is the number of pages in the file after the write, so it grows from 1 to 3. The
    // position is set back to 0 before each insertion because the previous write left it
    // elsewhere.
    EXPECT_EQ(TIFFWriteStream(file, true, &b, *p, progress), 2);
    file.SetPosition(0);
    p->TiffImageIndex = 0;
    EXPECT_EQ(TIFFWriteStream(file, true, &c, *p, progress), 3);
    ASSERT_FALSE(aborted);

    TempDir dir;
    const std::string path = dir.file("pages.tif");
    WriteFile(path, file.Bytes());
    const std::string info = toolText({"tiffinfo", path});
    const size_t p1 = info.find("Image Width: 32 Image Length: 22");
    const size_t p2 = info.find("Image Width: 30 Image Length: 20");
    const size_t p3 = info.find("Image Width: 31 Image Length: 21");
    ASSERT_NE(p1, std::string::npos) << info;
    ASSERT_NE(p2, std::string::npos) << info;
    ASSERT_NE(p3, std::string::npos) << info;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    for (int32_t page = 0; page < 3; ++page) {
        // The order in the file is c, a, b: b was appended behind a, then c was put in front of
        // both.
        const TPXBitmap& want = page == 0 ? c : page == 1 ? a : b;
        auto d = DecodeTiffFile(path, [page](TIOParamsVals& q) { q.SetImageIndex(page); });
        EXPECT_EQ(d->pages, 3);
        ASSERT_EQ(d->bitmap.Width(), want.Width());
        EXPECT_EQ(maxDiffAgainst(pixelsOf(d->bitmap), want.Width(), want.Height(), pixelsOf(want)), 0) << page;
    }

    // A big-endian file is refused untouched.
    std::vector<uint8_t> mm = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    TMemoryStream be;
    be.WriteBuffer(mm.data(), int64_t(mm.size()));
    be.SetPosition(0);
    bool beAborted = false;
    TPXProgressRecord beProgress(beAborted);
    EXPECT_EQ(TIFFWriteStream(be, true, &a, *p, beProgress), 0);
    EXPECT_TRUE(beAborted);
    EXPECT_EQ(be.Bytes(), mm);

    // A chain that loops back on itself is refused too, the file unchanged.
    std::vector<uint8_t> loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0};
    TMemoryStream looped;
    looped.WriteBuffer(loop.data(), int64_t(loop.size()));
    looped.SetPosition(0);
    bool loopAborted = false;
    TPXProgressRecord loopProgress(loopAborted);
    // Index 5 is not found on the first page, so the writer has to follow the chain, and without a
    // check for loops it would never reach an end.
    p->TiffImageIndex = 5;
    EXPECT_EQ(TIFFWriteStream(looped, true, &a, *p, loopProgress), 0);
    EXPECT_TRUE(loopAborted);
    EXPECT_EQ(looped.Bytes(), loop);
}

// A stream that takes only Capacity bytes, as a full disk does.
class ShortStream : public TMemoryStream {
public:
    explicit ShortStream(int64_t capacity) : capacity_(capacity) {}
    int64_t Write(const void* buffer, int64_t count) override {
        // The room depends on the position, not on what was written before: with a capacity of
        // 100, a write of 30 at 90 takes 10 bytes. Going back to the start gives room again, so a
        // header could still be filled in after the data failed; the writer itself must refrain
        // from it.
        const int64_t room = std::max<int64_t>(0, capacity_ - GetPosition());
        return TMemoryStream::Write(buffer, std::min(count, room));
    }

private:
    int64_t capacity_;
};

TEST(TiffWrite, ShortWritesLeaveNoDirectory) {
    TPXBitmap b;
    fillPicture(b, 300, 200, Kind::Noise, 4);
    // 0 and 7 stop inside the 8-byte header, the others in the picture data. The pixels take 300 *
    // 200 * 3 = 180000 bytes and noise does not shrink under LZW, so even 179000 is too little.
    for (int64_t capacity : {int64_t(0), int64_t(7), int64_t(100), int64_t(50000), int64_t(179000)}) {
        auto p = newParams();
        p->TiffCompression = 5;
        ShortStream s(capacity);
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        TIFFWriteStream(s, false, &b, *p, progress);
        EXPECT_TRUE(aborted) << capacity;
        // The header was never filled in: no reader takes the remains for a picture.
        const auto& bytes = s.Bytes();
        // A finished file starts with 'I', so any other first byte, or fewer than two bytes, marks
        // the remains as no TIFF.
        EXPECT_TRUE(bytes.size() < 2 || bytes[0] != 'I') << capacity;
    }
}

// A tiny tmpfs makes a real full disk and a read-only folder; mounting needs root.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir) : dir_(dir) {
        // A mount that fails, for want of rights for instance, only leaves the flag false; the
        // test decides what to do about it.
        mounted_ = RunTool({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir_}) == 0;
    }
    // Unmounts only what this object mounted; otherwise a failed mount would be followed by an
    // umount of a plain folder.
    ~SmallDisk() {
        if (mounted_) RunTool({"umount", dir_});
    }
    bool Mounted() const { return mounted_; }
    bool MakeReadOnly() { return RunTool({"mount", "-o", "remount,ro", dir_}) == 0; }

private:
    std::string dir_;
    bool mounted_ = false;
};

TEST(TiffWrite, FailedSaveKeepsTheOriginal) {
    ZV_REQUIRE_TOOL("mount");
    TempDir dir;
    const std::string mnt = dir.file("disk");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    const std::string original = "the picture as it was";

    TPictorIO io;
    fillPicture(*io.PXBitmap(), 300, 300, Kind::Noise, 8);  // about 270 KB of LZW data
    io.Params.TiffCompression = 5;
    io.Params.TiffDocumentName = "by ZalStudio";

    // A folder that does not exist: the file cannot be created.
    EXPECT_THROW(io.SaveToFileTIFF(dir.file("nowhere/x.tif")), EFCreateError);
    EXPECT_TRUE(io.Aborting);

    // Declared after `dir`, so it is destroyed first: the disk is unmounted before the folder that
    // holds the mount point goes away.
    SmallDisk disk(mnt);
    // Only the checks that need a real disk are skipped; the missing folder was already tested
    // above.
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (not root)";
    const std::string path = mnt + "/photo.tif";
    WriteFile(path, original);
    // The full disk is named as the cause, as every other format's save names it.
    try {
        io.SaveToFileTIFF(path);
        ADD_FAILURE() << "saved on a full disk";
    } catch (const EWriteError& e) {
        // The expected text says that the disk has not enough space: about 270 KB cannot fit into
        // 64 KB, so the failure comes while writing.
        EXPECT_EQ(ErrorReason(e), "磁盘空间不足") << e.Message();
    }
    EXPECT_TRUE(io.Aborting);
    // The original is read back after the failed save: the new data must not have touched it
    // before it was complete.
    const auto kept = ReadFile(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), original);
    EXPECT_EQ(RunShell("test $(ls -A '" + mnt + "' | wc -l) -eq 1"), 0) << "a temporary file was left";

    // Now the failure comes earlier: no new file can be created at all, hence EFCreateError where
    // the full disk gave EWriteError.
    ASSERT_TRUE(disk.MakeReadOnly());
    try {
        io.SaveToFileTIFF(path);
        ADD_FAILURE() << "saved on a read-only disk";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(ErrorReason(e), "文件系统是只读的") << e.Message();
    }
    const auto still = ReadFile(path);
    EXPECT_EQ(std::string(still.begin(), still.end()), original);
}

// ---------------------------------------------------------------------------------------------

TEST(TiffWrite, StripLayoutAndPackBitsRuns) {
    // The rows per strip round down and the remainder gets a strip of its own: 4000 x 101 is
    // 1212000 bytes, a little over twice 512 KB, 101 / 2 gives 50 rows, and the one row left over
    // makes a third strip.
    struct Case {
        int32_t w, h;
        int64_t rowsPerStrip;
        int32_t strips;
    } cases[] = {{4000, 100, 50, 2}, {4000, 101, 50, 3}, {64, 64, 64, 1}};
    for (const Case& c : cases) {
        TPXBitmap b;
        b.Allocate(c.w, c.h, px24RGB, zv::kDefaultDecodeLimits);
        auto p = newParams();
        const Written w = writeTiff(&b, *p);
        Dir d(w.bytes);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.Int(278), c.rowsPerStrip) << c.w << "x" << c.h;
        const int32_t idx = TiffFindTag(273, d.r);
        ASSERT_GE(idx, 0);
        EXPECT_EQ(int32_t(d.r.Entries[size_t(idx)].Count), c.strips);
        // The offsets are stored as 32-bit values even when there is only one strip.
        EXPECT_EQ(d.r.Entries[size_t(idx)].DataType, ttLong);
        // The directory lies at an even offset past all data, its entries in tag order.
        const uint32_t ifd = Load32(w.bytes.data() + 4, true);
        EXPECT_EQ(ifd % 2, 0u);
        // Two bytes of count, 12 per entry and four for the next offset must end exactly at the
        // end of the file, so nothing follows the directory.
        EXPECT_EQ(int64_t(ifd) + 2 + 12 * d.r.EntryCount + 4, int64_t(w.bytes.size()));
        for (size_t i = 1; i < d.r.Entries.size(); ++i) EXPECT_LT(d.r.Entries[i - 1].Tag, d.r.Entries[i].Tag);
    }

    // In PackBits a head byte n below 128 is followed by n + 1 literal bytes, one above 128
    // repeats the next byte 257 - n times. 130 nines give 0x81 for 128 of them, and the last two
    // go out as literals. Three equal bytes inside a literal stay in it; four become a run, 0xFD.
    struct Run {
        std::vector<uint8_t> row, coded;
    } runs[] = {
        {std::vector<uint8_t>(130, 9), {0x81, 9, 0x01, 9, 9}},
        {{'A', 'B', 'B', 'B', 'C'}, {4, 'A', 'B', 'B', 'B', 'C'}},
        {{1, 2, 2, 2, 2, 3}, {0, 1, 0xFD, 2, 0, 3}},
    };
    for (const Run& r : runs) {
        TMemoryStream s;
        bool aborted = false;
        PackBitsEncodeRow(r.row.data(), int32_t(r.row.size()), s, aborted);
        EXPECT_EQ(s.Bytes(), r.coded);
    }
}

TEST(TiffWrite, RationalsAndVersionBytes) {
    // The denominator is a million as long as the numerator fits into 32 signed bits. 5000 would
    // need 5000000000, above 2147483647, so the denominator drops to 100000. The sign stays in the
    // numerator, and zero still gets a valid denominator.
    struct Case {
        double value;
        int32_t num, den;
    } cases[] = {{2.5, 2500000, 1000000}, {5000, 500000000, 100000}, {0, 0, 1000000}, {-0.7, -700000, 1000000}};
    for (const Case& c : cases) {
        int32_t den = 0;
        EXPECT_EQ(FloatToRational(den, c.value), c.num) << c.value;
        EXPECT_EQ(den, c.den) << c.value;
    }
    std::vector<uint8_t> v;
    VersionTextToBytes("2.2.0.0", v);
    EXPECT_EQ(v, (std::vector<uint8_t>{2, 2, 0, 0}));
    // A part that is not a number counts as 0 and keeps its place. `v` still holds the four bytes
    // from before, so this also shows that the result is replaced.
    VersionTextToBytes("2.x.1", v);
    EXPECT_EQ(v, (std::vector<uint8_t>{2, 0, 1}));
}

TEST(TiffWrite, MetadataBlocksAndPageTags) {
    ZV_REQUIRE_TOOL("exiftool");
    TPXBitmap b;
    fillPicture(b, 20, 10, Kind::Smooth, 2);
    auto p = newParams();
    p->TiffPageName = "cover";
    p->TiffImageDescription = "a harbour";
    p->TiffXPos = 5;
    p->TiffPageNumber = 0;
    p->TiffPageCount = -1;
    p->XmpInfo =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:creator><rdf:Seq><rdf:li>Tazu</rdf:li>"
        "</rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string keyword = "harbour";
    p->IptcInfo.AddRecord(2, 25, int64_t(keyword.size()), keyword.data());  // 10 bytes with the record header
    const Written w = writeTiff(&b, *p);
    ASSERT_FALSE(w.aborted);
    Dir d(w.bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_DOUBLE_EQ(TiffGetTagRational(d.r, 286), 5.0);
    // No vertical position was set, so its tag must be missing, and not be written with a made-up
    // value.
    EXPECT_EQ(TiffFindTag(287, d.r), -1);
    EXPECT_EQ(TiffGetTagIntAt(d.r, 297, 0), 0);
    // The page count of -1 becomes 65535 in the 16-bit field. The tag is still written because the
    // page number 0 is a real value.
    EXPECT_EQ(TiffGetTagIntAt(d.r, 297, 1), 65535);
    const int32_t iptc = TiffFindTag(33723, d.r);
    ASSERT_GE(iptc, 0);
    EXPECT_EQ(d.r.Entries[size_t(iptc)].DataType, ttLong);
    const int64_t iptcBytes = int64_t(BuildIPTCBlock(p->IptcInfo, false).size());
    // The block is stored in 32-bit units, rounded up so that no byte is cut off: 13 bytes would
    // count as 4 units.
    EXPECT_EQ(int64_t(d.r.Entries[size_t(iptc)].Count), (iptcBytes + 3) / 4);

    TempDir dir;
    const std::string path = dir.file("meta.tif");
    WriteFile(path, w.bytes);
    ExifToolJson x(path);
    EXPECT_EQ(x.Raw("PageName"), "cover");
    EXPECT_EQ(x.Raw("ImageDescription"), "a harbour");
    EXPECT_EQ(x.Raw("Creator"), "Tazu");
    EXPECT_EQ(x.Raw("Keywords"), "harbour");
    // No page numbers at all when both are unset.
    p->TiffPageNumber = p->TiffPageCount = -1;
    const Written unnumbered = writeTiff(&b, *p);
    Dir none(unnumbered.bytes);
    EXPECT_EQ(TiffFindTag(297, none.r), -1);
}

TEST(TiffWrite, FaxRowCodes) {
    // 1728 white pixels: the 1728 make-up code, then the terminating code of 0.
    {
        std::vector<uint8_t> row(216, 0);
        TMemoryStream s;
        bool aborted = false;
        CCITTEncodeMHRow(row.data(), 1728, s, 1, aborted);
        // The code for 1728 white pixels is 010011011 and that for 0 is 00110101. Packed high bit
        // first they make 01001101 10011010 1, and zeros fill the last byte up to 0x80.
        EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{0x4D, 0x9A, 0x80}));
    }
    // Runs longer than the largest make-up code decode back to the same row, in both fill orders.
    for (int32_t fill : {1, 2})
        for (int32_t run : {2560, 2561, 5200}) {
            // 2560 is the largest make-up code. A run of 2560 still needs the terminating code of
            // 0, 2561 takes that of 1, and 5200 needs the largest code twice and then 80 more. The
            // row is wide enough to end in white in each case.
            const int32_t width = 6000;
            std::vector<uint8_t> row((width + 7) / 8 + 4, 0);  // a set bit is black
            for (int32_t x = 100; x < 100 + run; ++x) row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
            TMemoryStream s;
            bool aborted = false;
            CCITTEncodeMHRow(row.data(), width, s, fill, aborted);
            std::vector<uint8_t> back((width + 7) / 8, 0);
            // `used` must equal the size of the stream: a smaller number would mean that the
            // decoder lost step with the codes before the end of the row.
            const int64_t used = CCITTDecodeMHRow(back.data(), s.Memory(), s.GetSize(), fill, width);
            EXPECT_EQ(used, s.GetSize()) << run;
            // The decoder sets a bit for white.
            for (size_t i = 0; i < back.size(); ++i) back[i] = uint8_t(~back[i]);
            back.back() &= uint8_t(0xFF << ((8 - width % 8) % 8));
            // The comparison runs over the 750 bytes of `back`; `row` is four bytes longer and its
            // tail is not looked at.
            EXPECT_TRUE(std::equal(back.begin(), back.end(), row.begin())) << run << " fill " << fill;
        }
}

}  // namespace
}  // namespace zv::test
