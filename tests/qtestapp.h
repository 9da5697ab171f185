#pragma once
// The one QApplication of a GUI test program: offscreen, made on first use, with the Qt dispatcher
// installed so that workers' hand-overs reach the event loop.

#include <QApplication>
#include <cstdlib>

#include "platform/qt/guidispatcher.h"

namespace zv::test {

inline QApplication& OffscreenApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "zv_gui_test";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    InstallQtDispatcher();
    return *app;
}

}  // namespace zv::test
