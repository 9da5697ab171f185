/*
 * Lets the user pick theme frames from a scrolling grid of thumbnails and previews a ticked one
 * around a small copy of the picture on display. The constructor builds the widgets, connects the
 * handlers and then runs FormCreate, which makes the preview picture, loads the thumbnails and
 * lays them out. Ticking a box composes a preview; OK rebuilds the chosen list in FrameState from
 * the boxes and saves it with the options. Leaving passes FormCloseQuery, which can refuse, and
 * then leaveWith, whose result tells FormDestroy whether to store the last selection.
 */
#include "decor/frameSetForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QWheelEvent>

#include "imageio/pxformatreg.h"
#include "platform/classes/errortext.h"
#include "platform/qt/qtguard.h"
#include "decor/frameCommon.h"
#include "decor/frameSet.h"
#include "decor/maskFrame.h"
#include "imageio/BitmapRoutines.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/sysutils.h"
#include "platform/system/dialogs.h"
#include "platform/system/paths.h"
#include "platform/system/settingsHome.h"
#include "platform/system/uStatManager.h"

namespace zv {

// While true, CheckBoxClick returns at once, so a run of programmatic ticks neither composes
// previews nor moves the selection.
bool ThumbnailsUpdating = false;
// A refusal good for one attempt: BitBtn1Click clears it when nothing is chosen, and
// FormCloseQuery reads it and sets it back to true, so the next attempt to close is judged afresh.
bool CloseAllowed = true;

namespace {

constexpr int32_t kPanelWidth = 110;
constexpr int32_t kPanelHeight = 125;
constexpr int32_t kCaptionHeight = 15;
constexpr int32_t kThumbnailSize = 100;
const char* const kMaskSection = "MaskFrame";

// A QImage over a copy of the bitmap's pixels (24-bit rows are B, G, R).
QImage toImage(const TBitmap& source) {
    // A bitmap without pixels gives a null QImage, so the row arithmetic below never sees a zero
    // size.
    if (source.Empty()) return {};
    TBitmap b;
    b.Assign(source);
    if (b.PixelFormat() != TPixelFormat::pf24bit) b.SetPixelFormat(TPixelFormat::pf24bit);
    // QImage only wraps the memory it is given, and b dies at the end of this function. The copy()
    // gives the result pixels of its own.
    return QImage(b.Bits(), b.Width(), b.Height(), b.RowBytes(), QImage::Format_BGR888).copy();
}

// The thumbnail of a frame picture, at most 100 by 100; empty when the picture cannot be read.
TBitmap frameThumbnail(const std::string& path) {
    TBitmap result;
    result.SetPixelFormat(TPixelFormat::pf24bit);
    try {
        // A JPEG is loaded straight to thumbnail size; other formats are first decoded whole and
        // then shrunk.
        if (FormatOfExt(ExtractFileExt(path)) == ioJPEG) {
            LoadJpegFitted(path, result, kThumbnailSize, kThumbnailSize);
        } else {
            auto decoded = std::make_unique<TBitmap>();
            LoadPictureFile(decoded, path);
            if (decoded && !decoded->Empty())
                ShrinkBitmapToFitHalftone(*decoded, result, kThumbnailSize, kThumbnailSize);
        }
    } catch (...) {
        WarnCurrentException("frameThumbnail");
        // A broken frame picture still gets its panel, check box and caption: it can be unchosen.
        result = TBitmap();
    }
    return result;
}

}  // namespace

// picture is kept as a plain pointer, not copied or owned. FormCreate takes its own reduced copy
// from it, and null or an empty bitmap is allowed there.
TFrameSet::TFrameSet(const TBitmap* picture, QWidget* parent) : QDialog(parent), picture_(picture) {
    setObjectName("FrameSet");
    setWindowTitle(QStringLiteral("主题相框设置"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(602, 398);

    Label1 = new QLabel(
        QStringLiteral("使用主题相框可以在您欣赏照片时自动添加漂亮的相框（不会保存），使您享受美妙看图体验！"), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(10, 8, 582, 30);
    Label1->setWordWrap(true);

    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName("ScrollBox");
    ScrollBox->setGeometry(10, 44, 370, 289);
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content widget keeps the size it is given, so LayoutThumbnails must set its height or
    // the lower rows could not be scrolled to. Its width of 350 leaves 20 of the box's 370 pixels
    // for the vertical scroll bar.
    ScrollBox->setWidgetResizable(false);
    ScrollContent = new QWidget;
    ScrollContent->setObjectName("ScrollContent");
    ScrollContent->resize(350, 10);
    ScrollBox->setWidget(ScrollContent);
    // The viewport's wheel events are taken over in eventFilter, so that the scroll area does not
    // also scroll by its own step.
    ScrollBox->viewport()->installEventFilter(this);

    GroupBox2 = new QGroupBox(QStringLiteral("预览图"), this);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(390, 40, 202, 214);
    imgPreview = new QLabel(GroupBox2);
    imgPreview->setObjectName("imgPreview");
    // The group box's client area below its title.
    imgPreview->setGeometry(2, 18, 198, 194);
    imgPreview->setAlignment(Qt::AlignCenter);

    Button1 = new QPushButton(QStringLiteral("全部选中"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(10, 340, 80, 25);
    Button2 = new QPushButton(QStringLiteral("全部清除"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(98, 340, 80, 25);

    Label2 = new QLabel(QStringLiteral("浏览模式："), this);
    Label2->setObjectName("Label2");
    Label2->setGeometry(390, 264, 72, 20);
    RadioButton1 = new QRadioButton(QStringLiteral("随机"), this);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->setGeometry(462, 264, 60, 20);
    RadioButton2 = new QRadioButton(QStringLiteral("顺序"), this);
    RadioButton2->setObjectName("RadioButton2");
    RadioButton2->setGeometry(528, 264, 60, 20);

    CheckBox1 = new QCheckBox(QStringLiteral("随机使用选中的相框"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(390, 290, 200, 20);
    CheckBox1->setVisible(false);
    CheckBox2 = new QCheckBox(QStringLiteral("启动翠屿观图时默认使用选中的相框"), this);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setGeometry(10, 370, 320, 20);

    BitBtn1 = new QPushButton(QStringLiteral("确定"), this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(430, 362, 75, 27);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("取消"), this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setGeometry(515, 362, 75, 27);

    // The handlers are connected before FormCreate runs, because it sets the random switch and
    // relies on the handler to carry the value into FrameState.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
    connect(RadioButton1, &QRadioButton::toggled, this, [this] { RadioButton1Click(); });
    connect(RadioButton2, &QRadioButton::toggled, this, [this] { RadioButton2Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        // BitBtn1Click must come before the query: it is what clears CloseAllowed when no frame is
        // ticked, and the window then stays open.
        BitBtn1Click();
        bool canClose = true;
        FormCloseQuery(canClose);
        if (canClose) leaveWith(mrOk);
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] {
        BitBtn2Click();
        bool canClose = true;
        FormCloseQuery(canClose);
        if (canClose) leaveWith(mrCancel);
    });

    FormCreate();
}

TFrameSet::~TFrameSet() {
    // The viewport is a child widget and is destroyed only after this body has run, while
    // eventFilter works on Thumbnails, which FormDestroy empties. The filter therefore comes off
    // first.
    ScrollBox->viewport()->removeEventFilter(this);
    FormDestroy();
}

void TFrameSet::FormCreate() {
    SelectedFrame.clear();
    MaskPreviewOn = false;
    // The label is 198 by 194, so the preview box starts as 194 by 190.
    PreviewWidth = imgPreview->width() - 4;
    PreviewHeight = imgPreview->height() - 4;
    // A framed picture is fitted into this box instead of the main view while both values are
    // non-zero. They are stored before FitSize is called with PreviewWidth and PreviewHeight, so
    // FrameState holds the whole box and not the size of one fitted picture.
    FrameState().FramePreviewWidth = PreviewWidth;
    FrameState().FramePreviewHeight = PreviewHeight;

    PreviewBitmap = std::make_unique<TBitmap>();
    PreviewBitmap->SetPixelFormat(TPixelFormat::pf24bit);
    try {
        // The picture on display comes first, then Dock.jpg from the program folder. With neither,
        // PreviewBitmap stays empty, and ticking a frame then selects it without composing a
        // preview.
        if (picture_ && !picture_->Empty()) {
            TBitmap picture;
            picture.Assign(*picture_);
            FitSize(picture.Width(), picture.Height(), PreviewWidth, PreviewHeight, PreviewWidth, PreviewHeight);
            ShrinkBitmapToFitHalftone(picture, *PreviewBitmap, PreviewWidth, PreviewHeight);
            showPreview(PreviewBitmap.get());
        } else if (FileExists(AppPath + "Dock.jpg")) {
            std::unique_ptr<TBitmap> dock;
            LoadPictureFile(dock, AppPath + "Dock.jpg");
            if (dock && !dock->Empty()) {
                FitSize(dock->Width(), dock->Height(), PreviewWidth, PreviewHeight, PreviewWidth, PreviewHeight);
                ShrinkBitmapToFitHalftone(*dock, *PreviewBitmap, PreviewWidth, PreviewHeight);
                showPreview(PreviewBitmap.get());
            }
        }
    } catch (...) {
        WarnCurrentException("TFrameSet::FormCreate");
        // Without a preview picture the window still chooses frames.
        PreviewBitmap = std::make_unique<TBitmap>();
        showPreview(nullptr);
    }

    // The hidden box carries the random switch; setting it runs CheckBox1Click, so a window opened
    // while the current frame is kept turns random choice on.
    CheckBox1->setChecked(FrameState().RandomFrame ? true : FrameState().UseCurFrame);
    const bool random = CheckBox1->isChecked();
    // The radio buttons mirror the hidden box. Their handlers set the box again, but to the value
    // it already has, and toggled is emitted only on a change, so the calls do not circle.
    RadioButton1->setChecked(random);
    RadioButton2->setChecked(!random);
    CheckBox2->setChecked(FrameState().AutoUseFrame);

    SelectedIndex = -1;
    SelectedFrame.clear();
    // Loading comes before layout: it fills Thumbnails and reads LastFrameIndex, and
    // LayoutThumbnails uses both.
    LoadFrameThumbnails();
    LayoutThumbnails();
    ThumbnailsUpdating = false;
}

void TFrameSet::FormDestroy() {
    // The selection survives this call, since SelectedIndex and SelectedFrame are values apart
    // from the thumbnail entries. They are still needed for the settings below.
    FreeThumbnails();
    PreviewBitmap.reset();
    shown_.reset();
    FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 0;
    // Cancel, Escape and the close button leave the stored position as it was, and so does OK when
    // no box was toggled in this session.
    if (leftWithOk_ && SelectedIndex >= 0) {
        // This runs from the destructor, where an exception that escapes would end the program, so
        // a failed write is reported here instead.
        try {
            TMemIniFile ini(LabelIniFilePath());
            ini.WriteInteger(kMaskSection, "LastFrameIndex", SelectedIndex);
            ini.WriteString(kMaskSection, "FrameName", MakeRelativePath(AppPath, SelectedFrame));
            ini.UpdateFile();
        } catch (const std::exception& e) {
            // Only the scroll position of the next opening is lost, but the user is told once.
            ReportSettingNotSaved(LabelIniFilePath(), ErrorReason(e));
        }
    }
}

void TFrameSet::FormCloseQuery(bool& CanClose) {
    CanClose = CloseAllowed;
    CloseAllowed = true;
}

// Runs after a box has changed state, by the user or by code. The frame becomes the selected one
// whether it was ticked or unticked; only a ticked one is composed, and an unticked one shows the
// plain picture.
void TFrameSet::CheckBoxClick(int32_t position) {
    if (ThumbnailsUpdating) return;
    if (position < 0 || position >= static_cast<int32_t>(Thumbnails.size())) return;
    const TFrameThumbnail& t = Thumbnails[static_cast<size_t>(position)];
    SelectedFrame = t.Path;
    SelectedIndex = position;
    FrameState().ActiveFrameName = SelectedFrame;
    // The frame is composed on a copy, so PreviewBitmap stays unframed and the next frame starts
    // from the plain picture.
    TBitmap preview;
    if (PreviewBitmap) preview.Assign(*PreviewBitmap);
    if (t.Check && t.Check->isChecked() && !preview.Empty()) ApplyThemeFrame(SelectedFrame, preview);
    showPreview(&preview);
}

// A click on the panel, picture or caption flips the check box, and its toggled signal then leads
// to CheckBoxClick. The preview therefore follows the same path as a click on the box itself.
void TFrameSet::SpeedButtonClick(int32_t position) {
    if (position < 0 || position >= static_cast<int32_t>(Thumbnails.size())) return;
    QCheckBox* box = Thumbnails[static_cast<size_t>(position)].Check;
    if (box) box->setChecked(!box->isChecked());
}

void TFrameSet::Button1Click() {
    CountEvent(943);
    for (size_t i = 0; i < Thumbnails.size(); ++i) {
        if (Thumbnails[i].Check) Thumbnails[i].Check->setChecked(true);
        // Only the first box may run CheckBoxClick, so one frame at most is composed instead of
        // the whole folder. If the first box was already ticked, no signal comes and the preview
        // stays as it is.
        if (i == 0) ThumbnailsUpdating = true;
    }
    ThumbnailsUpdating = false;
}

void TFrameSet::Button2Click() {
    CountEvent(944);
    // The boxes are cleared with their handler active, so the selection ends on the last one that
    // was ticked: with 0, 2 and 5 ticked, SelectedIndex becomes 5.
    for (const TFrameThumbnail& t : Thumbnails)
        if (t.Check) t.Check->setChecked(false);
    showPreview(PreviewBitmap.get());
}

void TFrameSet::BitBtn1Click() {
    bool anyChecked = false;
    for (const TFrameThumbnail& t : Thumbnails)
        if (t.Check && t.Check->isChecked()) anyChecked = true;
    // An empty choice is refused only when there are at least two frames to choose from. With one
    // frame or none it is accepted, and SaveFrameOptions then sets UseFrame to 0.
    if (Thumbnails.size() >= 2 && !anyChecked) {
        MessageDlg("您还没有选择边框，请至少选择一个边框。", TMsgDlgType::mtConfirmation, mbOK);
        CloseAllowed = false;
        return;
    }
    CountEvent(938);
    SaveFrameOptions();
    // The preview box is switched off before FrameOptionsApplied is called; otherwise a framed
    // picture rendered from there would be fitted into 194 by 190 instead of the main view.
    FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 0;
    FrameOptionsApplied();
}

void TFrameSet::BitBtn2Click() {
    // CheckBoxClick put the previewed frame into ActiveFrameName; clearing it keeps a frame that
    // was only looked at from being drawn at the next render.
    FrameState().ActiveFrameName.clear();
    FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 0;
}

void TFrameSet::CheckBox1Click() {
    // The shared state follows the box at once, and SaveFrameOptions later writes the value from
    // there and not from the widget.
    FrameState().RandomFrame = CheckBox1->isChecked();
}

void TFrameSet::CheckBox2Click() {
    FrameState().AutoUseFrame = CheckBox2->isChecked();
}

void TFrameSet::RadioButton1Click() {
    CheckBox1->setChecked(RadioButton1->isChecked());
}

void TFrameSet::RadioButton2Click() {
    CheckBox1->setChecked(!RadioButton2->isChecked());
}

bool TFrameSet::ScrollBoxMouseWheel(int32_t WheelDelta) {
    QScrollBar* bar = ScrollBox->verticalScrollBar();
    // A usual wheel notch is 120 units and is taken as 120 pixels, a little less than one row of
    // 130. Turning the wheel away from the user gives a positive delta and moves up; the bar
    // limits the value to its range.
    bar->setValue(bar->value() - WheelDelta);
    return true;
}

void TFrameSet::rsTransparencyChanged() {
    PreviewMaskFrame(SelectedFrame);
}

void TFrameSet::LoadFrameThumbnails() {
    // Each picture is decoded here on the GUI thread, so the box is disabled and the wait cursor
    // shown meanwhile.
    ScrollBox->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    for (const std::string& path : EnumerateThemeFrames()) AddFrameThumbnail(path);
    ScrollBox->setEnabled(true);
    try {
        LastFrameIndex = TIniFile(LabelIniFilePath()).ReadInteger(kMaskSection, "LastFrameIndex", 0);
    } catch (...) {
        WarnCurrentException("TFrameSet::LoadFrameThumbnails");
        LastFrameIndex = 0;
    }
    const auto count = static_cast<int32_t>(Thumbnails.size());
    // The stored position may no longer fit the folder. With 12 stored and 8 frames present, the
    // last one, 7, is used; with no frames the result is -1, which scrollToThumbnail ignores.
    if (LastFrameIndex >= 0 && LastFrameIndex < count)
        scrollToThumbnail(LastFrameIndex);
    else
        LastFrameIndex = count - 1;
    QGuiApplication::restoreOverrideCursor();
}

void TFrameSet::AddFrameThumbnail(const std::string& Path) {
    TFrameThumbnail t;
    t.Path = Path;
    // Position equals the entry's index in Thumbnails. The check box handler and thumbnailOf pass
    // it on as an index, so entries must not be reordered or removed from the middle.
    t.Position = static_cast<int32_t>(Thumbnails.size());
    t.Panel = new QFrame(ScrollContent);
    t.Panel->setObjectName(QStringLiteral("FramePanel%1").arg(t.Position));
    t.Panel->setFrameShape(QFrame::Box);
    t.Panel->setLineWidth(1);
    QPalette pal = t.Panel->palette();
    pal.setColor(QPalette::Window, QColor(236, 242, 253));
    t.Panel->setPalette(pal);
    // Without this the panel would not paint the palette's Window colour set above.
    t.Panel->setAutoFillBackground(true);
    t.Panel->resize(kPanelWidth, kPanelHeight);

    const TBitmap thumb = frameThumbnail(Path);
    t.Picture = new QLabel(t.Panel);
    t.Picture->setObjectName(QStringLiteral("FramePicture%1").arg(t.Position));
    if (!thumb.Empty()) t.Picture->setPixmap(QPixmap::fromImage(toImage(thumb)));
    t.Picture->resize(thumb.Width(), thumb.Height());

    t.Panel->installEventFilter(this);
    t.Picture->installEventFilter(this);
    t.Panel->show();
    Thumbnails.push_back(t);
}

// Places the panels three to a row and creates each check box and caption the first time. A later
// call finds them present and only moves things, so no handler is connected twice.
void TFrameSet::LayoutThumbnails() {
    if (Thumbnails.empty()) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Scrolling starts from the top so that the panels are placed against an unscrolled content
    // widget; the wanted thumbnail is brought into view at the end.
    ScrollBox->verticalScrollBar()->setValue(0);
    int32_t bottom = 0;
    for (size_t i = 0; i < Thumbnails.size(); ++i) {
        TFrameThumbnail& t = Thumbnails[i];
        const auto row = static_cast<int32_t>(i / 3);
        const auto column = static_cast<int32_t>(i % 3);
        const int32_t top = row == 0 ? 2 : 130 * row + 5;
        // Steps of 115 and 130 leave 5 pixels between panels of 110 by 125. Entry 4 is in row 1,
        // column 1, so it goes to 120, 135 and ends at 260; if it is in the last row, the content
        // becomes 265 high.
        t.Panel->setGeometry(115 * column + 5, top, kPanelWidth, kPanelHeight);
        bottom = std::max(bottom, top + kPanelHeight);

        if (!t.Check) {
            t.Check = new QCheckBox(t.Panel);
            t.Check->setObjectName(QStringLiteral("FrameCheck%1").arg(t.Position));
            t.Check->setGeometry(kPanelWidth - 17, 0, 15, 15);
            // The state is set before the handler is attached, so the layout previews nothing.
            t.Check->setChecked(FrameState().FrameFileList && FrameState().FrameFileList->IndexOfName(t.Path) >= 0);
            // The handler captures the number, not the reference t, which is gone once the loop
            // moves on.
            const int32_t position = t.Position;
            connect(t.Check, &QCheckBox::toggled, this, [this, position] { CheckBoxClick(position); });
            t.Check->show();
        }
        if (!t.Caption) {
            t.Caption = new QLabel(QString::fromStdString(ChangeFileExt(ExtractFileName(t.Path), "")), t.Panel);
            t.Caption->setObjectName(QStringLiteral("FrameCaption%1").arg(t.Position));
            t.Caption->setAlignment(Qt::AlignCenter);
            t.Caption->installEventFilter(this);
            t.Caption->show();
        }
        const QRect inside = t.Panel->contentsRect();
        // QRect::bottom() is the last row inside the rectangle, hence the 1. With a border of one
        // pixel, bottom() is 123 and the caption starts at 109.
        t.Caption->setGeometry(inside.left(), inside.bottom() + 1 - kCaptionHeight, inside.width(), kCaptionHeight);
        // Centres the picture in the space above the caption. One of 100 by 75 goes to 2, 17; one
        // of 100 by 100 goes to 2, 5 and ends at 105, clear of the caption.
        t.Picture->move((kPanelWidth - t.Picture->width() - 6) / 2,
                        (kPanelHeight - t.Picture->height() - kCaptionHeight) / 2);
    }
    ScrollContent->resize(350, bottom + 5);
    scrollToThumbnail(SelectedIndex >= 0 ? SelectedIndex : LastFrameIndex);
    QGuiApplication::restoreOverrideCursor();
}

void TFrameSet::FreeThumbnails() {
    while (!Thumbnails.empty()) {
        // Picture, Check and Caption are children of the panel and are deleted with it, so they
        // need no delete of their own.
        delete Thumbnails.back().Panel;
        Thumbnails.pop_back();
    }
}

void TFrameSet::SaveFrameOptions() {
    CountEvent(FrameState().RandomFrame ? 939 : 940);
    CountEvent(FrameState().AutoUseFrame ? 941 : 942);
    // Holds the first failure only. The two files are written independently, so a failed options
    // file does not stop the frame list from being saved, and the user gets one message.
    std::string failure;
    try {
        TMemIniFile ini(FrameConfigFilePath());
        ini.WriteBool("Frame", "Random", FrameState().RandomFrame);
        ini.WriteBool("Frame", "AutoUse", FrameState().AutoUseFrame);
        ini.WriteBool("Frame", "UseCurFrame", FrameState().UseCurFrame);
        ini.WriteString("Frame", "CurFrameName", FrameState().UseCurFrame ? FrameState().CurFrameName : std::string());
        ini.UpdateFile();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!FrameState().FrameFileList) FrameState().FrameFileList = std::make_unique<TFrameFileList>();
    // The list is rebuilt from the panels, in their sorted order. A name that was in it but has no
    // panel is dropped, and duplicates disappear.
    FrameState().FrameFileList->Clear();
    for (const TFrameThumbnail& t : Thumbnails)
        if (t.Check && t.Check->isChecked()) FrameState().FrameFileList->Add(t.Path);
    // Applying the window also switches frames on or off: one ticked box is enough to turn them
    // on.
    FrameState().UseFrame = FrameState().FrameFileList->Count() > 0 ? 1 : 0;
    try {
        SaveFrameList();
    } catch (const std::exception& e) {
        if (failure.empty()) failure = e.what();
    }
    // Frames start again from the first of the new list. On an empty list SetIndex turns 0 into
    // -1.
    FrameState().FrameFileList->SetIndex(0);
    // The choice holds for this run either way; the user learns that the next start will not have it.
    if (!failure.empty()) MessageDlg("无法保存相框设置：" + failure, TMsgDlgType::mtError, mbOK);
}

void TFrameSet::PreviewMaskFrame(const std::string& FrameName) {
    if (!PreviewBitmap || PreviewBitmap->Empty() || !MaskPreviewOn || FrameName.empty()) return;
    TBitmap preview;
    preview.Assign(*PreviewBitmap);
    // White where the mask is dark, the mask turned to the picture's orientation. A mask that
    // cannot be read leaves the plain picture, with the reason in the log.
    try {
        DrawMaskFrame(preview, FrameName,
                      TMaskFrameOptions{.Mode = 0,
                                        .Color = clWhite,
                                        .Opacity = 100,
                                        .AutoRotate = true,
                                        .RandomPick = false,
                                        .ReloadFirst = false});
    } catch (...) {
        WarnCurrentException("TFrameSet::PreviewMaskFrame", FrameName);
        // The copy is taken again because a failure part of the way through may have left preview
        // half drawn.
        preview.Assign(*PreviewBitmap);
    }
    showPreview(&preview);
}

// ---- Qt events

bool TFrameSet::eventFilter(QObject* watched, QEvent* event) {
    // The wheel over the box or over any thumbnail scrolls the box by its own measure.
    if (event->type() == QEvent::Wheel && (watched == ScrollBox->viewport() || thumbnailOf(watched) >= 0)) {
        return ScrollBoxMouseWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        const int32_t position = thumbnailOf(watched);
        // Both press and release of the left button are consumed, but only the release toggles, so
        // one click flips the box once.
        if (position >= 0 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (event->type() == QEvent::MouseButtonRelease) SpeedButtonClick(position);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Wheel turns that no child has consumed arrive here, so the grid also scrolls with the pointer
// elsewhere in the window.
void TFrameSet::wheelEvent(QWheelEvent* event) {
    ScrollBoxMouseWheel(event->angleDelta().y());
    event->accept();
}

void TFrameSet::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    // A close event may reach a window that is already hidden. Calling leaveWith again would then
    // turn an OK into a cancel and lose the selection FormDestroy stores.
    if (isVisible()) leaveWith(mrCancel);
}

// Overridden so that a rejection coming from QDialog itself also asks FormCloseQuery and goes out
// through leaveWith.
void TFrameSet::reject() {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose) leaveWith(mrCancel);
}

void TFrameSet::keyPressEvent(QKeyEvent* event) {
    // Escape is the Cancel button, with its handler.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        BitBtn2->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFrameSet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Done at the first showing only, so a window shown again stays where the user moved it.
    if (!centred_) {
        centred_ = true;
        // Centred on the main window (the active window when the form opens), else on the screen.
        QWidget* over = QApplication::activeWindow();
        QRect area;
        if (over && over != this)
            area = over->frameGeometry();
        else if (const QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // The scroll range is known only once the window is laid out.
    scrollToThumbnail(SelectedIndex >= 0 ? SelectedIndex : LastFrameIndex);
}

// ---- helpers

void TFrameSet::showPreview(const TBitmap* bitmap) {
    if (!bitmap || bitmap->Empty()) {
        shown_.reset();
        imgPreview->clear();
        return;
    }
    shown_ = std::make_unique<TBitmap>();
    shown_->Assign(*bitmap);
    imgPreview->setPixmap(QPixmap::fromImage(toImage(*shown_)));
}

// The way out for OK and for cancelling alike. leftWithOk_ has to be set here because FormDestroy,
// which reads it, runs later. It ends in done and not in reject, which is overridden above and
// would come back here.
void TFrameSet::leaveWith(int32_t result) {
    leftWithOk_ = result == mrOk;
    FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 0;
    QDialog::done(result);
}

void TFrameSet::scrollToThumbnail(int32_t position) {
    if (position < 0 || position >= static_cast<int32_t>(Thumbnails.size())) return;
    // Margins of 0 scroll just far enough to show the whole panel; one already in view does not
    // move.
    ScrollBox->ensureWidgetVisible(Thumbnails[static_cast<size_t>(position)].Panel, 0, 0);
}

// Finds the thumbnail a widget belongs to, or -1. The check box is left out on purpose: it handles
// its own clicks, and eventFilter would otherwise treat them as clicks on the panel.
int32_t TFrameSet::thumbnailOf(QObject* object) const {
    for (const TFrameThumbnail& t : Thumbnails)
        if (object == t.Panel || object == t.Picture || object == t.Caption) return t.Position;
    return -1;
}

}  // namespace zv
