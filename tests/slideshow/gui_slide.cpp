// The slideshow window offscreen: the control bar's showing and hiding on a test clock, every key
// and the wheel, the exit returning the file on screen, and the music looping over a real backend.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include "qtestapp.h"
#include "slidefakes.h"
#include "slideshow/mciQt.h"
#include "slideshow/slide.h"
#include "testutil.h"

// The leak checker's suppressions for the audio client library are given in gui_mciQt.cpp, which
// links into the same test program.

namespace zv {
namespace {

using test::TFakeSource;
using test::TTestClock;

template <typename Fn>
bool pumpUntil(Fn&& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A recording backend: the window's own music is not what these tests hear.
struct SilentBackend : TMciBackend {
    bool Open(const std::string&) override { return true; }
    bool Play() override { return true; }
    void Stop() override {}
    void SeekToStart() override {}
    std::string Mode() const override { return "stopped"; }
};

struct FormRig {
    TTestClock clock;
    TFakeSource source{4, 0};
    std::vector<int32_t> counted;
    std::vector<std::string> wallpapers;
    QPoint cursor{5, 5};
    std::unique_ptr<TSlideForm> form;

    // The window opens at size (the window manager's first size) with current on display.
    explicit FormRig(QSize size = QSize(800, 600), TSlidePicture current = test::PictureOf(0, 40)) {
        test::OffscreenApp();
        TSlideFormOptions o;
        o.Timers = [this] { return clock.NewTimer(); };
        o.MusicBackend = [] { return std::make_unique<SilentBackend>(); };
        o.MusicFolder = "/nonexistent/";
        o.CursorPos = [this] { return form->mapToGlobal(cursor); };
        o.Services = std::make_shared<test::TRecordingSlideServices>(counted, wallpapers);
        form = std::make_unique<TSlideForm>(source, current, nullptr, o);
        form->TransView->SetDelay(0);
        form->resize(size);
        form->show();
        // The show starts once the window is up: its first transition runs.
        pumpUntil([this] { return form->Show().Playing && !form->TransView->Busy(); });
    }
    void move(QWidget* w, QPoint p) {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    // The pointer moved through the window system, in the window's coordinates: the widget under
    // it gets its enter, leave and move events as from a user's mouse.
    void pointer(QPoint p) { QTest::mouseMove(form->windowHandle(), p); }
    void key(int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &e);
    }
    void settle() {
        pumpUntil([this] { return !form->TransView->Busy(); });
    }
};

TEST(SlideForm, TheBarShowsOnALargeMoveAndHidesTwoSecondsLater) {
    FormRig rig;
    TSlideForm& f = *rig.form;
    // At creation the bar is up and its timer runs.
    EXPECT_TRUE(f.BarShown());
    rig.clock.Advance(1999);
    EXPECT_TRUE(f.BarShown());
    rig.clock.Advance(1);
    EXPECT_FALSE(f.BarShown());
    EXPECT_TRUE(f.CursorHidden());

    // A move of 10 pixels or less on either axis neither shows the bar nor restarts its timer.
    rig.move(f.TransView, QPoint(10, 300));
    EXPECT_FALSE(f.BarShown());
    rig.move(f.TransView, QPoint(100, 200));
    EXPECT_TRUE(f.BarShown());
    EXPECT_FALSE(f.CursorHidden());
    rig.clock.Advance(1500);
    rig.move(f.TransView, QPoint(105, 260));
    rig.clock.Advance(499);
    EXPECT_TRUE(f.BarShown());
    rig.clock.Advance(1);
    EXPECT_FALSE(f.BarShown()) << "the small move did not restart the timer";

    // With the mouse over the buttons when the timer ends, the bar stays until the next move.
    rig.move(f.TransView, QPoint(300, 400));
    const QRect panel(f.Panel->mapTo(&f, QPoint(0, 0)), f.Panel->size());
    rig.cursor = panel.center();
    rig.clock.Advance(2000);
    EXPECT_TRUE(f.BarShown());
    rig.clock.Advance(10000);
    EXPECT_TRUE(f.BarShown());
    rig.cursor = QPoint(5, 5);
    rig.move(f.TransView, QPoint(20, 20));
    rig.clock.Advance(2000);
    EXPECT_FALSE(f.BarShown());
}

struct KeyCase {
    const char* name;
    int key;
    std::vector<int32_t> counted;
    int32_t indexMove;  // how far the source moved
    const char* shown;  // the file on screen afterwards
    bool barAfter;      // the bar is shown afterwards
    bool playing;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class SlideFormKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(SlideFormKeys, EachKeyDoesItsCommand) {
    const KeyCase& c = GetParam();
    FormRig rig;
    // Two seconds on: the bar hides and the show moves on to f1, loading f2 behind it.
    rig.clock.Advance(2000);
    rig.settle();
    ASSERT_FALSE(rig.form->BarShown());
    ASSERT_EQ(rig.form->LastShownFile(), "f1");
    const int32_t before = rig.source.index;
    rig.counted.clear();
    rig.key(c.key);
    rig.settle();
    EXPECT_EQ(rig.counted, c.counted);
    EXPECT_EQ((rig.source.index - before + 4) % 4, c.indexMove);
    EXPECT_EQ(rig.form->LastShownFile(), c.shown);
    EXPECT_EQ(rig.form->BarShown(), c.barAfter);
    EXPECT_EQ(rig.form->Show().Playing, c.playing);
    EXPECT_TRUE(rig.form->isVisible());
}

// The following picture (f2) is loaded already: next shows it at once, previous goes back two,
// to the one before the picture on screen; the end of either step loads the picture after it.
const KeyCase kKeys[] = {
    {"PageUp", Qt::Key_PageUp, {1004}, 3, "f0", false, true},
    {"Left", Qt::Key_Left, {1004}, 3, "f0", false, true},
    {"Up", Qt::Key_Up, {1004}, 3, "f0", false, true},
    {"PageDown", Qt::Key_PageDown, {1005}, 1, "f2", false, true},
    {"Right", Qt::Key_Right, {1005}, 1, "f2", false, true},
    {"Down", Qt::Key_Down, {1005}, 1, "f2", false, true},
    {"Space", Qt::Key_Space, {1003}, 0, "f1", true, false},
    {"AnyOther", Qt::Key_A, {}, 0, "f1", true, true},
};

INSTANTIATE_TEST_SUITE_P(Keys, SlideFormKeys, testing::ValuesIn(kKeys),
                         [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST(SlideForm, EscapeLeavesOnThePictureOnScreenAndTheWheelSteps) {
    FormRig rig;
    QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(rig.form.get(), &up);
    rig.settle();
    EXPECT_EQ(rig.form->LastShownFile(), "f1");
    QWheelEvent down(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(rig.form.get(), &down);
    rig.settle();
    EXPECT_EQ(rig.counted, (std::vector<int32_t>{1005, 1004}));
    EXPECT_EQ(rig.form->LastShownFile(), "f0");

    rig.key(Qt::Key_Escape);
    EXPECT_FALSE(rig.form->isVisible());
    EXPECT_TRUE(rig.form->Show().Closed);
    EXPECT_FALSE(rig.form->TransView->Threaded);
    EXPECT_EQ(rig.form->LastShownFile(), "f0");
    // Keys after leaving do nothing; the preload ends with the window.
    rig.key(Qt::Key_Right);
    EXPECT_EQ(rig.counted.size(), 2u);
    EXPECT_EQ(rig.source.ends, 0);
    rig.form.reset();
    EXPECT_EQ(rig.source.ends, 1);
}

TEST(SlideForm, RealPointerMovesCrossEveryPartOfTheBarAndItsButtons) {
    FormRig rig;
    TSlideForm& f = *rig.form;
    ASSERT_NE(f.windowHandle(), nullptr);
    ASSERT_TRUE(f.BarShown());
    const QPoint picture(400, 100);
    rig.pointer(picture);
    // Onto the middle of every part of the bar and a little further, then along it through every
    // button's row.
    QList<QWidget*> parts = f.PanelBase->findChildren<QWidget*>();
    parts.prepend(f.PanelBase);
    for (QWidget* w : parts) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QPoint c = w->mapTo(&f, w->rect().center());
        rig.pointer(c);
        rig.pointer(c + QPoint(2, 2));
        ASSERT_TRUE(f.isVisible());
    }
    for (QLabel* l : {f.PreLabel, f.PlayStopLabel, f.CancelLabel}) {
        const int y = l->mapTo(&f, l->rect().center()).y();
        for (int x = 0; x < f.width(); x += 4) rig.pointer(QPoint(x, y));
    }
    rig.pointer(picture);
    ASSERT_TRUE(f.isVisible());

    // Each button shows its hover picture while the pointer is on it and its normal one once the
    // pointer is back over the picture.
    struct Hover {
        QLabel* label;
        QLabel* image;
        const TImageList& list;
        int hover, normal;
    };
    const Hover buttons[] = {{f.PreLabel, f.PreImage, f.PreNextImageList, 1, 0},
                             {f.PlayStopLabel, f.PlayStopImage, f.PlayStopImageList, 4, 3},
                             {f.NextLabel, f.NextImage, f.PreNextImageList, 4, 3},
                             {f.CancelLabel, f.CancelImage, f.CancelImageList, 1, 0}};
    for (const Hover& b : buttons) {
        SCOPED_TRACE(b.label->objectName().toStdString());
        const QPoint c = b.label->mapTo(&f, b.label->rect().center());
        rig.pointer(c - QPoint(3, 3));
        rig.pointer(c);
        EXPECT_EQ(b.image->pixmap().toImage(), b.list.Frames[size_t(b.hover)]);
        rig.pointer(picture);
        EXPECT_EQ(b.image->pixmap().toImage(), b.list.Frames[size_t(b.normal)]);
    }

    // A large move over the bar restarts the bar's timer, as one over the picture does.
    rig.clock.Advance(1500);
    rig.pointer(f.Panel->mapTo(&f, QPoint(10, 10)));
    rig.pointer(f.Panel->mapTo(&f, QPoint(60, 50)));
    rig.clock.Advance(1500);
    EXPECT_TRUE(f.BarShown());

    // A click after moving onto a button runs its command. The show moved on to f1 meanwhile
    // and has f2 ready.
    rig.settle();
    ASSERT_EQ(f.LastShownFile(), "f1");
    const QPoint next = f.NextLabel->mapTo(&f, f.NextLabel->rect().center());
    rig.pointer(next - QPoint(5, 5));
    rig.pointer(next);
    QTest::mouseClick(f.windowHandle(), Qt::LeftButton, Qt::NoModifier, next);
    rig.settle();
    EXPECT_EQ(f.LastShownFile(), "f2");
    rig.pointer(picture);
}

TEST(SlideForm, APictureSmallerThanTheScreenKeepsItsSizeFromTheFirstSlideOn) {
    // The window manager gives the window its full-screen size only after the show has started.
    FormRig rig(QSize(500, 350), std::make_shared<const TBitmap>(600, 400));
    TSlideForm& f = *rig.form;
    f.resize(800, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.TransView->PicRect(), Bounds(100, 100, 600, 400)) << "shown at its size, centred";
    // In a window smaller than the picture it is fitted in, as every later slide would be.
    f.resize(500, 350);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.TransView->PicRect(), Bounds(0, 8, 500, 333));
}

TEST(SlideForm, ButtonsTakeTheirPicturesFromPaintedLists) {
    FormRig rig;
    TSlideForm& f = *rig.form;
    EXPECT_EQ(f.PlayStopImageList.Frames.size(), 6u);
    EXPECT_EQ(f.PreNextImageList.Frames.size(), 6u);
    EXPECT_EQ(f.MusicImageList.Frames.size(), 6u);
    EXPECT_EQ(f.CancelImageList.Frames.size(), 3u);
    // Every state looks different from the others of its button.
    for (const TImageList* l : {&f.PlayStopImageList, &f.PreNextImageList, &f.MusicImageList, &f.CancelImageList})
        for (size_t i = 0; i < l->Frames.size(); ++i)
            for (size_t j = i + 1; j < l->Frames.size(); ++j) EXPECT_NE(l->Frames[i], l->Frames[j]) << i << " " << j;
    // Hovering the next button shows its hover picture; leaving, the normal one.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(f.NextLabel, &enter);
    EXPECT_EQ(f.NextImage->pixmap().toImage(), f.PreNextImageList.Frames[4]);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.NextLabel, &leave);
    EXPECT_EQ(f.NextImage->pixmap().toImage(), f.PreNextImageList.Frames[3]);
    // Without music the music button is disabled and has no hint.
    EXPECT_FALSE(f.MusicLabel->isEnabled());
    EXPECT_TRUE(f.MusicLabel->toolTip().isEmpty());
    EXPECT_EQ(f.PlayStopLabel->toolTip().toStdString(), "暂停幻灯片");
}

TEST(SlideForm, BarClicksAndMenuItemsRunTheirCommands) {
    FormRig rig;
    TSlideForm& f = *rig.form;
    rig.counted.clear();
    auto mouse = [&](QEvent::Type type) {
        const QPointF p(5, 5);
        QMouseEvent e(type, p, QPointF(f.NextLabel->mapToGlobal(p.toPoint())), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.NextLabel, &e);
    };
    mouse(QEvent::MouseButtonPress);
    EXPECT_EQ(f.NextImage->pixmap().toImage(), f.PreNextImageList.Frames[5]) << "pressed";
    mouse(QEvent::MouseButtonRelease);
    EXPECT_EQ(f.NextImage->pixmap().toImage(), f.PreNextImageList.Frames[4]) << "hovered again after the click";
    rig.settle();
    EXPECT_EQ(f.LastShownFile(), "f1");

    // The menu pauses the show while it is open; its next item resumes and steps.
    emit f.PopupMenu->aboutToShow();
    EXPECT_FALSE(f.Show().Playing);
    f.MenuItemNext->trigger();
    rig.settle();
    EXPECT_TRUE(f.Show().Playing);
    EXPECT_EQ(f.LastShownFile(), "f2");
    f.mnSetWallPaper->trigger();
    EXPECT_EQ(rig.wallpapers, (std::vector<std::string>{"wall f2"}));
    f.N1->trigger();
    EXPECT_FALSE(f.isVisible()) << "the editor hand-over leaves the show";
    EXPECT_EQ(rig.counted, (std::vector<int32_t>{1005, 1009, 1005, 1008, 1001}));
}

TEST(SlideForm, MusicLoopsOverTheRealBackend) {
    test::OffscreenApp();
    ZV_REQUIRE_TOOL("sox");
    test::TempDir dir;
    const std::string wav = dir.file("tone \"a\" b.wav");
    ASSERT_EQ(test::RunTool({"sox", "-n", "-r", "8000", "-c", "1", wav, "synth", "0.25", "sine", "660"}), 0);
    TMciLayer layer(&NewQtMciBackend);
    TMciMusicDevice device(layer);
    TSlideMusic music(device);
    int ends = 0;
    bool failed = false;
    music.OnFailed = [&](bool) { failed = true; };
    // Every end of a play is seen; the music itself starts the next round.
    device.OnNotify = [&](const std::string&, int32_t flag, int32_t error) {
        if (flag == MCI_NOTIFY_SUCCESSFUL) ++ends;
        music.MciNotify(flag, error);
    };
    ASSERT_TRUE(music.OpenMusic(wav));
    pumpUntil([&] { return ends >= 2 || failed; }, 20000);
    if (failed && ends == 0) GTEST_SKIP() << "no audio backend plays WAV here";
    EXPECT_GE(ends, 2) << "played to its end, then again from the start";
    music.StopMusic();
    music.CloseMusic();
    EXPECT_FALSE(layer.IsOpen("mid"));
}

}  // namespace
}  // namespace zv
