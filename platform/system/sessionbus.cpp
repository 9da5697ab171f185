#include "platform/system/sessionbus.h"

#include <unistd.h>

#include <cstdlib>

namespace zv {

namespace {

// The launcher the bus library runs: a path built into the library, not looked up.
constexpr const char* kBusLauncher = "/usr/bin/dbus-launch";

}  // namespace

std::string SessionBusAddressToSet(const char* address, const char* runtimeDir, bool launcher, unsigned uid) {
    if ((address != nullptr && address[0] != 0) || launcher) return {};
    const std::string dir =
        runtimeDir != nullptr && runtimeDir[0] == '/' ? std::string(runtimeDir) : "/run/user/" + std::to_string(uid);
    return "unix:path=" + dir + "/bus";
}

void SettleSessionBusAddress() {
    const std::string address =
        SessionBusAddressToSet(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"),
                               ::access(kBusLauncher, X_OK) == 0, ::getuid());
    if (!address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

}  // namespace zv
