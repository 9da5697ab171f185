#pragma once
// The program's own modules: shared libraries beside the executable that are loaded the first time
// they are needed (the music player, the SVG rasteriser), so that the libraries they bring along
// are not mapped at every start. A test run from another folder finds them in the build's program
// folder.

#include <string>

namespace zv {

// The module fileName (e.g. "zalvisoma-svg.so"), loaded on the first call; nullptr with the
// loader's reason in error when it cannot be had. Any thread.
void* LoadProgramModule(const std::string& fileName, std::string& error);

// The address of name in module, or nullptr with a reason in error.
void* ProgramModuleSymbol(void* module, const char* name, std::string& error);

}  // namespace zv
