#include "platform/qt/guidispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/system/threads.h"

namespace zv {

void InstallQtDispatcher() {
    SetMainThread();
    QPointer<QCoreApplication> app = QCoreApplication::instance();
    SetWakeMainThread([app] {
        // invokeMethod with a context object is safe from any thread; the call runs on the
        // context's (the GUI) thread.
        if (QCoreApplication* a = app.data())
            QMetaObject::invokeMethod(
                a, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });
    // Calls queued before the dispatcher existed are served on the first turn.
    if (app)
        QMetaObject::invokeMethod(
            app.data(), [] { CheckSynchronize(); }, Qt::QueuedConnection);
}

void RemoveQtDispatcher() {
    SetWakeMainThread(nullptr);
}

}  // namespace zv
