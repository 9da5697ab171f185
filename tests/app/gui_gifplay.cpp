// An animated GIF in the main window over the real preload worker and decode pipeline, offscreen:
// it keeps playing while the worker decodes ahead and idles, until the user moves on. The painter
// runs on a test clock that moves a frame at a time, and once on the system's clock with nothing
// but Qt's event loop to bring its frames to the view.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "formats/GIFPainter.h"
#include "platform/classes/sysutils.h"
#include "platform/qt/guidispatcher.h"
#include "platform/system/dialogs.h"
#include "platform/system/threads.h"
#include "gui_fixture.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"
#include "stepclock.h"

namespace zv {
namespace {

void pumpFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        CheckSynchronizeWait(5);
    }
}

// Pumps until done() holds; false after a minute without (a painter that stopped).
template <class Done>
bool pumpUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pumpFor(10);
    }
    return true;
}

class GifPlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::OffscreenApp();
        InstallPreloadServices();
    }
    void TearDown() override { test::EndWindowTest(); }
    // The colour in the middle of the painted view: 'r', 'g', 'b' or '?'.
    static char shownColour(TVisomaMainForm& form) {
        const QImage view = form.rightImage->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor c = view.pixelColor(form.rightImage->width() / 2, form.rightImage->height() / 2);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return 'r';
        if (c.green() > 200 && c.red() < 60 && c.blue() < 60) return 'g';
        if (c.blue() > 200 && c.red() < 60 && c.green() < 60) return 'b';
        return '?';
    }
    // Red, green and blue, 250 ms each, looping for ever, as ImageMagick writes it.
    static bool makeEndlessGif(const std::string& path) {
        return test::RunTool({"convert", "-delay", "25", "-size", "60x40", "xc:red", "xc:lime", "xc:blue", "-loop", "0",
                              path}) == 0;
    }
    static void showInWindow(TVisomaMainForm& form, const std::string& file) {
        test::ShowPlainWindow(form);
        form.OpenFile(file);
    }
    test::TempDir dir_;
};

TEST_F(GifPlayTest, ThreeFramesLoopingForeverKeepPlaying) {
    ZV_REQUIRE_TOOL("convert");
    const std::string gif = dir_.file("b.gif");
    ASSERT_TRUE(makeEndlessGif(gif));
    ASSERT_EQ(test::RunTool({"convert", "-size", "50x30", "xc:gray", dir_.file("a.png")}), 0);
    ASSERT_EQ(test::RunTool({"convert", "-size", "50x30", "xc:gray", dir_.file("c.jpg")}), 0);
    auto owned = std::make_unique<test::TStepClock>();
    test::TStepClock& clock = *owned;
    Viewer().SetGifClock(std::move(owned));
    TVisomaMainForm form;
    showInWindow(form, gif);
    // Past ten seconds on the painter's clock, frame by frame, and past the worker's first idle
    // passes in real time.
    std::string early;
    while (clock.Now() < 10000) {
        ASSERT_TRUE(pumpUntil([&] { return clock.PainterWaiting(); })) << early;
        clock.Release();
        pumpFor(10);
        early.push_back(shownColour(form));
    }
    pumpFor(3000);
    // Six more frames: each one replaces the one before.
    std::string seen;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(pumpUntil([&] { return clock.PainterWaiting(); })) << seen;
        const char before = shownColour(form);
        clock.Release();
        EXPECT_TRUE(pumpUntil([&] { return shownColour(form) != before; })) << seen;
        seen.push_back(shownColour(form));
    }
    EXPECT_NE(early.find_first_of("rgb"), std::string::npos) << early;
    for (char c : {'r', 'g', 'b'}) EXPECT_EQ(std::count(seen.begin(), seen.end(), c), 2) << seen;
    form.close();
}

TEST_F(GifPlayTest, ATurnOfAGifIsRefusedAtTheKey) {
    // The GIF's painter draws the file's frames as they are: the key says so at once, and no turn
    // is left pending to be reported as unsaved when the user moves on.
    ZV_REQUIRE_TOOL("convert");
    const std::string gif = dir_.file("a.gif");
    ASSERT_TRUE(makeEndlessGif(gif));
    ASSERT_EQ(test::RunTool({"convert", "-size", "50x30", "xc:gray", dir_.file("b.png")}), 0);
    auto owned = std::make_unique<test::TStepClock>();
    test::TStepClock& clock = *owned;
    Viewer().SetGifClock(std::move(owned));
    test::TRecordingDialogs& dialogs = test::InstallRecordingDialogs();
    TVisomaMainForm form;
    showInWindow(form, gif);
    ASSERT_TRUE(pumpUntil([&] { return clock.PainterWaiting(); }));
    form.RotateRLabelClick();
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_EQ(dialogs.Messages[0], "GIF 图片不能旋转：\n" + gif);
    EXPECT_EQ(form.RotationQuarterTurns, 0);
    form.OpenFile(dir_.file("b.png"));
    ASSERT_TRUE(pumpUntil([&] { return form.FileName == dir_.file("b.png") && form.LoadLabel->isHidden(); }));
    EXPECT_EQ(dialogs.Messages.size(), 1u) << dialogs.Messages.back();
    form.close();
    SetDialogService(nullptr);
}

// From one animation to the next, the view shows a picture all along: the one left stays until the
// next one's first frame is painted, never the window's background or an empty canvas.
TEST_F(GifPlayTest, SteppingToTheNextAnimationNeverShowsTheBackground) {
    ZV_REQUIRE_TOOL("convert");
    ASSERT_TRUE(makeEndlessGif(dir_.file("a.gif")));
    ASSERT_TRUE(makeEndlessGif(dir_.file("b.gif")));
    TVisomaMainForm form;
    showInWindow(form, dir_.file("a.gif"));
    ASSERT_TRUE(pumpUntil([&] { return shownColour(form) != '?'; }));
    pumpFor(500);
    for (const std::string next : {"b.gif", "a.gif"}) {
        ViewerNext();
        std::string seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        while (std::chrono::steady_clock::now() < end) {
            seen.push_back(form.rightImage->isHidden() ? 'h' : shownColour(form));
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            CheckSynchronizeWait(1);
        }
        EXPECT_EQ(seen.find_first_not_of("rgb"), std::string::npos) << next << ": " << seen;
        EXPECT_EQ(form.windowTitle().toStdString(), next + " - " + kAppTitle);
    }
    form.close();
}

// Records when the view is painted.
class PaintTimes : public QObject {
public:
    std::vector<std::chrono::steady_clock::time_point> times;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) times.push_back(std::chrono::steady_clock::now());
        return false;
    }
};

// The painter's thread, the dispatcher's wake-up of the GUI thread and the view's repaint on their
// own: nothing here serves the dispatcher's queue or asks the view to paint.
TEST_F(GifPlayTest, OnTheSystemClockEachFrameReachesTheViewThroughTheEventLoop) {
    ZV_REQUIRE_TOOL("convert");
    const std::string gif = dir_.file("b.gif");
    ASSERT_TRUE(makeEndlessGif(gif));
    TVisomaMainForm form;
    showInWindow(form, gif);
    const auto runLoop = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runLoop(1000);
    PaintTimes paints;
    form.rightImage->installEventFilter(&paints);
    const auto start = std::chrono::steady_clock::now();
    runLoop(3000);
    const auto end = std::chrono::steady_clock::now();
    form.rightImage->removeEventFilter(&paints);
    // A frame every 300 ms; a slow machine may drop some, but the view never waits long for one.
    ASSERT_GE(paints.times.size(), 4u);
    auto last = start;
    for (const auto t : paints.times) {
        EXPECT_LT(t - last, std::chrono::milliseconds(1500));
        last = t;
    }
    EXPECT_LT(end - last, std::chrono::milliseconds(1500));
    EXPECT_NE(shownColour(form), '?');
    form.close();
}

}  // namespace
}  // namespace zv
