// The main window offscreen: what creation sets up, drops and hand-overs, the folder watcher's
// deleted-file notice, and closing while a slow decode is still running.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "decor/frameSet.h"
#include "platform/classes/sysutils.h"
#include "platform/qt/guidispatcher.h"
#include "platform/qt/qtdialogs.h"
#include "platform/system/dialogs.h"
#include "platform/system/paths.h"
#include "platform/system/threads.h"
#include "slideshow/slide.h"
#include "testutil.h"
#include "viewer/cannotView.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"

namespace zv {
namespace {

// Fontconfig keeps caches that it frees only when the process ends normally through its own
// cleanup, which Qt does not call; those are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

QApplication& app() {
    return test::OffscreenApp();
}

// Runs the event loop until done() or ms have passed; the result of done().
template <typename Done>
bool PumpUntil(Done done, int ms) {
    const uint32_t end = GetTickCount() + static_cast<uint32_t>(ms);
    while (!done() && static_cast<int32_t>(end - GetTickCount()) > 0) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        CheckSynchronizeWait(5);
    }
    return done();
}

std::string labelText(const TVisomaMainForm& f) {
    return f.LoadLabel->text().toStdString();
}

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        SetViewerServices(nullptr);
    }
    void TearDown() override {
        SetViewerServices(nullptr);
        Viewer().FileList.reset();
        SlideForm = nullptr;
    }
    test::TempDir dir_;
};

TEST(QtDispatcher, EventLoopServesAWorkersSynchronize) {
    app();
    // Only the Qt event loop runs here: the worker's call must wake it.
    std::atomic<bool> ran{false};
    bool onGuiThread = false;
    std::thread worker([&] {
        Synchronize([&] { onGuiThread = IsMainThread(); });
        ran = true;
    });
    const uint32_t end = GetTickCount() + 5000;
    while (!ran && static_cast<int32_t>(end - GetTickCount()) > 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const bool servedByTheLoop = ran;
    while (!ran) CheckSynchronizeWait(10);  // never leave the worker blocked
    worker.join();
    EXPECT_TRUE(servedByTheLoop);
    EXPECT_TRUE(onGuiThread);
}

TEST(QtDialogs, ButtonsGiveTheirModalResults) {
    app();
    InstallQtDialogs();
    struct Case {
        uint32_t buttons;
        QMessageBox::StandardButton press;  // NoButton: the box is closed with Esc
        int32_t expected;
    };
    const Case cases[] = {{mbOK | mbCancel, QMessageBox::Ok, mrOk},
                          {mbOK | mbCancel, QMessageBox::NoButton, mrCancel},
                          {mbYes | mbNo, QMessageBox::No, mrNo},
                          {mbOK, QMessageBox::Ok, mrOk}};
    for (const Case& c : cases) {
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text().toStdString(), "确定保存吗？");
            if (c.press == QMessageBox::NoButton)
                box->reject();
            else
                box->button(c.press)->click();
        });
        EXPECT_EQ(MessageDlg("确定保存吗？", TMsgDlgType::mtConfirmation, c.buttons), c.expected);
    }
    SetDialogService(nullptr);
    // Without the Qt set nothing is shown and the question counts as cancelled.
    EXPECT_EQ(MessageDlg("?", TMsgDlgType::mtConfirmation, mbOK | mbCancel), mrCancel);
}

TEST_F(MainFormTest, CreationSetsUpTheWindow) {
    FrameState().UseFrame = 1;  // the frame settings are read during creation, after the shared pictures exist
    Viewer().Loading = true;
    Viewer().AskBeforeSaveRotated = false;
    TVisomaMainForm form;
    EXPECT_EQ(VisomaMainForm, &form);
    EXPECT_FALSE(Viewer().Loading);
    EXPECT_FALSE(form.Closing);
    EXPECT_TRUE(Viewer().AskBeforeSaveRotated);
    EXPECT_TRUE(form.BestFitMode);
    EXPECT_FALSE(form.ActualSizeMode || form.ZoomInMode || form.ZoomOutMode || form.ListInitialised);
    EXPECT_EQ(form.RotationQuarterTurns, 0);
    EXPECT_TRUE(form.LoadLabel->isHidden());
    ASSERT_NE(Viewer().CurrentBitmap, nullptr);
    EXPECT_EQ(AppPath, ProgramFolder());
    EXPECT_FALSE(TempPath.empty());
    EXPECT_EQ(FrameState().UseFrame, 0);
    EXPECT_EQ(form.LabelFrame->toolTip().toStdString(), "使用主题相框");
    EXPECT_FALSE(form.N13->isChecked());
    EXPECT_EQ(form.windowTitle().toStdString(), "翠屿观图");
    EXPECT_EQ(form.minimumSize(), QSize(250, 200));
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(form.acceptDrops());
    for (int c : {1, 2, 3}) {
        ASSERT_TRUE(form.Cursors.count(c));
        EXPECT_FALSE(form.Cursors[c].pixmap().isNull()) << c;
    }
    EXPECT_EQ(form.rightImage->cursor().shape(), Qt::PointingHandCursor);
    // The reminder timer runs once, about a second after creation, and goes away.
    ASSERT_NE(form.Timer1, nullptr);
    EXPECT_EQ(form.Timer1->interval(), 1000);
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_TRUE(PumpUntil([&] { return form.Timer1 == nullptr; }, 3000));
}

TEST_F(MainFormTest, ActivationLeavesPanModeAndResizeCentresTheToolbar) {
    TVisomaMainForm form;
    form.setWindowState(Qt::WindowNoState);
    form.PanMode = true;
    form.ZoomOutMode = true;
    form.WMNCActivate();
    EXPECT_FALSE(form.PanMode);
    EXPECT_EQ(form.rightImage->cursor().pixmap().cacheKey(), form.Cursors[3].pixmap().cacheKey());
    form.ZoomOutMode = false;
    form.WMNCActivate();
    EXPECT_EQ(form.rightImage->cursor().shape(), Qt::PointingHandCursor);

    form.show();
    // A resize of a view at actual size renders it again without a frame.
    FrameState().RenderReason = TRenderReason::ActualSize;
    form.resize(1001, 700);
    PumpUntil([] { return false; }, 100);
    const QRect outer = form.frameGeometry();
    EXPECT_EQ(form.ButtonPanel->x(), (outer.width() - 681) / 2);
    EXPECT_EQ(form.LoadLabel->width(), outer.width());
    EXPECT_EQ(form.LoadLabel->y(), outer.height() / 2 - 50 - form.LoadLabel->height() / 2);
    EXPECT_EQ(FrameState().RenderReason, TRenderReason::WindowResize);
    form.close();
}

TEST_F(MainFormTest, DropOpensTheFirstFileWithItsWholePath) {
    // A folder deep enough that the path is far longer than a 255-character buffer.
    std::string deep = dir_.path();
    for (int i = 0; i < 8; ++i) deep += std::string(40, static_cast<char>('a' + i)) + "/";
    ASSERT_TRUE(ForceDirectories(deep));
    test::WriteFile(deep + "b.png", "x");
    test::WriteFile(deep + "a.png", "x");
    ASSERT_GT((deep + "b.png").size(), 300u);

    TVisomaMainForm form;
    Viewer().ZoomPercent = 120;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(deep + "b.png")),
                  QUrl::fromLocalFile(QString::fromStdString(deep + "a.png"))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's handler: the application's dispatch of a drop wants a drag in
    // progress, which an offscreen test has not.
    static_cast<QObject&>(form).event(&drop);

    EXPECT_EQ(form.FileName, deep + "b.png");
    EXPECT_EQ(form.windowTitle().toStdString(), "b.png - 翠屿观图");
    EXPECT_EQ(Viewer().ZoomPercent, 0);
    EXPECT_EQ(labelText(form), LoadingText);
    EXPECT_TRUE(form.ListInitialised);
    ASSERT_NE(Viewer().FileList, nullptr);
    EXPECT_EQ(Viewer().FileList->Count(), 2);
    EXPECT_EQ(Viewer().FileList->GetCurrentName(), deep + "b.png");
}

TEST_F(MainFormTest, HandOverOpensItsPathOrNothing) {
    test::WriteFile(dir_.file("a.png"), "x");
    TVisomaMainForm form;
    form.WMCopyData({kHandOverTag, dir_.file("a.png")});
    EXPECT_EQ(form.FileName, dir_.file("a.png"));
    EXPECT_EQ(labelText(form), LoadingText);

    // Another tag is an empty path: the cannot-view text and the bare title.
    form.WMCopyData({4950, dir_.file("a.png")});
    EXPECT_EQ(form.FileName, "");
    EXPECT_EQ(form.windowTitle().toStdString(), "翠屿观图");
    EXPECT_EQ(labelText(form), CannotViewFormatText + "\n");
    EXPECT_TRUE(form.rightImage->isHidden());

    // A minimised window is brought back for a hand-over.
    form.showMinimized();
    form.HandOverReceived({kHandOverTag, dir_.file("a.png")});
    EXPECT_EQ(form.FileName, dir_.file("a.png"));
    EXPECT_FALSE(form.isMinimized());
    form.WMCopyData({4950, ""});

    // The window in front opens the picture too.
    form.showNormal();
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(PumpUntil([&] { return form.isActiveWindow(); }, 2000));
    form.HandOverReceived({kHandOverTag, dir_.file("a.png")});
    EXPECT_EQ(form.FileName, dir_.file("a.png"));
    form.WMCopyData({4950, ""});

    // During a slideshow a hand-over is lost.
    struct NoSlides : TSlideSource {
        TSlidePicture Next() override { return nullptr; }
        TSlidePicture Previous() override { return nullptr; }
        int32_t Index() const override { return 0; }
        int32_t Count() const override { return 0; }
        std::string FileName(int32_t) const override { return ""; }
        void End() override {}
    } slides;
    TSlideForm slide(slides, nullptr);
    SlideForm = &slide;
    form.HandOverReceived({kHandOverTag, dir_.file("a.png")});
    EXPECT_EQ(form.FileName, "");
    SlideForm = nullptr;

    // A missing file says so and leaves caption and name alone.
    form.WMCopyData({kHandOverTag, dir_.file("a.png")});
    form.WMCopyData({kHandOverTag, dir_.file("gone.png")});
    EXPECT_EQ(form.FileName, dir_.file("a.png"));
    EXPECT_EQ(labelText(form), CannotViewMissingText + "\n" + dir_.file("gone.png"));
}

TEST_F(MainFormTest, DeletingTheShownFileShowsTheDeletedText) {
    test::WriteFile(dir_.file("a.png"), "x");
    test::WriteFile(dir_.file("b.png"), "x");
    TVisomaMainForm form;
    form.OpenFile(dir_.file("a.png"));
    ASSERT_NE(FolderWatcher, nullptr);
    EXPECT_EQ(FolderWatcher->Root(), dir_.path());
    ASSERT_EQ(std::remove(dir_.file("a.png").c_str()), 0);
    EXPECT_TRUE(PumpUntil([&] { return labelText(form) == CannotViewDeletedText; }, 5000));
    ASSERT_NE(Viewer().FileList, nullptr);
    EXPECT_EQ(Viewer().FileList->Count(), 1);
    EXPECT_EQ(Viewer().FileList->RequestState.load(), TRequestState::Shown);
    EXPECT_TRUE(form.rightImage->isHidden());
}

TEST_F(MainFormTest, ChangesWaitWhileADecodeRuns) {
    test::WriteFile(dir_.file("a.png"), "x");
    TVisomaMainForm form;
    form.OpenFile(dir_.file("a.png"));
    Viewer().Loading = true;
    test::WriteFile(dir_.file("c.png"), "x");
    PumpUntil([] { return false; }, 600);
    EXPECT_EQ(Viewer().FileList->Count(), 1);
    Viewer().Loading = false;
    EXPECT_TRUE(PumpUntil([] { return Viewer().FileList && Viewer().FileList->Count() == 2; }, 3000));
}

// A viewer worker whose decode takes long and checks its cancel flag between steps; at its end it
// hands its picture to the GUI thread, as the real one does.
class SlowWorker : public TThread {
public:
    explicit SlowWorker(std::vector<std::string>& log) : log_(log) {}
    std::atomic<bool> started{false};

protected:
    void Execute() override {
        started = true;
        Viewer().Loading = true;
        for (int step = 0; step < 500 && !Terminated(); ++step) WaitForSignal(10);
        Synchronize([this] {
            log_.push_back("hand-over");
            TBitmap picture(64, 48);
            AssignBitmap(Viewer().CurrentBitmap, &picture);
            Viewer().Loading = false;
        });
    }

private:
    std::vector<std::string>& log_;
};

class SlowServices : public TViewerServices {
public:
    explicit SlowServices(std::vector<std::string>& log) : log_(log) {}
    std::unique_ptr<SlowWorker> worker;

    bool InitFileList(const std::string&) override { return true; }
    bool ChangeFolder(const std::string&) override { return true; }
    void DisplayCurrentFile(const std::string&) override {
        worker = std::make_unique<SlowWorker>(log_);
        worker->Start();
    }
    bool HasViewerPreload() override { return worker != nullptr; }
    void CreateViewerPreload() override {}
    void ResumeViewerPreload() override {}
    void ShowLoadError() override {}
    void StopViewerPreload() override {
        log_.push_back("stop");
        if (worker) worker->Terminate();
    }
    void WaitViewerPreload() override {
        if (worker) worker->WaitFor();
        log_.push_back("ended");
    }
    bool SavePendingTurn(const TBitmap& bitmap, const std::string& fileName, TWindowDuringSave window) override {
        log_.push_back("save " + std::to_string(bitmap.Width()) + " " + ExtractFileName(fileName) +
                       (window == TWindowDuringSave::Hidden ? " hidden" : ""));
        return true;
    }
    void RefreshCachedImage(const std::string&) override {}

private:
    std::vector<std::string>& log_;
};

TEST_F(MainFormTest, ClosingDuringASlowDecodeWaitsForTheWorker) {
    test::WriteFile(dir_.file("a.png"), "x");
    std::vector<std::string> log;
    auto services = std::make_unique<SlowServices>(log);
    SlowServices* slow = services.get();
    SetViewerServices(std::move(services));
    {
        TVisomaMainForm form;
        form.show();
        form.OpenFile(dir_.file("a.png"));
        ASSERT_NE(slow->worker, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return slow->worker->started.load(); }, 2000));
        form.RotationQuarterTurns = 1;
        form.close();
        EXPECT_TRUE(form.Closing);
        EXPECT_TRUE(slow->worker->Finished());
        EXPECT_EQ(Viewer().CurrentBitmap, nullptr);
        EXPECT_EQ(FolderWatcher, nullptr);
        EXPECT_EQ(form.RotationQuarterTurns, 0);
        EXPECT_FALSE(form.Timer1 && form.Timer1->isActive());
        // A hand-over that comes in while the window goes starts nothing new.
        SlowWorker* ended = slow->worker.get();
        form.HandOverReceived({kHandOverTag, dir_.file("a.png")});
        EXPECT_EQ(slow->worker.get(), ended);
    }
    // The worker was told, its hand-over ran before it was waited for, and the pending turn was
    // saved from the picture it delivered, before the shared pictures went away.
    const std::vector<std::string> expected = {"stop", "hand-over", "ended", "save 64 a.png hidden"};
    EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace zv
