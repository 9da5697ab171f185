/*
 * Sends a form to the installed runner, or else to exec(), translating Qt's result codes.
 */
#include "platform/qt/modal.h"

#include <utility>

#include "platform/system/dialogs.h"

namespace zv {

namespace {
TModalRunner& runner() {
    static TModalRunner r;
    return r;
}
}  // namespace

int32_t ShowModal(QDialog& form) {
    // The runner's answer is returned untranslated, so it must already be a modal result.
    if (runner()) return runner()(form);
    const int result = form.exec();
    if (result == QDialog::Accepted) return mrOk;
    if (result == QDialog::Rejected) return mrCancel;
    return result;
}

void SetModalRunner(TModalRunner r) {
    runner() = std::move(r);
}

}  // namespace zv
