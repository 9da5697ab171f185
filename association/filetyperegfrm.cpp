/*
 * Shows the type table as a list of check boxes and, on OK, makes the system's associations match
 * the ticks. The constructor builds the widgets and then calls FormCreate, which fills the list
 * and ticks the rows by their present state. A row keeps no data besides its text: RowExtension
 * and the common types button both cut the extension out of it with secondWord, so the form of the
 * table entries matters. The buttons change only the ticks; bbtOKClick does the writing.
 */
#include "association/filetyperegfrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>

#include <cstring>

#include "association/mimeDatabase.h"
#include "association/zalReg.h"
#include "platform/classes/sysutils.h"
#include "platform/system/paths.h"

namespace zv {

namespace {

// The types most people open with a viewer. ".psd" has no row of its own in the table.
constexpr const char* kCommonTypes[] = {".jpg", ".jpeg", ".jpe", ".bmp", ".tif", ".tiff", ".psd", ".png", ".gif"};

// The second word of an entry when its text is cut at any of the delimiters, empty words skipped
// ("JPG images (*.jpg)" cut at ")*." gives "JPG images (" and "jpg").
std::string secondWord(const std::string& text, const char* delimiters) {
    // Only non-empty words are counted, and a text with fewer than two gives an empty string. A
    // delimiter inside the description shifts the count: "JPEG 2.0 (*.jpg)" cut at ")*." gives "0
    // (".
    int word = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::strchr(delimiters, text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !std::strchr(delimiters, text[i])) ++i;
        if (i > start && ++word == 2) return text.substr(start, i - start);
    }
    return {};
}

}  // namespace

TFileTypeRegForm::TFileTypeRegForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FileTypeRegForm"));
    setWindowTitle(QStringLiteral("图像文件类型关联"));
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(491, 354);

    GroupBox1 = new QGroupBox(QStringLiteral("图像文件类型(&T)"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 8, 475, 270);
    clbFileType = new QListWidget(GroupBox1);
    clbFileType->setObjectName(QStringLiteral("clbFileType"));
    clbFileType->setGeometry(10, 22, 455, 238);

    bbtCommonFileType = new QPushButton(QStringLiteral("常用(&C)"), this);
    bbtCommonFileType->setObjectName(QStringLiteral("bbtCommonFileType"));
    bbtCommonFileType->setGeometry(8, 286, 80, 26);
    bbtSelectAll = new QPushButton(QStringLiteral("全选"), this);
    bbtSelectAll->setObjectName(QStringLiteral("bbtSelectAll"));
    bbtSelectAll->setGeometry(96, 286, 80, 26);
    bbtSelectAll->setProperty("tag", 1);
    // Enter presses this button unless another push button has the focus, so it ticks all rows
    // instead of closing the window.
    bbtSelectAll->setDefault(true);
    bbtSelectNone = new QPushButton(QStringLiteral("不选(&N)"), this);
    bbtSelectNone->setObjectName(QStringLiteral("bbtSelectNone"));
    bbtSelectNone->setGeometry(184, 286, 80, 26);
    bbtSelectNone->setProperty("tag", 0);

    CheckRegFile = new QCheckBox(QStringLiteral("启动时检查"), this);
    CheckRegFile->setObjectName(QStringLiteral("CheckRegFile"));
    CheckRegFile->setGeometry(10, 324, 200, 20);

    bbtOK = new QPushButton(QStringLiteral("确定"), this);
    bbtOK->setObjectName(QStringLiteral("bbtOK"));
    bbtOK->setGeometry(316, 320, 80, 26);
    BitBtn5 = new QPushButton(QStringLiteral("取消"), this);
    BitBtn5->setObjectName(QStringLiteral("BitBtn5"));
    BitBtn5->setGeometry(403, 320, 80, 26);

    connect(bbtCommonFileType, &QPushButton::clicked, this, [this] { bbtCommonFileTypeClick(); });
    connect(bbtSelectAll, &QPushButton::clicked, this, [this] { bbtSelectAllClick(bbtSelectAll); });
    connect(bbtSelectNone, &QPushButton::clicked, this, [this] { bbtSelectAllClick(bbtSelectNone); });
    connect(bbtOK, &QPushButton::clicked, this, [this] { bbtOKClick(); });
    connect(BitBtn5, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
    if (!parent) {
        if (const QWidget* owner = QApplication::activeWindow())
            move(owner->frameGeometry().center() - rect().center());
    }
}

std::string TFileTypeRegForm::RowExtension(int row) const {
    const QListWidgetItem* item = clbFileType->item(row);
    if (!item) return {};
    return secondWord(item->text().toStdString(), ")*.");
}

// Meant to run once, from the constructor: the rows are appended without clearing the list. They
// are ticked in a second pass because RowExtension reads the text back from the list.
void TFileTypeRegForm::FormCreate() {
    TRegString table;
    FillFileTypeTable(table);
    for (const auto& entry : table) {
        auto* item = new QListWidgetItem(QString::fromStdString(entry), clbFileType);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // AppPath is joined to the file name without a separator, so it has to end with one; when it
    // is empty the current directory is used.
    const std::string program = (AppPath.empty() ? std::string("./") : AppPath) + "zalvisoma";
    const bool ours = FileExists(program);
    for (int i = 0; i < clbFileType->count(); ++i) {
        const std::string ext = RowExtension(i);
        // The one file test above picks the question for all rows. HasShellVerb is given the
        // extension with its dot, IsAssociatedWithUs without it.
        const bool on = ours ? IsAssociatedWithUs(ext) : HasShellVerb("." + ext, kEditorVerbText);
        clbFileType->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    CheckRegFile->setChecked(ReadTipRelatedShow() == "1");
}

// A null sender, or one without the "tag" property, unticks every row, since a missing property
// reads as 0.
void TFileTypeRegForm::bbtSelectAllClick(QObject* Sender) {
    const bool on = Sender && Sender->property("tag").toInt() == 1;
    for (int i = 0; i < clbFileType->count(); ++i)
        clbFileType->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Sets every row, so a type outside the common ones loses its tick. Cutting at ")*" without the
// dot leaves ".jpg" from "JPG images (*.jpg)", the form kCommonTypes uses; lower case makes the
// match independent of the table's spelling.
void TFileTypeRegForm::bbtCommonFileTypeClick() {
    for (int i = 0; i < clbFileType->count(); ++i) {
        const std::string dotted = LowerCase(secondWord(clbFileType->item(i)->text().toStdString(), ")*"));
        bool common = false;
        for (const char* t : kCommonTypes) common = common || dotted == t;
        clbFileType->item(i)->setCheckState(common ? Qt::Checked : Qt::Unchecked);
    }
}

void TFileTypeRegForm::bbtOKClick() {
    // The opposite sense to CheckBoxNxTime in TFormRelated: here a tick stores "1" and keeps the
    // reminder running.
    WriteTipRelatedShow(CheckRegFile->isChecked() ? "1" : "0");
    // Failures are not reported here: the rows stay as the user set them. The desktop's databases
    // are told once, after the last row.
    assoc::TDesktopToolBatch batch;
    // Unticked rows are unregistered whether or not they were ticked when the window opened. All
    // of this runs on the calling thread, without a worker.
    for (int i = 0; i < clbFileType->count(); ++i) {
        const std::string ext = RowExtension(i);
        if (clbFileType->item(i)->checkState() == Qt::Checked)
            RegisterFileType(ext);
        else
            UnregisterFileType(ext);
    }
    accept();
}

}  // namespace zv
