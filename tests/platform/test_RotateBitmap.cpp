/*
 * Checks quarter turns of bitmaps, from pictures small enough to verify by eye up to ones larger
 * than a megabyte. Expected results come from four places: hand-written rows, turns that cancel
 * out, the external pamflip tool and a turn into a second bitmap. RotateBitmapCW and
 * RotateBitmapCCW change the bitmap they are given, so tests that need the original keep it in a
 * separate bitmap and turn a copy made with Assign. Formats with less than a byte per pixel must
 * raise and leave the picture as it was.
 */
#include <gtest/gtest.h>

#include "testutil.h"
#include "platform/graphics/RotateBitmap.h"

using namespace zv;

namespace {
// Builds a 24-bit picture from rows written as they look, top row first. The first row sets the
// width, so rows must not be empty and no row may be longer than the first.
TBitmap strip(const std::vector<std::vector<TColor>>& rows) {
    TBitmap b(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), TPixelFormat::pf24bit);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) b.PutPixel(int(x), int(y), rows[y][x]);
    return b;
}
}  // namespace

TEST(QuarterTurn, SmallPictureByHand) {
    const TColor a = 1, b = 2, c = 3, d = 4, e = 5, f = 6;
    TBitmap cw = strip({{a, b, c}, {d, e, f}});
    RotateBitmapCW(cw);
    // Turned clockwise, the left column read from the bottom up becomes the top row: d, a. The 3
    // by 2 picture becomes 2 by 3.
    EXPECT_TRUE(cw.SameContent(strip({{d, a}, {e, b}, {f, c}})));
    TBitmap ccw = strip({{a, b, c}, {d, e, f}});
    RotateBitmapCCW(ccw);
    EXPECT_TRUE(ccw.SameContent(strip({{c, f}, {b, e}, {a, d}})));

    TBitmap one = strip({{a}});
    RotateBitmapCW(one);
    EXPECT_TRUE(one.SameContent(strip({{a}})));
    TBitmap row = strip({{a, b, c, d}});
    RotateBitmapCW(row);
    EXPECT_EQ(row.Width(), 1);
    EXPECT_EQ(row.Height(), 4);
}

TEST(QuarterTurn, TurnsUndoAndKeepTheFourthByte) {
    for (TPixelFormat pf :
         {TPixelFormat::pf8bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        const TBitmap orig = test::NoiseBitmap(131, 67, pf, 5);
        TBitmap b;
        b.Assign(orig);
        // Four turns must restore the picture; the size goes from 131 by 67 to 67 by 131 and back
        // twice, so rows of both lengths are exercised.
        for (int i = 0; i < 4; ++i) RotateBitmapCW(b);
        EXPECT_TRUE(b.SameContent(orig));
        RotateBitmapCW(b);
        RotateBitmapCCW(b);
        EXPECT_TRUE(b.SameContent(orig));
    }
    TBitmap four = test::NoiseBitmap(3, 2, TPixelFormat::pf32bit, 8);
    const uint8_t alpha = four.ScanLine(1)[3];  // pixel (row 1, column 0)
    RotateBitmapCW(four);
    EXPECT_EQ(four.ScanLine(0)[3], alpha);  // lands at row 0, column 0
}

TEST(QuarterTurn, SubByteFormatsAreRefusedUnchanged) {
    for (TPixelFormat pf : {TPixelFormat::pf1bit, TPixelFormat::pf4bit}) {
        const TBitmap orig = test::NoiseBitmap(9, 4, pf, 1);
        TBitmap b;
        b.Assign(orig);
        // Written out by hand because the message is checked as well as the type; FAIL is reached
        // when the call returns without raising.
        try {
            RotateBitmapCW(b);
            FAIL();
        } catch (const EInvalidPixelFormat& e) {
            EXPECT_STREQ(e.what(), "Bitmap pixelformat is unknown.");
        }
        EXPECT_TRUE(b.SameContent(orig));
    }
}

// The turns agree byte for byte with netpbm's pamflip.
TEST(QuarterTurn, MatchesPamflip) {
    ZV_REQUIRE_TOOL("pamflip");
    test::TempDir dir;
    for (TPixelFormat pf : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        for (bool cw : {true, false}) {
            TBitmap b = test::NoiseBitmap(97, 41, pf, cw ? 11 : 12);
            if (pf == TPixelFormat::pf32bit)
                for (int y = 0; y < b.Height(); ++y)
                    for (int x = 0; x < b.Width(); ++x) b.ScanLine(y)[x * 4 + 3] = 255;
            test::WritePpm(dir.file("in.ppm"), b);
            ASSERT_EQ(test::RunTool({"pamflip", cw ? "-cw" : "-ccw", dir.file("in.ppm")}, dir.file("out.ppm")), 0);
            TBitmap want;
            ASSERT_TRUE(test::ReadPnm(dir.file("out.ppm"), want));
            if (cw)
                RotateBitmapCW(b);
            else
                RotateBitmapCCW(b);
            b.SetPixelFormat(TPixelFormat::pf32bit);
            for (int y = 0; y < b.Height(); ++y)
                for (int x = 0; x < b.Width(); ++x) b.ScanLine(y)[x * 4 + 3] = 255;
            EXPECT_TRUE(b.SameContent(want)) << (cw ? "cw" : "ccw") << " " << PixelFormatBits(pf);
        }
    }
}

// A picture of its own pages (over a megabyte) gives them back band by band as it turns: every
// pixel still lands where a turn from an untouched copy puts it, with rows that end inside a page.
TEST(QuarterTurn, APictureGivingBackItsPagesTurnsWhole) {
    for (TPixelFormat pf : {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        for (bool cw : {true, false}) {
            SCOPED_TRACE(PixelFormatBits(pf) * (cw ? 1 : -1));
            // Even at one byte per pixel the padded rows of 1004 bytes times 1203 exceed a
            // megabyte, so all three formats reach the size this test is about.
            const TBitmap orig = test::NoiseBitmap(1001, 1203, pf, cw ? 21 : 22);
            TBitmap want;
            RotateBitmapInto(orig, want, cw);
            TBitmap b;
            b.Assign(orig);
            if (cw)
                RotateBitmapCW(b);
            else
                RotateBitmapCCW(b);
            EXPECT_TRUE(b.SameContent(want));
            const int32_t w = orig.Width(), h = orig.Height();
            // The comparison above shows only that the two ways of turning agree; these points tie
            // the result to the original. Pixel (500, 700) goes to (1203 - 1 - 700, 500) = (502,
            // 500) clockwise and to (700, 1001 - 1 - 500) = (700, 500) the other way.
            for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {500, 700}}) {
                const TColor c = orig.GetPixel(x, y);
                EXPECT_EQ(cw ? want.GetPixel(h - 1 - y, x) : want.GetPixel(y, w - 1 - x), c) << x << "," << y;
            }
        }
    }
}
