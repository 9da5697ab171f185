#pragma once
// The association settings window: one check box per picture type of the type table (checked
// when the viewer opens that type now, or, without the viewer's program in the program folder,
// when the sister editor has put itself on it), the common types, all or none, and whether the
// start-up reminder runs. OK registers every checked type and removes every other one. The main
// window creates it without owner, shows it through ShowModal and frees it. GUI thread only.

#include <QDialog>
#include <string>

class QCheckBox;
class QGroupBox;
class QListWidget;
class QObject;
class QPushButton;

namespace zv {

class TFileTypeRegForm : public QDialog {
    Q_OBJECT

public:
    explicit TFileTypeRegForm(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QListWidget* clbFileType = nullptr;  // one row per table entry, in table order
    QPushButton* bbtCommonFileType = nullptr;
    QPushButton* bbtSelectAll = nullptr;   // property "tag" 1
    QPushButton* bbtSelectNone = nullptr;  // property "tag" 0
    QCheckBox* CheckRegFile = nullptr;
    QPushButton* bbtOK = nullptr;
    QPushButton* BitBtn5 = nullptr;

    // The extension of a row ("jpg"); '' outside the list.
    std::string RowExtension(int row) const;

    void FormCreate();
    // Both select buttons: checks every row when the sender's tag is 1, else unchecks them.
    void bbtSelectAllClick(QObject* Sender);
    void bbtCommonFileTypeClick();
    void bbtOKClick();
};

}  // namespace zv
