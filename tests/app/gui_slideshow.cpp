// The slideshow from the main window: F11 opens it full screen on the picture on display, it steps
// through the folder from the viewer's cache, and Esc returns to the viewer on the picture shown
// last, with no loading text left behind; the toolbar's button that started it rests afterwards.

#include <QKeyEvent>
#include <QTest>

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

TEST_F(CommandsTest, APictureHandedOverDuringTheShowIsTheOneShownAfterIt) {
    // A second start during the show: the show plays on, and Esc returns to the handed-over picture
    // rather than to the one the show ended on.
    test::TempDir other;
    const std::string handed = other.file("p7.jpg");
    test::WriteFile(handed, "picture 7");
    bool opened = false;
    SetModalRunner([&](QDialog& dialog) {
        auto* show = dynamic_cast<TSlideForm*>(&dialog);
        if (!show) return mrCancel;
        opened = true;
        show->TransView->SetDelay(0);
        show->show();
        EXPECT_TRUE(pumpUntil([&] { return show->Show().Playing && !show->TransView->Busy(); }, 10000));
        EXPECT_TRUE(form_->TakesHandOver());
        form_->HandOverReceived({kHandOverTag, handed});
        pumpUntil([] { return false; }, 100);
        EXPECT_TRUE(show->isVisible());
        EXPECT_TRUE(show->Show().Playing);
        EXPECT_EQ(form_->FileName, file(0)) << "nothing opens beneath the show";
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(show, &right);
        EXPECT_TRUE(pumpUntil([&] { return !show->TransView->Busy(); }, 10000));
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(show, &esc);
        return mrCancel;
    });
    key(Qt::Key_F11);
    SetModalRunner([](QDialog&) { return mrCancel; });
    ASSERT_TRUE(opened);
    ASSERT_TRUE(pumpUntil([&] { return form_->FileName == handed && form_->LoadLabel->isHidden(); }, 5000))
        << form_->FileName;
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 107);
    // A window that closes turns hand-overs away.
    form_->close();
    EXPECT_FALSE(form_->TakesHandOver());
}

TEST_F(CommandsTest, TheSlideshowButtonRestsWhenTheShowReturns) {
    TVisomaMainForm& f = *form_;
    QWindow* window = f.windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint on = f.SlideLabel->mapTo(&f, f.SlideLabel->rect().center());
    QTest::mouseMove(window, on - QPoint(4, 4));
    QTest::mouseMove(window, on);
    ASSERT_EQ(TVisomaMainForm::ShownFrame(f.SlideImage), 4) << "hovered";
    bool opened = false;
    SetModalRunner([&](QDialog& dialog) {
        auto* show = dynamic_cast<TSlideForm*>(&dialog);
        if (!show) return mrCancel;
        opened = true;
        // As the modal loop shows it: the viewer beneath loses the pointer to the show.
        show->setWindowModality(Qt::ApplicationModal);
        show->TransView->SetDelay(0);
        show->show();
        EXPECT_TRUE(pumpUntil([&] { return show->Show().Playing && !show->TransView->Busy(); }, 10000));
        QTest::mouseMove(show->windowHandle(), QPoint(300, 200));
        QTest::mouseMove(show->windowHandle(), QPoint(340, 260));
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(show, &esc);
        return mrCancel;
    });
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, on);
    SetModalRunner([](QDialog&) { return mrCancel; });
    ASSERT_TRUE(opened);
    EXPECT_EQ(TVisomaMainForm::ShownFrame(f.SlideImage), 3) << "the pointer left the button for the show";
    // Back onto it, the button answers the pointer as before.
    QTest::mouseMove(window, on - QPoint(30, 0));
    QTest::mouseMove(window, on);
    EXPECT_EQ(TVisomaMainForm::ShownFrame(f.SlideImage), 4);
    QTest::mouseMove(window, QPoint(f.width() / 2, f.height() / 2));
    EXPECT_EQ(TVisomaMainForm::ShownFrame(f.SlideImage), 3);
}

}  // namespace
}  // namespace zv
