// The main window: keys, wheel and mouse, and stepping through the folder.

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
#include "platform/classes/inifiles.h"
#include "platform/qt/clipboard.h"
#include "platform/system/dialogs.h"
#include "platform/system/filecopy.h"
#include "platform/system/launch.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/fileUtils.h"
#include "platform/system/uStatManager.h"
#include "decor/frameSet.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "platform/qt/cursors.h"
#include "platform/system/cmdline.h"
#include "platform/system/paths.h"
#include "slideshow/slide.h"
#include "viewer/globalUnit.h"

namespace zv {

// ---------------------------------------------------------------- keys and the zoom ladder

int32_t MapQtKey(int qtKey, bool keypad) {
    // Qt gives a letter the same code with or without Shift, so the result is the capital that the
    // case labels of FormKeyDown test for.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
    switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_F11:
            return VK_F11;
        // Shift with the = key gives a plus: it is still the = key.
        case Qt::Key_Plus:
            return keypad ? VK_ADD : VK_OEM_PLUS;
        case Qt::Key_Equal:
            return VK_OEM_PLUS;
        case Qt::Key_Minus:
            return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
        case Qt::Key_Underscore:
            return VK_OEM_MINUS;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft:
            return VK_OEM_4;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight:
            return VK_OEM_6;
        default:
            // Zero means the key has no command here: keyPressEvent hands such a key on to
            // QWidget, and FormKeyUp ignores it.
            return 0;
    }
}

// The other Qt modifier bits are dropped, the keypad flag among them; keyPressEvent passes that
// one to MapQtKey separately.
uint32_t MapQtModifiers(int qtModifiers) {
    uint32_t shift = 0;
    if (qtModifiers & Qt::ShiftModifier) shift |= ssShift;
    if (qtModifiers & Qt::ControlModifier) shift |= ssCtrl;
    if (qtModifiers & Qt::AltModifier) shift |= ssAlt;
    return shift;
}

// Gives the zoom percentage one step from z, where 0 stands for best fit both in z and in the
// result. With fit at 50, a step in from 0 gives (600 + 5) / 10 = 60, and a step out from 60 gives
// 606 / 12 = 50, which meets the fit and so returns 0.
int32_t NextZoomStep(int32_t z, int32_t fit, bool in) {
    // Products in 64 bits: a huge fit percentage or zoom must not wrap.
    auto up = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>((v * 12 + 5) / 10, INT32_MAX)); };
    // The rounding makes this undo a step up: 6 goes to 77 / 10 = 7, and 7 goes back to 76 / 12 =
    // 6.
    auto down = [](int64_t v) { return static_cast<int32_t>((v * 10 + 6) / 12); };
    // Best fit has no percentage of its own, so the step starts from fit; the limits below do not
    // apply to it.
    if (z == 0) return in ? up(fit) : down(fit);
    const int32_t old = z;
    if (in) {
        // The limit is tested before the step, so the result may pass it: 1199 still goes to 1439,
        // and there it stops.
        if (z < 1200) z = up(z);
        // A step that reaches or crosses the fit percentage from below lands on best fit.
        if (old < fit && fit <= z) z = 0;
    } else {
        // The last step down is 6 to 5. At either limit z stays equal to old, so the test against
        // fit cannot hold and the zoom does not jump to best fit.
        if (z > 5) z = down(z);
        if (old > fit && fit >= z) z = 0;
    }
    return z;
}

// ---------------------------------------------------------------- keys

void TVisomaMainForm::FormKeyDown(int32_t Key, uint32_t Shift) {
    const bool ctrl = (Shift & ssCtrl) != 0;
    const int32_t vw = rightImage->width();
    const int32_t vh = rightImage->height();
    // One bar is enough: the arrow keys then move the view over the zoomed picture instead of
    // stepping through the folder.
    const bool barShown = !ScrollBar1->isHidden() || !ScrollBar2->isHidden();
    switch (Key) {
        case VK_RETURN:
            OpenZalLabelClick();
            break;
        case VK_CONTROL:
            SetViewCursor(1);
            // While this is set a press starts a drag and RightImageClick does nothing; FormKeyUp
            // clears it when Ctrl is released.
            PanMode = true;
            break;
        case VK_ESCAPE:
            // This clears the mode flags and leaves the zoom percentage alone, so a click steps on
            // again instead of zooming.
            setMode(TViewMode::None);
            RefreshToolbarImages();
            break;
        case VK_SPACE:
            CountEvent(931);
            GoNext();
            break;
        case VK_PRIOR:
            GoBackLabelClick();
            break;
        case VK_NEXT:
            CountEvent(930);
            GoNext();
            break;
        case VK_LEFT:
            // Mode 3 pans so that the given point becomes the centre of the view. A point one page
            // left of the centre moves the bar back by a page: with a page of 400, position 500
            // becomes 100, and the next press is held at 0 by setBar.
            if (barShown)
                ZoomAtPoint(vw / 2 - ScrollBar1->pageStep(), vh / 2, 3);
            else
                GoBackLabelClick();
            break;
        case VK_UP:
            if (barShown)
                ZoomAtPoint(vw / 2, vh / 2 - ScrollBar2->pageStep(), 3);
            else
                GoBackLabelClick();
            break;
        case VK_RIGHT:
            CountEvent(928);
            if (barShown)
                ZoomAtPoint(vw / 2 + ScrollBar1->pageStep(), vh / 2, 3);
            else
                GoNext();
            break;
        case VK_DOWN:
            CountEvent(929);
            if (barShown)
                ZoomAtPoint(vw / 2, vh / 2 + ScrollBar2->pageStep(), 3);
            else
                GoNext();
            break;
        case VK_DELETE:
            DeleteLabelClick();
            break;
        case 'A':
            if (ctrl) OriginZoomLabelClick();
            break;
        case 'B':
            if (ctrl) BestZoomLabelClick();
            break;
        case 'C':
            if (ctrl && !FileName.empty()) CopyImageToClipboard();
            break;
        case 'K':
            if (ctrl) RotateRLabelClick();
            break;
        case 'L':
            if (ctrl) RotateLLabelClick();
            break;
        case 'S':
            if (ctrl) CopyToBtnClick();
            break;
        case VK_ADD:
        case VK_OEM_PLUS:
        case VK_OEM_6:
            ZoomInLabelClick();
            break;
        case VK_SUBTRACT:
        case VK_OEM_MINUS:
        case VK_OEM_4:
            ZoomOutLabelClick();
            break;
        case VK_F11:
            SlideLabelClick();
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- stepping

void TVisomaMainForm::GoNext() {
    // Tested before the count, so a request with no picture open is not counted as a step.
    if (FileName.empty()) return;
    CountEvent(934);
    NavigateImage(true);
}

void TVisomaMainForm::NavigateImage(bool Forward) {
    if (FileName.empty()) return;
    const int32_t direction = Forward ? 1 : -1;
    // This must run before the viewer moves: it saves a pending turn under the FileName and bitmap
    // of the picture being left. The choice decides whether the old view is hidden behind the
    // loading text or stays until the next picture paints.
    PrepareNewImage(ViewerStepShowsCached(direction)  ? TNextView::ShownAtOnce
                    : ViewerStepLandsOnGif(direction) ? TNextView::KeptUntilAnimation
                                                      : TNextView::Cleared);
    // With frames on, the picture stepped to is first painted framed.
    framedFirst_ = FrameState().UseFrame == 1;
    // framedFirst_ is set after PrepareNewImage, which clears it, and before this step, whose
    // rendering reads it.
    if (Forward)
        ViewerNext();
    else
        ViewerPrevious();
}

// The wheel comes through here too, so one wheel step forward counts 925, 924 and 934.
void TVisomaMainForm::GoFowardLabelClick() {
    CountEvent(924);
    GoNext();
}

void TVisomaMainForm::GoBackLabelClick() {
    CountEvent(932);
    if (!FileName.empty()) NavigateImage(false);
}

void TVisomaMainForm::MenuGoForwardClick() {
    CountEvent(927);
    GoNext();
}

// In a zoom mode the press has already zoomed through RightImageMouseDown, so the click is counted
// but does not step.
void TVisomaMainForm::RightImageClick() {
    if (PanMode) return;
    CountEvent(926);
    if (!ZoomInMode && !ZoomOutMode) GoNext();
}

// ---------------------------------------------------------------- keyboard and mouse events

void TVisomaMainForm::keyPressEvent(QKeyEvent* event) {
    const int32_t key = MapQtKey(event->key(), (event->modifiers() & Qt::KeypadModifier) != 0);
    if (key == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Holding a key repeats it, except Ctrl, which only holds pan mode.
    if (!(event->isAutoRepeat() && key == VK_CONTROL)) {
        try {
            FormKeyDown(key, MapQtModifiers(static_cast<int>(event->modifiers())));
        } catch (...) {
            WarnCurrentException("TVisomaMainForm::keyPressEvent");
        }
    }
    // Accepted even when the command failed or a Ctrl repeat was skipped, so the key does not
    // travel on to a parent widget.
    event->accept();
}

void TVisomaMainForm::keyReleaseEvent(QKeyEvent* event) {
    // Some platforms send a release with each repeat of a held key; acting on those would end pan
    // mode while Ctrl is still down.
    if (!event->isAutoRepeat()) {
        try {
            // The keypad flag can be false here because FormKeyUp acts on Ctrl alone.
            FormKeyUp(MapQtKey(event->key(), false), MapQtModifiers(static_cast<int>(event->modifiers())));
        } catch (...) {
            WarnCurrentException("TVisomaMainForm::keyReleaseEvent");
        }
    }
    event->accept();
}

void TVisomaMainForm::wheelEvent(QWheelEvent* event) {
    // FormMouseWhell looks at the sign and not the size, so one event makes one step however far
    // the wheel turned.
    const int32_t delta = event->angleDelta().y();
    try {
        FormMouseWhell(delta, MapQtModifiers(static_cast<int>(event->modifiers())));
    } catch (...) {
        WarnCurrentException("TVisomaMainForm::wheelEvent");
    }
    event->accept();
}

// True tells eventFilter that the event is used up, so the label does not handle it as well; other
// event types return false and go on through the filter.
bool TVisomaMainForm::mouseFilter(QEvent* event) {
    const QEvent::Type t = event->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonDblClick && t != QEvent::MouseMove &&
        t != QEvent::MouseButtonRelease)
        return false;
    const auto* m = static_cast<QMouseEvent*>(event);
    const QPoint p = m->position().toPoint();
    try {
        if (t == QEvent::MouseButtonPress) {
            // Called before clickPending_ is set, because it is what sets Dragging when pan mode
            // is on.
            RightImageMouseDown(p.x(), p.y());
            // A press that starts a pan is a drag, never a click that steps on.
            clickPending_ = m->button() == Qt::LeftButton && !Dragging;
        } else if (t == QEvent::MouseButtonDblClick) {
            // The second press of a double click: its own step, and no click on its release.
            clickPending_ = false;
            RightImageMouseDown(p.x(), p.y());
            // Qt sends press, release, double click, release, so a quick double click outside the
            // zoom modes steps twice: at the first release and here.
            if (m->button() == Qt::LeftButton) RightImageClick();
        } else if (t == QEvent::MouseMove) {
            RightImageMouseMove(p.x(), p.y());
        } else {
            RightImageMouseUp(p.x(), p.y());
            // Letting go outside the view cancels the click, as with a button.
            if (clickPending_ && m->button() == Qt::LeftButton && rightImage->rect().contains(p)) RightImageClick();
            clickPending_ = false;
        }
    } catch (...) {
        WarnCurrentException("TVisomaMainForm::mouseFilter");
    }
    return true;
}

}  // namespace zv
