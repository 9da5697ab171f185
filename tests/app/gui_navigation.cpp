// The main window over the preload worker and navigation, offscreen, with a fake decoder: opening
// a file hands its picture over, steps show cached pictures at once with the file's caption, the
// failed and all-deleted displays, closing while a decode runs, and the shown picture shared with
// the cache until a turn changes it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "platform/classes/sysutils.h"
#include "platform/qt/guidispatcher.h"
#include "platform/system/threads.h"
#include "gui_fixture.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"

namespace zv {
namespace {

QApplication& navApp() {
    return test::OffscreenApp();
}

using test::pumpUntil;

class NavigationTest : public ::testing::Test {
protected:
    // Each picture is as wide as 100 plus its index; listed failures give nothing.
    class Decoder : public TPreviewDecoder {
    public:
        explicit Decoder(NavigationTest& test) : test_(test) {}
        std::string ImageType(const std::string& n) override { return UpperCase(ExtractFileExt(n)); }
        std::unique_ptr<TBitmap> Load(const std::string& n, bool& full) override {
            const int32_t index = n[n.size() - 5] - '0';
            std::this_thread::sleep_for(std::chrono::milliseconds(test_.slow_.count(index) ? 500 : 2));
            full = true;
            if (test_.failing_.count(index)) return nullptr;
            return std::make_unique<TBitmap>(test::NoiseBitmap(100 + index, 60, TPixelFormat::pf24bit, index));
        }

    private:
        NavigationTest& test_;
    };

    void SetUp() override {
        navApp();
        for (int i = 0; i < 4; ++i) test::WriteFile(file(i), "xx");
        Viewer().SetDecoder(std::make_unique<Decoder>(*this));
        InstallPreloadServices();
    }
    void TearDown() override { test::EndWindowTest(); }
    std::string file(int i) const { return dir_.file("p" + std::to_string(i) + ".jpg"); }
    static std::string label(const TVisomaMainForm& f) { return f.LoadLabel->text().toStdString(); }
    static std::string title(const TVisomaMainForm& f) { return f.windowTitle().toStdString(); }
    static bool showsPicture(const TVisomaMainForm& f) {
        return f.LoadLabel->isHidden() && !f.rightImage->isHidden() && Viewer().CurrentBitmap;
    }

    test::TempDir dir_;
    std::set<int32_t> failing_;
    std::set<int32_t> slow_;
};

TEST_F(NavigationTest, OpenHandsOverThenStepsShowCachedPictures) {
    TVisomaMainForm form;
    form.resize(640, 480);
    form.OpenFile(file(1));
    EXPECT_EQ(label(form), LoadingText);
    ASSERT_TRUE(pumpUntil([&] { return showsPicture(form); }, 5000));
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 101);
    EXPECT_EQ(title(form), "p1.jpg - 翠屿观图");
    // The neighbours are decoded ahead; the next step shows one at once, without the worker.
    ASSERT_TRUE(pumpUntil([] { return Viewer().ImageCache.IsCached(2) && Viewer().ImageCache.IsCached(3); }, 5000));
    ViewerNext();
    EXPECT_TRUE(showsPicture(form));
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 102);
    EXPECT_EQ(form.FileName, file(2));
    EXPECT_EQ(title(form), "p2.jpg - 翠屿观图");
    // Back from the first entry wraps to the last.
    ViewerPrevious();
    ViewerPrevious();
    ASSERT_TRUE(pumpUntil([&] { return showsPicture(form) && form.FileName == file(0); }, 5000));
    ViewerPrevious();
    ASSERT_TRUE(pumpUntil([&] { return showsPicture(form) && form.FileName == file(3); }, 5000));
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 103);
}

TEST_F(NavigationTest, TheWindowSharesTheCachedPictureUntilATurnCopiesIt) {
    TVisomaMainForm form;
    form.resize(640, 480);
    form.OpenFile(file(1));
    ASSERT_TRUE(pumpUntil([&] { return showsPicture(form); }, 5000));
    // Handed over by the worker and shown from the cache on a step: one bitmap, never a copy.
    EXPECT_EQ(Viewer().CurrentBitmap.get(), Viewer().ImageCache.Get(1).get());
    ASSERT_TRUE(pumpUntil([] { return Viewer().ImageCache.IsCached(2); }, 5000));
    ViewerNext();
    ASSERT_TRUE(showsPicture(form));
    const TCachedBitmap cached = Viewer().ImageCache.Get(2);
    ASSERT_TRUE(cached);
    EXPECT_EQ(Viewer().CurrentBitmap.get(), cached.get());
    TBitmap before;
    before.Assign(*cached);

    // A turn makes the window a turned picture of its own; the cached one stays as it was.
    form.RotateRLabelClick();
    EXPECT_NE(Viewer().CurrentBitmap.get(), cached.get());
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 60);
    EXPECT_EQ(Viewer().CurrentBitmap->Height(), 102);
    EXPECT_EQ(Viewer().ImageCache.Get(2), cached);
    EXPECT_TRUE(cached->SameContent(before));
    // The turn back changes the window's own picture; the cached one is still untouched.
    form.RotateLLabelClick();
    EXPECT_TRUE(Viewer().CurrentBitmap->SameContent(before));
    EXPECT_TRUE(cached->SameContent(before));
}

TEST_F(NavigationTest, FailedAndDeletedEntries) {
    failing_ = {1};
    TVisomaMainForm form;
    form.OpenFile(file(0));
    ASSERT_TRUE(pumpUntil([&] { return showsPicture(form); }, 5000));
    ASSERT_TRUE(pumpUntil(
        [] { return Viewer().FileList && Viewer().FileList->GetStatus(1) == TImageFileList::stFailed; }, 5000));
    ViewerNext();
    EXPECT_EQ(label(form), CannotViewFormatText);
    EXPECT_FALSE(form.LoadLabel->isHidden());
    EXPECT_TRUE(form.rightImage->isHidden());
    EXPECT_EQ(title(form), "p1.jpg - 翠屿观图");
    for (int i = 0; i < 4; ++i) MarkFileDeleted(file(i));
    ViewerNext();
    EXPECT_TRUE(form.LoadLabel->isHidden());
    EXPECT_EQ(form.FileName, "");
    EXPECT_EQ(title(form), "翠屿观图");
}

TEST_F(NavigationTest, ClosingDuringADecodeDropsItsResult) {
    slow_ = {0};
    {
        TVisomaMainForm form;
        form.OpenFile(file(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        form.FormClose();
        // The close waited for the worker, whose end released the folder's state.
        EXPECT_FALSE(HasViewerPreload());
        EXPECT_FALSE(Viewer().FileList);
        EXPECT_EQ(Viewer().ImageCache.Length(), 0);
        EXPECT_FALSE(Viewer().CurrentBitmap);
    }
    pumpUntil([] { return false; }, 50);
}

TEST_F(NavigationTest, AnotherFolderRebuildsTheList) {
    test::TempDir other;
    test::WriteFile(other.file("p7.jpg"), "xx");
    TVisomaMainForm form;
    form.OpenFile(file(0));
    ASSERT_TRUE(pumpUntil([&] { return showsPicture(form); }, 5000));
    form.OpenFile(other.file("p7.jpg"));
    ASSERT_TRUE(pumpUntil([&] { return showsPicture(form) && Viewer().CurrentBitmap->Width() == 107; }, 5000));
    ASSERT_TRUE(Viewer().FileList);
    EXPECT_EQ(Viewer().FileList->Count(), 1);
    EXPECT_EQ(Viewer().FileList->Folder, other.path());
    EXPECT_EQ(Viewer().ImageCache.Length(), 1);
}

}  // namespace
}  // namespace zv
