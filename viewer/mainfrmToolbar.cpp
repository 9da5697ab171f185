// The main window's toolbar and its two menus.
//
// A toolbar button is a picture with a transparent label of nearly the same bounds over it. The
// label carries the hint and the mouse; the picture shows one frame of the button's image list
// for its normal, hover or pressed state, and the zoom group shows an active frame while its mode
// lasts. The pictures keep no state of their own: the mode flags and UseFrame decide what each
// one shows after a render or a mouse event.

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QVariant>

#include "decor/frameSet.h"
#include "platform/qt/qtguard.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "platform/system/uStatManager.h"

namespace zv {

namespace {

constexpr int32_t crHandPoint = -21;
const char* const kFrameProperty = "zvFrame";

QLabel* makeLabel(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    return label;
}

// Whether a mouse-up at X, Y of the label lies off its rectangle in its parent's coordinates, both
// ends of each side counting as inside.
bool releasedOutside(const QLabel* label, int32_t X, int32_t Y) {
    const QRect r = label->geometry();
    const QPoint p = label->mapToParent(QPoint(X, Y));
    return p.x() < r.left() || p.x() > r.left() + r.width() || p.y() < r.top() || p.y() > r.top() + r.height();
}

}  // namespace

// ---------------------------------------------------------------- building

void TVisomaMainForm::paintToolbarLists() {
    const QScreen* screen = this->screen();
    const double dpr = screen ? screen->devicePixelRatio() : 1.0;
    // A hover or a press paints its frame when it first happens.
    constexpr TToolbarFrames first = TToolbarFrames::FirstShown;
    ZoomImageList = ToolbarImageList(TToolbarArt::Zoom, dpr, first);
    ZoomBImageList = ToolbarImageList(TToolbarArt::ZoomB, dpr, first);
    GoFBImageList = ToolbarImageList(TToolbarArt::GoFB, dpr, first);
    RotateImageList = ToolbarImageList(TToolbarArt::Rotate, dpr, first);
    OtherImageList = ToolbarImageList(TToolbarArt::Other, dpr, first);
    ImageListFrame = ToolbarImageList(TToolbarArt::Frame, dpr, first);
    ImageListCopy = ToolbarImageList(TToolbarArt::Copy, dpr, first);
    OpenZalImageList = ToolbarImageList(TToolbarArt::OpenZal, dpr, first);
    ImageListFrameSet = ToolbarImageList(TToolbarArt::FrameSet, dpr, first);
}

void TVisomaMainForm::createToolbar() {
    paintToolbarLists();
    const QScreen* screen = this->screen();
    const double dpr = screen ? screen->devicePixelRatio() : 1.0;

    Image1 = makeLabel(ButtonPanel, "Image1", 42, 4, 591, 57);
    Image1->setPixmap(QPixmap::fromImage(ToolbarBackground(dpr)));
    const QPixmap separator = QPixmap::fromImage(ToolbarSeparator(dpr));
    const std::pair<QLabel**, int> separators[] = {{&Image2, 182}, {&Image3, 270}, {&Image4, 406}, {&Image5, 494},
                                                   {&Image6, 578}, {&Image7, 494}, {&Image8, 105}};
    int n = 2;
    for (const auto& [slot, left] : separators) {
        const std::string name = "Image" + std::to_string(n++);
        *slot = makeLabel(ButtonPanel, name.c_str(), left, 20, 2, 25);
        (*slot)->setPixmap(separator);
    }

    struct TButtonRow {
        QLabel** Label;
        QLabel** Image;
        const char* LabelName;
        const char* ImageName;
        int X, Y, W, H;
        TImageList* List;
        int32_t Normal, Hover, Pressed;
        const char* Hint;
        void (TVisomaMainForm::*Click)();
        void (TVisomaMainForm::*DblClick)();
        void (TVisomaMainForm::*MouseDown)();
        void (TVisomaMainForm::*MouseUp)(int32_t, int32_t);
        void (TVisomaMainForm::*MouseEnter)();
        void (TVisomaMainForm::*MouseLeave)();
    };
    using F = TVisomaMainForm;
#define ZV_HANDLERS(L, Enter) &F::L##MouseDown, &F::L##MouseUp, &F::Enter, &F::L##MouseLeave
    const TButtonRow buttonRows[] = {
        {&LabelFrame, &ImageFrame, "LabelFrame", "ImageFrame", 57, 15, 33, 30, &ImageListFrame, 4, 3, 2, "",
         &F::LabelFrameClick, nullptr, ZV_HANDLERS(LabelFrame, LabelFrameMouseEnter)},
        {&LabelFrameSet, &ImageFrameSet, "LabelFrameSet", "ImageFrameSet", 90, 16, 11, 30, &ImageListFrameSet, 0, 1, 2,
         "主题相框设置", &F::LabelFrameSetClick, nullptr, ZV_HANDLERS(LabelFrameSet, LabelFrameSetMouseEnter)},
        {&ZoomInLabel, &ZoomInImage, "ZoomInLabel", "ZoomInImage", 109, 15, 33, 31, &ZoomImageList, 0, 1, 2, "放大(+)",
         &F::ZoomInLabelClick, &F::ZoomInLabelDblClick, ZV_HANDLERS(ZoomInLabel, ZoomInLabeler)},
        {&ZoomOutLabel, &ZoomOutImage, "ZoomOutLabel", "ZoomOutImage", 146, 15, 33, 31, &ZoomImageList, 3, 4, 5,
         "缩小(-)", &F::ZoomOutLabelClick, &F::ZoomOutLabelDblClick, ZV_HANDLERS(ZoomOutLabel, ZoomOutLabelMouseEnter)},
        {&BestZoomLabel, &BestZoomImage, "BestZoomLabel", "BestZoomImage", 191, 15, 33, 31, &ZoomBImageList, 0, 1, 2,
         "最佳大小(Ctrl+B)", &F::BestZoomLabelClick, nullptr, ZV_HANDLERS(BestZoomLabel, BestZoomLabelMouseEnter)},
        {&OriginZoomLabel, &OriginZoomImage, "OriginZoomLabel", "OriginZoomImage", 232, 15, 33, 31, &ZoomBImageList, 4,
         5, 6, "实际大小(Ctrl+A)", &F::OriginZoomLabelClick, nullptr,
         ZV_HANDLERS(OriginZoomLabel, OriginZoomLabelMouseEnter)},
        {&GoBackLabel, &GoBackImage, "GoBackLabel", "GoBackImage", 278, 15, 33, 31, &GoFBImageList, 0, 1, 2,
         "上一张(向左箭头)", &F::GoBackLabelClick, &F::GoBackLabelClick,
         ZV_HANDLERS(GoBackLabel, GoBackLabelMouseEnter)},
        {&OpenZalLabel, &OpenZalImage, "OpenZalLabel", "OpenZalImage", 318, 8, 44, 53, &OpenZalImageList, 0, 1, 2,
         "翠屿编辑和美化（回车键）", &F::OpenZalLabelClick, nullptr, ZV_HANDLERS(OpenZalLabel, OpenZalLabelMouseEnter)},
        {&GoFowardLabel, &GoFowardImage, "GoFowardLabel", "GoFowardImage", 369, 15, 33, 31, &GoFBImageList, 3, 4, 5,
         "下一张（向右箭头）", &F::GoFowardLabelClick, &F::GoFowardLabelClick,
         ZV_HANDLERS(GoFowardLabel, GoFowardLabelMouseEnter)},
        {&RotateRLabel, &RotateRightImage, "RotateRLabel", "RotateRightImage", 415, 15, 33, 31, &RotateImageList, 0, 1,
         2, "顺时针旋转90度（Ctrl+K）", &F::RotateRLabelClick, &F::RotateRLabelDblClick,
         ZV_HANDLERS(RotateRLabel, RotateRLabelMouseEnter)},
        {&RotateLLabel, &rotateLeftImage, "RotateLLabel", "rotateLeftImage", 454, 15, 33, 31, &RotateImageList, 3, 4, 5,
         "逆时针旋转90度(Ctrl+L)", &F::RotateLLabelClick, &F::RotateLLabelDblClick,
         ZV_HANDLERS(RotateLLabel, RotateLLabelMouseEnter)},
        {&LabelCopy, &ImageCopy, "LabelCopy", "ImageCopy", 502, 15, 33, 30, &ImageListCopy, 0, 1, 2,
         "复制到...(Ctrl+S)", &F::LabelCopyClick, nullptr, ZV_HANDLERS(LabelCopy, LabelCopyMouseEnter)},
        {&DeleteLabel, &DeleteImage, "DeleteLabel", "DeleteImage", 544, 15, 33, 31, &OtherImageList, 0, 1, 2,
         "删除(Delete)", &F::DeleteLabelClick, nullptr, ZV_HANDLERS(DeleteLabel, DeleteLabelMouseEnter)},
        {&SlideLabel, &SlideImage, "SlideLabel", "SlideImage", 585, 15, 33, 31, &OtherImageList, 3, 4, 5,
         "翠屿幻灯片(F11)", &F::SlideLabelClick, nullptr, ZV_HANDLERS(SlideLabel, SlideLabelMouseEnter)},
    };
#undef ZV_HANDLERS
    buttons_.clear();
    buttons_.reserve(std::size(buttonRows));
    for (const TButtonRow& s : buttonRows) {
        *s.Image = makeLabel(ButtonPanel, s.ImageName, s.X, s.Y, s.W, s.H);
        (*s.Image)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        showFrame(*s.Image, *s.List, s.Normal);
        // The label lies over its picture with the same bounds; being transparent, it only
        // catches the mouse and carries the hint.
        *s.Label = makeLabel(ButtonPanel, s.LabelName, s.X, s.Y, s.W, s.H);
        (*s.Label)->setAttribute(Qt::WA_Hover, true);
        (*s.Label)->setCursor(Qt::PointingHandCursor);
        if (*s.Hint) (*s.Label)->setToolTip(QString::fromUtf8(s.Hint));
        (*s.Label)->installEventFilter(this);
        buttons_.push_back(TToolButton{*s.Label, *s.Image, s.List, s.Normal, s.Hover, s.Pressed, s.Click, s.DblClick,
                                       s.MouseDown, s.MouseUp, s.MouseEnter, s.MouseLeave});
    }
    // The frame-set button's own context menu is the theme-frame menu.
    LabelFrameSet->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LabelFrameSet, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenuFrameSet->popup(LabelFrameSet->mapToGlobal(p)); });
}

void TVisomaMainForm::createMenus() {
    RightPopMenu = new QMenu(this);
    RightPopMenu->setObjectName("RightPopMenu");
    auto add = [this](QMenu* menu, QAction*& slot, const char* name, const char* caption,
                      void (TVisomaMainForm::*f)()) {
        slot = menu->addAction(QString::fromUtf8(caption));
        slot->setObjectName(QString::fromLatin1(name));
        connect(slot, &QAction::triggered, this, [this, f] {
            try {
                (this->*f)();
            } catch (...) {
                WarnCurrentException("TVisomaMainForm::createMenus");
                // A command that fails leaves the window as it was; the exception must not reach Qt.
            }
        });
    };
    auto separator = [](QMenu* menu, QAction*& slot, const char* name) {
        slot = menu->addSeparator();
        slot->setObjectName(QString::fromLatin1(name));
    };
    const QScreen* screen = this->screen();
    add(RightPopMenu, MenuOpenZal, "MenuOpenZal", "翠屿编辑和美化", &TVisomaMainForm::OpenZalLabelClick);
    MenuOpenZal->setIcon(QIcon(QPixmap::fromImage(OpenZalMenuIcon(screen ? screen->devicePixelRatio() : 1.0))));
    separator(RightPopMenu, N3, "N3");
    add(RightPopMenu, MenuGoBack, "MenuGoBack", "上一张", &TVisomaMainForm::GoBackLabelClick);
    add(RightPopMenu, MenuGoForward, "MenuGoForward", "下一张", &TVisomaMainForm::MenuGoForwardClick);
    separator(RightPopMenu, N2, "N2");
    add(RightPopMenu, MenuZoomIn, "MenuZoomIn", "放大", &TVisomaMainForm::ZoomInLabelClick);
    add(RightPopMenu, MentZoomOut, "MentZoomOut", "缩小", &TVisomaMainForm::ZoomOutLabelClick);
    add(RightPopMenu, RotateRight, "RotateRight", "顺时针旋转90度", &TVisomaMainForm::RotateRLabelClick);
    add(RightPopMenu, N4, "N4", "逆时针旋转90度", &TVisomaMainForm::RotateLLabelClick);
    separator(RightPopMenu, N1, "N1");
    add(RightPopMenu, MenuDelete, "MenuDelete", "删除", &TVisomaMainForm::DeleteLabelClick);
    add(RightPopMenu, mnCopyTo, "mnCopyTo", "复制到...", &TVisomaMainForm::CopyToBtnClick);
    add(RightPopMenu, WallPaperBtn, "WallPaperBtn", "设为桌面壁纸", &TVisomaMainForm::WallPaperBtnClick);
    separator(RightPopMenu, N6, "N6");
    add(RightPopMenu, N7, "N7", "主题相框设置...", &TVisomaMainForm::N7Click);
    add(RightPopMenu, FileReltate, "FileReltate", "文件关联设置...", &TVisomaMainForm::FileReltateClick);
    connect(RightPopMenu, &QMenu::aboutToShow, this, &TVisomaMainForm::MenuMenuPopup);

    PopupMenuFrameSet = new QMenu(this);
    PopupMenuFrameSet->setObjectName("PopupMenuFrameSet");
    // Qt gives menu items no automatic accelerators and drops no separators: the captions stand.
    add(PopupMenuFrameSet, N5, "N5", "设置", &TVisomaMainForm::Button1Click);
    separator(PopupMenuFrameSet, N12, "N12");
    add(PopupMenuFrameSet, N13, "N13", "启用边框", &TVisomaMainForm::N13Click);
    N13->setCheckable(true);
    separator(PopupMenuFrameSet, N11, "N11");
    add(PopupMenuFrameSet, N8, "N8", "使用当前相框", &TVisomaMainForm::N8Click);
    add(PopupMenuFrameSet, N9, "N9", "随机选择相框", &TVisomaMainForm::N9Click);
    add(PopupMenuFrameSet, N10, "N10", "顺序选择相框", &TVisomaMainForm::N10Click);
    // One radio group: checking one item unchecks the other two. A click on the checked item keeps
    // it checked, so the group never ends with no choice.
    auto* group = new QActionGroup(PopupMenuFrameSet);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (QAction* a : {N8, N9, N10}) {
        a->setCheckable(true);
        group->addAction(a);
    }
}

// ---------------------------------------------------------------- pictures

void TVisomaMainForm::showFrame(QLabel* image, TImageList& list, int32_t frame) {
    if (frame < 0 || frame >= static_cast<int32_t>(list.Frames.size())) return;
    if (image->property(kFrameProperty).isValid() && image->property(kFrameProperty).toInt() == frame) return;
    image->setPixmap(QPixmap::fromImage(list.Frame(static_cast<size_t>(frame))));
    image->setProperty(kFrameProperty, frame);
}

int32_t TVisomaMainForm::ShownFrame(const QLabel* image) {
    const QVariant v = image ? image->property(kFrameProperty) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

TVisomaMainForm::TToolButton* TVisomaMainForm::buttonOf(const QObject* label) {
    for (TToolButton& b : buttons_)
        if (b.Label == label) return &b;
    return nullptr;
}

TVisomaMainForm::TToolButton& TVisomaMainForm::button(QLabel* label) {
    return *buttonOf(label);
}

// ---------------------------------------------------------------- the mouse family

bool TVisomaMainForm::toolbarFilter(TToolButton& b, QEvent* event) {
    switch (event->type()) {
        // While the button is held the label keeps the mouse: crossings (a hint that hides when
        // the button goes down makes one) do not take the pressed picture away; a release off the
        // label ends as leaving it.
        case QEvent::Enter:
            if (toolClicking_ == b.Label) toolLeftInClick_ = false;
            if (toolPressed_ != b.Label) (this->*b.MouseEnter)();
            return false;
        case QEvent::Leave:
            if (toolClicking_ == b.Label) toolLeftInClick_ = true;
            if (toolPressed_ != b.Label) (this->*b.MouseLeave)();
            return false;
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) return false;
            toolPressed_ = b.Label;
            toolClick_ = true;
            (this->*b.MouseDown)();
            return true;
        }
        case QEvent::MouseButtonDblClick: {
            // The second press of a fast double click: pressed picture, then the double-click
            // command where the button has one. Its release is not a click.
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) return false;
            toolPressed_ = b.Label;
            toolClick_ = false;
            (this->*b.MouseDown)();
            if (b.DblClick) (this->*b.DblClick)();
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) return false;
            const QPoint p = me->position().toPoint();
            QLabel* label = b.Label;
            const bool click = toolPressed_ == label && toolClick_ && label->rect().contains(p);
            toolPressed_ = nullptr;
            // The click comes first, then the mouse-up: the pictures end as the command left the
            // modes.
            bool left = false;
            if (click) {
                toolClicking_ = label;
                toolLeftInClick_ = false;
                (this->*b.Click)();
                left = toolClicking_ == label && toolLeftInClick_;
                toolClicking_ = nullptr;
            }
            if (TToolButton* again = buttonOf(label)) {
                (this->*again->MouseUp)(p.x(), p.y());
                // The pointer left the button while its command ran and has not come back: the
                // button rests, as its leave said.
                if (left) (this->*again->MouseLeave)();
            }
            return true;
        }
        default:
            return false;
    }
}

void TVisomaMainForm::toolDown(TToolButton& b) {
    showFrame(b.Image, *b.List, b.Pressed);
}

void TVisomaMainForm::toolEnter(TToolButton& b) {
    showFrame(b.Image, *b.List, b.Hover);
}

void TVisomaMainForm::toolLeave(TToolButton& b) {
    showFrame(b.Image, *b.List, b.Normal);
}

void TVisomaMainForm::toolUp(TToolButton& b, int32_t X, int32_t Y) {
    showFrame(b.Image, *b.List, b.Hover);
    // Released off the label (after dragging away from it): the button goes back to normal.
    if (releasedOutside(b.Label, X, Y)) (this->*b.MouseLeave)();
}

// The plain buttons follow the family as it stands.
#define ZV_PLAIN_BUTTON(L, Enter)                            \
    void TVisomaMainForm::L##MouseDown() {                   \
        toolDown(button(L));                                 \
    }                                                        \
    void TVisomaMainForm::L##MouseUp(int32_t X, int32_t Y) { \
        toolUp(button(L), X, Y);                             \
    }                                                        \
    void TVisomaMainForm::Enter() {                          \
        toolEnter(button(L));                                \
    }                                                        \
    void TVisomaMainForm::L##MouseLeave() {                  \
        toolLeave(button(L));                                \
    }
ZV_PLAIN_BUTTON(LabelFrameSet, LabelFrameSetMouseEnter)
ZV_PLAIN_BUTTON(GoBackLabel, GoBackLabelMouseEnter)
ZV_PLAIN_BUTTON(OpenZalLabel, OpenZalLabelMouseEnter)
ZV_PLAIN_BUTTON(GoFowardLabel, GoFowardLabelMouseEnter)
ZV_PLAIN_BUTTON(RotateRLabel, RotateRLabelMouseEnter)
ZV_PLAIN_BUTTON(RotateLLabel, RotateLLabelMouseEnter)
ZV_PLAIN_BUTTON(LabelCopy, LabelCopyMouseEnter)
ZV_PLAIN_BUTTON(DeleteLabel, DeleteLabelMouseEnter)
ZV_PLAIN_BUTTON(SlideLabel, SlideLabelMouseEnter)
#undef ZV_PLAIN_BUTTON

// Zoom in and out: pressing one shows the other at rest; leaving one keeps its active frame while
// its mode lasts on a usable picture.
void TVisomaMainForm::ZoomInLabelMouseDown() {
    toolDown(button(ZoomInLabel));
    showFrame(ZoomOutImage, ZoomImageList, 3);
}
void TVisomaMainForm::ZoomInLabelMouseUp(int32_t X, int32_t Y) {
    toolUp(button(ZoomInLabel), X, Y);
}
void TVisomaMainForm::ZoomInLabeler() {
    toolEnter(button(ZoomInLabel));
}
void TVisomaMainForm::ZoomInLabelMouseLeave() {
    showFrame(ZoomInImage, ZoomImageList, ZoomInMode && usablePicture() ? 1 : 0);
}

void TVisomaMainForm::ZoomOutLabelMouseDown() {
    toolDown(button(ZoomOutLabel));
    showFrame(ZoomInImage, ZoomImageList, 0);
}
void TVisomaMainForm::ZoomOutLabelMouseUp(int32_t X, int32_t Y) {
    toolUp(button(ZoomOutLabel), X, Y);
}
void TVisomaMainForm::ZoomOutLabelMouseEnter() {
    toolEnter(button(ZoomOutLabel));
}
void TVisomaMainForm::ZoomOutLabelMouseLeave() {
    showFrame(ZoomOutImage, ZoomImageList, ZoomOutMode && usablePicture() ? 4 : 3);
}

// Best fit and actual size show their active frame for every event while their mode is on; a
// mouse-up shows it in any case (the click has just switched the mode on) and, with the mode on,
// the other button at rest.
void TVisomaMainForm::modeButtonEvent(TToolButton& b, bool mode, int32_t active,
                                      void (TVisomaMainForm::*plain)(TToolButton&)) {
    if (mode)
        showFrame(b.Image, *b.List, active);
    else
        (this->*plain)(b);
}

void TVisomaMainForm::modeButtonUp(TToolButton& b, bool mode, int32_t active, QLabel* other, int32_t otherNormal,
                                   int32_t X, int32_t Y, void (TVisomaMainForm::*leave)()) {
    showFrame(b.Image, *b.List, active);
    if (mode) showFrame(other, *b.List, otherNormal);
    if (releasedOutside(b.Label, X, Y)) (this->*leave)();
}

void TVisomaMainForm::BestZoomLabelMouseDown() {
    modeButtonEvent(button(BestZoomLabel), BestFitMode, 3, &TVisomaMainForm::toolDown);
}
void TVisomaMainForm::BestZoomLabelMouseUp(int32_t X, int32_t Y) {
    modeButtonUp(button(BestZoomLabel), BestFitMode, 3, OriginZoomImage, 4, X, Y,
                 &TVisomaMainForm::BestZoomLabelMouseLeave);
}
void TVisomaMainForm::BestZoomLabelMouseEnter() {
    modeButtonEvent(button(BestZoomLabel), BestFitMode, 3, &TVisomaMainForm::toolEnter);
}
void TVisomaMainForm::BestZoomLabelMouseLeave() {
    modeButtonEvent(button(BestZoomLabel), BestFitMode, 3, &TVisomaMainForm::toolLeave);
}

void TVisomaMainForm::OriginZoomLabelMouseDown() {
    modeButtonEvent(button(OriginZoomLabel), ActualSizeMode, 7, &TVisomaMainForm::toolDown);
}
void TVisomaMainForm::OriginZoomLabelMouseUp(int32_t X, int32_t Y) {
    modeButtonUp(button(OriginZoomLabel), ActualSizeMode, 7, BestZoomImage, 0, X, Y,
                 &TVisomaMainForm::OriginZoomLabelMouseLeave);
}
void TVisomaMainForm::OriginZoomLabelMouseEnter() {
    modeButtonEvent(button(OriginZoomLabel), ActualSizeMode, 7, &TVisomaMainForm::toolEnter);
}
void TVisomaMainForm::OriginZoomLabelMouseLeave() {
    modeButtonEvent(button(OriginZoomLabel), ActualSizeMode, 7, &TVisomaMainForm::toolLeave);
}

// The frame button's frames follow UseFrame: off 4 / 3 / 2, on 1 / 0 / 5.
void TVisomaMainForm::LabelFrameMouseDown() {
    showFrame(ImageFrame, ImageListFrame, FrameState().UseFrame == 1 ? 5 : 2);
}
void TVisomaMainForm::LabelFrameMouseUp(int32_t X, int32_t Y) {
    showFrame(ImageFrame, ImageListFrame, FrameState().UseFrame == 1 ? 0 : 3);
    if (releasedOutside(LabelFrame, X, Y)) LabelFrameMouseLeave();
}
void TVisomaMainForm::LabelFrameMouseEnter() {
    showFrame(ImageFrame, ImageListFrame, FrameState().UseFrame == 1 ? 0 : 3);
}
void TVisomaMainForm::LabelFrameMouseLeave() {
    showFrame(ImageFrame, ImageListFrame, FrameState().UseFrame == 1 ? 1 : 4);
    N13->setChecked(FrameState().UseFrame == 1);
}

// ---------------------------------------------------------------- zoom group and frame state

void TVisomaMainForm::RefreshToolbarImages() {
    struct TRow {
        int32_t In, Out, Best, Actual, Cursor;
    };
    // The first flag that is on wins, and the others go off.
    const TViewMode mode = viewMode();
    setMode(mode);
    TRow row{0, 3, 0, 4, crHandPoint};
    switch (mode) {
        case TViewMode::ZoomIn:
            row = {1, 3, 0, 4, 2};
            break;
        case TViewMode::ZoomOut:
            row = {0, 4, 0, 4, 3};
            break;
        case TViewMode::BestFit:
            row = {0, 3, 3, 4, crHandPoint};
            break;
        case TViewMode::ActualSize:
            row = {0, 3, 0, 7, crHandPoint};
            break;
        case TViewMode::None:
            break;
    }
    showFrame(ZoomInImage, ZoomImageList, row.In);
    showFrame(ZoomOutImage, ZoomImageList, row.Out);
    showFrame(BestZoomImage, ZoomBImageList, row.Best);
    showFrame(OriginZoomImage, ZoomBImageList, row.Actual);
    // While Ctrl holds the pan mode (a drag renders at every move) the hand stays.
    if (!PanMode) SetViewCursor(row.Cursor);
}

void TVisomaMainForm::SetFrameButtonState(bool atCreation) {
    if (FrameState().UseFrame == 1) {
        LabelFrame->setToolTip(QStringLiteral("不使用主题相框"));
        showFrame(ImageFrame, ImageListFrame, 1);
        N13->setChecked(true);
    } else {
        LabelFrame->setToolTip(QStringLiteral("使用主题相框"));
        if (!atCreation) showFrame(ImageFrame, ImageListFrame, 4);
        N13->setChecked(false);
    }
}

void TVisomaMainForm::SyncFrameMenu() {
    N9->setChecked(FrameState().RandomFrame);
    N10->setChecked(!FrameState().RandomFrame);
    N8->setChecked(false);
    FrameState().UseCurFrame = false;
}

void TVisomaMainForm::LabelFrameClick() {
    Button2Click();
    LabelFrame->setToolTip(FrameState().UseFrame == 1 ? QStringLiteral("不使用主题相框")
                                                      : QStringLiteral("使用主题相框"));
}

void TVisomaMainForm::N13Click() {
    Button2Click();
    SetFrameButtonState(false);
}

void TVisomaMainForm::N7Click() {
    Button1Click();
    LabelFrame->setToolTip(FrameState().UseFrame == 1 ? QStringLiteral("不使用主题相框")
                                                      : QStringLiteral("使用主题相框"));
    if (FrameState().UseFrame == 1) showFrame(ImageFrame, ImageListFrame, 1);
}

void TVisomaMainForm::LabelFrameSetClick() {
    for (QAction* a : {N8, N9, N10}) a->setEnabled(FrameState().UseFrame == 1);
    // The menu's top left goes to the button's top left; where the screen has no room below (the
    // toolbar is at the bottom) the menu opens upwards from that corner, so it does not cover the
    // toolbar.
    QPoint at = ButtonPanel->mapToGlobal(LabelFrameSet->geometry().topLeft());
    const QSize size = PopupMenuFrameSet->sizeHint();
    if (const QScreen* screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        if (at.y() + size.height() > room.bottom() + 1 && at.y() - size.height() >= room.top())
            at.ry() -= size.height();
    }
    PopupMenuFrameSet->popup(at);
}

void TVisomaMainForm::N9Click() {
    FrameState().RandomFrame = N9->isChecked();
    N10->setChecked(!N9->isChecked());
    N8->setChecked(!N9->isChecked());
    FrameState().UseCurFrame = N8->isChecked();
    CountEvent(FrameState().RandomFrame ? 939 : 940);
}

void TVisomaMainForm::N10Click() {
    FrameState().RandomFrame = !N10->isChecked();
    N9->setChecked(!N10->isChecked());
    N8->setChecked(!N10->isChecked());
    FrameState().UseCurFrame = N8->isChecked();
    CountEvent(FrameState().RandomFrame ? 939 : 940);
}

void TVisomaMainForm::N8Click() {
    FrameState().UseCurFrame = N8->isChecked();
    FrameState().CurFrameName = FrameState().ActiveFrameName;
    N9->setChecked(!N8->isChecked());
    N10->setChecked(!N8->isChecked());
}

}  // namespace zv
