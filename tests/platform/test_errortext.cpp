// The reasons quoted in the program's messages: a Chinese text of our own for each system error a
// user meets, the system's text for the rest, and the failures of file writes (settings here)
// carrying their cause to that text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/classes/errortext.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/inifiles.h"
#include "testutil.h"

namespace zv {
namespace {

TEST(ErrorText, EachErrorAUserMeetsHasOurTextAndTheRestTheSystems) {
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {ENOSPC, "磁盘空间不足"},
        {EACCES, "没有权限"},
        {EPERM, "没有权限"},
        {EROFS, "文件系统是只读的"},
        {ENOENT, "文件不存在"},
        {ENOTDIR, "文件不存在"},
        {EFBIG, "文件太大"},
        {EDQUOT, "超出了磁盘配额"},
        {EBUSY, "文件已被更改或正在使用"},
        {ETXTBSY, "文件已被更改或正在使用"},
        {ESTALE, "文件已被更改或正在使用"},
        {EIO, "设备错误"},
        {ENXIO, "设备错误"},
        {ENODEV, "设备错误"},
        {ENAMETOOLONG, std::strerror(ENAMETOOLONG)},
        {EINVAL, std::strerror(EINVAL)},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemErrorText(c.err), c.text) << std::strerror(c.err);

    EXPECT_EQ(ErrorReason(EWriteError("Cannot write \"x\": No space left on device", ENOSPC)), "磁盘空间不足");
    EXPECT_EQ(ErrorReason(EFCreateError("Cannot create file \"x\". Permission denied", EACCES)), "没有权限");
    EXPECT_EQ(ErrorReason(EWriteError("TIFF 文件写入失败。")), "TIFF 文件写入失败。");
    EXPECT_EQ(ErrorReason(std::runtime_error("plain")), "plain");
}

// A settings file on a full disk, on a read-only file system and in a folder the user may not write:
// the write fails with the cause, in the user's language.
TEST(ErrorText, SettingsThatCannotBeWrittenSayWhyInChinese) {
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"full", "磁盘空间不足"}, {"read-only", "文件系统是只读的"}, {"no permission", "没有权限"}};
    int ran = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string folder = dir.file("settings");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string which = c.name;
        const std::string report = test::InChild([&]() -> std::string {
            if (which == "full" || which == "read-only") {
                if (!test::MountSmallTmpfs(folder, which == "read-only")) return "skip";
                if (which == "full") {
                    test::WriteFile(folder + "/ZalStudio.ini", "[A]\nB=1\n");
                    test::FillUp(folder);
                }
            } else if (!test::DropWriteAccess(folder)) {
                return "skip";
            }
            try {
                TIniFile ini(folder + "/ZalStudio.ini");
                ini.WriteString("FileOption", "LastCopyDir", std::string(8192, 'd'));
                return "written";
            } catch (const std::exception& e) {
                return ErrorReason(e);
            }
        });
        if (report == "skip") continue;
        ++ran;
        EXPECT_EQ(report, c.reason);
    }
    if (ran == 0) GTEST_SKIP() << "no small disk and no way to lose a permission here";
}

}  // namespace
}  // namespace zv
