// The transition view offscreen: frame sequences, Stop, a second Execute while busy, the end of
// one transition never ending the next, and many Execute/Stop cycles.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <mutex>

#include "qtestapp.h"
#include "slideshow/TransView.h"

namespace zv {
namespace {

TBitmap32 solid(int32_t w, int32_t h, TColor32 c) {
    TBitmap32 b(w, h);
    b.Clear(c);
    return b;
}

// Serves the event loop until done() holds or the time is up.
template <typename Fn>
bool pumpUntil(Fn&& done, int ms = 20000) {
    // The condition is tested before the clock, so one that already holds succeeds without serving
    // an event.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Its handlers keep a pointer to the Recorder, so a test must leave the view idle before the
// Recorder goes out of scope.
struct Recorder {
    // Guards progress, so that OnProgress may be called from a transition's own thread.
    std::mutex m;
    std::vector<int32_t> progress;
    // A transition that runs to its end raises both completes and stops; one cut off by Stop
    // raises stops alone.
    int starts = 0, completes = 0, stops = 0;
    void attach(TTransView& v) {
        v.OnProgress = [this](TCustomTransView& s) {
            std::lock_guard<std::mutex> g(m);
            progress.push_back(s.Progress());
        };
        v.OnStart = [this](TCustomTransView&, const TFrameBitmap&, TFrameBitmap&) { ++starts; };
        v.OnComplete = [this](TCustomTransView&) { ++completes; };
        v.OnStop = [this](TCustomTransView&) { ++stops; };
    }
};

class TransViewTest : public testing::Test {
protected:
    // Qt needs its application object before the first widget is made.
    void SetUp() override { test::OffscreenApp(); }
};

TEST_F(TransViewTest, StepsGiveTheirFrameSequencesThreadedAndNot) {
    for (bool threaded : {true, false})
        for (int32_t step : {4, 3}) {
            TTransView v;
            v.resize(80, 60);
            Recorder r;
            r.attach(v);
            v.Threaded = threaded;
            v.SetDelay(0);
            v.SetStep(step);
            v.SetStyle(5);
            v.SetPicture(solid(40, 30, Color32(255, 0, 0)));
            v.Execute();
            ASSERT_TRUE(pumpUntil([&] { return r.stops > 0; }));
            std::vector<int32_t> want;
            // The last step is cut short at 100. Step 4 gives 4, 8 and so on to 96, then 100,
            // which is 25 frames; step 3 gives 3 to 99, then 100, which is 34.
            for (int32_t p = step; p < 100; p += step) want.push_back(p);
            want.push_back(100);
            EXPECT_EQ(r.progress, want) << "step " << step << (threaded ? " threaded" : "");
            EXPECT_EQ(want.size(), step == 4 ? 25u : 34u);
            EXPECT_EQ(r.completes, 1);
            EXPECT_EQ(r.stops, 1);
            EXPECT_FALSE(v.Busy());
            std::lock_guard<std::recursive_mutex> g(v.Lock);
            // The last pixel of the 40 by 30 picture; the mask drops the top byte, so the colour
            // alone is compared.
            EXPECT_EQ(v.Media().GetPixel(39, 29) & 0xFFFFFF, 0xFF0000u);
        }
}

TEST_F(TransViewTest, PropertiesClampAndReverseRunsDown) {
    TTransView v;
    EXPECT_EQ(v.Style(), 51);
    EXPECT_EQ(v.Step(), 4);
    EXPECT_EQ(v.Delay(), 40);
    v.SetStep(0);
    EXPECT_EQ(v.Step(), 1);
    v.SetStep(250);
    EXPECT_EQ(v.Step(), 100);
    // Unlike a step, which is clamped to 1 to 100, a style out of range is refused and the old one
    // stays. An unknown style name is treated the same way below.
    v.SetStyle(173);
    EXPECT_EQ(v.Style(), 51);
    v.SetStyleName("custom");
    EXPECT_EQ(v.Style(), 0);
    v.SetStyleName("fade");
    EXPECT_EQ(v.Style(), 119);
    v.SetStyleName("no such style");
    EXPECT_EQ(v.Style(), 119);

    Recorder r;
    r.attach(v);
    v.Reverse = true;
    v.SetStep(25);
    v.SetDelay(0);
    v.SetPicture(solid(10, 10, Color32(0, 255, 0)));
    v.Execute();
    ASSERT_TRUE(pumpUntil([&] { return r.stops > 0; }));
    // Counts down from 100 by 25. The starting 100 is not reported, as the 0 is not when running
    // forwards.
    EXPECT_EQ(r.progress, (std::vector<int32_t>{75, 50, 25, 0}));
}

TEST_F(TransViewTest, StopAndSecondExecute) {
    TTransView v;
    v.resize(50, 50);
    Recorder r;
    r.attach(v);
    // At the default step of 4 a run has 25 frames, about 750 ms at this delay, so the view is
    // surely still busy at the checks that follow.
    v.SetDelay(30);
    v.SetPicture(solid(20, 20, Color32(0, 0, 255)));
    v.Execute();
    EXPECT_TRUE(v.Busy());
    v.Execute();  // ignored while busy
    EXPECT_EQ(r.starts, 1);
    v.Stop();
    EXPECT_FALSE(v.Busy());
    // OnStop has been called by the time Stop returns, with no event loop served in between.
    EXPECT_EQ(r.stops, 1);
    EXPECT_EQ(r.completes, 0);
    // The stopped thread's own report of its end must not end the next transition.
    v.Execute();
    EXPECT_TRUE(v.Busy());
    // Gives a late report from the stopped thread its chance to arrive while the second transition
    // is still running.
    for (int k = 0; k < 20; ++k) QCoreApplication::processEvents();
    EXPECT_TRUE(v.Busy());
    EXPECT_EQ(r.stops, 1);
    ASSERT_TRUE(pumpUntil([&] { return r.stops == 2; }));
    EXPECT_EQ(r.completes, 1);
    // Stop when idle does nothing.
    v.Stop();
    EXPECT_EQ(r.stops, 2);
}

TEST_F(TransViewTest, OverDrawStartsFromTheFrameOnlyAtTheSameSize) {
    TTransView v;
    v.resize(40, 40);
    v.Color = Color32(1, 2, 3);
    v.SetDelay(0);
    // One step of 100 without a thread finishes inside Execute. The next Execute would be ignored
    // if the view were still busy, so this test needs no pumping.
    v.SetStep(100);
    v.Threaded = false;
    v.SetPicture(solid(10, 10, Color32(200, 0, 0)));
    v.Execute();
    // The same size starts from the red frame, another size from the background colour.
    TColor32 start = 0;
    // Set after the first transition, so it sees the later two. The screen is read before the
    // first step has drawn on it.
    v.OnStart = [&](TCustomTransView&, const TFrameBitmap&, TFrameBitmap& screen) { start = screen.GetPixel(0, 0); };
    v.SetPicture(solid(10, 10, Color32(0, 200, 0)));
    v.Execute();
    EXPECT_EQ(start & 0xFFFFFF, Color32(200, 0, 0) & 0xFFFFFF);
    v.SetPicture(solid(12, 10, Color32(0, 0, 200)));
    v.Execute();
    EXPECT_EQ(start & 0xFFFFFF, Color32(1, 2, 3) & 0xFFFFFF);
}

TEST_F(TransViewTest, AutoSizeFitsThePictureAndItsFrameExceptWhereTheAlignmentSetsTheSize) {
    struct Case {
        TAlign align;
        int32_t frame, margin;
        // A side that is fitted is the picture plus twice the frame and margin: 30 + 2 * (3 + 2) =
        // 40 wide and 20 + 10 = 30 high. The alignment keeps the other side at 100: the width for
        // top and bottom, the height for left and right, both for alClient.
        QSize want;
    };
    // A 100 by 100 control and a 30 by 20 picture.
    const Case cases[] = {
        {alNone, 0, 0, {30, 20}},   {alNone, 3, 0, {36, 26}},     {alNone, 3, 2, {40, 30}},
        {alTop, 4, 0, {100, 28}},   {alBottom, 4, 0, {100, 28}},  {alLeft, 4, 0, {38, 100}},
        {alRight, 4, 0, {38, 100}}, {alClient, 4, 0, {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << int(c.align) << " frame " << c.frame << " margin " << c.margin);
        TTransView v;
        v.Align = c.align;
        v.SetFrameWidth(c.frame);
        v.setContentsMargins(c.margin, c.margin, c.margin, c.margin);
        v.SetAutoSize(true);
        EXPECT_EQ(v.size(), QSize(100, 100)) << "no picture: the size stays";
        int changes = 0;
        v.OnChange = [&](TCustomTransView& s) {
            ++changes;
            EXPECT_EQ(s.size(), c.want) << "fitted before the change notice";
        };
        v.SetPicture(solid(30, 20, Color32(1, 1, 1)));
        EXPECT_EQ(v.size(), c.want);
        // Fitting the size must not raise a second notice.
        EXPECT_EQ(changes, 1);
    }

    TTransView v;
    v.SetPicture(solid(30, 20, Color32(1, 1, 1)));
    EXPECT_EQ(v.size(), QSize(100, 100)) << "auto-size is off at first";
    int32_t w = 7, h = 8;
    // Reports the fitted size through w and h, replacing the 7 and 8, even while auto-size is off.
    EXPECT_TRUE(v.CanAutoSize(w, h));
    EXPECT_EQ(QSize(w, h), QSize(30, 20));
    v.SetAutoSize(true);
    EXPECT_EQ(v.size(), QSize(30, 20)) << "switched on, it fits at once";
    // A new frame width, or a new picture, fits again; an empty picture leaves the size.
    v.SetFrameWidth(5);
    // 30 + 2 * 5 = 40 and 20 + 2 * 5 = 30. The 50 by 10 picture then gives 60 by 20 in the same
    // way.
    EXPECT_EQ(v.size(), QSize(40, 30));
    v.SetPicture(solid(50, 10, Color32(1, 1, 1)));
    EXPECT_EQ(v.size(), QSize(60, 20));
    v.SetPicture(TBitmap32());
    EXPECT_EQ(v.size(), QSize(60, 20));
    v.Align = alClient;
    w = h = 0;
    // When the answer is no, w and h keep the values passed in.
    EXPECT_FALSE(v.CanAutoSize(w, h));
    EXPECT_EQ(QSize(w, h), QSize(0, 0));
}

TEST_F(TransViewTest, ManyExecuteStopCyclesEndEveryTransitionOnce) {
    TTransView v;
    v.resize(64, 48);
    Recorder r;
    r.attach(v);
    v.SetDelay(1);
    v.SetStep(1);
    const TBitmap32 a = solid(64, 48, Color32(9, 9, 9)), b = solid(64, 48, Color32(250, 250, 250));
    for (int k = 0; k < 1000; ++k) {
        // Runs through styles 1 to kEffectCount and starts again, so 0, the custom style, is left
        // out.
        v.SetStyle(1 + k % kEffectCount);
        v.SetPicture(k % 2 ? a : b);
        v.Execute();
        // Serving events in one round of seven mixes rounds where a stopped thread's report may be
        // delivered with rounds where it has to wait.
        if (k % 7 == 0) QCoreApplication::processEvents();
        v.Stop();
    }
    // An Execute on a busy view is ignored, so 1000 starts also show that every Stop left the view
    // idle.
    EXPECT_EQ(r.starts, 1000);
    EXPECT_EQ(r.stops, 1000);
    // Reports still queued from the stopped threads are delivered now and must not count as
    // further stops.
    for (int k = 0; k < 50; ++k) QCoreApplication::processEvents();
    EXPECT_EQ(r.stops, 1000);
    EXPECT_FALSE(v.Busy());
}

}  // namespace
}  // namespace zv
