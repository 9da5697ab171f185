// The program's folders: the private run folders of killed runs are removed while those of live
// runs stay, and the settings go to the program folder only for a portable install.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/classes/sysutils.h"
#include "platform/system/paths.h"
#include "testutil.h"

namespace zv {
namespace {

void makeRunFolder(const std::string& path, bool withLock) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    test::WriteFile(path + "/rot123456", "partial");
    if (withLock) test::WriteFile(path + "/.lock", "");
}

void age(const std::string& path) {
    const struct timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(RunFolders, ThoseOfKilledRunsGoAndThoseOfLiveRunsStay) {
    test::TempDir runtime, elsewhere;
    ::setenv("XDG_RUNTIME_DIR", ExcludeTrailingPathDelimiter(runtime.path()).c_str(), 1);
    const std::string own = RunTempFolder();
    ASSERT_EQ(own.compare(0, runtime.path().size(), runtime.path()), 0) << own;

    const std::string base = runtime.path();
    makeRunFolder(base + "zalvisoma-killed", true);  // its lock is free: the run is gone
    makeRunFolder(base + "zalvisoma-living", true);
    const int held = ::open((base + "zalvisoma-living/.lock").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    makeRunFolder(base + "zalvisoma-oldrun", false);  // made before locks, long ago
    age(base + "zalvisoma-oldrun");
    makeRunFolder(base + "zalvisoma-newrun", false);  // made before locks, during this run
    makeRunFolder(base + "zalvisoma-toolong1", true);
    makeRunFolder(elsewhere.path() + "target", true);
    ASSERT_EQ(::symlink((elsewhere.path() + "target").c_str(), (base + "zalvisoma-linked").c_str()), 0);

    EXPECT_EQ(RemoveStaleRunFolders(), 2);
    EXPECT_FALSE(DirectoryExists(base + "zalvisoma-killed"));
    EXPECT_FALSE(DirectoryExists(base + "zalvisoma-oldrun"));
    EXPECT_TRUE(FileExists(base + "zalvisoma-living/rot123456"));
    EXPECT_TRUE(DirectoryExists(base + "zalvisoma-newrun"));
    EXPECT_TRUE(DirectoryExists(base + "zalvisoma-toolong1"));
    EXPECT_TRUE(FileExists(elsewhere.path() + "target/rot123456"));
    EXPECT_TRUE(DirectoryExists(own));
    ::close(held);
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SettingsFolder, ProgramFolderOnlyForAPortableInstall) {
    test::TempDir config, program;
    ::setenv("XDG_CONFIG_HOME", ExcludeTrailingPathDelimiter(config.path()).c_str(), 1);
    SetProgramFolderForTesting(program.path());
    const std::string name = "ZalVisomaConfig.ini";
    ASSERT_EQ(::chmod(program.path().c_str(), 0700), 0);
    EXPECT_EQ(SettingsFilePath(name), program.path() + name);
    // Others may write in it: whatever they put there must not become this user's settings.
    ASSERT_EQ(::chmod(program.path().c_str(), 0777), 0);
    EXPECT_EQ(SettingsFilePath(name), ConfigFolder() + name);
    ASSERT_EQ(::chmod(program.path().c_str(), 0700), 0);
    if (::geteuid() == 0) {
        // An installed program's folder belongs to someone else (root installs it for everyone).
        ASSERT_EQ(::chown(program.path().c_str(), 65534, 65534), 0);
        EXPECT_EQ(SettingsFilePath(name), ConfigFolder() + name);
        ASSERT_EQ(::chown(program.path().c_str(), 0, 0), 0);
    }
    SetProgramFolderForTesting("");
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zv
