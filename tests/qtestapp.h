#pragma once
// The one QApplication of a GUI test program: offscreen (unless ZV_SCREENSHOTS asks for pictures
// of a real display), made on first use, with the Qt dispatcher installed so that workers'
// hand-overs reach the event loop.

#include <QApplication>
#include <cstdlib>

#include "platform/qt/guidispatcher.h"

namespace zv::test {

inline QApplication& OffscreenApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "zv_gui_test";
    static char* argv[] = {name, nullptr};
    // Screenshots for people to read are taken on the display the run was given.
    ::setenv("QT_QPA_PLATFORM", "offscreen", std::getenv("ZV_SCREENSHOTS") ? 0 : 1);
    static QApplication* app = new QApplication(argc, argv);
    InstallQtDispatcher();
    return *app;
}

}  // namespace zv::test
