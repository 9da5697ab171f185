// The program's folders: the private run folders of killed runs are removed while those of live
// runs stay, and every settings file lives in one folder, the program folder only for a portable
// install; a setting that cannot be saved is told once.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/classes/sysutils.h"
#include "platform/system/dialogs.h"
#include "platform/system/paths.h"
#include "platform/system/settingsHome.h"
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

// Every settings file lives in one folder: the per-user config folder, unless the program folder
// is the user's own and holds a portable marker or a settings file already.
TEST(SettingsFolder, OneFolderForEveryFileByOneRule) {
    test::TempDir config, program;
    ::setenv("XDG_CONFIG_HOME", ExcludeTrailingPathDelimiter(config.path()).c_str(), 1);
    SetProgramFolderForTesting(program.path());
    ASSERT_EQ(::chmod(program.path().c_str(), 0700), 0);
    auto homes = [&] {
        std::string where;
        for (const std::string& name : SettingsFileNames()) {
            const std::string path = SettingsFilePath(name);
            where += path == ConfigFolder() + name ? 'c' : path == program.path() + name ? 'p' : '?';
        }
        return where;
    };
    // A program folder of the user's own (a build folder, say) is not a portable install by itself.
    EXPECT_EQ(homes(), "cccc");
    EXPECT_FALSE(IsPortableInstall());
    // A marker, or one settings file already there, makes it one for every file.
    for (const char* mark : {"portable", "ZalVisoma.ini", "ZalStudio.ini"}) {
        test::WriteFile(program.file(mark), "");
        EXPECT_EQ(homes(), "pppp") << mark;
        EXPECT_EQ(SettingsFolder(), program.path());
        ::unlink(program.file(mark).c_str());
    }
    test::WriteFile(program.file("portable"), "");
    // Others may write in it: whatever they put there must not become this user's settings.
    ASSERT_EQ(::chmod(program.path().c_str(), 0777), 0);
    EXPECT_EQ(homes(), "cccc");
    ASSERT_EQ(::chmod(program.path().c_str(), 0700), 0);
    if (::geteuid() == 0) {
        // An installed program's folder belongs to someone else (root installs it for everyone).
        ASSERT_EQ(::chown(program.path().c_str(), 65534, 65534), 0);
        EXPECT_EQ(homes(), "cccc");
        ASSERT_EQ(::chown(program.path().c_str(), 0, 0), 0);
    }
    SetProgramFolderForTesting("");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsFolder, AFileLeftInTheOtherFolderIsStillRead) {
    test::TempDir config, program;
    ::setenv("XDG_CONFIG_HOME", ExcludeTrailingPathDelimiter(config.path()).c_str(), 1);
    SetProgramFolderForTesting(program.path());
    ASSERT_EQ(::chmod(program.path().c_str(), 0700), 0);
    // A portable install whose mask-frame settings an older version wrote to the config folder.
    test::WriteFile(program.file("ZalVisomaConfig.ini"), "[Frame]\r\n");
    test::WriteFile(ConfigFolder() + "ZalVisoma.ini", "[MaskFrame]\r\nLastFrameIndex=4\r\n");
    const std::string path = SettingsFilePath("ZalVisoma.ini");
    EXPECT_EQ(path, program.path() + "ZalVisoma.ini");
    const auto bytes = test::ReadFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[MaskFrame]\r\nLastFrameIndex=4\r\n");
    // Where no copy can be made, the file is read where it is.
    ::unlink(path.c_str());
    ASSERT_EQ(::chmod(program.path().c_str(), 0500), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(SettingsFilePath("ZalVisoma.ini"), ConfigFolder() + "ZalVisoma.ini");
    }
    ASSERT_EQ(::chmod(program.path().c_str(), 0700), 0);
    SetProgramFolderForTesting("");
    ::unsetenv("XDG_CONFIG_HOME");
}

// A settings file left in a program folder that is not a portable install's is taken only from a
// folder and a file nobody but the user could have put there: a stranger's remembered copy folder
// never becomes the user's.
TEST(SettingsFolder, AFileOthersCouldHaveLeftIsNeitherReadNorCopied) {
    constexpr uid_t kStranger = 4242, kUser = uid_t(-1);
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner, fileOwner;
        bool taken;  // read, by way of a copy in the config folder
    };
    const Case cases[] = {
        {"the user's own, in a folder the user cannot write", 0555, kUser, kUser, true},
        {"folder open to others", 0777, kUser, kUser, false},
        {"a stranger's", 0755, kStranger, kStranger, false},
        {"the user's file in a stranger's folder", 0755, kStranger, kUser, false},
    };
    const std::string planted = "[FileOption]\r\nLastCopyDir=/tmp/planted/\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool root = ::geteuid() == 0;
        // Root may write anywhere, so every folder of root's own is a portable install for root;
        // and only root can give a file to another user.
        if (root ? c.folderOwner == kUser && c.folderMode == 0555 : c.folderOwner == kStranger) {
            std::printf("skipped \"%s\": not possible as %s\n", c.what, root ? "root" : "a user");
            continue;
        }
        test::TempDir config, program;
        ::setenv("XDG_CONFIG_HOME", ExcludeTrailingPathDelimiter(config.path()).c_str(), 1);
        SetProgramFolderForTesting(program.path());
        const std::string left = program.file("ZalVisomaConfig.ini");
        test::WriteFile(left, planted);
        ASSERT_EQ(::chmod(left.c_str(), 0644), 0);
        if (c.fileOwner == kStranger) {
            ASSERT_EQ(::chown(left.c_str(), kStranger, kStranger), 0);
        }
        if (c.folderOwner == kStranger) {
            ASSERT_EQ(::chown(program.path().c_str(), kStranger, kStranger), 0);
        }
        ASSERT_EQ(::chmod(program.path().c_str(), c.folderMode), 0);
        const std::string own = ConfigFolder() + "ZalVisomaConfig.ini";
        EXPECT_EQ(SettingsFilePath("ZalVisomaConfig.ini"), own);
        EXPECT_EQ(FileExists(own) && test::ReadFile(own) == test::ReadFile(left), c.taken);
        ::chmod(program.path().c_str(), 0700);
        ::chown(program.path().c_str(), ::geteuid(), ::getegid());
        SetProgramFolderForTesting("");
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// A setting that cannot be saved is told once per run, in Chinese, naming the file.
TEST(SettingsFolder, ASettingNotSavedIsToldOnce) {
    const test::TRecordingDialogs& dialogs = test::InstallRecordingDialogs();
    ResetSettingReportForTesting();
    ReportSettingNotSaved("/x/ZalVisomaConfig.ini", "只读");
    ReportSettingNotSaved("/x/ZalVisoma.ini", "只读");
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_EQ(dialogs.Messages[0], "无法保存设置，本次的更改在下次启动时不会保留。\n/x/ZalVisomaConfig.ini\n只读");
    ResetSettingReportForTesting();
    SetDialogService(nullptr);
}

}  // namespace
}  // namespace zv
