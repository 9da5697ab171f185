#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/errortext.h"
#include "platform/classes/exceptions.h"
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

// A file of ours goes once nobody holds its lock: its writer is gone, however it ended, even
// within the second it started.
TEST(SafeFile, StaleTemporariesOfOursGoOthersStay) {
    test::TempDir dir;
    const char* names[] = {".zv-a1b2c3.tmp", ".zv-d4e5f6.tmp", ".zv-a1b2c3.tmp.keep", ".zv-notours.tmp", "photo.jpg"};
    for (const char* n : names) test::WriteFile(dir.file(n), "x");
    // A writer at work on .zv-d4e5f6.tmp.
    const int live = ::open(dir.file(".zv-d4e5f6.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    EXPECT_EQ(RemoveStaleTemporaries(dir.path()), 1);
    auto left = entries(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{".zv-a1b2c3.tmp.keep", ".zv-d4e5f6.tmp", ".zv-notours.tmp", "photo.jpg"}));
    ::close(live);
    EXPECT_EQ(RemoveStaleTemporaries(dir.path()), 1);
    EXPECT_EQ(entries(dir.path()).size(), 3u);
}

// Contents of the photos of the interrupted writes: a few pieces of the copy, each page marked.
std::string photoBytes(size_t size, char fill) {
    std::string bytes(size, fill);
    for (size_t i = 0; i < size; i += 4096) bytes[i] = char((i >> 12) ^ uint8_t(fill));
    return bytes;
}

// A photo with a second name in another folder, and what the tests do to its writes.
struct TLinkedPhoto {
    test::TempDir dir, other;
    std::string photo = dir.file("photo.tif"), second = other.file("second.tif");
    explicit TLinkedPhoto(const std::string& before) {
        test::WriteFile(photo, before);
        EXPECT_EQ(::link(photo.c_str(), second.c_str()), 0);
    }
    // Writes after over the photo in a child killed (SIGKILL) at the step its hook stops at.
    void writeKilledAt(const std::string& after, TReplaceStep at, int64_t bytes) const {
        test::InChild([&] {
            SetReplaceFaultForTesting([&](TReplaceStep step, int64_t done) {
                if (step == at && done >= bytes) ::kill(::getpid(), SIGKILL);
                return 0;
            });
            try {
                WriteFileAtomic(photo, after);
            } catch (...) {
                ::_exit(1);
            }
            return std::string();
        });
    }
    bool namesShare() const {
        struct stat a {
        }, b{};
        return ::stat(photo.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_ino == b.st_ino;
    }
    std::string noteName() const {
        for (const std::string& n : entries(dir.path()))
            if (n.size() > 5 && n.substr(n.size() - 5) == ".note") return n;
        return {};
    }
};

// A photo with a second name in another folder is written in place. Wherever the write stops (a
// kill), a whole copy of the photo, old or new, stands in its folder, and the next look into the
// folder, at once, finishes the write or leaves the old photo: never a cut or an empty file under
// either name. The new photo may be as long as the old one, longer or shorter.
TEST(SafeFile, AHardLinkedPhotoSurvivesAWriteStoppedAnywhere) {
    const size_t size = (5u << 19) + 123;  // two and a half pieces of the copy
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
        {"room reserved", TReplaceStep::Reserved, 0, false, true},
        {"after one piece of the copy", TReplaceStep::Copying, 1 << 20, false, true},
        {"after two pieces of the copy", TReplaceStep::Copying, 2 << 20, false, true},
        {"copy synced", TReplaceStep::Copied, 0, false, true},
        {"note removed", TReplaceStep::NoteRemoved, 0, false, true},
        {"not stopped", TReplaceStep::NoteRemoved, -1, false, true},
    };
    const struct {
        const char* what;
        size_t after;
    } sizes[] = {{"as long", size}, {"longer", size + 700001}, {"shorter", size - 1500003}};
    const std::string before = photoBytes(size, 'o');
    for (const auto& length : sizes)
        for (const Stop& stop : stops) {
            SCOPED_TRACE(std::string(stop.what) + ", the new photo " + length.what);
            const std::string after = photoBytes(length.after, 'n');
            TLinkedPhoto linked(before);
            test::InChild([&] {
                if (!stop.writing && stop.bytes >= 0)
                    SetReplaceFaultForTesting([&](TReplaceStep at, int64_t bytes) {
                        if (at == stop.step && bytes >= stop.bytes) ::kill(::getpid(), SIGKILL);
                        return 0;
                    });
                try {
                    ReplaceFileAtomic(linked.photo, [&](TFileStream& out) {
                        for (size_t at = 0; at < after.size(); at += 100000) {
                            if (stop.writing && int64_t(at) >= stop.bytes) ::kill(::getpid(), SIGKILL);
                            out.WriteBuffer(after.data() + at, int64_t(std::min<size_t>(100000, after.size() - at)));
                        }
                    });
                } catch (...) {
                    ::_exit(1);
                }
                return std::string();
            });
            bool whole = false;
            for (const std::string& name : entries(linked.dir.path())) {
                const std::string bytes = content(linked.dir.file(name));
                whole = whole || bytes == before || bytes == after;
            }
            EXPECT_TRUE(whole) << "no whole photo is left in its folder";
            std::vector<TLeftoverCopy> kept;
            RemoveStaleTemporaries(linked.dir.path(), &kept);
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(entries(linked.dir.path()), std::vector<std::string>{"photo.tif"});
            const std::string& expected = stop.newOutcome ? after : before;
            EXPECT_TRUE(content(linked.photo) == expected) << content(linked.photo).size() << " bytes";
            EXPECT_TRUE(content(linked.second) == expected) << content(linked.second).size() << " bytes";
            EXPECT_TRUE(linked.namesShare()) << "the names were parted";
        }
}

// The next start may look into the folder while the writer still works (a second viewer, or the
// same one listing the folder anew): whatever step the writer is at, nothing of its write is
// touched, and it ends as it would have.
TEST(SafeFile, ALiveWritersFilesAreLeftAlone) {
    const size_t size = (5u << 19) + 123;
    const std::string before = photoBytes(size, 'o'), after = photoBytes(size, 'n');
    const std::pair<TReplaceStep, int64_t> pauses[] = {{TReplaceStep::NewCopyNamed, 0},
                                                       {TReplaceStep::NoteWritten, 0},
                                                       {TReplaceStep::Copying, 1 << 20},
                                                       {TReplaceStep::Copied, 0}};
    for (const auto& [step, bytes] : pauses) {
        SCOPED_TRACE(int(step));
        TLinkedPhoto linked(before);
        int paused[2], resume[2];
        ASSERT_EQ(::pipe(paused), 0);
        ASSERT_EQ(::pipe(resume), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            bool once = false;
            SetReplaceFaultForTesting([&](TReplaceStep at, int64_t done) {
                if (at == step && done >= bytes && !once) {
                    once = true;
                    char c = 0;
                    (void)!::write(paused[1], "p", 1);
                    (void)!::read(resume[0], &c, 1);
                }
                return 0;
            });
            try {
                WriteFileAtomic(linked.photo, after);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(paused[1]);
        ::close(resume[0]);
        char c = 0;
        ASSERT_EQ(::read(paused[0], &c, 1), 1);
        auto held = entries(linked.dir.path());
        std::sort(held.begin(), held.end());
        const std::string photoNow = content(linked.photo);
        std::vector<TLeftoverCopy> kept;
        EXPECT_EQ(RemoveStaleTemporaries(linked.dir.path(), &kept), 0);
        EXPECT_TRUE(kept.empty());
        auto left = entries(linked.dir.path());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, held);
        EXPECT_TRUE(content(linked.photo) == photoNow);
        ASSERT_EQ(::write(resume[1], "r", 1), 1);
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(status, 0);
        ::close(paused[0]);
        ::close(resume[1]);
        EXPECT_EQ(entries(linked.dir.path()), std::vector<std::string>{"photo.tif"});
        EXPECT_TRUE(content(linked.second) == after);
    }
}

// A write that fails at any step says why in Chinese. Before the photo's first byte is overwritten
// every name keeps the old picture and nothing of ours is left; after it, the whole new copy is
// kept beside the photo, the message says where, and the next look into the folder puts it in.
TEST(SafeFile, AFailedInPlaceWriteKeepsEveryNameWhole) {
    const size_t size = (5u << 19) + 123;
    const std::string before = photoBytes(size, 'o'), after = photoBytes(size + 5000, 'n');
    const struct {
        const char* what;
        TReplaceStep step;
        int64_t bytes;
        int err;
        bool begun;  // the photo's bytes were being overwritten
    } faults[] = {
        {"naming the new copy", TReplaceStep::NewCopyNamed, 0, ENOSPC, false},
        {"writing the note", TReplaceStep::NoteWritten, 0, ENOSPC, false},
        {"reserving the room", TReplaceStep::Reserved, 0, ENOSPC, false},
        {"reserving on a quota", TReplaceStep::Reserved, 0, EDQUOT, false},
        {"after one piece of the copy", TReplaceStep::Copying, 1 << 20, EIO, true},
        {"syncing the copy", TReplaceStep::Copied, 0, EIO, true},
    };
    const std::map<int, std::string> reasons = {
        {ENOSPC, "磁盘空间不足"}, {EDQUOT, "超出了磁盘配额"}, {EIO, "设备错误"}};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.what);
        TLinkedPhoto linked(before);
        SetReplaceFaultForTesting(
            [&](TReplaceStep at, int64_t bytes) { return at == f.step && bytes >= f.bytes ? f.err : 0; });
        std::string reason;
        std::string kept;
        try {
            WriteFileAtomic(linked.photo, after);
            ADD_FAILURE() << "the write succeeded";
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.ErrorCode(), f.err);
            reason = ErrorReason(e);
            if (const auto* k = dynamic_cast<const EWriteKeptError*>(&e)) kept = k->KeptCopy();
        }
        SetReplaceFaultForTesting(nullptr);
        EXPECT_TRUE(linked.namesShare());
        if (!f.begun) {
            EXPECT_EQ(reason, reasons.at(f.err));
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(entries(linked.dir.path()), std::vector<std::string>{"photo.tif"});
            EXPECT_TRUE(content(linked.photo) == before);
            EXPECT_TRUE(content(linked.second) == before);
            continue;
        }
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(reason, reasons.at(f.err) + "。照片只写入了一部分，完整的新照片保存在：\n" + kept +
                              "\n下次打开它所在的文件夹时会写入照片");
        EXPECT_EQ(kept.substr(0, linked.dir.path().size()), linked.dir.path());
        EXPECT_TRUE(content(kept) == after);
        RemoveStaleTemporaries(linked.dir.path());
        EXPECT_EQ(entries(linked.dir.path()), std::vector<std::string>{"photo.tif"});
        EXPECT_TRUE(content(linked.photo) == after);
        EXPECT_TRUE(content(linked.second) == after);
    }
}

// The finishing of a cut-off write that cannot be done yet (a full disk, a failing device) keeps
// the copy and its note for the next look, and says so; the next look finishes it.
TEST(SafeFile, AFinishThatFailsKeepsTheCopyForTheNextLook) {
    const size_t size = (5u << 19) + 123;
    const std::string before = photoBytes(size, 'o'), after = photoBytes(size + 9000, 'n');
    const std::pair<TReplaceStep, int64_t> failures[] = {
        {TReplaceStep::Reserved, 0}, {TReplaceStep::Copying, 1 << 20}, {TReplaceStep::Copied, 0}};
    for (const auto& [step, bytes] : failures) {
        SCOPED_TRACE(int(step));
        TLinkedPhoto linked(before);
        linked.writeKilledAt(after, TReplaceStep::Copying, 2 << 20);
        const std::string note = linked.noteName();
        ASSERT_FALSE(note.empty());
        const std::string copy = note.substr(0, note.size() - 5) + ".new";
        SetReplaceFaultForTesting(
            [&](TReplaceStep at, int64_t done) { return at == step && done >= bytes ? ENOSPC : 0; });
        std::vector<TLeftoverCopy> kept;
        RemoveStaleTemporaries(linked.dir.path(), &kept);
        SetReplaceFaultForTesting(nullptr);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].Photo, linked.photo);
        EXPECT_EQ(kept[0].Copy, linked.dir.file(copy));
        EXPECT_EQ(kept[0].Reason, "磁盘空间不足，照片还没有写完，下次打开这个文件夹时会再试");
        auto left = entries(linked.dir.path());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{copy, note, "photo.tif"}));
        EXPECT_TRUE(content(linked.dir.file(copy)) == after);

        kept.clear();
        RemoveStaleTemporaries(linked.dir.path(), &kept);
        EXPECT_TRUE(kept.empty());
        EXPECT_EQ(entries(linked.dir.path()), std::vector<std::string>{"photo.tif"});
        EXPECT_TRUE(content(linked.second) == after);
    }
}

// A note of an in-place write is followed only into the file it names, in its own folder, and
// only while that file holds nothing but the old content and the new: a file put in its place
// since (even one given the same inode number), a newer version written through the other name
// after the kill, or a name that leads elsewhere is left as it is. The turned copy that cannot go
// in is kept under a name of the user's beside the photo, and the user learns where.
TEST(SafeFile, AnInterruptedWriteIsFinishedOnlyIntoTheFileItNamed) {
    const size_t size = (5u << 19) + 123;
    const std::string before = photoBytes(size, 'o'), after = photoBytes(size, 'n'), newer = photoBytes(size, 'w');
    const auto noteText = [](const TLinkedPhoto& l) { return content(l.dir.file(l.noteName())); };
    const auto setNote = [](const TLinkedPhoto& l, const std::string& text) {
        test::WriteFile(l.dir.file(l.noteName()), text);
    };
    const auto inodeOf = [](const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return std::to_string(uint64_t(st.st_ino));
    };
    struct Case {
        const char* what;
        std::function<void(const TLinkedPhoto&)> since;  // what happened after the kill
        const std::string* photoAfter;
        const char* keptAs;  // the copy's name of the user's ('' when the write was finished)
        const char* reason;
    };
    const char* const changed = "照片在那次写入中断之后被删除、替换或更改了，旋转后的结果没有写入照片";
    const char* const unreadable = "那次写入留下的记录无法读取，旋转后的结果没有写入照片";
    const std::vector<Case> cases = {
        {"nothing", [](const TLinkedPhoto&) {}, &after, "", ""},
        {"a file put in its place",
         [&](const TLinkedPhoto& l) {
             ::unlink(l.photo.c_str());
             test::WriteFile(l.photo, newer);
         },
         &newer, "photo (旋转后).tif", changed},
        {"a file put in its place under the same inode number",
         [&](const TLinkedPhoto& l) {
             const std::string inode = inodeOf(l.photo);
             ::unlink(l.photo.c_str());
             ::unlink(l.second.c_str());
             test::WriteFile(l.photo, newer);
             std::string text = noteText(l);
             const size_t at = text.find('\n') + 1;
             text.replace(at, text.find(' ', at) - at, inodeOf(l.photo));
             setNote(l, text);
         },
         &newer, "photo (旋转后).tif", changed},
        {"a newer version written through the other name",
         [&](const TLinkedPhoto& l) { test::WriteFile(l.second, newer); }, &newer, "photo (旋转后).tif", changed},
        {"a name in another folder",
         [&](const TLinkedPhoto& l) {
             std::string text = noteText(l);
             text.insert(text.rfind("photo.tif"), "../");
             setNote(l, text);
         },
         nullptr, "旋转后的照片", unreadable},
        {"a malformed note", [&](const TLinkedPhoto& l) { setNote(l, "photo.tif"); }, nullptr, "旋转后的照片",
         unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLinkedPhoto linked(before);
        linked.writeKilledAt(after, TReplaceStep::Copying, 1 << 20);
        ASSERT_FALSE(linked.noteName().empty());
        c.since(linked);
        const std::string photoBefore = content(linked.photo);
        std::vector<TLeftoverCopy> kept;
        RemoveStaleTemporaries(linked.dir.path(), &kept);
        auto left = entries(linked.dir.path());
        std::sort(left.begin(), left.end());
        if (*c.keptAs == '\0') {
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(left, std::vector<std::string>{"photo.tif"});
            EXPECT_TRUE(content(linked.photo) == *c.photoAfter);
            continue;
        }
        EXPECT_TRUE(content(linked.photo) == (c.photoAfter ? *c.photoAfter : photoBefore));
        std::vector<std::string> expected = {"photo.tif", c.keptAs};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        EXPECT_TRUE(content(linked.dir.file(c.keptAs)) == after);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].Copy, linked.dir.file(c.keptAs));
        EXPECT_EQ(kept[0].Reason, c.reason);
        EXPECT_EQ(kept[0].Photo, c.reason == changed ? linked.photo : std::string());
    }
}

// On a disk with room for the new copy but not for the photo to grow, the turn is refused before
// the photo is touched: both names keep the old picture, nothing of ours is left, and the reason
// is Chinese. With room, the same write goes through.
TEST(SafeFile, AFullDiskLeavesEveryNameAsItWas) {
    test::TempDir root;
    const std::string mount = root.file("small");
    ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
    const std::string report = test::InChild([&]() -> std::string {
        if (!test::MountSmallTmpfs(mount, false)) return "skip";
        const std::string photo = mount + "/photo.tif", second = mount + "/second.tif";
        const std::string before = photoBytes(60000, 'o'), after = photoBytes(90000, 'n');
        test::WriteFile(photo, before);
        ::link(photo.c_str(), second.c_str());
        // Room for the copy and its note, and a few pages over, but not for the 30 KB of growth.
        struct statvfs vfs {};
        ::statvfs(mount.c_str(), &vfs);
        const int64_t room = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
        test::WriteFile(mount + "/filler", std::string(size_t(room - 90000 - 4 * 4096), 'f'));
        std::string out;
        try {
            WriteFileAtomic(photo, after);
            out += "written;";
        } catch (const std::exception& e) {
            out += ErrorReason(e) + ";";
        }
        out += content(photo) == before && content(second) == before ? "old;" : "changed;";
        out += std::to_string(entries(mount).size()) + ";";
        ::unlink((mount + "/filler").c_str());
        try {
            WriteFileAtomic(photo, after);
        } catch (const std::exception& e) {
            out += ErrorReason(e) + ";";
        }
        out += content(photo) == after && content(second) == after ? "new;" : "not new;";
        return out + std::to_string(entries(mount).size());
    });
    if (report == "skip") GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(report, "磁盘空间不足;old;3;new;2");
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
