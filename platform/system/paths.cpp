#include "platform/system/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/classes/sysutils.h"

namespace zv {

namespace {
std::mutex pathMutex;
std::string programFolderOverride;

std::string envFolder(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v == '/') return IncludeTrailingPathDelimiter(v);
    return {};
}

// Removes everything below the folder open as dirFd, and then the entry name in parentFd. Links
// are removed, never followed.
void removeTreeAt(int parentFd, const char* name) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = ::fdopendir(fd)) {
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                struct stat st {};
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                    removeTreeAt(fd, e->d_name);
                else
                    ::unlinkat(fd, e->d_name, 0);
            }
            ::closedir(d);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

void removeTree(const std::string& dir) {
    removeTreeAt(AT_FDCWD, ExcludeTrailingPathDelimiter(dir).c_str());
}

constexpr char kRunFolderPrefix[] = "zalvisoma-";
// Held locked while the run lives: a run folder whose lock can be taken belongs to a run that
// ended without removing it (killed).
constexpr char kRunLockName[] = ".lock";

const time_t kRunStart = std::time(nullptr);

bool isRunFolderName(const std::string& n) {
    const size_t prefix = sizeof(kRunFolderPrefix) - 1;
    return n.size() == prefix + 6 && n.compare(0, prefix, kRunFolderPrefix) == 0;
}

struct RunTemp {
    std::string path;
    ~RunTemp() {
        if (!path.empty()) removeTree(path);
    }
};
RunTemp runTemp;
// Takes X := s up to and including its first '/' and removes it from s.
std::string takeComponent(std::string& s) {
    const size_t slash = s.find('/');
    std::string x = s.substr(0, slash + 1);
    s.erase(0, slash + 1);
    return x;
}

}  // namespace

std::string AppPath;
std::string TempPath;

std::string HomeFolder() {
    std::string h = envFolder("HOME");
    return h.empty() ? std::string("/") : h;
}

std::string ProgramFolder() {
    std::lock_guard<std::mutex> lk(pathMutex);
    if (!programFolderOverride.empty()) return programFolderOverride;
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    return ExtractFilePath(std::string(buf.data(), static_cast<size_t>(n)));
}

void SetProgramFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lk(pathMutex);
    programFolderOverride = folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder);
}

std::string ConfigFolder() {
    std::string base = envFolder("XDG_CONFIG_HOME");
    if (base.empty()) base = HomeFolder() + ".config/";
    const std::string dir = base + "ZalVisoma/";
    ForceDirectories(dir);
    return dir;
}

std::string WindowsFolder() {
    return ConfigFolder();
}

// Where the run folders are made: the user's runtime folder, else /tmp.
static std::string runFolderBase() {
    std::string base = envFolder("XDG_RUNTIME_DIR");
    if (base.empty() || ::access(base.c_str(), W_OK) != 0) base = "/tmp/";
    return base;
}

std::string RunTempFolder() {
    std::lock_guard<std::mutex> lk(pathMutex);
    if (!runTemp.path.empty() && DirectoryExists(runTemp.path)) return runTemp.path;
    const std::string base = runFolderBase();
    std::string pattern = base + kRunFolderPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        pattern = std::string("/tmp/") + kRunFolderPrefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return "/tmp/";
    }
    ::chmod(pattern.c_str(), 0700);
    runTemp.path = pattern + "/";
    // The lock lives as long as the process: its descriptor is never closed.
    const int lockFd = ::open((runTemp.path + kRunLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lockFd >= 0) ::flock(lockFd, LOCK_EX | LOCK_NB);
    return runTemp.path;
}

int RemoveStaleRunFolders() {
    const std::string base = runFolderBase();
    std::string own;
    {
        std::lock_guard<std::mutex> lk(pathMutex);
        own = runTemp.path;
    }
    int removed = 0;
    {
        const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (baseFd < 0) return 0;
        DIR* d = ::fdopendir(baseFd);
        if (!d) {
            ::close(baseFd);
            return 0;
        }
        std::vector<std::string> stale;
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (!isRunFolderName(n) || base + n + "/" == own) continue;
            struct stat st {};
            if (::fstatat(baseFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != ::geteuid())
                continue;
            const int dirFd = ::openat(baseFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dirFd < 0) continue;
            const int lockFd = ::openat(dirFd, kRunLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            bool ended = false;
            if (lockFd >= 0) {
                // A lock taken at once means no living run holds it.
                ended = ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
                ::close(lockFd);
            } else {
                // A folder without a lock file is one of a run of an older version: gone when it
                // is older than this run.
                ended = st.st_mtime < kRunStart;
            }
            ::close(dirFd);
            if (ended) stale.push_back(n);
        }
        for (const std::string& n : stale) {
            removeTreeAt(baseFd, n.c_str());
            ++removed;
        }
        ::closedir(d);
    }
    return removed;
}

std::string MakeRelativePath(const std::string& Base, const std::string& Target) {
    std::string base = Base;
    std::string target = Target;
    if (base.empty() || base.back() != '/') base += '/';
    if (target.empty() || target.back() != '/') target += '/';
    if (base == target) return "./";

    std::string r;
    const bool baseAbs = base.front() == '/';
    const bool targetAbs = target.front() == '/';
    if (baseAbs != targetAbs) {
        r = target;
    } else {
        if (baseAbs) {
            base.erase(0, 1);
            target.erase(0, 1);
        }
        // Paths without a common first component (the other drive of a drive-letter system) keep
        // Target as it is.
        if (base.substr(0, base.find('/')) != target.substr(0, target.find('/'))) {
            r = Target.empty() || Target.back() != '/' ? Target + "/" : Target;
        } else {
            std::string x;
            std::string y;
            bool differ = false;
            while (base.find('/') != std::string::npos && target.find('/') != std::string::npos) {
                x = takeComponent(base);
                y = takeComponent(target);
                if (x != y) {
                    differ = true;
                    break;
                }
            }
            for (char c : base)
                if (c == '/') r += "../";
            r += differ ? "../" + y + target : target;
        }
    }
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

}  // namespace zv
