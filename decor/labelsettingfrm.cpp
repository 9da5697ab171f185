/*
 * Builds the label settings dialog, five tabs of like controls beside a preview, and moves a
 * TLabelSet in and out of them. The constructor makes the menu and the tabs first, then loads the
 * label file and hands it to SetSettings. Settings reads the controls back, both for the preview
 * and for saving once the dialog is accepted. Font and font colour have no control that holds
 * them: they live in the tab's own fields, and updateFontButton shows them. The picture is kept as
 * a pointer and copied at each preview, so it must outlive the form.
 */
#include "decor/labelsettingfrm.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

#include "decor/frameSet.h"
#include "decor/lowerLayers.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/sysutils.h"
#include "platform/qt/bitmaptext.h"
#include "platform/system/dialogs.h"

namespace zv {

namespace {

// Colours are stored with red in the lowest byte, so 0x0000FF is red and 0xFF0000 is blue.
struct TBasicColor {
    const char* name;
    TColor color;
};
// The position here is also the position in the background colour box, which SetSettings relies
// on. Entry 0, black, is its fallback.
const TBasicColor kBasicColors[16] = {
    {"黑色", 0x000000}, {"朱红", 0x000080}, {"绿色", 0x008000}, {"橄榄", 0x008080},
    {"海蓝", 0x800000}, {"紫色", 0x800080}, {"灰绿", 0x808000}, {"灰色", 0x808080},
    {"银色", 0xC0C0C0}, {"红色", 0x0000FF}, {"亮绿", 0x00FF00}, {"黄色", 0x00FFFF},
    {"蓝色", 0xFF0000}, {"紫红", 0xFF00FF}, {"亮青", 0xFFFF00}, {"白色", 0xFFFFFF},
};
// Listed column by column from the top left. The index is the Location value stored for a label,
// so reordering these would move the labels of existing files.
const char* const kLocations[9] = {"左上", "左中", "左下", "中上", "中央", "中下", "右上", "右中", "右下"};
const char* const kTabCaptions[5] = {"标签①", "标签②", "标签③", "标签④", "标签⑤"};

// The captions are UTF-8 literals, hence the explicit conversion.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

QColor toQColor(TColor c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The quick-tag menu: caption, then the placeholder it appends; nullptr captions are separators,
// a caption with a null placeholder opens a submenu that the following rows fill up to its end.
struct TQuickTag {
    const char* caption;
    const char* text;
    int level;  // 0 top, 1 in the last submenu
};
// A heading must come before its level 1 rows, as buildQuickTagMenu puts those into the submenu
// opened last. The "MM" row for minutes inserts "%tmNN", because "%dtMM" is the month and "%tm"
// has no MM form.
const TQuickTag kQuickTags[] = {
    {"Exif摘要", "%exif", 0},
    {nullptr, nullptr, 0},
    {"相机厂商", "%make", 0},
    {"相机型号", "%model", 0},
    {"拍摄日期", nullptr, 0},
    {"YYYY-MM-DD", "%dtYYYY-%dtMM-%dtDD", 1},
    {"YY-MM-DD", "%dtYY-%dtMM-%dtDD", 1},
    {"MM/DD/YYYY", "%dtMM/%dtDD/%dtYYYY", 1},
    {"MMM.DD.YY", "%dtMMM.%dtDD.%dtYY", 1},
    {nullptr, nullptr, 1},
    {"YYYY (四位年份)", "%dtYYYY", 1},
    {"YY (两位年份)", "%dtYY", 1},
    {"M (一位月份)", "%dtM", 1},
    {"MM (两位月份)", "%dtMM", 1},
    {"MMM (三位英文月份)", "%dtMMM", 1},
    {"D (一位日期)", "%dtD", 1},
    {"DD (两位日期)", "%dtDD", 1},
    {"DDD (三位星期日期)", "%dtDDD", 1},
    {"拍摄时间", nullptr, 0},
    {"HH:MM AM/PM", "%tmHH:%tmNN %tmAMPM", 1},
    {"HH:MM:SS", "%tmHH:%tmNN:%tmSS", 1},
    {nullptr, nullptr, 1},
    {"HH (小时)", "%tmHH", 1},
    {"MM (分钟)", "%tmNN", 1},
    {"SS (秒)", "%tmSS", 1},
    {"光圈", "%apt", 0},
    {"快门", "%shutter", 0},
    {"ISO", "%iso", 0},
    {"曝光补偿", "%bias", 0},
    {"焦距", "%focal", 0},
    {"镜头", "%lens", 0},
    {nullptr, nullptr, 0},
    {"文件名", nullptr, 0},
    {"原名", "%fn1", 1},
    {"全部大写", "%fn2", 1},
    {"全部小写", "%fn3", 1},
    {"带路径", "%fn4", 1},
    {nullptr, nullptr, 1},
    {"文件名(无后缀)", "%fn5", 1},
    {"空格", nullptr, 0},
    {"20个空格", "%20b", 1},
    {"50个空格", "%50b", 1},
    {"100个空格", "%100b", 1},
    {"用户输入文字", "%?", 0},
};

}  // namespace

// picture may be null; the form then works as usual but its preview button does nothing.
TLabelSettingForm::TLabelSettingForm(const TBitmap* picture, QWidget* parent) : QDialog(parent), picture_(picture) {
    setObjectName("LabelSettingForm");
    setWindowTitle(q("文字标签"));
    auto* top = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    PageControl = new QTabWidget(this);
    body->addWidget(PageControl, 1);
    imgPreview = new QLabel(this);
    imgPreview->setFixedSize(LabelPreviewBoxWidth, LabelPreviewBoxHeight);
    imgPreview->setAlignment(Qt::AlignCenter);
    imgPreview->setFrameShape(QFrame::StyledPanel);
    body->addWidget(imgPreview);
    top->addLayout(body);
    // One menu serves all five tabs; N1Click finds out which tab is meant when an entry is chosen.
    buildQuickTagMenu();
    for (int n = 0; n < 5; ++n) buildTab(n);

    auto* buttons = new QHBoxLayout;
    sbPreview = new QPushButton(q("预览"), this);
    bbtOK = new QPushButton(q("确定"), this);
    bbtCancel = new QPushButton(q("取消"), this);
    buttons->addWidget(sbPreview);
    buttons->addStretch(1);
    buttons->addWidget(bbtOK);
    buttons->addWidget(bbtCancel);
    top->addLayout(buttons);
    connect(sbPreview, &QPushButton::clicked, this, [this] { sbPreviewClick(); });
    connect(bbtOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bbtCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The form opens with the labels of its file, over the built-in defaults.
    TLabelSet set;
    // Without a file the form shows the defaults of TLabelSet. The tabs have to exist by now,
    // since SetSettings writes straight into their controls.
    const std::string file = LabelIniFilePath();
    if (FileExists(file)) LoadLabelSet(file, set);
    SetSettings(set);

    // QDialog hides the form before it emits accepted, so a failed save is reported but does not
    // keep the form open. The controls are still alive and can be read here.
    connect(this, &QDialog::accepted, this, [this] {
        const std::string path = LabelIniFilePath();
        const TLabelSet s = Settings();
        bool any = false;
        for (const TLabelSettings& l : s.Labels) any = any || l.Enable;
        try {
            // With no label enabled an LBL file is deleted rather than written, which also drops
            // the texts and fonts of the disabled labels. A file of another kind is saved in
            // either case.
            if (!any && ExtInList(ExtractFileExt(path), "LBL"))
                std::remove(path.c_str());
            else
                SaveLabelSet(path, s);
        } catch (const Exception& e) {
            MessageDlg(std::string("无法保存文字标签：") + e.what(), TMsgDlgType::mtError, mbOK);
        }
    });
}

TLabelSettingForm::~TLabelSettingForm() = default;

void TLabelSettingForm::buildQuickTagMenu() {
    pmQuickTag = new QMenu(this);
    QMenu* sub = nullptr;
    for (const TQuickTag& t : kQuickTags) {
        // A level 1 row met before any heading would land in the top menu. Level 0 rows go there
        // as well, even after a submenu has been opened.
        QMenu* into = t.level == 1 && sub ? sub : pmQuickTag;
        if (t.caption == nullptr) {
            into->addSeparator();
        } else if (t.text == nullptr) {
            sub = pmQuickTag->addMenu(q(t.caption));
        } else {
            const std::string text = t.text;
            into->addAction(q(t.caption), this, [this, text] { N1Click(text); });
        }
    }
}

// Creates the controls of tab n (0 to 4) and connects them. It sets no label values; SetSettings
// does that once all tabs are built.
void TLabelSettingForm::buildTab(int n) {
    // Some handlers below capture this reference, so the elements of Tabs must not move while the
    // form lives.
    TLabelTab& t = Tabs[size_t(n)];
    auto* page = new QWidget(PageControl);
    auto* grid = new QGridLayout(page);
    char caption[64];
    std::snprintf(caption, sizeof caption, "插入标签%d(&E)", n + 1);
    t.cbLableEnable = new QCheckBox(q(caption), page);
    t.cbUseBackground = new QCheckBox(q("使用背景色(&B)"), page);
    t.edText = new QLineEdit(page);
    t.edText->setContextMenuPolicy(Qt::CustomContextMenu);
    t.bbQuickTag = new QToolButton(page);
    t.bbQuickTag->setText(q("%"));
    t.bbQuickTag->setToolTip(q("插入EXIF信息"));
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(t.edText, 1);
    textRow->addWidget(t.bbQuickTag);
    auto* location = new QGroupBox(q("位置"), page);
    auto* locGrid = new QGridLayout(location);
    for (int i = 0; i < 9; ++i) {
        t.rgLocation[size_t(i)] = new QRadioButton(q(kLocations[i]), location);
        // Fills the grid downwards to match kLocations: index 5 goes to row 2, column 1, the
        // bottom centre.
        locGrid->addWidget(t.rgLocation[size_t(i)], i % 3, i / 3);
    }
    // SpinVerMargin stands beside the caption for the horizontal margin and SpinHorMargin beside
    // the vertical one. Settings and SetSettings pair them in the same way, so a change here has
    // to be made in all three places.
    t.SpinVerMargin = new QDoubleSpinBox(page);
    t.SpinHorMargin = new QDoubleSpinBox(page);
    // The boxes hold whole numbers from 0 to 10000, and setValue rounds and clamps to that: a
    // margin of 12.6 from a file becomes 13, and is saved as 13.
    for (QDoubleSpinBox* s : {t.SpinVerMargin, t.SpinHorMargin}) {
        s->setRange(0, 10000);
        s->setSingleStep(10);
        s->setDecimals(0);
    }
    t.ccbBackgroundColor = new QComboBox(page);
    for (const TBasicColor& c : kBasicColors) {
        QPixmap swatch(14, 14);
        swatch.fill(toQColor(c.color));
        // The colour travels with the entry as its data, so Settings can read it without going
        // back to the table.
        t.ccbBackgroundColor->addItem(QIcon(swatch), q(c.name), QVariant::fromValue<uint>(c.color));
    }
    t.rsTransparency = new QSlider(Qt::Horizontal, page);
    t.rsTransparency->setRange(0, 100);
    t.lblTransparency = new QLabel(page);
    t.bbFont = new QPushButton(q("字体..."), page);
    t.bbFont->setToolTip(q("字体设置"));
    t.bbFontColor = new QPushButton(q("■"), page);
    t.bbFontColor->setToolTip(q("字体颜色"));

    // row moves on only with the last widget of a line, which keeps a caption and its control side
    // by side.
    int row = 0;
    grid->addWidget(t.cbLableEnable, row++, 0, 1, 3);
    grid->addLayout(textRow, row++, 0, 1, 3);
    grid->addWidget(location, row++, 0, 1, 3);
    grid->addWidget(new QLabel(q("水平边距："), page), row, 0);
    grid->addWidget(t.SpinVerMargin, row++, 1);
    grid->addWidget(new QLabel(q("垂直边距："), page), row, 0);
    grid->addWidget(t.SpinHorMargin, row++, 1);
    grid->addWidget(t.cbUseBackground, row++, 0, 1, 3);
    grid->addWidget(new QLabel(q("背景颜色(&C)"), page), row, 0);
    grid->addWidget(t.ccbBackgroundColor, row++, 1);
    grid->addWidget(new QLabel(q("不透明度(&T)"), page), row, 0);
    grid->addWidget(t.rsTransparency, row, 1);
    grid->addWidget(t.lblTransparency, row++, 2);
    auto* fontRow = new QHBoxLayout;
    fontRow->addWidget(t.bbFont);
    fontRow->addWidget(t.bbFontColor);
    fontRow->addStretch(1);
    grid->addLayout(fontRow, row++, 0, 1, 3);
    PageControl->addTab(page, q(kTabCaptions[n]));

    // Both check boxes run the same handler, because the background colour and the slider depend
    // on the two together.
    connect(t.cbLableEnable, &QCheckBox::toggled, this, [this, n] { cbLableEnableClick(n); });
    connect(t.cbUseBackground, &QCheckBox::toggled, this, [this, n] { cbLableEnableClick(n); });
    connect(t.rsTransparency, &QSlider::valueChanged, this, [this, n] { rsTransparencyChange(n); });
    connect(t.bbFontColor, &QPushButton::clicked, this, [this, n] { bbFontColorClick(n); });
    connect(t.bbQuickTag, &QToolButton::clicked, this,
            [this, &t] { pmQuickTag->popup(t.bbQuickTag->mapToGlobal(QPoint(0, t.bbQuickTag->height()))); });
    connect(t.edText, &QLineEdit::customContextMenuRequested, this,
            [this, &t](const QPoint& at) { pmQuickTag->popup(t.edText->mapToGlobal(at)); });
    // Starts the font dialog from the tab's stored font, using an installed substitute for its
    // name if need be. The tab is changed only after OK, so a cancel keeps the stored name.
    connect(t.bbFont, &QPushButton::clicked, this, [this, n] {
        TLabelTab& tab = Tabs[size_t(n)];
        QFont f(QString::fromStdString(SubstituteFontName(tab.Font.Name)), tab.Font.Size);
        f.setBold(tab.Font.Bold);
        f.setItalic(tab.Font.Italic);
        f.setUnderline(tab.Font.Underline);
        f.setStrikeOut(tab.Font.StrikeOut);
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, f, this);
        if (!ok) return;
        tab.Font.Name = chosen.family().toStdString();
        // pointSize is -1 for a font sized in pixels; the stored size never falls below 1.
        tab.Font.Size = std::max(1, chosen.pointSize());
        // Height is derived from Size and has to follow it, or the two would describe different
        // fonts.
        tab.Font.Height = FontHeightOfSize(tab.Font.Size);
        tab.Font.Bold = chosen.bold();
        tab.Font.Italic = chosen.italic();
        tab.Font.Underline = chosen.underline();
        tab.Font.StrikeOut = chosen.strikeOut();
        updateFontButton(n);
    });
}

// Call this after each change to the tab's Font or FontColor, as the two buttons are the only
// place where they show.
void TLabelSettingForm::updateFontButton(int n) {
    TLabelTab& t = Tabs[size_t(n)];
    t.bbFont->setText(QString::fromStdString(t.Font.Name) + QStringLiteral(", %1").arg(t.Font.Size));
    t.bbFontColor->setStyleSheet(QStringLiteral("color: %1").arg(toQColor(t.FontColor).name()));
}

// Greys out what has no effect: with the label off everything but its own check box, and with the
// label on but no background just the colour box and the slider. The values stay, so switching
// back on restores them.
void TLabelSettingForm::cbLableEnableClick(int n) {
    TLabelTab& t = Tabs[size_t(n)];
    const bool on = t.cbLableEnable->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{t.cbUseBackground, t.edText, t.SpinVerMargin, t.SpinHorMargin,
                                                      t.bbFont, t.bbFontColor, t.bbQuickTag})
        w->setEnabled(on);
    for (QRadioButton* r : t.rgLocation) r->setEnabled(on);
    const bool box = on && t.cbUseBackground->isChecked();
    t.ccbBackgroundColor->setEnabled(box);
    t.rsTransparency->setEnabled(box);
}

void TLabelSettingForm::bbFontColorClick(int n) {
    TLabelTab& t = Tabs[size_t(n)];
    const QColor c = QColorDialog::getColor(toQColor(t.FontColor), this);
    // A cancelled colour dialog returns an invalid colour; the old one stays.
    if (!c.isValid()) return;
    t.FontColor = RGB(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    updateFontButton(n);
}

void TLabelSettingForm::rsTransparencyChange(int n) {
    TLabelTab& t = Tabs[size_t(n)];
    t.lblTransparency->setText(QString::number(t.rsTransparency->value()) + QStringLiteral("%"));
}

// Adds the placeholder at the end of the text, wherever the cursor is. The clamp covers
// currentIndex being -1 and keeps the index within the five tabs.
void TLabelSettingForm::N1Click(const std::string& placeholder) {
    QLineEdit* e = Tabs[size_t(std::clamp(PageControl->currentIndex(), 0, 4))].edText;
    e->setText(e->text() + QString::fromStdString(placeholder));
}

// Takes a snapshot of the controls as they are now, disabled labels included, without saving
// anything.
TLabelSet TLabelSettingForm::Settings() const {
    TLabelSet s;
    s.PageIndex = std::clamp(PageControl->currentIndex(), 0, 4);
    for (size_t n = 0; n < 5; ++n) {
        const TLabelTab& t = Tabs[n];
        TLabelSettings& l = s.Labels[n];
        l.Enable = t.cbLableEnable->isChecked();
        l.UseBackground = t.cbUseBackground->isChecked();
        l.Text = t.edText->text().toStdString();
        // Bottom right, used when none of the nine buttons is checked.
        l.Location = 8;
        for (int i = 0; i < 9; ++i)
            if (t.rgLocation[size_t(i)]->isChecked()) l.Location = i;
        l.HorizontalMargin = t.SpinVerMargin->value();
        l.VerticalMargin = t.SpinHorMargin->value();
        l.BackgroundColor = static_cast<TColor>(t.ccbBackgroundColor->currentData().toUInt());
        l.Transparency = t.rsTransparency->value();
        l.Font = t.Font;
        l.FontColor = t.FontColor;
    }
    return s;
}

void TLabelSettingForm::SetSettings(const TLabelSet& s) {
    for (size_t n = 0; n < 5; ++n) {
        TLabelTab& t = Tabs[n];
        const TLabelSettings& l = s.Labels[n];
        t.cbLableEnable->setChecked(l.Enable);
        t.cbUseBackground->setChecked(l.UseBackground);
        t.edText->setText(QString::fromStdString(l.Text));
        // A location outside 0 to 8 checks no button. On a freshly opened form none is then
        // checked, and Settings reports 8.
        if (l.Location >= 0 && l.Location <= 8) t.rgLocation[size_t(l.Location)]->setChecked(true);
        t.SpinVerMargin->setValue(l.HorizontalMargin);
        t.SpinHorMargin->setValue(l.VerticalMargin);
        // The box offers 16 colours only. A background colour that is not among them shows as
        // black, and Settings then returns black as well.
        int colour = 0;
        for (int i = 0; i < 16; ++i)
            if (kBasicColors[i].color == l.BackgroundColor) colour = i;
        t.ccbBackgroundColor->setCurrentIndex(colour);
        t.rsTransparency->setValue(l.Transparency);
        t.Font = l.Font;
        t.FontColor = l.FontColor;
        // Called directly because the controls signal only real changes: a slider already at 0
        // that is set to 0 would leave its percentage label blank, and an unchanged check box
        // would leave the controls enabled.
        rsTransparencyChange(int(n));
        cbLableEnableClick(int(n));
        updateFontButton(int(n));
    }
    PageControl->setCurrentIndex(std::clamp(s.PageIndex, 0, 4));
}

// Shows the controls' current state, unsaved edits included. The labels are drawn on a full-size
// copy that is shrunk afterwards, so they keep their proportion to the picture, and the original
// is not touched.
void TLabelSettingForm::sbPreviewClick() {
    if (picture_ == nullptr || picture_->Empty()) return;
    TBitmap work;
    work.Assign(*picture_);
    const TLabelSet s = Settings();
    for (const TLabelSettings& l : s.Labels) DrawTextLabel(work, l, FrameExifInfo, -1, -1);
    ShrinkBitmapToFitHalftone(work, preview_, LabelPreviewBoxWidth, LabelPreviewBoxHeight);
    // QImage only borrows the rows of preview_, hence the copy before the next click rewrites
    // them. The row length is passed because QImage would otherwise assume its own padding; BGR888
    // matches blue being the first byte.
    const QImage image(preview_.Bits(), preview_.Width(), preview_.Height(), preview_.RowBytes(),
                       QImage::Format_BGR888);
    imgPreview->setPixmap(QPixmap::fromImage(image.copy()));
}

}  // namespace zv
