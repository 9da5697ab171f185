// The best fit made ahead, in the main window offscreen over the real preload worker and a fake
// decoder of noise pictures larger than the view: a step onto a picture the worker has fitted
// takes that fit, which has the very pixels the window's own render makes; a step back, a zoom
// and a resize of the window never show a fit made for another picture or another view.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QLabel>
#include <QEventLoop>
#include <chrono>
#include <string>

#include "decor/frameCommon.h"
#include "decor/frameSet.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "platform/system/threads.h"
#include "gui_fixture.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"

namespace zv {
namespace {

using test::pumpUntil;

class FitAheadTest : public ::testing::Test {
protected:
    // Picture n is a noise picture of 1200 + n by 900 pixels, larger than the view either way.
    class Decoder : public TPreviewDecoder {
    public:
        std::string ImageType(const std::string& n) override { return UpperCase(ExtractFileExt(n)); }
        std::unique_ptr<TBitmap> Load(const std::string& n, bool& full) override {
            const int32_t index = n[n.size() - 5] - '0';
            full = true;
            return std::make_unique<TBitmap>(
                test::NoiseBitmap(1200 + index, 900, TPixelFormat::pf24bit, static_cast<uint32_t>(index + 1)));
        }
    };

    void SetUp() override {
        test::OffscreenApp();
        for (int i = 0; i < 4; ++i) test::WriteFile(file(i), "xx");
        Viewer().SetDecoder(std::make_unique<Decoder>());
        InstallPreloadServices();
        form_ = std::make_unique<TVisomaMainForm>();
        test::ShowPlainWindow(*form_);
        form_->OpenFile(file(0));
        ASSERT_TRUE(pumpUntil([this] { return shows(0); }, 5000));
    }
    void TearDown() override { test::EndWindowTest(form_); }

    std::string file(int i) const { return dir_.file("p" + std::to_string(i) + ".jpg"); }
    bool shows(int i) const {
        return form_->FileName == file(i) && form_->LoadLabel->isHidden() && form_->ShownBitmap() &&
               Viewer().CurrentBitmap && Viewer().CurrentBitmap->Width() == 1200 + i;
    }
    TFitAhead& fits() { return Viewer().PreviewThread->Fits; }
    int32_t viewW() const { return form_->rightImage->width(); }
    int32_t viewH() const { return form_->rightImage->height(); }
    // The worker's fit of picture i into the view as it is now, once it has made one.
    TCachedBitmap fitAheadOf(int i) {
        TCachedBitmap fit;
        pumpUntil(
            [&] {
                const TCachedBitmap source = Viewer().ImageCache.Get(i);
                fit = source ? fits().Find(source.get(), viewW(), viewH()).Fitted : nullptr;
                return fit != nullptr;
            },
            5000);
        return fit;
    }
    // The view as it is painted.
    QImage viewImage() const { return form_->rightImage->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // What the window renders for the picture on view when no fit was made before.
    TCachedBitmap presentRender() {
        fits().Clear();
        form_->ShowCurrentImage();
        return form_->ShownBitmap();
    }
    // The shown bitmap is the picture on view best fitted into the view as it is now, pixel for
    // pixel as the window's render stretches it.
    void expectBestFit(const TCachedBitmap& shown) {
        ASSERT_TRUE(shown);
        const TBitmap& src = *Viewer().CurrentBitmap;
        const TRenderGeometry g = ComputeRenderGeometry(src.Width(), src.Height(), viewW(), viewH(), 0, 0, 0);
        TBitmap expected;
        expected.SetPixelFormat(TPixelFormat::pf24bit);
        expected.SetSize(g.DestWidth, g.DestHeight);
        StretchBlt(expected, TRect{0, 0, g.DestWidth, g.DestHeight}, src, g.Source, HALFTONE);
        EXPECT_EQ(shown->Width(), g.DestWidth);
        EXPECT_EQ(shown->Height(), g.DestHeight);
        EXPECT_TRUE(expected.SameContent(*shown));
    }

    test::TempDir dir_;
    std::unique_ptr<TVisomaMainForm> form_;
};

TEST_F(FitAheadTest, AStepTakesTheFitMadeAheadAndABackStepTheOneShownBefore) {
    const TCachedBitmap first = form_->ShownBitmap();
    const TCachedBitmap ahead = fitAheadOf(1);
    ASSERT_TRUE(ahead);
    ViewerNext();
    ASSERT_TRUE(shows(1));
    EXPECT_EQ(form_->ShownBitmap(), ahead);
    expectBestFit(ahead);
    const QImage painted = viewImage();
    // Back to the first picture: the fit it was shown with is kept for it.
    ViewerPrevious();
    ASSERT_TRUE(pumpUntil([this] { return shows(0); }, 5000));
    EXPECT_EQ(form_->ShownBitmap(), first);
    expectBestFit(first);
    // And forward again: the fit of the second picture is still kept.
    ViewerNext();
    ASSERT_TRUE(pumpUntil([this] { return shows(1); }, 5000));
    EXPECT_EQ(form_->ShownBitmap(), ahead);
    EXPECT_LE(fits().Count(), TFitAhead::kMaxFits);
    // The window's own render, with no fit to take, has the same pixels and looks the same as the
    // fit painted from its copy for the screen.
    const TCachedBitmap own = presentRender();
    ASSERT_NE(own, ahead);
    EXPECT_TRUE(own->SameContent(*ahead));
    EXPECT_EQ(viewImage(), painted);
}

TEST_F(FitAheadTest, AStepFromAZoomedPictureTakesTheFitForTheViewAtBestFit) {
    const int32_t w = viewW();
    const int32_t h = viewH();
    const TCachedBitmap ahead = fitAheadOf(1);
    ASSERT_TRUE(ahead);
    // Zoomed in, the scroll bars take some of the view; the step goes back to best fit without them.
    form_->ZoomInLabelClick();
    ASSERT_NE(Viewer().ZoomPercent, 0);
    ASSERT_TRUE(!form_->ScrollBar1->isHidden() || !form_->ScrollBar2->isHidden());
    form_->GoFowardLabelClick();
    ASSERT_TRUE(pumpUntil([this] { return shows(1); }, 5000));
    EXPECT_EQ(Viewer().ZoomPercent, 0);
    EXPECT_EQ(viewW(), w);
    EXPECT_EQ(viewH(), h);
    EXPECT_EQ(form_->ShownBitmap(), ahead);
    expectBestFit(ahead);
}

TEST_F(FitAheadTest, AFitForTheViewBeforeAResizeIsNotShown) {
    const int32_t w = viewW();
    const int32_t h = viewH();
    const TCachedBitmap source = Viewer().ImageCache.Get(1);
    const TCachedBitmap stale = fitAheadOf(1);
    ASSERT_TRUE(stale);
    form_->resize(520, 430);
    ASSERT_TRUE(pumpUntil([&] { return viewW() != w && viewH() != h; }, 5000));
    // The window rendered the picture on view for its new size; the fits for the old one are gone.
    EXPECT_FALSE(fits().Find(source.get(), w, h));
    form_->GoFowardLabelClick();
    ASSERT_TRUE(pumpUntil([this] { return shows(1); }, 5000));
    EXPECT_NE(form_->ShownBitmap(), stale);
    expectBestFit(form_->ShownBitmap());
    // The pictures ahead are fitted for the new size.
    ASSERT_TRUE(fitAheadOf(2));
}

// With frames on, the first paint of a step is the framed picture: for the next picture, which the
// worker framed ahead, and for a picture it had not (two quick steps), whose frame is composed
// while the picture left, or the loading text, stays on view.
TEST_F(FitAheadTest, WithFramesOnAStepsFirstPaintIsFramed) {
    ZV_REQUIRE_TOOL("convert");
    // A skin frame of lime pieces adding 20 pixels to each side's sum, in a folder of its own (the
    // pictures' folder would change under the window and be listed again).
    test::TempDir frames;
    test::WriteFile(frames.file("f.ini"),
                    "[Make]\nextraspace=20 20\npic_drawpt=10 10\n[Skin]\nupleft=10 10\nupmid=10 10\n"
                    "upright=10 10\nctleft=10 10\nctright=10 10\nbtleft=10 10\nbtmid=10 10\nbtright=10 10\n");
    ASSERT_EQ(test::RunTool({"convert", "-size", "30x30", "xc:lime", frames.file("f.bmp")}), 0);
    TFrameState& fs = FrameState();
    fs.FrameFileList = std::make_unique<TFrameFileList>();
    fs.FrameFileList->Add(frames.file("f.png"));
    fs.RandomFrame = false;
    fs.UseCurFrame = false;
    fs.UseFrame = 1;
    FrameOptionsApplied();
    // 'F' a framed picture on view (many lime pixels), 'h' the view hidden under the loading
    // text, 'u' anything else: an unframed picture or the window's background.
    const auto seen = [&] {
        if (form_->rightImage->isHidden()) return 'h';
        const QImage view = viewImage();
        int lime = 0;
        for (int y = 0; y < view.height(); y += 2)
            for (int x = 0; x < view.width(); x += 2) lime += view.pixel(x, y) == 0xff00ff00u;
        return lime > 200 ? 'F' : 'u';
    };
    ASSERT_TRUE(pumpUntil([&] { return seen() == 'F'; }, 5000));
    const auto watch = [&](int ms) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            out.push_back(seen());
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            CheckSynchronizeWait(1);
        }
        return out;
    };
    // The next picture is framed ahead with the frame the step will pick.
    ASSERT_TRUE(pumpUntil(
        [&] {
            const TCachedBitmap next = Viewer().ImageCache.Get(1);
            return next && fits().Framed(next.get(), viewW(), viewH(), PeekThemeFrame()) != nullptr;
        },
        5000));
    form_->FormKeyDown(VK_RIGHT, 0);
    ASSERT_TRUE(shows(1)) << "shown at the key";
    std::string path = watch(300);
    EXPECT_EQ(path.find_first_not_of('F'), std::string::npos) << path;
    // Two steps at once: the second lands on a picture nobody framed yet.
    form_->FormKeyDown(VK_RIGHT, 0);
    form_->FormKeyDown(VK_RIGHT, 0);
    path = watch(1500);
    EXPECT_TRUE(shows(3));
    EXPECT_EQ(path.find_first_not_of("Fh"), std::string::npos) << path;
    EXPECT_EQ(path.back(), 'F') << path;
    fs.UseFrame = 0;
    fs.FrameFileList.reset();
    fs.ActiveFrameName.clear();
}

}  // namespace
}  // namespace zv
