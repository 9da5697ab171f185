#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/system/trash.h"
#include "testutil.h"

namespace zv {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// GLib reads XDG_DATA_HOME once per process, so every trash test shares one data folder. It is a
// folder that does not exist yet: the trash must create it rather than misplace the file.
const std::string& dataHome() {
    static test::TempDir dir;
    static const std::string home = [] {
        std::string h = dir.path() + "data";
        ::setenv("XDG_DATA_HOME", h.c_str(), 1);
        return h;
    }();
    return home;
}

TEST(Trash, FileLandsInTheUserTrashWithItsTrashInfo) {
    const std::string home = dataHome();
    test::TempDir work;
    const std::string name = "trash_me_1.jpg";
    test::WriteFile(work.file(name), "picture bytes");

    const TTrashOutcome outcome = MoveToTrash(work.file(name));
    ASSERT_EQ(outcome.Result, TTrashResult::Done) << outcome.Error;
    EXPECT_FALSE(exists(work.file(name)));
    EXPECT_EQ(readText(home + "/Trash/files/" + name), "picture bytes");
    const std::string info = readText(home + "/Trash/info/" + name + ".trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    EXPECT_NE(info.find("Path=" + work.file(name) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
}

TEST(Trash, MissingFileOrNoNameFailsWithAReason) {
    dataHome();
    test::TempDir work;
    for (const std::string& path : {work.file("not_there.jpg"), std::string()}) {
        const TTrashOutcome outcome = MoveToTrash(path);
        EXPECT_EQ(outcome.Result, TTrashResult::Failed) << path;
        EXPECT_FALSE(outcome.Error.empty()) << path;
    }
}

// A file on another mount goes to that mount's trash, or stays where it is with a reason: it is
// never removed without a copy in some trash.
TEST(Trash, FileOnAnotherMountNeverVanishes) {
    dataHome();
    test::TempDir work;
    const std::string mountPoint = work.file("mnt");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string file = mountPoint + "/other_mount.jpg";
    test::WriteFile(file, "on another mount");

    const TTrashOutcome outcome = MoveToTrash(file);
    if (outcome.Result == TTrashResult::Done) {
        EXPECT_FALSE(exists(file));
        const std::string trashed = mountPoint + "/.Trash-" + std::to_string(::getuid()) + "/files/other_mount.jpg";
        EXPECT_EQ(readText(trashed), "on another mount");
        EXPECT_FALSE(exists(dataHome() + "/Trash/files/other_mount.jpg"));
    } else {
        EXPECT_EQ(outcome.Result, TTrashResult::Failed);
        EXPECT_FALSE(outcome.Error.empty());
        EXPECT_TRUE(exists(file));
    }
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace zv
