// Stream format detection: the fixed order of content tests, the size limits of the signature
// tests, the tagged stream header, and a file's content weighed against its extension.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imageio/bmpfilt.h"
#include "imageio/jpegfilt.h"
#include "imageio/pcxfilter.h"
#include "imageio/pictorio.h"
#include "imageio/pngfilt.h"
#include "imageio/pxdetect.h"
#include "imageio/pxmfilt.h"
#include "imageio/pxpsd.h"
#include "imageio/pxtgafil.h"
#include "imageio/tiffilt.h"
#include "testutil.h"

namespace zv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes padded(Bytes b, size_t size) {
    b.resize(std::max(b.size(), size), 0);
    return b;
}

void le32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

Bytes tagged(const char* tag, size_t payload) {
    Bytes b(12, 0);
    std::memcpy(b.data(), tag, std::strlen(tag));
    le32(b, 8, uint32_t(payload));
    b.resize(12 + payload, 0x55);
    return b;
}

// A 18-byte Windows metafile header (type 1, 9 words, no parameters), optionally placeable.
Bytes wmf(bool placeable) {
    const size_t at = placeable ? 22 : 0;
    Bytes b(at + 18 + 40, 0);
    if (placeable) le32(b, 0, 0x9AC6CDD7u);
    b[at] = 1;
    b[at + 2] = 9;
    b[at + 5] = 0x03;  // version 0x0300
    return b;
}

Bytes emf() {
    Bytes b(120, 0);
    le32(b, 0, 1);
    le32(b, 40, 0x464D4520u);
    return b;
}

// Makes a small picture with ImageMagick (empty when the tool is missing).
Bytes convertTo(const std::string& ext, const std::string& extra = "") {
    if (!test::HaveTool("convert")) return {};
    test::TempDir dir;
    const std::string out = dir.file("a." + ext);
    std::vector<std::string> argv = {"convert", "-size", "5x3", "xc:red"};
    if (!extra.empty()) argv.push_back(extra);
    argv.push_back(out);
    if (test::RunTool(argv) != 0) return {};
    return test::ReadFile(out);
}

Bytes bigEndianTiff() {
    if (!test::HaveTool("tiffcp")) return {};
    Bytes le = convertTo("tif");
    if (le.empty()) return {};
    test::TempDir dir;
    test::WriteFile(dir.file("le.tif"), le);
    if (test::RunTool({"tiffcp", "-B", dir.file("le.tif"), dir.file("be.tif")}) != 0) return {};
    return test::ReadFile(dir.file("be.tif"));
}

Bytes cursor() {
    Bytes b = convertTo("ico");
    if (b.size() > 4) b[2] = 2;  // the directory type: 1 icon, 2 cursor
    return b;
}

Bytes junkThenJpeg() {
    Bytes j = convertTo("jpg");
    if (j.empty()) return {};
    Bytes b = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    b.insert(b.end(), j.begin(), j.end());
    return b;
}

using Probe = std::function<bool(TStream&)>;

struct DetectCase {
    const char* name;
    std::function<Bytes()> make;
    int32_t expect;     // the id, or -id for "anything but id"
    Probe readerProbe;  // the reader's own test, when the case depends on it
};

void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

class FindStreamFormatTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(FindStreamFormatTest, DetectsByContent) {
    const DetectCase& c = GetParam();
    Bytes bytes = c.make();
    if (bytes.empty()) GTEST_SKIP() << "fixture tool missing";
    // Put the picture behind a prefix so that the test also covers "starts at the position".
    Bytes withPrefix = {'x', 'y', 'z'};
    withPrefix.insert(withPrefix.end(), bytes.begin(), bytes.end());
    TBytesStream plain(bytes.data(), int64_t(bytes.size()));
    // The reader's own content test must accept its format, or detection by content has nothing to find.
    if (c.readerProbe) {
        ASSERT_TRUE(c.readerProbe(plain)) << "the reader's content test refuses " << c.name;
    }
    plain.SetPosition(0);
    const int32_t id = FindStreamFormat(plain);
    EXPECT_EQ(plain.GetPosition(), 0);
    if (c.expect >= 0)
        EXPECT_EQ(id, c.expect);
    else
        EXPECT_NE(id, -c.expect);
    if (c.expect > 0 && !c.readerProbe) {
        // The engine's own tests start at the stream's position; the size limits count the whole
        // stream, so the prefixed stream is never smaller.
        TBytesStream shifted(withPrefix.data(), int64_t(withPrefix.size()));
        shifted.SetPosition(3);
        EXPECT_EQ(FindStreamFormat(shifted), c.expect);
        EXPECT_EQ(shifted.GetPosition(), 3);
    }
}

const DetectCase kCases[] = {
    {"TaggedJfif", [] { return tagged("JFIF", 1); }, 3, nullptr},
    {"TaggedJfifOfExactly12Bytes", [] { return tagged("JFIF", 0); }, -3, nullptr},
    {"Gif", [] { return convertTo("gif"); }, 2, nullptr},
    {"GifOfExactly13Bytes", [] { return padded(bytesOf("GIF89a"), 13); }, -2, nullptr},
    {"TaggedPcx2", [] { return tagged("PCX2", 4); }, 4, nullptr},
    {"OldPcxHeader", [] { return padded(bytesOf(std::string("PCX\0", 4)), 5); }, 4, nullptr},
    {"Bmp", [] { return convertTo("bmp"); }, 5, nullptr},
    {"BmpOfExactly14Bytes", [] { return padded(bytesOf("BM"), 14); }, -5, nullptr},
    {"Pcx", [] { return convertTo("pcx"); }, 4, nullptr},
    {"PcxVersion6IsNotPcx",
     [] {
         Bytes b = padded({0x0A, 0x06, 0x01, 0x08}, 200);
         return b;
     },
     -4, nullptr},
    {"TaggedTiff", [] { return tagged("TIFF", 8); }, 1, nullptr},
    {"TiffLittleEndian", [] { return convertTo("tif"); }, 1, [](TStream& s) { return IsTIFF(s); }},
    {"TiffBigEndian", bigEndianTiff, 1, [](TStream& s) { return IsTIFF(s); }},
    {"Png", [] { return convertTo("png"); }, 8, [](TStream& s) { return IsPNG(s); }},
    {"Icon", [] { return convertTo("ico"); }, 6, [](TStream& s) { return IsICO(s); }},
    {"Cursor", cursor, 7, [](TStream& s) { return IsCUR(s); }},
    {"Targa", [] { return convertTo("tga"); }, 11, [](TStream& s) { return IsTGA(s); }},
    {"Ppm", [] { return convertTo("ppm"); }, 12, [](TStream& s) { return IsPXM(s); }},
    {"Pgm", [] { return convertTo("pgm"); }, 12, [](TStream& s) { return IsPXM(s); }},
    {"Pbm", [] { return convertTo("pbm"); }, 12, [](TStream& s) { return IsPXM(s); }},
    {"Jpeg", [] { return convertTo("jpg"); }, 3, [](TStream& s) { return FindJpegStart(s) >= 0; }},
    {"JpegAfterJunk", junkThenJpeg, 3, [](TStream& s) { return FindJpegStart(s) >= 0; }},
    {"Jp2",
     [] {
         return padded({0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}, 40);
     },
     13, nullptr},
    {"J2kCodeStream",
     [] {
         return padded({0xFF, 0x4F, 0xFF, 0x51}, 40);
     },
     14, nullptr},
    {"Avi", [] { return padded(bytesOf(std::string("RIFF\x10\0\0\0AVI LIST", 16)), 40); }, 15, nullptr},
    {"Dcx", [] { return convertTo("dcx"); }, 19, [](TStream& s) { return IsDCX(s); }},
    {"PlainWmf", [] { return wmf(false); }, 9, nullptr},
    {"PlaceableWmf", [] { return wmf(true); }, 9, nullptr},
    {"Emf", emf, 10, nullptr},
    {"Psd", [] { return convertTo("psd"); }, 24, [](TStream& s) { return IsPSD(s); }},
    {"RandomBytes", [] { return bytesOf("just some text that is no picture at all, really"); }, 0, nullptr},
    {"EmptyStream", [] { return Bytes{0}; }, 0, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Formats, FindStreamFormatTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DetectCase>& i) { return std::string(i.param.name); });

TEST(FindStreamFormat, GifWithJfifTagIsJpegAndBmpWinsOverPcx) {
    // The tagged JPEG header comes first; "BM" is tested before the PCX header byte.
    Bytes b = tagged("JFIF", 20);
    std::memcpy(b.data() + 12, "GIF89a", 6);
    TBytesStream s(b.data(), int64_t(b.size()));
    EXPECT_EQ(FindStreamFormat(s), 3);
    Bytes bm = padded(bytesOf("BM"), 200);
    bm[2] = 0x0A;
    TBytesStream s2(bm.data(), int64_t(bm.size()));
    EXPECT_EQ(FindStreamFormat(s2), 5);
}

TEST(FindFileFormat, ContentAgainstExtension) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const Bytes png = convertTo("png");
    const Bytes ico = convertTo("ico");
    {
        TBytesStream s(png.data(), int64_t(png.size()));
        ASSERT_TRUE(IsPNG(s));
        TBytesStream t(ico.data(), int64_t(ico.size()));
        ASSERT_TRUE(IsICO(t));
    }
    struct Case {
        const char* file;
        const Bytes* bytes;
        bool verify;
        int32_t expect;
    };
    const Case cases[] = {
        {"a.png", &png, false, 8},
        {"a.png", &png, true, 8},
        {"b.jpg", &png, false, 8},
        {"b.jpg", &png, true, 0},
        {"c.cur", &ico, true, 7},
        {"d.ico", &ico, true, 6},
        // An icon named like another format is not taken for that format.
        {"e.png", &ico, true, 0},
        {"f.zzz", &png, true, 0},
        {"f.zzz", &png, false, 8},
    };
    for (const Case& c : cases) {
        test::WriteFile(dir.file(c.file), *c.bytes);
        EXPECT_EQ(FindFileFormat(dir.file(c.file), c.verify), c.expect) << c.file << " verify " << c.verify;
    }
    EXPECT_EQ(FindFileFormat(dir.file("missing.png"), true), 0);
}

}  // namespace
}  // namespace zv
