// The format library's base class, its format list and the picture registry's outcome.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "formats/GraphicKit.h"
#include "formats/GraphicKitFormats.h"
#include "formats/PicStrings.h"
#include "formats/enginegraphics.h"
#include "platform/classes/streams.h"
#include "platform/graphics/picture.h"
#include "testutil.h"

using namespace zv;

namespace {
// TKitA and TKitB differ only in the name they report, so a result of "TKitA" or "TKitB" shows
// which class a registration led to.
struct TKitA : TGraphicKitGraphic {
    const char* ClassName() const override { return "TKitA"; }
};
struct TKitB : TGraphicKitGraphic {
    const char* ClassName() const override { return "TKitB"; }
};
// Goes through the registry to an actual object and asks it for its name. An extension for which
// no graphic is created gives "", so the tables below can state that case as an empty class name.
std::string classNameFor(const std::string& ext) {
    auto g = CreateGraphicForExtension(ext);
    return g ? g->ClassName() : "";
}
}  // namespace

TEST(GraphicKitRegistry, StartUpOutcomeByExtension) {
    StartGraphicKit();
    // The spellings mix upper and lower case, and one has a leading dot: lookup has to ignore
    // both. The last two rows expect no class at all, for an unknown and for an empty extension.
    const std::pair<const char*, const char*> outcome[] = {
        {"bmp", "TBMPGraphic"},
        {"RLE", "TBMPGraphic"},
        {".dib", "TBMPGraphic"},
        {"ico", "TIcon"},
        {"wmf", "TMetafile"},
        {"EMF", "TMetafile"},
        {"jfif", "TJPEGImage"},
        {"JPE", "TJPEGImage"},
        {"jpg", "TJPEGImage"},
        {"Jpeg", "TJPEGImage"},
        {"ppm", "TPPMGraphic"},
        {"PGM", "TPPMGraphic"},
        {"pbm", "TPPMGraphic"},
        {"PNG", "TPNGPicture"},
        {"xyz", ""},
        {"", ""},
    };
    for (auto [ext, cls] : outcome) EXPECT_EQ(classNameFor(ext), cls) << ext;
    // Descriptions belong to the extension, not just to the class: bmp and rle both create
    // TBMPGraphic but describe themselves differently.
    EXPECT_EQ(FileFormatDescription("bmp"), "Windows bitmaps");
    EXPECT_EQ(FileFormatDescription("rle"), "Run length encoded Windows bitmaps");
    EXPECT_EQ(FileFormatDescription("jpe"), "JPE images");
    EXPECT_EQ(FileFormatDescription("pbm"), "Portable bitmap images");
    EXPECT_EQ(FileFormatDescription("wmf"), "Windows metafiles");
    EXPECT_EQ(FileFormatDescription("emf"), "Windows enhanced meta files");
    // Starting again registers nothing twice.
    const size_t n = RegisteredFileFormats().size();
    StartGraphicKit();
    EXPECT_EQ(RegisteredFileFormats().size(), n);
    const TFileFormatList& list = GraphicKitFileFormats();
    const int32_t jpg = list.FindExtension("JPG");
    // Must stop the test on failure, because a negative index turned into size_t on the next line
    // would read far outside the list.
    ASSERT_GE(jpg, 0);
    // The class row is shared by its extensions and counts them: jpg, jpeg, jpe and jfif make 4.
    EXPECT_EQ(list.ExtensionList()[size_t(jpg)]->ClassEntry->Count, 4u);
}

TEST(GraphicKitRegistry, StopUnregistersEveryClassAndStartRegistersAgain) {
    StartGraphicKit();
    // Taken before the stop, since the registry can't name these classes afterwards. There is one
    // entry per registration, so a class with several extensions appears several times and the
    // size can be compared after the restart.
    std::vector<TGraphicClass> ours;
    for (const TFileFormat& f : RegisteredFileFormats()) ours.push_back(f.GraphicClass);
    const size_t registrations = ours.size();
    ASSERT_GT(registrations, 40u);
    StopGraphicKit();
    for (const TFileFormat& f : RegisteredFileFormats())
        EXPECT_EQ(std::count(ours.begin(), ours.end(), f.GraphicClass), 0) << f.Extension << " is still registered";
    for (const char* ext : {"gif", "png", "bmp", "jpg", "tif", "pcx", "psd", "psp", "eps", "wmf"})
        EXPECT_EQ(GraphicClassForExtension(ext), nullptr) << ext;
    StopGraphicKit();  // a second stop has nothing to do

    StartGraphicKit();
    EXPECT_EQ(RegisteredFileFormats().size(), registrations);
    EXPECT_EQ(classNameFor("GIF"), "TSkinGIFImage");
    EXPECT_EQ(classNameFor("tga"), "TTargaGraphic");
    EXPECT_EQ(FileFormatDescription("tga"), "Truevision images");
    EXPECT_GE(GraphicKitFileFormats().FindExtension("rle"), 0);
}

TEST(GraphicKitRegistry, PicturesLoadByFileName) {
    StartGraphicKit();
    test::TempDir dir;
    TBitmap src = test::NoiseBitmap(13, 7, TPixelFormat::pf24bit, 3);
    src.SaveToFile(dir.file("a.BMP"));
    test::WritePpm(dir.file("b.ppm"), src);
    for (const char* name : {"a.BMP", "b.ppm"}) {
        TPicture pic;
        pic.LoadFromFile(dir.file(name));
        TBitmap out;
        // Assigning to a plain TBitmap gives both formats the same pixel access, whichever graphic
        // class the picture chose for the file.
        out.Assign(*pic.Graphic());
        ASSERT_EQ(out.Width(), 13) << name;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(out.GetPixel(x, y), src.GetPixel(x, y)) << name;
    }
    // The extension is a registered one, so the content has to cause this failure. The second file
    // is never created: there the unknown extension alone must lead to EInvalidGraphic.
    test::WriteFile(dir.file("bad.jpg"), "not a jpeg at all");
    TPicture pic;
    EXPECT_THROW(pic.LoadFromFile(dir.file("bad.jpg")), EInvalidGraphic);
    EXPECT_THROW(pic.LoadFromFile(dir.file("c.unknownext")), EInvalidGraphic);
}

TEST(GraphicKitRegistry, FileFormatListKeepsItsInvariants) {
    const TGraphicClass a = GraphicClassOf<TKitA>(), b = GraphicClassOf<TKitB>();
    // The list is local, but registering through it also changes the global registry, which is why
    // the lookups below see its rows. The steps build on each other, and the final unregistering
    // takes both test classes' extensions out of the registry again.
    TFileFormatList list;
    list.RegisterFileFormat("", "Kit A", "", fkRaster, false, a);
    EXPECT_TRUE(list.ExtensionList().empty());
    EXPECT_EQ(FileFormatDescription(""), "");
    list.RegisterFileFormat("zka", "Kit A", "", fkRaster, false, a);
    EXPECT_EQ(FileFormatDescription("zka"), "Kit A");
    // Extensions are compared without case, so ZKA collides with zka although the class differs.
    // The message keeps the caller's spelling, and the refused call leaves both the list and the
    // registry as they were.
    try {
        list.RegisterFileFormat("ZKA", "Kit A", "other", fkRaster, false, b);
        ADD_FAILURE();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Attempt to register ZKA twice.");
    }
    EXPECT_EQ(list.ExtensionList().size(), 1u);
    EXPECT_EQ(GraphicClassForExtension("zka"), a);
    // A second extension joins the existing class row, raising its count to 2, and its class
    // description replaces "Kit A". Its own description takes precedence over that of the class.
    list.RegisterFileFormat("zkb", "Kit A images", "Second kind", fkRaster, false, a);
    ASSERT_EQ(list.ClassList().size(), 1u);
    EXPECT_EQ(list.ClassList()[0]->Count, 2u);
    EXPECT_EQ(list.ClassList()[0]->Description, "Kit A images");
    EXPECT_EQ(FileFormatDescription("zkb"), "Second kind");
    // With both descriptions empty, the class keeps the one it has, and the extension falls back
    // to it.
    list.RegisterFileFormat("zkc", "", "", fkRaster, false, a);
    EXPECT_EQ(FileFormatDescription("zkc"), "Kit A images");

    // Replace moves one row to another class; the last registration wins in the registry.
    list.RegisterFileFormat("zkc", "Kit B", "", fkRaster, true, b);
    // zkc has left the first class, whose count drops from 3 to 2, and the second class gains a
    // row of its own.
    EXPECT_EQ(list.ClassList().size(), 2u);
    EXPECT_EQ(list.ClassList()[0]->Count, 2u);
    EXPECT_EQ(classNameFor("ZKC"), "TKitB");
    // Replacing the only row of a class drops the class row.
    list.RegisterFileFormat("zkc", "", "", fkRaster, true, a);
    EXPECT_EQ(list.ClassList().size(), 1u);
    EXPECT_EQ(list.ClassList()[0]->Count, 3u);

    list.UnregisterFileFormat("zkq", a);  // not listed: nothing
    EXPECT_EQ(list.ExtensionList().size(), 3u);
    // A null class removes the extension whatever class it belongs to.
    list.UnregisterFileFormat("zka", nullptr);
    EXPECT_EQ(list.FindExtension("zka"), -1);
    EXPECT_EQ(list.ClassList()[0]->Count, 2u);
    EXPECT_EQ(GraphicClassForExtension("zkb"), a);  // the class stays registered
    // An empty extension stands for all rows of the class, so zkb and zkc go together, and the
    // class row goes with them.
    list.UnregisterFileFormat("", a);
    EXPECT_TRUE(list.ExtensionList().empty());
    EXPECT_TRUE(list.ClassList().empty());
    EXPECT_EQ(GraphicClassForExtension("zkb"), nullptr);
    EXPECT_EQ(GraphicClassForExtension("zka"), nullptr);
}

TEST(GraphicKitGraphic, HeaderRecordResetAndAssign) {
    TKitA a;
    a.ImageProperties.Width = 9;
    a.ImageProperties.RowsPerStrip = {1, 2, 3};
    TKitB b;
    EXPECT_FALSE(b.ReadImageProperties(*std::make_unique<TMemoryStream>(), 0));
    EXPECT_EQ(b.ImageProperties.Width, 0u);
    EXPECT_FLOAT_EQ(b.ImageProperties.FileGamma, 1.0f);
    EXPECT_FALSE(b.CanLoadStream(*std::make_unique<TMemoryStream>()));
    a.SetPixelFormat(TPixelFormat::pf24bit);
    a.SetSize(3, 2);
    a.PutPixel(1, 1, clRed);
    // Between two different kit classes, Assign carries over the header record as well as the
    // pixels. The record's width of 9 is independent of the bitmap's real width of 3.
    b.Assign(a);
    EXPECT_EQ(b.ImageProperties.Width, 9u);
    EXPECT_EQ(b.ImageProperties.RowsPerStrip, (TCardinalArray{1, 2, 3}));
    EXPECT_EQ(b.GetPixel(1, 1), clRed);
    TBitmap plain(4, 4);
    // A plain bitmap has no header record to give: the size becomes 4 while the record keeps its
    // earlier 9.
    b.Assign(plain);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.ImageProperties.Width, 9u);
    test::TempDir dir;
    EXPECT_ANY_THROW(b.CanLoadFile(dir.file("missing")));
    try {
        GraphicKitErrorFmt(PicStrings::gesUnsupportedFeature, PicStrings::gesCompression, "TIF/TIFF");
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot load image. The compression scheme is not supported for TIF/TIFF files.");
    }
}

TEST(GraphicKitRoutines, PredictorsSwapsAndUpsampling) {
    uint8_t p1[] = {10, 250, 10};
    // The count leaves out the first pixel, which is stored as it is: 2 for three bytes. Each
    // later byte adds its left neighbour modulo 256, so 250 + 10 = 260 becomes 4, then 10 + 4 =
    // 14.
    ApplyHorizontalPredictor1(p1, 2);
    EXPECT_EQ(std::vector<uint8_t>(p1, p1 + 3), (std::vector<uint8_t>{10, 4, 14}));
    uint8_t p3[] = {1, 2, 3, 1, 1, 1, 255, 0, 1};
    ApplyHorizontalPredictor3(p3, 2);
    // Each channel adds up separately, three bytes apart: the last pixel's first byte is 255 + 2 =
    // 257, which wraps to 1.
    EXPECT_EQ(std::vector<uint8_t>(p3, p3 + 9), (std::vector<uint8_t>{1, 2, 3, 2, 3, 4, 1, 3, 5}));
    uint8_t p4[] = {1, 2, 3, 4, 1, 1, 1, 1};
    ApplyHorizontalPredictor4(p4, 1);
    EXPECT_EQ(p4[7], 5);
    uint16_t s[] = {0x1234, 0xABCD};
    SwapShortArray(s, 2);
    EXPECT_EQ(s[0], 0x3412);
    EXPECT_EQ(s[1], 0xCDAB);
    uint32_t l[] = {0x11223344};
    SwapLongArray(l, 1);
    EXPECT_EQ(l[0], 0x44332211u);
    EXPECT_EQ(SwapLong(0x01020304), 0x04030201u);

    using Rows = std::vector<std::vector<uint8_t>>;
    // Source and result share one buffer of 2 * h lines. The small rows start at the left of the
    // first h lines, and each line has one byte more than the 2 * w result pixels, which is left
    // out of the comparison.
    auto upsample = [](uint32_t w, uint32_t h, const Rows& rows) {
        const uint32_t line = 2 * w + 1;
        std::vector<uint8_t> plane(size_t(line) * 2 * h, 0xEE);
        for (uint32_t y = 0; y < h; ++y) std::copy(rows[y].begin(), rows[y].end(), plane.begin() + y * line);
        UpsampleBilinear2x(w, h, line, plane.data());
        Rows out;
        for (uint32_t y = 0; y < 2 * h; ++y)
            out.emplace_back(plane.begin() + y * line, plane.begin() + y * line + 2 * w);
        return out;
    };
    // The value between 0 and 100 is their mean, 50. The last column and the last row have no
    // further neighbour, so they are repeated.
    EXPECT_EQ(upsample(2, 1, {{0, 100}}), (Rows{{0, 50, 100, 100}, {0, 50, 100, 100}}));
    EXPECT_EQ(upsample(2, 2, {{0, 100}, {100, 200}}),
              (Rows{{0, 50, 100, 100}, {50, 100, 150, 150}, {100, 150, 200, 200}, {100, 150, 200, 200}}));
}
