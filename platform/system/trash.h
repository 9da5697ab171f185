#pragma once
// Moving a file to the desktop's trash (the freedesktop.org Trash standard, through GIO).
// A file in the user's home mount goes to $XDG_DATA_HOME/Trash; a file on another mount goes to
// that mount's own trash folder. When neither can take it the move fails with a message: a file is
// never deleted for good in place of a trash move.

#include <string>

namespace zv {

enum class TTrashResult { Done, Cancelled, Failed };

struct TTrashOutcome {
    TTrashResult Result = TTrashResult::Failed;
    // The reason, a text for the user (errortext.h), when Result is Failed; empty otherwise.
    std::string Error;
};

// Moves fileName (a file or a folder) to the trash. Cancelled is reported when the operation was
// cancelled through the platform rather than failed.
TTrashOutcome MoveToTrash(const std::string& fileName);

}  // namespace zv
