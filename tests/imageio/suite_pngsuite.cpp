// PngSuite through the PNG reader: every good file decodes to the pixels pngtopam gives (colour
// exactly; alpha exactly wherever the reader makes an alpha channel), every x*.png is refused with
// the abort flag and no exception.

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>

#include "imageio/ioparams.h"
#include "imageio/pngfilt.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "support_readers.h"
#include "testutil.h"
#include "platform/classes/bytereader.h"

namespace zv {
namespace {

std::vector<std::string> SuiteFiles() {
    std::vector<std::string> files;
    const std::string dir = test::TestDataDir();
    if (dir.empty()) return files;
    DIR* d = ::opendir((dir + "pngsuite/png").c_str());
    if (!d) return files;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".png") files.push_back(dir + "pngsuite/png/" + n);
    }
    ::closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

std::string BaseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

struct Decoded {
    TPXBitmap bitmap;
    TIOParamsVals params;
    bool aborted = false;
};

void Decode(const std::string& path, Decoded& out, bool native = false) {
    TFileStream f(path, fmOpenRead);
    out.params.IsNativePixelFormat = native;
    TPXProgressRecord prog(out.aborted);
    PNGReadStream(f, out.bitmap, out.params, prog, false);
}

TEST(PngSuite, GoodFilesMatchPngtopam) {
    ZV_REQUIRE_TOOL("pngtopam");
    ZV_REQUIRE_TOOL("convert");
    const auto files = SuiteFiles();
    if (files.empty()) GTEST_SKIP() << "PngSuite is missing";
    for (const auto& path : files) {
        const std::string name = BaseName(path);
        if (name[0] == 'x') continue;
        SCOPED_TRACE(name);
        test::PamImage ref;
        ASSERT_TRUE(test::ToolPam({"pngtopam", "-alphapam", path}, ref));
        Decoded d;
        ASSERT_NO_THROW(Decode(path, d));
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(d.params.Width, ref.width);
        EXPECT_EQ(d.params.Height, ref.height);
        // Colour type and depth are the last four characters of the base name ("3p04").
        const int depth = std::stoi(name.substr(name.size() - 6, 2));
        EXPECT_EQ(d.params.BitsPerSample, depth);
        // Colours against pngtopam, alpha against ImageMagick, since pngtopam leaves the tRNS colour key of
        // 16-bit pictures out of its alpha channel.
        EXPECT_EQ(test::CompareToRef(d.bitmap, ref, false), "");
        test::PamImage alphaRef;
        ASSERT_TRUE(test::ToolPam({"convert", path, "-depth", "8", "-alpha", "on", "pam:-"}, alphaRef));
        bool sameAlpha = true;
        for (int32_t y = 0; y < ref.height && sameAlpha; ++y) {
            for (int32_t x = 0; x < ref.width && sameAlpha; ++x) {
                const uint8_t got = d.bitmap.HasAlphaChannel() ? test::BufPixel(d.bitmap, x, y).a : 255;
                // 16-bit alpha keeps its high byte here, where ImageMagick rounds.
                sameAlpha = std::abs(int(got) - int(test::RefPixel(alphaRef, x, y).a)) <= 1;
                EXPECT_TRUE(sameAlpha) << "alpha at " << x << "," << y;
            }
        }
    }
}

TEST(PngSuite, NativeGrayAndPaletteFilesKeepTheirSamples) {
    ZV_REQUIRE_TOOL("pngtopam");
    const auto files = SuiteFiles();
    if (files.empty()) GTEST_SKIP() << "PngSuite is missing";
    for (const char* name : {"basn0g08.png", "basn0g16.png", "basn3p08.png", "basi0g16.png", "tbbn3p08.png"}) {
        SCOPED_TRACE(name);
        const std::string path = test::TestDataDir() + "pngsuite/png/" + name;
        test::PamImage ref;
        ASSERT_TRUE(test::ToolPam({"pngtopam", path}, ref));
        Decoded d;
        Decode(path, d, true);
        ASSERT_FALSE(d.aborted);
        const bool palette = std::string(name).find("3p") != std::string::npos;
        const bool wide = std::string(name).find("16") != std::string::npos;
        EXPECT_EQ(d.bitmap.PixelFormat(), palette ? px8Palette : (wide ? px16Gray : px8Gray));
        EXPECT_FALSE(d.bitmap.HasAlphaChannel());
        EXPECT_EQ(test::CompareToRef(d.bitmap, ref, false), "");
        if (wide) {
            // Host-order words: the low byte comes first.
            const uint16_t v = LoadLE16(d.bitmap.GetScanline(5) + 14);
            EXPECT_EQ(v, ref.At(7, 5, 0));
        }
    }
}

TEST(PngSuite, CorruptFilesAreRefused) {
    const auto files = SuiteFiles();
    if (files.empty()) GTEST_SKIP() << "PngSuite is missing";
    for (const auto& path : files) {
        const std::string name = BaseName(path);
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        Decoded d;
        EXPECT_NO_THROW(Decode(path, d));
        EXPECT_TRUE(d.aborted);
    }
}

}  // namespace
}  // namespace zv
