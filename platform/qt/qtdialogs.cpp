#include "platform/qt/qtdialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/system/dialogs.h"
#include "platform/system/threads.h"

namespace zv {

namespace {

// The title the class library gives a message dialog of each kind.
const char* captionOf(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return "Warning";
        case TMsgDlgType::mtError:
            return "Error";
        case TMsgDlgType::mtInformation:
            return "Information";
        case TMsgDlgType::mtConfirmation:
            return "Confirm";
        case TMsgDlgType::mtCustom:
            break;
    }
    return "";
}

QMessageBox::Icon iconOf(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return QMessageBox::Warning;
        case TMsgDlgType::mtError:
            return QMessageBox::Critical;
        case TMsgDlgType::mtInformation:
            return QMessageBox::Information;
        case TMsgDlgType::mtConfirmation:
            return QMessageBox::Question;
        case TMsgDlgType::mtCustom:
            break;
    }
    return QMessageBox::NoIcon;
}

class TQtDialogs : public TDialogService {
public:
    int32_t MessageDlg(const std::string& text, TMsgDlgType type, uint32_t buttons) override {
        int32_t result = mrCancel;
        // Widgets live on the GUI thread only: a worker's question is asked there.
        Synchronize([&] { result = ask(text, type, buttons); });
        return result;
    }

    bool SelectDirectory(const std::string& title, std::string& dir) override {
        bool chosen = false;
        Synchronize([&] {
            const QString picked = QFileDialog::getExistingDirectory(
                QApplication::activeWindow(), QString::fromStdString(title), QString::fromStdString(dir));
            if (picked.isEmpty()) return;
            dir = picked.toStdString();
            if (dir.back() != '/') dir += '/';
            chosen = true;
        });
        return chosen;
    }

private:
    static int32_t ask(const std::string& text, TMsgDlgType type, uint32_t buttons) {
        QMessageBox box(iconOf(type), QString::fromUtf8(captionOf(type)), QString::fromStdString(text),
                        QMessageBox::NoButton, QApplication::activeWindow());
        struct Choice {
            uint32_t flag;
            QMessageBox::StandardButton button;
            int32_t result;
        };
        const Choice choices[] = {{mbYes, QMessageBox::Yes, mrYes},
                                  {mbNo, QMessageBox::No, mrNo},
                                  {mbOK, QMessageBox::Ok, mrOk},
                                  {mbCancel, QMessageBox::Cancel, mrCancel}};
        int32_t escapeResult = mrCancel;
        for (const Choice& c : choices) {
            if (!(buttons & c.flag)) continue;
            box.addButton(c.button);
            escapeResult = c.result;  // the last button given answers Esc and the close box
        }
        if (buttons == 0) {
            box.addButton(QMessageBox::Ok);
            escapeResult = mrOk;
        }
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        for (const Choice& c : choices)
            if (clicked && clicked == box.button(c.button)) return c.result;
        return escapeResult;
    }
};

}  // namespace

void InstallQtDialogs() {
    SetDialogService(std::make_unique<TQtDialogs>());
}

}  // namespace zv
