// PngSuite through the PNG picture object: every good file equals libpng's RGBA decode (through the
// object's gamma rule), every x* file raises its exception class.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "formats/pngpicture.h"
#include "support_png.h"
#include "testutil.h"

namespace zv {
namespace {

// Returns the bare names of the suite's PNG files, or an empty list when the data folder is unset
// or cannot be opened, on which both tests skip. The path is joined without a separator, so
// TestDataDir must end in a slash.
std::vector<std::string> suiteFiles() {
    std::vector<std::string> files;
    const std::string dir = test::TestDataDir();
    if (dir.empty()) return files;
    DIR* d = ::opendir((dir + "pngsuite/png").c_str());
    if (!d) return files;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".png") files.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order; sorting keeps runs and their failure output comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// Makes a check for one exception class that fits in the map below. The dynamic_cast also accepts
// classes derived from E.
template <class E>
std::function<bool(const std::exception&)> is() {
    return [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

TEST(PngSuitePicture, GoodFilesEqualLibpng) {
    const auto files = suiteFiles();
    if (files.empty()) GTEST_SKIP() << "PngSuite is missing";
    int checked = 0;
    for (const auto& name : files) {
        if (name[0] == 'x') continue;
        SCOPED_TRACE(name);
        const auto bytes = test::ReadFile(test::TestDataDir() + "pngsuite/png/" + name);
        test::RefRgba ref;
        ASSERT_TRUE(test::LibpngDecode(bytes, ref));
        TPNGPicture png;
        ASSERT_NO_THROW(test::LoadPng(png, bytes));
        // An empty string means equal; otherwise the failure shows the first differing pixel.
        EXPECT_EQ(test::CompareWithLibpng(png, ref), "");
        ++checked;
    }
    // Fails if the folder holds only x* files, where the loop would otherwise pass without
    // comparing anything.
    EXPECT_GT(checked, 0);
}

TEST(PngSuitePicture, BrokenFilesRaiseTheirExceptions) {
    const std::map<std::string, std::function<bool(const std::exception&)>> expected = {
        {"xs1n0g01.png", is<EPNGInvalidFileHeader>()}, {"xs2n0g01.png", is<EPNGInvalidFileHeader>()},
        {"xs4n0g01.png", is<EPNGInvalidFileHeader>()}, {"xs7n0g01.png", is<EPNGInvalidFileHeader>()},
        {"xcrn0g04.png", is<EPNGInvalidFileHeader>()}, {"xlfn0g04.png", is<EPNGInvalidFileHeader>()},
        {"xhdn0g08.png", is<EPngInvalidCRC>()},        {"xcsn0g01.png", is<EPngInvalidCRC>()},
        {"xc1n0g08.png", is<EPngInvalidIHDR>()},       {"xc9n2c08.png", is<EPngInvalidIHDR>()},
        {"xd0n2c08.png", is<EPngInvalidIHDR>()},       {"xd3n2c08.png", is<EPngInvalidIHDR>()},
        {"xd9n2c08.png", is<EPngInvalidIHDR>()},       {"xdtn0g01.png", is<EPNGNoImageData>()}};
    const auto files = suiteFiles();
    if (files.empty()) GTEST_SKIP() << "PngSuite is missing";
    for (const auto& name : files) {
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        const auto it = expected.find(name);
        // A broken file without an entry ends the test here, so new x* files need an expected
        // class first.
        ASSERT_NE(it, expected.end()) << "no expectation";
        TPNGPicture png;
        try {
            test::LoadPng(png, test::ReadFile(test::TestDataDir() + "pngsuite/png/" + name));
            // Reached only when the load raised nothing; the loop then goes on to the next file.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_TRUE(it->second(e)) << e.what();
        }
    }
}

}  // namespace
}  // namespace zv
