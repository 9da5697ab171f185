#include "platform/qt/qtdialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QTreeView>
#include <memory>

#include "platform/system/dialogs.h"
#include "platform/system/threads.h"

namespace zv {

namespace {

// The title a message dialog of each kind has; the interface speaks Chinese throughout.
const char* captionOf(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return "警告";
        case TMsgDlgType::mtError:
            return "错误";
        case TMsgDlgType::mtInformation:
            return "信息";
        case TMsgDlgType::mtConfirmation:
            return "确认";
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

// The folder chooser's list in Chinese whatever the locale: Qt's file model names a folder's type
// and writes its dates by the system locale, and names the type "Folder" even under Chinese.
class ChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && (index.column() == 2 || index.column() == 3)) {
            const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
            if (files) {
                const QModelIndex source = mapToSource(index);
                if (index.column() == 3) return chinese().toString(files->lastModified(source), QLocale::ShortFormat);
                if (files->isDir(source)) return QString::fromUtf8("文件夹");
                const QString suffix = files->fileInfo(source).suffix();
                return suffix.isEmpty() ? QString::fromUtf8("文件") : suffix.toUpper() + QString::fromUtf8(" 文件");
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const names[] = {"名称", "大小", "类型", "修改日期"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
            return QString::fromUtf8(names[section]);
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    static const QLocale& chinese() {
        static const QLocale locale(QLocale::Chinese, QLocale::China);
        return locale;
    }
};

class TQtDialogs : public TDialogService {
public:
    int32_t MessageDlg(const std::string& text, TMsgDlgType type, uint32_t buttons) override {
        int32_t result = mrCancel;
        // Widgets live on the GUI thread only: a worker's question is asked there.
        Synchronize([&] { result = ask(text, captionOf(type), type, buttons); });
        return result;
    }

    int32_t MessageBox(const std::string& text, const std::string& caption, TMsgDlgType type,
                       uint32_t buttons) override {
        int32_t result = mrCancel;
        Synchronize([&] { result = ask(text, caption.c_str(), type, buttons); });
        return result;
    }

    bool SelectDirectory(const std::string& title, std::string& dir) override {
        bool chosen = false;
        Synchronize([&] {
            // Qt's own dialog, so that every label reads as the rest of the interface.
            QFileDialog box(QApplication::activeWindow(), QString::fromStdString(title), QString::fromStdString(dir));
            box.setFileMode(QFileDialog::Directory);
            box.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
            box.setLabelText(QFileDialog::LookIn, QString::fromUtf8("查找范围："));
            box.setLabelText(QFileDialog::FileName, QString::fromUtf8("文件夹："));
            box.setLabelText(QFileDialog::FileType, QString::fromUtf8("类型："));
            box.setLabelText(QFileDialog::Accept, QString::fromUtf8("选择"));
            box.setLabelText(QFileDialog::Reject, QString::fromUtf8("取消"));
            box.setProxyModel(new ChineseFileColumns(&box));
            // Qt sizes the columns for short English samples; size, type and date fit their text
            // (a date such as 2026/12/17 06:17 is wider), and the name takes the rest.
            if (auto* view = box.findChild<QTreeView*>(QStringLiteral("treeView"))) {
                QHeaderView* header = view->header();
                header->setStretchLastSection(false);
                header->setSectionResizeMode(0, QHeaderView::Stretch);
                for (int c = 1; c < header->count(); ++c)
                    header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
            }
            if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return;
            const QString picked = box.selectedFiles().front();
            if (picked.isEmpty()) return;
            dir = picked.toStdString();
            if (dir.back() != '/') dir += '/';
            chosen = true;
        });
        return chosen;
    }

private:
    static int32_t ask(const std::string& text, const char* caption, TMsgDlgType type, uint32_t buttons) {
        QMessageBox box(iconOf(type), QString::fromUtf8(caption), QString::fromStdString(text), QMessageBox::NoButton,
                        QApplication::activeWindow());
        struct Choice {
            uint32_t flag;
            QMessageBox::StandardButton button;
            int32_t result;
            const char* label;  // as the questions name them: 选择"确定"
        };
        const Choice choices[] = {{mbYes, QMessageBox::Yes, mrYes, "是"},
                                  {mbNo, QMessageBox::No, mrNo, "否"},
                                  {mbOK, QMessageBox::Ok, mrOk, "确定"},
                                  {mbCancel, QMessageBox::Cancel, mrCancel, "取消"}};
        int32_t escapeResult = mrCancel;
        for (const Choice& c : choices) {
            if (!(buttons & c.flag) && !(buttons == 0 && c.flag == mbOK)) continue;
            box.addButton(c.button)->setText(QString::fromUtf8(c.label));
            escapeResult = c.result;  // the last button given answers Esc and the close box
        }
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        for (const Choice& c : choices)
            if (clicked && clicked == box.button(c.button)) return c.result;
        return escapeResult;
    }
};

}  // namespace

bool InstallQtTranslations() {
    // Qt's own texts (standard buttons, the file dialog, the context menus of text fields) in the
    // interface's language, from Debian's qt6-translations-l10n.
    static QTranslator* installed = nullptr;
    if (installed) return true;
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qWarning("Qt's Chinese translations were not found in %s", qPrintable(folder));
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    installed = translator.release();  // owned by the application from now on
    return true;
}

void InstallQtDialogs() {
    InstallQtTranslations();
    SetDialogService(std::make_unique<TQtDialogs>());
}

}  // namespace zv
