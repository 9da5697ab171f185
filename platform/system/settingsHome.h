#pragma once
// Where every settings file of the program lives, and how a setting that could not be saved is told.
//
// One rule for all of them (ZalVisomaConfig.ini, ZalVisomaFrameList.txt, ZalVisoma.ini and
// ZalStudio.ini, the switch file shared with the sister editor): they live in the per-user config folder
// ($XDG_CONFIG_HOME/ ZalVisoma/), unless the program folder belongs to the user (and no one else may write in it) and
// holds a file named "portable" or one of these settings files already; then they all live beside
// the program, a portable install. So the files never split between the two folders.
//
// A file that exists only in the other folder (an older version put it there) is still read when
// it and its folder belong to the user and no one else may write them: the first time it is asked
// for, it is copied into the settings folder, and read and written there from then on; where the
// copy cannot be made, it is read where it is. Defaults that belong to root (and are closed to
// others the same way) are read where they are, never copied; a file of anyone else's, or one that
// others could have changed, is not read at all.

#include <string>
#include <vector>

namespace zv {

// The names of the program's settings files.
const std::vector<std::string>& SettingsFileNames();
// True when the program folder is a portable install's (see above).
bool IsPortableInstall();
// The folder every settings file lives in, with a trailing '/'.
std::string SettingsFolder();
// The path to read and write the settings file name (a bare name, no folder).
std::string SettingsFilePath(const std::string& name);

// Tells the user, once per run and in Chinese, that a setting could not be saved: file is the
// settings file, reason what went wrong. Every failure also goes to stderr. The message goes through
// the dialog service (platform/system/dialogs.h), so a test sees it in its recording set.
void ReportSettingNotSaved(const std::string& file, const std::string& reason);
// The text of that message.
std::string SettingNotSavedText(const std::string& file, const std::string& reason);
// Tests start each case as a new run would: the next failure is told again.
void ResetSettingReportForTesting();

}  // namespace zv
