/*
 * Logs the exception being handled as one qWarning line, leaving out the file part when its name
 * is empty.
 */
#include "platform/qt/qtguard.h"

#include <QtGlobal>

#include "platform/system/faultlog.h"

namespace zv {

void WarnCurrentException(const char* where, const std::string& file) {
    const std::string reason = CurrentExceptionReason();
    if (file.empty())
        qWarning("zalvisoma: %s: %s", where, reason.c_str());
    else
        qWarning("zalvisoma: %s: %s: %s", where, file.c_str(), reason.c_str());
}

}  // namespace zv
