// The main window's key and wheel map and its file commands, offscreen, over the preload worker
// with a stand-in decoder: each key reaches its command (seen through the usage ids a recording
// counter receives), delete moves the file to the trash and steps on, copy to a folder asks a
// recording dialog set, the editor's absence is told, Ctrl+C puts the picture on the clipboard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QWheelEvent>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/classes/inifiles.h"
#include "platform/classes/sysutils.h"
#include "platform/qt/guidispatcher.h"
#include "platform/system/dialogs.h"
#include "platform/system/paths.h"
#include "platform/system/threads.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "viewer/uStatManager.h"

namespace zv {
namespace {

QApplication& commandsApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "gui_commands";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* a = new QApplication(argc, argv);
    InstallQtDispatcher();
    return *a;
}

// GLib reads XDG_DATA_HOME once per process: every delete here shares one trash.
const std::string& trashHome() {
    static test::TempDir dir;
    static const std::string home = [] {
        const std::string h = dir.path() + "data";
        ::setenv("XDG_DATA_HOME", h.c_str(), 1);
        return h;
    }();
    return home;
}

template <typename Done>
bool pumpUntil(Done done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        CheckSynchronizeWait(5);
    }
    return done();
}

// Answers every box with Answer and the folder chooser with Folder (empty: cancelled), and keeps
// what it was shown.
class TRecordingDialogs : public TDialogService {
public:
    int32_t MessageDlg(const std::string& text, TMsgDlgType, uint32_t) override {
        Messages.push_back(text);
        return Answer;
    }
    bool SelectDirectory(const std::string& title, std::string& dir) override {
        Titles.push_back(title);
        StartDirs.push_back(dir);
        if (Folder.empty()) return false;
        dir = Folder;
        return true;
    }
    int32_t Answer = mrYes;
    std::string Folder;
    std::vector<std::string> Messages, Titles, StartDirs;
};

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        commandsApp();
        trashHome();
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        SetProgramFolderForTesting(program_.path());
        ::setenv("ZV_STAT_LOG", log_.c_str(), 1);
        if (!manager()) GTEST_SKIP() << "recording counter not built";
        StatManager = manager();
        auto d = std::make_unique<TRecordingDialogs>();
        dialogs_ = d.get();
        SetDialogService(std::move(d));
        for (int i = 0; i < 4; ++i) test::WriteFile(file(i), "picture " + std::to_string(i));
        SetPreviewDecoder(TPreviewDecoder{[](const std::string& n) { return UpperCase(ExtractFileExt(n)); },
                                          [](const std::string& n, bool& full) {
                                              full = true;
                                              LoadedBitmap = std::make_unique<TBitmap>(100 + (n[n.size() - 5] - '0'), 60);
                                          },
                                          {}});
        InstallPreloadServices();
        form_ = std::make_unique<TVisomaMainForm>();
        form_->resize(640, 480);
        form_->show();
        form_->OpenFile(file(0));
        ASSERT_TRUE(settled());
        counted();
    }
    void TearDown() override {
        form_.reset();
        StatManager = nullptr;
        SetDialogService(nullptr);
        SetViewerServices(nullptr);
        SetPreviewDisplay(nullptr);
        SetPreviewDecoder({});
        SetProgramFolderForTesting("");
        FileList.reset();
        PreviewLock.reset();
        ImageCache.Clear();
        ::unsetenv("ZV_STAT_LOG");
    }
    static TStatManager* manager() {
        static TStatManager* m = [] {
            auto* made = new TStatManager();
            if (!made->InitFrom(std::string(ZV_PLUGIN_DIR) + "/statplugin_recording.so")) {
                delete made;
                return static_cast<TStatManager*>(nullptr);
            }
            return made;
        }();
        return m;
    }
    std::string file(int i) const { return dir_.file("p" + std::to_string(i) + ".jpg"); }
    bool settled() {
        return pumpUntil([&] { return form_->LoadLabel->isHidden() && CurrentBitmap && !form_->FileName.empty(); }, 5000);
    }
    // The ids counted since the last call.
    std::vector<int32_t> counted() {
        std::vector<int32_t> ids;
        std::ifstream in(log_);
        int32_t id = 0, n = 0;
        while (in >> id >> n) ids.push_back(id);
        in.close();
        std::ofstream(log_, std::ios::trunc).close();
        return ids;
    }
    void key(int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, qtKey, mods);
        QApplication::sendEvent(form_.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, mods);
        QApplication::sendEvent(form_.get(), &release);
    }
    void wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase,
                      false);
        QApplication::sendEvent(form_.get(), &e);
    }

    test::TempDir dir_, config_, program_, logDir_;
    const std::string log_ = logDir_.file("stat.log");
    TRecordingDialogs* dialogs_ = nullptr;
    std::unique_ptr<TVisomaMainForm> form_;
};

TEST_F(CommandsTest, KeysAndWheelReachTheirCommands) {
    using Ids = std::vector<int32_t>;
    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        Ids ids;
    } rows[] = {
        {"Space", Qt::Key_Space, Qt::NoModifier, {931, 934}},
        {"PageDown", Qt::Key_PageDown, Qt::NoModifier, {930, 934}},
        {"PageUp", Qt::Key_PageUp, Qt::NoModifier, {932}},
        {"Right", Qt::Key_Right, Qt::NoModifier, {928, 934}},
        {"Down", Qt::Key_Down, Qt::NoModifier, {929, 934}},
        {"Left", Qt::Key_Left, Qt::NoModifier, {932}},
        {"Up", Qt::Key_Up, Qt::NoModifier, {932}},
        {"Enter", Qt::Key_Return, Qt::NoModifier, {911}},
        {"Delete (answered no)", Qt::Key_Delete, Qt::NoModifier, {921}},
        {"Ctrl+K", Qt::Key_K, Qt::ControlModifier, {917}},
        {"Ctrl+L", Qt::Key_L, Qt::ControlModifier, {918}},
        {"K alone", Qt::Key_K, Qt::NoModifier, {}},
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, {920}},
        {"Ctrl+B", Qt::Key_B, Qt::ControlModifier, {919}},
        {"Ctrl+S (cancelled)", Qt::Key_S, Qt::ControlModifier, {922}},
        {"keypad +", Qt::Key_Plus, Qt::KeypadModifier, {915}},
        {"=", Qt::Key_Equal, Qt::NoModifier, {915}},
        {"]", Qt::Key_BracketRight, Qt::NoModifier, {915}},
        {"keypad -", Qt::Key_Minus, Qt::KeypadModifier, {916}},
        {"-", Qt::Key_Minus, Qt::NoModifier, {916}},
        {"[", Qt::Key_BracketLeft, Qt::NoModifier, {916}},
        {"Esc", Qt::Key_Escape, Qt::NoModifier, {}},
        {"F11", Qt::Key_F11, Qt::NoModifier, {912}},
        {"Ctrl", Qt::Key_Control, Qt::ControlModifier, {}},
    };
    dialogs_->Answer = mrNo;
    for (const Row& r : rows) {
        key(r.key, r.mods);
        EXPECT_EQ(counted(), r.ids) << r.name;
        ASSERT_TRUE(settled()) << r.name;
    }
    // The editor is not in the program folder: a box says so.
    ASSERT_EQ(dialogs_->Messages.size(), 2u);
    EXPECT_NE(dialogs_->Messages[0].find("ZalStudio"), std::string::npos);

    // Wheel towards the user steps on, away steps back; with Ctrl or Shift it zooms, uncounted.
    const std::string before = form_->FileName;
    wheel(-120);
    EXPECT_EQ(counted(), (Ids{925, 924, 934}));
    ASSERT_TRUE(settled());
    EXPECT_NE(form_->FileName, before);
    wheel(120);
    EXPECT_EQ(counted(), (Ids{932}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(form_->FileName, before);
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(counted(), Ids{});
    EXPECT_EQ(ZoomPercent, 120);
    wheel(-120, Qt::ShiftModifier);
    EXPECT_EQ(ZoomPercent, 0);
}

TEST_F(CommandsTest, CtrlHoldsPanModeAndCtrlCCopiesThePicture) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(form_.get(), &press);
    EXPECT_TRUE(form_->PanMode);
    EXPECT_EQ(form_->ViewCursor(), 1);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &release);
    EXPECT_FALSE(form_->PanMode);
    EXPECT_EQ(form_->ViewCursor(), -21);

    QApplication::clipboard()->clear();
    key(Qt::Key_C, Qt::ControlModifier);
    const QImage image = QApplication::clipboard()->image();
    EXPECT_EQ(image.width(), CurrentBitmap->Width());
    EXPECT_EQ(image.height(), CurrentBitmap->Height());
}

TEST_F(CommandsTest, DeleteMovesTheFileToTheTrashAndStepsOn) {
    form_->DeleteLabelClick();  // the default answer is yes
    EXPECT_EQ(counted(), (std::vector<int32_t>{921, 924, 934}));
    EXPECT_FALSE(FileExists(file(0)));
    const std::string trashed = trashHome() + "/Trash/files/p0.jpg";
    EXPECT_EQ(test::ReadFile(trashed).size(), std::string("picture 0").size());
    std::ifstream info(trashHome() + "/Trash/info/p0.jpg.trashinfo");
    std::stringstream text;
    text << info.rdbuf();
    EXPECT_NE(text.str().find("Path=" + file(0)), std::string::npos) << text.str();
    ASSERT_TRUE(settled());
    EXPECT_EQ(form_->FileName, file(1));
    EXPECT_EQ(FileList->GetStatus(0), TImageFileList::stDeleted);

    // Answered no: the file, the list and the picture stay.
    dialogs_->Answer = mrNo;
    form_->DeleteLabelClick();
    EXPECT_EQ(counted(), std::vector<int32_t>{921});
    EXPECT_TRUE(FileExists(file(1)));
    EXPECT_EQ(form_->FileName, file(1));
}

TEST_F(CommandsTest, CopyToAFolderRemembersItAndAsksBeforeOverwriting) {
    test::TempDir target;
    dialogs_->Folder = target.path();
    form_->CopyToBtnClick();
    EXPECT_EQ(counted(), std::vector<int32_t>{922});
    ASSERT_EQ(dialogs_->Titles.size(), 1u);
    EXPECT_EQ(dialogs_->Titles[0], "复制照片 - 请选择目标文件夹");
    EXPECT_EQ(dialogs_->StartDirs[0], TVisomaMainForm::GetMyPicturesFolder());
    EXPECT_EQ(test::ReadFile(target.file("p0.jpg")).size(), std::string("picture 0").size());
    EXPECT_EQ(TIniFile(SettingsFilePath("ZalVisomaConfig.ini")).ReadString("FileOption", "LastCopyDir", ""),
              target.path());

    // Again: the chooser starts at the remembered folder; the copy asks and, answered no, keeps
    // the target as it was.
    test::WriteFile(target.file("p0.jpg"), "older");
    dialogs_->Answer = mrNo;
    form_->LabelCopyClick();
    EXPECT_EQ(dialogs_->StartDirs.back(), target.path());
    ASSERT_EQ(dialogs_->Messages.size(), 1u);
    EXPECT_EQ(test::ReadFile(target.file("p0.jpg")).size(), 5u);

    // A folder that is gone by the time of the copy gives the error text and copies nothing.
    dialogs_->Folder = target.path() + "gone";
    form_->CopyToBtnClick();
    ASSERT_EQ(dialogs_->Messages.size(), 2u);
    EXPECT_EQ(dialogs_->Messages.back(),
              "错误：目标文件夹\n" + target.path() + "gone/\n已经不存在。 无法执行复制操作。");

    // Cancelled chooser: nothing more.
    dialogs_->Folder.clear();
    form_->CopyToBtnClick();
    EXPECT_EQ(dialogs_->Messages.size(), 2u);
}

TEST_F(CommandsTest, EditorGetsTheFileAsItsOneArgumentAndWallpaperTellsItsFailure) {
    // A stand-in editor in the program folder writes what it was started with.
    const std::string args = program_.file("args.txt");
    test::WriteFile(program_.file("ZalStudio"), "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" + args + "'\n");
    ASSERT_EQ(::chmod(program_.file("ZalStudio").c_str(), 0755), 0);
    key(Qt::Key_Return);
    EXPECT_EQ(counted(), std::vector<int32_t>{911});
    ASSERT_TRUE(pumpUntil([&] { return FileExists(args) && !test::ReadFile(args).empty(); }, 5000));
    const std::vector<uint8_t> got = test::ReadFile(args);
    EXPECT_EQ(std::string(got.begin(), got.end()), "[" + file(0) + "]\n");
    EXPECT_TRUE(dialogs_->Messages.empty());

    // No setting tool on the search path: the wallpaper command says so and changes nothing.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", program_.path().c_str(), 1);
    form_->WallPaperBtnClick();
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(counted(), std::vector<int32_t>{923});
    ASSERT_EQ(dialogs_->Messages.size(), 1u);
    EXPECT_FALSE(dialogs_->Messages[0].empty());
}

}  // namespace
}  // namespace zv
