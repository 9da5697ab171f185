/*
 * Wraps the platform's trash and wallpaper calls. The bool form of the delete runs the outcome
 * form and adds an error dialog for a failure alone, so a cancelled move ends without a message.
 */
#include "viewer/fileUtils.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/system/dialogs.h"

namespace zv {
namespace {

bool pathExists(const std::string& path) {
    // lstat does not follow links, so a link whose target is gone still exists here and can go to
    // the trash itself.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// For the dialogs: "/a/b.jpg" gives "b.jpg", a name without a slash stays whole.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TTrashOutcome DeleteToRecycleBinOutcome(const std::string& FileName, bool Confirm) {
    if (!pathExists(FileName)) return {TTrashResult::Done, {}};
    if (Confirm) {
        const int32_t answer =
            MessageDlg("确定要把“" + baseName(FileName) + "”移到回收站吗？", TMsgDlgType::mtConfirmation, mbYes | mbNo);
        // Any answer but Yes, a dismissed dialog included, leaves the file alone.
        if (answer != mrYes) return {TTrashResult::Cancelled, {}};
    }
    return MoveToTrash(FileName);
}

bool DeleteToRecycleBin(const std::string& FileName, bool Confirm) {
    const TTrashOutcome outcome = DeleteToRecycleBinOutcome(FileName, Confirm);
    if (outcome.Result == TTrashResult::Failed) {
        // The file stays where it is; the user learns why instead of seeing it vanish from the list.
        MessageDlg("无法把“" + baseName(FileName) + "”移到回收站：" + outcome.Error, TMsgDlgType::mtError, mbOK);
    }
    return outcome.Result != TTrashResult::Done;
}

void SetWallpaper(const std::string& FileName, int32_t Style) {
    SetDesktopWallpaper(FileName, Style);
}

}  // namespace zv
