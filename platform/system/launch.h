#pragma once
// Starting helper programs. Every program is started from an argument vector, never through a
// shell, so a file name with spaces, quotes or shell characters reaches the program as one
// argument, exactly as it is.

#include <string>
#include <vector>

namespace zv {

// The program argv[0] names: a path with a '/' as it stands, else the first executable of that name
// in $PATH; '' when there is none.
std::string FindProgram(const std::string& name);

// Starts argv detached (its own session; the program is not our child, so nothing has to wait
// for it). True once the program runs; false with error set when it could not be started (not
// found, not executable, ...).
bool LaunchDetached(const std::vector<std::string>& argv, std::string& error);

// Runs argv and waits for it. Returns its exit status (0..255), or -1 when it could not be started
// or ended by a signal (error says why). output receives what it wrote to stdout and stderr.
int RunAndWait(const std::vector<std::string>& argv, std::string& error, std::string* output = nullptr);

// Runs argv and waits for it, its stdout written to outFile ('' discards it) and its stderr
// discarded: for tools whose output is a file's worth of bytes. Returns the exit status, or -1 when
// the program could not be started or ended by a signal.
int RunToFile(const std::vector<std::string>& argv, const std::string& outFile);

enum class TEditorLaunch { Started, NotFound, Refused, Failed };

// The sister editor's name and its place: the program folder.
constexpr const char* kSisterEditorName = "ZalStudio";
std::string SisterEditorPath();
// Opens fileName in the sister editor (the file is its one argument). NotFound when the editor is
// not in the program folder; Refused with the reason (Chinese) in error when it or the program
// folder belongs to someone other than the user or root or others may write it, and it is not run;
// Failed with error when it is there but would not start.
TEditorLaunch LaunchSisterEditor(const std::string& fileName, std::string& error);
// The same, and when the editor is missing or would not start, a box says so (with the editor's
// place, or the reason). True when it started.
bool OpenInSisterEditor(const std::string& fileName);

}  // namespace zv
