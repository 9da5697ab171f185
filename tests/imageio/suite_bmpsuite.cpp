// The BMP Suite through the BMP reader, as the BMP load step calls it (24-bit output, alpha
// ignored): every g/ file equals its reference rendering and says nothing of damage, q/ files load
// or fail without an exception, b/ files never crash, hang or allocate past the pixel budget, and
// those whose pixel data are damaged say so.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <utility>
#include <sstream>

#include "imageio/bmpfilt.h"
#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "support_readers.h"
#include "testutil.h"

namespace zv {
namespace {

std::string SuiteDir() {
    const std::string d = test::TestDataDir();
    return d.empty() ? d : d + "bmpsuite/";
}

std::vector<std::string> Files(const std::string& sub) {
    std::vector<std::string> out;
    DIR* d = ::opendir((SuiteDir() + sub).c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".bmp") out.push_back(sub + "/" + n);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// bmp file -> its first reference image, from references.tsv.
std::map<std::string, std::string> References() {
    std::map<std::string, std::string> refs;
    std::ifstream f(SuiteDir() + "references.tsv");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string bmp, ref;
        ls >> bmp >> ref;
        if (!ref.empty()) refs[bmp] = ref;
    }
    return refs;
}

struct Decoded {
    TPXBitmap bitmap;
    TIOParamsVals params;
    std::unique_ptr<TPXMask> mask;
    bool aborted = false;
    TDecodeContext context;
};

void Decode(const std::string& rel, Decoded& d) {
    TFileStream f(SuiteDir() + rel, fmOpenRead);
    TPXProgressRecord prog(d.aborted);
    prog.Context = &d.context;
    BMPReadStream(f, d.bitmap, 0, d.params, prog, false, d.mask, true);
}

TEST(BmpSuite, GoodFilesEqualTheirReferences) {
    ZV_REQUIRE_TOOL("pngtopam");
    const auto files = Files("g");
    if (files.empty()) GTEST_SKIP() << "BMP Suite is missing";
    auto refs = References();
    // The reference of this file is stretched to its pixel aspect; the unstretched one is the match.
    refs["g/pal8nonsquare.bmp"] = "html/pal8nonsquare-e.png";
    for (const auto& rel : files) {
        SCOPED_TRACE(rel);
        ASSERT_TRUE(refs.count(rel));
        test::PamImage ref;
        ASSERT_TRUE(test::ToolPam({"pngtopam", SuiteDir() + refs[rel]}, ref));
        Decoded d;
        ASSERT_NO_THROW(Decode(rel, d));
        ASSERT_FALSE(d.aborted);
        // Channels of fewer than 8 bits are widened to the full range, where a reference may round a
        // step the other way.
        const int32_t tolerance = rel.find("rgb16") != std::string::npos ? 1 : 0;
        EXPECT_EQ(test::CompareToRef(d.bitmap, ref, false, tolerance), "");
        EXPECT_FALSE(d.mask);
        EXPECT_FALSE(d.context.Incomplete()) << d.context.Partial.Text();
    }
}

// Pixel data that are a JPEG or PNG stream, or OS/2 24-bit runs, show the picture the stream holds.
TEST(BmpSuite, EmbeddedStreamsAndOs2RunsEqualTheirReferences) {
    ZV_REQUIRE_TOOL("pngtopam");
    ZV_REQUIRE_TOOL("djpeg");
    if (Files("q").empty()) GTEST_SKIP() << "BMP Suite is missing";
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"q/rgb24jpeg.bmp", {"djpeg", SuiteDir() + "html/rgb24.jpg"}},
        {"q/rgb24png.bmp", {"pngtopam", SuiteDir() + "html/rgb24.png"}},
        {"q/rgb24rle24.bmp", {"pngtopam", SuiteDir() + "html/pal8.png"}},
    };
    for (const auto& [rel, reference] : cases) {
        SCOPED_TRACE(rel);
        test::PamImage ref;
        ASSERT_TRUE(test::ToolPam(reference, ref));
        Decoded d;
        ASSERT_NO_THROW(Decode(rel, d));
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(test::CompareToRef(d.bitmap, ref, false), "");
    }
}

TEST(BmpSuite, QuestionableAndBadFilesFailCleanly) {
    const auto q = Files("q");
    const auto b = Files("b");
    if (q.empty() || b.empty()) GTEST_SKIP() << "BMP Suite is missing";
    std::vector<std::string> all = q;
    all.insert(all.end(), b.begin(), b.end());
    for (const auto& rel : all) {
        SCOPED_TRACE(rel);
        Decoded d;
        ASSERT_NO_THROW(Decode(rel, d));
        if (!d.aborted) {
            EXPECT_EQ(d.bitmap.Width(), d.params.Width);
            EXPECT_EQ(d.bitmap.Height(), d.params.Height);
        }
        if (std::getenv("ZV_SUITE_VERBOSE")) std::printf("%-28s %s\n", rel.c_str(), d.aborted ? "refused" : "loaded");
    }
    // Pictures broken beyond use are refused (a cut file keeps its rows, as a truncated BMP does).
    for (const char* rel : {"b/badbitcount.bmp", "b/badwidth.bmp", "b/reallybig.bmp"}) {
        Decoded d;
        Decode(rel, d);
        EXPECT_TRUE(d.aborted) << rel;
    }
    // A file cut short, or pixel data that run past the picture's edge or name colours the palette
    // does not hold, are never reported whole: the picture is shown with what the data say.
    const std::pair<const char*, const char*> damaged[] = {
        {"b/shortfile.bmp", "truncated in the pixel data at byte "},
        {"b/badrle.bmp", "run-length data past the row's end at byte "},
        {"b/badrlebis.bmp", "run-length data past the row's end at byte "},
        {"b/badrleter.bmp", "run-length data past the row's end at byte "},
        {"b/badrle4.bmp", "run-length data past the row's end at byte "},
        {"b/badrle4bis.bmp", "run-length data past the row's end at byte "},
        {"b/badrle4ter.bmp", "run-length data past the row's end at byte "},
        {"b/pal8badindex.bmp", "a colour index beyond the palette at byte "},
    };
    for (const auto& [rel, note] : damaged) {
        SCOPED_TRACE(rel);
        Decoded d;
        Decode(rel, d);
        EXPECT_FALSE(d.aborted);
        EXPECT_EQ(d.context.Partial.Text().rfind(note, 0), 0u) << d.context.Partial.Text();
    }
}

}  // namespace
}  // namespace zv
