// The shown folder as other programs change it, in the main window offscreen over the real
// folder watcher, preload worker and decode pipeline: a removed picture's neighbours are the next
// steps; a file beside the pictures that the list does not hold changes nothing; a new picture is
// listed while the picture on display, its zoom and every unchanged cached neighbour stay, and a
// neighbour rewritten in place is decoded again.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

class FolderChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::OffscreenApp();
        for (int i = 1; i <= 6; ++i) picture(i, 10 + i);
        form_ = test::StartWindowTest();
    }
    void TearDown() override { test::EndWindowTest(form_); }
    std::string name(int i) const { return dir_.file("f" + std::to_string(i) + ".ppm"); }
    // f<i>.ppm, width wide and 8 high, written whole and renamed into place as a camera would,
    // or rewritten in place.
    void picture(int i, int width, bool inPlace = false) {
        std::string bytes = "P6\n" + std::to_string(width) + " 8\n255\n";
        bytes.append(static_cast<size_t>(width) * 8 * 3, static_cast<char>(40 * i));
        const std::string to = inPlace ? name(i) : name(i) + ".part";
        std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
        if (!inPlace) {
            ASSERT_EQ(std::rename(to.c_str(), name(i).c_str()), 0);
        }
    }
    template <class Done>
    bool pumpUntil(Done done, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            CheckSynchronizeWait(5);
        }
        return done();
    }
    void pumpFor(int ms) {
        pumpUntil([] { return false; }, ms);
    }
    bool shows(int width) {
        return pumpUntil([&] {
            const TBitmap* b = Viewer().CurrentBitmap.get();
            return form_->LoadLabel->isHidden() && !form_->rightImage->isHidden() && b && b->Width() == width;
        });
    }
    // Opens f<i> and lets the worker decode its neighbours ahead.
    void open(int i) {
        form_->OpenFile(name(i));
        ASSERT_TRUE(shows(10 + i));
        pumpUntil([] { return Viewer().PreviewThread && Viewer().PreviewThread->Sleeping(); });
    }
    std::string title() const { return form_->windowTitle().toStdString(); }

    test::TempDir dir_, away_;
    std::unique_ptr<TVisomaMainForm> form_;
};

TEST_F(FolderChangeTest, ARemovedPictureStepsToItsNeighbours) {
    struct Case {
        std::vector<int> steps;  // +1 next, -1 previous
        int lands;
    };
    const Case cases[] = {{{-1}, 2}, {{+1}, 4}, {{+1, +1}, 5}, {{-1, -1}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lands);
        if (!FileExists(name(3))) {
            ASSERT_EQ(std::rename(away_.file("f3.ppm").c_str(), name(3).c_str()), 0);
        }
        open(3);
        ASSERT_EQ(std::rename(name(3).c_str(), away_.file("f3.ppm").c_str()), 0);
        ASSERT_TRUE(pumpUntil([&] { return form_->LoadLabel->text().toStdString() == CannotViewDeletedText; }));
        EXPECT_EQ(title(), std::string("f3.ppm - ") + kAppTitle);
        for (int step : c.steps) step > 0 ? ViewerNext() : ViewerPrevious();
        EXPECT_TRUE(shows(10 + c.lands));
        EXPECT_EQ(title(), "f" + std::to_string(c.lands) + ".ppm - " + kAppTitle);
    }
}

TEST_F(FolderChangeTest, AGrowingFileBesideThePicturesChangesNothing) {
    open(3);
    const TImagePreviewThread* worker = Viewer().PreviewThread.get();
    const TCachedBitmap ahead = Viewer().ImageCache.Get(3);
    ASSERT_TRUE(ahead);
    for (int i = 0; i < 5; ++i) {
        std::ofstream(dir_.file("camera.log"), std::ios::app) << "line " << i << "\n";
        pumpFor(100);
    }
    pumpFor(800);
    EXPECT_EQ(Viewer().PreviewThread.get(), worker);
    EXPECT_EQ(Viewer().ImageCache.Get(3), ahead);
}

TEST_F(FolderChangeTest, ANewPictureIsListedAndWhatDidNotChangeStays) {
    open(3);
    form_->StepZoom(+1);
    const int32_t zoom = Viewer().ZoomPercent;
    ASSERT_GT(zoom, 0);
    const TBitmap* onDisplay = Viewer().CurrentBitmap.get();
    const TCachedBitmap previous = Viewer().ImageCache.Get(1);
    ASSERT_TRUE(Viewer().ImageCache.IsCached(3));
    // A picture is added, and the next one is rewritten in place at another size.
    picture(0, 30);
    picture(4, 15, true);
    ASSERT_TRUE(pumpUntil([] { return Viewer().FileList && Viewer().FileList->Count() == 7; }));
    pumpUntil([] { return Viewer().PreviewThread && Viewer().PreviewThread->Sleeping(); });
    EXPECT_EQ(Viewer().FileList->GetCurrentIndex(), 3);
    EXPECT_EQ(Viewer().CurrentBitmap.get(), onDisplay);
    EXPECT_EQ(Viewer().ZoomPercent, zoom);
    EXPECT_TRUE(form_->LoadLabel->isHidden());
    if (previous) {
        EXPECT_EQ(Viewer().ImageCache.Get(2), previous);
    }
    ViewerNext();
    EXPECT_TRUE(shows(15));
    ViewerPrevious();
    ViewerPrevious();
    ViewerPrevious();
    ViewerPrevious();
    EXPECT_TRUE(shows(30));
}

}  // namespace
}  // namespace zv
