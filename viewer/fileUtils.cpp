#include "viewer/fileUtils.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "imageio/pictorio.h"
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

// Takes X := s up to and including its first '/' and removes it from s.
std::string takeComponent(std::string& s) {
    const size_t slash = s.find('/');
    std::string x = s.substr(0, slash + 1);
    s.erase(0, slash + 1);
    return x;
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

std::string MakeRelativePath(const std::string& Base, const std::string& Target) {
    std::string base = Base;
    std::string target = Target;
    if (base.empty() || base.back() != '/') base += '/';
    if (target.empty() || target.back() != '/') target += '/';
    if (base == target) return "./";

    std::string r;
    const bool baseAbs = base.front() == '/';
    const bool targetAbs = target.front() == '/';
    if (baseAbs != targetAbs) {
        r = target;
    } else {
        if (baseAbs) {
            base.erase(0, 1);
            target.erase(0, 1);
        }
        // Paths without a common first component (the other drive of a drive-letter system) keep
        // Target as it is.
        if (base.substr(0, base.find('/')) != target.substr(0, target.find('/'))) {
            r = Target.empty() || Target.back() != '/' ? Target + "/" : Target;
        } else {
            std::string x;
            std::string y;
            bool differ = false;
            while (base.find('/') != std::string::npos && target.find('/') != std::string::npos) {
                x = takeComponent(base);
                y = takeComponent(target);
                if (x != y) {
                    differ = true;
                    break;
                }
            }
            for (char c : base)
                if (c == '/') r += "../";
            r += differ ? "../" + y + target : target;
        }
    }
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

void PictorViewToBitmap32(const TPictorView& View, TBitmap32& Bitmap32) {
    const TPXBitmap& src = View.PXBitmap();
    const int32_t w = src.Width();
    const int32_t h = src.Height();
    Bitmap32.SetSize(w, h);
    const TPXBitmap* alpha = src.HasAlphaChannel() ? src.AlphaChannelOrNull() : nullptr;
    const bool direct = src.PixelFormat() == px24RGB;
    for (int32_t y = 0; y < h; ++y) {
        TColor32* dst = Bitmap32.ScanLine(y);
        const uint8_t* row = direct ? src.GetScanline(y) : nullptr;
        const uint8_t* arow = alpha != nullptr ? alpha->GetScanline(y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t r, g, b;
            if (row != nullptr) {
                b = row[3 * x];
                g = row[3 * x + 1];
                r = row[3 * x + 2];
            } else {
                const TRGB c = src.GetPixel(x, y);
                r = c.r;
                g = c.g;
                b = c.b;
            }
            dst[x] = Color32(r, g, b, arow != nullptr ? arow[x] : 255);
        }
    }
}

void LoadBitmap32FromStream(TBitmap32& Bitmap32, TStream& Stream, bool& HasAlpha) {
    TPictorView view;
    view.EnableAlphaChannel = true;
    TPictorIO& io = GetPictorIO(view);
    io.LoadFromStream(Stream);
    // A load that gave up without raising still must not pass for a picture.
    if (io.Aborting || view.PXBitmap().Empty()) throw EInvalidGraphic("Cannot load the picture");
    HasAlpha = view.PXBitmap().HasAlphaChannel();
    PictorViewToBitmap32(view, Bitmap32);
}

void LoadBitmap32FromFile(TBitmap32& Bitmap32, const std::string& FileName, bool& HasAlpha) {
    TFileStream stream(FileName, fmOpenRead);
    LoadBitmap32FromStream(Bitmap32, stream, HasAlpha);
}

}  // namespace zv
