// The start-up reminder and the association settings window offscreen, answered through the modal
// runner, over a scratch desktop.

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "association/UnitFileRelated.h"
#include "association/filetyperegfrm.h"
#include "association/zalReg.h"
#include "platform/classes/sysutils.h"
#include "platform/qt/modal.h"
#include "platform/system/dialogs.h"
#include "platform/system/settingsHome.h"
#include "support_assocenv.h"
#include "qtestapp.h"

// Fontconfig keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook itself and reads one pattern per line. A leak is dropped only
    // if a frame of its stack matches libfontconfig, so leaks from the code under test are still
    // reported.
    return "leak:libfontconfig\n";
}

namespace zv {
namespace {

// The extensions come out in the table's own order. The settings window test compares its rows
// with this list one to one, so sorting here would break it.
std::vector<std::string> tableExtensions() {
    TRegString table;
    FillFileTypeTable(table);
    std::vector<std::string> exts;
    for (const auto& e : table) exts.push_back(TableEntryExtension(e));
    return exts;
}

// Each test runs on the scratch desktop with message boxes recorded and modal windows answered by
// code. The base class sets up first and tears down last, because the forms read their state from
// that desktop.
class AssociationForms : public test::AssocEnvTest {
protected:
    void SetUp() override {
        AssocEnvTest::SetUp();
        test::OffscreenApp();
        dialogs_ = &test::InstallRecordingDialogs(mrOk);
    }
    // The installed runner captures this fixture, so it has to be gone before the fixture is
    // destroyed. Otherwise a later modal window would call into a dead object.
    void TearDown() override {
        SetModalRunner(nullptr);
        SetDialogService(nullptr);
        AssocEnvTest::TearDown();
    }

    // Answers the reminder with answer; records that it was shown.
    void AnswerReminder(std::function<int32_t(TFormRelated&)> answer) {
        // The answer is captured by value because the runner is called long after AnswerReminder
        // has returned. A dialog of another class fails the expectations and is cancelled, so the
        // null pointer is never dereferenced.
        SetModalRunner([this, answer](QDialog& form) {
            ++shown;
            auto* related = dynamic_cast<TFormRelated*>(&form);
            EXPECT_NE(related, nullptr);
            EXPECT_EQ(related, FormRelated);
            return related ? answer(*related) : mrCancel;
        });
    }

    // A missing settings file reads as empty text, so a test cannot tell a missing file from an
    // empty one by this.
    std::string IniText() const { return Get(SettingsFilePath("ZalStudio.ini")).value_or(""); }
    // Extensions can share one desktop type, so leaving one out does not always leave it free: dib
    // registers the type that bmp has too. The assertion ends only this helper, not the calling
    // test.
    void RegisterAllBut(const std::vector<std::string>& left) {
        for (const auto& ext : tableExtensions()) {
            bool skip = false;
            for (const auto& l : left) skip = skip || l == ext;
            if (skip) continue;
            ASSERT_TRUE(RegisterFileType(ext)) << ext;
        }
    }

    // Points at the recorder that SetUp installed. The fixture does not delete it.
    test::TRecordingDialogs* dialogs_ = nullptr;
    // Counts reminders over the whole test. AnswerReminder does not reset it, so a second reminder
    // brings it to 2 unless the test sets it back to 0.
    int shown = 0;
};

// Reads one column from top to bottom, so comparing the result checks the order of the rows as
// well as their texts.
std::vector<std::string> rowTexts(const QTreeWidget& list, int column) {
    std::vector<std::string> out;
    for (int i = 0; i < list.topLevelItemCount(); ++i) out.push_back(list.topLevelItem(i)->text(column).toStdString());
    return out;
}

TEST_F(AssociationForms, ReminderNotShownWhenEveryTypeIsOurs) {
    RegisterAllBut({});
    // No window is expected, but a runner is installed all the same: a reminder shown by mistake
    // is then counted and cancelled instead of waiting for a user.
    AnswerReminder([](TFormRelated&) { return mrCancel; });
    CheckFileAssociations();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(ReadTipRelatedShow(), "1");
    // The test never writes the switch, so this line in the file comes from the code under test,
    // which stores 1 when nothing was set.
    EXPECT_NE(IniText().find("bShow=1"), std::string::npos) << IniText();
}

// Nothing is registered here, so the reminder would have plenty to list. The switch alone must
// keep it away, and the check must leave the settings file as it was.
TEST_F(AssociationForms, ReminderSwitchedOff) {
    ASSERT_TRUE(WriteTipRelatedShow("0"));
    const std::string before = IniText();
    AnswerReminder([](TFormRelated&) { return mrCancel; });
    CheckFileAssociations();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(IniText(), before);
}

TEST_F(AssociationForms, ReminderListsTakenTypesAndRegistersThem) {
    RegisterAllBut({"gif", "dng"});
    // Another program took PNG pictures; GIF and DNG have no program at all.
    Put(systemData() + "applications/gimp.desktop", "[Desktop Entry]\nType=Application\nName=GIMP\nExec=gimp %U\n");
    std::string list = MimeAppsText();
    const std::string ours = "image/png=zalvisoma.desktop;";
    // The replacement below needs a real position: std::string::replace throws when it is given
    // npos.
    ASSERT_NE(list.find(ours), std::string::npos);
    list.replace(list.find(ours), ours.size(), "image/png=gimp.desktop;");
    // The extra group stands for content that is not ours. It is looked for again at the end,
    // because registering rewrites this file and must carry foreign groups over.
    Put(configHome() + "mimeapps.list", list + "\n[X-Test]\nkeep=1\n");

    AnswerReminder([](TFormRelated& form) {
        EXPECT_EQ(form.windowTitle().toStdString(), "文件关联");
        EXPECT_EQ(form.size(), QSize(432, 430));
        // png is listed although it was registered, since its default now names another program.
        // The rows follow the order of the table.
        EXPECT_EQ(rowTexts(*form.ListViewRelate, 0), (std::vector<std::string>{"png", "gif", "dng"}));
        EXPECT_EQ(rowTexts(*form.ListViewRelate, 1),
                  (std::vector<std::string>{"Portable network graphic images ", "CompuServe GIF Image ",
                                            "Adobe Digital Negative "}));
        EXPECT_EQ(rowTexts(*form.ListViewRelate, 2), (std::vector<std::string>{"GIMP", "未知", "未知"}));
        EXPECT_EQ(form.ListViewRelate->headerItem()->text(2).toStdString(), "目前关联到");
        for (int i = 0; i < form.ListViewRelate->topLevelItemCount(); ++i)
            EXPECT_EQ(form.ListViewRelate->topLevelItem(i)->checkState(0), Qt::Checked);
        // Leave DNG to nobody, and switch the reminder off.
        form.ListViewRelate->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
        // The box is worded as a refusal, so checking it stores 0 in the switch.
        form.CheckBoxNxTime->setChecked(true);
        form.BitBtnOKClick();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        return mrOk;
    });
    CheckFileAssociations();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(FormRelated, nullptr);
    EXPECT_TRUE(dialogs_->Messages.empty());
    EXPECT_EQ(ReadTipRelatedShow(), "0");
    EXPECT_TRUE(IsAssociatedWithUs("png"));
    EXPECT_TRUE(IsAssociatedWithUs("gif"));
    EXPECT_FALSE(IsAssociatedWithUs("dng"));
    EXPECT_NE(MimeAppsText().find("[X-Test]"), std::string::npos);

    // The next start does not look.
    shown = 0;
    // dng still belongs to nobody and the runner is still installed, so only the stored 0 can keep
    // the reminder from showing.
    CheckFileAssociations();
    EXPECT_EQ(shown, 0);
}

TEST_F(AssociationForms, ReminderButtonsAndCancel) {
    AnswerReminder([](TFormRelated& form) {
        // Nothing is registered on a fresh scratch desktop, so all 46 types of the table are
        // listed.
        EXPECT_EQ(form.ListViewRelate->topLevelItemCount(), 46);
        form.BitBtnAllDel->click();
        for (int i = 0; i < form.ListViewRelate->topLevelItemCount(); ++i)
            EXPECT_EQ(form.ListViewRelate->topLevelItem(i)->checkState(0), Qt::Unchecked);
        form.BitBtmAll->click();
        // Index 45 is the last of the 46 rows, which shows that selecting all reaches the end of
        // the list.
        EXPECT_EQ(form.ListViewRelate->topLevelItem(45)->checkState(0), Qt::Checked);
        form.BitBtnCancel->click();
        EXPECT_EQ(form.result(), QDialog::Rejected);
        return mrCancel;
    });
    CheckFileAssociations();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(ReadTipRelatedShow(), "1");
    EXPECT_FALSE(FileExists(OurDesktopEntryPath()));
    EXPECT_EQ(MimeAppsText(), "");

    // OK with every row unchecked registers nothing and writes only the switch.
    AnswerReminder([](TFormRelated& form) {
        // CheckBoxNxTime is left alone, so the accepted form writes the switch as 1 and the
        // reminder stays on.
        form.BitBtnAllDelClick();
        form.BitBtnOK->click();
        return mrOk;
    });
    CheckFileAssociations();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(ReadTipRelatedShow(), "1");
    EXPECT_FALSE(FileExists(OurDesktopEntryPath()));
    EXPECT_EQ(MimeAppsText(), "");
}

TEST_F(AssociationForms, ReminderReportsAFailureOnceAndStops) {
    ResetSettingReportForTesting();
    // A regular file stands where the configuration folder's parent should be, so creating
    // anything below it fails. Unlike removed permission bits, this also stops a test run as root.
    Put(scratch("blocker"), "x");
    ::setenv("XDG_CONFIG_HOME", scratch("blocker/config").c_str(), 1);
    AnswerReminder([](TFormRelated& form) {
        form.BitBtnOKClick();
        return mrOk;
    });
    CheckFileAssociations();
    EXPECT_EQ(shown, 1);
    // The associations' failure once, and the reminder's switch, which cannot be kept either, once.
    const std::vector<std::string>& said = dialogs_->Messages;
    ASSERT_EQ(said.size(), 2u);
    // All 46 rows are checked, so going on after the first failure could give one message for each
    // type. Exactly one is allowed.
    EXPECT_EQ(std::count(said.begin(), said.end(), "您没有管理员权限,无法访问Windows注册表，设置文件关联失败"), 1);
    // Only the beginning of the message is compared: rfind with position 0 matches at the start or
    // not at all.
    EXPECT_EQ(
        std::count_if(said.begin(), said.end(), [](const std::string& m) { return m.rfind("无法保存设置", 0) == 0; }),
        1);
    EXPECT_FALSE(FileExists(OurDesktopEntryPath()));
}

TEST_F(AssociationForms, ReminderControls) {
    TFormRelated form;
    const std::pair<const char*, const char*> buttons[] = {{"BitBtmAll", "全部选择(&S)"},
                                                           {"BitBtnAllDel", "全部删除(&R)"},
                                                           {"BitBtnOK", "确定"},
                                                           {"BitBtnCancel", "取消"}};
    // findChild matches both the object name and the class, so renaming a control or changing its
    // type gives null here.
    for (const auto& [name, text] : buttons) {
        auto* b = form.findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->text().toStdString(), text);
    }
    EXPECT_EQ(form.findChild<QCheckBox*>("CheckBoxNxTime")->text().toStdString(), "请不要再检查文件关联");
    EXPECT_EQ(form.findChild<QGroupBox*>("GroupBox1")->title().toStdString(), "文件类型");
    EXPECT_EQ(form.findChild<QLabel*>("Label2")->text().toStdString(),
              "请在下边的列表中选择重新使用翠屿观图打开的文件类型：");
    EXPECT_NE(form.findChild<QLabel*>("Label3"), nullptr);
    // The other layout hides the handler column.
    form.SetupColumns("vista");
    // The row is added after the columns are set up, because the layout decides what AddRow fills
    // in: the handler name passed here must not appear in the third column.
    form.AddRow("png", "PNG", "GIMP");
    EXPECT_EQ(form.ListViewRelate->columnWidth(1), 275);
    EXPECT_EQ(form.ListViewRelate->topLevelItem(0)->text(2).toStdString(), "");
}

// The longest description reads whole, and writing the associations after OK leaves the window
// serving its events: the desktop's tool here takes a third of a second.
TEST_F(AssociationForms, ReminderShowsWholeDescriptionsAndStaysResponsiveAfterOk) {
    const std::string bin = scratch("bin/");
    Put(bin + "update-desktop-database", "#!/bin/sh\nsleep 0.3\n");
    ASSERT_EQ(::chmod((bin + "update-desktop-database").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    int ticks = 0;
    bool busyShown = false;
    AnswerReminder([&](TFormRelated& form) {
        const QTreeWidget& list = *form.ListViewRelate;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            const QString text = list.topLevelItem(i)->text(1);
            // The description column must be at least as wide as the text drawn in the list's own
            // font, otherwise the end would be cut off.
            EXPECT_GE(list.columnWidth(1), list.fontMetrics().horizontalAdvance(text)) << text.toStdString();
        }
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            // The flag stays set once the bar has been seen, since the bar may be hidden again
            // before the last tick. isHidden asks for the bar's own state, where isVisible would
            // also be false whenever the window itself is not on screen.
            busyShown = busyShown || !form.ProgressBar->isHidden();
            // Closing meanwhile waits for the writing to end.
            form.reject();
        });
        tick.start();
        // The ticks can arrive only if this call serves the event loop while the tool runs. Each
        // tick also tries to reject the form, yet the result must still be Accepted afterwards.
        form.BitBtnOKClick();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        return mrOk;
    });
    CheckFileAssociations();
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(shown, 1);
    // A 10 ms timer can fire about 30 times during the tool's 0.3 seconds. Asking for 10 leaves
    // room for a slow machine but still fails if the window is blocked.
    EXPECT_GE(ticks, 10);
    EXPECT_TRUE(busyShown);
    EXPECT_TRUE(dialogs_->Messages.empty());
    EXPECT_TRUE(IsAssociatedWithUs("png"));
    EXPECT_TRUE(IsAssociatedWithUs("dng"));
}

class SettingsWindow : public AssociationForms {
protected:
    // A stub file under the program's name is enough to make the window's rows follow our own
    // associations. Without it they follow the sister editor, as the last test shows.
    void InstallOurProgram() { Put(programDir() + "zalvisoma", "#!/bin/sh\n"); }
    // Gives the extensions of the checked rows in row order, so the expected lists have to be
    // written in table order.
    static std::vector<std::string> checkedRows(const TFileTypeRegForm& form) {
        std::vector<std::string> out;
        for (int i = 0; i < form.clbFileType->count(); ++i)
            if (form.clbFileType->item(i)->checkState() == Qt::Checked) out.push_back(form.RowExtension(i));
        return out;
    }
};

TEST_F(SettingsWindow, ControlsAndRows) {
    TFileTypeRegForm form;
    EXPECT_EQ(form.windowTitle().toStdString(), "图像文件类型关联");
    EXPECT_EQ(form.size(), QSize(491, 354));
    const std::pair<const char*, const char*> buttons[] = {{"bbtCommonFileType", "常用(&C)"},
                                                           {"bbtSelectAll", "全选"},
                                                           {"bbtSelectNone", "不选(&N)"},
                                                           {"bbtOK", "确定"},
                                                           {"BitBtn5", "取消"}};
    for (const auto& [name, text] : buttons) {
        auto* b = form.findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->text().toStdString(), text);
    }
    EXPECT_TRUE(form.bbtSelectAll->isDefault());
    EXPECT_EQ(form.findChild<QCheckBox*>("CheckRegFile")->text().toStdString(), "启动时检查");
    EXPECT_EQ(form.findChild<QGroupBox*>("GroupBox1")->title().toStdString(), "图像文件类型(&T)");
    ASSERT_EQ(form.clbFileType->count(), 46);
    EXPECT_EQ(form.clbFileType->item(11)->text().toStdString(), "Truevision images(*.tga)");
    EXPECT_EQ(form.RowExtension(11), "tga");
    // Row i must stand for entry i of the table. The lambda is called on the spot to collect the
    // rows for one comparison.
    EXPECT_EQ(tableExtensions(), [&] {
        std::vector<std::string> v;
        for (int i = 0; i < form.clbFileType->count(); ++i) v.push_back(form.RowExtension(i));
        return v;
    }());

    form.bbtSelectAll->click();
    EXPECT_EQ(checkedRows(form).size(), 46u);
    form.bbtSelectNone->click();
    EXPECT_TRUE(checkedRows(form).empty());
}

TEST_F(SettingsWindow, CommonTypesThenOk) {
    InstallOurProgram();
    ASSERT_TRUE(RegisterFileType("psp"));
    ASSERT_TRUE(RegisterFileType("jpg"));
    ASSERT_TRUE(RegisterFileType("dib"));
    Put(systemData() + "applications/other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
    // This comes after the registrations because it writes the whole file anew from its present
    // text. Done earlier, it would not contain them.
    Put(configHome() + "mimeapps.list", MimeAppsText() + "[Default Applications]\nimage/x-tga=other.desktop;\n");

    TFileTypeRegForm form;
    // Rows start as the desktop has them now; jpe and jpeg share jpg's type.
    EXPECT_EQ(checkedRows(form), (std::vector<std::string>{"jpg", "jpe", "jpeg", "bmp", "psp", "dib"}));
    EXPECT_TRUE(form.CheckRegFile->isChecked());

    form.bbtCommonFileType->click();
    // The button replaces the selection instead of adding to it: psp and dib were checked before
    // and are now off.
    EXPECT_EQ(checkedRows(form), (std::vector<std::string>{"jpg", "jpe", "jpeg", "bmp", "png", "gif", "tif", "tiff"}));
    form.CheckRegFile->setChecked(false);
    SetModalRunner([](QDialog& d) {
        // The cast to a reference throws if another kind of dialog arrives, so the test cannot go
        // on with the wrong window.
        dynamic_cast<TFileTypeRegForm&>(d).bbtOK->click();
        return d.result() == QDialog::Accepted ? mrOk : mrCancel;
    });
    EXPECT_EQ(ShowModal(form), mrOk);

    // dib files are bmp files to the desktop: that type stays ours with bmp, but the dib row went.
    for (const auto& ext : tableExtensions()) {
        const bool common = ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "bmp" || ext == "png" ||
                            ext == "gif" || ext == "tif" || ext == "tiff" || ext == "dib";
        // psp was ours before and must now be released, while tga stays with the other program.
        // dib counts as common here although its row is unchecked.
        EXPECT_EQ(IsAssociatedWithUs(ext), common) << ext;
    }
    const std::string entry = Get(OurDesktopEntryPath()).value_or("");
    // The desktop entry keeps a key for each chosen extension, which is how the dib row can go
    // while the shared type stays.
    EXPECT_EQ(entry.find("X-ZalVisoma-Type-dib"), std::string::npos) << entry;
    EXPECT_NE(entry.find("X-ZalVisoma-Type-bmp"), std::string::npos) << entry;
    // Only our own choices went: the other program keeps its type.
    EXPECT_NE(MimeAppsText().find("image/x-tga=other.desktop;"), std::string::npos) << MimeAppsText();
    EXPECT_EQ(MimeAppsText().find("image/x-psp"), std::string::npos) << MimeAppsText();
    EXPECT_EQ(ReadTipRelatedShow(), "0");

    // The next start shows no reminder.
    AnswerReminder([](TFormRelated&) { return mrCancel; });
    // Types such as psp are no longer ours, so the reminder would have rows to show. The switch
    // that this window stored as 0 holds it back.
    CheckFileAssociations();
    EXPECT_EQ(shown, 0);

    TFileTypeRegForm again;
    EXPECT_FALSE(again.CheckRegFile->isChecked());
}

TEST_F(SettingsWindow, WithoutOurProgramRowsFollowTheSisterEditor) {
    // gif is registered to us, yet its row must stay unchecked: the rows come from the MimeType
    // line of the sister editor's entry, which names png and dng.
    ASSERT_TRUE(RegisterFileType("gif"));
    Put(systemData() + "applications/zalstudio.desktop",
        "[Desktop Entry]\nType=Application\nName=ZalStudio\nExec=ZalStudio "
        "%f\nMimeType=image/png;image/x-adobe-dng;\n");
    TFileTypeRegForm form;
    EXPECT_EQ(checkedRows(form), (std::vector<std::string>{"png", "dng"}));

    // Cancel writes nothing.
    const std::string list = MimeAppsText();
    SetModalRunner([](QDialog& d) {
        dynamic_cast<TFileTypeRegForm&>(d).BitBtn5->click();
        return mrCancel;
    });
    EXPECT_EQ(ShowModal(form), mrCancel);
    EXPECT_EQ(MimeAppsText(), list);
    // Opening the window and cancelling it must not store the start-up switch either.
    EXPECT_EQ(IniText(), "");
}

}  // namespace
}  // namespace zv
