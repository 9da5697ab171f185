#include "platform/system/settingsHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/classes/safefile.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"
#include "platform/system/dialogs.h"
#include "platform/system/paths.h"

namespace zv {

namespace {

std::atomic<bool> settingReported{false};

// The program folder belongs to the user, and only the user may write in it: whatever others
// could put there must not become this user's settings.
bool ownedByUser(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return ::access(folder.c_str(), W_OK) == 0;
}

// How far a settings file found in the other folder may be trusted.
enum class TLeftFileTrust {
    None,      // someone else's, or open to others: not read at all
    ReadOnly,  // the system's (root's) defaults: read where they are, never made the user's own
    Own,       // the user's: copied into the settings folder
};

TLeftFileTrust trustOf(const std::string& file) {
    // Both the file and the folder holding it must be closed to others; a link counts as the file
    // it leads to.
    if (!OwnedSafely(file)) return TLeftFileTrust::None;
    const std::string real = ResolveTargetFile(file);
    struct stat st {
    }, dir{};
    if (::stat(real.c_str(), &st) != 0 || ::stat(ExtractFilePath(real).c_str(), &dir) != 0) return TLeftFileTrust::None;
    return st.st_uid == ::geteuid() && dir.st_uid == ::geteuid() ? TLeftFileTrust::Own : TLeftFileTrust::ReadOnly;
}

bool copyFile(const std::string& from, const std::string& to) {
    try {
        const std::vector<uint8_t> bytes = ReadFileBytes(from);
        WriteFileAtomic(to, std::string(bytes.begin(), bytes.end()));
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

const std::vector<std::string>& SettingsFileNames() {
    static const std::vector<std::string> names = {"ZalVisomaConfig.ini", "ZalVisomaFrameList.txt", "ZalVisoma.ini",
                                                   "ZalStudio.ini"};
    return names;
}

bool IsPortableInstall() {
    const std::string program = ProgramFolder();
    if (!ownedByUser(program)) return false;
    if (FileExists(program + "portable")) return true;
    for (const std::string& name : SettingsFileNames())
        if (FileExists(program + name)) return true;
    return false;
}

std::string SettingsFolder() {
    return IsPortableInstall() ? ProgramFolder() : ConfigFolder();
}

std::string SettingsFilePath(const std::string& name) {
    const std::string home = SettingsFolder();
    const std::string path = home + name;
    if (FileExists(path)) return path;
    const std::string other = (home == ConfigFolder() ? ProgramFolder() : ConfigFolder()) + name;
    if (!FileExists(other)) return path;
    switch (trustOf(other)) {
        case TLeftFileTrust::None:
            return path;
        case TLeftFileTrust::ReadOnly:
            return other;
        case TLeftFileTrust::Own:
            break;
    }
    return copyFile(other, path) ? path : other;
}

std::string SettingNotSavedText(const std::string& file, const std::string& reason) {
    return "无法保存设置，本次的更改在下次启动时不会保留。\n" + file + "\n" + reason;
}

void ReportSettingNotSaved(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "setting not saved: %s: %s\n", file.c_str(), reason.c_str());
    if (settingReported.exchange(true)) return;
    MessageDlg(SettingNotSavedText(file, reason), TMsgDlgType::mtWarning, mbOK);
}

void ResetSettingReportForTesting() {
    settingReported = false;
}

}  // namespace zv
