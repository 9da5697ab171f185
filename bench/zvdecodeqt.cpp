// zvdecode-qt.so: the Qt start of zvdecode's metafile road. Metafiles are drawn through the
// program's SVG rasteriser, which needs a Qt application; zvdecode loads this module for them
// alone, so that every other decode maps and relocates no Qt library at all.

#include <QGuiApplication>

extern "C" {

// Starts a Qt application without a window system (unless QT_QPA_PLATFORM names one); the handle
// for ZvStopGuiApplication.
void* ZvStartGuiApplication() {
    static int argc = 1;
    static char name[] = "zvdecode";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
}

void ZvStopGuiApplication(void* app) {
    delete static_cast<QGuiApplication*>(app);
}
}
