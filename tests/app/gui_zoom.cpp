// Zoom, pan and view rotation of the main window, offscreen: the ladder and its snap to best fit,
// the scroll ranges, zooming at a point keeps that point, Ctrl-drag panning and quarter turns, and
// the full-size reload of a reduced JPEG, for a command or for a frame composed from the photo.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "decor/decorComposer.h"
#include "decor/frameCommon.h"
#include "decor/frameSet.h"
#include "decor/maskFrame.h"
#include "platform/classes/sysutils.h"
#include "platform/qt/guidispatcher.h"
#include "platform/system/threads.h"
#include "testutil.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"

namespace zv {
namespace {

QApplication& zoomApp() {
    return test::OffscreenApp();
}

TEST(ZoomLadder, StepsAndSnaps) {
    // From 100 with a fit percentage that never snaps, all the way in and out.
    const std::vector<int32_t> in = {120, 144, 173, 208, 250, 300, 360, 432, 518, 622, 746, 895, 1074, 1289, 1289};
    const std::vector<int32_t> out = {83, 69, 58, 48, 40, 33, 28, 23, 19, 16, 13, 11, 9, 8, 7, 6, 5, 5};
    int32_t z = 100;
    for (int32_t want : in) EXPECT_EQ(z = NextZoomStep(z, 1, true), want);
    z = 100;
    for (int32_t want : out) EXPECT_EQ(z = NextZoomStep(z, 1, false), want);

    struct Case {
        int32_t z, fit;
        bool in;
        int32_t want;
    } cases[] = {
        {0, 23, true, 28},    {0, 23, false, 19},  // the first step from best fit starts at the fit
        {83, 90, true, 0},                         // 83 < 90 <= 100: snaps to best fit
        {28, 25, false, 0},                        // 28 > 25 >= 23: snaps from above
        {0, 100, true, 120},  {0, 100, false, 83},   {83, 100, true, 0},
        {120, 100, false, 0}, {100, 100, true, 120},  // leaving the fit percentage upwards is no crossing
        {0, 4, false, 3},                             // the first step out may land below 5
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextZoomStep(c.z, c.fit, c.in), c.want) << c.z << " fit " << c.fit << (c.in ? " in" : " out");
}

class ZoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        zoomApp();
        form_ = std::make_unique<TVisomaMainForm>();
        form_->resize(640, 480);
        form_->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        form_.reset();
        Viewer().ZoomPercent = 0;
    }
    // A picture shown at best fit, standing for what the worker hands over.
    void showPicture(int32_t w, int32_t h, const std::string& name = "p.bmp", const std::string& bytes = "BMxx") {
        test::WriteFile(dir_.file(name), bytes);
        form_->PrepareNewImage();
        Viewer().CurrentBitmap = std::make_unique<TBitmap>(w, h);
        Viewer().FullSizeLoaded = true;
        form_->SetCurrentFileName(dir_.file(name));
        form_->LoadLabel->hide();
        form_->rightImage->show();
        form_->ShowCurrentImage();
    }
    // The skin frame f.png: f.ini with pieces of f.bmp, all of one colour, adding 20 pixels to each
    // side's sum.
    void writeSkinFrame(const char* colour) {
        test::WriteFile(dir_.file("f.ini"),
                        "[Make]\nextraspace=20 20\npic_drawpt=10 10\n[Skin]\nupleft=10 10\nupmid=10 10\n"
                        "upright=10 10\nctleft=10 10\nctright=10 10\nbtleft=10 10\nbtmid=10 10\nbtright=10 10\n");
        ASSERT_EQ(test::RunTool({"convert", "-size", "30x30", std::string("xc:") + colour, dir_.file("f.bmp")}), 0);
    }
    // That skin frame as the one the frame list offers, taken in turn rather than at random.
    void offerSkinFrameOnly() {
        TFrameState& fs = FrameState();
        fs.FrameFileList = std::make_unique<TFrameFileList>();
        fs.FrameFileList->Add(dir_.file("f.png"));
        fs.RandomFrame = false;
        fs.UseCurFrame = false;
    }
    // A 2000 by 1600 JPEG shown as decoded at half size.
    void showReducedJpeg() {
        const std::string jpeg = dir_.file("big.jpg");
        if (!FileExists(jpeg)) {
            ASSERT_EQ(test::RunTool({"convert", "-size", "2000x1600", "gradient:red-blue", jpeg}), 0);
        }
        const std::vector<uint8_t> bytes = test::ReadFile(jpeg);
        showPicture(1000, 800, "big.jpg", std::string(bytes.begin(), bytes.end()));
        Viewer().FullSizeLoaded = false;
    }
    template <typename Done>
    static bool pumpUntil(Done done, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            CheckSynchronizeWait(5);
        }
        return done();
    }
    int32_t vw() const { return form_->rightImage->width(); }
    int32_t vh() const { return form_->rightImage->height(); }
    QScrollBar* h() const { return form_->ScrollBar1; }
    QScrollBar* v() const { return form_->ScrollBar2; }
    void mouse(QEvent::Type type, int x, int y) {
        QMouseEvent e(type, QPointF(x, y), form_->rightImage->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_->rightImage, &e);
    }

    test::TempDir dir_;
    std::unique_ptr<TVisomaMainForm> form_;
};

TEST_F(ZoomTest, ScrollRangesFollowTheZoom) {
    showPicture(1000, 800);
    form_->UpdateScrollBars(200);
    EXPECT_EQ(TVisomaMainForm::ScrollMax(h()), 2000);
    EXPECT_EQ(TVisomaMainForm::ScrollMax(v()), 1600);
    EXPECT_EQ(h()->pageStep(), vw());
    EXPECT_EQ(v()->pageStep(), vh());
    EXPECT_FALSE(h()->isHidden());
    EXPECT_FALSE(v()->isHidden());
    // Half size is 500 by 400: it fits the view, so neither bar shows.
    ASSERT_GT(vw(), 500);
    ASSERT_GT(vh(), 400);
    form_->UpdateScrollBars(50);
    EXPECT_TRUE(h()->isHidden());
    EXPECT_TRUE(v()->isHidden());
    form_->ResetScrollBars();
    EXPECT_EQ(Viewer().ZoomPercent, 0);
    EXPECT_EQ(TVisomaMainForm::ScrollMax(h()), 1000);
    EXPECT_EQ(TVisomaMainForm::ScrollPos(h()), 0);
}

TEST_F(ZoomTest, ZoomAtPointKeepsThePointUnderTheCentre) {
    showPicture(3000, 2000);
    form_->OriginZoomLabelClick();
    ASSERT_EQ(Viewer().ZoomPercent, 100);
    ASSERT_TRUE(form_->ActualSizeMode);
    struct Case {
        int dx, dy, mode;
    } cases[] = {{50, 30, 3}, {200, -100, 1}, {-150, 60, 1}, {80, 80, 2}, {-300, -200, 3}};
    for (const Case& c : cases) {
        const int32_t x = vw() / 2 + c.dx;
        const int32_t y = vh() / 2 + c.dy;
        const int64_t oldMaxX = TVisomaMainForm::ScrollMax(h());
        const int64_t oldMaxY = TVisomaMainForm::ScrollMax(v());
        const int64_t px = TVisomaMainForm::ScrollPos(h()) + x;
        const int64_t py = TVisomaMainForm::ScrollPos(v()) + y;
        const int32_t oldZ = Viewer().ZoomPercent;
        form_->ZoomAtPoint(x, y, c.mode);
        if (c.mode == 1) {
            EXPECT_GT(Viewer().ZoomPercent, oldZ);
        } else if (c.mode == 2) {
            EXPECT_LT(Viewer().ZoomPercent, oldZ);
        } else {
            EXPECT_EQ(Viewer().ZoomPercent, oldZ);
        }
        // The same picture point, now in the new scale, sits at the view's centre (within the range).
        const int64_t maxX = TVisomaMainForm::ScrollMax(h());
        const int64_t maxY = TVisomaMainForm::ScrollMax(v());
        const int64_t wantX = std::clamp<int64_t>(px * maxX / oldMaxX - vw() / 2, 0, maxX - vw());
        const int64_t wantY = std::clamp<int64_t>(py * maxY / oldMaxY - vh() / 2, 0, maxY - vh());
        EXPECT_EQ(TVisomaMainForm::ScrollPos(h()), wantX) << c.dx << "," << c.dy << " mode " << c.mode;
        EXPECT_EQ(TVisomaMainForm::ScrollPos(v()), wantY) << c.dx << "," << c.dy << " mode " << c.mode;
    }
}

TEST_F(ZoomTest, CommandsSetModesAndStopAtTheLimits) {
    showPicture(400, 300);  // smaller than the view: fits at 100
    EXPECT_EQ(form_->FitPercent, 100);
    form_->ZoomInLabelClick();
    EXPECT_EQ(Viewer().ZoomPercent, 120);
    EXPECT_TRUE(form_->ZoomInMode);
    EXPECT_FALSE(form_->BestFitMode);
    EXPECT_EQ(form_->ViewCursor(), 2);
    form_->ZoomOutLabelClick();  // 120 -> 100 snaps to best fit
    EXPECT_EQ(Viewer().ZoomPercent, 0);
    EXPECT_TRUE(form_->ZoomOutMode);
    EXPECT_FALSE(form_->ZoomInMode);
    EXPECT_EQ(form_->ViewCursor(), 3);
    for (int i = 0; i < 40; ++i) form_->ZoomOutLabelClick();
    // Out stops while the picture is still more than 16 pixels on one side.
    EXPECT_GT(Viewer().ZoomPercent * 400 / 100, 16);
    EXPECT_GE(Viewer().ZoomPercent, 5);
    for (int i = 0; i < 40; ++i) form_->ZoomInLabelClick();
    EXPECT_EQ(Viewer().ZoomPercent, 1289);
    form_->BestZoomLabelClick();
    EXPECT_EQ(Viewer().ZoomPercent, 0);
    EXPECT_TRUE(form_->BestFitMode);
    EXPECT_TRUE(h()->isHidden());
    // Esc leaves every mode; clicks on the picture then step instead of zooming.
    form_->ZoomInLabelClick();
    form_->FormKeyDown(VK_ESCAPE, 0);
    EXPECT_FALSE(form_->ZoomInMode || form_->ZoomOutMode || form_->BestFitMode || form_->ActualSizeMode);
}

TEST_F(ZoomTest, BestFitAndActualSizeComeBackAfterAWheelZoom) {
    showPicture(3000, 2000);
    const int32_t fitW = form_->ShownBitmap()->Width(), fitH = form_->ShownBitmap()->Height();
    // Ctrl+wheel zooms without a mode command; best fit must still bring the view back.
    for (uint32_t mods : {ssCtrl, ssShift}) {
        form_->FormMouseWhell(120, mods);
        form_->FormMouseWhell(120, mods);
        ASSERT_NE(Viewer().ZoomPercent, 0);
        EXPECT_FALSE(form_->BestFitMode);
        form_->FormKeyDown('B', ssCtrl);
        EXPECT_EQ(Viewer().ZoomPercent, 0);
        EXPECT_TRUE(form_->BestFitMode);
        EXPECT_TRUE(h()->isHidden() && v()->isHidden());
        EXPECT_EQ(form_->ShownBitmap()->Width(), fitW);
        EXPECT_EQ(form_->ShownBitmap()->Height(), fitH);
    }
    // The same for actual size: a wheel step leaves it, Ctrl+A returns to 100.
    form_->FormKeyDown('A', ssCtrl);
    ASSERT_EQ(Viewer().ZoomPercent, 100);
    form_->FormMouseWhell(-120, ssCtrl);
    ASSERT_LT(Viewer().ZoomPercent, 100);
    form_->FormKeyDown('A', ssCtrl);
    EXPECT_EQ(Viewer().ZoomPercent, 100);
    EXPECT_EQ(form_->ShownBitmap()->Width(), vw());
    // Best fit while already at best fit still renders it (a fresh fit of the same picture).
    form_->BestZoomLabelClick();
    form_->BestZoomLabelClick();
    EXPECT_EQ(Viewer().ZoomPercent, 0);
    EXPECT_EQ(form_->ShownBitmap()->Width(), fitW);
}

TEST_F(ZoomTest, CtrlDragPansWithTheMouse) {
    showPicture(3000, 2000);
    form_->UpdateScrollBars(100);
    form_->ZoomAtPoint(vw() / 2 + 600, vh() / 2 + 400, 3);
    const int32_t x0 = TVisomaMainForm::ScrollPos(h());
    const int32_t y0 = TVisomaMainForm::ScrollPos(v());
    ASSERT_GT(x0, 100);
    const std::string name = form_->FileName;

    form_->FormKeyDown(VK_CONTROL, ssCtrl);
    EXPECT_TRUE(form_->PanMode);
    EXPECT_EQ(form_->ViewCursor(), 1);
    mouse(QEvent::MouseButtonPress, 100, 100);
    EXPECT_TRUE(form_->Dragging);
    mouse(QEvent::MouseMove, 130, 90);
    // The picture follows the mouse: 30 right lowers the position by 30, 10 up raises it by 10.
    EXPECT_EQ(TVisomaMainForm::ScrollPos(h()), x0 - 30);
    EXPECT_EQ(TVisomaMainForm::ScrollPos(v()), y0 + 10);
    // Releasing Ctrl during the drag keeps the hand until the mouse is released.
    form_->FormKeyUp(VK_CONTROL, 0);
    EXPECT_FALSE(form_->PanMode);
    EXPECT_EQ(form_->ViewCursor(), 1);
    mouse(QEvent::MouseMove, 5000, 90);  // far beyond the range: stops at 0
    EXPECT_EQ(TVisomaMainForm::ScrollPos(h()), 0);
    mouse(QEvent::MouseButtonRelease, 5000, 90);
    EXPECT_FALSE(form_->Dragging);
    EXPECT_EQ(form_->ViewCursor(), -21);
    // The drag was no click: the picture did not change.
    EXPECT_EQ(form_->FileName, name);

    // Right with a scroll bar shown pans one page instead of stepping.
    const int32_t before = TVisomaMainForm::ScrollPos(h());
    form_->FormKeyDown(VK_RIGHT, 0);
    EXPECT_EQ(TVisomaMainForm::ScrollPos(h()), before + vw());
    EXPECT_EQ(form_->FileName, name);
}

TEST_F(ZoomTest, QuarterTurnsArePendingAndShowAtBestFit) {
    showPicture(1000, 800);
    form_->UpdateScrollBars(200);
    form_->RotateRLabelClick();
    form_->RotateRLabelClick();
    form_->RotateLLabelClick();
    EXPECT_EQ(form_->RotationQuarterTurns, 1);
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 800);
    EXPECT_EQ(Viewer().CurrentBitmap->Height(), 1000);
    EXPECT_EQ(Viewer().ZoomPercent, 0);
    EXPECT_TRUE(form_->BestFitMode);
    EXPECT_EQ(form_->FitPercent, vh() * 100 / 1000);
    EXPECT_EQ(FrameState().RenderReason, TRenderReason::Rotation);
}

TEST_F(ZoomTest, AGifIsNeitherZoomedNorPanned) {
    showPicture(1000, 800, "a.gif", "GIF89a");
    form_->ZoomInLabelClick();
    EXPECT_EQ(Viewer().ZoomPercent, 0);
    form_->ZoomAtPoint(10, 10, 3);
    EXPECT_EQ(TVisomaMainForm::ScrollPos(h()), 0);
}

TEST_F(ZoomTest, AReducedJpegIsReloadedAtFullSizeBeforeTheFirstStep) {
    ZV_REQUIRE_TOOL("convert");
    showReducedJpeg();
    const int32_t fit = form_->FitPercent;
    ASSERT_GT(fit, 30);
    form_->StepZoom(120);
    ASSERT_TRUE(pumpUntil([&] { return !form_->FullSizeWaiting(); }));
    EXPECT_TRUE(Viewer().FullSizeLoaded);
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 2000);
    EXPECT_EQ(form_->FitPercent, fit * 1000 / 2000);
    EXPECT_EQ(Viewer().ZoomPercent, NextZoomStep(0, fit * 1000 / 2000, true));

    // A reload that fails ends the command: no step, the reduced picture stays, and a turn that
    // could not be made is not left pending.
    showPicture(1000, 800, "broken.jpg", "\xFF\xD8 not a JPEG");
    Viewer().FullSizeLoaded = false;
    form_->ZoomInLabelClick();
    ASSERT_TRUE(pumpUntil([&] { return !form_->FullSizeWaiting(); }));
    EXPECT_EQ(Viewer().ZoomPercent, 0);
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 1000);
    EXPECT_TRUE(form_->LoadLabel->isHidden());
    form_->RotateRLabelClick();
    ASSERT_TRUE(pumpUntil([&] { return !form_->FullSizeWaiting(); }));
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 1000);
    EXPECT_EQ(form_->RotationQuarterTurns, 0);
}

TEST_F(ZoomTest, AFrameThatWantsTheWholePhotoIsComposedFromTheFullSizeJpeg) {
    ZV_REQUIRE_TOOL("convert");
    // A skin frame that adds 20 pixels to each side's sum, and a plain black mask.
    ASSERT_NO_FATAL_FAILURE(writeSkinFrame("green"));
    ASSERT_EQ(test::RunTool({"convert", "-size", "40x32", "xc:black", dir_.file("m.bmp")}), 0);
    TFrame2Setting skin;
    skin.FrameName = dir_.file("f.png");
    struct Row {
        const char* name;
        std::function<bool(TBitmap&)> decorate;
        int32_t w, h;
    } rows[] = {
        {"skin frame", [&](TBitmap& b) { return ApplyDecoration(b, skin, true, TMyExifInfo{}); }, 2020, 1620},
        {"mask frame",
         [&](TBitmap& b) { return DrawMaskFrame(b, dir_.file("m.bmp"), {.Color = clBlue, .ReloadFirst = true}); }, 2000,
         1600},
    };
    for (const Row& r : rows) {
        showReducedJpeg();
        const int32_t fit = form_->FitPercent;
        ASSERT_EQ(Viewer().CurrentBitmap->Width(), 1000) << r.name;
        // The frame decorates the window's picture itself, which the reload brings to full size.
        TBitmap& photo = Viewer().CurrentBitmap.Edit();
        ASSERT_TRUE(r.decorate(photo)) << r.name;
        EXPECT_EQ(photo.Width(), r.w) << r.name;
        EXPECT_EQ(photo.Height(), r.h) << r.name;
        EXPECT_EQ(Viewer().CurrentBitmap.get(), &photo) << r.name;
        EXPECT_TRUE(Viewer().FullSizeLoaded) << r.name;
        EXPECT_EQ(form_->FitPercent, fit * 1000 / 2000) << r.name;
    }
}

// Frames switched on frame the picture on display at once, whatever the window rendered last
// (here a resize, which renders without a frame): from the settings window's OK, from the
// toolbar, and at a start with frames on whose window is maximized while the picture decodes.
TEST_F(ZoomTest, FramesSwitchedOnFrameThePictureOnDisplay) {
    ZV_REQUIRE_TOOL("convert");
    // A skin frame of green pieces that adds 20 pixels to each side's sum.
    ASSERT_NO_FATAL_FAILURE(writeSkinFrame("lime"));
    offerSkinFrameOnly();
    const auto resized = [&] {
        form_->resize(form_->width() + 20, form_->height() + 10);
        QApplication::processEvents();
    };
    struct Row {
        const char* name;
        std::function<void()> run;
    } rows[] = {
        {"settings OK",
         [&] {
             showPicture(400, 300);
             resized();
             FrameState().UseFrame = 1;
             FrameOptionsApplied();
         }},
        {"toolbar",
         [&] {
             showPicture(400, 300);
             resized();
             form_->Button2Click();
         }},
        {"start with frames on, maximized while the picture decodes",
         [&] {
             FrameState().UseFrame = 1;
             Viewer().CurrentBitmap.reset();
             form_->PrepareNewImage();
             resized();
             Viewer().CurrentBitmap = std::make_unique<TBitmap>(400, 300);
             test::WriteFile(dir_.file("p.bmp"), "BMxx");
             form_->SetCurrentFileName(dir_.file("p.bmp"));
             form_->ShowCurrentImage();
         }},
        {"start with frames on, maximized after the first picture",
         [&] {
             FrameState().UseFrame = 1;
             showPicture(400, 300);
             resized();
         }},
    };
    for (const Row& r : rows) {
        FrameState().UseFrame = 0;
        r.run();
        ASSERT_TRUE(pumpUntil([&] { return !form_->FrameComposing(); })) << r.name;
        ASSERT_TRUE(form_->ShownBitmap()) << r.name;
        EXPECT_EQ(form_->ShownBitmap()->Width(), 420) << r.name;
        EXPECT_EQ(form_->ShownBitmap()->Height(), 320) << r.name;
        EXPECT_EQ(form_->ShownBitmap()->GetPixel(3, 3), clLime) << r.name;
    }
    FrameState().UseFrame = 0;
    FrameState().FrameFileList.reset();
    FrameState().ActiveFrameName.clear();
}

// The frame is composed on a worker around the picture as it is shown (a picture shown reduced is
// not decoded at full size for it first); the unframed picture shows meanwhile and the window goes
// on answering. A step while a frame is composed drops that frame: only the frame of the picture
// stepped to ever shows.
TEST_F(ZoomTest, FramesAreComposedOnAWorkerAroundThePictureAsShown) {
    ZV_REQUIRE_TOOL("convert");
    ASSERT_NO_FATAL_FAILURE(writeSkinFrame("lime"));
    offerSkinFrameOnly();
    TFrameState& fs = FrameState();

    // The hook holds each composition until the test lets it go, and notes where it ran and what
    // it framed.
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0, released = 0;
    std::vector<std::thread::id> threads;
    std::vector<std::pair<int32_t, int32_t>> sources;
    SetFrameComposeHookForTesting([&](const TBitmap& source) {
        std::unique_lock<std::mutex> hold(lock);
        const int mine = entered++;
        threads.push_back(std::this_thread::get_id());
        sources.emplace_back(source.Width(), source.Height());
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return released > mine; });
    });
    const auto enteredCount = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return entered;
    };
    const auto release = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++released;
        }
        changed.notify_all();
    };
    const auto isFramed = [&] { return form_->ShownBitmap() && form_->ShownBitmap()->GetPixel(3, 3) == clLime; };
    const auto shownSize = [&] {
        return std::make_pair(form_->ShownBitmap()->Width(), form_->ShownBitmap()->Height());
    };

    fs.UseFrame = 0;
    showReducedJpeg();
    fs.UseFrame = 1;
    FrameOptionsApplied();
    const TRenderGeometry unframed = ComputeRenderGeometry(1000, 800, vw(), vh(), 0, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return enteredCount() == 1; }));
    EXPECT_TRUE(form_->FrameComposing());
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(sources[0], std::make_pair(unframed.DestWidth, unframed.DestHeight)) << "framed as shown";
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 1000);
    // The reduced, unframed picture stays on view, and the window answers meanwhile.
    ASSERT_TRUE(form_->ShownBitmap());
    EXPECT_EQ(shownSize(), std::make_pair(unframed.DestWidth, unframed.DestHeight));
    EXPECT_FALSE(isFramed());
    form_->FormKeyDown(VK_CONTROL, ssCtrl);
    EXPECT_TRUE(form_->PanMode);
    form_->FormKeyUp(VK_CONTROL, 0);
    release();
    ASSERT_TRUE(pumpUntil([&] { return !form_->FrameComposing(); }));
    EXPECT_TRUE(isFramed());
    // The frame is drawn around the picture as it is shown, and the framed picture fitted into
    // the view.
    const auto [fw, fh] = shownSize();
    EXPECT_TRUE(fw <= vw() && fh <= vh() && (fw == vw() || fh == vh())) << fw << "x" << fh;
    EXPECT_NEAR(static_cast<double>(fw) / fh, static_cast<double>(unframed.DestWidth + 20) / (unframed.DestHeight + 20),
                0.005);

    // A step while the frame of the photo is composed: that frame is dropped, and the frame of the
    // picture stepped to shows.
    showReducedJpeg();
    ASSERT_TRUE(pumpUntil([&] { return enteredCount() == 2; }));
    showPicture(300, 200, "q.bmp");
    ASSERT_TRUE(pumpUntil([&] { return enteredCount() == 3; }));
    release();
    bool staleShown = false;
    pumpUntil([&] {
        staleShown = staleShown || (isFramed() && shownSize() != std::make_pair(320, 220));
        return !form_->FrameWorkRunning();
    });
    EXPECT_FALSE(staleShown);
    EXPECT_FALSE(isFramed()) << "the photo's frame landed on the next picture";
    EXPECT_EQ(shownSize(), std::make_pair(300, 200));
    release();
    ASSERT_TRUE(pumpUntil([&] { return !form_->FrameComposing(); }));
    EXPECT_TRUE(isFramed());
    EXPECT_EQ(shownSize(), std::make_pair(320, 220));
    EXPECT_EQ(sources[2], std::make_pair(300, 200));

    SetFrameComposeHookForTesting(nullptr);
    fs.UseFrame = 0;
    fs.FrameFileList.reset();
    fs.ActiveFrameName.clear();
}

TEST_F(ZoomTest, FullSizeReloadsRunBesideTheWindowAndKeepTheirKeys) {
    ZV_REQUIRE_TOOL("convert");
    using Press = std::vector<std::pair<int32_t, uint32_t>>;
    struct Row {
        const char* name;
        Press keys;
        std::function<void(int32_t fit)> check;
    } rows[] = {
        {"+ twice",
         {{VK_ADD, 0}, {VK_ADD, 0}},
         [&](int32_t fit) { EXPECT_EQ(Viewer().ZoomPercent, NextZoomStep(NextZoomStep(0, fit, true), fit, true)); }},
        {"Ctrl+A",
         {{'A', ssCtrl}},
         [&](int32_t) {
             EXPECT_EQ(Viewer().ZoomPercent, 100);
             EXPECT_TRUE(form_->ActualSizeMode);
         }},
        {"Ctrl+K",
         {{'K', ssCtrl}},
         [&](int32_t) {
             EXPECT_EQ(Viewer().CurrentBitmap->Width(), 1600);
             EXPECT_EQ(form_->RotationQuarterTurns, 1);
             form_->RotationQuarterTurns = 0;
         }},
        {"+ then Ctrl+B",
         {{VK_ADD, 0}, {'B', ssCtrl}},
         [&](int32_t) {
             EXPECT_EQ(Viewer().ZoomPercent, 0);
             EXPECT_TRUE(form_->BestFitMode);
         }},
        {"Ctrl+C",
         {{'C', ssCtrl}},
         [&](int32_t) {
             // The photo reaches the clipboard whole, not the reduced picture on the screen.
             const QImage copied = QGuiApplication::clipboard()->image();
             EXPECT_EQ(copied.width(), 2000);
             EXPECT_EQ(copied.height(), 1600);
         }},
    };
    for (const Row& r : rows) {
        showReducedJpeg();
        const int32_t fit = form_->FitPercent;
        for (const auto& [k, mods] : r.keys) form_->FormKeyDown(k, mods);
        // The keys returned before the decode was done: the reduced picture is still on view,
        // under the loading text, and the command has not been applied yet.
        EXPECT_FALSE(Viewer().FullSizeLoaded) << r.name;
        EXPECT_EQ(Viewer().CurrentBitmap->Width(), 1000) << r.name;
        EXPECT_FALSE(form_->LoadLabel->isHidden()) << r.name;
        EXPECT_EQ(form_->LoadLabel->text().toStdString(), LoadingText) << r.name;
        EXPECT_FALSE(form_->rightImage->isHidden()) << r.name;
        ASSERT_TRUE(pumpUntil([&] { return !form_->FullSizeWaiting(); })) << r.name;
        EXPECT_TRUE(Viewer().FullSizeLoaded) << r.name;
        EXPECT_TRUE(form_->LoadLabel->isHidden()) << r.name;
        r.check(fit * 1000 / 2000);
    }

    // Stepping to another picture while the decode runs drops its result.
    showReducedJpeg();
    form_->FormKeyDown(VK_ADD, 0);
    showPicture(500, 400, "next.bmp");
    ASSERT_TRUE(pumpUntil([&] { return !form_->FullSizeReloadRunning(); }));
    QApplication::processEvents();
    CheckSynchronize();
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 500);
    EXPECT_EQ(Viewer().ZoomPercent, 0);
}

TEST_F(ZoomTest, ACopyOnItsWayOutlivesAStepAndAFailureIsTold) {
    ZV_REQUIRE_TOOL("convert");
    test::TRecordingDialogs& dialogs = test::InstallRecordingDialogs();
    QGuiApplication::clipboard()->clear();
    // Ctrl+C, then a step before the full-size decode is done: the photo copied is the one shown
    // at the key, whole, although another picture is on view by the time it arrives.
    showReducedJpeg();
    form_->FormKeyDown('C', ssCtrl);
    showPicture(500, 400, "next.bmp");
    ASSERT_TRUE(pumpUntil([&] { return !form_->FullSizeReloadRunning(); }));
    ASSERT_TRUE(pumpUntil([&] { return !QGuiApplication::clipboard()->image().isNull(); }));
    QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(2000, 1600));
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 500);
    EXPECT_TRUE(form_->LoadLabel->isHidden());
    EXPECT_TRUE(dialogs.Messages.empty());

    // A later copy wins over one still on its way: the picture copied last is on the clipboard.
    showReducedJpeg();
    form_->FormKeyDown('C', ssCtrl);
    showPicture(500, 400, "next.bmp");
    form_->FormKeyDown('C', ssCtrl);
    ASSERT_TRUE(pumpUntil([&] { return !form_->FullSizeReloadRunning(); }));
    QApplication::processEvents();
    CheckSynchronize();
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(500, 400));

    // A photo that cannot be decoded at full size any more: the user is told once, by name.
    QGuiApplication::clipboard()->clear();
    showReducedJpeg();
    test::WriteFile(dir_.file("big.jpg"), "\xff\xd8 no longer a picture");
    form_->FormKeyDown('C', ssCtrl);
    showPicture(500, 400, "next.bmp");
    ASSERT_TRUE(pumpUntil([&] { return !form_->FullSizeReloadRunning(); }));
    QApplication::processEvents();
    CheckSynchronize();
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_NE(dialogs.Messages[0].find("big.jpg"), std::string::npos);
    EXPECT_EQ(dialogs.Types[0], TMsgDlgType::mtError);
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
    std::remove(dir_.file("big.jpg").c_str());

    // Closing drops a copy still on its way, with no word: the window is gone.
    showReducedJpeg();
    form_->FormKeyDown('C', ssCtrl);
    form_.reset();
    QApplication::processEvents();
    CheckSynchronize();
    EXPECT_EQ(dialogs.Messages.size(), 1u);
}

}  // namespace
}  // namespace zv
