#pragma once
// Libraries loaded the first time they are needed, so that they and the libraries they bring along
// are not mapped at every start: the program's own modules, shared libraries beside the executable
// (the music player, the SVG rasteriser), and system libraries opened by soname (GIO, the metafile
// libraries).

#include <cstdio>
#include <string>

namespace zv {

// The program file fileName (a module, the RAW decoder) in the program folder, else in the folder
// the environment variable ZV_PROGRAM_DIR names (the tests, which run from folders of their own,
// point it at the build's program folder). '' with the reason in error when neither holds it, and
// when the file or its folder belongs to someone other than the user or root or may be written by
// others: then the reason, in Chinese, names the file, which is neither run nor loaded.
std::string ProgramFilePath(const std::string& fileName, std::string& error);
// '' when the program file path, in folder, may be run or loaded; else that reason, in Chinese.
std::string ProgramFileRefusal(const std::string& folder, const std::string& path);

// The module fileName (e.g. "zalvisoma-svg.so"), loaded on the first call; nullptr with the
// loader's reason in error when it cannot be had. Any thread.
void* LoadProgramModule(const std::string& fileName, std::string& error);

// The system library soname (e.g. "libgio-2.0.so.0"), with its own dependencies; nullptr with the
// loader's reason in error when it cannot be had.
void* LoadSystemLibrary(const char* soname, std::string& error);

// The address of name in library; nullptr when library is null or lacks it.
void* LibraryAddress(void* library, const char* name);

// Sets to the address of name in library; where that is missing, to nullptr, and error (unless it
// already holds a reason, such as the library's own failure to load) to "<what> lacks <name>".
template <class F>
void LibrarySymbol(void* library, const char* name, const std::string& what, F& to, std::string& error) {
    to = reinterpret_cast<F>(LibraryAddress(library, name));
    if (to == nullptr && error.empty()) error = what + " lacks " + name;
}

// A module's entry point: the call, or nullptr with the reason.
template <class F>
struct TModuleEntry {
    F call = nullptr;
    std::string error;
};

// Loads the module fileName and finds its entry name; a failure is also written to the standard
// error stream, where a user who starts the program from a terminal sees why.
template <class F>
TModuleEntry<F> LoadModuleEntry(const std::string& fileName, const char* name) {
    TModuleEntry<F> entry;
    LibrarySymbol(LoadProgramModule(fileName, entry.error), name, fileName, entry.call, entry.error);
    if (entry.call == nullptr) std::fprintf(stderr, "%s: %s\n", fileName.c_str(), entry.error.c_str());
    return entry;
}

}  // namespace zv
