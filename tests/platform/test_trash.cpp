#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
// never removed without a copy in some trash. GIO refuses system mounts such as a tmpfs; a
// disk-like filesystem (an ext2 image on a loop device) gets its own .Trash-<uid> folder.
TEST(Trash, FileOnAnotherMountGoesToThatMountsTrashOrStays) {
    dataHome();
    struct Case {
        const char* kind;
        bool mustTrash;
    };
    for (const Case& c : {Case{"tmpfs", false}, Case{"ext2", true}}) {
        SCOPED_TRACE(c.kind);
        test::TempDir work;
        const std::string mountPoint = work.file("mnt");
        ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
        int mounted = -1;
        if (std::string(c.kind) == "tmpfs") {
            mounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k");
        } else if (test::HaveTool("mkfs.ext2")) {
            const std::string image = work.file("disk.img");
            test::WriteFile(image, std::string(4 << 20, '\0'));
            if (test::RunTool({"mkfs.ext2", "-q", "-F", image}) == 0)
                mounted = test::RunTool({"mount", "-o", "loop", image, mountPoint});
        }
        if (mounted != 0) {
            std::printf("[  SKIPPED ] cannot mount %s here\n", c.kind);
            continue;
        }
        const std::string file = mountPoint + "/other_mount.jpg";
        test::WriteFile(file, "on another mount");

        const TTrashOutcome outcome = MoveToTrash(file);
        const std::string topTrash = mountPoint + "/.Trash-" + std::to_string(::getuid());
        if (outcome.Result == TTrashResult::Done) {
            EXPECT_FALSE(exists(file));
            EXPECT_EQ(readText(topTrash + "/files/other_mount.jpg"), "on another mount");
            EXPECT_NE(readText(topTrash + "/info/other_mount.jpg.trashinfo").find("other_mount.jpg"),
                      std::string::npos);
            EXPECT_FALSE(exists(dataHome() + "/Trash/files/other_mount.jpg"));
        } else {
            EXPECT_FALSE(c.mustTrash) << outcome.Error;
            EXPECT_EQ(outcome.Result, TTrashResult::Failed);
            EXPECT_FALSE(outcome.Error.empty());
            EXPECT_TRUE(exists(file));
        }
        ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
}

}  // namespace
}  // namespace zv
