#include "viewer/fileUtils.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/system/dialogs.h"
#include "platform/system/launch.h"

namespace zv {
namespace {

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file URI (RFC 8089) of an absolute path: every byte outside the unreserved set and '/' is
// percent-encoded, so spaces and non-ASCII names survive.
std::string fileUri(const std::string& absolutePath) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolutePath) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri.push_back(char(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

std::string absolutePath(const std::string& fileName) {
    char buf[PATH_MAX];
    if (::realpath(fileName.c_str(), buf) != nullptr) return buf;
    throw EWallpaperError("Cannot find the picture \"" + fileName + "\"");
}

// Runs the setting tool; a failure carries the tool's own words.
void runTool(const std::vector<std::string>& argv) {
    std::string error;
    std::string output;
    const int status = RunAndWait(argv, error, &output);
    if (status == 0) return;
    if (status > 0) error = argv[0] + " failed: " + output;
    throw EWallpaperError("Cannot set the wallpaper. " + error);
}
}  // namespace

TTrashOutcome DeleteToRecycleBinOutcome(const std::string& FileName, bool Confirm) {
    if (!pathExists(FileName)) return {TTrashResult::Done, {}};
    if (Confirm) {
        const int32_t answer =
            MessageDlg("Move \"" + baseName(FileName) + "\" to the trash?", TMsgDlgType::mtConfirmation, mbYes | mbNo);
        if (answer != mrYes) return {TTrashResult::Cancelled, {}};
    }
    return MoveToTrash(FileName);
}

bool DeleteToRecycleBin(const std::string& FileName, bool Confirm) {
    const TTrashOutcome outcome = DeleteToRecycleBinOutcome(FileName, Confirm);
    if (outcome.Result == TTrashResult::Failed) {
        // The file stays where it is; the user learns why instead of seeing it vanish from the list.
        MessageDlg("Cannot move \"" + baseName(FileName) + "\" to the trash: " + outcome.Error, TMsgDlgType::mtError,
                   mbOK);
    }
    return outcome.Result != TTrashResult::Done;
}

void SetWallpaper(const std::string& FileName, int32_t Style) {
    // GNOME and the desktops built on its settings (Unity, Budgie, ...) keep the wallpaper in
    // org.gnome.desktop.background; its list of keys tells whether the schema is installed.
    static const char* const kSchema = "org.gnome.desktop.background";
    const std::string tool = FindProgram("gsettings");
    std::string error;
    std::string keys;
    if (tool.empty() || RunAndWait({tool, "list-keys", kSchema}, error, &keys) != 0)
        throw EWallpaperError("Setting the wallpaper is not supported on this desktop");
    const char* options = "centered";
    if (Style == 1) options = "wallpaper";
    if (Style == 2) options = "stretched";
    const std::string uri = fileUri(absolutePath(FileName));
    runTool({tool, "set", kSchema, "picture-options", options});
    runTool({tool, "set", kSchema, "picture-uri", uri});
    // Newer GNOME shows a second picture in dark mode; set it too so the choice is seen in both.
    if (("\n" + keys).find("\npicture-uri-dark\n") != std::string::npos)
        runTool({tool, "set", kSchema, "picture-uri-dark", uri});
}

}  // namespace zv
