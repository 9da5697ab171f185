#pragma once
// The Qt message boxes and folder chooser behind Dialogs().

namespace zv {

// Call on the GUI thread once the QApplication exists. Installs Qt's own translations too.
void InstallQtDialogs();
// Loads Qt's translations for the interface language (Chinese); false when they are missing.
bool InstallQtTranslations();

}  // namespace zv
