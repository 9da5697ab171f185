// The theme-frame settings window offscreen: its controls, the thumbnail layout, checking all, the
// refused and the accepted OK with what reaches the settings files, the wheel, the choice mode, the
// torn-edge preview.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "decor/frameCommon.h"
#include "decor/frameSet.h"
#include "decor/frameSetForm.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/sysutils.h"
#include "platform/qt/modal.h"
#include "platform/system/dialogs.h"
#include "platform/system/paths.h"
#include "resources/framegen/framedraw.h"
#include "testutil.h"
#include "qtestapp.h"

// Qt's font lookup keeps fontconfig's caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by its plain C name. The pattern is matched against the
    // stack of a leak, so only leaks that pass through that library are ignored.
    return "leak:libfontconfig\n";
}

namespace zv {
namespace {

// Gives each test its own program folder and config folder and resets the process-wide frame
// state. The form writes straight into FrameState() and the settings files, so tests read results
// from there as well as from the window.
class FrameSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before any widget is made, so this comes first.
        test::OffscreenApp();
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ForceDirectories(config_.path() + "ZalVisoma/");
        SetProgramFolderForTesting(program_.path());
        // AppPath is a global; the old value is kept for TearDown, because program_ is deleted
        // with the fixture.
        savedAppPath_ = AppPath;
        AppPath = program_.path();
        folder_ = program_.path() + "Frame/主题相框/";
        dialogs_ = &test::InstallRecordingDialogs(mrOk);
        // These fields outlive a test, so each one gets a known start: an empty list, frames off,
        // random choice, no active frame. Tests that need something else set it before they build
        // the form, as the constructor already reads some of them.
        FrameState().FrameFileList = std::make_unique<TFrameFileList>();
        FrameState().UseFrame = 0;
        FrameState().RandomFrame = true;
        FrameState().UseCurFrame = false;
        FrameState().AutoUseFrame = false;
        FrameState().ActiveFrameName.clear();
        // The size is chosen for easy numbers: 388 by 190 halves to 194 by 95 in the preview box.
        picture_ = std::make_unique<TBitmap>(test::NoiseBitmap(388, 190, TPixelFormat::pf24bit, 5));
        // Counts how often the window reports accepted options. It holds a reference to the
        // fixture's applied_, so it must be detached before the fixture goes, which TearDown does.
        struct CountingViewer : TFrameViewer {
            explicit CountingViewer(int& applied) : applied_(applied) {}
            void EnsureFullSizeImage() override {}
            void FrameOptionsApplied() override { ++applied_; }
            int& applied_;
        };
        SetFrameViewer(std::make_shared<CountingViewer>(applied_));
    }
    // The viewer, the modal runner and the dialog service are global hooks that point into this
    // test, so they are taken out before the members they use are destroyed.
    void TearDown() override {
        SetFrameViewer(nullptr);
        SetModalRunner({});
        SetDialogService(nullptr);
        picture_.reset();
        FrameState().FrameFileList.reset();
        AppPath = savedAppPath_;
        SetProgramFolderForTesting("");
    }
    // Frame pictures frame00.bmp .. with their frame data files, each of its own size.
    std::vector<std::string> frames(int n) {
        ForceDirectories(folder_);
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            char base[16];
            std::snprintf(base, sizeof base, "frame%02d", i);
            const std::string path = folder_ + base + ".bmp";
            // The sizes grow with the index (frame00 is 150 by 60, frame01 160 by 65), so a
            // thumbnail with the wrong picture shows in its height. The index also seeds the
            // noise, which keeps the pictures different but repeatable.
            test::NoiseBitmap(150 + 10 * i, 60 + 5 * i, TPixelFormat::pf24bit, static_cast<uint32_t>(i))
                .SaveToFile(path);
            // Real frame files, so that a preview composes without an error box.
            const TBitmap32 skin = framegen::DrawGoldSkin(12, 16, 2);
            // Odd indexes get a .nlf2 file and even ones a .NLF file, so two frames are enough to
            // bring both formats into a test.
            if (i % 2) {
                const int32_t record[6] = {2, 12, 12, 16, 16, 0};
                framegen::WriteCrystalFile(folder_ + base + ".nlf2", record, framegen::BmpBytes(skin, true));
            } else {
                framegen::WriteLuxusFile(folder_ + base + ".NLF", framegen::NineSliceGeometry(12, 16, 2, 1),
                                         framegen::BmpBytes(skin, true));
            }
            paths.push_back(path);
        }
        // The paths are in name order, which is the order the form is expected to show them in;
        // tests use an index into this vector as the thumbnail's index.
        return paths;
    }
    // Returns the raw bytes, so that line ends can be compared exactly: the saved list uses CR LF.
    std::string readText(const std::string& path) const {
        const auto b = test::ReadFile(path);
        return std::string(b.begin(), b.end());
    }
    std::string listPath() const { return config_.path() + "ZalVisoma/ZalVisomaFrameList.txt"; }
    // The settings folder of a program folder that is no portable install.
    std::string configPath() const { return config_.path() + "ZalVisoma/ZalVisomaConfig.ini"; }
    // Holds the last clicked thumbnail, apart from the options in configPath(). It stays absent
    // when no thumbnail was clicked or the window was cancelled.
    std::string labelIniPath() const { return config_.path() + "ZalVisoma/ZalVisoma.ini"; }

    test::TempDir program_, config_;
    std::string folder_;
    std::string savedAppPath_;
    // The form gets this as a plain pointer and the fixture keeps ownership, so it has to outlive
    // every form built from it.
    std::unique_ptr<TBitmap> picture_;  // the picture on display
    // Not owned here; set in SetUp and valid until TearDown removes the dialog service.
    test::TRecordingDialogs* dialogs_ = nullptr;
    int applied_ = 0;
};

// Searches by object name and widget class instead of using the form's public member, so it also
// checks that the control was given its name. A missing control is reported under that name.
template <class W>
W* child(QWidget& form, const char* name) {
    W* w = form.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

TEST_F(FrameSetTest, ControlsAndOkWithoutFrameFolder) {
    int32_t result = -1;
    bool previewBoxSet = false;
    // Takes the place of the modal loop: ShowModal calls this with the form, it clicks OK at once
    // and hands back the dialog's result. The preview box has to be sampled in here, because
    // closing the window sets both sizes back to 0.
    SetModalRunner([&](QDialog& form) {
        auto& f = static_cast<TFrameSet&>(form);
        // The box is the preview label less 4 pixels in each direction.
        previewBoxSet = FrameState().FramePreviewWidth == f.imgPreview->width() - 4 &&
                        FrameState().FramePreviewHeight == f.imgPreview->height() - 4;
        f.BitBtn1->click();
        return static_cast<int32_t>(f.result());
    });
    {
        TFrameSet form(picture_.get());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("主题相框设置"));
        EXPECT_EQ(form.size(), QSize(602, 398));
        EXPECT_EQ(
            child<QLabel>(form, "Label1")->text(),
            QStringLiteral("使用主题相框可以在您欣赏照片时自动添加漂亮的相框（不会保存），使您享受美妙看图体验！"));
        EXPECT_EQ(child<QScrollArea>(form, "ScrollBox")->size(), QSize(370, 289));
        EXPECT_EQ(child<QGroupBox>(form, "GroupBox2")->title(), QStringLiteral("预览图"));
        EXPECT_NE(child<QLabel>(form, "imgPreview"), nullptr);
        EXPECT_EQ(child<QPushButton>(form, "Button1")->text(), QStringLiteral("全部选中"));
        EXPECT_EQ(child<QPushButton>(form, "Button2")->text(), QStringLiteral("全部清除"));
        EXPECT_EQ(child<QLabel>(form, "Label2")->text(), QStringLiteral("浏览模式："));
        EXPECT_EQ(child<QRadioButton>(form, "RadioButton1")->text(), QStringLiteral("随机"));
        EXPECT_EQ(child<QRadioButton>(form, "RadioButton2")->text(), QStringLiteral("顺序"));
        EXPECT_EQ(child<QCheckBox>(form, "CheckBox1")->text(), QStringLiteral("随机使用选中的相框"));
        EXPECT_TRUE(form.CheckBox1->isHidden());
        EXPECT_EQ(child<QCheckBox>(form, "CheckBox2")->text(), QStringLiteral("启动翠屿观图时默认使用选中的相框"));
        EXPECT_EQ(child<QPushButton>(form, "BitBtn1")->text(), QStringLiteral("确定"));
        EXPECT_EQ(child<QPushButton>(form, "BitBtn2")->text(), QStringLiteral("取消"));
        EXPECT_TRUE(form.Thumbnails.empty());
        EXPECT_EQ(form.LastFrameIndex, -1);

        // The picture on display, reduced into the preview box (194 by 190 here).
        EXPECT_EQ(form.PreviewWidth, 194);
        EXPECT_EQ(form.PreviewHeight, 95);
        ASSERT_TRUE(form.ShownPreview());
        EXPECT_EQ(form.ShownPreview()->Width(), 194);
        EXPECT_EQ(form.ShownPreview()->Height(), 95);

        // Set to 1 so that the 0 expected after OK can only come from the window.
        FrameState().UseFrame = 1;
        result = ShowModal(form);
        EXPECT_EQ(FrameState().FramePreviewWidth, 0);
        EXPECT_EQ(FrameState().FramePreviewHeight, 0);
    }
    EXPECT_TRUE(previewBoxSet);
    EXPECT_EQ(result, mrOk);
    EXPECT_TRUE(dialogs_->Messages.empty());
    // With no thumbnails at all, OK is accepted without a message, unlike the case of two
    // unchecked ones in OkWithNothingCheckedIsRefused.
    EXPECT_EQ(readText(listPath()), "") << "OK saves an empty list";
    EXPECT_EQ(FrameState().UseFrame, 0) << "and turns frames off";
    EXPECT_EQ(applied_, 1);
    EXPECT_EQ(TIniFile(configPath()).ReadString("Frame", "Random", ""), "1");
    EXPECT_EQ(TIniFile(configPath()).ReadString("Frame", "AutoUse", ""), "0");
    EXPECT_FALSE(FileExists(labelIniPath())) << "no thumbnail was clicked";
}

TEST_F(FrameSetTest, WithoutPictureTheWindowStillOpens) {
    // The form now gets a null picture. It still has a PreviewBitmap object, but an empty one, and
    // shows no preview.
    picture_.reset();
    TFrameSet form(picture_.get());
    EXPECT_EQ(form.ShownPreview(), nullptr);
    EXPECT_TRUE(form.PreviewBitmap && form.PreviewBitmap->Empty());
    form.BitBtn2->click();
    EXPECT_EQ(form.result(), mrCancel);
}

TEST_F(FrameSetTest, SevenThumbnailsLayout) {
    const auto paths = frames(7);
    // The list entry must match the file regardless of case, so box 1 is expected to be checked
    // below.
    FrameState().FrameFileList->Add(UpperCase(paths[1]));  // listed in another letter case
    FrameState().FrameFileList->Add(paths[5]);
    // A marker value: checking boxes 1 and 5 while the window is built must not run the code that
    // makes a clicked frame the active one.
    FrameState().ActiveFrameName = "/kept.jpg";
    TFrameSet form(picture_.get());
    ASSERT_EQ(form.Thumbnails.size(), 7u);
    // Three columns, filled row by row: index 5 is in column 2, row 1, at (235, 135), and index 6
    // starts the third row at (5, 265). The row tops are not evenly spaced, so they are listed
    // rather than computed.
    const int lefts[] = {5, 120, 235};
    const int tops[] = {2, 135, 265};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const auto& t = form.Thumbnails[static_cast<size_t>(i)];
        EXPECT_EQ(t.Path, paths[static_cast<size_t>(i)]);
        EXPECT_EQ(t.Position, i);
        EXPECT_EQ(t.Panel->geometry(), QRect(lefts[i % 3], tops[i / 3], 110, 125));
        EXPECT_EQ(t.Check->geometry(), QRect(93, 0, 15, 15));
        EXPECT_EQ(t.Check->isChecked(), i == 1 || i == 5);
        EXPECT_EQ(t.Caption->text(), QString::asprintf("frame%02d", i));
        EXPECT_EQ(t.Caption->height(), 15);
        // The thumbnail keeps the picture's aspect within 100 by 100.
        const int w = t.Picture->width(), h = t.Picture->height();
        EXPECT_EQ(w, 100);
        // All these pictures are wider than high, so the width is always the full 100. The height
        // is cut to a whole number: frame01 gives 65 * 100 / 160 = 40.
        EXPECT_EQ(h, (60 + 5 * i) * 100 / (150 + 10 * i));
        // Centred in the panel after 6 pixels are taken off the width and the caption's 15 off the
        // height. For frame00, 100 by 40, that is (110 - 106) / 2 = 2 and (125 - 55) / 2 = 35.
        EXPECT_EQ(t.Picture->pos(), QPoint((110 - w - 6) / 2, (125 - h - 15) / 2));
    }
    EXPECT_EQ(form.SelectedIndex, -1) << "the layout previews nothing";
    EXPECT_EQ(FrameState().ActiveFrameName, "/kept.jpg");
}

TEST_F(FrameSetTest, CheckAllPreviewsOnlyTheFirst) {
    const auto paths = frames(4);
    TFrameSet form(picture_.get());
    form.Button1->click();
    for (const auto& t : form.Thumbnails) EXPECT_TRUE(t.Check->isChecked());
    // Four boxes change but only thumbnail 0 becomes the selected and active one; without that
    // limit the last, index 3, would be left selected.
    EXPECT_EQ(form.SelectedIndex, 0);
    EXPECT_EQ(form.SelectedFrame, paths[0]);
    EXPECT_EQ(FrameState().ActiveFrameName, paths[0]);
    // The flag is global, so it must be down again once the button is done, or it would still hold
    // for later clicks and windows.
    EXPECT_FALSE(ThumbnailsUpdating);

    form.Button2->click();
    for (const auto& t : form.Thumbnails) EXPECT_FALSE(t.Check->isChecked());
    // The boxes are cleared in order and each one selects its thumbnail, so the last of the four
    // remains.
    EXPECT_EQ(form.SelectedIndex, 3) << "every change of 全部清除 previews";
    ASSERT_TRUE(form.ShownPreview());
    EXPECT_EQ(form.ShownPreview()->Width(), form.PreviewBitmap->Width());
}

TEST_F(FrameSetTest, OkWithNothingCheckedIsRefused) {
    frames(2);
    TFrameSet form(picture_.get());
    // Shown for real, because a window never shown is invisible anyway and the visibility checks
    // below would prove nothing.
    form.show();
    form.BitBtn1->click();
    ASSERT_EQ(dialogs_->Messages.size(), 1u);
    EXPECT_EQ(dialogs_->Messages[0], "您还没有选择边框，请至少选择一个边框。");
    EXPECT_TRUE(form.isVisible()) << "the window stays open";
    // Also a global; the refusal must leave it true, and the Cancel at the end does close the
    // window.
    EXPECT_TRUE(CloseAllowed);
    EXPECT_FALSE(FileExists(listPath()));
    EXPECT_EQ(applied_, 0);
    // The preview size is reset only when the window closes, so a value other than 0 shows that
    // the refused OK did not start closing it.
    EXPECT_NE(FrameState().FramePreviewWidth, 0);

    form.BitBtn2->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), mrCancel);
}

// One unchecked thumbnail is accepted where two are refused: here OK means no frame at all, so the
// list is emptied and frames are turned off.
TEST_F(FrameSetTest, OkWithTheOnlyThumbnailUncheckedSavesAnEmptyList) {
    frames(1);
    FrameState().UseFrame = 1;
    TFrameSet form(picture_.get());
    form.BitBtn1->click();
    EXPECT_TRUE(dialogs_->Messages.empty());
    EXPECT_EQ(form.result(), mrOk);
    EXPECT_EQ(readText(listPath()), "");
    EXPECT_EQ(FrameState().UseFrame, 0);
}

TEST_F(FrameSetTest, OkAfterCheckingOnlyTheThird) {
    const auto paths = frames(5);
    FrameState().RandomFrame = false;
    FrameState().AutoUseFrame = false;
    {
        TFrameSet form(picture_.get());
        form.CheckBox2->click();
        // The check box writes through at once, before OK.
        EXPECT_TRUE(FrameState().AutoUseFrame);
        // A click on the third thumbnail's picture toggles its box.
        QLabel* picture = form.Thumbnails[2].Picture;
        // Press and release are both sent, at the same point inside the label, to make a complete
        // click. sendEvent delivers them directly, so the result can be checked on the next line
        // without running the event loop.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), picture->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), picture->mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(picture, &press);
        QApplication::sendEvent(picture, &release);
        EXPECT_TRUE(form.Thumbnails[2].Check->isChecked());
        EXPECT_EQ(form.SelectedIndex, 2);
        EXPECT_EQ(FrameState().ActiveFrameName, paths[2]);
        form.BitBtn1->click();
        EXPECT_EQ(form.result(), mrOk);
        EXPECT_EQ(form.SelectedFrame, paths[2]) << "the main window reads it after OK";
    }
    EXPECT_EQ(readText(listPath()), paths[2] + "\r\n");
    EXPECT_EQ(FrameState().UseFrame, 1);
    ASSERT_TRUE(FrameState().FrameFileList);
    EXPECT_EQ(FrameState().FrameFileList->Names.Items(), std::vector<std::string>{paths[2]});
    // Index counts within the saved list, not among the thumbnails: the third thumbnail is the
    // only entry and so has index 0.
    EXPECT_EQ(FrameState().FrameFileList->Index, 0);
    EXPECT_EQ(applied_, 1);
    const TIniFile config(configPath());
    EXPECT_EQ(config.ReadString("Frame", "Random", ""), "0");
    EXPECT_EQ(config.ReadString("Frame", "AutoUse", ""), "1");
    EXPECT_EQ(config.ReadString("Frame", "UseCurFrame", ""), "0");
    const TIniFile label(labelIniPath());
    // The default of -1 would show a missing key, as 2 can only come from the file.
    EXPECT_EQ(label.ReadInteger("MaskFrame", "LastFrameIndex", -1), 2);
    // Saved relative to the program folder, while the frame list above holds the full path.
    EXPECT_EQ(label.ReadString("MaskFrame", "FrameName", ""), "Frame/主题相框/frame02.bmp");

    // The next opening starts at that thumbnail and shows the saved choice.
    TFrameSet again(picture_.get());
    EXPECT_EQ(again.LastFrameIndex, 2);
    for (size_t i = 0; i < again.Thumbnails.size(); ++i) EXPECT_EQ(again.Thumbnails[i].Check->isChecked(), i == 2);
    EXPECT_TRUE(again.RadioButton2->isChecked());
    EXPECT_TRUE(again.CheckBox2->isChecked());
}

TEST_F(FrameSetTest, OkTellsWhenTheOptionsCannotBeWritten) {
    const auto paths = frames(2);
    // A folder where the options file should be: the options cannot be written, the list can.
    ASSERT_TRUE(ForceDirectories(configPath() + "/"));
    TFrameSet form(picture_.get());
    // Acts as a click on the first thumbnail: it checks the box, so OK is not refused for an empty
    // choice.
    form.SpeedButtonClick(0);
    form.BitBtn1->click();
    EXPECT_EQ(form.result(), mrOk);
    ASSERT_EQ(dialogs_->Messages.size(), 1u);
    // rfind with start position 0 tests only whether the message begins with this text; what
    // follows the colon is left open.
    EXPECT_EQ(dialogs_->Messages[0].rfind("无法保存相框设置：", 0), 0u) << dialogs_->Messages[0];
    EXPECT_EQ(readText(listPath()), paths[0] + "\r\n");
    EXPECT_EQ(FrameState().UseFrame, 1) << "the choice holds for this run";
}

TEST_F(FrameSetTest, CancelKeepsTheFilesAndClearsTheActiveFrame) {
    const auto paths = frames(3);
    {
        TFrameSet form(picture_.get());
        form.show();
        form.SpeedButtonClick(1);
        // Choosing a thumbnail sets the active frame at once, so Cancel has something to clear.
        EXPECT_EQ(FrameState().ActiveFrameName, paths[1]);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &escape);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), mrCancel);
        // Checked while the form still exists: closing resets the preview size, not the
        // destructor.
        EXPECT_EQ(FrameState().FramePreviewWidth, 0);
    }
    EXPECT_EQ(FrameState().ActiveFrameName, "");
    EXPECT_FALSE(FileExists(listPath()));
    EXPECT_FALSE(FileExists(labelIniPath()));
    EXPECT_EQ(applied_, 0);
}

TEST_F(FrameSetTest, WheelScrollsBy120PerNotch) {
    // Fifteen thumbnails make five rows, far more than the 289 pixel high box can show.
    frames(15);
    TFrameSet form(picture_.get());
    form.show();
    // Lets Qt finish the pending layout and show events, so that the scroll bar has its real range
    // before it is read.
    QApplication::processEvents();
    QScrollBar* bar = form.ScrollBox->verticalScrollBar();
    // Two notches of 120 must fit, or the second step would stop at the end of the range and the
    // 240 expected below could not be reached.
    ASSERT_GE(bar->maximum(), 240);
    EXPECT_EQ(bar->value(), 0);
    // The delta is Qt's angle delta, where 120 is one notch of a common wheel and a negative value
    // scrolls down. The pixel delta is left empty.
    auto wheel = [](QWidget* target, int delta) {
        QWheelEvent e(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    };
    wheel(form.ScrollBox->viewport(), -120);
    EXPECT_EQ(bar->value(), 120) << "one notch down";
    wheel(&form, -120);
    EXPECT_EQ(bar->value(), 240) << "the form passes its wheel to the thumbnails";
    wheel(form.Thumbnails[0].Panel, 120);
    EXPECT_EQ(bar->value(), 120) << "a wheel over a thumbnail scrolls the box";
}

TEST_F(FrameSetTest, ChoiceMode) {
    FrameState().RandomFrame = false;
    FrameState().UseCurFrame = true;
    {
        TFrameSet form(picture_.get());
        EXPECT_TRUE(form.RadioButton1->isChecked());
        EXPECT_FALSE(form.RadioButton2->isChecked());
        EXPECT_TRUE(FrameState().RandomFrame) << "opening while the current frame is kept turns random choice on";
        form.BitBtn2->click();
    }
    EXPECT_TRUE(FrameState().RandomFrame) << "also after Cancel";

    // With UseCurFrame off, the stored RandomFrame is respected, so the second form opens in
    // sequential mode.
    FrameState().UseCurFrame = false;
    FrameState().RandomFrame = false;
    TFrameSet form(picture_.get());
    EXPECT_FALSE(form.RadioButton1->isChecked());
    EXPECT_TRUE(form.RadioButton2->isChecked());
    // The radio buttons also write to the state as they are clicked, without waiting for OK.
    form.RadioButton1->click();
    EXPECT_TRUE(FrameState().RandomFrame);
    form.RadioButton2->click();
    EXPECT_FALSE(FrameState().RandomFrame);
}

TEST_F(FrameSetTest, JpegAndBrokenFramePictures) {
    ZV_REQUIRE_TOOL("cjpeg");
    ForceDirectories(folder_);
    const std::string ppm = program_.file("p.ppm");
    // 64 by 256 is higher than wide, so here the height is the limit: 100 high and 64 * 100 / 256
    // = 25 wide.
    test::WritePpm(ppm, test::NoiseBitmap(64, 256, TPixelFormat::pf24bit, 9));
    ASSERT_EQ(test::RunTool({"cjpeg", "-outfile", folder_ + "a.jpg", ppm}), 0);
    // The data files are empty, and their extensions differ in case. Both pictures are listed all
    // the same, so neither the content nor the case of the extension matters for the list.
    test::WriteFile(folder_ + "a.nlf", std::string());
    // The 16 bytes are the 8 byte PNG signature, the 7 of the text and the literal's closing zero.
    // It starts like a PNG but has no image data to decode.
    test::WriteFile(folder_ + "b.png", std::string("\x89PNG\r\n\x1a\n broken", 16));
    test::WriteFile(folder_ + "b.NLF", std::string());
    TFrameSet form(picture_.get());
    ASSERT_EQ(form.Thumbnails.size(), 2u);
    EXPECT_EQ(form.Thumbnails[0].Picture->size(), QSize(25, 100)) << "the JPEG thumbnail keeps its aspect";
    EXPECT_EQ(form.Thumbnails[1].Picture->size(), QSize(0, 0)) << "a broken picture gets an empty thumbnail";
    form.SpeedButtonClick(1);
    EXPECT_TRUE(form.Thumbnails[1].Check->isChecked()) << "and can still be chosen";
}

TEST_F(FrameSetTest, TornEdgePreviewDrawsTheMask) {
    // A portrait mask, black on its top half, white below: turned a quarter clockwise onto the
    // landscape preview, its black half covers the right half with white.
    const std::string mask = program_.file("mask.bmp");
    TBitmap m(40, 60, TPixelFormat::pf24bit);
    // A row is 40 pixels of 3 bytes, hence 120. Rows 0 to 29 are black, 30 to 59 white.
    for (int32_t y = 0; y < 60; ++y) std::fill_n(m.ScanLine(y), 120, y < 30 ? 0 : 255);
    m.SaveToFile(mask);
    TFrameSet form(picture_.get());
    // A reference to the form's own bitmap, used as the yardstick to the end of the test. It
    // relies on the form keeping that object, unchanged, through every rsTransparencyChanged call.
    const TBitmap& plain = *form.PreviewBitmap;
    const int32_t w = plain.Width(), h = plain.Height();
    auto sameAsPlain = [&](const TBitmap& b, int32_t x, int32_t y) {
        return std::equal(b.ScanLine(y) + 3 * x, b.ScanLine(y) + 3 * x + 3, plain.ScanLine(y) + 3 * x);
    };
    auto white = [](const TBitmap& b, int32_t x, int32_t y) {
        return b.ScanLine(y)[3 * x] == 255 && b.ScanLine(y)[3 * x + 1] == 255 && b.ScanLine(y)[3 * x + 2] == 255;
    };

    // Set directly, since without a frame folder there is no thumbnail to click.
    form.SelectedFrame = mask;
    form.rsTransparencyChanged();
    ASSERT_TRUE(form.ShownPreview());
    EXPECT_TRUE(sameAsPlain(*form.ShownPreview(), w - 3, h / 2)) << "switched off, the preview stays plain";

    form.MaskPreviewOn = true;
    form.rsTransparencyChanged();
    const TBitmap* shown = form.ShownPreview();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->Width(), w);
    ASSERT_EQ(shown->Height(), h);
    // Samples every seventh row near the left and right edges, well away from the middle where the
    // mask's two halves meet.
    for (int32_t y = 0; y < h; y += 7) {
        SCOPED_TRACE(y);
        EXPECT_TRUE(sameAsPlain(*shown, 2, y)) << "white mask keeps the picture";
        EXPECT_TRUE(white(*shown, w - 3, y)) << "black mask gives way to white";
    }
    // Makes sure the picture is not white at this point itself, or the white found above would say
    // nothing about the mask.
    EXPECT_FALSE(sameAsPlain(*shown, w - 3, h / 2));

    // Keeps the BMP signature but nothing usable after it. The mask preview is still switched on,
    // so the plain result comes from the failed load.
    test::WriteFile(mask, std::string("BM broken"));
    form.rsTransparencyChanged();
    ASSERT_TRUE(form.ShownPreview());
    EXPECT_TRUE(sameAsPlain(*form.ShownPreview(), w - 3, h / 2)) << "an unreadable mask shows the plain picture";
}

}  // namespace
}  // namespace zv
