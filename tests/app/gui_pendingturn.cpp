// A pending quarter turn belongs to the picture it was made on: the main window over the real
// decode pipeline and preload worker, offscreen. A folder listed anew keeps the turn on screen
// and writes it when the user moves on; a file replaced from outside drops it and is left as the
// other program wrote it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/sysutils.h"
#include "platform/qt/guidispatcher.h"
#include "platform/system/dialogs.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/SaveRoutines.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"

namespace zv {
namespace {

class PendingTurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_TOOL("convert");
        ZV_REQUIRE_TOOL("identify");
        test::OffscreenApp();
        dialogs_ = &test::InstallRecordingDialogs(mrOk);
        TempPath = temp_.path();
        Viewer().AskBeforeSaveRotated = false;
        make("p1.png", "40x20");
        make("p2.png", "30x10");
        Viewer().SetDecoder(nullptr);
        InstallPreloadServices();
        form_ = std::make_unique<TVisomaMainForm>();
        form_->resize(640, 480);
        form_->show();
        form_->OpenFile(dir_.file("p1.png"));
        ASSERT_TRUE(shown(40, 20));
    }
    void TearDown() override {
        form_.reset();
        SetDialogService(nullptr);
        SetViewerServices(nullptr);
        Viewer().SetDisplay(nullptr);
        Viewer().FileList.reset();
        Viewer().PreviewLock.reset();
        Viewer().ImageCache.Clear();
        TempPath.clear();
    }
    void make(const std::string& name, const std::string& size, const std::string& from = "gradient:red-blue") {
        ASSERT_EQ(test::RunTool({"convert", "-size", size, from, dir_.file(name)}), 0);
    }
    std::string sizeOnDisk(const std::string& name) {
        const std::string out = dir_.file(name + ".size");
        EXPECT_EQ(test::RunTool({"identify", "-format", "%wx%h", dir_.file(name)}, out), 0);
        const std::vector<uint8_t> b = test::ReadFile(out);
        return std::string(b.begin(), b.end());
    }
    bool shown(int32_t w, int32_t h) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto done = [&] {
            const TBitmap* b = Viewer().CurrentBitmap.get();
            return form_->LoadLabel->isHidden() && b && b->Width() == w && b->Height() == h;
        };
        while (!done() && std::chrono::steady_clock::now() < end) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            CheckSynchronizeWait(5);
        }
        return done();
    }
    // The folder listed anew, as the folder watcher does after any change in it, and the shown
    // file decoded again.
    void relist() {
        Viewer().ImageCache.Clear();
        form_->FolderChanged();
        settle();
    }
    // Long enough for the worker to decode the folder's few small pictures again.
    void settle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            CheckSynchronizeWait(5);
        }
    }

    test::TempDir dir_, temp_;
    test::TRecordingDialogs* dialogs_ = nullptr;
    std::unique_ptr<TVisomaMainForm> form_;
};

TEST_F(PendingTurnTest, ARelistedFolderKeepsTheTurnOnScreenAndWritesIt) {
    form_->RotateRLabelClick();
    ASSERT_TRUE(shown(20, 40));
    make("new.png", "8x8");
    relist();
    // The picture decoded again still shows the turn that is pending on it.
    ASSERT_TRUE(shown(20, 40));
    EXPECT_EQ(form_->RotationQuarterTurns, 1);
    form_->GoFowardLabelClick();
    ASSERT_TRUE(shown(30, 10));
    WaitForRotatedWrites();
    EXPECT_EQ(sizeOnDisk("p1.png"), "20x40");
}

// A turn is written on a worker when the user moves on: the window goes on at once, while the
// file is not decoded until its write has ended, and quitting waits for the write.
TEST_F(PendingTurnTest, ATurnIsWrittenBehindTheWindowAndTheFileWaitsForIt) {
    std::mutex lock;
    std::condition_variable changed;
    bool writing = false, release = false;
    SetRotatedWriteHookForTesting([&] {
        std::unique_lock<std::mutex> hold(lock);
        writing = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
    });
    const auto letGo = [&] {
        const std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    };
    const std::vector<uint8_t> before = test::ReadFile(dir_.file("p1.png"));
    form_->RotateRLabelClick();
    ASSERT_TRUE(shown(20, 40));
    form_->GoFowardLabelClick();
    ASSERT_TRUE(shown(30, 10));  // the window moved on while the write is held
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return writing; }));
    }
    EXPECT_TRUE(RotatedWriteRunning(dir_.file("p1.png")));
    EXPECT_EQ(test::ReadFile(dir_.file("p1.png")), before);

    // A decode of the file on another thread waits for the write and then reads the turned file.
    std::atomic<bool> decoded{false};
    int32_t decodedWidth = 0;
    std::thread reader([&] {
        bool fullSize = false;
        const std::unique_ptr<TBitmap> b = LoadImageFile(dir_.file("p1.png"), fullSize);
        decodedWidth = b ? b->Width() : -1;
        decoded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(decoded.load());

    // Going back shows the turned picture at once, from the cache; a further turn waits for the
    // write, which the quit below must wait for too.
    form_->GoBackLabelClick();
    ASSERT_TRUE(shown(20, 40));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        letGo();
    });
    form_->RotateRLabelClick();
    EXPECT_FALSE(RotatedWriteRunning(dir_.file("p1.png")));
    reader.join();
    releaser.join();
    EXPECT_EQ(decodedWidth, 20);
    EXPECT_EQ(sizeOnDisk("p1.png"), "20x40");
    ASSERT_TRUE(shown(40, 20));

    // Quitting writes the turn pending on the picture on display and every turn still under way.
    release = false;
    writing = false;
    form_->GoFowardLabelClick();
    ASSERT_TRUE(shown(30, 10));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        letGo();
    });
    form_->close();
    late.join();
    EXPECT_FALSE(RotatedWriteRunning(dir_.file("p1.png")));
    EXPECT_EQ(sizeOnDisk("p1.png"), "40x20");
    EXPECT_NE(test::ReadFile(dir_.file("p1.png")), before);  // turned twice: upside down
    SetRotatedWriteHookForTesting(nullptr);
    for (const std::string& text : dialogs_->Messages) EXPECT_EQ(text, kSaveRotatedQuestion);  // no failure shown
}

TEST_F(PendingTurnTest, AFileReplacedFromOutsideIsNotTurnedForTheUser) {
    make("other.png", "50x26", "gradient:green-yellow");
    const std::vector<uint8_t> other = test::ReadFile(dir_.file("other.png"));
    form_->RotateRLabelClick();
    ASSERT_TRUE(shown(20, 40));

    // Replaced and seen by the folder watcher: the new picture shows upright, the turn is gone.
    ASSERT_EQ(std::rename(dir_.file("other.png").c_str(), dir_.file("p1.png").c_str()), 0);
    relist();
    ASSERT_TRUE(shown(50, 26));
    EXPECT_EQ(form_->RotationQuarterTurns, 0);
    form_->GoFowardLabelClick();
    ASSERT_TRUE(shown(30, 10));
    EXPECT_EQ(test::ReadFile(dir_.file("p1.png")), other);

    // Replaced while nobody looked: leaving the picture writes nothing over the new file.
    form_->RotateRLabelClick();
    ASSERT_TRUE(shown(10, 30));
    make("third.png", "12x6");
    const std::vector<uint8_t> third = test::ReadFile(dir_.file("third.png"));
    ASSERT_EQ(std::rename(dir_.file("third.png").c_str(), dir_.file("p2.png").c_str()), 0);
    form_->GoBackLabelClick();
    ASSERT_TRUE(shown(50, 26));
    EXPECT_EQ(test::ReadFile(dir_.file("p2.png")), third);
    settle();
    // Each turn that went unwritten was told once, naming its file.
    EXPECT_EQ(dialogs_->Messages, (std::vector<std::string>{TurnNotWrittenFileChangedText(dir_.file("p1.png")),
                                                            TurnNotWrittenFileChangedText(dir_.file("p2.png"))}));
}

// A command that reads the file while a turn of it is still being written (the user came back to
// the picture at once) waits for the write and finds the turned picture the screen shows.
TEST_F(PendingTurnTest, ACopyDuringATurnsWriteCopiesTheTurnedPicture) {
    std::mutex lock;
    std::condition_variable changed;
    bool writing = false, release = false;
    SetRotatedWriteHookForTesting([&] {
        std::unique_lock<std::mutex> hold(lock);
        writing = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
    });
    test::TempDir target, config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    dialogs_->Folder = target.path();
    form_->RotateRLabelClick();
    ASSERT_TRUE(shown(20, 40));
    form_->GoFowardLabelClick();
    ASSERT_TRUE(shown(30, 10));
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return writing; }));
    }
    form_->GoBackLabelClick();
    ASSERT_TRUE(shown(20, 40));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    });
    form_->CopyToBtnClick();  // Ctrl+S
    releaser.join();
    SetRotatedWriteHookForTesting(nullptr);
    ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(FileExists(target.file("p1.png")));
    const std::string out = target.file("size");
    ASSERT_EQ(test::RunTool({"identify", "-format", "%wx%h", target.file("p1.png")}, out), 0);
    const std::vector<uint8_t> b = test::ReadFile(out);
    EXPECT_EQ(std::string(b.begin(), b.end()), "20x40");
}

}  // namespace
}  // namespace zv
