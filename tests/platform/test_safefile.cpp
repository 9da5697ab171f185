#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/safefile.h"
#include "testutil.h"

namespace zv {
namespace {

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// Read in large pieces: the photos of the interrupted writes are megabytes.
std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    std::vector<char> piece(1 << 16);
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0)
        bytes.append(piece.data(), size_t(in.gcount()));
    return bytes;
}

mode_t modeOf(const std::string& path, bool follow = true) {
    struct stat st {};
    (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st));
    return st.st_mode;
}

// Links and long names: the photo the user sees is the one written, under its own name.
TEST(SafeFile, WritesThroughLinksAndKeepsLongNames) {
    test::TempDir dir, other;
    const std::string real = other.file("photo.png");
    test::WriteFile(real, "old");
    ::chmod(real.c_str(), 0640);
    ASSERT_EQ(::symlink(real.c_str(), dir.file("link.png").c_str()), 0);
    WriteFileAtomic(dir.file("link.png"), "turned");
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("link.png"), false)));
    EXPECT_EQ(content(real), "turned");
    EXPECT_EQ(modeOf(real) & 0777, 0640u);

    ASSERT_EQ(::link(real.c_str(), dir.file("hard.png").c_str()), 0);
    WriteFileAtomic(dir.file("hard.png"), "turned twice");
    EXPECT_EQ(content(real), "turned twice");
    EXPECT_EQ(content(dir.file("hard.png")), "turned twice");

    const std::string longName = dir.file(std::string(250, 'n') + ".png");
    test::WriteFile(longName, "old");
    WriteFileAtomic(longName, "new");
    EXPECT_EQ(content(longName), "new");
    EXPECT_EQ(entries(other.path()).size(), 1u);
}

// Someone sharing the folder who replaces every hidden file there by a link to a private file
// while a big picture is written reaches neither that file nor the photo.
TEST(SafeFile, TemporaryCannotBeSwappedByName) {
    test::TempDir dir, secret;
    const std::string victim = secret.file("private");
    test::WriteFile(victim, "private");
    ::chmod(victim.c_str(), 0600);
    const std::string photo = dir.file("photo.tif");
    test::WriteFile(photo, "old");
    ::chmod(photo.c_str(), 0644);
    ReplaceFileAtomic(photo, [&](TFileStream& out) {
        out.WriteBuffer("new ", 4);
        for (const std::string& n : entries(dir.path())) {
            if (n == "photo.tif") continue;
            ::unlink(dir.file(n).c_str());
            ASSERT_EQ(::symlink(victim.c_str(), dir.file(n).c_str()), 0);
        }
        out.WriteBuffer("photo", 5);
    });
    EXPECT_EQ(modeOf(victim) & 0777, 0600u);
    EXPECT_EQ(content(victim), "private");
    EXPECT_TRUE(S_ISREG(modeOf(photo, false)));
    EXPECT_EQ(content(photo), "new photo");
}

TEST(SafeFile, OwnerAndModeFollowTheOriginal) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    test::TempDir dir;
    const std::string photo = dir.file("theirs.bmp");
    test::WriteFile(photo, "old");
    ASSERT_EQ(::chown(photo.c_str(), 4321, 4321), 0);
    ::chmod(photo.c_str(), 0604);
    WriteFileAtomic(photo, "new");
    struct stat st {};
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// A device or a pipe is written straight, never replaced by a regular file; a folder is refused.
TEST(SafeFile, DevicesAndPipesAreWrittenStraightOtherTargetsRefused) {
    WriteFileAtomic("/dev/null", "nothing");
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));

    test::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = content(fifo); });
    WriteFileAtomic(fifo, "through the pipe");
    reader.join();
    EXPECT_EQ(got, "through the pipe");
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));

    ::mkdir(dir.file("folder.png").c_str(), 0755);
    EXPECT_THROW(WriteFileAtomic(dir.file("folder.png"), "x"), EFCreateError);
    EXPECT_TRUE(S_ISDIR(modeOf(dir.file("folder.png"))));
}

// A failed write says which file and why, and leaves the original.
TEST(SafeFile, FullDiskNamesTheFileAndTheReason) {
    try {
        WriteFileAtomic("/dev/full", "abc");
        ADD_FAILURE() << "the write to /dev/full succeeded";
    } catch (const EWriteError& e) {
        EXPECT_NE(e.Message().find("/dev/full"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(std::strerror(ENOSPC)), std::string::npos) << e.Message();
    }

    // A file size limit stops the write of a regular file the way a full disk does.
    test::TempDir dir;
    const std::string photo = dir.file("photo.png");
    test::WriteFile(photo, "original");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 4096, 4096 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = "no error";
        try {
            WriteFileAtomic(photo, std::string(100000, 'x'));
        } catch (const Exception& e) {
            message = e.Message();
        }
        (void)!::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, size_t(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(message.find(photo), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_EQ(content(photo), "original");
    EXPECT_EQ(entries(dir.path()).size(), 1u);
}

TEST(SafeFile, PendingFileNeverReplacesWhenNotAsked) {
    test::TempDir dir;
    test::WriteFile(dir.file("taken.jpg"), "theirs");
    {
        TPendingFile pending(dir.path(), 0644);
        ASSERT_EQ(::write(pending.Handle(), "mine", 4), 4);
        EXPECT_EQ(pending.Commit("taken.jpg", false), EEXIST);
        EXPECT_EQ(pending.Commit("free.jpg", false), 0);
    }
    EXPECT_EQ(content(dir.file("taken.jpg")), "theirs");
    EXPECT_EQ(content(dir.file("free.jpg")), "mine");
    EXPECT_EQ(entries(dir.path()).size(), 2u);
}

TEST(SafeFile, StaleTemporariesOfOursGoOthersStay) {
    test::TempDir dir;
    const char* names[] = {".zv-a1b2c3.tmp", ".zv-d4e5f6.tmp", ".zv-a1b2c3.tmp.keep", ".zv-notours.tmp", "photo.jpg"};
    for (const char* n : names) test::WriteFile(dir.file(n), "x");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* n : {".zv-a1b2c3.tmp", ".zv-a1b2c3.tmp.keep", ".zv-notours.tmp", "photo.jpg"})
        ::utimensat(AT_FDCWD, dir.file(n).c_str(), old, 0);
    EXPECT_EQ(RemoveStaleTemporaries(dir.path(), 1500000000), 1);
    auto left = entries(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{".zv-a1b2c3.tmp.keep", ".zv-d4e5f6.tmp", ".zv-notours.tmp", "photo.jpg"}));
}

// A photo with a second name in another folder is written in place. Wherever the write stops (a
// kill), a whole copy of the photo, old or new, stands in its folder, and the next look into the
// folder finishes the write or leaves the old photo: never a cut or an empty file under either name.
TEST(SafeFile, AHardLinkedPhotoSurvivesAWriteStoppedAnywhere) {
    const size_t size = (5u << 19) + 123;  // two and a half pieces of the copy
    std::string before(size, 'o'), after(size, 'n');
    for (size_t i = 0; i < size; i += 4096) before[i] = char(i >> 12), after[i] = char(~(i >> 12));
    struct Stop {
        const char* what;
        TReplaceStep step;
        int64_t bytes;    // of the copy (Copying), or of the new content written (-1: no such stop)
        bool writing;     // stopped while the new content is written
        bool newOutcome;  // both names show the new photo in the end
    };
    const Stop stops[] = {
        {"writing the new content", TReplaceStep::NewCopyNamed, 700000, true, false},
        {"new copy named", TReplaceStep::NewCopyNamed, 0, false, false},
        {"note written", TReplaceStep::NoteWritten, 0, false, true},
        {"after one piece of the copy", TReplaceStep::Copying, 1 << 20, false, true},
        {"after two pieces of the copy", TReplaceStep::Copying, 2 << 20, false, true},
        {"copy synced", TReplaceStep::Copied, 0, false, true},
        {"note removed", TReplaceStep::NoteRemoved, 0, false, true},
        {"not stopped", TReplaceStep::NoteRemoved, -1, false, true},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.what);
        test::TempDir dir, other;
        const std::string photo = dir.file("photo.tif"), second = other.file("second.tif");
        test::WriteFile(photo, before);
        ASSERT_EQ(::link(photo.c_str(), second.c_str()), 0);
        test::InChild([&] {
            if (!stop.writing && stop.bytes >= 0)
                SetReplaceStepHookForTesting([&](TReplaceStep at, int64_t bytes) {
                    if (at == stop.step && bytes >= stop.bytes) ::_exit(0);
                });
            ReplaceFileAtomic(photo, [&](TFileStream& out) {
                for (size_t at = 0; at < size; at += 100000) {
                    if (stop.writing && int64_t(at) >= stop.bytes) ::_exit(0);
                    out.WriteBuffer(after.data() + at, int64_t(std::min<size_t>(100000, size - at)));
                }
            });
            return std::string();
        });
        bool whole = false;
        for (const std::string& name : entries(dir.path())) {
            const std::string bytes = content(dir.file(name));
            whole = whole || bytes == before || bytes == after;
        }
        EXPECT_TRUE(whole) << "no whole photo is left in its folder";
        RemoveStaleTemporaries(dir.path(), ::time(nullptr) + 2);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"photo.tif"});
        const std::string& expected = stop.newOutcome ? after : before;
        EXPECT_TRUE(content(photo) == expected) << content(photo).size() << " bytes";
        EXPECT_TRUE(content(second) == expected) << content(second).size() << " bytes";
        struct stat a {
        }, b{};
        ::stat(photo.c_str(), &a);
        ::stat(second.c_str(), &b);
        EXPECT_EQ(a.st_ino, b.st_ino) << "the names were parted";
    }
}

// A note of an in-place write is followed only to the file it names, in its own folder, and only
// while that is the same file: a file put in its place since, or a name that leads elsewhere, is
// left alone.
TEST(SafeFile, AnInterruptedWriteIsFinishedOnlyIntoTheFileItNamed) {
    struct Case {
        const char* what;
        std::function<std::string(const test::TempDir& dir)> note;  // the note's text
        const char* photoAfter;
    };
    const auto identity = [](const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return std::to_string(uint64_t(st.st_dev)) + " " + std::to_string(uint64_t(st.st_ino));
    };
    const std::vector<Case> cases = {
        {"the file it names", [&](const test::TempDir& d) { return identity(d.file("photo.tif")) + "\nphoto.tif\n"; },
         "new"},
        {"a file put in its place since", [&](const test::TempDir&) { return std::string("1 1\nphoto.tif\n"); }, "old"},
        {"a name in another folder",
         [&](const test::TempDir& d) { return identity(d.file("photo.tif")) + "\n../photo.tif\n"; }, "old"},
        {"a malformed note", [&](const test::TempDir&) { return std::string("photo.tif"); }, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::WriteFile(dir.file("photo.tif"), "old");
        test::WriteFile(dir.file(".zv-abc123.new"), "new");
        test::WriteFile(dir.file(".zv-abc123.note"), "zv-in-place 1\n" + c.note(dir));
        RemoveStaleTemporaries(dir.path(), ::time(nullptr) + 2);
        EXPECT_EQ(content(dir.file("photo.tif")), c.photoAfter);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"photo.tif"});
    }
}

// A library or settings file others could have placed or changed is not trusted.
TEST(SafeFile, OwnedSafelyNeedsFileAndFolderClosedToOthers) {
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string lib = dir.file("libstat.so");
    test::WriteFile(lib, "x");
    ::chmod(lib.c_str(), 0644);
    EXPECT_TRUE(OwnedSafely(lib));
    ::chmod(lib.c_str(), 0664);
    EXPECT_FALSE(OwnedSafely(lib));
    ::chmod(lib.c_str(), 0644);
    ::chmod(dir.path().c_str(), 0777);
    EXPECT_FALSE(OwnedSafely(lib));
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_FALSE(OwnedSafely(dir.file("missing.so")));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(lib.c_str(), 4321, 4321), 0);
        EXPECT_FALSE(OwnedSafely(lib));
        EXPECT_FALSE(FolderIsUsersOwn(dir.path()));  // root's folders are the system's
    } else {
        EXPECT_TRUE(FolderIsUsersOwn(dir.path()));
    }
    EXPECT_FALSE(FolderIsUsersOwn("/"));
}

}  // namespace
}  // namespace zv
