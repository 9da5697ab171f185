// The decode limits a caller sets on the engine's context, one at a time: each row lowers one limit
// below what a small fixture needs and shows that the reader, the decodes it runs inside (the EXIF
// block of a JPEG, its thumbnail) and its buffers keep to it, while the same file reads whole under
// the defaults. The limits the engine's readers do not apply have their rows where their readers
// are tested: the picture classes' PNG and GIF caps in tests/formats, the EXIF reader's in
// tests/metadata, the RAW decoder's in tests/viewer/suite_raw.cpp; the JPEG strips of a TIFF page
// in TiffRead.JpegStripsKeepToTheCallersLimits, the whole-image PNG road in test_png.cpp, the
// lossless turn in JpegLosslessTransform.KeepsToTheCallersLimits, the framed picture's side in
// tests/decor (ComposerTest.FramesKeepToTheCallersLimits). A metafile is drawn through Qt's SVG
// renderer, so MaxMetafileSide belongs with the gui tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imageio/pictorio.h"
#include "imageio/pxicc.h"
#include "testutil.h"

using namespace zv;

namespace {

// A fixture made by a Debian tool into dir; "" when the tool failed.
using Maker = std::function<std::string(const test::TempDir& dir)>;

// The output is named name, written in the format prefix names when there is one ("bmp3:").
Maker tool(const std::string& name, std::vector<std::string> argv, const std::string& prefix = "") {
    return [name, argv, prefix](const test::TempDir& dir) {
        std::vector<std::string> args = argv;
        const std::string file = dir.file(name);
        args.push_back(prefix + file);
        return test::RunTool(args) == 0 ? file : std::string();
    };
}

// A PPM of 8 x 8 pixels cut short after its first 20 bytes of pixels.
std::string truncatedPpm(const test::TempDir& dir) {
    const std::string whole = dir.file("whole.ppm");
    if (test::RunTool({"convert", "-size", "8x8", "gradient:red-blue", "-depth", "8", whole}) != 0) return {};
    std::vector<uint8_t> bytes = test::ReadFile(whole);
    const std::string cut = dir.file("cut.ppm");
    bytes.resize(bytes.size() - 8 * 8 * 3 + 20);
    test::WriteFile(cut, bytes);
    return cut;
}

// A JPEG whose EXIF block names the camera.
std::string jpegWithExif(const test::TempDir& dir) {
    const std::string file = dir.file("exif.jpg");
    if (test::RunTool({"convert", "-size", "16x16", "plasma:", file}) != 0) return {};
    if (test::RunTool({"exiftool", "-q", "-overwrite_original", "-Make=Limits Camera", "-Orientation#=1", file}) != 0)
        return {};
    return file;
}

const char* const kRgbProfile = "/usr/share/color/icc/ghostscript/default_rgb.icc";

bool loaded(TPictorIO& io) {
    return !io.Aborting && io.PXBitmap() && !io.PXBitmap()->Empty();
}

bool profileNamed(TPictorIO& io) {
    return loaded(io) && io.Params.InputICCProfile && !io.Params.InputICCProfile->Description.empty();
}

struct Row {
    const char* limit;
    Maker make;
    std::function<void(TDecodeLimits&)> lower;
    // What the file gives under the defaults and not under the lowered limit.
    std::function<bool(TPictorIO&)> whole;
};

// A PNG with a text chunk of 308 bytes before its image data.
std::string pngWithLongText(const test::TempDir& dir) {
    const std::string file = dir.file("text.png");
    if (test::RunTool({"convert", "-size", "4x4", "xc:teal", "-depth", "8", "-strip", file}) != 0) return {};
    if (test::RunTool({"exiftool", "-q", "-overwrite_original", "-PNG:Comment=" + std::string(300, 'a'), file}) != 0)
        return {};
    return file;
}

}  // namespace

TEST(DecodeLimits, EachLimitLoweredOnTheContextHolds) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("exiftool");
    // An ICC profile from Debian (libgs-common) for the profile rows.
    if (test::ReadFile(kRgbProfile).empty()) GTEST_SKIP() << kRgbProfile << " is missing";
    const std::vector<Row> rows = {
        {"PixelBudget", tool("a.png", {"convert", "-size", "4x4", "plasma:", "-depth", "8"}),
         [](TDecodeLimits& l) { l.PixelBudget = 15; }, loaded},
        // Kept in part under the defaults; a file this short cannot be a cut one under the lowered
        // limit.
        {"MaxDataShortfall", truncatedPpm, [](TDecodeLimits& l) { l.MaxDataShortfall = 1; }, loaded},
        {"MaxRlePixelsPerByte",
         tool("rle.bmp", {"convert", "-size", "64x64", "xc:teal", "-type", "palette", "-compress", "RLE"}, "bmp3:"),
         [](TDecodeLimits& l) { l.MaxRlePixelsPerByte = 1; }, loaded},
        {"MaxInflateRatio", tool("flat.png", {"convert", "-size", "256x256", "xc:teal", "-depth", "8"}),
         [](TDecodeLimits& l) { l.MaxInflateRatio = 1; }, loaded},
        {"MaxGifFramePixels", tool("a.gif", {"convert", "-size", "4x4", "plasma:"}),
         [](TDecodeLimits& l) { l.MaxGifFramePixels = 15; }, loaded},
        {"MaxJpegScans", tool("p.jpg", {"convert", "-size", "32x32", "plasma:", "-interlace", "JPEG"}),
         [](TDecodeLimits& l) { l.MaxJpegScans = 2; }, loaded},
        // A progressive file's coefficients are held whole by the codec: 1.5 MB for this one.
        {"MaxJpegCodecMemory", tool("big.jpg", {"convert", "-size", "512x512", "plasma:", "-interlace", "JPEG"}),
         [](TDecodeLimits& l) { l.MaxJpegCodecMemory = 100000; }, loaded},
        {"MaxDirectories", tool("a.tif", {"convert", "-size", "4x4", "plasma:", "-depth", "8"}),
         [](TDecodeLimits& l) { l.MaxDirectories = 0; }, loaded},
        {"MaxDirectoryEntries", tool("b.tif", {"convert", "-size", "4x4", "plasma:", "-depth", "8"}),
         [](TDecodeLimits& l) { l.MaxDirectoryEntries = 4; }, loaded},
        {"MaxTiffTextBytes",
         tool("text.tif", {"convert", "-size", "4x4", "xc:teal", "-set", "comment", "a description"}),
         [](TDecodeLimits& l) { l.MaxTiffTextBytes = 4; },
         [](TPictorIO& io) { return loaded(io) && io.Params.TiffImageDescription == "a description"; }},
        // A text chunk over the limit is passed over; the picture still loads.
        {"MaxPngChunkBytes", pngWithLongText, [](TDecodeLimits& l) { l.MaxPngChunkBytes = 100; },
         [](TPictorIO& io) { return loaded(io) && io.Params.PngTexts.IndexOf(std::string(300, 'a')) >= 0; }},
        // The EXIF block is a TIFF structure read inside the JPEG's decode, under its limits.
        {"MaxDirectories, in the EXIF block of a JPEG", jpegWithExif, [](TDecodeLimits& l) { l.MaxDirectories = 0; },
         [](TPictorIO& io) { return loaded(io) && io.Params.ExifMake == "Limits Camera"; }},
        {"MaxIccTags", tool("icc.jpg", {"convert", "-size", "8x8", "plasma:", "-profile", kRgbProfile}),
         [](TDecodeLimits& l) { l.MaxIccTags = 1; }, profileNamed},
        {"MaxIccText", tool("icc2.jpg", {"convert", "-size", "8x8", "plasma:", "-profile", kRgbProfile}),
         [](TDecodeLimits& l) { l.MaxIccText = 2; }, profileNamed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        test::TempDir dir;
        const std::string file = row.make(dir);
        if (file.empty()) {
            ADD_FAILURE() << "the fixture could not be made";
            continue;
        }
        for (const bool lowered : {false, true}) {
            TPictorIO io;
            if (lowered) row.lower(io.Context.Limits);
            io.LoadFromFile(file);
            EXPECT_EQ(row.whole(io), !lowered) << (lowered ? "lowered" : "defaults");
        }
    }
}
