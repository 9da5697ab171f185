// The I/O component's dispatch: file names and first bytes choose the loader, failures show as
// Aborting with one finish event, and the component attaches to a view.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imageio/jpegfilt.h"
#include "imageio/pictorio.h"
#include "imageio/pngfilt.h"
#include "imageio/pxdetect.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/bytereader.h"
#include "testutil.h"

namespace zv {
namespace {

// Records the order of progress and finish events.
struct EventLog {
    std::vector<std::string> events;
    void attach(TPictorIO& io) {
        io.OnProgress = [this](void*, int32_t p) { events.push_back("progress " + std::to_string(p)); };
        io.OnFinishWork = [this](void*) { events.push_back("finish"); };
    }
    int finishes() const {
        int n = 0;
        for (const auto& e : events) n += e == "finish";
        return n;
    }
};

TEST(PictorIO, EmptyNameAndUnknownExtensionAbortWithOneFinishEvent) {
    test::TempDir dir;
    test::WriteFile(dir.file("x.zzz"), std::string("random bytes here"));
    for (const std::string& name : {std::string(), dir.file("x.zzz")}) {
        TPictorIO io;
        EventLog log;
        log.attach(io);
        io.LoadFromFile(name);
        EXPECT_TRUE(io.Aborting) << name;
        EXPECT_EQ(log.events, (std::vector<std::string>{"progress 100", "finish"})) << name;
    }
}

TEST(PictorIO, MissingFileRaisesBeforeAnyEvent) {
    TPictorIO io;
    EventLog log;
    log.attach(io);
    EXPECT_THROW(io.LoadFromFile("/nonexistent/zv/a.png"), EFOpenError);
    EXPECT_TRUE(log.events.empty());
}

TEST(PictorIO, UnknownStreamSetsAbortingAndFinishes) {
    const std::string junk = "this is not a picture at all, just text";
    TBytesStream s(junk.data(), int64_t(junk.size()));
    TPictorIO io;
    EventLog log;
    log.attach(io);
    io.LoadFromStream(s);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(log.finishes(), 1);
    EXPECT_EQ(s.GetPosition(), 0);
}

TEST(PictorIO, ComponentOfAViewLoadsIntoTheViewsBuffer) {
    TPictorView view;
    view.SetDpiX(150);
    TPictorIO& io = GetPictorIO(view);
    EXPECT_EQ(&io, &GetPictorIO(view));
    EXPECT_EQ(io.PXBitmap(), &view.PXBitmap());
    EXPECT_FALSE(io.OwnsPXBitmap());
    EXPECT_EQ(io.Params.DpiX, 150);
    io.Params.SetDpiY(96);
    EXPECT_EQ(view.DpiY(), 96);
    EXPECT_FALSE(io.IsInsideIOThread());
}

TEST(PictorIO, AsyncModeStillLoadsOnTheCallingThread) {
    // No engine worker thread exists here: a load into a view's buffer with AsyncMode set is done,
    // finish event included, before the call returns, and destroying the component does not wait.
    auto view = std::make_unique<TPictorView>();
    TPictorIO& io = GetPictorIO(*view);
    io.AsyncMode = true;
    EventLog log;
    log.attach(io);
    const std::string junk = "no picture";
    io.LoadFromBuffer(junk.data(), int64_t(junk.size()), 0);
    EXPECT_EQ(log.finishes(), 1);
    EXPECT_FALSE(io.IsInsideIOThread());
    io.WaitForIOThreads(true);
    EXPECT_TRUE(io.Aborting);
    view.reset();
}

using Bytes = std::vector<uint8_t>;

// A tagged stream header ("TIFF", "PCX2", "JFIF"; zero; 32-bit little-endian length) in front of
// length bytes of (here broken) picture data, then a tail.
Bytes taggedStream(const char* tag, uint32_t length) {
    Bytes b(12, 0);
    std::memcpy(b.data(), tag, std::strlen(tag));
    for (int i = 0; i < 4; ++i) b[size_t(8 + i)] = uint8_t(length >> (8 * i));
    for (uint32_t i = 0; i < length; ++i) b.push_back(uint8_t(0x10 + i));
    for (char c : std::string("TAIL")) b.push_back(uint8_t(c));
    return b;
}

TEST(PictorIO, TaggedStreamHeadersPlaceTheStreamAfterThePicture) {
    struct Case {
        const char* tag;
        bool streamHeaders;
        std::function<void(TPictorIO&, TStream&)> load;
        bool accepted;
    };
    const Case cases[] = {
        {"TIFF", true, [](TPictorIO& io, TStream& s) { io.LoadFromStreamTIFF(s); }, true},
        {"TIFX", true, [](TPictorIO& io, TStream& s) { EXPECT_EQ(io.LoadFromStreamTIFF(s), 0); }, false},
        {"PCX2", true, [](TPictorIO& io, TStream& s) { io.LoadFromStreamPCX(s); }, true},
        {"PCY2", true, [](TPictorIO& io, TStream& s) { io.LoadFromStreamPCX(s); }, false},
        {"JFIF", false, [](TPictorIO& io, TStream& s) { io.LoadFromStreamJPEG(s); }, true},
    };
    for (const Case& c : cases) {
        const Bytes b = taggedStream(c.tag, 10);
        TBytesStream s(b.data(), int64_t(b.size()));
        TPictorIO io;
        io.StreamHeaders = c.streamHeaders;
        EventLog log;
        log.attach(io);
        c.load(io, s);
        EXPECT_EQ(log.finishes(), 1) << c.tag;
        EXPECT_TRUE(io.Aborting) << c.tag;  // the data behind the header are no picture
        if (c.accepted) {
            EXPECT_EQ(s.GetPosition(), 22) << c.tag;
        }
    }
}

TEST(FormatRegistry, BuiltinRowsAndLookups) {
    InitPictorIO();
    EXPECT_EQ(FileFormatCount(), 23);
    struct Case {
        const char* ext;
        int32_t type;
    };
    for (const Case& c : {Case{".JPG", 3}, Case{"jpg", 3}, Case{"JpG", 3}, Case{"", 0}, Case{".", 0}, Case{".tiff", 1},
                          Case{"fax", 1}, Case{".pdd", 24}, Case{".ras", 0}, Case{".sgi", 0}, Case{".psp", 0},
                          Case{".avi", 0}, Case{"RAW", 20}, Case{".wbmp", 16}, Case{".jpc", 14}})
        EXPECT_EQ(GetFileTypeByExt(c.ext), c.type) << c.ext;
    EXPECT_EQ(GetFileFormatExtension(20, 12), "SR2");
    EXPECT_EQ(GetFileFormatExtension(20, 13), "");
    EXPECT_EQ(GetFileFormatExtensionCount(1), 6);
    EXPECT_EQ(FindFileFormatByType(15), nullptr);
    EXPECT_EQ(FindFileFormatByType(21), nullptr);
}

// The table answers for extensions and type texts alike, the registry only for its own rows; the
// viewer's RAW list reaches further than the RAW row.
TEST(FormatTable, ExtensionsAndMarks) {
    struct Case {
        const char* ext;
        int32_t format;
    };
    for (const Case& c : {Case{".JPG", ioJPEG}, Case{"jpe", ioJPEG}, Case{".TIFF", ioTIFF}, Case{".Fax", ioTIFF},
                          Case{".ras", ioSunRaster}, Case{".SGI", ioSGI}, Case{".dng", ioRAW}, Case{".nef", ioRAW},
                          Case{".psp", 0}, Case{"", 0}, Case{".", 0}, Case{".jpgx", 0}})
        EXPECT_EQ(FormatOfExt(c.ext), c.format) << c.ext;
    EXPECT_EQ(GetFileTypeByExt(".dng"), 0);
    EXPECT_EQ(GetFileTypeByExt(".ras"), 0);
    EXPECT_TRUE(ExtInList(".Cr2", "CRW;CR2"));
    EXPECT_FALSE(ExtInList("cr", "CRW;CR2"));
    EXPECT_FALSE(ExtInList("b", "A;;B"));  // an empty item ends the list

    test::TempDir dir;
    struct Mark {
        Bytes head;
        int32_t format;
    };
    for (const Mark& m :
         {Mark{{0x42, 0x4D, 0}, ioBMP}, Mark{{0xFF, 0xD8, 0xFF}, ioJPEG}, Mark{{0x49, 0x49, 42}, ioTIFF},
          Mark{{0x4D, 0x4D, 0}, 0}, Mark{{0x59, 0xA6, 0}, ioSunRaster}, Mark{{}, 0}}) {
        test::WriteFile(dir.file("f"), m.head);
        EXPECT_EQ(DetectFormat(dir.file("f")), m.format) << m.head.size();
    }
    test::WriteFile(dir.file("f"), Bytes{0x42});
    EXPECT_THROW(DetectFormat(dir.file("f")), EReadError);
    EXPECT_THROW(DetectFormat(dir.file("missing")), EFOpenError);
    EXPECT_EQ(DetectFormat(dir.file("missing"), TDetectBy::Content), 0);
}

Bytes convertTo(const std::string& ext, const std::string& size = "5x3") {
    test::TempDir dir;
    const std::string out = dir.file("a." + ext);
    if (test::RunTool({"convert", "-size", size, "xc:red", out}) != 0) return {};
    return test::ReadFile(out);
}

TEST(PictorIO, FirstBytesWinOverTheExtension) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffcp");
    test::TempDir dir;
    test::WriteFile(dir.file("photo.jpg"), convertTo("png"));
    test::WriteFile(dir.file("le.bin"), convertTo("tif"));
    ASSERT_EQ(test::RunTool({"tiffcp", "-B", dir.file("le.bin"), dir.file("scan.tif")}), 0);
    test::WriteFile(dir.file("scan.dat"), test::ReadFile(dir.file("scan.tif")));
    test::WriteFile(dir.file("sun.bmp"), Bytes{0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 4});
    test::WriteFile(dir.file("sgi.bmp"), Bytes{0x01, 0xDA, 0x01, 0x01, 0, 0, 0, 4});
    test::WriteFile(dir.file("empty.png"), Bytes{});
    test::WriteFile(dir.file("one.png"), Bytes{0x89});
    struct Case {
        const char* file;
        int32_t type;  // the loader that ran (its id stays in the record), 0 for none
    };
    // The loader is told by the record's FileType, which every load step sets even when its
    // reader fails.
    for (const Case& c : {Case{"photo.jpg", 8}, Case{"scan.tif", 1}, Case{"le.bin", 1}, Case{"scan.dat", 0},
                          Case{"sun.bmp", 0}, Case{"sgi.bmp", 0}, Case{"empty.png", 8}, Case{"one.png", 8}}) {
        TPictorIO io;
        EventLog log;
        log.attach(io);
        io.LoadFromFile(dir.file(c.file));
        EXPECT_EQ(io.Params.FileType, c.type) << c.file;
        EXPECT_EQ(log.finishes(), 1) << c.file;
        if (c.type == 0) {
            EXPECT_TRUE(io.Aborting) << c.file;
        }
    }
}

TEST(PictorIO, EveryLoadEndsWithProgress100AndOneFinish) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    for (const char* ext : {"png", "gif", "bmp", "jpg", "pcx", "tga", "ppm", "psd", "ico", "tif"}) {
        test::WriteFile(dir.file(std::string("a.") + ext), convertTo(ext));
        TPictorIO io;
        EventLog log;
        log.attach(io);
        io.LoadFromFile(dir.file(std::string("a.") + ext));
        ASSERT_GE(log.events.size(), 2u) << ext;
        EXPECT_EQ(log.events[log.events.size() - 2], "progress 100") << ext;
        EXPECT_EQ(log.events.back(), "finish") << ext;
        EXPECT_EQ(log.finishes(), 1) << ext;
    }
}

TEST(PictorIO, StreamsThatLoadNothingAbort) {
    // A metafile is recognised but loads only from files; a truncated picture fails in its reader
    // (or, while its content test is missing, as an unknown stream).
    Bytes wmf(60, 0);
    wmf[0] = 1;
    wmf[2] = 9;
    Bytes cases[] = {wmf, Bytes{'G', 'I', 'F', '8', '9', 'a', 5, 0, 3, 0, 0x80, 0, 0, 0, 0, 0},
                     Bytes{'B', 'M', 0x10, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0},
                     Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}};
    for (const Bytes& b : cases) {
        TBytesStream s(b.data(), int64_t(b.size()));
        TPictorIO io;
        EventLog log;
        log.attach(io);
        io.LoadFromStream(s);
        EXPECT_TRUE(io.Aborting) << int(b[0]);
        EXPECT_EQ(log.finishes(), 1) << int(b[0]);
    }
}

TEST(PictorIO, FormatIdWithoutRowAborts) {
    const Bytes b{1, 2, 3};
    TPictorIO io;
    EventLog log;
    log.attach(io);
    io.LoadFromBuffer(b.data(), int64_t(b.size()), 15);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(log.finishes(), 1);
    io.Aborting = false;
    io.LoadFromFileFormat("/nonexistent/a.b", 99);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(log.finishes(), 2);
}

TEST(PictorIO, LoadFromBufferByContentOrByGivenId) {
    ZV_REQUIRE_TOOL("convert");
    const Bytes png = convertTo("png");
    TPictorIO io;
    io.LoadFromBuffer(png.data(), int64_t(png.size()), 3);
    EXPECT_EQ(io.Params.FileType, 3);  // the JPEG loader ran and failed
    EXPECT_TRUE(io.Aborting);
    TBytesStream probe(png.data(), int64_t(png.size()));
    ASSERT_TRUE(IsPNG(probe));
    io.LoadFromBuffer(png.data(), int64_t(png.size()), 0);
    EXPECT_EQ(io.Params.FileType, 8);
}

// A format added at run time, read through its registry row: a picture of the size and resolution
// set in the globals below.
int32_t gW = 0, gH = 0, gDpiX = 0, gDpiY = 0;
bool gRaise = false;

struct RuntimeFormat {
    RuntimeFormat() {
        InitPictorIO();
        TPXFileFormatInfo info;
        info.FileType = 90;
        info.FullName = "Test format";
        info.Extensions = "ZVT;ZVU";
        info.InternalFormat = false;
        info.ReadFunction = [](TStream&, TPXBitmap& b, TIOParamsVals& p, bool, TPXProgressRecord& prog) {
            if (gRaise) throw Exception("bad test data");
            prog.Report(50);
            b.Allocate(gW, gH, px24RGB, kDefaultDecodeLimits);
            p.Width = gW;
            p.Height = gH;
            p.SetDpiX(gDpiX);
            p.SetDpiY(gDpiY);
        };
        AddFileFormat(info);
    }
    ~RuntimeFormat() { RemoveFileFormat(90); }
};

TEST(PictorIO, RuntimeFormatWithAutoAdjustDpi) {
    RuntimeFormat fmt;
    test::TempDir dir;
    test::WriteFile(dir.file("a.zvt"), std::string("zvt data"));
    struct Case {
        int32_t w, h, dx, dy;
        int32_t ew, eh, edx, edy;
    };
    for (const Case& c : {Case{1000, 500, 200, 100, 1000, 1000, 200, 200},
                          Case{500, 1000, 200, 100, 250, 1000, 100, 100}, Case{40, 30, 72, 72, 40, 30, 72, 72}}) {
        gW = c.w;
        gH = c.h;
        gDpiX = c.dx;
        gDpiY = c.dy;
        gRaise = false;
        TPictorIO io;
        io.AutoAdjustDPI = true;
        EventLog log;
        log.attach(io);
        io.LoadFromFile(dir.file("a.zvt"));
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.PXBitmap()->Width(), c.ew);
        EXPECT_EQ(io.PXBitmap()->Height(), c.eh);
        EXPECT_EQ(io.Params.DpiX, c.edx);
        EXPECT_EQ(io.Params.DpiY, c.edy);
        EXPECT_EQ(io.Params.FileType, 90);
        EXPECT_EQ(log.events, (std::vector<std::string>{"progress 50", "progress 100", "finish"}));
    }
    // A read routine that raises inside LoadFromFile is swallowed into Aborting.
    gRaise = true;
    TPictorIO io;
    io.LoadFromFile(dir.file("a.zvt"));
    EXPECT_TRUE(io.Aborting);
    // Through an explicit id the exception reaches the caller.
    EXPECT_THROW(io.LoadFromFileFormat(dir.file("a.zvt"), 90), Exception);
    gRaise = false;
}

TEST(PictorIO, FileWithoutResolutionEndsAt300Dpi) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    test::WriteFile(dir.file("a.ppm"), convertTo("ppm"));
    TPictorIO io;
    io.Params.SetDpiX(1);
    io.Params.SetDpiY(0);
    io.LoadFromFile(dir.file("a.ppm"));
    EXPECT_EQ(io.Params.DpiX, 300);
    EXPECT_EQ(io.Params.DpiY, 300);
    EXPECT_EQ(io.Params.FileType, 12);
}

TEST(PictorIO, HeaderOnlyReadsLeaveTheBufferAlone) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const Bytes jpg = convertTo("jpg", "7x5");
    test::WriteFile(dir.file("a.jpg"), jpg);
    test::WriteFile(dir.file("a.png"), jpg);
    TPictorIO io;
    EventLog log;
    log.attach(io);
    io.PXBitmap()->Allocate(2, 2, px24RGB, kDefaultDecodeLimits);
    // A missing file: no exception, FileType 0, the name kept, one finish event.
    io.ParamsFromFileFormat(dir.file("missing.jpg"), 3);
    EXPECT_EQ(io.Params.FileType, 0);
    EXPECT_EQ(io.Params.FileName, dir.file("missing.jpg"));
    EXPECT_EQ(log.finishes(), 1);
    // Content and extension disagree.
    io.ParamsFromFile(dir.file("a.png"));
    EXPECT_EQ(io.Params.FileType, 0);
    EXPECT_EQ(io.PXBitmap()->Width(), 2);
    TBytesStream probe(jpg.data(), int64_t(jpg.size()));
    ASSERT_GE(FindJpegStart(probe), 0);
    io.Params.SetDpiX(0);
    io.ParamsFromFile(dir.file("a.jpg"));
    EXPECT_EQ(io.Params.FileType, 3);
    EXPECT_EQ(io.Params.Width, 7);
    EXPECT_EQ(io.Params.Height, 5);
    EXPECT_GT(io.Params.DpiX, 0);
    EXPECT_EQ(io.PXBitmap()->Width(), 2);
    EXPECT_EQ(io.PXBitmap()->Height(), 2);
    // The stream form leaves the position where the reader stopped and the file name alone.
    io.Params.FileName = "kept";
    TBytesStream s(jpg.data(), int64_t(jpg.size()));
    io.ParamsFromStream(s);
    EXPECT_EQ(io.Params.FileType, 3);
    EXPECT_EQ(io.Params.Width, 7);
    EXPECT_EQ(io.Params.FileName, "kept");
}

// The limits a caller sets on the component hold in every reader: a picture one pixel over the
// budget fails with its reason, and loads within it.
TEST(PictorIO, EveryReaderKeepsToTheCallersLimits) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    for (const char* ext : {"png", "gif", "pcx", "tga", "bmp", "psd", "jpg", "tif", "ppm"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.file(std::string("a.") + ext);
        ASSERT_EQ(test::RunTool({"convert", "-size", "4x4", "plasma:", "-depth", "8", file}), 0);
        for (const int64_t budget : {int64_t(15), int64_t(16)}) {
            TPictorIO io;
            io.Context.Limits.PixelBudget = budget;
            io.LoadFromFile(file);
            EXPECT_EQ(io.Aborting, budget == 15) << budget;
            if (budget == 15) {
                EXPECT_FALSE(io.Context.Failure.Text().empty());
            } else {
                ASSERT_FALSE(io.PXBitmap()->Empty());
                EXPECT_EQ(io.PXBitmap()->Width(), 4);
            }
        }
    }
}

}  // namespace
// A picture cut short, a header that is not one and a picture with no pixels fail with a reason
// that says what the reader found, beside the flag the callers test.
TEST(PictorIO, EveryFailedLoadSaysWhy) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    // (A TIFF or PNM cut short keeps the rows it holds, so those formats are not in the list.)
    for (const char* ext : {"png", "gif", "pcx", "tga", "bmp", "psd", "jpg"}) {
        SCOPED_TRACE(ext);
        const std::string whole = dir.file(std::string("whole.") + ext);
        ASSERT_EQ(test::RunTool({"convert", "-size", "64x64", "plasma:", "-depth", "8", whole}), 0);
        std::vector<uint8_t> bytes = test::ReadFile(whole);
        ASSERT_GT(bytes.size(), 400u);
        bytes.resize(120);
        const std::string cut = dir.file(std::string("cut.") + ext);
        test::WriteFile(cut, bytes);
        TPictorIO io;
        std::string thrown;
        try {
            io.LoadFromFile(cut);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        EXPECT_TRUE(io.Aborting || !thrown.empty());
        EXPECT_FALSE(io.Aborting && io.Context.Failure.Text().empty());
    }
    {
        // ImageMagick writes a TIFF's directory behind its pixels: cut short, the file has none. The
        // read ends without a picture and, by the reader's rules, without failing; its context
        // still says why, and where.
        const std::string whole = dir.file("whole.tif");
        ASSERT_EQ(test::RunTool({"convert", "-size", "64x64", "plasma:", "-depth", "8", whole}), 0);
        std::vector<uint8_t> bytes = test::ReadFile(whole);
        const uint32_t directory = LoadLE32(bytes.data() + 4);
        ASSERT_GT(directory, 120u);
        bytes.resize(120);
        test::WriteFile(dir.file("cut.tif"), bytes);
        TPictorIO io;
        io.LoadFromFile(dir.file("cut.tif"));
        EXPECT_FALSE(io.Aborting);
        EXPECT_TRUE(io.PXBitmap()->Empty());
        EXPECT_EQ(io.Context.Failure.Reason, "no readable image file directory");
        EXPECT_EQ(io.Context.Failure.Position, int64_t(directory));
    }
    // The texts of a few failures, where they come from the reader itself.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<uint8_t> pcx(128, 0);
    pcx[0] = 10;
    pcx[3] = 8;
    pcx[4] = 5;  // x minimum above x maximum
    pcx[65] = 1;
    std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40,
                                0,   0,   0, 0, 0, 0, 0, 4, 0, 0, 0,  1, 0, 24};
    bmp.resize(60, 0);
    const Case cases[] = {{"x.pcx", pcx, "width -4, height 1"},
                          {"y.bmp", bmp, "width 0, height 4"},
                          {"z.pcx", {10, 5, 1, 8}, "truncated in the header at byte 4"}};
    for (const Case& c : cases) {
        test::WriteFile(dir.file(c.name), c.bytes);
        TPictorIO io;
        io.LoadFromFile(dir.file(c.name));
        EXPECT_TRUE(io.Aborting) << c.name;
        EXPECT_EQ(io.Context.Failure.Text(), c.reason) << c.name;
    }
}

}  // namespace zv
