#pragma once
// Showing a form modally. Every modal form of the program goes through ShowModal, so that a test can
// answer the form (set its controls, press a button) instead of waiting for a user.

#include <QDialog>
#include <cstdint>
#include <functional>

namespace zv {

// Answers a form shown modally: returns its modal result (mrOk, mrCancel...). The runner may
// change the form's controls and run its handlers first, as a user would.
using TModalRunner = std::function<int32_t(QDialog& form)>;

// Shows form modally and returns its modal result: QDialog::Accepted counts as mrOk, a rejected or
// closed form as mrCancel, a result set with QDialog::done as it stands.
int32_t ShowModal(QDialog& form);
// Installs a runner in place of the user (an empty runner puts the real modal loop back).
void SetModalRunner(TModalRunner runner);

}  // namespace zv
