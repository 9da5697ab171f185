#include "platform/qt/buswarmup.h"

#include <QDBusConnection>

#include <system_error>

#include "platform/system/launchtrace.h"

namespace zv {

TSessionBusWarmUp::TSessionBusWarmUp() {
    try {
        thread_ = std::thread([] {
            LaunchMark("session-bus-start");
            // Connected or not, the answer is what Qt's own first call gets.
            [[maybe_unused]] const bool connected = QDBusConnection::sessionBus().isConnected();
            LaunchMark("session-bus-end");
        });
    } catch (const std::system_error&) {
    }
}

TSessionBusWarmUp::~TSessionBusWarmUp() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace zv
