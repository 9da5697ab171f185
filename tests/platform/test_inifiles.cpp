/*
 * Checks that two settings-file classes keep other writers' keys, refuse text that would break the
 * line format, and leave an unreadable file untouched. Each test seeds a file in a folder of its
 * own, changes it through TIniFile, which writes at the call, or TMemIniFile, which holds changes
 * until UpdateFile, then reads it back through a new object or as raw bytes. Two tests fork, so
 * what a child finds reaches the parent only through the file or an exit status.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/classes/inifiles.h"
#include "testutil.h"

namespace zv {
namespace {

std::string content(const std::string& path) {
    const auto bytes = test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs body in a child process; returns its exit status.
template <typename F>
int inChild(F body) {
    const pid_t pid = ::fork();
    // _exit ends the child at once, so it never goes on to run the remaining tests or the parent's
    // exit handlers.
    if (pid == 0) ::_exit(body());
    int status = -1;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no real exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Several programs writing one settings file at once keep every key each of them wrote.
TEST(IniFile, ConcurrentWritersKeepEachOthersKeys) {
    test::TempDir dir;
    const std::string path = dir.file("ZalVisomaConfig.ini");
    test::WriteFile(path, "[Keep]\nA=1\n");
    constexpr int kWriters = 4, kKeys = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // No two children share a section, and each child uses one section per class, so a
            // missing key can only have been lost to an overlapping write.
            for (int k = 0; k < kKeys; ++k) {
                TIniFile(path).WriteInteger("W" + std::to_string(w), "K" + std::to_string(k), k);
                TMemIniFile mem(path);
                mem.WriteInteger("M" + std::to_string(w), "K" + std::to_string(k), k);
                mem.UpdateFile();
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
    const TMemIniFile ini(path);
    // The default -1 never equals a k, so a lost key adds 0; a full count is 2 * 4 * 40 = 320.
    int kept = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k)
            kept += (ini.ReadInteger("W" + std::to_string(w), "K" + std::to_string(k), -1) == k) +
                    (ini.ReadInteger("M" + std::to_string(w), "K" + std::to_string(k), -1) == k);
    EXPECT_EQ(kept, 2 * kWriters * kKeys);
    EXPECT_EQ(ini.ReadInteger("Keep", "A", 0), 1);
}

// A memory ini file writes its own changes over what others wrote since it was read.
TEST(IniFile, MemIniUpdateKeepsOthersChanges) {
    test::TempDir dir;
    const std::string path = dir.file("a.ini");
    test::WriteFile(path, "[S]\nOld=1\nGone=1\n");
    TMemIniFile mine(path);
    // This lands after mine has read the file, so UpdateFile can keep it only by looking at the
    // file again.
    TIniFile(path).WriteString("Other", "Key", "theirs");
    mine.WriteString("S", "Mine", "2");
    // The key is still on disk when UpdateFile runs, so the deletion has to be carried over as a
    // change of its own.
    mine.DeleteKey("S", "Gone");
    mine.UpdateFile();
    const TMemIniFile now(path);
    EXPECT_EQ(now.ReadString("Other", "Key", ""), "theirs");
    EXPECT_EQ(now.ReadString("S", "Mine", ""), "2");
    EXPECT_EQ(now.ReadString("S", "Old", ""), "1");
    EXPECT_FALSE(now.ValueExists("S", "Gone"));
}

TEST(IniFile, LineBreaksAndSeparatorsCannotMakeLinesOfTheirOwn) {
    test::TempDir dir;
    const std::string path = dir.file("a.ini");
    test::WriteFile(path, "[FileOption]\nLastCopyDir=/old\n");
    TIniFile ini(path);
    const std::string bad[][3] = {{"FileOption", "LastCopyDir", "/x\n[Frame]\nRandom=1"},
                                  {"FileOption", "LastCopyDir", "/x\r"},
                                  {"FileOption", "Last\nCopyDir", "/x"},
                                  {"File]Option", "LastCopyDir", "/x"},
                                  {"FileOption", "Last=CopyDir", "/x"}};
    // One bad part out of three is enough to refuse the write, and the refusal comes before the
    // file changes by a single byte.
    for (const auto& b : bad) EXPECT_THROW(ini.WriteString(b[0], b[1], b[2]), EWriteError) << b[1] << b[2];
    EXPECT_EQ(content(path), "[FileOption]\nLastCopyDir=/old\n");
    // Brackets, blanks and an equals sign are fine inside a value; only the section and the key
    // are barred from using them above.
    ini.WriteString("FileOption", "LastCopyDir", "/照片 [2024] a=b");
    EXPECT_EQ(TIniFile(path).ReadString("FileOption", "LastCopyDir", ""), "/照片 [2024] a=b");
}

// A settings file that exists but cannot be read is left alone rather than written anew.
TEST(IniFile, UnreadableFileIsNeverWritten) {
    // A folder the unprivileged user can reach (the build tree's scratch folders are private).
    char folder[] = "/tmp/zv-ini-XXXXXX";
    // mkdtemp fills in the X characters in place, which is why folder is a writable array.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::chmod(folder, 0777);
    const std::string path = std::string(folder) + "/ZalStudio.ini";
    test::WriteFile(path, "[Many]\nSections=1\n");
    ::chmod(path.c_str(), 0222);  // writable, not readable
    const int status = inChild([&] {
        // Root reads a file whatever its mode, so the child gives up root first. The group goes
        // before the user, since after setuid the right to change groups is gone.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
        if (::geteuid() == 0) return 2;
        TIniFile ini(path);
        try {
            // The status tells the outcomes apart: 0 for the expected refusal, 3 for another
            // Exception, 1 for a write that went through.
            ini.WriteString("TipRelatedNextTime", "bShow", "0");
        } catch (const EWriteError&) {
            return 0;
        } catch (const Exception&) {
            return 3;
        }
        return 1;
    });
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(content(path), "[Many]\nSections=1\n");
    test::RunTool({"rm", "-rf", folder});
}

}  // namespace
}  // namespace zv
