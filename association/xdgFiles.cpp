/*
 * Resolves the user and system folders of the XDG standard from the environment, with defaults
 * when a variable gives nothing usable, and reads and writes whole files for the association code.
 * Each folder comes back with a trailing slash, so callers append relative names directly. Reading
 * tells a missing file from one that failed, which lets a caller start a new file yet leave alone
 * one it could not read.
 */
#include "association/xdgFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>

#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"
#include "platform/classes/sysutils.h"
#include "platform/system/paths.h"

namespace zv::assoc {

// ---- Folders of the XDG Base Directory standard

namespace {

std::string envFolder(const char* name) {
    const char* v = std::getenv(name);
    // Unset, empty and relative values all come back as an empty string, which the callers take as
    // the cue for their default.
    if (v && *v == '/') return IncludeTrailingPathDelimiter(v);
    return {};
}

std::vector<std::string> envFolderList(const char* name, const char* def) {
    const char* v = std::getenv(name);
    std::string all = (v && *v) ? v : def;
    std::vector<std::string> out;
    size_t start = 0;
    // With "<=" an empty item at the very end is still visited, then dropped below. "/a:/b" gives
    // "/a/" and "/b/", and start ends at 6, past the size of 5.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        // Relative entries are invalid by the standard and are ignored.
        if (!item.empty() && item[0] == '/') out.push_back(IncludeTrailingPathDelimiter(item));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string configHome() {
    const std::string v = envFolder("XDG_CONFIG_HOME");
    return v.empty() ? HomeFolder() + ".config/" : v;
}
std::string dataHome() {
    const std::string v = envFolder("XDG_DATA_HOME");
    return v.empty() ? HomeFolder() + ".local/share/" : v;
}
std::vector<std::string> configDirs() {
    return envFolderList("XDG_CONFIG_DIRS", "/etc/xdg");
}
std::vector<std::string> dataDirs() {
    return envFolderList("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
}

std::vector<std::string> allDataDirs() {
    std::vector<std::string> dirs{dataHome()};
    for (const auto& d : dataDirs()) dirs.push_back(d);
    return dirs;
}

// ---- Whole-file reading and writing

ReadStatus readWhole(const std::string& path, std::string& out, size_t cap) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the same file that is then read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > cap) {
        ::close(fd);
        return ReadStatus::Failed;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // The file may grow after fstat, so the cap is applied again to what was really read.
        if (out.size() > cap) {
            ::close(fd);
            return ReadStatus::Failed;
        }
    }
    ::close(fd);
    return ReadStatus::Ok;
}

bool writeWhole(const std::string& path, const std::string& text) {
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        // A link whose target cannot be resolved ends the write here, and the link is left as it
        // is.
        if (::realpath(path.c_str(), resolved) == nullptr) return false;
        target = resolved;
    }
    try {
        WriteFileAtomic(target, text);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool isPlainExtension(const std::string& ext) {
    // Upper case fails the test, so callers lower-case the extension first: "jpg" passes, "JPG"
    // does not.
    if (ext.empty() || ext.size() > 16) return false;
    return std::all_of(ext.begin(), ext.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

}  // namespace zv::assoc
