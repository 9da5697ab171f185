#include "platform/system/trash.h"

#include <gio/gio.h>

namespace zv {

TTrashOutcome MoveToTrash(const std::string& fileName) {
    TTrashOutcome outcome;
    if (fileName.empty()) {
        outcome.Error = "No file name given";
        return outcome;
    }
    GFile* file = g_file_new_for_path(fileName.c_str());
    GError* error = nullptr;
    // g_file_trash picks the trash of the file's own mount and reports G_IO_ERROR_NOT_SUPPORTED
    // when there is none; it never falls back to deleting the file.
    const gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) {
        outcome.Result = TTrashResult::Done;
        return outcome;
    }
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        outcome.Result = TTrashResult::Cancelled;
    } else {
        outcome.Result = TTrashResult::Failed;
        outcome.Error =
            error != nullptr && error->message != nullptr ? error->message : "The file could not be moved to the trash";
    }
    if (error != nullptr) g_error_free(error);
    return outcome;
}

}  // namespace zv
