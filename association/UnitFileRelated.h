#pragma once
// The start-up reminder of file associations: once per start, the picture types that another
// program has taken over are listed in TFormRelated, checked, and registered again when the user
// confirms. The switch that turns the reminder off is "bShow" in "ZalStudio.ini" (zalReg.h).
// GUI thread only.

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace zv {

// Runs once, about a second after the main window was created; returns when its work is done. The
// window, when there is anything to show, goes through ShowModal.
void CheckFileAssociations();

class TFormRelated : public QDialog {
    Q_OBJECT

public:
    explicit TFormRelated(QWidget* parent = nullptr);

    QLabel* Label3 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QTreeWidget* ListViewRelate = nullptr;  // extension, description and, on "xp", current handler
    QPushButton* BitBtmAll = nullptr;
    QPushButton* BitBtnAllDel = nullptr;
    QCheckBox* CheckBoxNxTime = nullptr;
    QPushButton* BitBtnOK = nullptr;
    QPushButton* BitBtnCancel = nullptr;
    QProgressBar* ProgressBar = nullptr;  // busy while the associations are written

    // Sets the column captions and widths for the layout kind ("xp" or "vista").
    void SetupColumns(const std::string& kind);
    // Appends a row, unchecked; handler is shown on "xp" only.
    void AddRow(const std::string& ext, const std::string& description, const std::string& handler);

    // Writes the switch, registers every checked row in order (off the GUI thread, the window
    // staying responsive) and stops at the first failure with a message; closes with OK.
    void BitBtnOKClick();
    // Closes without registering, except while the associations are being written.
    void reject() override;
    void BitBtmAllClick();
    void BitBtnAllDelClick();
    void BitBtnCancelClick();

private:
    std::string kind_ = "xp";
    bool busy_ = false;
    void setAllChecked(bool on);
    bool writeAssociations(const std::vector<std::string>& exts);
};

// The reminder window while CheckFileAssociations shows it; null otherwise.
extern TFormRelated* FormRelated;

}  // namespace zv
