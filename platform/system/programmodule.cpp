#include "platform/system/programmodule.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/classes/safefile.h"
#include "platform/system/paths.h"

namespace zv {

namespace {

constexpr char kProgramDirVariable[] = "ZV_PROGRAM_DIR";

std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string ProgramFilePath(const std::string& fileName, std::string& error) {
    error.clear();
    const char* variable = std::getenv(kProgramDirVariable);
    const std::string folders[] = {ProgramFolder(), withSlash(variable != nullptr ? variable : "")};
    for (const std::string& folder : folders) {
        const std::string path = folder + fileName;
        struct stat file {};
        if (folder.empty() || ::stat(path.c_str(), &file) != 0) continue;
        error = ProgramFileRefusal(folder, path);
        return error.empty() ? path : std::string();
    }
    error = fileName + " is not beside the program";
    return std::string();
}

std::string ProgramFileRefusal(const std::string& folder, const std::string& path) {
    // What runs in the user's program must be the user's or the system's: a file, or a folder
    // that can be given other files, that anybody else may change is refused. A link is judged
    // by the file it leads to and that file's folder as well.
    struct stat file {};
    const bool safe =
        OwnerAndModeSafe(folder) && ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && OwnedSafely(path);
    if (safe) return {};
    return "不使用程序文件 " + path +
           "：它或它所在的文件夹不属于你或 root，或者其他用户可以改写它，它可能已被别人替换。";
}

void* LoadProgramModule(const std::string& fileName, std::string& error) {
    const std::string path = ProgramFilePath(fileName, error);
    if (path.empty()) return nullptr;
    // RTLD_NOW: a module that cannot be bound fails here, not in the middle of a call.
    if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    const char* why = ::dlerror();
    error = why != nullptr ? why : "it cannot be loaded";
    return nullptr;
}

void* LoadSystemLibrary(const char* soname, std::string& error) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : std::string(soname) + " cannot be loaded";
    }
    return library;
}

void* LibraryAddress(void* library, const char* name) {
    return library != nullptr ? ::dlsym(library, name) : nullptr;
}

}  // namespace zv
