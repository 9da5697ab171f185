#pragma once
// Where the program looks for the user's session bus. With no address in the environment, the bus
// library first looks for the user's bus at its standard place and then tries to start one through
// its launcher program, forking the whole program to run it. Where that launcher is not installed
// the attempt can only fail, and the fork stops every thread of a program that is still starting
// while its memory is copied: the standard place is named instead, which the library would have
// tried first, so that the answer (no bus, or the one that is there) comes at once.

#include <string>

namespace zv {

// The address to set, or "" to leave the environment as it is. address: the environment's bus
// address (null when unset); runtimeDir: XDG_RUNTIME_DIR (null when unset); launcher: whether the
// bus library's launcher program can be run; uid: the user's id.
std::string SessionBusAddressToSet(const char* address, const char* runtimeDir, bool launcher, unsigned uid);

// Applies SessionBusAddressToSet to this process's environment. Called before any thread starts.
void SettleSessionBusAddress();

}  // namespace zv
