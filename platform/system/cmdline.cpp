/*
 * Keeps a copy of the program's arguments behind one mutex and builds a file path from parameters.
 * The readers return copies, so a later SetCommandLine cannot change strings a caller holds.
 * CommandLinePath uses just the list passed to it and hands the joined path to ResolveFileName,
 * which consults the file system.
 */
#include "platform/system/cmdline.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/classes/sysutils.h"

namespace zv {

namespace {
std::mutex argsMutex;
std::vector<std::string> args;
}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
    std::lock_guard<std::mutex> lk(argsMutex);
    args.clear();
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

int ParamCount() {
    std::lock_guard<std::mutex> lk(argsMutex);
    // Before SetCommandLine the list is empty, and the count is 0 rather than -1.
    return args.empty() ? 0 : static_cast<int>(args.size()) - 1;
}

std::string ParamStr(int index) {
    std::lock_guard<std::mutex> lk(argsMutex);
    if (index < 0 || static_cast<size_t>(index) >= args.size()) return {};
    return args[static_cast<size_t>(index)];
}

std::vector<std::string> Params() {
    std::lock_guard<std::mutex> lk(argsMutex);
    if (args.size() <= 1) return {};
    return {args.begin() + 1, args.end()};
}

std::string ResolveFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return folder;
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as an exact match.
    if (::lstat(path.c_str(), &st) == 0) return path;
    std::string found;
    if (DIR* d = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            // With only b.jpg in /a/, the path /a/B.JPG becomes /a/b.jpg; among several matches,
            // directory order decides.
            if (SameText(e->d_name, name)) {
                found = e->d_name;
                break;
            }
        }
        ::closedir(d);
    }
    // A name that matches nothing stays as given, so that the window can say which file is
    // missing instead of showing another picture of its folder.
    return found.empty() ? path : folder + found;
}

std::string CommandLinePath(const std::vector<std::string>& params) {
    std::string joined;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) joined += ' ';
        joined += params[i];
    }
    if (joined.empty()) return {};
    if (joined[0] != '/') {
        std::string cwd(4096, '\0');
        if (::getcwd(cwd.data(), cwd.size())) {
            // Cuts the buffer at getcwd's terminating zero, or the padding would end up inside the
            // path. If getcwd fails, the path stays relative.
            cwd.resize(std::char_traits<char>::length(cwd.c_str()));
            joined = IncludeTrailingPathDelimiter(cwd) + joined;
        }
    }
    return ResolveFileName(joined);
}

}  // namespace zv
