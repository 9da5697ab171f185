#pragma once
// Serves Synchronize and Queue from the Qt event loop: a queued call wakes the GUI thread through
// an eventfd that a socket notifier of the GUI thread watches, whose turn then runs
// CheckSynchronize.

namespace zv {

// Call on the GUI thread once the QApplication exists.
void InstallQtDispatcher();
// Call before the QApplication goes away; later queued calls wait for a pump that never comes.
void RemoveQtDispatcher();

}  // namespace zv
