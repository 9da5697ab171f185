// The main window: the file, desktop and settings commands of the toolbar and the menus.

#include "viewer/mainfrm.h"
#include "platform/qt/qtguard.h"
#include "viewer/mainfrmLocal.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QGuiApplication>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QWheelEvent>
#include <cmath>

#include "association/UnitFileRelated.h"
#include "association/filetyperegfrm.h"
#include "decor/frameSetForm.h"
#include "platform/qt/modal.h"
#include "platform/classes/errortext.h"
#include "platform/classes/inifiles.h"
#include "platform/qt/clipboard.h"
#include "platform/system/dialogs.h"
#include "platform/system/filecopy.h"
#include "platform/system/launch.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/SlidePreload.h"
#include "viewer/fileUtils.h"
#include "platform/system/uStatManager.h"
#include "decor/frameSet.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "platform/qt/cursors.h"
#include "platform/system/cmdline.h"
#include "platform/system/paths.h"
#include "platform/system/settingsHome.h"
#include "slideshow/slide.h"
#include "viewer/SaveRoutines.h"
#include "viewer/globalUnit.h"

namespace zv {

// ---------------------------------------------------------------- file and desktop commands

// Every command that copies, moves, reads or hands on the file on disk takes its name from here: a
// turn of it still being written on a worker (the user left the picture and came back) ends
// first, so the command finds the picture the screen shows.
const std::string& TVisomaMainForm::settledFileName() {
    WaitForRotatedWrite(FileName);
    return FileName;
}

void TVisomaMainForm::settlePendingRotation() {
    settledFileName();
    if (FileName.empty() || !FileExists(FileName) || !usableBitmap(Viewer().CurrentBitmap.get())) return;
    if (RotationQuarterTurns % 4 != 0) {
        if (ViewerServices().SavePendingTurn(*Viewer().CurrentBitmap, FileName, TWindowDuringSave::Shown))
            ViewerServices().RefreshCachedImage(FileName);
    }
    RotationQuarterTurns = 0;
}

void TVisomaMainForm::DeleteLabelClick() {
    CountEvent(921);
    if (settledFileName().empty() || !FileExists(FileName)) return;
    // True: the user said no, or the move failed (and the failure was shown): nothing changes.
    if (DeleteToRecycleBin(FileName, true)) return;
    RotationQuarterTurns = 0;
    MarkFileDeleted(FileName);
    GoFowardLabelClick();
}

void TVisomaMainForm::CopyToBtnClick() {
    CountEvent(922);
    CopyFileToFolder(settledFileName());
}

void TVisomaMainForm::LabelCopyClick() {
    CountEvent(922);
    CopyFileToFolder(settledFileName());
}

std::string TVisomaMainForm::GetMyPicturesFolder() {
    std::string dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    if (dir.empty() || !DirectoryExists(dir)) dir = HomeFolder();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

void TVisomaMainForm::CopyFileToFolder(const std::string& Name) {
    if (Name.empty() || !FileExists(Name)) return;
    const std::string title = std::string("复制") + "照片 - 请选择目标文件夹";
    const std::string iniPath = SettingsFilePath("ZalVisomaConfig.ini");
    std::string dir;
    try {
        dir = TIniFile(iniPath).ReadString("FileOption", "LastCopyDir", "");
    } catch (...) {
        WarnCurrentException("TVisomaMainForm::CopyFileToFolder");
        dir.clear();
    }
    if (dir.empty() || !DirectoryExists(dir)) dir = GetMyPicturesFolder();
    if (dir.empty()) dir = "/";
    if (!Dialogs().SelectDirectory(title, dir)) return;
    try {
        TIniFile(iniPath).WriteString("FileOption", "LastCopyDir", dir);
    } catch (const std::exception& e) {
        // A settings file that cannot be written only forgets the folder; the user is told once.
        ReportSettingNotSaved(iniPath, ErrorReason(e));
    }
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (!DirectoryExists(dir)) {
        MessageDlg(std::string("错误：目标文件夹") + "\n" + dir + "\n" + "已经不存在。 无法执行" + "复制" + "操作。",
                   TMsgDlgType::mtError, mbOK);
        return;
    }
    const TCopyOutcome outcome = zv::CopyFileToFolder(Name, dir, [](const std::string& target) {
        return MessageDlg("目标文件夹中已有同名文件：\n" + target + "\n是否覆盖？", TMsgDlgType::mtConfirmation,
                          mbYes | mbNo) == mrYes;
    });
    if (outcome.Result == TCopyResult::Refused || outcome.Result == TCopyResult::Failed)
        MessageDlg("无法复制到\n" + outcome.Target + "\n" + outcome.Error, TMsgDlgType::mtError, mbOK);
}

void TVisomaMainForm::WallPaperBtnClick() {
    CountEvent(923);
    if (settledFileName().empty() || !FileExists(FileName)) return;
    try {
        SetWallpaper(FileName, 2);
    } catch (const Exception& e) {
        MessageDlg(e.Message(), TMsgDlgType::mtError, mbOK);
    } catch (...) {
        WarnCurrentException("TVisomaMainForm::WallPaperBtnClick");
    }
}

namespace {

constexpr const char* kNoClipboardText = "剪贴板不可用。";

void tellCopyFailed(const std::string& fileName, const std::string& reason) {
    qWarning("copy to the clipboard failed: %s: %s", fileName.c_str(), reason.c_str());
    MessageDlg("无法复制图片到剪贴板：\n" + fileName + "\n" + reason, TMsgDlgType::mtError, mbOK);
}

}  // namespace

void TVisomaMainForm::CopyImageToClipboard() {
    if (!Viewer().CurrentBitmap || Viewer().CurrentBitmap->Empty()) return;
    // A user pasting elsewhere wants the photo, not the reduced picture that fills the screen. The
    // copy is of the picture shown now: its decode goes on when the user steps on meanwhile, and a
    // later copy takes the clipboard from an earlier one still on its way.
    if (whenFullSize([this] { CopyImageToClipboard(); })) {
        for (const std::unique_ptr<TFullSizeReload>& r : retiredReloads_) r->Cancel();
        copySerial_ = reloadSerial_;
        return;
    }
    copySerial_ = 0;
    for (const std::unique_ptr<TFullSizeReload>& r : retiredReloads_) r->Cancel();
    if (!CopyBitmapToClipboard(Viewer().CurrentBitmap.Shared())) tellCopyFailed(FileName, kNoClipboardText);
}

void TVisomaMainForm::copyArrived(std::unique_ptr<TBitmap> picture, const std::string& fileName) {
    const bool decoded = usableBitmap(picture.get());
    if (decoded && CopyBitmapToClipboard(std::shared_ptr<const TBitmap>(std::move(picture)))) return;
    tellCopyFailed(fileName, decoded ? kNoClipboardText : "无法读取原图。");
}

void TVisomaMainForm::OpenZalLabelClick() {
    CountEvent(911);
    settlePendingRotation();
    OpenInSisterEditor(FileName);
}

void TVisomaMainForm::SlideLabelClick() {
    CountEvent(912);
    if (!usableBitmap(Viewer().CurrentBitmap.get())) return;
    // The slideshow shows the files as they are on disk: a pending turn is settled first.
    settlePendingRotation();
    std::string shown;
    {
        BeginSlideshowPreload();
        TViewerSlideSource source;
        // The window's destruction ends the slideshow's preload.
        // The show shares the picture on display; a turn made afterwards copies it first.
        TSlideForm form(source, Viewer().CurrentBitmap.Shared());
        SlideForm = &form;
        ShowModal(form);
        SlideForm = nullptr;
        shown = form.LastShownFile();
    }
    // Back in the viewer on a picture handed over meanwhile, else on the one the show ended on.
    if (OpenHandOverFromShow()) return;
    if (!shown.empty() && shown != FileName && FileExists(shown))
        OpenFile(shown);
    else
        ShowCurrentImage();
}

void TVisomaMainForm::Button2Click() {
    if (FrameState().UseFrame != 0) {
        CountEvent(936);
        FrameState().UseFrame = 0;
        ShowCurrentImage();
        return;
    }
    CountEvent(935);
    FrameState().UseFrame = 1;
    FrameSwitchedOn();
}

void TVisomaMainForm::FrameSwitchedOn() {
    // Whatever rendered last (a resize, a turn), the frame is composed now.
    const TRenderReason reason = FrameState().RenderReason;
    FrameState().RenderReason = TRenderReason::NewPictureOrFit;
    if (reason == TRenderReason::ZoomOrPan || reason == TRenderReason::ActualSize)
        BestZoomLabelClick();
    else
        ShowCurrentImage();
}

void TVisomaMainForm::Button1Click() {
    CountEvent(937);
    {
        TFrameSet form(Viewer().CurrentBitmap.get());
        // A frame switched on with an empty list would draw the fallback frame: the frame goes on
        // only when a frame was chosen and the saved list holds one.
        if (ShowModal(form) == mrOk && !form.SelectedFrame.empty() && FrameState().FrameFileList &&
            FrameState().FrameFileList->Count() > 0) {
            FrameState().UseFrame = 1;
            FrameSwitchedOn();
        }
    }
    SetFrameButtonState(false);
}

void TVisomaMainForm::FileReltateClick() {
    TFileTypeRegForm form;
    if (ShowModal(form) == mrOk) CountEvent(1615);
}

void TVisomaMainForm::MenuMenuPopup() {
    CountEvent(933);
}

}  // namespace zv
