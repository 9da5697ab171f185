#pragma once
// The folders the program works in.
//
// The program folder holds the resources and the frames; where the settings files live is the
// settings home's to say (platform/system/settingsHome.h).

#include <ctime>
#include <string>

namespace zv {

// The executable's folder, with a trailing '/'.
std::string ProgramFolder();
// $XDG_CONFIG_HOME/ZalVisoma/ (else ~/.config/ZalVisoma/), created when missing.
std::string ConfigFolder();
// Where the platform keeps what Windows keeps in its own folder: the config folder.
std::string WindowsFolder();
// A private folder (mode 0700) made once per run under $XDG_RUNTIME_DIR or /tmp, with a trailing '/'.
// It is removed with its files when the program ends.
std::string RunTempFolder();
// Removes the private folders of earlier runs of this user that ended without removing them (the
// run was killed); the folders of runs still alive stay. Returns how many went.
int RemoveStaleRunFolders();
// The user's home folder with a trailing '/'.
std::string HomeFolder();

// The program folder and the private temporary folder of this run, both with a trailing '/'. The
// main window sets them at its creation (ProgramFolder, RunTempFolder); until then they are empty,
// and tests point them where they like. GUI thread only.
extern std::string AppPath;
extern std::string TempPath;

// Target expressed relative to the folder Base ('/' paths, exact comparison). Paths that share
// no first component (or one absolute, one relative) give Target unchanged.
std::string MakeRelativePath(const std::string& Base, const std::string& Target);

// Tests point the program folder somewhere else.
void SetProgramFolderForTesting(const std::string& folder);

}  // namespace zv
