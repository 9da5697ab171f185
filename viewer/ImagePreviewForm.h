#pragma once
// The main window's side of the preload worker and the navigation: the display actions done on
// the window's controls, and the TViewerServices set that the window calls. Both act on the window
// they are bound to: the window binds itself on creation and unbinds when it goes, and an unbound
// display shows nothing. Header only, since the worker's unit builds without Qt and only the
// program and its window tests include this. GUI thread only.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "viewer/ImagePreviewThread.h"
#include "viewer/SaveRoutines.h"
#include "viewer/cannotView.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"

namespace zv {

class TFormPreviewDisplay : public TNavigationDisplay {
public:
    // How long a GIF is awaited over the picture before the loading text shows.
    static constexpr int kOverPictureWaitMs = 400;
    void Bind(TVisomaMainForm* form) { form_ = form; }
    void ShowCached(const std::string& fileName) override {
        if (TVisomaMainForm* f = form_) {
            f->ReapplyPendingTurn(fileName);
            f->SetCurrentFileName(fileName);
            f->LoadLabel->hide();
            f->rightImage->show();
            f->ShowCurrentImage();
        }
    }
    // A window on screen paints what it is given; one hidden or minimized may never paint it.
    bool ReportsPaint() override {
        TVisomaMainForm* f = form_;
        return f && f->isVisible() && !f->isMinimized();
    }
    void ShowWaiting(const std::string& fileName) override {
        if (TVisomaMainForm* f = form_) {
            f->LoadLabel->setText(QString::fromStdString(LoadingText));
            f->SetCurrentFileName(fileName);
            f->LoadLabel->show();
            f->rightImage->hide();
        }
    }
    void ShowWaitingOverPicture(const std::string& fileName) override {
        TVisomaMainForm* f = form_;
        if (!f) return;
        if (f->rightImage->isHidden()) {
            ShowWaiting(fileName);
            return;
        }
        f->SetCurrentFileName(fileName);
        // A wait that goes on says so, as any other wait does.
        QTimer::singleShot(kOverPictureWaitMs, f, [f, fileName] {
            const std::shared_ptr<TImageFileList> list = Viewer().FileList;
            if (f->FileName != fileName || !list || list->RequestState != TRequestState::Awaited ||
                list->GetCurrentName() != fileName)
                return;
            f->LoadLabel->setText(QString::fromStdString(LoadingText));
            f->LoadLabel->show();
            f->rightImage->hide();
        });
    }
    void ShowFailed(const std::string& fileName) override {
        if (TVisomaMainForm* f = form_) {
            f->LoadLabel->setText(QString::fromStdString(CannotViewText(fileName)));
            f->LoadLabel->show();
            f->SetCurrentFileName(fileName);
            f->rightImage->hide();
        }
    }
    void ShowAllDeleted() override {
        if (TVisomaMainForm* f = form_) {
            f->LoadLabel->hide();
            // An empty name leaves the caption with the program title alone.
            f->SetCurrentFileName(std::string());
        }
    }
    void ShowEmptyNext() override {
        if (TVisomaMainForm* f = form_) {
            f->LoadLabel->setText(QString());
            f->LoadLabel->show();
            f->setWindowTitle(QString::fromUtf8(kAppTitle));
        }
    }
    void ShowEmptyPrevious() override {
        if (TVisomaMainForm* f = form_) {
            f->LoadLabel->setText(QString::fromStdString(CannotViewFormatText));
            f->LoadLabel->show();
        }
    }
    void ShowLoadingLabel() override {
        if (TVisomaMainForm* f = form_) {
            f->LoadLabel->setText(QString::fromStdString(LoadingText));
            f->LoadLabel->show();
        }
    }
    void ShowLoaded() override {
        if (TVisomaMainForm* f = form_) {
            f->LoadLabel->hide();
            f->rightImage->show();
            f->LoadLabel->setText(QString());
            f->ReapplyPendingTurn(f->FileName);
            f->ShowCurrentImage();
        }
    }
    void ShowLoadError() override {
        if (TVisomaMainForm* f = form_) {
            f->LoadLabel->setText(QString::fromStdString(CannotViewText(f->FileName)));
            f->LoadLabel->show();
            f->rightImage->hide();
        }
    }
    void WatchFolder() override { zv::WatchFolder(); }

private:
    QPointer<TVisomaMainForm> form_;
};

class TPreloadViewerServices : public TViewerServices {
public:
    void Bind(TVisomaMainForm* form) { form_ = form; }
    bool InitFileList(const std::string& fileName) override { return zv::InitFileList(fileName); }
    bool ChangeFolder(const std::string& fileName) override {
        return zv::ChangeFolder(fileName, ForceFolderRescan != 0);
    }
    TRescanOutcome RescanFolder(const std::string& fileName) override { return zv::RescanFolder(fileName); }
    void DisplayCurrentFile(const std::string& fileName) override { zv::DisplayCurrentFile(fileName); }
    bool HasViewerPreload() override { return zv::HasViewerPreload(); }
    void CreateViewerPreload() override { zv::CreateViewerPreload(); }
    void ResumeViewerPreload() override { zv::ResumeViewerPreload(); }
    void ShowLoadError() override { Viewer().Display->ShowLoadError(); }
    void StopViewerPreload() override { zv::StopViewerPreload(); }
    void WaitViewerPreload() override { zv::WaitViewerPreload(); }
    bool SavePendingTurn(const TBitmap& bitmap, const std::string& fileName, TWindowDuringSave window) override {
        TVisomaMainForm* f = form_;
        if (!f) return false;
        // A file replaced or rewritten from outside since the turn is not the picture the user
        // turned: nothing is written, the turn goes, and the user is told.
        if (fileName == f->FileName && !f->PendingTurnHolds()) {
            if (f->PendingTurnFileChanged()) ShowTurnNotWrittenFileChanged(fileName);
            return false;
        }
        std::function<void()> hide;
        if (window == TWindowDuringSave::Hidden) hide = [f] { f->hide(); };
        return zv::SaveRotatedImage(bitmap, fileName, f->RotationQuarterTurns, hide);
    }
    void SaveRotatedImageInBackground(const std::string& fileName) override {
        TVisomaMainForm* f = form_;
        if (!f) return;
        if (fileName == f->FileName && !f->PendingTurnHolds()) {
            if (f->PendingTurnFileChanged()) ShowTurnNotWrittenFileChanged(fileName);
            return;
        }
        // The picture on display is the turned one the file will hold: the write takes it shared,
        // and so does the file's cache slot, so that a return to the picture shows it at once.
        TRotatedWrite write;
        if (!zv::PrepareRotatedWrite(Viewer().CurrentBitmap.Shared(), fileName, f->RotationQuarterTurns, {}, write))
            return;
        zv::RefreshCachedImage(fileName);
        zv::StartRotatedWrite(std::move(write), [fileName](bool written) {
            if (written || !Viewer().FileList) return;
            // The file keeps its old picture, so its slot must not show the turned one.
            const int32_t index = Viewer().FileList->IndexOf(fileName);
            if (index >= 0) Viewer().ImageCache.Free(index);
        });
    }
    void RefreshCachedImage(const std::string& fileName) override { zv::RefreshCachedImage(fileName); }

private:
    QPointer<TVisomaMainForm> form_;
};

// The window's display and the preload services of the installed state; its decoder stays. The
// window created next binds them; a window that goes is let go of by itself.
inline void InstallPreloadServices() {
    Viewer().SetDisplay(std::make_unique<TFormPreviewDisplay>());
    SetViewerServices(std::make_unique<TPreloadViewerServices>());
}

// Points the installed window display and services at form (nullptr: at none); a set of another
// kind is left alone.
inline void BindPreloadServices(TVisomaMainForm* form) {
    if (auto* display = dynamic_cast<TFormPreviewDisplay*>(Viewer().Display.get())) display->Bind(form);
    if (auto* services = dynamic_cast<TPreloadViewerServices*>(&ViewerServices())) services->Bind(form);
}

}  // namespace zv
