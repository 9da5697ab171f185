#include "platform/system/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <dirent.h>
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

void removeTree(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string p = dir + n;
            struct stat st {};
            if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(p + "/");
            else
                ::unlink(p.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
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

std::string RunTempFolder() {
    std::lock_guard<std::mutex> lk(pathMutex);
    if (!runTemp.path.empty() && DirectoryExists(runTemp.path)) return runTemp.path;
    std::string base = envFolder("XDG_RUNTIME_DIR");
    if (base.empty() || ::access(base.c_str(), W_OK) != 0) base = "/tmp/";
    std::string pattern = base + "zalvisoma-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        pattern = "/tmp/zalvisoma-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return "/tmp/";
    }
    ::chmod(pattern.c_str(), 0700);
    runTemp.path = pattern + "/";
    return runTemp.path;
}

std::string SettingsFilePath(const std::string& name) {
    const std::string inConfig = ConfigFolder() + name;
    if (FileExists(inConfig)) return inConfig;
    const std::string prog = ProgramFolder();
    if (::access(prog.c_str(), W_OK) == 0) return prog + name;
    return inConfig;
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
