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
#include <sys/stat.h>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/sysutils.h"
#include "platform/qt/guidispatcher.h"
#include "platform/system/dialogs.h"
#include "gui_fixture.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/SaveRoutines.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"

namespace zv {
namespace {

// The question asked before the first write of a run, as the user reads it.
const char* const kQuestion =
    "您对当前照片进行了旋转操作，修改后的结果会按原有文件名自动保存。\n"
    "由于该照片的格式，保存可能引起图像质量降低和附加信息丢失。确定保存吗？\n\n"
    "注：选择“确定”后，本次运行将不再提示。\n";

// Holds every turn's write on its worker, at its start, until let go; the hook goes with it.
class THeldWrites {
public:
    THeldWrites() {
        SetRotatedWriteHookForTesting([this] {
            std::unique_lock<std::mutex> hold(lock_);
            writing_ = true;
            changed_.notify_all();
            changed_.wait(hold, [this] { return release_; });
        });
    }
    ~THeldWrites() {
        letGo();
        WaitForRotatedWrites();
        SetRotatedWriteHookForTesting(nullptr);
    }
    THeldWrites(const THeldWrites&) = delete;
    THeldWrites& operator=(const THeldWrites&) = delete;

    // True once a write is held (within ten seconds).
    bool writing() {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [this] { return writing_; });
    }
    void letGo() {
        const std::lock_guard<std::mutex> hold(lock_);
        release_ = true;
        changed_.notify_all();
    }
    // Lets the writes go a little later, from a thread of its own, while the caller waits for them.
    std::thread letGoSoon() {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            letGo();
        });
    }
    // Holds the writes that start from now on.
    void holdAgain() {
        const std::lock_guard<std::mutex> hold(lock_);
        release_ = false;
        writing_ = false;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool writing_ = false, release_ = false;
};

class PendingTurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_TOOL("convert");
        ZV_REQUIRE_TOOL("identify");
        test::OffscreenApp();
        dialogs_ = &test::InstallRecordingDialogs(mrOk);
        TempPath = temp_.path();
        Viewer().AskBeforeSaveRotated = false;
        // Asymmetric both ways: a gradient down and a mark in the top left corner.
        make("p1.png", "40x20", "gradient:red-blue", {"-fill", "lime", "-draw", "rectangle 0,0 7,3"});
        make("p2.png", "30x10");
        form_ = test::StartWindowTest();
        form_->OpenFile(dir_.file("p1.png"));
        ASSERT_TRUE(shown(40, 20));
    }
    void TearDown() override { test::EndWindowTest(form_); }
    // An 8-bit picture, so that what the viewer writes back compares sample for sample.
    void make(const std::string& name, const std::string& size, const std::string& from = "gradient:red-blue",
              const std::vector<std::string>& draw = {}) {
        std::vector<std::string> argv = {"convert", "-size", size, from};
        argv.insert(argv.end(), draw.begin(), draw.end());
        argv.insert(argv.end(), {"-depth", "8", dir_.file(name)});
        ASSERT_EQ(test::RunTool(argv), 0);
    }
    // The size of a picture file as ImageMagick reads it, "WxH".
    static std::string sizeOf(const std::string& path) {
        const std::string out = path + ".size";
        EXPECT_EQ(test::RunTool({"identify", "-format", "%wx%h", path}, out), 0);
        const std::vector<uint8_t> b = test::ReadFile(out);
        return std::string(b.begin(), b.end());
    }
    std::string sizeOnDisk(const std::string& name) const { return sizeOf(dir_.file(name)); }
    // The pixels of a picture file as ImageMagick reads them, 8-bit RGB.
    test::PamImage pixelsOnDisk(const std::string& name) const {
        const std::string out = dir_.file(name + ".ppm");
        EXPECT_EQ(test::RunTool({"convert", dir_.file(name), "-depth", "8", "ppm:" + out}), 0);
        test::PamImage image;
        EXPECT_TRUE(test::ParsePam(test::ReadFile(out), image)) << name;
        return image;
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
    THeldWrites held;
    const std::vector<uint8_t> before = test::ReadFile(dir_.file("p1.png"));
    const test::PamImage source = pixelsOnDisk("p1.png");
    ASSERT_EQ(source.width, 40);
    ASSERT_EQ(source.height, 20);
    form_->RotateRLabelClick();
    ASSERT_TRUE(shown(20, 40));
    form_->GoFowardLabelClick();
    ASSERT_TRUE(shown(30, 10));  // the window moved on while the write is held
    ASSERT_TRUE(held.writing());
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
    std::thread releaser = held.letGoSoon();
    form_->RotateRLabelClick();
    EXPECT_FALSE(RotatedWriteRunning(dir_.file("p1.png")));
    reader.join();
    releaser.join();
    EXPECT_EQ(decodedWidth, 20);
    EXPECT_EQ(sizeOnDisk("p1.png"), "20x40");
    ASSERT_TRUE(shown(40, 20));

    // Quitting writes the turn pending on the picture on display and every turn still under way.
    held.holdAgain();
    form_->GoFowardLabelClick();
    ASSERT_TRUE(shown(30, 10));
    std::thread late = held.letGoSoon();
    form_->close();
    late.join();
    EXPECT_FALSE(RotatedWriteRunning(dir_.file("p1.png")));
    EXPECT_EQ(sizeOnDisk("p1.png"), "40x20");
    EXPECT_NE(test::ReadFile(dir_.file("p1.png")), before);
    // Turned twice: upside down, every pixel where the half turn of the source puts it.
    const test::PamImage turned = pixelsOnDisk("p1.png");
    ASSERT_EQ(turned.width, 40);
    ASSERT_EQ(turned.height, 20);
    int32_t misplaced = 0;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 40; ++x)
            for (int32_t c = 0; c < 3; ++c) misplaced += turned.At(x, y, c) != source.At(39 - x, 19 - y, c);
    EXPECT_EQ(misplaced, 0);
    // The mark went from the top left corner to the bottom right one (not to a mirror's corner).
    const auto rgb = [](const test::PamImage& p, int32_t x, int32_t y) {
        return std::vector<uint16_t>{p.At(x, y, 0), p.At(x, y, 1), p.At(x, y, 2)};
    };
    const std::vector<uint16_t> lime = {0, 255, 0};
    EXPECT_EQ(rgb(source, 0, 0), lime);
    EXPECT_EQ(rgb(turned, 39, 19), lime);
    for (const std::string& text : dialogs_->Messages) EXPECT_EQ(text, kQuestion);  // no failure shown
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
    const std::string told =
        "旋转没有保存：这张照片的文件在旋转之后被其他程序更改、替换或删除了，旋转不会写入新的文件。\n";
    EXPECT_EQ(dialogs_->Messages, (std::vector<std::string>{told + dir_.file("p1.png"), told + dir_.file("p2.png")}));
}

// Each command that reads or hands on the file while a turn of it is still being written (the
// user came back to the picture at once) waits for the write and finds the turned picture the
// screen shows: the copy to a folder (Ctrl+S and the menu item), the sister editor (Enter), the
// wallpaper and the delete to the trash.
TEST_F(PendingTurnTest, ACommandDuringATurnsWriteFindsTheTurnedPicture) {
    THeldWrites held;
    test::TempDir target, config, program, tools;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    dialogs_->Folder = target.path();
    const std::string edited = target.file("edited.png");
    SetProgramFolderForTesting(program.path());
    test::WriteFile(program.file("ZalStudio"),
                    "#!/bin/sh\ncp \"$1\" '" + edited + ".tmp' && mv '" + edited + ".tmp' '" + edited + "'\n");
    ::chmod(program.file("ZalStudio").c_str(), 0755);
    // A desktop whose wallpaper is set by feh: the picture the wallpaper takes is our copy of it.
    test::WriteFile(tools.file("feh"), "#!/bin/sh\nexit 0\n");
    ::chmod(tools.file("feh").c_str(), 0755);
    const std::string wallpaperHome = commands::trashHome() + "/ZalVisoma/";
    const auto newest = [](const std::string& folder, const std::string& stem) {
        std::string best;
        struct timespec when {};
        for (const std::string& n :
             {stem + "-1.png", stem + "-2.png", stem + ".png", stem + ".2.png", stem + ".3.png"}) {
            struct stat st {};
            if (::stat((folder + n).c_str(), &st) == 0 &&
                (best.empty() || st.st_mtim.tv_sec > when.tv_sec ||
                 (st.st_mtim.tv_sec == when.tv_sec && st.st_mtim.tv_nsec > when.tv_nsec))) {
                best = folder + n;
                when = st.st_mtim;
            }
        }
        return best;
    };
    struct Row {
        const char* what;
        std::function<void()> command;
        std::function<std::string()> found;  // the file the command made of the photo
    };
    const std::vector<Row> rows = {
        {"Ctrl+S", [&] { form_->CopyToBtnClick(); }, [&] { return target.file("p1.png"); }},
        {"the copy menu item", [&] { form_->LabelCopyClick(); }, [&] { return target.file("p1.png"); }},
        {"Enter",
         [&] {
             form_->OpenZalLabelClick();
             test::pumpUntil([&] { return FileExists(edited); }, 5000);
         },
         [&] { return edited; }},
        {"the wallpaper",
         [&] {
             const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
             ::setenv("PATH", tools.path().c_str(), 1);
             ::unsetenv("XDG_CURRENT_DESKTOP");
             form_->WallPaperBtnClick();
             ::setenv("PATH", path.c_str(), 1);
         },
         [&] { return newest(wallpaperHome, "wallpaper"); }},
        {"the delete",
         [&] {
             dialogs_->Answer = mrYes;  // move it to the trash
             form_->DeleteLabelClick();
         },
         [&] { return newest(commands::trashHome() + "/Trash/files/", "p1"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(target.file("p1.png").c_str());
        ::unlink(edited.c_str());
        const int32_t w = Viewer().CurrentBitmap->Width(), h = Viewer().CurrentBitmap->Height();
        held.holdAgain();
        form_->RotateRLabelClick();
        ASSERT_TRUE(shown(h, w));
        form_->GoFowardLabelClick();
        ASSERT_TRUE(shown(30, 10));
        ASSERT_TRUE(held.writing());
        form_->GoBackLabelClick();
        ASSERT_TRUE(shown(h, w));
        std::thread releaser = held.letGoSoon();
        row.command();
        releaser.join();
        const std::string found = row.found();
        ASSERT_TRUE(FileExists(found)) << found;
        EXPECT_EQ(sizeOf(found), std::to_string(h) + "x" + std::to_string(w));
    }
    SetProgramFolderForTesting("");
    ::unsetenv("XDG_CONFIG_HOME");
    // No failure was shown: the boxes are the question and the delete's own.
    for (const std::string& text : dialogs_->Messages) EXPECT_EQ(text.find("无法"), std::string::npos) << text;
}

}  // namespace
}  // namespace zv
