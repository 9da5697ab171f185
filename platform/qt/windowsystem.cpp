/*
 * Flushes the XCB connection Qt itself uses, or does nothing without an application or X11.
 */
#include "platform/qt/windowsystem.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

namespace zv {

void FlushWindowSystem() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) xcb_flush(x11->connection());
}

}  // namespace zv
