#pragma once
// The one record of failures that the program handles without passing them on: a worker's
// decode that raised, a settings file that could not be written, a notice that failed. Off the
// GUI each is one line on the standard error stream ("zalvisoma: <where>: <file>: <reason>"); at
// the Qt boundary platform/qt/qtguard.h writes the same line through qWarning. What the user must
// see is shown by the caller as well.

#include <string>

namespace zv {

// Call only inside a catch block: the message of the exception being handled, or "unknown
// exception". Never raises.
std::string CurrentExceptionReason();
// Call only inside a catch block: logs the exception being handled. Never raises.
void LogCurrentException(const char* where, const std::string& file = std::string());
// Logs a failure that came back as a reason rather than an exception (a reader's abort). Never raises.
void LogFailure(const char* where, const std::string& file, const std::string& reason);

}  // namespace zv
