// The JPEG writer (read back by djpeg and by our reader) and the EXIF block replacement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imageio/ioparams.h"
#include "imageio/jpegfilt.h"
#include "test_jpeg_util.h"

using namespace zv;
using namespace zv::jpegtest;

namespace {

// Fills b from the PPM that PatternPpm builds, so the bitmap and any JPEG made from the same
// pattern can be compared pixel by pixel.
void patternBitmap(TPXBitmap& b, int w, int h) {
    const std::vector<uint8_t> ppm = PatternPpm(w, h);
    // The header length is what remains once the pixels are subtracted, so the header is never
    // parsed: at 97 x 61 the last 17751 bytes are pixels. This holds only while the PPM has 3
    // bytes a pixel and nothing after them.
    const size_t head = ppm.size() - size_t(w) * h * 3;
    b.Allocate(w, h, px24RGB, kDefaultDecodeLimits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &ppm[head + (size_t(y) * w + x) * 3];
            // A PPM stores red, green, blue, while a px24RGB scanline starts with blue, hence the
            // swapped ends.
            b.Scanline(y)[3 * x] = p[2];
            b.Scanline(y)[3 * x + 1] = p[1];
            b.Scanline(y)[3 * x + 2] = p[0];
        }
}

// Returns whatever reached the stream, even after an abort, so callers that care must pass
// abortedOut and check it.
std::vector<uint8_t> writeJpeg(const TPXBitmap& b, TIOParamsVals& params, bool* abortedOut = nullptr) {
    TMemoryStream s;
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    JPEGWriteStream(s, b, params, progress);
    if (abortedOut) *abortedOut = aborted;
    return s.Bytes();
}

// Mean absolute difference per channel, taken over the size of a. b must be at least as large, and
// a must not be empty, since the division would be 0 / 0.
double meanDiff(const TPXBitmap& a, const TPXBitmap& b) {
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TRGB p = a.GetPixel(x, y), q = b.GetPixel(x, y);
            sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
        }
    return sum / (3.0 * a.Width() * a.Height());
}

// Accepts a limited number of bytes, then reports short writes.
class FullStream : public TMemoryStream {
public:
    explicit FullStream(int64_t room) : room_(room) {}
    // Takes only the part that still fits: with room for 1000, two writes of 600 return 600 and
    // 400, and later ones return 0 without reaching the base class.
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::min(count, room_);
        room_ -= n;
        return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }

private:
    int64_t room_;
};

}  // namespace

TEST(JpegWrite, ColourSpacesReadBackByDjpegAndByUs) {
    ZV_REQUIRE_TOOL("djpeg");
    test::TempDir dir;
    TPXBitmap src;
    patternBitmap(src, 97, 61);
    struct Case {
        int colorSpace;
        int readBack;
        bool progressive;
        int tolerance;  // djpeg rounds the CMYK product, the reader truncates
    };
    // Value 9 stands outside the range the other rows use and must read back as 0. Only 3 and 4
    // are allowed a difference of one step between the two decoders.
    const Case cases[] = {{0, 0, false, 0}, {1, 1, false, 0}, {2, 2, false, 0}, {2, 2, true, 0},
                          {3, 3, false, 1}, {4, 4, false, 1}, {9, 0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("colour space " + std::to_string(c.colorSpace));
        TIOParamsVals params;
        params.JpegColorSpace = static_cast<uint8_t>(c.colorSpace);
        params.JpegQuality = 95;
        params.JpegProgressive = c.progressive;
        // Starts as true, so the assertion below passes only if writeJpeg really stored its
        // result.
        bool aborted = true;
        const std::vector<uint8_t> j = writeJpeg(src, params, &aborted);
        ASSERT_FALSE(aborted);
        test::WriteFile(dir.file("w.jpg"), j);
        Decoded d;
        DecodeBytes(j, d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(d.params.JpegColorSpace, c.readBack);
        EXPECT_EQ(d.params.JpegProgressive, c.progressive);
        EXPECT_LE(MaxDiff(d.bitmap, Djpeg(dir, dir.file("w.jpg"), 1)), c.tolerance);
        // A negative result would slip under the tolerance above, so it is ruled out separately.
        EXPECT_GE(MaxDiff(d.bitmap, Djpeg(dir, dir.file("w.jpg"), 1)), 0);
        // A gray file has lost the colours of src, so only its grayness is checked.
        if (c.colorSpace == 1) {
            EXPECT_TRUE(d.bitmap.IsGrayScale());
        } else {
            EXPECT_LT(meanDiff(d.bitmap, src),
                      8.0);  // the colours survive; red and blue exchanged would differ far more
        }
    }
}

TEST(JpegWrite, DensityMarkersAndOtherPixelFormats) {
    TPXBitmap gray;
    gray.Allocate(33, 20, px8Gray, kDefaultDecodeLimits);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 33; ++x) gray.Scanline(y)[x] = uint8_t(x * 7 + y);
    TIOParamsVals params;
    // Zero densities must come out as 300 x 300 in the JFIF header checked below.
    params.DpiX = 0;
    params.DpiY = 0;
    // The markers are added in falling order of code, so the rising order expected below shows
    // that they get sorted. Lengths are passed explicitly because some contents hold zero bytes.
    params.JpegMarkerList.AddMarker(0xFE, "note", 4);
    params.JpegMarkerList.AddMarker(0xEE, "Adobe\0\0\0\0\0\0\0", 12);
    params.JpegMarkerList.AddMarker(0xED, "Photoshop 3.0", 13);
    params.JpegMarkerList.AddMarker(0xE1, "Exif\0\0MM", 8);
    bool aborted = true;
    const std::vector<uint8_t> j = writeJpeg(gray, params, &aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(gray.PixelFormat(), px8Gray);  // the caller's bitmap is not converted
    // JFIF: unit 1, 300 x 300.
    ASSERT_GT(j.size(), 20u);
    // The unit byte follows SOI (2), marker (2), length (2), the JFIF identifier with its zero (5)
    // and the version (2): offset 13.
    EXPECT_EQ(j[13], 1);
    EXPECT_EQ(LoadBE16(&j[14]), 300);
    EXPECT_EQ(LoadBE16(&j[16]), 300);
    // The kept markers follow the JFIF header, ordered by code, the Adobe APP14 left out.
    const std::vector<int> codes = HeaderMarkers(j);
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 5), (std::vector<int>{0xE0, 0xE1, 0xED, 0xFE, 0xDB}));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xEE), 0);
    Decoded d;
    DecodeBytes(j, d);
    ASSERT_FALSE(d.aborted);
    // The source value is 10 * 7 + 5 = 75, and it must survive the lossy coding exactly.
    EXPECT_EQ(d.bitmap.GetPixel(10, 5).g, gray.Scanline(5)[10]);

    // A bitmap that was never allocated must set the abort flag and leave the stream without a
    // single byte.
    TPXBitmap empty;
    TMemoryStream s;
    bool a2 = false;
    TPXProgressRecord p2(a2);
    JPEGWriteStream(s, empty, params, p2);
    EXPECT_TRUE(a2);
    EXPECT_EQ(s.GetSize(), 0);
}

TEST(JpegWrite, ShortWritesSetTheAbortFlag) {
    TPXBitmap src;
    patternBitmap(src, 300, 200);
    TIOParamsVals params;
    params.JpegQuality = 100;
    // The room must stay well below the size of the encoded picture, or no write would come up
    // short.
    FullStream s(1000);
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    JPEGWriteStream(s, src, params, progress);
    EXPECT_TRUE(aborted);
}

TEST(JpegReplaceExif, PutsOneBlockInPlaceOfTheExifBlockAndKeepsTheOtherApp1Markers) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> base = test::ReadFile(MakeJpeg(dir, "r.jpg", 24, 24, {}));
    // The old block is little-endian (II) and the new one big-endian (MM), both 16 bytes long, so
    // only their content tells them apart.
    const std::string oldExif("Exif\0\0II*\0\x08\0\0\0\0\0", 16);
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x/>";
    const std::vector<uint8_t> src =
        InsertAfterApp0(base, {Segment(0xE1, oldExif), Segment(0xE1, xmp), Segment(0xED, "Photoshop 3.0")});
    // The block written is the record's EXIF content.
    const std::string newExif("Exif\0\0MM\0*\0\0\0\x08\0\0", 16);
    TIOParamsVals params;
    params.JpegMarkerList.AddMarker(0xE1, newExif.data(), static_cast<int32_t>(newExif.size()));

    // out is overwritten even when the result is false, which the check of the bare file relies
    // on.
    auto replace = [&](const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
        TBytesStream s(in.data(), static_cast<int64_t>(in.size()));
        TMemoryStream d;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        const bool ok = JpegReplaceExifStream(s, d, params, progress);
        out = d.Bytes();
        return ok;
    };
    std::vector<uint8_t> out;
    ASSERT_TRUE(replace(src, out));
    // Of the old APP1 markers only the EXIF block goes: the XMP block stays behind the new one.
    EXPECT_EQ(HeaderMarkers(out).size(), HeaderMarkers(base).size() + 3);
    EXPECT_EQ(HeaderMarkers(out)[0], 0xE0);
    EXPECT_EQ(HeaderMarkers(out)[1], 0xE1);
    EXPECT_EQ(HeaderMarkers(out)[2], 0xE1);
    EXPECT_EQ(HeaderMarkers(out)[3], 0xED);
    // The end of APP0 is where the new segment's marker starts. Its 2 marker and 2 length bytes
    // put the content at +4, and the XMP segment follows 16 bytes later.
    const size_t app1 = size_t(HeaderSegments(out).at(0).End());
    EXPECT_EQ(std::string(out.begin() + static_cast<long>(app1 + 4), out.begin() + static_cast<long>(app1 + 4 + 16)),
              newExif);
    const std::vector<uint8_t> keptXmp = Segment(0xE1, xmp);
    EXPECT_TRUE(std::equal(keptXmp.begin(), keptXmp.end(), out.begin() + static_cast<long>(app1 + 4 + 16)));
    // The compressed data are untouched: the tails from the end of the headers agree.
    const size_t tail = base.size() - 200;
    EXPECT_TRUE(std::equal(base.begin() + static_cast<long>(tail), base.end(), out.end() - 200));
    Decoded d;
    DecodeBytes(out, d);
    EXPECT_FALSE(d.aborted);

    // No APP0: the block goes where the first APP1 was.
    std::vector<uint8_t> noApp0 = {0xFF, 0xD8};
    const std::vector<uint8_t> seg = Segment(0xE1, xmp);
    noApp0.insert(noApp0.end(), seg.begin(), seg.end());
    const int64_t afterApp0 = HeaderSegments(base).at(0).End();
    noApp0.insert(noApp0.end(), base.begin() + afterApp0, base.end());
    ASSERT_TRUE(replace(noApp0, out));
    EXPECT_EQ(HeaderMarkers(out)[0], 0xE1);
    // Offset 6 skips SOI, the marker and the length.
    EXPECT_EQ(std::string(out.begin() + 6, out.begin() + 10), "Exif");

    // Neither APP0 nor APP1: copied whole, no block, false.
    std::vector<uint8_t> bare = {0xFF, 0xD8};
    bare.insert(bare.end(), base.begin() + afterApp0, base.end());
    EXPECT_FALSE(replace(bare, out));
    EXPECT_EQ(out, bare);

    // Structural errors: fill bytes between segments, a segment length below 2, a cut segment.
    std::vector<uint8_t> fill = base;
    // Turns the start into FF D8 FF FF E0.
    fill.insert(fill.begin() + 2, {0xFF});
    EXPECT_FALSE(replace(fill, out));
    std::vector<uint8_t> shortLen = base;
    // Bytes 4 and 5 hold the APP0 length, which counts its own two bytes, so 1 is impossible.
    shortLen[4] = 0, shortLen[5] = 1;
    EXPECT_FALSE(replace(shortLen, out));
    // Twelve bytes end inside the APP0 segment, which begins at offset 2.
    EXPECT_FALSE(replace(std::vector<uint8_t>(base.begin(), base.begin() + 12), out));
}
