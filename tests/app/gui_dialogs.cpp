// The Qt dialogs speak the interface's language: Chinese captions, buttons named as the questions
// name them, Qt's own texts translated, and a folder chooser labelled in Chinese.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <sys/stat.h>
#include <sys/time.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qt/qtdialogs.h"
#include "platform/system/dialogs.h"
#include "platform/system/threads.h"
#include "qtestapp.h"
#include "testutil.h"

namespace zv {
namespace {

// Under a real display (Xvfb with a window manager), ZV_SCREENSHOTS names a folder that receives a
// picture of the whole screen with the dialog on it, for a person to read.
void screenshot(const std::string& name) {
    const char* folder = std::getenv("ZV_SCREENSHOTS");
    if (!folder || !*folder || !test::HaveTool("import")) return;
    // The window manager maps and the dialog paints in their own time.
    const uint32_t end = GetTickCount() + 1000;
    while (static_cast<int32_t>(end - GetTickCount()) > 0) QApplication::processEvents(QEventLoop::AllEvents, 20);
    test::RunTool({"import", "-window", "root", std::string(folder) + "/" + name + ".png"});
}

TEST(QtDialogs, CaptionsAndButtonsReadChinese) {
    test::OffscreenApp();
    InstallQtDialogs();
    struct Case {
        TMsgDlgType type;
        uint32_t buttons;
        const char* caption;
        std::vector<std::string> labels;
    };
    const Case cases[] = {{TMsgDlgType::mtConfirmation, mbOK | mbCancel, "确认", {"确定", "取消"}},
                          {TMsgDlgType::mtError, mbOK, "错误", {"确定"}},
                          {TMsgDlgType::mtWarning, mbYes | mbNo, "警告", {"是", "否"}},
                          {TMsgDlgType::mtInformation, 0, "信息", {"确定"}}};
    for (const Case& c : cases) {
        std::string caption;
        std::vector<std::string> labels;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle().toStdString();
            screenshot(std::string("message-") + std::to_string(int(c.type)));
            for (QAbstractButton* b : box->buttons()) labels.push_back(b->text().toStdString());
            box->buttons().front()->click();
        });
        MessageDlg("请选择\"确定\"。", c.type, c.buttons);
        EXPECT_EQ(caption, c.caption);
        std::sort(labels.begin(), labels.end());
        std::vector<std::string> want = c.labels;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(labels, want) << c.caption;
    }
    // Qt's own standard buttons are translated too.
    QDialogButtonBox qtButtons(QDialogButtonBox::Cancel);
    EXPECT_NE(qtButtons.button(QDialogButtonBox::Cancel)->text().toStdString(), "Cancel");
    SetDialogService(nullptr);
}

TEST(QtDialogs, FolderChooserIsLabelledInChinese) {
    test::OffscreenApp();
    InstallQtDialogs();
    test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("相册").c_str(), 0755), 0);
    QDateTime when(QDate(2021, 3, 4), QTime(5, 6));
    const timeval times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimes(dir.file("相册").c_str(), times), 0);
    // A date of the widest kind, and a long type name.
    test::WriteFile(dir.file("旅行.jpeg"), "x");
    QDateTime wide(QDate(2026, 12, 17), QTime(16, 17));
    const timeval wideTimes[2] = {{wide.toSecsSinceEpoch(), 0}, {wide.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimes(dir.file("旅行.jpeg").c_str(), wideTimes), 0);
    std::string lookIn, accept, reject, type, date, headers;
    std::vector<std::string> cut;
    // Qt keeps the list's column widths from one chooser to the next, across runs too: a date
    // column left narrow (by another font, say) must not cut the dates of the next one.
    QTimer::singleShot(100, [] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (auto* view = box->findChild<QTreeView*>(QStringLiteral("treeView"))) view->header()->resizeSection(3, 60);
        QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
    });
    std::string earlier = dir.path();
    EXPECT_FALSE(Dialogs().SelectDirectory("复制照片 - 请选择目标文件夹", earlier));
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        screenshot("folder-chooser");
        lookIn = box->labelText(QFileDialog::LookIn).toStdString();
        accept = box->labelText(QFileDialog::Accept).toStdString();
        reject = box->labelText(QFileDialog::Reject).toStdString();
        // The list's columns: a folder's type and its date, written the Chinese way.
        auto* view = box->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        QAbstractItemModel* model = view->model();
        const uint32_t end = GetTickCount() + 5000;
        QModelIndex sub;
        while (!sub.isValid() && static_cast<int32_t>(end - GetTickCount()) > 0) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
                if (model->index(r, 0, view->rootIndex()).data().toString() == QStringLiteral("相册"))
                    sub = model->index(r, 0, view->rootIndex());
        }
        ASSERT_TRUE(sub.isValid());
        type = sub.siblingAtColumn(2).data().toString().toStdString();
        date = sub.siblingAtColumn(3).data().toString().toStdString();
        for (int c = 0; c < 4; ++c) headers += model->headerData(c, Qt::Horizontal).toString().toStdString() + "|";
        // Every column but the name's is as wide as its widest text, with the box at its own size.
        const QAbstractItemView* items = view;  // the widest text of a column, as the view measures it
        const auto fits = [&](int c) { return view->header()->sectionSize(c) >= items->sizeHintForColumn(c); };
        const uint32_t laidOut = GetTickCount() + 2000;
        while (!(fits(1) && fits(2) && fits(3)) && static_cast<int32_t>(laidOut - GetTickCount()) > 0)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int c = 1; c < 4; ++c)
            if (!fits(c))
                cut.push_back(model->headerData(c, Qt::Horizontal).toString().toStdString() + " " +
                              std::to_string(view->header()->sectionSize(c)) + " < " +
                              std::to_string(items->sizeHintForColumn(c)));
        QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
    });
    std::string folder = dir.path();
    EXPECT_TRUE(Dialogs().SelectDirectory("复制照片 - 请选择目标文件夹", folder));
    EXPECT_EQ(lookIn, "查找范围：");
    EXPECT_EQ(accept, "选择");
    EXPECT_EQ(reject, "取消");
    EXPECT_EQ(type, "文件夹");
    EXPECT_EQ(date, "2021/3/4 05:06");
    EXPECT_EQ(headers, "名称|大小|类型|修改日期|");
    EXPECT_TRUE(cut.empty()) << cut.front();
    EXPECT_EQ(folder.back(), '/');
    SetDialogService(nullptr);
}

}  // namespace
}  // namespace zv
