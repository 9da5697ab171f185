/*
 * Turns the exception being handled into text and prints failures to standard error;
 * LogCurrentException passes that text to LogFailure.
 */
#include "platform/system/faultlog.h"

#include <cstdio>
#include <exception>

namespace zv {

std::string CurrentExceptionReason() {
    try {
        // Rethrows so that the handlers below can match the type; with no exception being handled,
        // this calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Not a std::exception: nothing more is known of it.
    }
    return "unknown exception";
}

void LogCurrentException(const char* where, const std::string& file) {
    LogFailure(where, file, CurrentExceptionReason());
}

void LogFailure(const char* where, const std::string& file, const std::string& reason) {
    if (file.empty())
        std::fprintf(stderr, "zalvisoma: %s: %s\n", where, reason.c_str());
    else
        std::fprintf(stderr, "zalvisoma: %s: %s: %s\n", where, file.c_str(), reason.c_str());
}

}  // namespace zv
