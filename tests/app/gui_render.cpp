// Opening and rendering a picture: the render geometry and frame tables, and the window offscreen
// opening a JPEG and a PNG through the decode pipeline with a synchronous stand-in for the worker.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "decor/frameSet.h"
#include "platform/classes/sysutils.h"
#include "platform/qt/guidispatcher.h"
#include "platform/system/threads.h"
#include "gui_fixture.h"
#include "testutil.h"
#include "viewer/cannotView.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"
#include "stepclock.h"

namespace zv {
namespace {

QApplication& renderApp() {
    return test::OffscreenApp();
}

// The worker's part done at once on the GUI thread: the folder-only set's list, with the current
// file decoded and handed over as the worker would.
class SyncServices : public TFolderOnlyServices {
public:
    void DisplayCurrentFile(const std::string& fileName) override {
        TVisomaMainForm* form = VisomaMainForm;
        if (!Viewer().FileList || !form) return;
        const int32_t index = Viewer().FileList->IndexOf(fileName);
        Viewer().FileList->SetCurrentIndex(index);
        if (index < 0) return;
        bool full = true;
        std::unique_ptr<TBitmap> loaded;
        try {
            loaded = LoadImageFile(fileName, full);
        } catch (...) {
            loaded.reset();
        }
        if (loaded && loaded->Empty() && Viewer().GifImage && Viewer().GifImage->Images().GetCount() > 0) {
            // The GIF road showed the picture itself; the still copy is its first frame.
            TBitmap first;
            Viewer().GifImage->Images()[0].AssignTo(first);
            AssignBitmap(loaded, &first);
        }
        if (!loaded) {
            ShowLoadError();
            return;
        }
        AssignBitmap(Viewer().CurrentBitmap, loaded.get());
        Viewer().FullSizeLoaded = full;
        form->LoadLabel->hide();
        form->rightImage->show();
        form->LoadLabel->setText(QString());
        form->ShowCurrentImage();
    }
};

QColor pixelAt(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

bool near(const QColor& c, int r, int g, int b, int tolerance) {
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
           std::abs(c.blue() - b) <= tolerance;
}

// A paint check: the view's left edge, half-way down, shows this colour.
auto leftEdgeIs(const TVisomaMainForm& form, int r, int g, int b) {
    return [&form, r, g, b](const QImage& view) {
        return near(pixelAt(view, 1, form.rightImage->height() / 2), r, g, b, 8);
    };
}

}  // namespace

TEST(RenderGeometry, Table) {
    struct Case {
        int w, h, vw, vh, z, sx, sy;
        int dw, dh, fit;
        TRect source;
    };
    const Case cases[] = {
        {4000, 3000, 1000, 700, 0, 0, 0, 933, 700, 23, {0, 0, 4000, 3000}},
        {400, 300, 1000, 700, 0, 0, 0, 400, 300, 100, {0, 0, 400, 300}},
        // Exactly as wide as the view: fitted by width, which looks the same.
        {1000, 500, 1000, 700, 0, 0, 0, 1000, 500, 100, {0, 0, 1000, 500}},
        // Extreme aspects keep one pixel and a percentage of at least 1.
        {1, 10000, 1000, 700, 0, 0, 0, 1, 700, 7, {0, 0, 1, 10000}},
        {10000, 1, 1000, 700, 0, 0, 0, 1000, 1, 10, {0, 0, 10000, 1}},
        {1, 1000000, 1000, 700, 0, 0, 0, 1, 700, 1, {0, 0, 1, 1000000}},
        // Zoomed in and panned: the view's worth of picture at the scroll position.
        {4000, 3000, 1000, 700, 200, 200, 100, 1000, 700, -1, {100, 50, 600, 400}},
        // Panned past the end: the source stays inside the picture.
        {4000, 3000, 1000, 700, 100, 9999, 9999, 1000, 700, -1, {3000, 2300, 4000, 3000}},
        // A tiny zoom of a small picture still renders one pixel.
        {50, 50, 1000, 700, 1, 0, 0, 1, 1, -1, {0, 0, 50, 50}},
        // One axis zoomed past the view, the other not.
        {4000, 100, 1000, 700, 50, 0, 0, 1000, 50, -1, {0, 0, 2000, 100}},
    };
    for (const Case& c : cases) {
        const TRenderGeometry g = ComputeRenderGeometry(c.w, c.h, c.vw, c.vh, c.z, c.sx, c.sy);
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " z" + std::to_string(c.z);
        EXPECT_EQ(g.DestWidth, c.dw) << at;
        EXPECT_EQ(g.DestHeight, c.dh) << at;
        EXPECT_EQ(g.FitPercent, c.fit) << at;
        EXPECT_EQ(g.Source.Left, c.source.Left) << at;
        EXPECT_EQ(g.Source.Top, c.source.Top) << at;
        EXPECT_EQ(g.Source.Right, c.source.Right) << at;
        EXPECT_EQ(g.Source.Bottom, c.source.Bottom) << at;
    }
}

TEST(RenderGeometry, FrameConditions) {
    using R = TRenderReason;
    struct Case {
        int use, nw, nh;
        R reason;
        int w, h, vw, vh;
        bool wanted;
    };
    const Case cases[] = {
        {1, 400, 300, R::NewPictureOrFit, 400, 300, 1000, 700, true},   // new picture at actual size
        {0, 400, 300, R::NewPictureOrFit, 400, 300, 1000, 700, false},  // frame off
        {1, 99, 300, R::NewPictureOrFit, 99, 300, 1000, 700, false},    // 99 pixels wide
        {1, 300, 99, R::NewPictureOrFit, 300, 99, 1000, 700, false},    // 99 pixels high
        {1, 100, 100, R::NewPictureOrFit, 100, 100, 1000, 700, true},   // exactly 100 by 100
        {1, 400, 300, R::ZoomOrPan, 400, 300, 1000, 700, false},        // zoom or pan
        {1, 400, 300, R::Rotation, 400, 300, 1000, 700, false},         // view rotation
        {1, 400, 300, R::WindowResize, 400, 300, 1000, 700, false},     // window resize
        {1, 400, 300, R::ActualSize, 400, 300, 1000, 700, true},        // actual size of a picture that fits
        {1, 1000, 700, R::ActualSize, 1000, 700, 1000, 700, true},      // exactly the view
        {1, 1000, 700, R::ActualSize, 4000, 3000, 1000, 700, false},    // actual size of a larger picture
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameWanted(c.use, c.nw, c.nh, c.reason, c.w, c.h, c.vw, c.vh), c.wanted)
            << c.use << " " << c.nw << "x" << c.nh << " reason " << static_cast<int>(c.reason);
}

TEST(RenderGeometry, FallbackFrameUnderTheProgramFolder) {
    const std::string saved = AppPath;
    AppPath = "/opt/zv/";
    EXPECT_EQ(FallbackFramePath(), "/opt/zv/Frame/Cartoon/bookroom.jpg");
    AppPath = saved;
}

class RenderWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderApp();
        SetViewerServices(std::make_unique<SyncServices>());
    }
    void TearDown() override { test::EndWindowTest(); }
    // GIFs shown from now on play by a clock that moves only when the test moves it.
    static test::TStepClock& installStepClock() {
        auto clock = std::make_unique<test::TStepClock>();
        test::TStepClock& c = *clock;
        Viewer().SetGifClock(std::move(clock));
        return c;
    }
    // A red, lime and blue endless animation larger than the test window; empty when it cannot be made.
    std::string bigAnimation() {
        const std::string gif = dir_.file("big.gif");
        const int rc = test::RunTool(
            {"convert", "-delay", "5", "-size", "1200x800", "xc:red", "xc:lime", "xc:blue", "-loop", "0", gif});
        return rc == 0 ? gif : std::string();
    }
    // Lets the playing painter go on to its next frame: once it waits for the frame's time, the
    // clock reaches that time.
    static void nextFrame(test::TStepClock& clock) {
        const uint32_t guard = GetTickCount() + 60000;
        while (!clock.PainterWaiting() && static_cast<int32_t>(guard - GetTickCount()) > 0) {
            QApplication::processEvents();
            CheckSynchronizeWait(5);
        }
        clock.Release();
    }
    // Paints the view until shows() holds for it; false after a minute without (a hung painter).
    bool paintUntil(TVisomaMainForm& form, const std::function<bool(const QImage&)>& shows) {
        const uint32_t guard = GetTickCount() + 60000;
        while (static_cast<int32_t>(guard - GetTickCount()) > 0)
            if (shows(paintedView(form))) return true;
        return false;
    }
    // The painted view after the window has settled.
    QImage paintedView(TVisomaMainForm& form) {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            CheckSynchronize();
        }
        return form.rightImage->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    test::TempDir dir_;
};

TEST_F(RenderWindowTest, OpensAJpegFittedAndAPngOverWhite) {
    ZV_REQUIRE_TOOL("convert");
    const std::string jpg = dir_.file("halves.jpg");
    ASSERT_EQ(test::RunTool({"convert", "-size", "800x1200", "xc:rgb(220,30,30)", "-size", "800x1200",
                             "xc:rgb(30,30,220)", "+append", "-quality", "95", jpg}),
              0);
    const std::string png = dir_.file("glass.png");
    ASSERT_EQ(test::RunTool({"convert", "-size", "120x80", "xc:rgba(0,0,255,0.5)", "PNG32:" + png}), 0);

    TVisomaMainForm form;
    form.setWindowState(Qt::WindowNoState);
    form.resize(900, 700);
    form.show();
    FrameState().UseFrame = 0;
    form.OpenFile(jpg);
    QImage view = paintedView(form);
    ASSERT_FALSE(view.isNull());
    EXPECT_TRUE(form.LoadLabel->isHidden());
    EXPECT_FALSE(form.rightImage->isHidden());
    ASSERT_TRUE(form.ShownBitmap());
    const int vw = form.rightImage->width();
    const int vh = form.rightImage->height();
    // 1600 by 1200 is larger than the view: fitted by height (the view is wider than 4:3).
    const TRenderGeometry g = ComputeRenderGeometry(1600, 1200, vw, vh, 0, 0, 0);
    EXPECT_EQ(form.ShownBitmap()->Width(), g.DestWidth);
    EXPECT_EQ(form.ShownBitmap()->Height(), g.DestHeight);
    EXPECT_EQ(form.FitPercent, g.FitPercent);
    EXPECT_EQ(form.windowTitle().toStdString(), "halves.jpg - 翠屿观图");
    const int left = (vw - g.DestWidth) / 2;
    EXPECT_TRUE(near(pixelAt(view, left + g.DestWidth / 4, vh / 2), 220, 30, 30, 12));
    EXPECT_TRUE(near(pixelAt(view, left + 3 * g.DestWidth / 4, vh / 2), 30, 30, 220, 12));
    if (left > 2) {
        EXPECT_FALSE(near(pixelAt(view, left - 2, vh / 2), 220, 30, 30, 40));
    }

    form.OpenFile(png);
    view = paintedView(form);
    ASSERT_TRUE(form.ShownBitmap());
    EXPECT_EQ(form.ShownBitmap()->Width(), 120);  // smaller than the view: actual size
    EXPECT_EQ(form.FitPercent, 100);
    const int px = (vw - 120) / 2;
    const int py = (vh - 80) / 2;
    // Half-transparent blue over white.
    EXPECT_TRUE(near(pixelAt(view, px + 60, py + 40), 128, 128, 255, 1))
        << pixelAt(view, px + 60, py + 40).name().toStdString();
    EXPECT_TRUE(near(pixelAt(view, px, py), 128, 128, 255, 1));
    EXPECT_FALSE(near(pixelAt(view, px - 1, py + 40), 128, 128, 255, 10));
    EXPECT_FALSE(near(pixelAt(view, px + 120, py + 40), 128, 128, 255, 10));
    form.close();
}

// An animated GIF plays in the view through its painter; the next picture stops it first.
TEST_F(RenderWindowTest, AnimatedGifPlaysAndGivesWayToTheNextPicture) {
    ZV_REQUIRE_TOOL("convert");
    const std::string gif = dir_.file("anim.gif");
    ASSERT_EQ(test::RunTool({"convert", "-delay", "5", "-size", "60x40", "xc:red", "xc:blue", "-loop", "0", gif}), 0);
    const std::string png = dir_.file("plain.png");
    ASSERT_EQ(test::RunTool({"convert", "-size", "50x30", "xc:rgb(0,200,0)", "PNG24:" + png}), 0);
    test::TStepClock& clock = installStepClock();
    TVisomaMainForm form;
    test::ShowPlainWindow(form);
    form.OpenFile(gif);
    ASSERT_TRUE(Viewer().GifImage);
    EXPECT_TRUE(Viewer().GifImage->Animate());
    const auto middleIs = [&](int r, int g, int b) {
        return [&form, r, g, b](const QImage& view) {
            return near(pixelAt(view, form.rightImage->width() / 2, form.rightImage->height() / 2), r, g, b, 8);
        };
    };
    EXPECT_TRUE(paintUntil(form, middleIs(255, 0, 0)));
    nextFrame(clock);
    EXPECT_TRUE(paintUntil(form, middleIs(0, 0, 255)));
    form.OpenFile(png);
    const QImage view = paintedView(form);
    EXPECT_TRUE(near(pixelAt(view, form.rightImage->width() / 2, form.rightImage->height() / 2), 0, 200, 0, 2));
    form.close();
}

// A GIF's transparent parts are laid over white, as a PNG's are, still or animated, and not over
// the window's colour.
TEST_F(RenderWindowTest, GifTransparencyOverWhite) {
    ZV_REQUIRE_TOOL("convert");
    const std::string still = dir_.file("still.gif");
    ASSERT_EQ(test::RunTool({"convert", "-size", "40x40", "xc:none", "-size", "40x40", "xc:blue", "+append", still}),
              0);
    const std::string anim = dir_.file("anim.gif");
    ASSERT_EQ(
        test::RunTool({"convert", "-delay", "5", "(",     "-size", "40x40",  "xc:none", "-size", "40x40", "xc:blue",
                       "+append", ")",      "(", "-size", "80x40", "xc:red", ")",       "-loop", "0",     anim}),
        0);
    installStepClock();
    TVisomaMainForm form;
    test::ShowPlainWindow(form);
    for (const std::string& gif : {still, anim}) {
        SCOPED_TRACE(gif);
        form.OpenFile(gif);
        const int cx = form.rightImage->width() / 2;
        const int cy = form.rightImage->height() / 2;
        EXPECT_TRUE(paintUntil(form, [&](const QImage& view) {
            return near(pixelAt(view, cx - 20, cy), 255, 255, 255, 0) && near(pixelAt(view, cx + 20, cy), 0, 0, 255, 8);
        })) << pixelAt(paintedView(form), cx - 20, cy).name().toStdString();
    }
    form.close();
}

// An animation larger than the view plays shrunk to fit it, frame by frame on the test clock.
TEST_F(RenderWindowTest, LargeAnimatedGifPlaysFitted) {
    ZV_REQUIRE_TOOL("convert");
    const std::string gif = dir_.file("wide.gif");
    ASSERT_EQ(test::RunTool({"convert", "-delay", "5", "-size", "1200x400", "xc:red", "xc:blue", "-loop", "0", gif}),
              0);
    test::TStepClock& clock = installStepClock();
    TVisomaMainForm form;
    test::ShowPlainWindow(form);
    form.OpenFile(gif);
    const int vw = form.rightImage->width();
    const int vh = form.rightImage->height();
    ASSERT_LT(vw, 1200);
    const int fittedH = 400 * vw / 1200;
    // The picture spans the whole width, and only the fitted height.
    const auto fittedIn = [&](int r, int g, int b) {
        return [vw, vh, fittedH, r, g, b](const QImage& view) {
            const QColor above = pixelAt(view, vw / 2, (vh - fittedH) / 2 - 3);
            return near(pixelAt(view, 1, vh / 2), r, g, b, 8) && !near(above, 255, 0, 0, 8) &&
                   !near(above, 0, 0, 255, 8);
        };
    };
    EXPECT_TRUE(paintUntil(form, fittedIn(255, 0, 0)));
    nextFrame(clock);
    EXPECT_TRUE(paintUntil(form, fittedIn(0, 0, 255)));
    nextFrame(clock);
    EXPECT_TRUE(paintUntil(form, fittedIn(255, 0, 0)));
    // A resize gives the painter a new canvas; the old one goes only after the painter ended.
    form.resize(450, 420);
    const auto playing = [&form](const QImage& view) {
        const QColor c = pixelAt(view, 1, form.rightImage->height() / 2);
        return near(c, 255, 0, 0, 8) || near(c, 0, 0, 255, 8);
    };
    EXPECT_TRUE(paintUntil(form, playing));
    form.close();
}

// A large animation's frames are drawn at the view's size once: repaints and later passes show
// the kept frames.
TEST_F(RenderWindowTest, LargeAnimationIsDrawnOnceAndLeftAtOnce) {
    ZV_REQUIRE_TOOL("convert");
    const std::string gif = bigAnimation();
    ASSERT_FALSE(gif.empty());
    test::TStepClock& clock = installStepClock();
    TVisomaMainForm form;
    test::ShowPlainWindow(form);
    const int colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

    form.OpenFile(gif);
    ASSERT_TRUE(paintUntil(form, leftEdgeIs(form, 255, 0, 0)));
    TGIFPainter* painter = Viewer().GifImage ? Viewer().GifImage->ScreenPainter() : nullptr;
    ASSERT_TRUE(painter);
    EXPECT_TRUE(painter->PaintsOffThread());
    int32_t composed = 0;
    for (int step = 1; step <= 12; ++step) {
        nextFrame(clock);
        const int* c = colours[step % 3];
        EXPECT_TRUE(paintUntil(form, leftEdgeIs(form, c[0], c[1], c[2]))) << step;
        for (int i = 0; i < 3; ++i) paintedView(form);
        // After two passes every frame has been drawn: the first covers the whole picture, so
        // the first pass's frames serve every pass.
        if (step == 6) composed = painter->FramesComposed();
    }
    EXPECT_EQ(composed, 3);
    EXPECT_EQ(painter->FramesComposed(), composed);
    form.close();
}

// Leaving an animation while its painter hands a frame over waits neither for that hand-over nor
// for the painter: the view paints on meanwhile, and another picture, a GIF too (which replaces
// the picture the painter reads), shows at once.
TEST_F(RenderWindowTest, LargeAnimationIsLeftWithoutWaitingForItsHandOver) {
    ZV_REQUIRE_TOOL("convert");
    const std::string gif = bigAnimation();
    ASSERT_FALSE(gif.empty());
    const std::string png = dir_.file("plain.png");
    ASSERT_EQ(test::RunTool({"convert", "-size", "50x30", "xc:rgb(0,200,0)", "PNG24:" + png}), 0);
    const std::string still = dir_.file("still.gif");
    ASSERT_EQ(test::RunTool({"convert", "-size", "50x30", "xc:rgb(0,200,0)", still}), 0);
    test::TStepClock& clock = installStepClock();
    TVisomaMainForm form;
    test::ShowPlainWindow(form);
    const auto middleIsGreen = [&form](const QImage& view) {
        return near(pixelAt(view, form.rightImage->width() / 2, form.rightImage->height() / 2), 0, 200, 0, 2);
    };
    for (const std::string& next : {png, still}) {
        SCOPED_TRACE(next);
        // The view shows another picture first, so the red seen next is the painter's first frame.
        form.OpenFile(png);
        ASSERT_TRUE(paintUntil(form, middleIsGreen));
        form.OpenFile(gif);
        ASSERT_TRUE(paintUntil(form, leftEdgeIs(form, 255, 0, 0)));
        TGIFPainter* painter = Viewer().GifImage ? Viewer().GifImage->ScreenPainter() : nullptr;
        ASSERT_TRUE(painter);
        // The holder stands for a hand-over that never ends.
        std::atomic<bool> held{false}, left{false}, gaveUp{false};
        std::thread holder([&] {
            std::lock_guard<std::mutex> lk(form.GifPaintLock());
            held = true;
            const uint32_t guard = GetTickCount() + 30000;
            while (!left && static_cast<int32_t>(guard - GetTickCount()) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            gaveUp = !left;
        });
        while (!held) std::this_thread::yield();
        nextFrame(clock);
        const uint32_t guard = GetTickCount() + 30000;
        while (painter->FramesComposed() < 2 && static_cast<int32_t>(guard - GetTickCount()) > 0)
            CheckSynchronizeWait(5);
        EXPECT_EQ(painter->FramesComposed(), 2);
        // The view paints the frame it has while the next one is handed over.
        EXPECT_TRUE(leftEdgeIs(form, 255, 0, 0)(paintedView(form)));
        form.OpenFile(next);
        EXPECT_TRUE(middleIsGreen(paintedView(form)));
        left = true;
        holder.join();
        EXPECT_FALSE(gaveUp) << "leaving waited for the painter's frame";
        EXPECT_TRUE(paintUntil(form, middleIsGreen));
    }
    form.close();
}

TEST_F(RenderWindowTest, MissingAndCorruptFilesShowTheText) {
    const std::string bad = dir_.file("bad.jpg");
    test::WriteFile(bad, std::string("\xFF\xD8not really"));
    TVisomaMainForm form;
    form.show();
    form.OpenFile(dir_.file("missing.jpg"));
    EXPECT_EQ(form.LoadLabel->text().toStdString(), CannotViewMissingText + "\n" + dir_.file("missing.jpg"));
    EXPECT_TRUE(form.rightImage->isHidden());
    form.OpenFile(bad);
    EXPECT_EQ(form.LoadLabel->text().toStdString(), CannotViewFormatText);
    EXPECT_TRUE(form.rightImage->isHidden());
    form.close();
}

}  // namespace zv
