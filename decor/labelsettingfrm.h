#pragma once
// The label settings form "文字标签": one tab per label ("标签①" to "标签⑤") with its switch,
// text (with the quick-tag menu of placeholders), place, margins, box colour and opacity, font and
// text colour; a preview of the labels on the picture, OK and Cancel. It opens with the label file
// that LabelIniName names and, when closed with OK, writes the five labels back to it (a ".LBL"
// file with no label on is deleted). GUI thread only.

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>

#include "decor/textLabel.h"
#include "platform/graphics/bitmap.h"

class QCheckBox;
class QColor;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QToolButton;

namespace zv {

// The picture area that the preview reduces into.
inline constexpr int32_t LabelPreviewBoxWidth = 381;
inline constexpr int32_t LabelPreviewBoxHeight = 381;

class TLabelSettingForm : public QDialog {
    Q_OBJECT

public:
    // picture: the picture on display, which the preview draws the labels on (nullptr: none).
    explicit TLabelSettingForm(const TBitmap* picture = nullptr, QWidget* parent = nullptr);
    ~TLabelSettingForm() override;

    // The controls of one tab.
    struct TLabelTab {
        QCheckBox* cbLableEnable = nullptr;
        QCheckBox* cbUseBackground = nullptr;
        QLineEdit* edText = nullptr;
        std::array<QRadioButton*, 9> rgLocation{};
        QDoubleSpinBox* SpinVerMargin = nullptr;  // the horizontal margin
        QDoubleSpinBox* SpinHorMargin = nullptr;  // the vertical margin
        QComboBox* ccbBackgroundColor = nullptr;
        QSlider* rsTransparency = nullptr;
        QLabel* lblTransparency = nullptr;
        QPushButton* bbFont = nullptr;
        QPushButton* bbFontColor = nullptr;
        QToolButton* bbQuickTag = nullptr;
        TLabelFont Font;
        TColor FontColor = clBlack;
    };

    QTabWidget* PageControl = nullptr;
    std::array<TLabelTab, 5> Tabs;
    QMenu* pmQuickTag = nullptr;
    QPushButton* sbPreview = nullptr;
    QPushButton* bbtOK = nullptr;
    QPushButton* bbtCancel = nullptr;
    QLabel* imgPreview = nullptr;

    // The settings the controls show, and the reverse.
    TLabelSet Settings() const;
    void SetSettings(const TLabelSet& set);

    void cbLableEnableClick(int tab);
    void bbFontColorClick(int tab);
    void rsTransparencyChange(int tab);
    // Appends a placeholder to the active tab's text.
    void N1Click(const std::string& placeholder);
    void sbPreviewClick();

    // The preview as last drawn (empty before the first).
    const TBitmap& PreviewBitmap() const { return preview_; }

private:
    void buildTab(int n);
    void buildQuickTagMenu();
    void updateFontButton(int tab);
    const TBitmap* picture_ = nullptr;
    TBitmap preview_;
};

}  // namespace zv
