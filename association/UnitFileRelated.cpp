/*
 * Finds picture types that the viewer does not hold but could register, and registers the ticked
 * ones again. CheckFileAssociations gathers the rows, sets the column layout, fills the list,
 * ticks every row and only then shows the window. BitBtnOKClick stores the reminder switch and
 * passes the ticked extensions to writeAssociations, which runs RegisterFileTypes on a worker
 * thread while a nested event loop runs. That loop still delivers events to the window, so busy_
 * keeps out a second OK or a close until the worker has been joined.
 */
#include "association/UnitFileRelated.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "association/zalReg.h"
#include "platform/qt/modal.h"
#include "platform/system/faultlog.h"
#include "platform/system/dialogs.h"

namespace zv {

TFormRelated* FormRelated = nullptr;

namespace {

QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The form needs its final size first: at 432 by 430 its rect centre is (215, 214), so an owner
// centred at (960, 540) puts the form at (745, 326). With no active window the position is left
// alone.
void centreOnActiveWindow(QWidget& form) {
    if (const QWidget* owner = QApplication::activeWindow())
        form.move(owner->frameGeometry().center() - form.rect().center());
}

}  // namespace

TFormRelated::TFormRelated(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormRelated"));
    setWindowTitle(QStringLiteral("文件关联"));
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(432, 430);

    Label3 =
        new QLabel(QStringLiteral("翠屿观图检测到其它程序修改了以下类型文件的默认打开方式。为了您更方便的使用翠屿观图，"
                                  "请重新恢复这些默认打开方式。"),
                   this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setWordWrap(true);
    Label3->setGeometry(16, 10, 400, 44);

    GroupBox1 = new QGroupBox(QStringLiteral("文件类型"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 60, 416, 300);

    Label2 = new QLabel(QStringLiteral("请在下边的列表中选择重新使用翠屿观图打开的文件类型："), GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(12, 22, 392, 18);

    ListViewRelate = new QTreeWidget(GroupBox1);
    ListViewRelate->setObjectName(QStringLiteral("ListViewRelate"));
    ListViewRelate->setGeometry(12, 44, 392, 210);
    ListViewRelate->setRootIsDecorated(false);
    ListViewRelate->setUniformRowHeights(true);
    ListViewRelate->setSelectionMode(QAbstractItemView::SingleSelection);

    BitBtmAll = new QPushButton(QStringLiteral("全部选择(&S)"), GroupBox1);
    BitBtmAll->setObjectName(QStringLiteral("BitBtmAll"));
    BitBtmAll->setGeometry(12, 262, 100, 26);
    BitBtnAllDel = new QPushButton(QStringLiteral("全部删除(&R)"), GroupBox1);
    BitBtnAllDel->setObjectName(QStringLiteral("BitBtnAllDel"));
    BitBtnAllDel->setGeometry(120, 262, 100, 26);

    CheckBoxNxTime = new QCheckBox(QStringLiteral("请不要再检查文件关联"), this);
    CheckBoxNxTime->setObjectName(QStringLiteral("CheckBoxNxTime"));
    CheckBoxNxTime->setGeometry(16, 370, 260, 20);

    // Shown in place of the check box while the associations are written.
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(16, 370, 226, 20);
    ProgressBar->setRange(0, 0);
    ProgressBar->setFormat(QStringLiteral("正在设置文件关联…"));
    ProgressBar->setTextVisible(true);
    ProgressBar->hide();

    BitBtnOK = new QPushButton(QStringLiteral("确定"), this);
    BitBtnOK->setObjectName(QStringLiteral("BitBtnOK"));
    BitBtnOK->setGeometry(252, 396, 80, 26);
    BitBtnOK->setDefault(true);
    BitBtnCancel = new QPushButton(QStringLiteral("取消"), this);
    BitBtnCancel->setObjectName(QStringLiteral("BitBtnCancel"));
    BitBtnCancel->setGeometry(340, 396, 80, 26);

    connect(BitBtnOK, &QPushButton::clicked, this, [this] { BitBtnOKClick(); });
    connect(BitBtmAll, &QPushButton::clicked, this, [this] { BitBtmAllClick(); });
    connect(BitBtnAllDel, &QPushButton::clicked, this, [this] { BitBtnAllDelClick(); });
    connect(BitBtnCancel, &QPushButton::clicked, this, [this] { BitBtnCancelClick(); });

    SetupColumns("xp");
    centreOnActiveWindow(*this);
}

// Call this before AddRow, which looks at kind_ to decide whether to fill the third column; rows
// already in the list are not revisited. Every kind other than "xp" gets the second layout, which
// keeps the third column so that the column numbers stay the same.
void TFormRelated::SetupColumns(const std::string& kind) {
    kind_ = kind;
    if (kind == "xp") {
        ListViewRelate->setColumnCount(3);
        ListViewRelate->setHeaderLabels(
            {QStringLiteral("扩展名"), QStringLiteral("说明"), QStringLiteral("目前关联到")});
        ListViewRelate->setColumnWidth(0, 60);
        ListViewRelate->setColumnWidth(1, 170);
        ListViewRelate->setColumnWidth(2, 155);
    } else {
        ListViewRelate->setColumnCount(3);
        ListViewRelate->setHeaderLabels({QStringLiteral("扩展名"), QStringLiteral("说明"), QString()});
        ListViewRelate->setColumnWidth(0, 100);
        ListViewRelate->setColumnWidth(1, 275);
        ListViewRelate->setColumnWidth(2, 1);
    }
}

void TFormRelated::AddRow(const std::string& ext, const std::string& description, const std::string& handler) {
    auto* item = new QTreeWidgetItem(ListViewRelate);
    item->setText(0, qs(ext));
    item->setText(1, qs(description));
    if (kind_ == "xp") item->setText(2, qs(handler));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    // The description is read whole: its column grows with the longest one (the list scrolls
    // sideways when the columns no longer fit), and a row's tip repeats it.
    item->setToolTip(1, qs(description));
    // resizeColumnToContents can also shrink the column, so the old width is the floor. From 170,
    // a text needing 240 leaves 240; one needing 120 gives 120, which is then set back to 170.
    const int before = ListViewRelate->columnWidth(1);
    ListViewRelate->resizeColumnToContents(1);
    if (ListViewRelate->columnWidth(1) < before) ListViewRelate->setColumnWidth(1, before);
}

void TFormRelated::setAllChecked(bool on) {
    for (int i = 0; i < ListViewRelate->topLevelItemCount(); ++i)
        ListViewRelate->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

void TFormRelated::BitBtmAllClick() {
    setAllChecked(true);
}

void TFormRelated::BitBtnAllDelClick() {
    setAllChecked(false);
}

void TFormRelated::BitBtnCancelClick() {
    reject();
}

// Escape and the title bar's close button end up here as well as the Cancel button, so disabling
// that button alone would not hold the window open.
void TFormRelated::reject() {
    // The associations being written finish first.
    if (!busy_) QDialog::reject();
}

// Returns the result of RegisterFileTypes, or false when it threw. The worker uses exts and the
// locals by reference, so this must not return before the join.
bool TFormRelated::writeAssociations(const std::vector<std::string>& exts) {
    // Writing runs the desktop's database tools, which take a while: it runs off the GUI thread,
    // and the window shows a busy bar and keeps painting meanwhile.
    busy_ = true;
    CheckBoxNxTime->hide();
    ProgressBar->show();
    // Disabling GroupBox1 also disables its children, the list and the two selection buttons.
    for (QWidget* w :
         {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(BitBtnOK), static_cast<QWidget*>(BitBtnCancel)})
        w->setEnabled(false);
    // Only done is read while the worker runs, so only it is atomic; ok is read after the join.
    std::atomic<bool> done{false};
    bool ok = false;
    std::string failed;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(15);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done) loop.quit();
    });
    std::thread worker([&] {
        try {
            ok = RegisterFileTypes(exts, failed);
        } catch (...) {
            // Nothing may leave the worker: the failure is reported as one.
            LogCurrentException("TFormRelated::BitBtnOKClick");
            ok = false;
        }
        // Set after the catch, so that a failure ends the wait too; without it the loop would not
        // be told to quit.
        done = true;
    });
    poll.start();
    // Skips the loop when the worker has already ended. If it ends between this test and exec, the
    // next tick of the 15 ms timer still quits the loop.
    if (!done) loop.exec();
    // Needed even when done is set: destroying a std::thread that was not joined ends the program.
    worker.join();
    ProgressBar->hide();
    CheckBoxNxTime->show();
    for (QWidget* w :
         {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(BitBtnOK), static_cast<QWidget*>(BitBtnCancel)})
        w->setEnabled(true);
    busy_ = false;
    return ok;
}

void TFormRelated::BitBtnOKClick() {
    if (busy_) return;
    // The box asks not to check again, so a tick stores "0". This is stored before any
    // registration and stays when that fails.
    WriteTipRelatedShow(CheckBoxNxTime->isChecked() ? "0" : "1");
    std::vector<std::string> exts;
    for (int i = 0; i < ListViewRelate->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ListViewRelate->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) exts.push_back(item->text(0).toStdString());
    }
    // With no row ticked no worker starts. A failure is shown but does not keep the window open:
    // accept runs either way.
    if (!exts.empty() && !writeAssociations(exts)) {
        if (kind_ == "vista")
            MessageDlg(
                "您没有管理员权限,无法访问Windows注册表，设置文件关联失败。\r"
                "可尝试在程序上单击右键，选择“以管理员身份运行(A)。”",
                TMsgDlgType::mtInformation, mbOK);
        else
            MessageDlg("您没有管理员权限,无法访问Windows注册表，设置文件关联失败", TMsgDlgType::mtInformation, mbOK);
    }
    accept();
}

void CheckFileAssociations() {
    if (ReadTipRelatedShow() == "0") return;
    // Any stored value other than "0" becomes "1", the value TFileTypeRegForm::FormCreate looks
    // for when it ticks its own box.
    WriteTipRelatedShow("1");

    TRegString table;
    FillFileTypeTable(table);
    const std::string kind = GetWindowsKind();
    struct Row {
        std::string ext, description, handler;
    };
    std::vector<Row> rows;
    for (const auto& entry : table) {
        const std::string ext = TableEntryExtension(entry);
        // The first entry without an extension ends the scan; later entries are not looked at.
        if (ext.empty()) break;
        // A type that could not be written is not offered: it would come back at every start.
        if (IsAssociatedWithUs(ext) || !CanRegisterFileType(ext)) continue;
        rows.push_back({ext, TableEntryDescription(entry), kind == "xp" ? GetCurrentHandler(ext) : std::string()});
    }
    // Nothing taken over: no window at all.
    if (rows.empty()) return;

    auto form = std::make_unique<TFormRelated>();
    form->SetupColumns(kind);
    for (const auto& r : rows) form->AddRow(r.ext, r.description, r.handler);
    // AddRow leaves rows unticked; with all ticked here, pressing OK at once covers the whole
    // list.
    form->BitBtmAllClick();
    // Clears FormRelated even when ShowModal throws. current is declared after form and so
    // destroyed first: the pointer is null before the form is deleted.
    struct Current {
        explicit Current(TFormRelated* f) { FormRelated = f; }
        ~Current() { FormRelated = nullptr; }
        Current(const Current&) = delete;
        Current& operator=(const Current&) = delete;
    } current(form.get());
    ShowModal(*form);
}

}  // namespace zv
