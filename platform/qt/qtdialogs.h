#pragma once
// The Qt message boxes and folder chooser behind Dialogs().

namespace zv {

// Call on the GUI thread once the QApplication exists.
void InstallQtDialogs();

}  // namespace zv
