// The main window's key and wheel map and its file commands, offscreen, over the preload worker
// with a stand-in decoder: each key reaches its command (seen through the usage ids a recording
// counter receives), delete moves the file to the trash and steps on, copy to a folder asks a
// recording dialog set, the editor's absence is told, Ctrl+C puts the picture on the clipboard.

#include <QClipboard>
#include <QImage>
#include <sys/stat.h>

#include <sstream>

#include "gui_fixture.h"
#include "platform/classes/inifiles.h"
#include "platform/system/settingsHome.h"

namespace zv {
namespace {

using namespace commands;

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
    EXPECT_EQ(Viewer().ZoomPercent, 120);
    wheel(-120, Qt::ShiftModifier);
    EXPECT_EQ(Viewer().ZoomPercent, 0);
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
    EXPECT_EQ(image.width(), Viewer().CurrentBitmap->Width());
    EXPECT_EQ(image.height(), Viewer().CurrentBitmap->Height());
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
    EXPECT_EQ(Viewer().FileList->GetStatus(0), TImageFileList::stDeleted);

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

TEST_F(CommandsTest, AFolderThatCannotBeRememberedIsToldOnce) {
    // A folder name with a line break cannot be kept in a settings file: the copy is made, and the
    // user hears once in the run, in Chinese, that the setting was not saved.
    ResetSettingReportForTesting();
    test::TempDir target;
    const std::string odd = target.path() + "a\nb/";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    dialogs_->Folder = odd;
    form_->CopyToBtnClick();
    EXPECT_EQ(test::ReadFile(odd + "p0.jpg").size(), std::string("picture 0").size());
    ASSERT_EQ(dialogs_->Messages.size(), 1u);
    EXPECT_EQ(dialogs_->Messages[0].rfind("无法保存设置", 0), 0u) << dialogs_->Messages[0];
    EXPECT_NE(dialogs_->Messages[0].find(SettingsFilePath("ZalVisomaConfig.ini")), std::string::npos);
    // The reason is the user's language too, not the settings writer's own English.
    EXPECT_NE(dialogs_->Messages[0].find("换行符"), std::string::npos) << dialogs_->Messages[0];
    EXPECT_EQ(dialogs_->Messages[0].find("Cannot"), std::string::npos) << dialogs_->Messages[0];
    ::unlink((odd + "p0.jpg").c_str());
    form_->CopyToBtnClick();
    EXPECT_EQ(dialogs_->Messages.size(), 1u);
    ResetSettingReportForTesting();
}

TEST_F(CommandsTest, EditorGetsTheFileAsItsOneArgumentAndWallpaperTellsItsFailure) {
    // A stand-in editor in the program folder writes what it was started with.
    const std::string args = program_.file("args.txt");
    test::WriteFile(program_.file("ZalStudio"),
                    "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" + args + "'\n");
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
