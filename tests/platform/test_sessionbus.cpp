#include <gtest/gtest.h>

#include "platform/system/sessionbus.h"

namespace zv {
namespace {

// The user's bus is named only where the bus library would otherwise fork for a launcher that is
// not there; an address of the session's own, or a launcher that can run, is left alone.
TEST(SessionBus, TheStandardPlaceIsNamedOnlyWhereTheLaunchWouldFail) {
    struct Case {
        const char* address;
        const char* runtimeDir;
        bool launcher;
        const char* expected;
    };
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", "/run/user/1000", false, ""},
        {nullptr, "/run/user/1000", true, ""},
        {nullptr, "/run/user/1000", false, "unix:path=/run/user/1000/bus"},
        {"", "/tmp/rt", false, "unix:path=/tmp/rt/bus"},
        {nullptr, nullptr, false, "unix:path=/run/user/1000/bus"},
        {nullptr, "relative", false, "unix:path=/run/user/1000/bus"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionBusAddressToSet(c.address, c.runtimeDir, c.launcher, 1000), c.expected)
            << (c.address ? c.address : "(unset)") << ", " << (c.runtimeDir ? c.runtimeDir : "(unset)");
}

}  // namespace
}  // namespace zv
