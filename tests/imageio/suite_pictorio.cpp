// The dispatcher over the public suites: every file either loads, at the size ImageMagick reports,
// through the loader of its format, or fails cleanly (Aborting or an exception of the engine).
// The PngSuite's corrupt files ("x*") never load.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "imageio/pictorio.h"
#include "platform/classes/sysutils.h"
#include "testutil.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

int32_t expectedType(const std::string& ext) {
    if (ext == ".png") return 8;
    if (ext == ".bmp") return 5;
    if (ext == ".jpg") return 3;
    if (ext == ".tiff" || ext == ".tif") return 1;
    return 0;
}

// "W H" from identify for the first frame, or "" when it cannot tell.
std::string identifySize(const test::TempDir& dir, const std::string& file) {
    const std::string out = dir.file("id.txt");
    if (test::RunTool({"identify", "-format", "%w %h\\n", file + "[0]"}, out) != 0) return {};
    std::ifstream f(out);
    std::string line;
    std::getline(f, line);
    return line;
}

TEST(PictorIOSuite, EveryFileLoadsOrFailsCleanly) {
    const std::string root = test::TestDataDir();
    if (root.empty()) GTEST_SKIP() << "no public test suites";
    const bool haveIdentify = test::HaveTool("identify");
    test::TempDir dir;
    int loaded = 0, failed = 0;
    for (const char* suite : {"pngsuite", "bmpsuite", "exif"}) {
        const fs::path base = fs::path(root) / suite;
        if (!fs::exists(base)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            if (!entry.is_regular_file()) continue;
            const std::string file = entry.path().string();
            const std::string ext = LowerCase(ExtractFileExt(file));
            const int32_t type = expectedType(ext);
            if (type == 0) continue;
            TPictorIO io;
            int finishes = 0;
            io.OnFinishWork = [&](void*) { ++finishes; };
            bool ok = false;
            try {
                io.LoadFromFile(file);
                ok = !io.Aborting && !io.PXBitmap()->Empty();
            } catch (const Exception&) {
                ok = false;
            }
            EXPECT_EQ(finishes, 1) << file;
            const bool corrupt = std::string(suite) == "pngsuite" && entry.path().filename().string()[0] == 'x';
            if (corrupt) {
                EXPECT_FALSE(ok) << file;
                continue;
            }
            if (!ok) {
                ++failed;
                continue;
            }
            ++loaded;
            // A file whose first bytes tell another format is loaded as that one; here they agree.
            EXPECT_EQ(io.Params.FileType, type) << file;
            if (haveIdentify) {
                const std::string size = identifySize(dir, file);
                if (!size.empty()) {
                    EXPECT_EQ(std::to_string(io.PXBitmap()->Width()) + " " + std::to_string(io.PXBitmap()->Height()),
                              size)
                        << file;
                }
            }
        }
    }
    RecordProperty("loaded", loaded);
    RecordProperty("failed", failed);
    EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace zv
