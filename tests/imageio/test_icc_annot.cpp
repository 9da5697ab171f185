// The XMP packet of APP1 and the TIFF image annotations of tag 32932.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "imageio/pxmeta.h"
#include "imageio/xmp.h"

using namespace zv;

TEST(Xmp, FindsLoadsAndBuildsThePacket) {
    // The length is given because the identifier ends in a zero byte, 28 characters and the zero;
    // without it the string would stop before that zero.
    const std::string id("http://ns.adobe.com/xap/1.0/\0", 29);
    const auto* idOnly = reinterpret_cast<const uint8_t*>(id.data());
    EXPECT_EQ(FindXmpPacket(idOnly, 29), nullptr);
    const std::string app1 = id + "<x:xmpmeta/>";
    const auto* p = reinterpret_cast<const uint8_t*>(app1.data());
    // The result points into the caller's bytes, just past the identifier, so it is valid only as
    // long as app1 is.
    EXPECT_EQ(FindXmpPacket(p, static_cast<int64_t>(app1.size())), p + 29);
    const std::string other = std::string("Exif\0\0", 6) + std::string(40, 'x');
    EXPECT_EQ(FindXmpPacket(reinterpret_cast<const uint8_t*>(other.data()), 46), nullptr);
    // An identifier whose zero byte is missing has no packet.
    const std::string noZero(40, 'h');
    std::string unterminated = "http://ns.adobe.com/xap/1.0/" + noZero;
    EXPECT_EQ(
        FindXmpPacket(reinterpret_cast<const uint8_t*>(unterminated.data()), static_cast<int64_t>(unterminated.size())),
        nullptr);

    TIOParamsVals params;
    ASSERT_TRUE(LoadXmpFromApp1(p, static_cast<int64_t>(app1.size()), params));
    EXPECT_EQ(params.XmpInfo, "<x:xmpmeta/>");
    const std::vector<uint8_t> built = BuildXmpBlock(params);
    // Building puts the identifier back, so the block equals the whole APP1 content and not only
    // the packet text.
    EXPECT_EQ(std::string(built.begin(), built.end()), app1);
}

namespace {

// The fill depends on both index and type, so marks of different types get different bytes and a
// mix-up between them shows. The type is set after the fill, which therefore cannot overwrite it.
std::unique_ptr<TPXImagingObject> mark(int32_t type) {
    auto o = std::make_unique<TPXImagingObject>();
    for (size_t i = 0; i < o->Attributes.size(); ++i) o->Attributes[i] = uint8_t(i * 3 + type);
    o->SetMarkType(type);
    return o;
}

TPXImagingAnnot threeMarks() {
    TPXImagingAnnot a(nullptr);
    auto line = mark(3);
    line->Points = {{10, 20}, {300, -4}, {7, 7}};
    auto text = mark(7);
    text->Text = "typed text";
    text->SetFontHeight(24);
    auto image = mark(1);
    image->Bitmap = std::make_unique<TPXBitmap>();
    // Five 24-bit pixels take 15 bytes, not a multiple of four, so row padding has to be right in
    // both writing and reading.
    image->Bitmap->Allocate(5, 3, px24RGB, kDefaultDecodeLimits);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) image->Bitmap->SetPixel(x, y, CreateRGB(uint8_t(x * 50), uint8_t(y * 80), 9));
    a.Objects.push_back(std::move(line));
    a.Objects.push_back(std::move(text));
    a.Objects.push_back(std::move(image));
    return a;
}

}  // namespace

TEST(Annotations, LineTextAndImageSurviveAWriteAndRead) {
    const TPXImagingAnnot a = threeMarks();
    const std::vector<uint8_t> block = a.SaveToBuffer();
    ASSERT_GT(block.size(), 8u);
    TPXImagingAnnot b(nullptr);
    b.LoadFromBuffer(block.data(), static_cast<int64_t>(block.size()));
    ASSERT_EQ(b.Objects.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(b.Objects[i]->Attributes, a.Objects[i]->Attributes) << i;
    EXPECT_EQ(b.Objects[0]->Points, a.Objects[0]->Points);
    EXPECT_EQ(b.Objects[1]->Text, "typed text");
    EXPECT_EQ(b.Objects[1]->FontHeight(), 24);
    ASSERT_TRUE(b.Objects[2]->Bitmap);
    ASSERT_EQ(b.Objects[2]->Bitmap->Width(), 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(b.Objects[2]->Bitmap->GetPixel(x, y), a.Objects[2]->Bitmap->GetPixel(x, y));
    EXPECT_FALSE(b.Modified);

    TPXImagingAnnot c(nullptr);
    c.Assign(b);
    // Clearing b must leave the marks and pixels of c alone, so Assign has to copy the bitmap and
    // not share it.
    b.Clear();
    ASSERT_EQ(c.Objects.size(), 3u);
    EXPECT_EQ(c.Objects[2]->Bitmap->GetPixel(4, 2), a.Objects[2]->Bitmap->GetPixel(4, 2));
    EXPECT_TRUE(TPXImagingAnnot(nullptr).SaveToBuffer().empty());
}

TEST(Annotations, MalformedBlocksEndInTheCompleteObjects) {
    const std::vector<uint8_t> block = threeMarks().SaveToBuffer();
    // Every cut of the block: no read past it, at most the marks that were whole.
    for (size_t n = 0; n <= block.size(); ++n) {
        TPXImagingAnnot a(nullptr);
        a.LoadFromBuffer(block.data(), static_cast<int64_t>(n));
        EXPECT_LE(a.Objects.size(), 3u) << n;
    }
    // A point count far beyond the block, a creation scale of 0, a named block longer than the data.
    std::vector<uint8_t> b = block;
    // Gives the index of the first match in b, or 0 when the name is absent. The eight-byte bound
    // keeps memcmp inside b for names of up to eight characters.
    auto find = [&](const char* name) {
        for (size_t i = 0; i + 8 <= b.size(); ++i)
            if (std::memcmp(&b[i], name, std::strlen(name)) == 0) return i;
        return size_t(0);
    };
    // The block's values start 12 bytes after the start of its name: eight for the name, four for
    // the length. The second 32-bit value is the point count, set here to 0x7FFFFFFF in
    // little-endian order.
    const size_t points = find("OiAnoDat") + 12;
    b[points + 4] = 0xFF, b[points + 5] = 0xFF, b[points + 6] = 0xFF, b[points + 7] = 0x7F;
    const size_t text = find("OiAnText") + 12;
    std::memset(&b[text + 8], 0, 4);
    TPXImagingAnnot a(nullptr);
    a.LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()));
    // The edits so far change values but no block lengths, so all three marks are still found.
    ASSERT_EQ(a.Objects.size(), 3u);
    EXPECT_EQ(a.Objects[0]->PointCount(), 3);   // bounded by the block's bytes
    EXPECT_EQ(a.Objects[1]->FontHeight(), 24);  // no rescale
    // The length follows the eight-byte name field directly and becomes 0x0FFFFFFF, 268435455
    // bytes. The two earlier edits are still in b.
    const size_t dib = find("OiDIB") + 8;
    b[dib] = 0xFF, b[dib + 1] = 0xFF, b[dib + 2] = 0xFF, b[dib + 3] = 0x0F;
    TPXImagingAnnot c(nullptr);
    c.LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()));
    ASSERT_EQ(c.Objects.size(), 3u);
    EXPECT_FALSE(c.Objects[2]->Bitmap);  // the image mark's block runs past the end
}
