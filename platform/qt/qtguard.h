#pragma once
// The guard of the Qt boundary: every event handler, slot and notice that catches an exception
// (none may cross the event loop) logs it here with qWarning, naming where it happened, the file
// when there is one and the reason; what the user must see it shows itself.

#include <string>

namespace zv {

// Call only inside a catch block. Never raises.
void WarnCurrentException(const char* where, const std::string& file = std::string());

}  // namespace zv
