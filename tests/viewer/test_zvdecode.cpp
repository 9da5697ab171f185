// zvdecode, the decoding harness: its viewer road reads a file of every extension the viewer lists
// and writes the window's picture at full size; its engine road writes three channels unless the
// picture has alpha.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "../formats/support_graphickit.h"
#include "../formats/support_psp.h"
#include "../imageio/support_metafile.h"
#include "imageio/pictorio.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/sysutils.h"
#include "testutil.h"

namespace zv {
namespace {

const std::string kZvdecode = std::string(ZV_BINARY_DIR) + "/bench/zvdecode";

// The DEPTH line of a PAM file's header; 0 when there is none.
int pamDepth(const std::string& path) {
    const std::vector<uint8_t> d = test::ReadFile(path);
    const std::string head(d.begin(), d.begin() + std::ptrdiff_t(std::min<size_t>(d.size(), 80)));
    const size_t at = head.find("\nDEPTH ");
    return at == std::string::npos ? 0 : head[at + 7] - '0';
}

// How a file of the extension is made: by ImageMagick from the base picture (its writer's name, the
// largest difference from a reference reading, -1 where none is compared), or bytes.
struct Maker {
    std::string writer;
    int tolerance = 0;
    std::function<std::vector<uint8_t>()> bytes;
    int width = 37, height = 29;
};

std::map<std::string, Maker> makers() {
    const auto im = [](const char* writer, int tolerance = 0) { return Maker{writer, tolerance, nullptr}; };
    const auto bytes = [](std::function<std::vector<uint8_t>()> f, int w, int h) { return Maker{"", -1, f, w, h}; };
    const std::vector<uint8_t> red = {1, 2, 3, 4, 5, 6, 7, 8}, green(8, 100), blue(8, 9);
    const Maker psp = bytes([=] { return test::pspFile(4, 0, 24, {{1, red}, {2, green}, {3, blue}}); }, 4, 2);
    const Maker cut = bytes(
        [] { return std::vector<uint8_t>{4, 0, 2, 0, 0, 0, 5, 0, 130, 65, 2, 66, 67, 0, 3, 0, 132, 1, 0}; }, 4, 2);
    const Maker autodesk = bytes([] { return test::autodeskFile(5, 3); }, 5, 3);
    const Maker rla = bytes([] { return test::rlaFile(1, 0, false, "2.2"); }, 3, 2);
    Maker pcd = im("pcd", -1);
    pcd.width = 768;
    pcd.height = 512;
    return {
        {"JPG", im("jpg", 3)},
        {"JPE", im("jpg", 3)},
        {"JPEG", im("jpg", 3)},
        {"BMP", im("bmp3")},
        {"DIB", im("bmp3")},
        {"RLE", im("bmp3")},
        {"PNG", im("png")},
        {"GIF", im("gif")},
        {"TIF", im("tiff")},
        {"TIFF", im("tiff")},
        {"FAX", im("tiff")},
        {"PSD", im("psd")},
        {"PDD", im("psd")},
        {"ICO", im("ico")},
        {"TGA", im("tga")},
        {"ICB", im("tga")},
        {"VDA", im("tga")},
        {"VST", im("tga")},
        {"WIN", im("tga")},
        {"PBM", im("pbm")},
        {"PGM", im("pgm")},
        {"PPM", im("ppm")},
        {"BW", im("sgi")},
        {"RGB", im("sgi")},
        {"RGBA", im("sgi")},
        {"SGI", im("sgi")},
        {"PCX", im("pcx")},
        {"PCC", im("pcx")},
        {"SCR", im("pcx")},
        {"PCD", pcd},
        {"PSP", psp},
        {"CUT", cut},
        {"PIC", autodesk},
        {"CEL", autodesk},
        {"RLA", rla},
        {"RPF", rla},
        {"WMF", bytes([] { return test::SampleWmf(60, 30); }, 60, 30)},
        {"EMF", bytes([] { return test::SampleEmf(60, 30); }, 60, 30)},
    };
}

// Every picture extension the viewer lists opens on the viewer's road and comes out as the window
// shows it: three channels at the picture's full size, equal to ImageMagick's reading (over white)
// where ImageMagick made the file (netpbm's for Targa). The camera RAW extensions are read in the suite test.
TEST(Zvdecode, ViewerRoadReadsEveryListedExtension) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tgatoppm");
    test::TempDir dir;
    TBitmap base(37, 29, TPixelFormat::pf24bit);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 37; ++x) base.PutPixel(x, y, RGB(uint8_t(x * 7), uint8_t(y * 8), uint8_t((x ^ y) * 9)));
    test::WritePpm(dir.file("base.ppm"), base);
    const std::map<std::string, Maker> table = makers();
    const std::string list = SupportedImageExts() + ";";
    for (size_t at = 0, end; (end = list.find(';', at)) != std::string::npos; at = end + 1) {
        const std::string ext = list.substr(at, end - at);
        if (IsRawExt("." + ext)) continue;
        SCOPED_TRACE(ext);
        const auto m = table.find(ext);
        ASSERT_NE(m, table.end()) << "no fixture for ." << ext;
        const Maker& maker = m->second;
        const std::string file = dir.file("x." + LowerCase(ext)), out = dir.file("x.pam");
        if (maker.bytes) {
            test::WriteFile(file, maker.bytes());
        } else {
            ASSERT_EQ(test::RunTool({"convert", dir.file("base.ppm"), maker.writer + ":" + file}), 0);
        }
        ASSERT_EQ(test::RunTool({kZvdecode, "--viewer", file, out}, dir.file("stdout")), 0);
        EXPECT_EQ(pamDepth(out), 3);
        TBitmap shown;
        ASSERT_TRUE(test::ReadPnm(out, shown));
        EXPECT_EQ(shown.Width(), maker.width);
        EXPECT_EQ(shown.Height(), maker.height);
        if (maker.tolerance < 0) continue;
        const std::string ref = dir.file("ref.ppm");
        // ImageMagick writes a Targa's rows from the top while its header says they start at the
        // bottom, and reads them back alike: netpbm reads them as the header says.
        if (maker.writer == "tga")
            ASSERT_EQ(test::RunTool({"tgatoppm", file}, ref), 0);
        else
            ASSERT_EQ(test::RunTool({"convert", maker.writer + ":" + file, "-background", "white", "-flatten", "-depth",
                                     "8", "ppm:" + ref}),
                      0);
        TBitmap expected;
        ASSERT_TRUE(test::ReadPnm(ref, expected));
        test::expectSamePixels(shown, expected, false, maker.tolerance);
    }
}

// A JPEG, a PNG, a BMP, a PPM and a TIFF cut in half by head -c each say why, the engine's road on
// zvdecode's error output and the viewer's in the program's log: all but the TIFF are shown in part
// and say where they were cut; the TIFF, whose directory ImageMagick writes after the pixels,
// cannot be opened and says it has no directory. An icon whose image header ends the file is
// refused on both roads.
TEST(Zvdecode, CutFilesSayWhy) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("head");
    test::TempDir dir;
    struct Cut {
        const char* ext;
        std::string engine;  // on the engine's road, followed by the byte of the cut where it is known
        bool cutAtEnd;
        std::string viewer;  // the log line's start, before the file's name
    };
    const Cut cuts[] = {
        {"jpg", "shown in part (JPEG Bitmap): truncated in the scan data at byte ", true, "shown in part"},
        {"png", "shown in part (Portable Network Graphics): truncated in the image data at byte ", true,
         "shown in part"},
        {"bmp", "shown in part (Windows Bitmap): truncated in the pixel data at byte ", true, "shown in part"},
        {"ppm", "shown in part (Portable Pixmap, GrayMap, BitMap): truncated in the pixel data at byte ", true,
         "shown in part"},
        {"tif", "no picture (TIFF Bitmap): no readable image file directory at byte ", false, "cannot open"},
    };
    auto text = [](const std::string& path) {
        const std::vector<uint8_t> b = test::ReadFile(path);
        return std::string(b.begin(), b.end());
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.ext);
        const std::string whole = dir.file(std::string("whole.") + c.ext), cut = dir.file(std::string("cut.") + c.ext);
        ASSERT_EQ(test::RunTool({"convert", "-size", "96x64", "-seed", "1", "plasma:", "-quality", "90", whole}), 0);
        const std::string half = std::to_string(test::ReadFile(whole).size() / 2);
        ASSERT_EQ(test::RunShell("head -c " + half + " '" + whole + "' >'" + cut + "'"), 0);
        test::RunShell("'" + kZvdecode + "' '" + cut + "' '" + dir.file("e.pam") + "' >/dev/null 2>'" +
                       dir.file("e.err") + "'");
        const std::string engine = text(dir.file("e.err"));
        EXPECT_NE(engine.find("zvdecode: " + cut + ": " + c.engine + (c.cutAtEnd ? half + "\n" : "")),
                  std::string::npos)
            << engine;
        test::RunShell("'" + kZvdecode + "' --viewer '" + cut + "' '" + dir.file("v.pam") + "' >/dev/null 2>'" +
                       dir.file("v.err") + "'");
        const std::string viewer = text(dir.file("v.err"));
        EXPECT_NE(viewer.find("zalvisoma: " + c.viewer + ": " + cut + ": "), std::string::npos) << viewer;
        if (c.cutAtEnd) {
            EXPECT_NE(viewer.find(" at byte " + half + "\n"), std::string::npos) << viewer;
        }
    }
    // A directory of one 32 x 32 entry at 32 bits and its image header: 62 bytes, no pixels.
    std::vector<uint8_t> icon = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0, 0x80, 0x10, 0, 0, 22, 0, 0, 0};
    const std::vector<uint8_t> header = {40, 0, 0, 0, 32, 0, 0, 0, 64, 0, 0, 0, 1, 0, 32, 0};
    icon.insert(icon.end(), header.begin(), header.end());
    icon.resize(62, 0);
    const std::string ico = dir.file("empty.ico");
    test::WriteFile(ico, icon);
    EXPECT_NE(test::RunShell("'" + kZvdecode + "' '" + ico + "' '" + dir.file("i.pam") + "' >/dev/null 2>'" +
                             dir.file("i.err") + "'"),
              0);
    EXPECT_NE(
        text(dir.file("i.err")).find("cannot decode (Windows Icon): no pixel data after the image header at byte 62"),
        std::string::npos)
        << text(dir.file("i.err"));
    EXPECT_NE(test::RunShell("'" + kZvdecode + "' --viewer '" + ico + "' '" + dir.file("i.pam") + "' >/dev/null 2>'" +
                             dir.file("j.err") + "'"),
              0);
    EXPECT_NE(text(dir.file("j.err")).find("zalvisoma: cannot open: " + ico + ": no pixel data"), std::string::npos)
        << text(dir.file("j.err"));
}

// The engine's road keeps an alpha channel as a fourth channel and writes none for a picture
// without one; the viewer's road gives frames only of a GIF, and a wrong option is a usage error.
TEST(Zvdecode, ChannelsFollowThePictureAndOptionsAreChecked) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    ASSERT_EQ(test::RunTool({"convert", "-size", "6x4", "xc:rgba(10,20,30,0.5)", dir.file("a.png")}), 0);
    ASSERT_EQ(test::RunTool({"convert", "-size", "6x4", "xc:rgb(10,20,30)", dir.file("b.jpg")}), 0);
    ASSERT_EQ(test::RunTool({kZvdecode, dir.file("a.png"), dir.file("a.pam")}, dir.file("stdout")), 0);
    EXPECT_EQ(pamDepth(dir.file("a.pam")), 4);
    ASSERT_EQ(test::RunTool({kZvdecode, dir.file("b.jpg"), dir.file("b.pam")}, dir.file("stdout")), 0);
    EXPECT_EQ(pamDepth(dir.file("b.pam")), 3);
    // On the viewer's road the alpha is laid over white, as the window shows it.
    ASSERT_EQ(test::RunTool({kZvdecode, "--viewer", dir.file("a.png"), dir.file("v.pam")}, dir.file("stdout")), 0);
    TBitmap v;
    ASSERT_TRUE(test::ReadPnm(dir.file("v.pam"), v));
    EXPECT_NEAR(GetRValue(v.GetPixel(3, 2)), (10 + 255) / 2, 1);
    EXPECT_EQ(test::RunTool({kZvdecode, "--viewer", "--frame", "1", dir.file("b.jpg"), dir.file("c.pam")},
                            dir.file("stdout")),
              2);
    EXPECT_EQ(test::RunTool({kZvdecode, "--viewer", "--frame", "x", dir.file("b.jpg"), dir.file("c.pam")},
                            dir.file("stdout")),
              2);
    EXPECT_FALSE(FileExists(dir.file("c.pam")));
}

// One frame of a test animation on a 20 x 20 screen: its size, place and colour, which half of it
// is transparent (none, top, bottom), and its disposal as ImageMagick names it.
enum Hole { kNone, kTop, kBottom };
struct GifFrame {
    int w, h, x, y;
    const char* color;
    Hole hole;
    const char* dispose;
};

struct GifCase {
    const char* name;
    std::vector<GifFrame> frames;
};

std::vector<GifCase> gifCases() {
    std::vector<GifCase> cases;
    for (const char* d : {"Undefined", "None", "Background", "Previous"}) {
        // Opaque frames over a full first frame, the last reaching past the screen. (The first
        // frame keeps: ImageMagick gives a sequence without transparency a screen of the
        // background colour to return to, where browsers and this program leave it empty.)
        cases.push_back({d,
                         {{20, 20, 0, 0, "red", kNone, "None"},
                          {8, 8, 2, 3, "blue", kNone, d},
                          {8, 8, 6, 6, "lime", kNone, d},
                          {8, 8, 16, 16, "yellow", kNone, d}}});
        // Frames with transparent pixels, the first smaller than the screen.
        cases.push_back({d,
                         {{14, 14, 0, 0, "red", kBottom, d},
                          {8, 8, 2, 3, "blue", kTop, d},
                          {8, 8, 6, 6, "lime", kBottom, d},
                          {8, 8, 15, 15, "yellow", kTop, d},
                          {12, 6, 4, 12, "magenta", kNone, d},
                          {10, 10, 3, 1, "cyan", kTop, d}}});
    }
    cases.push_back({"mixed",
                     {{20, 20, 0, 0, "red", kNone, "None"},
                      {8, 8, 2, 3, "blue", kTop, "Previous"},
                      {8, 8, 6, 6, "lime", kNone, "Background"},
                      {10, 10, 4, 4, "yellow", kBottom, "Previous"},
                      {6, 6, 9, 1, "magenta", kTop, "Previous"},
                      {8, 8, 12, 12, "cyan", kBottom, "None"},
                      {6, 6, 1, 12, "orange", kNone, "Undefined"}}});
    return cases;
}

std::vector<std::string> gifCommand(const GifCase& c, const std::string& out) {
    std::vector<std::string> argv = {"convert"};
    for (const GifFrame& f : c.frames) {
        const std::string size = std::to_string(f.w) + "x" + std::to_string(f.h);
        argv.insert(argv.end(), {"(", "-size", size});
        if (f.hole != kNone) {
            // The half that is not transparent is drawn.
            const int top = f.hole == kTop ? f.h / 2 : 0, bottom = f.hole == kTop ? f.h - 1 : f.h / 2 - 1;
            argv.insert(argv.end(), {"xc:none", "-fill", f.color, "-draw",
                                     "rectangle 0," + std::to_string(top) + " " + std::to_string(f.w - 1) + "," +
                                         std::to_string(bottom)});
        } else {
            argv.push_back(std::string("xc:") + f.color);
        }
        argv.insert(argv.end(), {"-repage", "20x20+" + std::to_string(f.x) + "+" + std::to_string(f.y), "-set",
                                 "dispose", f.dispose, ")"});
    }
    argv.insert(argv.end(), {"-loop", "0", out});
    return argv;
}

// Every frame of animations of each disposal, with and without transparent pixels, with frames
// smaller than the screen and reaching past it, on both roads against ImageMagick's coalescing:
// the engine's frame N (colour where opaque, and alpha) and the window's painter's frame N on the
// window's white canvas.
TEST(Zvdecode, GifFramesAreComposedAsImageMagickCoalescesThem) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const TColor window = clWhite;  // the canvas the window's GIF picture draws on
    int n = 0;
    for (const GifCase& c : gifCases()) {
        const std::string gif = dir.file("a" + std::to_string(n++) + ".gif");
        ASSERT_EQ(test::RunTool(gifCommand(c, gif)), 0) << c.name;
        ASSERT_EQ(test::RunTool({"convert", gif, "-coalesce", "-depth", "8", dir.file("ref_%d.pam")}), 0);
        for (size_t k = 0; k < c.frames.size(); ++k) {
            SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(k) + " of " + gif);
            TBitmap ref;
            ASSERT_TRUE(test::ReadPnm(dir.file("ref_" + std::to_string(k) + ".pam"), ref));
            ASSERT_EQ(ref.Width(), 20);
            TPictorIO io;
            io.Params.GifImageIndex = int32_t(k);
            ASSERT_EQ(io.LoadFromFileGIF(gif), int32_t(c.frames.size()));
            const TPXBitmap& engine = *io.PXBitmap();
            ASSERT_EQ(engine.Width(), 20);
            ASSERT_EQ(engine.Height(), 20);
            const TPXBitmap* alpha = engine.AlphaChannelOrNull();
            const std::string out = dir.file("frame.pam");
            ASSERT_EQ(
                test::RunTool({kZvdecode, "--viewer", "--frame", std::to_string(k), gif, out}, dir.file("stdout")), 0);
            TBitmap painted;
            ASSERT_TRUE(test::ReadPnm(out, painted));
            ASSERT_EQ(painted.Width(), 20);
            ASSERT_EQ(painted.Height(), 20);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x) {
                    const uint8_t a = ref.GetAlpha(x, y);
                    const TColor want = ref.GetPixel(x, y) & 0xFFFFFF;
                    ASSERT_EQ(alpha ? alpha->GetScanline(y)[x] : 255, a) << "engine alpha at " << x << "," << y;
                    if (a != 0) {
                        const TRGB got = engine.GetPixel(x, y);
                        ASSERT_EQ(RGB(got.r, got.g, got.b), want) << "engine at " << x << "," << y;
                    }
                    ASSERT_EQ(painted.GetPixel(x, y) & 0xFFFFFF, a != 0 ? want : window)
                        << "painter at " << x << "," << y;
                }
        }
    }
}

}  // namespace
}  // namespace zv
