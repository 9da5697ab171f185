// The README tells what a copy of the program must take along: every file and folder that the
// build puts into the program folder (the program, its helpers, the frame folders) is named there, so that a copy made
// from its words lacks nothing the viewer reads at run time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFolder, TheReadmeNamesEverythingTheBuildPutsBesideTheProgram) {
    std::ifstream in(std::string(ZV_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    // What make and CMake leave there is the build's own, not the program's.
    const std::set<std::string> buildFiles{"CMakeFiles", "Makefile", "cmake_install.cmake", "build.ninja",
                                           "CTestTestfile.cmake"};
    const fs::path folder = fs::path(ZV_PROGRAM).parent_path();
    int named = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (buildFiles.count(name) || name[0] == '.') continue;
        // Settings that a run wrote there (the folder is writable) are not part of a copy.
        const bool program = (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
        if (!e.is_directory() && !program) continue;
        const std::string quoted = "`" + name + (e.is_directory() ? "/`" : "`");
        EXPECT_NE(readme.find(quoted), std::string::npos) << "the README does not name " << quoted;
        ++named;
    }
    EXPECT_GT(named, 0);
}

}  // namespace
}  // namespace zv
