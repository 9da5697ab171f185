#pragma once
// The start-up reminder of file associations. The viewer does not register itself for picture
// types yet, so there is never anything to remind the user of.

namespace zv {

// Runs once, about a second after the main window was created; returns when its work is done.
void CheckFileAssociations();

}  // namespace zv
