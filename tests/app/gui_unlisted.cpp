// A name the folder's list does not hold, opened in the window offscreen with the real worker and
// decode pipeline: the cannot-view text stays under that name while the worker decodes the
// folder's first picture ahead, also when the folder watcher lists the folder again; the next
// step shows a picture under its own name. An SGI picture is listed and shown like any other.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <memory>
#include <string>

#include "../formats/support_psp.h"
#include "platform/system/threads.h"
#include "gui_fixture.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/cannotView.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"

namespace zv {
namespace {

class UnlistedNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_TOOL("convert");
        test::OffscreenApp();
        // A 4 by 2 Paint Shop Pro picture, first in the folder, and a 24 by 16 SGI picture under
        // a listed and an unlisted name.
        const std::vector<uint8_t> plane(8, 200);
        test::WriteFile(dir_.file("a.psp"), test::pspFile(4, 0, 24, {{1, plane}, {2, plane}, {3, plane}}));
        ASSERT_EQ(test::RunTool({"convert", "-size", "24x16", "xc:rgb(10,200,30)", dir_.file("circle.sgi")}), 0);
        test::WriteFile(dir_.file("circle.xyz"), test::ReadFile(dir_.file("circle.sgi")));
        form_ = test::StartWindowTest();
    }
    void TearDown() override { test::EndWindowTest(form_); }
    // Serves the window and the worker until the worker sleeps with nothing left to do.
    void settle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            CheckSynchronizeWait(2);
            TImagePreviewThread* t = Viewer().PreviewThread.get();
            if (t && t->Sleeping()) break;
        }
        QApplication::processEvents();
        CheckSynchronize();
    }
    std::string title() const { return form_->windowTitle().toStdString(); }
    // What the view shows: the status text, or the width of the picture on display.
    std::string shown() const {
        if (!form_->LoadLabel->isHidden()) return form_->LoadLabel->text().toStdString();
        if (form_->rightImage->isHidden() || !Viewer().CurrentBitmap) return "nothing";
        return "picture " + std::to_string(Viewer().CurrentBitmap->Width());
    }

    test::TempDir dir_;
    std::unique_ptr<TVisomaMainForm> form_;
};

TEST_F(UnlistedNameTest, CannotViewTextStaysUnderTheNameWhileTheFolderIsDecodedAhead) {
    form_->OpenFile(dir_.file("circle.xyz"));
    settle();
    ASSERT_TRUE(Viewer().FileList);
    EXPECT_TRUE(Viewer().ImageCache.IsCached(0));  // the first picture was decoded ahead
    EXPECT_EQ(title(), std::string("circle.xyz - ") + kAppTitle);
    EXPECT_EQ(shown(), CannotViewFormatText + "\n");

    // The folder watcher's rebuild starts a new worker over the same name.
    form_->FolderChanged();
    settle();
    EXPECT_EQ(title(), std::string("circle.xyz - ") + kAppTitle);
    EXPECT_EQ(shown(), CannotViewFormatText + "\n");

    // The next step leaves the name for the picture after its place in the folder's order (the
    // last name, so the first picture): the picture shown and the title agree.
    ViewerNext();
    settle();
    EXPECT_EQ(title(), std::string("a.psp - ") + kAppTitle);
    EXPECT_EQ(shown(), "picture 4");
}

TEST_F(UnlistedNameTest, SgiPictureIsListedAndShownUnderItsName) {
    form_->OpenFile(dir_.file("circle.sgi"));
    settle();
    ASSERT_TRUE(Viewer().FileList);
    EXPECT_EQ(Viewer().FileList->IndexOf(dir_.file("circle.sgi")), 1);
    EXPECT_EQ(title(), std::string("circle.sgi - ") + kAppTitle);
    EXPECT_EQ(shown(), "picture 24");
    ViewerPrevious();
    settle();
    EXPECT_EQ(title(), std::string("a.psp - ") + kAppTitle);
    EXPECT_EQ(shown(), "picture 4");
}

}  // namespace
}  // namespace zv
