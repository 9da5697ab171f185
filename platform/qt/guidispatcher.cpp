#include "platform/qt/guidispatcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <cstdint>

#include "platform/system/threads.h"

namespace zv {

namespace {

// A worker wakes the GUI thread by adding to an eventfd, whose notifier, made on the GUI thread,
// serves the queue. No Qt object is made on a worker or handed from it to the GUI thread, so every
// hand-over goes through the dispatcher's own lock, which the thread checker sees. The descriptor
// stays open for the life of the process: a wake already taken from the dispatcher may still
// reach it after the dispatcher is removed.
int wakeDescriptor() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

QPointer<QSocketNotifier>& wakeNotifier() {
    static QPointer<QSocketNotifier> notifier;
    return notifier;
}

void wake(int fd) {
    const uint64_t one = 1;
    // A write refused because the counter is full leaves the descriptor readable all the same.
    const ssize_t written = write(fd, &one, sizeof one);
    (void)written;
}

}  // namespace

void InstallQtDispatcher() {
    SetMainThread();
    QCoreApplication* app = QCoreApplication::instance();
    const int fd = wakeDescriptor();
    if (fd < 0) {
        // Without an eventfd the GUI thread is woken through Qt's own event queue.
        QPointer<QCoreApplication> target = app;
        SetWakeMainThread([target] {
            if (QCoreApplication* a = target.data())
                QMetaObject::invokeMethod(
                    a, [] { CheckSynchronize(); }, Qt::QueuedConnection);
        });
        return;
    }
    if (app && !wakeNotifier()) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd] {
            uint64_t count = 0;
            // Nothing to read means an earlier turn took the count; the queue is served all the same.
            const ssize_t got = read(fd, &count, sizeof count);
            (void)got;
            CheckSynchronize();
        });
        wakeNotifier() = notifier;
    }
    SetWakeMainThread([fd] { wake(fd); });
    // Calls queued before the dispatcher existed are served on the first turn.
    wake(fd);
}

void RemoveQtDispatcher() {
    SetWakeMainThread(nullptr);
    delete wakeNotifier().data();
}

}  // namespace zv
