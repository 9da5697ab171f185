#include "platform/system/trash.h"

#include <gio/gio.h>

#include <cerrno>

#include "platform/classes/errortext.h"
#include "platform/system/programmodule.h"

namespace zv {
namespace {

// GIO, with the libraries beneath it, is loaded with the first file moved to the trash rather than
// at every start, which it would slow. Once loaded it stays.
struct TGio {
    decltype(&::g_file_new_for_path) fileNewForPath = nullptr;
    decltype(&::g_file_trash) fileTrash = nullptr;
    decltype(&::g_object_unref) objectUnref = nullptr;
    decltype(&::g_io_error_quark) ioErrorQuark = nullptr;
    decltype(&::g_error_free) errorFree = nullptr;
    std::string error;
};

const TGio& gio() {
    static const TGio loaded = [] {
        TGio g;
        // The soname of the library the build's headers belong to.
        void* library = LoadSystemLibrary("libgio-2.0.so.0", g.error);
        LibrarySymbol(library, "g_file_new_for_path", "GIO", g.fileNewForPath, g.error);
        LibrarySymbol(library, "g_file_trash", "GIO", g.fileTrash, g.error);
        LibrarySymbol(library, "g_object_unref", "GIO", g.objectUnref, g.error);
        LibrarySymbol(library, "g_io_error_quark", "GIO", g.ioErrorQuark, g.error);
        LibrarySymbol(library, "g_error_free", "GIO", g.errorFree, g.error);
        return g;
    }();
    return loaded;
}

// The system error behind a GIO error, for the ones a user meets; 0 for the rest.
int systemErrorOf(const GError& error) {
    if (error.domain != gio().ioErrorQuark()) return 0;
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
    const TGio& g = gio();
    if (!g.error.empty()) {
        outcome.Error = "无法移到回收站：" + g.error;
        return outcome;
    }
    GFile* file = g.fileNewForPath(fileName.c_str());
    GError* error = nullptr;
    // g_file_trash picks the trash of the file's own mount and reports G_IO_ERROR_NOT_SUPPORTED
    // when there is none; it never falls back to deleting the file.
    const gboolean moved = g.fileTrash(file, nullptr, &error);
    g.objectUnref(file);
    if (moved) {
        outcome.Result = TTrashResult::Done;
        return outcome;
    }
    if (error != nullptr && error->domain == g.ioErrorQuark() && error->code == G_IO_ERROR_CANCELLED) {
        outcome.Result = TTrashResult::Cancelled;
    } else {
        outcome.Result = TTrashResult::Failed;
        const int code = error != nullptr ? systemErrorOf(*error) : 0;
        if (code != 0)
            outcome.Error = SystemErrorText(code);
        else
            outcome.Error = error != nullptr && error->message != nullptr ? error->message : "无法移到回收站";
    }
    if (error != nullptr) g.errorFree(error);
    return outcome;
}

}  // namespace zv
