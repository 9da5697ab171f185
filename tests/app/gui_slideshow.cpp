// The slideshow from the main window: F11 opens it full screen on the picture on display, it steps
// through the folder from the viewer's cache, and Esc returns to the viewer on the picture shown
// last, with no loading text left behind.

#include <QKeyEvent>

#include "gui_fixture.h"
#include "platform/qt/modal.h"
#include "slideshow/slide.h"

namespace zv {
namespace {

using namespace commands;

TEST_F(CommandsTest, F11PlaysTheFolderAndEscapeReturnsOnThePictureShownLast) {
    std::string first;
    bool opened = false;
    SetModalRunner([&](QDialog& dialog) {
        // Another form may come first (the start-up reminder on a slow machine): it is dismissed.
        auto* show = dynamic_cast<TSlideForm*>(&dialog);
        if (!show) return mrCancel;
        opened = true;
        EXPECT_EQ(SlideForm, show);
        show->TransView->SetDelay(0);
        show->show();
        auto idle = [&] { return show->Show().Playing && !show->TransView->Busy(); };
        EXPECT_TRUE(pumpUntil(idle, 10000));
        first = show->LastShownFile();
        auto press = [&](int key) {
            QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(show, &e);
        };
        press(Qt::Key_Right);
        EXPECT_TRUE(pumpUntil([&] { return !show->TransView->Busy(); }, 10000));
        press(Qt::Key_Right);
        EXPECT_TRUE(pumpUntil([&] { return !show->TransView->Busy(); }, 10000));
        press(Qt::Key_Escape);
        EXPECT_FALSE(show->isVisible());
        return mrCancel;
    });
    QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &f11);
    SetModalRunner([](QDialog&) { return mrCancel; });
    ASSERT_TRUE(opened);
    EXPECT_EQ(first, file(0)) << "the show starts on the picture on display";
    EXPECT_EQ(SlideForm, nullptr);
    EXPECT_EQ(counted(), (std::vector<int32_t>{912, 1005, 1005}));
    EXPECT_EQ(Viewer().SlidePreviewThread, nullptr);
    ASSERT_TRUE(settled());
    EXPECT_EQ(form_->FileName, file(2));
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 102);
    // The viewer settles on it and stays so: no waiting text comes back later.
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(form_->LoadLabel->isHidden());
    EXPECT_EQ(form_->FileName, file(2));
}

}  // namespace
}  // namespace zv
