/*
 * Copies real files between temporary folders and checks the outcome together with what is left on
 * disk: content, mode, date and the list of names in the target folder. That list is how leftover
 * temporary files are caught. Some failures are produced for real, with small or read-only file
 * systems and lost permissions, and such tests are skipped where the setup is not possible. Others
 * come from a replacement write function set through a global hook, which has to be reset after
 * the copy so that later tests write normally.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system/filecopy.h"
#include "testutil.h"

namespace zv {
namespace {

// Hidden names are included, so a temporary file with a leading dot is found too. The order is
// that of readdir, which is unspecified, so callers compare lists of one name or just the count. A
// folder that cannot be opened gives an empty list.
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

std::string content(const std::string& path) {
    const auto bytes = test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(FileCopy, CopyKeepsBytesModeAndDateAndLeavesNoTemporary) {
    test::TempDir from, to;
    std::string data(3 << 20, '\0');  // more than one copy buffer
    // The first term repeats every 256 bytes; the second moves the pattern on by one every 4096
    // bytes. Neighbouring 4 KiB blocks therefore differ, and a repeated or swapped one shows in
    // the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 12));
    test::WriteFile(from.file("big photo.jpg"), data);
    ::chmod(from.file("big photo.jpg").c_str(), 0640);
    // The first entry is the access time, the second the modification time. They differ, so a copy
    // that mixed them up would fail the check on st_mtim.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ::utimensat(AT_FDCWD, from.file("big photo.jpg").c_str(), times, 0);

    const TCopyOutcome out = CopyFileToFolder(from.file("big photo.jpg"), to.path(), nullptr);
    ASSERT_EQ(out.Result, TCopyResult::Done) << out.Error;
    EXPECT_EQ(out.Target, to.file("big photo.jpg"));
    EXPECT_EQ(content(out.Target), data);
    struct stat st {};
    ASSERT_EQ(::stat(out.Target.c_str(), &st), 0);
    // The mask leaves only the permission bits, as st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(entries(to.path()), std::vector<std::string>{"big photo.jpg"});
}

TEST(FileCopy, RefusalsLeaveEverythingAsItWas) {
    test::TempDir from, to;
    const std::string src = from.file("a.jpg");
    test::WriteFile(src, "source");
    test::WriteFile(to.file("ro.jpg"), "read-only target");
    ::chmod(to.file("ro.jpg").c_str(), 0444);
    test::WriteFile(from.file("ro.jpg"), "new");
    ::mkdir(to.file("sub.jpg").c_str(), 0755);
    test::WriteFile(from.file("sub.jpg"), "new");
    test::TempDir linked;
    // Opening the target through this link would reach the source itself, so a copy that truncated
    // its target first would destroy the photo.
    ASSERT_EQ(::symlink(src.c_str(), linked.file("a.jpg").c_str()), 0);
    test::WriteFile(from.file("hard.jpg"), "hard");
    test::TempDir hard;
    // A hard link has no link type to detect; only the same device and inode numbers show that
    // both names mean one file.
    ASSERT_EQ(::link(from.file("hard.jpg").c_str(), hard.file("hard.jpg").c_str()), 0);

    struct Case {
        std::string source, folder, keptFile, keptContent;
    };
    const Case cases[] = {
        {src, from.path(), src, "source"},                                    // onto itself
        {src, linked.path(), src, "source"},                                  // onto a link to itself
        {from.file("hard.jpg"), hard.path(), hard.file("hard.jpg"), "hard"},  // same inode, other name
        {from.file("ro.jpg"), to.path(), to.file("ro.jpg"), "read-only target"},
        {from.file("sub.jpg"), to.path(), "", ""},  // a folder of that name
    };
    int asked = 0;
    for (const Case& c : cases) {
        // The callback counts the question and answers yes, so a refusal cannot be the result of
        // its answer. The count of 0 checked after the loop shows that these cases are turned down
        // before the user is asked.
        const TCopyOutcome out =
            CopyFileToFolder(c.source, c.folder, [&](const std::string&) { return ++asked, true; });
        EXPECT_EQ(out.Result, TCopyResult::Refused) << c.source << " -> " << c.folder;
        EXPECT_FALSE(out.Error.empty());
        if (!c.keptFile.empty()) {
            EXPECT_EQ(content(c.keptFile), c.keptContent) << c.keptFile;
        }
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(entries(to.path()).size(), 2u);  // ro.jpg and sub.jpg, no temporaries
}

TEST(FileCopy, ExistingTargetIsReplacedOnlyWhenTheCallerSaysSo) {
    test::TempDir from, to;
    test::WriteFile(from.file("x.jpg"), "new");
    test::WriteFile(to.file("x.jpg"), "old");
    struct Case {
        bool hasQuestion, answer;
        TCopyResult want;
        const char* content;
    };
    // The replacing case has to come last, because the first two expect the old content to be
    // there still. An empty question counts as a no: an existing file is never replaced without
    // consent.
    const Case cases[] = {{false, false, TCopyResult::Cancelled, "old"},
                          {true, false, TCopyResult::Cancelled, "old"},
                          {true, true, TCopyResult::Done, "new"}};
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        TOverwriteQuestion q;
        if (c.hasQuestion) q = [&](const std::string& t) { return asked.push_back(t), c.answer; };
        EXPECT_EQ(CopyFileToFolder(from.file("x.jpg"), to.path(), q).Result, c.want);
        EXPECT_EQ(content(to.file("x.jpg")), c.content);
        if (c.hasQuestion) {
            EXPECT_EQ(asked, std::vector<std::string>{to.file("x.jpg")});
        }
    }
    // A missing source is a failure, not a refusal.
    EXPECT_EQ(CopyFileToFolder(from.file("missing.jpg"), to.path(), nullptr).Result, TCopyResult::Failed);
    // The name has 250 + 4 = 254 bytes, one below the limit. A temporary name made by adding a
    // longer suffix to it would be too long for the file system, and the copy would fail.
    const std::string longName = std::string(250, 'n') + ".jpg";  // NAME_MAX is 255
    test::WriteFile(from.file(longName), "long");
    EXPECT_EQ(CopyFileToFolder(from.file(longName), to.path(), nullptr).Result, TCopyResult::Done);
    EXPECT_EQ(content(to.file(longName)), "long");
}

// A disk that fills up mid-copy: the error is reported, the old target stays, no partial file.
TEST(FileCopy, FullDiskIsReportedWithTheTargetIntact) {
    test::TempDir from, work;
    const std::string mnt = work.file("small");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    // Mounting needs privileges that an ordinary test run may lack.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    test::WriteFile(from.file("p.jpg"), std::string(512 * 1024, 'p'));
    test::WriteFile(mnt + "/p.jpg", "old copy");
    // The answer is yes, so the copy really starts and runs out of room: 512 KiB do not fit in 64
    // KiB. The small old copy must survive that.
    const TCopyOutcome out = CopyFileToFolder(from.file("p.jpg"), mnt, [](const std::string&) { return true; });
    EXPECT_EQ(out.Result, TCopyResult::Failed);
    EXPECT_EQ(out.Error, "磁盘空间不足");
    EXPECT_EQ(content(mnt + "/p.jpg"), "old copy");
    EXPECT_EQ(entries(mnt), std::vector<std::string>{"p.jpg"});
    ::umount2(mnt.c_str(), MNT_DETACH);
}

// A copy into a read-only file system or a folder the user may not write says why in the user's
// language, and leaves nothing there.
TEST(FileCopy, ReadOnlyAndForbiddenFoldersSayWhyInChinese) {
    test::TempDir from, work;
    test::WriteFile(from.file("p.jpg"), "photo");
    int ran = 0;
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only file system" : "no permission");
        const std::string folder = work.file(readOnly ? "ro" : "closed");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        // The folder is prepared, used and listed inside the one callback, and its findings come
        // back as a single string, with "skip" for a setup that was not possible.
        const std::string report = test::InChild([&]() -> std::string {
            if (readOnly ? !test::MountSmallTmpfs(folder, true) : !test::DropWriteAccess(folder)) return "skip";
            const TCopyOutcome out = CopyFileToFolder(from.file("p.jpg"), folder, nullptr);
            return (out.Result == TCopyResult::Failed ? "failed " : "not failed ") + out.Error + " " +
                   std::to_string(entries(folder).size());
        });
        if (report == "skip") continue;
        ++ran;
        // The report joins outcome, reason and number of entries, for example "failed 没有权限 0"; the
        // final 0 says that nothing was left in the folder.
        EXPECT_EQ(report, std::string("failed ") + (readOnly ? "文件系统是只读的" : "没有权限") + " 0");
    }
    // The test counts as skipped only if neither case could be set up; one that ran is enough.
    if (ran == 0) GTEST_SKIP() << "no small disk and no way to lose a permission here";
}

// Follows the contract of write(2), -1 with the cause in errno, so the copy takes its normal error
// path and reports the text for EIO.
ssize_t failingWrite(int, const void*, size_t) {
    errno = EIO;
    return -1;
}

// The target is made by someone else while the copy is being written, after the check found none.
std::string appearingTarget;
// Creates the target on the first write and then clears the name, so later writes of the same copy
// only pass through. The path comes from a variable at namespace scope because the signature is
// that of write and has no room for it.
ssize_t writeWhileTargetAppears(int fd, const void* buffer, size_t count) {
    if (!appearingTarget.empty()) test::WriteFile(appearingTarget, "appeared");
    appearingTarget.clear();
    return ::write(fd, buffer, count);
}

TEST(FileCopy, TargetAppearingDuringTheCopyIsAskedAbout) {
    test::TempDir from, to;
    test::WriteFile(from.file("r.jpg"), "copy");
    for (const bool answer : {false, true}) {
        ::unlink(to.file("r.jpg").c_str());
        // The old target is removed first and the name set again for each round, since the hook
        // empties it. The copy thus starts with no target in sight both times.
        appearingTarget = to.file("r.jpg");
        int asked = 0;
        SetCopyWriteForTesting(writeWhileTargetAppears);
        const TCopyOutcome out =
            CopyFileToFolder(from.file("r.jpg"), to.path(), [&](const std::string&) { return ++asked, answer; });
        SetCopyWriteForTesting(nullptr);
        // Nothing was there at the start, so this one question can only come from a second look
        // once the data was written. On a no, the other party's file must stay as it is.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(out.Result, answer ? TCopyResult::Done : TCopyResult::Cancelled) << out.Error;
        EXPECT_EQ(content(to.file("r.jpg")), answer ? "copy" : "appeared");
        EXPECT_EQ(entries(to.path()).size(), 1u);
    }
}

TEST(FileCopy, WriteErrorRemovesThePartialFile) {
    test::TempDir from, to;
    test::WriteFile(from.file("q.jpg"), "bytes");
    SetCopyWriteForTesting(failingWrite);
    const TCopyOutcome out = CopyFileToFolder(from.file("q.jpg"), to.path(), nullptr);
    SetCopyWriteForTesting(nullptr);
    EXPECT_EQ(out.Result, TCopyResult::Failed);
    EXPECT_EQ(out.Error, "设备错误");
    // There was no target before, so the folder must be empty again: neither a partial file nor a
    // temporary one may stay.
    EXPECT_TRUE(entries(to.path()).empty());
}

}  // namespace
}  // namespace zv
