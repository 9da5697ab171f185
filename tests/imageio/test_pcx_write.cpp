// PCX and DCX writing: every written depth read back by our reader and by netpbm's pcxtoppm to the
// same pixels, the run-length coder's table, DCX page insertion, and files that are never left
// half-written.

#include <gtest/gtest.h>

#include <cstring>

#include "imageio/ioparams.h"
#include "imageio/pcxfilter.h"
#include "imageio/pictorio.h"
#include "imageio/pxformatreg.h"
#include "imageio/pxprogress.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"
#include "testutil.h"
#include "platform/classes/bytereader.h"

namespace zv {
namespace {

using Bytes = std::vector<uint8_t>;

// A picture of `colors` distinct colours (0: free noise); two colours are black and white.
void Picture(TPXBitmap& b, int32_t w, int32_t h, int32_t colors, uint32_t seed) {
    uint32_t s = seed;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return uint8_t(s >> 13);
    };
    std::vector<TRGB> pal;
    // Braced initialisers are evaluated from left to right, so red, green and blue are drawn in a
    // fixed order and a seed gives the same palette with every compiler.
    for (int32_t i = 0; i < colors; ++i) pal.push_back(TRGB{next(), next(), next()});
    if (colors == 2) pal = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    b.Allocate(w, h, px24RGB, kDefaultDecodeLimits);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.GetScanline(y);
        for (int32_t x = 0; x < w; ++x) {
            // Runs of equal pixels, so the run-length coder has runs to find.
            const TRGB c = colors ? pal[size_t((x / 3 + y * 7 + next() % 2) % colors)] : TRGB{next(), next(), next()};
            // A 24-bit scanline stores each pixel as blue, green, red, the reverse of the order in
            // which TRGB is filled above.
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
        }
    }
}

// PCXWriteStream reports failure only through the flag. A caller that passes no aborted pointer
// has to notice a failed write from the bytes, which are returned by value because the stream ends
// with this function.
Bytes WritePcx(TPXBitmap& b, TIOParamsVals& params, bool* aborted = nullptr) {
    TMemoryStream s;
    bool flag = false;
    TPXProgressRecord progress(flag);
    PCXWriteStream(s, b, params, progress);
    if (aborted) *aborted = flag;
    return s.Bytes();
}

bool SamePixels(const TPXBitmap& a, const TPXBitmap& b) {
    // Unequal sizes end the comparison before a pixel of the smaller picture could be read out of
    // range.
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if (!(a.GetPixel(x, y) == b.GetPixel(x, y))) return false;
    return true;
}

TEST(PcxWriter, EveryDepthReadsBackThroughOurReaderAndPcxtoppm) {
    // bits and samples are what the caller asks for in Params; wantBits and wantPlanes are what
    // header bytes 3 and 65 must then say.
    struct Case {
        const char* name;
        int32_t bits, samples, colors, wantBits, wantPlanes;
    };
    const Case cases[] = {{"mono", 1, 1, 2, 1, 1},
                          {"16 colours", 4, 1, 14, 4, 1},
                          {"256 colours", 8, 1, 200, 8, 1},
                          {"24 bits", 8, 3, 0, 8, 3}};
    test::TempDir dir;
    for (const Case& c : cases)
        for (const int32_t width : {37, 5})
            for (const uint8_t rle : {uint8_t(1), uint8_t(0)}) {
                SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) + (rle ? " rle" : " raw"));
                TPXBitmap src;
                Picture(src, width, 11, c.colors, 5);
                TIOParamsVals params;
                params.BitsPerSample = c.bits;
                params.SamplesPerPixel = c.samples;
                params.PcxCompression = rle;
                // The two resolutions differ so that a swap is noticed, and neither is 0, because
                // the reader replaces both with its defaults when one is.
                params.DpiX = 150;
                params.DpiY = 75;
                const Bytes pcx = WritePcx(src, params);
                ASSERT_GT(pcx.size(), 128u);
                EXPECT_EQ(pcx[2], rle);
                EXPECT_EQ(pcx[3], c.wantBits);
                EXPECT_EQ(pcx[65], c.wantPlanes);
                // Both widths are odd, so at 8 bits the lines have to grow from 37 to 38 and from
                // 5 to 6 bytes. The field is a little-endian word at bytes 66 and 67.
                EXPECT_EQ(LoadLE16(&pcx[66]) % 2, 0) << "bytes per line are even";

                TIOParamsVals back;
                TPXBitmap got;
                bool aborted = false;
                TBytesStream in(pcx.data(), int64_t(pcx.size()));
                TPXProgressRecord progress(aborted);
                PCXReadStream(in, got, back, in.GetSize(), progress, false);
                ASSERT_FALSE(aborted);
                EXPECT_EQ(back.DpiX, 150);
                EXPECT_EQ(back.DpiY, 75);
                TPXBitmap want;
                want.Assign(src);
                // A two-colour file comes back as px1Bit, so the expected picture is brought to
                // the same format before its pixels are compared.
                if (c.colors == 2) {
                    ASSERT_EQ(got.PixelFormat(), px1Bit);
                    want.ConvertTo(px1Bit);
                }
                EXPECT_TRUE(SamePixels(got, want));

                // pcxtoppm reads run-length coded files only.
                if (!rle || !test::HaveTool("pcxtoppm")) continue;
                test::WriteFile(dir.file("w.pcx"), pcx);
                ASSERT_EQ(test::RunTool({"pcxtoppm", dir.file("w.pcx")}, dir.file("w.ppm")), 0);
                TBitmap ref;
                ASSERT_TRUE(test::ReadPnm(dir.file("w.ppm"), ref));
                ASSERT_EQ(ref.Width(), width);
                for (int32_t y = 0; y < src.Height(); ++y)
                    for (int32_t x = 0; x < width; ++x) {
                        const TRGB s = src.GetPixel(x, y);
                        ASSERT_EQ(ref.GetPixel(x, y), RGB(s.r, s.g, s.b)) << x << "," << y;
                    }
            }
}

TEST(PcxWriter, ManyColoursAreQuantizedAndOtherDepthsWriteTheHeaderAlone) {
    TPXBitmap photo;
    Picture(photo, 64, 48, 0, 3);
    TIOParamsVals params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    const Bytes pcx = WritePcx(photo, params);
    // 769 is the marker plus 256 entries of 3 bytes; the size is checked first because the next
    // line indexes back from the end.
    ASSERT_GE(pcx.size(), 128u + 769u);
    EXPECT_EQ(pcx[pcx.size() - 769], 12) << "the palette marker before the 256 entries";
    TPXBitmap got;
    TIOParamsVals back;
    bool aborted = false;
    TBytesStream in(pcx.data(), int64_t(pcx.size()));
    TPXProgressRecord progress(aborted);
    PCXReadStream(in, got, back, in.GetSize(), progress, false);
    ASSERT_FALSE(aborted);
    double error = 0;
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const TRGB a = photo.GetPixel(x, y), b = got.GetPixel(x, y);
            // The differences of all three channels are summed, so the total is divided by 64 * 48
            // * 3 = 9216 values to get the mean for one channel.
            error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    EXPECT_LT(error / (64 * 48 * 3), 40.0) << "mean error per channel of free noise in 256 colours";

    // Two bits per sample is a depth the writer has no layout for. It still produces the 128 bytes
    // of the header, with 0 for both bits and planes.
    params.BitsPerSample = 2;
    const Bytes header = WritePcx(photo, params);
    ASSERT_EQ(header.size(), 128u);
    EXPECT_EQ(header[3], 0);
    EXPECT_EQ(header[65], 0);
}

TEST(PcxPackLine, RunsLiteralsAndPadding) {
    struct Case {
        const char* name;
        Bytes line;
        Bytes want;
    };
    Bytes equal64(64, 0x41), high64(64, 0xC5);
    // A run code is 0xC0 plus the count, so one run holds at most 63 bytes and 64 need a second
    // code. The byte left over may stand alone if it is below 0xC0, as 0x41 is; 0xC5 would be read
    // as a code and needs a run of one, 0xC1 0xC5.
    const Case cases[] = {
        {"64 equal bytes", equal64, {0xFF, 0x41, 0x41}},
        {"64 high bytes", high64, {0xFF, 0xC5, 0xC1, 0xC5}},
        {"a single high byte", {0xC0, 1}, {0xC1, 0xC0, 1}},
        {"an odd line", {1, 2, 2, 3, 4}, {1, 0xC2, 2, 3, 4, 0}},
    };
    for (const Case& c : cases) {
        // In the worst case every byte needs a code in front of it, and an odd line gets one more
        // zero, hence twice the length plus one.
        Bytes out(c.line.size() * 2 + 1);
        const int32_t n = PCXPackLine(out.data(), c.line.data(), int32_t(c.line.size()), 0, 1);
        out.resize(size_t(n));
        EXPECT_EQ(out, c.want) << c.name;
    }
    // Every third byte from the second on.
    const Bytes strided = {9, 7, 9, 9, 7, 9, 9, 8, 9};
    // Start 1 and step 3 pick the bytes 7, 7, 8, as when one channel is taken out of interleaved
    // pixels. They pack to a run of two and a literal, and the zero follows because 3 is odd.
    Bytes out(8);
    out.resize(size_t(PCXPackLine(out.data(), strided.data(), 3, 1, 3)));
    EXPECT_EQ(out, (Bytes{0xC2, 7, 8, 0}));
}

TEST(PcxWriter, OddWidthLinesEndWithTheAddedZero) {
    TPXBitmap b;
    b.Allocate(5, 1, px24RGB, kDefaultDecodeLimits);
    // Five different values in the first channel give five different colours, so no two
    // neighbouring indexes are equal and the line cannot shrink into runs.
    for (int x = 0; x < 5; ++x) b.GetScanline(0)[x * 3] = uint8_t(x * 40 + 1);
    TIOParamsVals params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    const Bytes pcx = WritePcx(b, params);
    EXPECT_EQ(pcx[66], 6);
    EXPECT_EQ(pcx[67], 0);
    // The added zero belongs to the line and comes before the palette, so the file is 128 + 6 +
    // 769 = 903 bytes.
    ASSERT_EQ(pcx.size(), 128u + 6u + 769u) << "five literal indexes and the added zero";
    EXPECT_EQ(pcx[128 + 5], 0);
}

// A stream that takes only the first `room` bytes.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(int64_t room) : room_(room) {}
    // Takes what still fits and returns that count, then 0 once the room is used up; it does not
    // raise. With room for 100, a first write of 128 bytes stores 100 and returns 100, so the
    // writer has to compare the result with what it asked for.
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::min(count, room_ - GetSize());
        return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }

private:
    int64_t room_;
};

TEST(PcxWriter, ShortWritesSetTheAbortFlag) {
    TPXBitmap b;
    Picture(b, 300, 200, 0, 1);
    TIOParamsVals params;
    // The three rooms make the write fail at the very first byte, inside the 128-byte header, and
    // after the header in the picture data.
    for (const int64_t room : {int64_t(0), int64_t(100), int64_t(5000)}) {
        TShortStream s(room);
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        PCXWriteStream(s, b, params, progress);
        EXPECT_TRUE(aborted) << room;
    }
}

Bytes PageOf(uint8_t value) {
    TPXBitmap b;
    b.Allocate(3, 2, px24RGB, kDefaultDecodeLimits);
    // Every byte of both rows gets the same value, padding included, so the three channels are
    // equal and any one of them identifies the page.
    std::memset(b.Bits(), value, size_t(b.RowLen()) * 2);
    TIOParamsVals params;
    return WritePcx(b, params);
}

// The value of pixel (0, 0) of every page of a DCX.
std::vector<int> PageValues(const Bytes& dcx) {
    std::vector<int> values;
    // The loop needs no page count: the reader clamps an index past the end, so with three pages
    // index 3 comes back as 2 and ends it. A file without pages sets the abort flag and gives an
    // empty list.
    for (int32_t i = 0;; ++i) {
        TBytesStream s(dcx.data(), int64_t(dcx.size()));
        TPXBitmap b;
        TIOParamsVals params;
        params.DcxImageIndex = i;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        DCXReadStream(s, b, params, progress, false);
        if (aborted || params.DcxImageIndex != i) break;
        values.push_back(b.GetPixel(0, 0).r);
    }
    return values;
}

TEST(DcxWriter, InsertsAppendsAndRefuses) {
    TMemoryStream dcx;
    // Each call works on the same stream and does not rewind it in between, so the writer has to
    // find the existing pages itself. The result tells only that the write was not aborted, which
    // also holds when nothing was added.
    auto put = [&dcx](uint8_t value, int32_t index) {
        TPXBitmap b;
        b.Allocate(3, 2, px24RGB, kDefaultDecodeLimits);
        std::memset(b.Bits(), value, size_t(b.RowLen()) * 2);
        TIOParamsVals params;
        params.DcxImageIndex = index;
        bool aborted = false;
        TPXProgressRecord progress(aborted);
        DCXWriteStream(dcx, b, params, progress);
        return !aborted;
    };
    ASSERT_TRUE(put(10, 0)) << "an empty stream holds no pages";
    ASSERT_TRUE(put(30, 1)) << "the index equal to the page count appends";
    ASSERT_TRUE(put(20, 1)) << "inserted before the page of that index";
    ASSERT_TRUE(put(99, 7)) << "an index past the end adds nothing";
    // The pages grow from 10 to 10, 30 and then 10, 20, 30; the value 99 must not appear.
    EXPECT_EQ(PageValues(dcx.Bytes()), (std::vector<int>{10, 20, 30}));
    const Bytes& d = dcx.Bytes();
    // The signature read as a little-endian number, the same four bytes B1 68 DE 3A that start a
    // DCX in the reader tests.
    EXPECT_EQ(LoadLE32(&d[0]), 987654321u);
    EXPECT_EQ(d[16] | d[17] | d[18] | d[19], 0) << "three offsets, then the 0 entry";
    const Bytes page = PageOf(20);
    // The offsets start at byte 4, so the one of the second page lies at byte 8.
    const uint32_t second = LoadLE32(&d[8]);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), d.begin() + second)) << "a page is the PCX the writer makes";

    TMemoryStream notDcx;
    notDcx.WriteBuffer("not a dcx file", 14);
    TPXBitmap b;
    b.Allocate(2, 2, px24RGB, kDefaultDecodeLimits);
    TIOParamsVals params;
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    DCXWriteStream(notDcx, b, params, progress);
    EXPECT_TRUE(aborted);
    // The refusal has to come before anything is written, so the 14 bytes of text keep their
    // length.
    EXPECT_EQ(notDcx.GetSize(), 14);
}

TEST(PcxWriter, FilesAreReplacedOnlyWhenWrittenWhole) {
    test::TempDir dir;
    const std::string pcx = dir.file("page.pcx"), dcx = dir.file("pages.dcx");
    TPXBitmap b;
    Picture(b, 40, 30, 0, 2);
    TIOParamsVals params;
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    PCXWriteFile(pcx, b, params, progress);
    const Bytes first = test::ReadFile(pcx);
    EXPECT_EQ(first, WritePcx(b, params));
    DCXWriteFile(dcx, b, params, progress);
    // The first call made the file with one page; index 1 equals that page count and therefore
    // appends.
    params.DcxImageIndex = 1;
    DCXWriteFile(dcx, b, params, progress);
    EXPECT_EQ(PageValues(test::ReadFile(dcx)).size(), 2u);

    // A write that stops half-way (here through the progress callback) raises and leaves both
    // files as they were.
    const Bytes dcxBefore = test::ReadFile(dcx);
    TPXBitmap other;
    Picture(other, 40, 30, 0, 9);
    bool stop = false;
    // stop is both the flag of the progress record and what the callback sets at 50 percent, so
    // the writer sees an abort in the middle of its work. The file functions turn that into
    // EWriteError, where the stream functions only leave the flag set.
    TPXProgressRecord stopping([&stop](void*, int32_t percent) { stop = stop || percent >= 50; }, nullptr, stop);
    EXPECT_THROW(PCXWriteFile(pcx, other, params, stopping), EWriteError);
    EXPECT_EQ(test::ReadFile(pcx), first);
    // The callback never clears stop by itself; without this reset the DCX write would begin
    // already aborted and would not test a stop half-way.
    stop = false;
    EXPECT_THROW(DCXWriteFile(dcx, other, params, stopping), EWriteError);
    EXPECT_EQ(test::ReadFile(dcx), dcxBefore);
    stop = false;
    EXPECT_THROW(DCXWriteFile(pcx, other, params, progress), EWriteError) << "a PCX is not a DCX to add to";
    EXPECT_EQ(test::ReadFile(pcx), first);
}

TEST(PcxWriter, TheEngineSavesPcxAndDcxByExtension) {
    test::TempDir dir;
    TPictorIO io;
    Picture(*io.PXBitmap(), 23, 9, 0, 4);
    io.Params.BitsPerSample = 8;
    io.Params.SamplesPerPixel = 3;
    // The mixed case of the extension checks that the file type is found without regard to case.
    const std::string pcx = dir.file("saved.Pcx");
    io.SaveToFile(pcx);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params.FileType, ioPCX);
    // A second object does the loading, so the pixels compared must come from the file and not
    // from what the first one still holds.
    TPictorIO back;
    back.LoadFromFile(pcx);
    ASSERT_FALSE(back.Aborting);
    EXPECT_TRUE(SamePixels(*back.PXBitmap(), *io.PXBitmap()));
    if (test::HaveTool("pcxtoppm")) {
        ASSERT_EQ(test::RunTool({"pcxtoppm", pcx}, dir.file("saved.ppm")), 0);
        TBitmap ref;
        ASSERT_TRUE(test::ReadPnm(dir.file("saved.ppm"), ref));
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 23; ++x) {
                const TRGB c = io.PXBitmap()->GetPixel(x, y);
                ASSERT_EQ(ref.GetPixel(x, y), RGB(c.r, c.g, c.b)) << x << "," << y;
            }
    }

    // A DCX page joins the pages the file holds; the second save appends.
    const std::string dcx = dir.file("saved.dcx");
    io.Params.DcxImageIndex = 0;
    io.SaveToFile(dcx);
    // The index has to move to 1 for the second save; 0 would insert the new page in front of the
    // first.
    io.Params.DcxImageIndex = 1;
    io.SaveToFile(dcx);
    EXPECT_EQ(io.Params.FileType, ioDCX);
    EXPECT_EQ(PageValues(test::ReadFile(dcx)).size(), 2u);
    back.Params.DcxImageIndex = 1;
    back.LoadFromFile(dcx);
    ASSERT_FALSE(back.Aborting);
    EXPECT_TRUE(SamePixels(*back.PXBitmap(), *io.PXBitmap()));

    // A file that is not a DCX is kept, and a type without a writer writes nothing.
    test::WriteFile(dir.file("other.dcx"), std::string("not a dcx"));
    // The engine raises on a refused save, so the caller need not look at Aborting; the bytes are
    // compared next to show the old content is still there.
    EXPECT_THROW(io.SaveToFile(dir.file("other.dcx")), EWriteError);
    EXPECT_EQ(test::ReadFile(dir.file("other.dcx")), Bytes({'n', 'o', 't', ' ', 'a', ' ', 'd', 'c', 'x'}));
    for (const char* name : {"none.bmp", "none.xyz"}) {
        EXPECT_THROW(io.SaveToFile(dir.file(name)), EWriteError) << name;
        EXPECT_FALSE(FileExists(dir.file(name))) << name;
    }
}

}  // namespace
}  // namespace zv
