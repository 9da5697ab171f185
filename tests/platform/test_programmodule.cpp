// The program's own files (its modules, the RAW decoder) come from the program folder alone, and
// only when nobody but the user or root can have put them there.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/system/paths.h"
#include "platform/system/programmodule.h"
#include "testutil.h"

namespace zv {
namespace {

// Sets or clears the folder the environment names for the tests, and puts it back afterwards.
class ProgramDirVariable {
public:
    explicit ProgramDirVariable(const char* value) {
        if (const char* old = std::getenv("ZV_PROGRAM_DIR")) old_ = old, had_ = true;
        value ? ::setenv("ZV_PROGRAM_DIR", value, 1) : ::unsetenv("ZV_PROGRAM_DIR");
    }
    ~ProgramDirVariable() { had_ ? ::setenv("ZV_PROGRAM_DIR", old_.c_str(), 1) : ::unsetenv("ZV_PROGRAM_DIR"); }

private:
    std::string old_;
    bool had_ = false;
};

struct ProgramFolderScope {
    explicit ProgramFolderScope(const std::string& folder) { SetProgramFolderForTesting(folder); }
    ~ProgramFolderScope() { SetProgramFolderForTesting(""); }
};

// A program without its modules beside it finds them nowhere else: no folder of the build that
// made it is known to it.
TEST(ProgramModule, NothingIsTakenFromTheBuildFolder) {
    test::TempDir empty;
    ProgramFolderScope scope(empty.path());
    ProgramDirVariable unset(nullptr);
    std::string error;
    EXPECT_EQ(LoadProgramModule("zalvisoma-svg.so", error), nullptr);
    EXPECT_NE(error.find("not beside the program"), std::string::npos) << error;
    EXPECT_EQ(ProgramFilePath("zalvisoma-raw", error), "");

    // The tests' set-up names the build's program folder.
    ProgramDirVariable build(ZV_BINARY_DIR "/app");
    EXPECT_EQ(ProgramFilePath("zalvisoma-raw", error), ZV_BINARY_DIR "/app/zalvisoma-raw") << error;
}

// Owner and mode of the folder and of the file decide whether a file is used at all.
TEST(ProgramModule, FilesOthersCouldHavePlantedAreRefusedByName) {
    struct Case {
        const char* what;
        mode_t folderMode, fileMode;
        uid_t folderOwner, fileOwner;  // 0: the user's own
        bool used;
    };
    constexpr uid_t kStranger = 4242;
    const Case cases[] = {
        {"closed to others", 0755, 0755, 0, 0, true},
        {"folder world-writable", 0777, 0755, 0, 0, false},
        {"folder group-writable", 0775, 0755, 0, 0, false},
        {"file world-writable", 0755, 0757, 0, 0, false},
        {"file group-writable", 0755, 0775, 0, 0, false},
        {"folder a stranger's", 0755, 0755, kStranger, 0, false},
        {"file a stranger's", 0755, 0755, 0, kStranger, false},
    };
    ProgramDirVariable unset(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.folderOwner != 0 || c.fileOwner != 0) && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a file to another user\n", c.what);
            continue;
        }
        test::TempDir dir;
        const std::string file = dir.file("zalvisoma-raw");
        test::WriteFile(file, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
        if (c.fileOwner != 0) {
            ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        }
        if (c.folderOwner != 0) {
            ASSERT_EQ(::chown(dir.path().c_str(), c.folderOwner, c.folderOwner), 0);
        }
        ProgramFolderScope scope(dir.path());
        std::string error;
        const std::string found = ProgramFilePath("zalvisoma-raw", error);
        if (c.used) {
            EXPECT_EQ(found, file) << error;
        } else {
            EXPECT_EQ(found, "");
            EXPECT_NE(error.find("不使用程序文件 " + file), std::string::npos) << error;
            EXPECT_EQ(LoadProgramModule("zalvisoma-raw", error), nullptr);
            EXPECT_NE(error.find(file), std::string::npos) << error;
        }
        ::chown(dir.path().c_str(), ::geteuid(), ::getegid());
    }
}

}  // namespace
}  // namespace zv
