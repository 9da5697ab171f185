#include "platform/system/trash.h"

#include <gio/gio.h>

#include <cerrno>

#include "platform/classes/errortext.h"

namespace zv {
namespace {

// The system error behind a GIO error, for the ones a user meets; 0 for the rest.
int systemErrorOf(const GError& error) {
    if (error.domain != G_IO_ERROR) return 0;
    switch (error.code) {
        case G_IO_ERROR_NOT_FOUND:
            return ENOENT;
        case G_IO_ERROR_NO_SPACE:
            return ENOSPC;
        case G_IO_ERROR_PERMISSION_DENIED:
            return EACCES;
        case G_IO_ERROR_READ_ONLY:
            return EROFS;
        case G_IO_ERROR_BUSY:
            return EBUSY;
        default:
            return 0;
    }
}

}  // namespace

TTrashOutcome MoveToTrash(const std::string& fileName) {
    TTrashOutcome outcome;
    if (fileName.empty()) {
        outcome.Error = "没有文件名";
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
        const int code = error != nullptr ? systemErrorOf(*error) : 0;
        if (code != 0)
            outcome.Error = SystemErrorText(code);
        else
            outcome.Error = error != nullptr && error->message != nullptr ? error->message : "无法移到回收站";
    }
    if (error != nullptr) g_error_free(error);
    return outcome;
}

}  // namespace zv
