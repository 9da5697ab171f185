// The toolbar and the two menus, offscreen: the pictures each mouse event shows, the zoom group's
// refresh, the frame button's two states, the theme-frame menu's choices, and every button and
// menu item reaching its command (seen through the usage ids a recording counter receives).

#include <QAction>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>

#include "association/filetyperegfrm.h"
#include "decor/frameSet.h"
#include "decor/frameSetForm.h"
#include "gui_fixture.h"
#include "platform/qt/modal.h"

namespace zv {
namespace {

using namespace commands;
using Ids = std::vector<int32_t>;

class ToolbarTest : public CommandsTest {
protected:
    void enter(QLabel* label) {
        QEnterEvent e(QPointF(3, 3), QPointF(3, 3), label->mapToGlobal(QPointF(3, 3)));
        QApplication::sendEvent(label, &e);
    }
    void leave(QLabel* label) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(label, &e);
    }
    void mouse(QLabel* label, QEvent::Type type, QPoint at = QPoint(3, 3)) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(at), label->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(label, &e);
    }
    void click(QLabel* label) {
        mouse(label, QEvent::MouseButtonPress);
        mouse(label, QEvent::MouseButtonRelease);
    }
    void doubleClick(QLabel* label) {
        click(label);
        mouse(label, QEvent::MouseButtonDblClick);
        mouse(label, QEvent::MouseButtonRelease);
    }
    static int32_t shown(const QLabel* image) { return TVisomaMainForm::ShownFrame(image); }
};

TEST_F(ToolbarTest, PlainButtonsShowHoverPressedAndNormalFrames) {
    TVisomaMainForm& f = *form_;
    struct Row {
        QLabel* label;
        QLabel* image;
        int32_t normal, hover, pressed;
        const char* hint;
    } rows[] = {
        {f.LabelFrameSet, f.ImageFrameSet, 0, 1, 2, "主题相框设置"},
        {f.GoBackLabel, f.GoBackImage, 0, 1, 2, "上一张(向左箭头)"},
        {f.OpenZalLabel, f.OpenZalImage, 0, 1, 2, "翠屿编辑和美化（回车键）"},
        {f.GoFowardLabel, f.GoFowardImage, 3, 4, 5, "下一张（向右箭头）"},
        {f.RotateRLabel, f.RotateRightImage, 0, 1, 2, "顺时针旋转90度（Ctrl+K）"},
        {f.RotateLLabel, f.rotateLeftImage, 3, 4, 5, "逆时针旋转90度(Ctrl+L)"},
        {f.LabelCopy, f.ImageCopy, 0, 1, 2, "复制到...(Ctrl+S)"},
        {f.DeleteLabel, f.DeleteImage, 0, 1, 2, "删除(Delete)"},
        {f.SlideLabel, f.SlideImage, 3, 4, 5, "翠屿幻灯片(F11)"},
    };
    for (const Row& r : rows) {
        const std::string name = r.label->objectName().toStdString();
        EXPECT_EQ(r.label->toolTip().toStdString(), r.hint) << name;
        EXPECT_EQ(r.label->geometry(), r.image->geometry()) << name;
        EXPECT_EQ(shown(r.image), r.normal) << name;
        enter(r.label);
        EXPECT_EQ(shown(r.image), r.hover) << name;
        leave(r.label);
        EXPECT_EQ(shown(r.image), r.normal) << name;
        // Pressed, dragged off and released outside: normal again, and no command ran.
        mouse(r.label, QEvent::MouseButtonPress);
        EXPECT_EQ(shown(r.image), r.pressed) << name;
        // Crossings while the button is held (the hint hiding makes them) keep the pressed picture.
        leave(r.label);
        enter(r.label);
        EXPECT_EQ(shown(r.image), r.pressed) << name;
        mouse(r.label, QEvent::MouseButtonRelease, QPoint(-20, -20));
        EXPECT_EQ(shown(r.image), r.normal) << name;
    }
    EXPECT_EQ(counted(), Ids{});
    // Released on the button: the hover frame.
    f.DeleteLabelMouseDown();
    f.DeleteLabelMouseUp(2, 2);
    EXPECT_EQ(shown(f.DeleteImage), 1);
}

TEST_F(ToolbarTest, ZoomGroupFollowsTheModes) {
    TVisomaMainForm& f = *form_;
    // At start best fit is on: its active frame for every event.
    EXPECT_EQ(shown(f.BestZoomImage), 3);
    for (auto ev : {&TVisomaMainForm::BestZoomLabelMouseEnter, &TVisomaMainForm::BestZoomLabelMouseLeave,
                    &TVisomaMainForm::BestZoomLabelMouseDown}) {
        (f.*ev)();
        EXPECT_EQ(shown(f.BestZoomImage), 3);
    }

    // Zoom in: active while the mode lasts, also after leaving the button; Esc ends it.
    click(f.ZoomInLabel);
    EXPECT_EQ(counted(), Ids{915});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(f.ZoomInMode);
    EXPECT_EQ(shown(f.ZoomInImage), 1);
    EXPECT_EQ(shown(f.BestZoomImage), 0);
    EXPECT_EQ(f.ViewCursor(), 2);
    leave(f.ZoomInLabel);
    EXPECT_EQ(shown(f.ZoomInImage), 1);
    // Pressing zoom out shows zoom in at rest; pressing zoom in shows zoom out at rest.
    f.ZoomOutLabelMouseDown();
    EXPECT_EQ(shown(f.ZoomOutImage), 5);
    EXPECT_EQ(shown(f.ZoomInImage), 0);
    f.ZoomInLabelMouseDown();
    EXPECT_EQ(shown(f.ZoomInImage), 2);
    EXPECT_EQ(shown(f.ZoomOutImage), 3);
    key(Qt::Key_Escape);
    EXPECT_FALSE(f.ZoomInMode);
    EXPECT_EQ(shown(f.ZoomInImage), 0);
    EXPECT_EQ(f.ViewCursor(), -21);
    leave(f.ZoomInLabel);
    EXPECT_EQ(shown(f.ZoomInImage), 0);

    // Actual size: its active frame, best fit at rest.
    key(Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown(f.OriginZoomImage), 7);
    EXPECT_EQ(shown(f.BestZoomImage), 0);
    enter(f.OriginZoomLabel);
    EXPECT_EQ(shown(f.OriginZoomImage), 7);
    // Best fit by its button: mouse-up leaves best fit active and actual size at rest.
    click(f.BestZoomLabel);
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown(f.BestZoomImage), 3);
    EXPECT_EQ(shown(f.OriginZoomImage), 4);
}

TEST_F(ToolbarTest, RefreshToolbarImagesByTheFirstModeSet) {
    TVisomaMainForm& f = *form_;
    struct Row {
        const char* name;
        bool in, out, best, actual;
        int32_t zoomIn, zoomOut, bestFit, actualSize, cursor;
        bool inAfter, outAfter, bestAfter, actualAfter;
    } rows[] = {
        {"all", true, true, true, true, 1, 3, 0, 4, 2, true, false, false, false},
        {"out, best", false, true, true, false, 0, 4, 0, 4, 3, false, true, false, false},
        {"best, actual", false, false, true, true, 0, 3, 3, 4, -21, false, false, true, false},
        {"actual", false, false, false, true, 0, 3, 0, 7, -21, false, false, false, true},
        {"none", false, false, false, false, 0, 3, 0, 4, -21, false, false, false, false},
    };
    for (const Row& r : rows) {
        f.ZoomInMode = r.in;
        f.ZoomOutMode = r.out;
        f.BestFitMode = r.best;
        f.ActualSizeMode = r.actual;
        f.RefreshToolbarImages();
        EXPECT_EQ(shown(f.ZoomInImage), r.zoomIn) << r.name;
        EXPECT_EQ(shown(f.ZoomOutImage), r.zoomOut) << r.name;
        EXPECT_EQ(shown(f.BestZoomImage), r.bestFit) << r.name;
        EXPECT_EQ(shown(f.OriginZoomImage), r.actualSize) << r.name;
        EXPECT_EQ(f.ViewCursor(), r.cursor) << r.name;
        EXPECT_EQ((std::vector<bool>{f.ZoomInMode, f.ZoomOutMode, f.BestFitMode, f.ActualSizeMode}),
                  (std::vector<bool>{r.inAfter, r.outAfter, r.bestAfter, r.actualAfter}))
            << r.name;
    }
    // While Ctrl holds the pan mode the hand cursor stays through a render.
    f.ZoomInMode = true;
    f.PanMode = true;
    f.SetViewCursor(1);
    f.RefreshToolbarImages();
    EXPECT_EQ(f.ViewCursor(), 1);
    f.PanMode = false;
}

TEST_F(ToolbarTest, FrameButtonAndFrameMenu) {
    TVisomaMainForm& f = *form_;
    ASSERT_EQ(FrameState().UseFrame, 0);
    EXPECT_EQ(f.LabelFrame->toolTip().toStdString(), "使用主题相框");
    enter(f.LabelFrame);
    EXPECT_EQ(shown(f.ImageFrame), 3);
    mouse(f.LabelFrame, QEvent::MouseButtonPress);
    EXPECT_EQ(shown(f.ImageFrame), 2);
    mouse(f.LabelFrame, QEvent::MouseButtonRelease);
    // The click switched the frame on: the hover frame of the on state, the hint names the way back.
    EXPECT_EQ(counted(), Ids{935});
    EXPECT_EQ(FrameState().UseFrame, 1);
    EXPECT_EQ(shown(f.ImageFrame), 0);
    EXPECT_EQ(f.LabelFrame->toolTip().toStdString(), "不使用主题相框");
    leave(f.LabelFrame);
    EXPECT_EQ(shown(f.ImageFrame), 1);
    EXPECT_TRUE(f.N13->isChecked());
    mouse(f.LabelFrame, QEvent::MouseButtonPress);
    EXPECT_EQ(shown(f.ImageFrame), 5);
    mouse(f.LabelFrame, QEvent::MouseButtonRelease, QPoint(-30, 3));
    EXPECT_EQ(shown(f.ImageFrame), 1);

    // The menu's check item switches it off again, picture and hint included.
    f.N13->trigger();
    EXPECT_EQ(counted(), Ids{936});
    EXPECT_EQ(FrameState().UseFrame, 0);
    EXPECT_FALSE(f.N13->isChecked());
    EXPECT_EQ(shown(f.ImageFrame), 4);
    EXPECT_EQ(f.LabelFrame->toolTip().toStdString(), "使用主题相框");

    // With the frame off the three choice items are disabled; the other two are not.
    click(f.LabelFrameSet);
    EXPECT_TRUE(f.PopupMenuFrameSet->isVisible());
    EXPECT_FALSE(f.N8->isEnabled() || f.N9->isEnabled() || f.N10->isEnabled());
    EXPECT_TRUE(f.N5->isEnabled() && f.N13->isEnabled());
    f.PopupMenuFrameSet->hide();
    f.N13->trigger();
    counted();
    click(f.LabelFrameSet);
    EXPECT_TRUE(f.N8->isEnabled() && f.N9->isEnabled() && f.N10->isEnabled());
    f.PopupMenuFrameSet->hide();

    // The three choices form one group.
    f.N9->trigger();
    EXPECT_EQ(counted(), Ids{939});
    EXPECT_TRUE(FrameState().RandomFrame);
    EXPECT_FALSE(FrameState().UseCurFrame);
    EXPECT_TRUE(f.N9->isChecked() && !f.N10->isChecked() && !f.N8->isChecked());
    f.N10->trigger();
    EXPECT_EQ(counted(), Ids{940});
    EXPECT_FALSE(FrameState().RandomFrame);
    EXPECT_TRUE(f.N10->isChecked() && !f.N9->isChecked() && !f.N8->isChecked());
    FrameState().ActiveFrameName = "/frames/a.png";
    f.N8->trigger();
    EXPECT_EQ(counted(), Ids{});
    EXPECT_TRUE(FrameState().UseCurFrame);
    EXPECT_EQ(FrameState().CurFrameName, "/frames/a.png");
    EXPECT_TRUE(f.N8->isChecked() && !f.N9->isChecked() && !f.N10->isChecked());
    // Clicking the checked choice again keeps it.
    f.N8->trigger();
    EXPECT_TRUE(f.N8->isChecked());
    EXPECT_TRUE(FrameState().UseCurFrame);

    f.SyncFrameMenu();
    EXPECT_FALSE(FrameState().UseCurFrame);
    EXPECT_EQ(f.N9->isChecked(), FrameState().RandomFrame);
    EXPECT_EQ(f.N10->isChecked(), !FrameState().RandomFrame);
    EXPECT_FALSE(f.N8->isChecked());
    FrameState().ActiveFrameName.clear();
    FrameState().CurFrameName.clear();
    FrameState().UseFrame = 0;
}

TEST_F(ToolbarTest, EveryButtonRunsItsCommand) {
    TVisomaMainForm& f = *form_;
    dialogs_->Answer = mrNo;
    struct Row {
        QLabel* label;
        Ids ids;
    } rows[] = {
        {f.ZoomInLabel, {915}},        {f.ZoomOutLabel, {916}}, {f.BestZoomLabel, {919}}, {f.OriginZoomLabel, {920}},
        {f.GoFowardLabel, {924, 934}}, {f.GoBackLabel, {932}},  {f.RotateRLabel, {917}},  {f.RotateLLabel, {918}},
        {f.LabelCopy, {922}},          {f.DeleteLabel, {921}},  {f.SlideLabel, {912}},    {f.OpenZalLabel, {911}},
        {f.LabelFrame, {935}},         {f.LabelFrame, {936}},
    };
    for (const Row& r : rows) {
        click(r.label);
        EXPECT_EQ(counted(), r.ids) << r.label->objectName().toStdString();
        ASSERT_TRUE(settled()) << r.label->objectName().toStdString();
        key(Qt::Key_Escape);
    }
    // The copy asked for a folder (cancelled); the delete asked and was answered no; the editor is
    // missing and a box says so.
    EXPECT_EQ(dialogs_->Titles.size(), 1u);
    EXPECT_TRUE(FileExists(file(0)) && FileExists(file(1)));

    // A fast double click runs a button with a double-click command twice, one without it once.
    const std::string before = f.FileName;
    doubleClick(f.GoFowardLabel);
    EXPECT_EQ(counted(), (Ids{924, 934, 924, 934}));
    ASSERT_TRUE(settled());
    doubleClick(f.GoBackLabel);
    EXPECT_EQ(counted(), (Ids{932, 932}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(f.FileName, before);
    doubleClick(f.DeleteLabel);
    EXPECT_EQ(counted(), Ids{921});
}

TEST_F(ToolbarTest, ContextMenuItemsReachTheirCommands) {
    TVisomaMainForm& f = *form_;
    dialogs_->Answer = mrNo;
    const QList<QAction*> items = f.RightPopMenu->actions();
    std::vector<std::string> captions;
    for (QAction* a : items) captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"翠屿编辑和美化", "-", "上一张", "下一张", "-", "放大", "缩小",
                                                  "顺时针旋转90度", "逆时针旋转90度", "-", "删除", "复制到...",
                                                  "设为桌面壁纸", "-", "主题相框设置...", "文件关联设置..."}));
    f.RightPopMenu->popup(f.mapToGlobal(QPoint(20, 20)));
    EXPECT_EQ(counted(), Ids{933});
    f.RightPopMenu->hide();

    struct Row {
        QAction* item;
        Ids ids;
    } rows[] = {
        {f.MenuOpenZal, {911}}, {f.MenuGoBack, {932}},  {f.MenuGoForward, {927, 934}},
        {f.MenuZoomIn, {915}},  {f.MentZoomOut, {916}}, {f.RotateRight, {917}},
        {f.N4, {918}},          {f.MenuDelete, {921}},  {f.mnCopyTo, {922}},
        {f.N7, {937}},          {f.N5, {937}},
    };
    for (const Row& r : rows) {
        r.item->trigger();
        EXPECT_EQ(counted(), r.ids) << r.item->objectName().toStdString();
        ASSERT_TRUE(settled()) << r.item->objectName().toStdString();
        key(Qt::Key_Escape);
    }
    // The two settings windows: the frame settings (left with OK but no frame chosen, so the frame
    // stays off) and the file associations (1615 counted only after OK).
    std::vector<std::string> shown;
    int32_t answer = mrOk;
    SetModalRunner([&](QDialog& form) {
        if (dynamic_cast<TFrameSet*>(&form)) shown.push_back("TFrameSet");
        if (dynamic_cast<TFileTypeRegForm*>(&form)) shown.push_back("TFileTypeRegForm");
        return answer;
    });
    f.N7->trigger();
    EXPECT_EQ(counted(), Ids{937});
    EXPECT_EQ(FrameState().UseFrame, 0);
    EXPECT_EQ(f.LabelFrame->toolTip().toStdString(), "使用主题相框");
    f.FileReltate->trigger();
    EXPECT_EQ(counted(), Ids{1615});
    answer = mrCancel;
    f.FileReltate->trigger();
    EXPECT_EQ(counted(), Ids{});
    SetModalRunner([](QDialog&) { return mrCancel; });
    EXPECT_EQ(shown, (std::vector<std::string>{"TFrameSet", "TFileTypeRegForm", "TFileTypeRegForm"}));

    // The wallpaper item, with no setting tool on the search path so the desktop stays as it is.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", program_.path().c_str(), 1);
    f.WallPaperBtn->trigger();
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(counted(), Ids{923});
}

}  // namespace
}  // namespace zv
