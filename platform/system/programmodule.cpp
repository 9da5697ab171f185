#include "platform/system/programmodule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace zv {

namespace {

// The folder of the running executable, with a trailing '/'; '' when the system does not tell.
std::string executableFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    const std::string exe(path, size_t(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace

void* LoadProgramModule(const std::string& fileName, std::string& error) {
    std::string folders[] = {executableFolder(), std::string(ZV_BUILD_PROGRAM_DIR) + "/"};
    error.clear();
    for (const std::string& folder : folders) {
        if (folder.empty() || ::access((folder + fileName).c_str(), F_OK) != 0) continue;
        // RTLD_NOW: a module that cannot be bound fails here, not in the middle of a call.
        if (void* module = ::dlopen((folder + fileName).c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
        const char* why = ::dlerror();
        error = why != nullptr ? why : "it cannot be loaded";
        return nullptr;
    }
    error = fileName + " is not beside the program";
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
