// CCITT fax decoders against libtiff's encoders (tiffcp): Group 3 one- and two-dimensional, with and
// without byte-aligned end-of-line codes, Group 4, both fill orders, several strips; plus cut and
// garbage data, which must end quietly.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "imageio/tifccitt.h"
#include "imageio/tiffdir.h"
#include "testutil.h"

namespace zv {
namespace {

using test::HaveTool;
using test::RunTool;
using test::TempDir;

struct Strips {
    int32_t width = 0, height = 0, rowsPerStrip = 0, fillOrder = 1, t4 = 0, compression = 0;
    std::vector<std::vector<uint8_t>> data;
};

Strips readStrips(const std::vector<uint8_t>& file) {
    Strips s;
    TBytesStream st(file.data(), int64_t(file.size()));
    TTIFFDirReader r;
    r.Stream = &st;
    r.LittleEndian = file[0] == 'I';
    int32_t pages = 0;
    if (!TIFFLoadIfd(0, Load32(file.data() + 4, r.LittleEndian), r, pages)) return s;
    s.width = int32_t(TiffGetTagInt(r, 256, 0));
    s.height = int32_t(TiffGetTagInt(r, 257, 0));
    s.rowsPerStrip = int32_t(TiffGetTagInt(r, 278, s.height));
    s.fillOrder = int32_t(TiffGetTagInt(r, 266, 1));
    s.t4 = int32_t(TiffGetTagInt(r, 292, 0));
    s.compression = int32_t(TiffGetTagInt(r, 259, 1));
    std::vector<uint32_t> offs, counts;
    TiffGetTagIntArray(r, offs, 273);
    TiffGetTagIntArray(r, counts, 279);
    for (size_t i = 0; i < offs.size() && i < counts.size(); ++i)
        s.data.emplace_back(file.begin() + offs[i], file.begin() + offs[i] + counts[i]);
    return s;
}

// Decodes every row the way the TIFF strip decoder drives the codecs.
std::vector<uint8_t> decodeAll(const Strips& s) {
    const int32_t rb = (s.width + 7) / 8;
    std::vector<uint8_t> out(size_t(rb) * size_t(s.height), 0);
    std::vector<uint8_t> ref(static_cast<size_t>(rb));
    int32_t y = 0;
    for (const auto& strip : s.data) {
        // An exact-size heap copy lets ASan see any read past the strip.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[strip.size()]);
        std::memcpy(buf.get(), strip.data(), strip.size());
        std::fill(ref.begin(), ref.end(), uint8_t(0xFF));
        int64_t bit = 0;
        for (int32_t r = 0; r < s.rowsPerStrip && y < s.height; ++r, ++y) {
            uint8_t* dest = out.data() + size_t(y) * size_t(rb);
            const int64_t len = int64_t(strip.size());
            if (s.compression == 3 && (s.t4 & 1))
                bit = CCITTDecode2D(dest, buf.get(), len, true, s.fillOrder, bit, ref.data(), s.width);
            else if (s.compression == 3)
                bit = CCITTDecode1D(dest, buf.get(), len, s.fillOrder, bit, s.width);
            else
                bit = CCITTDecode2D(dest, buf.get(), len, (s.t4 & 4) != 0, s.fillOrder, bit, ref.data(), s.width);
        }
    }
    return out;
}

// A bilevel picture with runs of every length class: single pixels, 63/64 boundaries, runs above
// 2560, rows that repeat (all V0) and rows that shift (vertical and horizontal modes).
std::string makePbm(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string pbm = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    const int32_t rb = (w + 7) / 8;
    std::vector<uint8_t> prev(size_t(w), 0);
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> px(size_t(w), 0);
        const int kind = y % 6;
        if (kind == 0) {
            for (int32_t x = 0; x < w; ++x) px[size_t(x)] = uint8_t(rng() % 2);
        } else if (kind == 1) {
            px = prev;
        } else if (kind == 2) {
            for (int32_t x = 0; x < w; ++x) px[size_t(x)] = x >= 3 && x < w - 2 ? 1 : 0;  // one long black run
        } else if (kind == 3) {
            int32_t x = 0;
            bool black = rng() % 2;
            while (x < w) {
                const int32_t run = int32_t(rng() % 200) + (rng() % 4 == 0 ? 1500 : 0);
                for (int32_t i = 0; i < run && x < w; ++i, ++x) px[size_t(x)] = black;
                black = !black;
            }
        } else if (kind == 4) {
            for (int32_t x = 0; x < w; ++x) px[size_t(x)] = prev[size_t((x + 2) % w)];
        }  // kind 5: all white
        for (int32_t b = 0; b < rb; ++b) {
            uint8_t v = 0;
            for (int32_t i = 0; i < 8; ++i) {
                const int32_t x = b * 8 + i;
                if (x < w && px[size_t(x)]) v = uint8_t(v | (0x80 >> i));
            }
            pbm.push_back(char(v));
        }
        prev = px;
    }
    return pbm;
}

// A page of w x h pixels through every fax variant of tiffcp, decoded and compared with its pixels.
void checkLibtiffStrips(TempDir& dir, int32_t w, int32_t h) {
    test::WriteFile(dir.file("a.pbm"), makePbm(w, h, 5));
    ASSERT_EQ(RunTool({"pnmtotiff", dir.file("a.pbm")}, dir.file("base.tif")), 0);
    ASSERT_EQ(RunTool({"tiffcp", "-c", "none", dir.file("base.tif"), dir.file("none.tif")}), 0);
    const Strips raw = readStrips(test::ReadFile(dir.file("none.tif")));
    ASSERT_EQ(raw.width, w);
    std::vector<uint8_t> rawBits;
    for (const auto& d : raw.data) rawBits.insert(rawBits.end(), d.begin(), d.end());
    const int32_t rb = (w + 7) / 8;
    ASSERT_EQ(rawBits.size(), size_t(rb * h));

    const char* variants[][2] = {
        {"g3", "msb2lsb"}, {"g3:fill", "msb2lsb"}, {"g3:2d", "msb2lsb"}, {"g3:2d:fill", "lsb2msb"},
        {"g3", "lsb2msb"}, {"g4", "msb2lsb"},      {"g4", "lsb2msb"},
    };
    for (const auto& v : variants) {
        for (const char* rows : {"1000", "5"}) {
            const std::string out = dir.file(std::string("v_") + v[0] + v[1] + rows + ".tif");
            ASSERT_EQ(RunTool({"tiffcp", "-c", v[0], "-f", v[1], "-r", rows, dir.file("none.tif"), out}), 0);
            const Strips s = readStrips(test::ReadFile(out));
            ASSERT_GE(s.data.size(), 1u);
            const auto decoded = decodeAll(s);
            // The fax codes describe white as 0 bits of the stored data; the decoders set white.
            int bad = 0;
            for (int32_t y = 0; y < h && bad < 3; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int d = (decoded[size_t(y * rb + x / 8)] >> (7 - x % 8)) & 1;
                    const int r = (rawBits[size_t(y * rb + x / 8)] >> (7 - x % 8)) & 1;
                    if (d == r) {
                        ADD_FAILURE() << v[0] << " " << v[1] << " rows/strip " << rows << ": row " << y << " x " << x;
                        ++bad;
                        break;
                    }
                }
        }
    }
}

TEST(CCITT, DecodesLibtiffGroup3AndGroup4Strips) {
    ZV_REQUIRE_TOOL("tiffcp");
    ZV_REQUIRE_TOOL("pnmtotiff");
    TempDir dir;
    // Also a page wider than 65536 pixels, whose rows the two-dimensional decoder takes apart
    // another way.
    for (const int32_t w : {2601, 70001}) {
        SCOPED_TRACE(w);
        checkLibtiffStrips(dir, w, 37);
    }
}

TEST(CCITT, CutAndGarbageDataEndQuietly) {
    std::mt19937 rng(3);
    const int32_t w = 77;
    std::vector<uint8_t> dest(10), ref(10, 0xFF);
    for (int round = 0; round < 300; ++round) {
        const size_t n = rng() % 40;
        std::unique_ptr<uint8_t[]> junk(new uint8_t[n + 1]);
        for (size_t i = 0; i < n; ++i) junk[i] = uint8_t(round % 3 == 0 ? 0 : rng());
        int64_t bit = 0;
        for (int r = 0; r < 8; ++r) bit = CCITTDecode1D(dest.data(), junk.get(), int64_t(n), 1, bit, w);
        bit = 0;
        for (int r = 0; r < 8; ++r)
            bit = CCITTDecode2D(dest.data(), junk.get(), int64_t(n), r % 2, 2, bit, ref.data(), w);
        EXPECT_GE(CCITTDecodeMHRow(dest.data(), junk.get(), int64_t(n), 1, w), 0);
    }
    // Past the end every row is white.
    const uint8_t none[1] = {0};
    CCITTDecode1D(dest.data(), none, 0, 1, 0, w);
    EXPECT_EQ(dest[0], 0xFF);
}

TEST(CCITT, FindPixelAndClearRun) {
    std::vector<uint8_t> row(4, 0xFF);
    CCITTClearRun(row.data(), 3, 14, 30);
    EXPECT_EQ(row[0], 0xE0);
    EXPECT_EQ(row[1], 0x00);
    EXPECT_EQ(row[2], 0x7F);
    EXPECT_EQ(CCITTFindPixel(row.data(), 0, 30, 0), 3);
    EXPECT_EQ(CCITTFindPixel(row.data(), 3, 30, 1), 17);
    EXPECT_EQ(CCITTFindPixel(row.data(), 17, 30, 0), 30);
    EXPECT_EQ(CCITTFindPixel(row.data(), 40, 30, 0), 40);
    CCITTClearRun(row.data(), 25, 100, 30);  // clipped to the width
    EXPECT_EQ(row[3], 0x83);
}

// The search passes whole bytes and 64-bit words and the clear masks its end bytes: both against
// one pixel at a time, on rows of sparse and dense changes, every start, several widths (a whole
// number of words, of bytes, and neither) with bits set past the width in the last byte.
TEST(CCITT, FindPixelAndClearRunMatchPixelByPixel) {
    auto pixel = [](const std::vector<uint8_t>& r, int64_t x) { return (r[size_t(x >> 3)] >> (7 - (x & 7))) & 1; };
    std::mt19937 rng(5);
    for (const int64_t width : {1, 7, 64, 130, 200, 257}) {
        for (const int runScale : {2, 90}) {
            std::vector<uint8_t> row(size_t((width + 7) / 8), 0);
            int bit = 1;
            for (int64_t x = 0; x < int64_t(row.size()) * 8;) {
                const int64_t run = 1 + int64_t(rng() % unsigned(runScale));
                for (int64_t i = x; i < std::min<int64_t>(x + run, int64_t(row.size()) * 8); ++i)
                    if (bit) row[size_t(i >> 3)] = uint8_t(row[size_t(i >> 3)] | (0x80 >> (i & 7)));
                x += run;
                bit ^= 1;
            }
            for (int64_t start = -2; start <= width; ++start) {
                for (const int wanted : {0, 1}) {
                    int64_t expect = std::max<int64_t>(start, 0);
                    while (expect < width && pixel(row, expect) != wanted) ++expect;
                    if (start >= width) expect = start;
                    ASSERT_EQ(CCITTFindPixel(row.data(), start, width, wanted), expect)
                        << "width " << width << " start " << start << " wanted " << wanted;
                }
                for (const int64_t count : {int64_t(0), int64_t(1), int64_t(9), int64_t(70), width + 5}) {
                    std::vector<uint8_t> got = row, want = row;
                    CCITTClearRun(got.data(), start, count, width);
                    for (int64_t x = std::max<int64_t>(start, 0); x < std::min(width, start + count); ++x)
                        want[size_t(x >> 3)] = uint8_t(want[size_t(x >> 3)] & ~(0x80 >> (x & 7)));
                    ASSERT_EQ(got, want) << "width " << width << " start " << start << " count " << count;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zv
