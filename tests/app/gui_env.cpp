// Every modal form of the main window's tests is answered with Cancel unless a test answers it
// itself: a form left waiting for a user would stop the test (the start-up reminder opens one a
// second after a window is made).

#include "platform/qt/modal.h"
#include "platform/system/dialogs.h"

namespace {
const bool installed = [] {
    zv::SetModalRunner([](QDialog&) { return zv::mrCancel; });
    return true;
}();
}  // namespace
