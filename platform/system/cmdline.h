#pragma once
// The program's parameters and the path that a start builds from them.

#include <string>
#include <vector>

namespace zv {

// Kept by main; ParamStr(1..ParamCount()) are the parameters, ParamStr(0) the program.
void SetCommandLine(int argc, const char* const* argv);
int ParamCount();
std::string ParamStr(int index);
std::vector<std::string> Params();

// The folder part of path (up to and including the last '/') followed by the name of the
// directory entry that matches: the exact name when it exists (any kind of entry), else the first
// entry whose name equals it without regard to ASCII letter case (no wildcards). When nothing
// matches, the path as given. A name without a folder part is looked up in the current folder
// and stays relative.
std::string ResolveFileName(const std::string& path);

// The path of a start: the parameters joined with one blank between them (a path split at its
// blanks comes back whole), made absolute against the current folder, then resolved.
std::string CommandLinePath(const std::vector<std::string>& params);

}  // namespace zv
