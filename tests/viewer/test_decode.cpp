#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "../formats/support_psp.h"
#include "imageio/support_metafile.h"
#include "imageio/test_tiff_support.h"
#include "platform/classes/exceptions.h"
#include "platform/metafile/metafile.h"
#include "platform/system/threads.h"
#include "platform/system/workpool.h"
#include "testutil.h"
#include "viewer/globalUnit.h"

using namespace zv;
using zv::test::RunShell;
using zv::test::RunTool;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

// Largest channel difference between a 24-bit bitmap and a PNM read by ReadPnm (32-bit); -1 when
// the sizes differ.
int maxDiff(const TBitmap& ours, const std::string& pnmPath) {
    TBitmap ref;
    if (!zv::test::ReadPnm(pnmPath, ref)) return -2;
    if (ref.Width() != ours.Width() || ref.Height() != ours.Height()) return -1;
    int worst = 0;
    for (int32_t y = 0; y < ours.Height(); ++y) {
        const uint8_t* a = ours.ScanLine(y);
        const uint8_t* b = ref.ScanLine(y);
        for (int32_t x = 0; x < ours.Width(); ++x)
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a[3 * x + c]) - int(b[4 * x + c])));
    }
    return worst;
}

struct ScreenSize {
    ScreenSize(int32_t w, int32_t h) {
        GetScreenSize(oldW, oldH);
        SetScreenSize(w, h);
    }
    ~ScreenSize() { SetScreenSize(oldW, oldH); }
    int32_t oldW = 0, oldH = 0;
};

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace

// File contents and the type their first bytes give.
struct SniffCase {
    const char* name;
    std::string content;
    const char* type;
};
const std::vector<SniffCase>& sniffCases() {
    static const std::vector<SniffCase> cases = {
        {"a.jpg", bytes({0x42, 0x4D, 0, 0}), ".BMP"},
        {"a.bmp", bytes({0xFF, 0xD8, 0xFF}), ".JPG"},
        {"a.png", "GIF89a", ".GIF"},
        {"a.gif", bytes({0x0A, 0x05, 1}), ".PCX"},
        {"a.dat", bytes({0x89, 0x50, 0x4E}), ".PNG"},
        {"a.psd", "8BPS", ".PSD"},
        {"a.ras", bytes({0x59, 0xA6, 0x6A}), ".RAS"},
        {"a.sgi", bytes({0x01, 0xDA, 0}), ".SGI"},
        {"a.tif", bytes({0x49, 0x49, 42, 0}), ".TIFF"},
        {"b.tif", bytes({0x4D, 0x4D, 0, 42}), ""},
        {"c.jpg", "hello", ""},
        {"e.jpg", "", ""},
        // A RAW extension is the type as it stands; the content is not read.
        {"d.nef", bytes({0x42, 0x4D}), ".NEF"},
    };
    return cases;
}

TEST(GetImageType, SniffTable) {
    TempDir dir;
    for (const SniffCase& c : sniffCases()) {
        WriteFile(dir.file(c.name), c.content);
        EXPECT_EQ(GetImageType(dir.file(c.name)), c.type) << c.name;
    }
    EXPECT_EQ(GetImageType(dir.file("missing.jpg")), "");
    EXPECT_EQ(GetImageType(""), "");
    WriteFile(dir.file("one.jpg"), "B");
    EXPECT_THROW(GetImageType(dir.file("one.jpg")), EReadError);
}

// The workers' one open of a file types it as GetImageType does, and holds the whole file for the
// roads that decode from bytes: their decode reads nothing more.
TEST(ReadPictureFile, OneReadServesTypeAndDecode) {
    TempDir dir;
    for (const SniffCase& c : sniffCases()) {
        WriteFile(dir.file(c.name), c.content);
        const TPictureRead read = ReadPictureFile(dir.file(c.name));
        EXPECT_TRUE(read.Typed) << c.name;
        EXPECT_EQ(read.Type, c.type) << c.name;
        // By the type, else the extension: the JPEG and PNG roads get the bytes, the rest none.
        const int32_t road = FormatOfExt(read.Type.empty() ? ExtractFileExt(c.name) : read.Type);
        const bool whole = road == ioJPEG || road == ioPNG;
        EXPECT_EQ(read.Bytes.size(), whole ? c.content.size() : 0u) << c.name;
    }
    EXPECT_EQ(ReadPictureFile(dir.file("missing.jpg")).Type, "");
    WriteFile(dir.file("one.jpg"), "B");
    EXPECT_THROW(ReadPictureFile(dir.file("one.jpg")), EReadError);

    ZV_REQUIRE_TOOL("convert");
    ScreenSize screen(1920, 1080);
    for (const char* ext : {"jpg", "png"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.file(std::string("blue.") + ext);
        ASSERT_EQ(RunTool({"convert", "-size", "40x30", "xc:blue", file}), 0);
        const TPictureRead read = ReadPictureFile(file);
        // The file changes after the read: the decode shows what was read.
        WriteFile(file, "not a picture any more");
        bool full = false;
        auto loaded = LoadImageFile(read, full);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->Width(), 40);
        EXPECT_TRUE(full);
        const TColor c = loaded->GetPixel(20, 15);
        EXPECT_LE(GetRValue(c), 8);
        EXPECT_GE(GetBValue(c), 247);
    }
}

// Every road decodes from ReadPictureFile's one open and never opens the file again: the file is
// replaced after the read by a picture of another colour (or size), and the decode still shows
// what was opened. The decodes run on a worker, as the preload's do, for the GIF road's display.
TEST(ReadPictureFile, EveryRoadDecodesTheOneOpen) {
    ZV_REQUIRE_TOOL("convert");
    TempDir dir;
    ScreenSize screen(1920, 1080);
    SetMainThread();
    SetSvgRasterizer([](const std::string&, const TSvgTarget& target, std::string&) {
        for (int32_t y = 0; y < target.Rows; ++y) {
            uint8_t* row = target.Bits + y * target.RowBytes;
            for (int32_t x = 0; x < target.Width; ++x) row[3 * x] = 255, row[3 * x + 1] = 0, row[3 * x + 2] = 0;
        }
        return true;
    });
    auto decodeOnWorker = [](const TPictureRead& read, bool& full) {
        std::unique_ptr<TBitmap> loaded;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                loaded = LoadImageFile(read, full);
            } catch (...) {
            }
            done = true;
        });
        while (!done) CheckSynchronizeWait(10);
        worker.join();
        // The GIF road leaves its picture in the holder.
        if (loaded && loaded->Empty() && Viewer().GifImage && Viewer().GifImage->Images().GetCount() > 0) {
            loaded = std::make_unique<TBitmap>();
            Viewer().GifImage->Images()[0].AssignTo(*loaded);
        }
        return loaded;
    };
    // The road each format takes: bytes read whole (JPEG, PNG), the engine's readers, the GIF
    // holder, the metafile converter, the picture registry's classes (SGI, Paint Shop Pro).
    for (const char* ext :
         {"jpg", "png", "bmp", "tif", "gif", "pcx", "tga", "ico", "psd", "ppm", "dcx", "sgi", "psp", "wmf", "emf"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.file(std::string("p.") + ext);
        const std::string other = dir.file(std::string("q.") + ext);
        const std::string e = ext;
        if (e == "wmf" || e == "emf") {
            WriteFile(file, e == "wmf" ? test::SampleWmf(40, 30) : test::SampleEmf(40, 30));
            WriteFile(other, e == "wmf" ? test::SampleWmf(20, 10) : test::SampleEmf(20, 10));
        } else if (e == "psp") {
            const std::vector<uint8_t> none(1200, 0), full(1200, 255);
            WriteFile(file, test::pspFile(4, 0, 24, {{1, none}, {2, none}, {3, full}}, 0, 40, 30));
            WriteFile(other, test::pspFile(4, 0, 24, {{1, full}, {2, none}, {3, none}}, 0, 40, 30));
        } else {
            ASSERT_EQ(RunTool({"convert", "-size", "40x30", "xc:blue", "-type", "TrueColor", file}), 0);
            ASSERT_EQ(RunTool({"convert", "-size", "20x10", "xc:red", "-type", "TrueColor", other}), 0);
        }
        const TPictureRead read = ReadPictureFile(file);
        ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
        bool full = false;
        std::unique_ptr<TBitmap> loaded = decodeOnWorker(read, full);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->Width(), 40);
        EXPECT_EQ(loaded->Height(), 30);
        const TColor c = loaded->GetPixel(20, 15);
        EXPECT_LE(GetRValue(c), 8);
        EXPECT_GE(GetBValue(c), 247);
        Viewer().GifImage.reset();
    }
    SetSvgRasterizer(nullptr);
}

TEST(JpegScaleForScreen, Table) {
    struct Case {
        int sw, sh, w, h, scale;
    };
    const Case cases[] = {
        {8000, 6000, 1280, 1024, 3},  {1600, 1200, 1920, 1080, 1}, {20000, 15000, 1920, 1080, 4},
        {4000, 3000, 1920, 1080, 2},  {3840, 2160, 1920, 1080, 1}, {3842, 2000, 1920, 1080, 2},
        {100, 100000, 1920, 1080, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JpegScaleForScreen(c.sw, c.sh, c.w, c.h), c.scale)
            << c.sw << "x" << c.sh << " on " << c.w << "x" << c.h;
}

// Each stored size on an injected screen, decoded by the JPEG road and by djpeg at the same scale.
TEST(LoadImageFile, JpegScaleAgainstDjpeg) {
    ZV_REQUIRE_TOOL("djpeg");
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("pamgradient");
    ZV_REQUIRE_TOOL("ppmmake");
    TempDir dir;
    struct Case {
        int sw, sh, screenW, screenH, denom;
        bool gradient;
        const char* cjpegOptions = "";
    };
    const Case cases[] = {
        {8000, 6000, 1280, 1024, 4, true},
        {1600, 1200, 1920, 1080, 1, true},
        {20000, 15000, 1920, 1080, 8, false},  // flat colour: the size matters here, not the texture
        // Progressive and arithmetic-coded files take the same scale as a baseline one.
        {4000, 3000, 1920, 1080, 2, true, "-progressive "},
        {8000, 6000, 1280, 1024, 4, false, "-arithmetic "},
    };
    for (const Case& c : cases) {
        const std::string jpg = dir.file("p" + std::to_string(c.sw) + ".jpg");
        const std::string make = c.gradient ? "pamgradient red blue green white " : "ppmmake rgb:40/80/c0 ";
        ASSERT_EQ(RunShell(make + std::to_string(c.sw) + " " + std::to_string(c.sh) +
                           " | pamtopnm | cjpeg -quality 85 " + c.cjpegOptions + "> " + jpg),
                  0);
        const std::string ref = jpg + ".ppm";
        ASSERT_EQ(RunTool({"djpeg", "-scale", "1/" + std::to_string(c.denom), "-outfile", ref, jpg}), 0);
        ScreenSize screen(c.screenW, c.screenH);
        bool full = false;
        auto loaded = LoadImageFile(jpg, full);
        ASSERT_TRUE(loaded) << c.sw;
        EXPECT_EQ(loaded->Width(), c.sw / c.denom);
        EXPECT_EQ(loaded->Height(), c.sh / c.denom);
        EXPECT_EQ(full, c.denom == 1) << c.sw;
        EXPECT_EQ(maxDiff(*loaded, ref), 0) << c.sw;
        EXPECT_FALSE(Viewer().Loading);
    }
}

TEST(LoadJpegScaled, StoredSizeAndNilTarget) {
    ZV_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const std::string jpg = dir.file("a.jpg");
    ASSERT_EQ(RunShell("pamgradient red blue green white 640 480 | pamtopnm | cjpeg > " + jpg), 0);
    ScreenSize screen(100, 100);
    std::unique_ptr<TBitmap> none;
    bool full = true;
    int32_t w = 0, h = 0;
    LoadJpegScaled(none, full, w, h, jpg, true, 0);
    EXPECT_FALSE(none);
    EXPECT_FALSE(full);  // the decode was reduced even though nothing received it
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    auto bmp = std::make_unique<TBitmap>();
    full = true;
    LoadJpegScaled(bmp, full, w, h, jpg, false, 1);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->Width(), 640);
    EXPECT_TRUE(full);
}

// Whoever is told of the rows as the road decodes gets every row of the picture it returns once, in
// order from the top, holding what the picture holds: a JPEG's batch by batch as decoded, or all at
// once when they came in bands side by side or were turned by the EXIF orientation afterwards, and
// any other road's once the picture is whole. Being told changes nothing in the picture.
TEST(DecodeStillImage, RowsToldMakeUpThePicture) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("exiftool");
    ZV_REQUIRE_TOOL("pnmtopng");
    TempDir dir;
    const std::string gradient = "pamgradient red blue green white ";
    const bool bands = WorkPoolSize() >= 2;
    struct Case {
        const char* what;
        std::string file;
        std::string make;
        bool batches;  // told in several calls as decoded, not in one
    } cases[] = {
        {"in order", "a.jpg", gradient + "640 480 | pamtopnm | cjpeg > ", true},
        {"gray", "g.jpg", gradient + "300 200 | pamtopnm | ppmtopgm | cjpeg -grayscale > ", true},
        {"in bands", "big.jpg", gradient + "1600 1200 | pamtopnm | cjpeg > ", !bands},
        {"turned", "t.jpg", gradient + "640 480 | pamtopnm | cjpeg > ", false},
        {"another road", "p.png", gradient + "64 48 | pamtopnm | pnmtopng > ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file(c.file);
        ASSERT_EQ(RunShell(c.make + file), 0);
        if (c.file == "t.jpg") {
            ASSERT_EQ(RunShell("exiftool -q -overwrite_original -n -Orientation=6 " + file), 0);
        }
        std::vector<std::vector<uint8_t>> rows;
        int32_t calls = 0, width = 0, height = 0;
        bool inOrder = true;
        const TRowsDoneEvent onRows = [&](const TRowsDone& told) {
            inOrder = inOrder && told.Top == int32_t(rows.size()) && told.Bottom > told.Top;
            ++calls;
            width = told.Width;
            height = told.Height;
            for (int32_t y = told.Top; y < told.Bottom; ++y)
                rows.emplace_back(told.Row(y), told.Row(y) + size_t(told.Width) * 3);
        };
        bool full = true;
        const std::unique_ptr<TBitmap> picture = DecodeStillImage(file, DecodeRoadType(file), false, full, &onRows);
        const std::unique_ptr<TBitmap> plain = DecodeStillImage(file, DecodeRoadType(file), false, full);
        ASSERT_TRUE(picture && plain);
        if (c.file == "t.jpg") {
            EXPECT_EQ(picture->Width(), 480);
        }
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(calls > 1, c.batches) << calls;
        EXPECT_EQ(width, picture->Width());
        EXPECT_EQ(height, picture->Height());
        ASSERT_EQ(rows.size(), size_t(picture->Height()));
        for (int32_t y = 0; y < picture->Height(); ++y) {
            ASSERT_EQ(std::memcmp(rows[size_t(y)].data(), picture->ScanLine(y), size_t(picture->Width()) * 3), 0) << y;
        }
        ASSERT_EQ(plain->Width(), picture->Width());
        ASSERT_EQ(plain->Height(), picture->Height());
        for (int32_t y = 0; y < picture->Height(); ++y) {
            ASSERT_EQ(std::memcmp(plain->ScanLine(y), picture->ScanLine(y), size_t(picture->Width()) * 3), 0) << y;
        }
    }
}

// The reload decodes into a temporary: a failure keeps the reduced picture and the flag false.
TEST(EnsureFullSizeJpeg, SwapsOnlyOnSuccess) {
    ZV_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const std::string jpg = dir.file("a.jpg");
    ASSERT_EQ(RunShell("pamgradient red blue green white 1600 1200 | pamtopnm | cjpeg > " + jpg), 0);
    ScreenSize screen(320, 240);
    bool full = true;
    auto loaded = LoadImageFile(jpg, full);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(full);
    Viewer().CurrentBitmap = std::move(loaded);
    Viewer().FullSizeLoaded = false;
    const TBitmap* reduced = Viewer().CurrentBitmap.get();
    EXPECT_EQ(reduced->Width(), 400);

    // A file that no longer decodes: nothing changes.
    const std::string broken = dir.file("broken.jpg");
    WriteFile(broken, bytes({0xFF, 0xD8, 0xFF, 0xD9}));
    EXPECT_FALSE(EnsureFullSizeJpeg(broken));
    EXPECT_EQ(Viewer().CurrentBitmap.get(), reduced);
    EXPECT_FALSE(Viewer().FullSizeLoaded);
    EXPECT_FALSE(EnsureFullSizeJpeg(dir.file("gone.jpg")));
    EXPECT_EQ(Viewer().CurrentBitmap.get(), reduced);

    EXPECT_TRUE(EnsureFullSizeJpeg(jpg));
    EXPECT_TRUE(Viewer().FullSizeLoaded);
    ASSERT_TRUE(Viewer().CurrentBitmap);
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 1600);
    EXPECT_EQ(Viewer().CurrentBitmap->Height(), 1200);
    Viewer().CurrentBitmap.reset();
    Viewer().FullSizeLoaded = false;
}

// A metafile is drawn at the size the screen needs, whatever size its header claims; the full size
// comes only with the full-size reload. The renderer stands in for the SVG one and records the
// sizes it is asked to draw at.
TEST(LoadImageFile, MetafilesDrawnAtTheScreensSize) {
    std::vector<std::pair<int32_t, int32_t>> drawn;
    SetSvgRasterizer([&drawn](const std::string&, const TSvgTarget& target, std::string&) {
        drawn.emplace_back(target.Width, target.Height);
        for (int32_t y = 0; y < target.Rows; ++y)
            // The last column is left unpainted: it shows white.
            std::memset(target.Bits + y * target.RowBytes, 0x40, size_t(std::max(target.Width - 1, 1)) * 3);
        return true;
    });
    TempDir dir;
    ScreenSize screen(320, 240);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t shownW, shownH;
        bool full;
        int32_t fullW, fullH;
    };
    const Case cases[] = {
        // 132 bytes that claim 16384 x 16384 cost the screen's worth (their full size is not drawn here).
        {"bomb.emf", test::SampleEmf(16384, 16384), 240, 240, false, 0, 0},
        {"big.wmf", test::SampleWmf(3200, 1200), 320, 120, false, 3200, 1200},
        {"wide.emf", test::SampleEmf(1000, 100), 320, 32, false, 1000, 100},
        {"small.wmf", test::SampleWmf(200, 100), 200, 100, true, 200, 100},
        // Beyond the pixel budget: drawn whole at the largest size of its shape within it.
        {"beyond.emf", test::SampleEmf(400000, 4000), 320, 3, false, 16000, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.file(c.name), c.bytes);
        drawn.clear();
        bool full = !c.full;
        auto shown = LoadImageFile(dir.file(c.name), full);
        ASSERT_TRUE(shown);
        EXPECT_NEAR(shown->Width(), c.shownW, 1);
        EXPECT_NEAR(shown->Height(), c.shownH, 1);
        EXPECT_EQ(full, c.full);
        // The pass at the shown size.
        for (const auto& d : drawn) {
            EXPECT_EQ(d.first, shown->Width());
            EXPECT_EQ(d.second, shown->Height());
        }
        EXPECT_EQ(shown->GetPixel(shown->Width() / 2, shown->Height() / 2), RGB(0x40, 0x40, 0x40));
        EXPECT_EQ(shown->GetPixel(shown->Width() - 1, 0), clWhite);
        // Drawn over white once: the picture as flattened, with no pass for an alpha channel.
        EXPECT_EQ(drawn.size(), 1u);
        if (c.fullW == 0) continue;
        const size_t before = drawn.size();
        auto whole = LoadFullSizeImage(dir.file(c.name));
        ASSERT_TRUE(whole);
        EXPECT_EQ(drawn.size() - before, 1u);
        EXPECT_EQ(whole->GetPixel(whole->Width() - 1, whole->Height() - 1), clWhite);
        EXPECT_NEAR(whole->Width(), c.fullW, 1);
        EXPECT_NEAR(whole->Height(), c.fullH, 1);
        for (const auto& d : drawn) {
            if (d.first == shown->Width()) continue;
            EXPECT_EQ(d.first, whole->Width());
            EXPECT_EQ(d.second, whole->Height());
        }
    }
    SetSvgRasterizer(nullptr);
}

// A picture decoded whole that is larger than the screen is kept at the screen's size, by area,
// and decoded whole again for what needs it.
TEST(LoadImageFile, PicturesLargerThanTheScreenKeptAtItsSize) {
    ZV_REQUIRE_TOOL("convert");
    TempDir dir;
    ScreenSize screen(320, 240);
    struct Case {
        const char* name;
        const char* size;
        int32_t shownW, shownH;
        bool full;
    };
    const Case cases[] = {
        {"wide.png", "800x300", 320, 120, false},
        {"tall.bmp", "400x600", 160, 240, false},
        {"b.tif", "330x100", 320, 96, false},
        {"small.png", "100x50", 100, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunTool({"convert", "-size", c.size, "gradient:red-blue", dir.file(c.name)}), 0);
        bool full = !c.full;
        auto shown = LoadImageFile(dir.file(c.name), full);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->Width(), c.shownW);
        EXPECT_EQ(shown->Height(), c.shownH);
        EXPECT_EQ(full, c.full);
        auto whole = LoadFullSizeImage(dir.file(c.name));
        ASSERT_TRUE(whole);
        EXPECT_EQ(std::to_string(whole->Width()) + "x" + std::to_string(whole->Height()), c.size);
    }
}

namespace {

// A 16 by 16 icon with an AND mask over its left half (black there) and blue on the right, with
// 24-bit pixels or 4-bit palette indices.
std::vector<uint8_t> maskedIcon(int bpp) {
    std::vector<uint8_t> image;
    auto put = [&image](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) image.push_back(uint8_t(v >> (8 * i)));
    };
    const int rowBytes = (16 * bpp / 8 + 3) / 4 * 4;
    put(40, 4), put(16, 4), put(32, 4), put(1, 2), put(uint32_t(bpp), 2);
    put(0, 4), put(uint32_t(16 * (rowBytes + 4)), 4), put(0, 4), put(0, 4), put(bpp == 4 ? 16 : 0, 4), put(0, 4);
    if (bpp == 4) {
        put(0, 4), put(0x0000FF, 4);  // black, blue (blue first)
        for (int i = 2; i < 16; ++i) put(0, 4);
    }
    for (int y = 0; y < 16; ++y) {
        const size_t start = image.size();
        for (int x = 0; x < 16; x += (bpp == 4 ? 2 : 1)) {
            if (bpp == 4)
                image.push_back(x < 8 ? 0x00 : 0x11);
            else
                put(x < 8 ? 0 : 0xFF, 3);  // blue, green, red
        }
        while (image.size() - start < size_t(rowBytes)) image.push_back(0);
    }
    for (int y = 0; y < 16; ++y) put(0x00FF, 4);  // mask bits 1 (transparent) for x < 8
    std::vector<uint8_t> file;
    for (uint16_t v : {0, 1, 1}) file.push_back(uint8_t(v)), file.push_back(uint8_t(v >> 8));
    file.insert(file.end(), {16, 16, uint8_t(bpp == 4 ? 16 : 0), 0, 1, 0, uint8_t(bpp), 0});
    for (uint32_t v : {uint32_t(image.size()), 22u})
        for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

}  // namespace

// Transparent parts are laid over white whatever the format says them with: an alpha channel
// (PNG, TGA, TIFF, PSD, a 32-bit icon) or an icon's mask.
TEST(LoadImageFile, TransparencyOverWhiteInEveryFormat) {
    TempDir dir;
    ScreenSize screen(1920, 1080);
    for (int bpp : {24, 4}) {
        SCOPED_TRACE(bpp);
        const std::string file = dir.file("m" + std::to_string(bpp) + ".ico");
        WriteFile(file, maskedIcon(bpp));
        bool full = false;
        auto loaded = LoadImageFile(file, full);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->Width(), 16);
        EXPECT_EQ(loaded->GetPixel(3, 5), clWhite);
        EXPECT_EQ(loaded->GetPixel(12, 5), RGB(0, 0, 255));
    }
    ZV_REQUIRE_TOOL("convert");
    for (const char* ext : {"png", "ico", "tga", "tif", "psd"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.file(std::string("a.") + ext);
        // Left half transparent, right half opaque blue.
        ASSERT_EQ(RunTool({"convert", "-size", "32x48", "xc:none", "-size", "32x48", "xc:blue", "+append", file}), 0);
        bool full = false;
        auto loaded = LoadImageFile(file, full);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->Width(), 64);
        EXPECT_EQ(loaded->GetPixel(5, 20), clWhite);
        EXPECT_EQ(loaded->GetPixel(50, 20), RGB(0, 0, 255));
    }
    // An icon of 256 pixels holds a PNG.
    {
        const std::string file = dir.file("big.ico");
        ASSERT_EQ(RunTool({"convert", "-size", "128x256", "xc:none", "-size", "128x256", "xc:blue", "+append", file}),
                  0);
        bool full = false;
        auto loaded = LoadImageFile(file, full);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->Width(), 256);
        EXPECT_EQ(loaded->GetPixel(5, 20), clWhite);
        EXPECT_EQ(loaded->GetPixel(200, 20), RGB(0, 0, 255));
    }
}

TEST(LoadPngWithAlpha, FlattenOverWhiteAgainstConvert) {
    ZV_REQUIRE_TOOL("convert");
    TempDir dir;
    for (const char* depth : {"8", "16"}) {
        const std::string png = dir.file(std::string("a") + depth + ".png");
        ASSERT_EQ(RunTool({"convert", "-size", "64x48", "gradient:rgba(255,0,0,0)-rgba(0,0,255,1)", "-rotate", "30",
                           "+repage", "-depth", depth, png}),
                  0);
        const std::string ref = png + ".ppm";
        ASSERT_EQ(RunTool({"convert", png, "-background", "white", "-flatten", "-depth", "8", ref}), 0);
        bool full = false;
        auto loaded = LoadImageFile(png, full);
        ASSERT_TRUE(loaded) << depth;
        EXPECT_TRUE(full);
        const int d = maxDiff(*loaded, ref);
        EXPECT_GE(d, 0) << depth;
        // A 16-bit file is reduced to 8 bits per channel and alpha before blending, while the
        // oracle blends at 16 bits: two rounding steps instead of one.
        EXPECT_LE(d, std::string(depth) == "8" ? 1 : 2) << depth;

        std::unique_ptr<TBitmap> none;
        EXPECT_NO_THROW(LoadPngWithAlpha(none, png));
        EXPECT_FALSE(none);
    }
}

// The fallback road (engine dispatch) for lossless formats, and a big-endian TIFF that the sniff
// does not know and its extension sends there.
TEST(LoadImageFile, FallbackRoadIsLossless) {
    ZV_REQUIRE_TOOL("convert");
    TempDir dir;
    const std::string src = dir.file("src.ppm");
    ASSERT_EQ(RunTool({"convert", "-size", "37x23", "plasma:fractal", "-seed", "3", "-depth", "8", src}), 0);
    for (const char* name : {"a.bmp", "b.tif", "c.pcx", "e.ppm", "f.psd"}) {
        std::vector<std::string> argv = {"convert", src};
        if (std::string(name) == "b.tif") argv.insert(argv.end(), {"-endian", "MSB"});
        argv.push_back(dir.file(name));
        ASSERT_EQ(RunTool(argv), 0) << name;
        bool full = false;
        auto loaded = LoadImageFile(dir.file(name), full);
        ASSERT_TRUE(loaded) << name;
        EXPECT_EQ(loaded->PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(maxDiff(*loaded, src), 0) << name;
    }
}

// A file from which nothing decodes is a failure on every road; the road follows content first.
TEST(LoadImageFile, FailuresLeaveNil) {
    ZV_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const std::string jpg = dir.file("real.jpg");
    ASSERT_EQ(RunShell("pamgradient red blue green white 64 64 | pamtopnm | cjpeg > " + jpg), 0);
    const std::vector<uint8_t> data = zv::test::ReadFile(jpg);
    // JPEG data under a GIF name takes the JPEG road.
    WriteFile(dir.file("x.gif"), data);
    bool full = false;
    auto loaded = LoadImageFile(dir.file("x.gif"), full);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Width(), 64);

    WriteFile(dir.file("text.jpg"), std::string("not a picture at all"));
    WriteFile(dir.file("head.jpg"), std::vector<uint8_t>(data.begin(), data.begin() + 200));
    WriteFile(dir.file("text.bmp"), std::string("BMxxxxxxxxxxxxxxxxxxxxxxx"));
    WriteFile(dir.file("e.tga"), std::string());
    WriteFile(dir.file("x.nef"), std::string("raw"));
    for (const char* name : {"text.jpg", "head.jpg", "text.bmp", "e.tga", "x.nef"}) {
        try {
            loaded = LoadImageFile(dir.file(name), full);
            EXPECT_FALSE(loaded) << name;
        } catch (const std::exception&) {
            // Exceptions of the fallback road reach the caller, which counts a failed decode.
        }
        EXPECT_FALSE(Viewer().Loading) << name;
    }
}

TEST(TImageFileList, ImageTypeSniffedOncePerIndex) {
    TempDir dir;
    WriteFile(dir.file("a.jpg"), bytes({0xFF, 0xD8, 0xFF}));
    WriteFile(dir.file("b.png"), bytes({0x89, 0x50}));
    TImageFileList list;
    list.ScanFolder(dir.path());
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.ImageType(0), ".JPG");
    EXPECT_EQ(list.ImageType(1), ".PNG");
    EXPECT_EQ(list.ImageType(2), "");
    // The content changes under the list: the kept type stands until the folder is listed again.
    WriteFile(dir.file("a.jpg"), std::string("GIF89a"));
    EXPECT_EQ(list.ImageType(0), ".JPG");
    list.ScanFolder(dir.path());
    EXPECT_EQ(list.ImageType(0), ".GIF");
}

// The GIF road reads the file on the worker and shows it on the GUI thread only.
TEST(ShowGif, DisplayRunsOnGuiThread) {
    ZV_REQUIRE_TOOL("convert");
    TempDir dir;
    const std::string gif = dir.file("a.gif");
    ASSERT_EQ(RunTool({"convert", "-size", "200x100", "gradient:red-blue", gif}), 0);
    SetMainThread();
    const std::thread::id gui = std::this_thread::get_id();
    struct RecordingView : TGifView {
        std::thread::id shownOn;
        int shownW = 0, shownH = 0;
        bool SlideshowOpen() override { return false; }
        void ViewSize(int32_t& w, int32_t& h) override { w = 100, h = 100; }
        void ShowBitmap(std::shared_ptr<const TBitmap> b) override {
            shownOn = std::this_thread::get_id();
            shownW = b->Width();
            shownH = b->Height();
        }
        void ShowGifImage() override {}
    };
    auto view = std::make_shared<RecordingView>();
    SetGifView(view);
    std::atomic<bool> done{false};
    bool full = false;
    std::unique_ptr<TBitmap> loaded;
    std::thread worker([&] {
        loaded = LoadImageFile(gif, full);
        done = true;
    });
    while (!done) CheckSynchronizeWait(10);
    worker.join();
    EXPECT_EQ(view->shownOn, gui);
    EXPECT_EQ(view->shownW, 100);  // larger than the view: shrunk to fit
    EXPECT_EQ(view->shownH, 50);
    ASSERT_TRUE(Viewer().GifImage);
    EXPECT_EQ(Viewer().GifImage->Images().GetCount(), 1);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->Empty());  // the picture is in the holder

    WriteFile(dir.file("empty.gif"), std::string("GIF89a"));
    EXPECT_ANY_THROW(ShowGif(dir.file("empty.gif")));
    EXPECT_EQ(Viewer().GifImage->Images().GetCount(), 1);  // the holder keeps its picture
    SetGifView(nullptr);
    Viewer().GifImage.reset();
}

// A TIFF whose JPEG strip ends before its image is shown, and the user is told once, by a box on
// the GUI thread, however often the file is decoded; the decodes run on a worker, which never
// waits for the box.
TEST(LoadImageFile, CutJpegStripWarnsOnceOnTheGuiThread) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffcp");
    TempDir dir;
    ASSERT_TRUE(zv::test::MakeJpegStripTiff(dir, 48, dir.file("j.tif")));
    std::vector<uint8_t> tiff = zv::test::ReadFile(dir.file("j.tif"));
    // The strip is handed 200 of its bytes.
    ASSERT_TRUE(zv::test::PatchTiffTagValue(tiff, 279, 0, 200));
    WriteFile(dir.file("cut.tif"), tiff);
    SetMainThread();
    zv::test::TRecordingDialogs& dialogs = zv::test::InstallRecordingDialogs();
    std::atomic<int> decoded{0};
    std::thread worker([&] {
        for (int k = 0; k < 2; ++k) {
            bool full = false;
            if (LoadImageFile(dir.file("cut.tif"), full)) ++decoded;
        }
    });
    worker.join();
    EXPECT_EQ(decoded, 2);
    EXPECT_TRUE(dialogs.Messages.empty());  // nothing shown from the worker
    while (CheckSynchronize()) {
    }
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_EQ(dialogs.Messages[0], "JPEG decompression error. Unexpected end of input.");
    EXPECT_EQ(dialogs.Captions[0], "Warning");
    EXPECT_EQ(dialogs.Types[0], TMsgDlgType::mtWarning);
    EXPECT_TRUE(dialogs.OnGuiThread[0]);
    // The whole file says nothing.
    bool full = false;
    EXPECT_TRUE(LoadImageFile(dir.file("j.tif"), full));
    while (CheckSynchronize()) {
    }
    EXPECT_EQ(dialogs.Messages.size(), 1u);
    SetDialogService(nullptr);
}
