// TIFF directory access: typed getters in both byte orders, the directory chain, hostile entries.

#include <gtest/gtest.h>

#include "imageio/tiffdir.h"
#include "test_tiff_build.h"

namespace zv {
namespace {

using test::TiffBuilder;

struct Loaded {
    TBytesStream stream;
    TTIFFDirReader reader;
    int32_t pages = 0;
    bool ok = false;
    Loaded(const std::vector<uint8_t>& bytes, int32_t page, bool le, uint32_t first)
        : stream(bytes.data(), int64_t(bytes.size())) {
        reader.Stream = &stream;
        reader.LittleEndian = le;
        ok = TIFFLoadIfd(page, first, reader, pages);
    }
};

TEST(TiffDir, TypedValuesInBothByteOrders) {
    for (bool le : {true, false}) {
        TiffBuilder b(le);
        const uint32_t dir = b.AddDirectory({
            b.Short(256, {0x0102}), b.Byte(258, {7}),
            b.Short(297, {3, 9}),               // PageNumber: two SHORTs in the value field
            b.Short(258 + 1000, {10, 20, 30}),  // out of line
            b.Long(330, {1234}),                // SubIFDs with one offset: the value field
            b.Long(331, {111, 222}),            // two offsets: the data area
            b.Rational(282, {{300, 0}}),        // zero denominator reads as the numerator
            b.Rational(283, {{1, 2}, {3, 4}, {5, 8}}), b.Rational(284, {{uint32_t(-6), 4}}, 10),  // SRATIONAL, signed
            b.Ascii(271, "Abc"),                    // count 4: inline, keeps its NUL
            b.Ascii(272, "Camera"),                 // count 7: loses one NUL
            b.Byte(40091, {'H', 0, 'i', 0, 0, 0}),  // XPTitle, UTF-16LE with terminator
        });
        b.SetFirst(dir);
        Loaded l(b.Bytes(), 0, le, dir);
        ASSERT_TRUE(l.ok);
        auto& r = l.reader;
        EXPECT_EQ(TiffGetTagInt(r, 256, -1), 258) << le;
        EXPECT_EQ(TiffGetTagInt(r, 258, -1), 7);
        EXPECT_EQ(TiffGetTagInt(r, 999, -5), -5);
        EXPECT_EQ(TiffGetTagIntAt(r, 297, 0), 3);
        EXPECT_EQ(TiffGetTagIntAt(r, 297, 1), 9);
        EXPECT_EQ(TiffGetTagIntAt(r, 1258, 2), 30);
        EXPECT_EQ(TiffGetTagIntAt(r, 1258, 3), 0);
        EXPECT_EQ(TiffGetTagIntAt(r, 330, 0), 1234);
        EXPECT_EQ(TiffGetTagIntAt(r, 331, 1), 222);
        std::vector<uint32_t> arr;
        EXPECT_EQ(TiffGetTagIntArray(r, arr, 1258), 3);
        EXPECT_EQ(arr, (std::vector<uint32_t>{10, 20, 30}));
        EXPECT_EQ(TiffGetTagIntArray(r, arr, 297), 2);
        EXPECT_EQ(arr, (std::vector<uint32_t>{3, 9}));
        EXPECT_DOUBLE_EQ(TiffGetTagRational(r, 282), 300.0);
        EXPECT_DOUBLE_EQ(TiffGetTagRationalAt(r, 283, 2), 0.625);
        EXPECT_DOUBLE_EQ(TiffGetTagRationalAt(r, 283, 3), 0.0);
        EXPECT_DOUBLE_EQ(TiffGetTagRational(r, 284), -1.5);
        EXPECT_EQ(TIFFReadStringTag(r, 271), std::string("Abc\0", 4));
        EXPECT_EQ(TIFFReadStringTag(r, 272), "Camera");
        EXPECT_EQ(TIFFReadStringTag(r, 273), "");
        EXPECT_EQ(TIFFReadWideStringTag(r, 40091), std::u16string(u"Hi\0", 3));
        std::vector<uint8_t> data;
        ASSERT_TRUE(TiffGetTagData(r, 40091, data));
        EXPECT_EQ(data.size(), 6u);
        EXPECT_FALSE(TiffGetTagData(r, 40092, data));
    }
}

TEST(TiffDir, ChainCountsPagesAndStopsAtCycles) {
    TiffBuilder b;
    const uint32_t d0 = b.AddDirectory({b.Short(256, {1})});
    const uint32_t d1 = b.AddDirectory({b.Short(256, {2})});
    const uint32_t d2 = b.AddDirectory({b.Short(256, {3})});
    b.Link(d0, d1);
    b.Link(d1, d2);
    b.SetFirst(d0);
    {
        Loaded l(b.Bytes(), 0, true, d0);
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.pages, 3);
    }
    {
        Loaded l(b.Bytes(), 2, true, d0);
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(TiffGetTagInt(l.reader, 256, 0), 3);
    }
    {
        Loaded l(b.Bytes(), 3, true, d0);
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.pages, 3);
    }
    // Cycles of length 1 and 3 end the walk after each directory was counted once.
    TiffBuilder self = b;
    self.Link(d2, d2);
    EXPECT_EQ(Loaded(self.Bytes(), -1, true, d0).pages, 3);
    TiffBuilder loop = b;
    loop.Link(d2, d0);
    EXPECT_EQ(Loaded(loop.Bytes(), -1, true, d0).pages, 3);
    EXPECT_FALSE(Loaded(loop.Bytes(), 5, true, d0).ok);
    // A next offset past the end of the stream ends the chain.
    TiffBuilder past = b;
    past.Link(d2, 0x7FFFFFF0);
    EXPECT_EQ(Loaded(past.Bytes(), -1, true, d0).pages, 3);
}

TEST(TiffDir, RelativeBaseOffsetAndHostileEntries) {
    // A TIFF embedded at stream position 1000: offsets count from its header.
    TiffBuilder b(false, 1000);
    const uint32_t dir = b.AddDirectory({
        b.Ascii(305, "Embedded software"),
        {273, 4, 0x40000000, b.enc32({16})},  // huge count with an offset in range
        {274, 3, 100, b.enc32({8})},          // 200 bytes from offset 8: past the end
        {270, 2, 50, b.enc32({0xFFFFFF00})},  // offset past the end
        {282, 5, 1, b.enc32({0xFFFFFFF8})},
    });
    b.SetFirst(dir);
    TBytesStream s(b.Bytes().data(), int64_t(b.Bytes().size()));
    TTIFFDirReader r;
    r.Stream = &s;
    r.LittleEndian = false;
    r.BaseOffset = 1000;
    int32_t pages = 0;
    ASSERT_TRUE(TIFFLoadIfd(0, dir, r, pages));
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(TIFFReadStringTag(r, 305), "Embedded software");
    std::vector<uint32_t> arr;
    EXPECT_EQ(TiffGetTagIntArray(r, arr, 273), 0);
    EXPECT_EQ(TiffGetTagIntArray(r, arr, 274), 0);
    EXPECT_EQ(TiffGetTagIntAt(r, 274, 3), 0);
    EXPECT_EQ(TIFFReadStringTag(r, 270), "");
    EXPECT_DOUBLE_EQ(TiffGetTagRational(r, 282), 0.0);

    // A directory whose entry table is cut off by the end of the stream loads its whole entries.
    std::vector<uint8_t> cut(b.Bytes().begin(), b.Bytes().begin() + 1000 + dir + 2 + 12 * 2 + 5);
    TBytesStream cs(cut.data(), int64_t(cut.size()));
    r.Stream = &cs;
    EXPECT_TRUE(TIFFLoadIfd(0, dir, r, pages));
    EXPECT_EQ(r.EntryCount, 2);
    EXPECT_EQ(pages, 0);  // no next offset: not counted
}

}  // namespace
}  // namespace zv
