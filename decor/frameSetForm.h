#pragma once
// The theme-frame settings window: every theme frame of the frame folder as a thumbnail with a
// check box, a preview of a frame on the picture on display, the choice mode (random or in order)
// and whether frames are on at start-up. The main window creates it without owner, shows it
// modally (ShowModal) and frees it; after OK with a clicked thumbnail (SelectedFrame not empty) it
// turns frames on and renders again. The window's OK also tells the installed frame viewer
// (SetFrameViewer) that the options changed. GUI thread only.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QWidget;

namespace zv {

// While set, a thumbnail's check-box change does not preview.
extern bool ThumbnailsUpdating;
// The answer to the next close request; a refused OK clears it for one request.
extern bool CloseAllowed;

class TFrameSet : public QDialog {
    Q_OBJECT

public:
    // picture: the picture on display, which the preview shows reduced (nullptr: none, and the
    // program folder's Dock.jpg stands in). It is read only while the window is being made.
    explicit TFrameSet(const TBitmap* picture, QWidget* parent = nullptr);
    ~TFrameSet() override;

    // One thumbnail: a panel holding the frame picture's thumbnail, a check box and a caption; all
    // carry the frame's full path and the thumbnail's position (0-based, in folder order).
    struct TFrameThumbnail {
        QFrame* Panel = nullptr;
        QLabel* Picture = nullptr;
        QCheckBox* Check = nullptr;
        QLabel* Caption = nullptr;
        std::string Path;
        int32_t Position = 0;
    };

    QLabel* Label1 = nullptr;
    QScrollArea* ScrollBox = nullptr;
    QWidget* ScrollContent = nullptr;  // the scroll box's area, which holds the panels
    QGroupBox* GroupBox2 = nullptr;
    QLabel* imgPreview = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label2 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;  // hidden: carries the random switch
    QCheckBox* CheckBox2 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

    int32_t PreviewWidth = 0;
    int32_t PreviewHeight = 0;
    std::unique_ptr<TBitmap> PreviewBitmap;  // the picture on display reduced to the preview box
    std::string SelectedFrame;               // the thumbnail whose check box changed last
    int32_t SelectedIndex = -1;
    int32_t LastFrameIndex = 0;  // the thumbnail to scroll to
    bool MaskPreviewOn = false;
    std::vector<TFrameThumbnail> Thumbnails;

    // What imgPreview shows now (a copy of PreviewBitmap, framed or plain); null when empty.
    const TBitmap* ShownPreview() const { return shown_.get(); }

    void FormCreate();
    void FormDestroy();
    void FormCloseQuery(bool& CanClose);
    void CheckBoxClick(int32_t position);
    void SpeedButtonClick(int32_t position);
    void Button1Click();
    void Button2Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void CheckBox1Click();
    void CheckBox2Click();
    void RadioButton1Click();
    void RadioButton2Click();
    // Scrolls the thumbnails by the wheel delta (120 per notch, positive away from the user);
    // the event counts as handled.
    bool ScrollBoxMouseWheel(int32_t WheelDelta);
    void rsTransparencyChanged();

    void LoadFrameThumbnails();
    void AddFrameThumbnail(const std::string& Path);
    void LayoutThumbnails();
    void FreeThumbnails();
    void SaveFrameOptions();
    void PreviewMaskFrame(const std::string& FrameName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

public slots:
    void reject() override;

private:
    void showPreview(const TBitmap* bitmap);
    void leaveWith(int32_t result);
    void scrollToThumbnail(int32_t position);
    int32_t thumbnailOf(QObject* object) const;
    const TBitmap* picture_ = nullptr;
    std::unique_ptr<TBitmap> shown_;
    bool leftWithOk_ = false;
    bool centred_ = false;
};

}  // namespace zv
