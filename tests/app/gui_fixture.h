#pragma once
// The main window offscreen over the preload worker with a stand-in decoder, a recording usage
// counter (the ids it receives are read back with counted()) and a recording dialog set: the
// fixture of the command and toolbar tests. Above it, the start and the end that every test of the
// main window shares.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QWheelEvent>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/sysutils.h"
#include "platform/qt/guidispatcher.h"
#include "platform/system/dialogs.h"
#include "platform/system/paths.h"
#include "platform/system/threads.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "platform/system/uStatManager.h"
#include "qtestapp.h"

namespace zv {
namespace test {

// The main window over the real decode pipeline and the preload worker, 640 by 480 and shown.
inline std::unique_ptr<TVisomaMainForm> StartWindowTest() {
    Viewer().SetDecoder(nullptr);
    InstallPreloadServices();
    auto form = std::make_unique<TVisomaMainForm>();
    form->resize(640, 480);
    form->show();
    return form;
}

// Shows the window as a plain one of 600 by 500 rather than maximized, so that a picture's place in
// the view is known.
inline void ShowPlainWindow(TVisomaMainForm& form) {
    form.setWindowState(Qt::WindowNoState);
    form.resize(600, 500);
    form.show();
}

// The end of a test of the main window: the window goes (its close ends the preload workers and
// frees the shared pictures), and the viewer's shared state is given back as a program starts
// with it: no dialogs, the folder-only services, the real GIF clock and decode pipeline, nothing
// shown, no list, lock, cached picture or temporary folder.
inline void EndWindowTest(std::unique_ptr<TVisomaMainForm>* form = nullptr) {
    if (form != nullptr) form->reset();
    SetDialogService(nullptr);
    SetViewerServices(nullptr);
    Viewer().SetGifClock(nullptr);
    Viewer().SetDisplay(nullptr);
    Viewer().SetDecoder(nullptr);
    Viewer().FileList.reset();
    Viewer().PreviewLock.reset();
    Viewer().ImageCache.Clear();
    TempPath.clear();
}
inline void EndWindowTest(std::unique_ptr<TVisomaMainForm>& form) {
    EndWindowTest(&form);
}

// Runs the event loop, serving the threads' synchronous calls, until done() holds or ms have passed.
template <typename Done>
inline bool pumpUntil(Done done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        CheckSynchronizeWait(5);
    }
    return done();
}

}  // namespace test

namespace commands {

inline QApplication& commandsApp() {
    return test::OffscreenApp();
}

// GLib reads XDG_DATA_HOME once per process: every delete here shares one trash.
inline const std::string& trashHome() {
    static test::TempDir dir;
    static const std::string home = [] {
        const std::string h = dir.path() + "data";
        ::setenv("XDG_DATA_HOME", h.c_str(), 1);
        return h;
    }();
    return home;
}

using test::pumpUntil;

class CommandsTest : public ::testing::Test {
protected:
    // Picture n of the folder is 100 + n pixels wide.
    class Decoder : public TPreviewDecoder {
    public:
        std::string ImageType(const std::string& n) override { return UpperCase(ExtractFileExt(n)); }
        std::unique_ptr<TBitmap> Load(const std::string& n, bool& full) override {
            full = true;
            return std::make_unique<TBitmap>(100 + (n[n.size() - 5] - '0'), 60);
        }
    };

    void SetUp() override {
        commandsApp();
        trashHome();
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        SetProgramFolderForTesting(program_.path());
        ::setenv("ZV_STAT_LOG", log_.c_str(), 1);
        if (!manager()) GTEST_SKIP() << "recording counter not built";
        StatManager = manager();
        dialogs_ = &test::InstallRecordingDialogs();
        for (int i = 0; i < 4; ++i) test::WriteFile(file(i), "picture " + std::to_string(i));
        Viewer().SetDecoder(std::make_unique<Decoder>());
        InstallPreloadServices();
        form_ = std::make_unique<TVisomaMainForm>();
        form_->resize(640, 480);
        form_->show();
        form_->OpenFile(file(0));
        ASSERT_TRUE(settled());
        counted();
    }
    void TearDown() override {
        test::EndWindowTest(form_);
        StatManager = nullptr;
        SetProgramFolderForTesting("");
        ::unsetenv("ZV_STAT_LOG");
    }
    static TStatManager* manager() {
        static TStatManager* m = [] {
            auto* made = new TStatManager();
            if (!made->InitFrom(std::string(ZV_PLUGIN_DIR) + "/statplugin_recording.so")) {
                delete made;
                return static_cast<TStatManager*>(nullptr);
            }
            return made;
        }();
        return m;
    }
    std::string file(int i) const { return dir_.file("p" + std::to_string(i) + ".jpg"); }
    bool settled() {
        return pumpUntil(
            [&] { return form_->LoadLabel->isHidden() && Viewer().CurrentBitmap && !form_->FileName.empty(); }, 5000);
    }
    // The ids counted since the last call.
    std::vector<int32_t> counted() {
        std::vector<int32_t> ids;
        std::ifstream in(log_);
        int32_t id = 0, n = 0;
        while (in >> id >> n) ids.push_back(id);
        in.close();
        std::ofstream(log_, std::ios::trunc).close();
        return ids;
    }
    void key(int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, qtKey, mods);
        QApplication::sendEvent(form_.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, mods);
        QApplication::sendEvent(form_.get(), &release);
    }
    void wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(form_.get(), &e);
    }

    test::TempDir dir_, config_, program_, logDir_;
    const std::string log_ = logDir_.file("stat.log");
    test::TRecordingDialogs* dialogs_ = nullptr;
    std::unique_ptr<TVisomaMainForm> form_;
};

}  // namespace commands
}  // namespace zv
