/*
 * Sets the desktop background by running the desktop's own command-line tools on a private copy of
 * the picture. SetDesktopWallpaper copies the file under a name that WallpaperCopyPath picks, asks
 * WallpaperCommands for the command lines that suit XDG_CURRENT_DESKTOP, runs them in order and
 * then deletes the copy they replaced. WallpaperCommands changes no setting itself; its query
 * argument, here runQuery, reads what the desktop offers. An empty command list means that the
 * desktop can't be served, which is reported as an EWallpaperError.
 */
#include "platform/system/wallpaper.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/classes/errortext.h"
#include "platform/system/launch.h"

namespace zv {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for a negative char, which a UTF-8 byte can be, hence the cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares whole items and minds case, so the list must come in lower case: "ubuntu:gnome" holds
// "gnome", "gnome-classic" does not.
bool hasDesktop(const std::string& list, const char* name) {
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ':'))
        if (item == name) return true;
    return false;
}

// A file URI (RFC 8089): every byte outside the unreserved set and '/' is percent-encoded.
std::string fileUri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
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

std::string runQuery(const std::vector<std::string>& argv, bool& ok) {
    std::string error, output;
    ok = !FindProgram(argv[0]).empty() && RunAndWait(argv, error, &output) == 0;
    return ok ? output : std::string();
}

// gsettings for one schema: the placement, then the picture (a URI, or a plain path for MATE);
// GNOME's dark-mode picture too when the schema has it.
std::vector<std::vector<std::string>> gsettings(const std::string& schema, const std::string& option,
                                                const std::string& key, const std::string& value, TToolQuery query) {
    bool ok = false;
    // The search below wants a newline on both sides of a key, which the first listed key has only
    // through this one.
    const std::string keys = "\n" + query({"gsettings", "list-keys", schema}, ok);
    if (!ok) return {};
    std::vector<std::vector<std::string>> out = {{"gsettings", "set", schema, "picture-options", option},
                                                 {"gsettings", "set", schema, key, value}};
    if (key == "picture-uri" && keys.find("\npicture-uri-dark\n") != std::string::npos)
        out.push_back({"gsettings", "set", schema, "picture-uri-dark", value});
    return out;
}

}  // namespace

std::vector<std::vector<std::string>> WallpaperCommands(const std::string& desktop, const std::string& path,
                                                        int32_t style, TToolQuery query) {
    // Style 1 tiles, 2 stretches and any other value centres; the branches below put this in their
    // tools' terms, except KDE's, whose command takes no style.
    const char* gnome = style == 1 ? "wallpaper" : style == 2 ? "stretched" : "centered";
    if (hasDesktop(desktop, "gnome") || hasDesktop(desktop, "budgie") || hasDesktop(desktop, "budgie-desktop") ||
        hasDesktop(desktop, "unity") || hasDesktop(desktop, "pantheon"))
        return gsettings("org.gnome.desktop.background", gnome, "picture-uri", fileUri(path), query);
    if (hasDesktop(desktop, "x-cinnamon") || hasDesktop(desktop, "cinnamon"))
        return gsettings("org.cinnamon.desktop.background", gnome, "picture-uri", fileUri(path), query);
    if (hasDesktop(desktop, "mate")) return gsettings("org.mate.background", gnome, "picture-filename", path, query);
    if (hasDesktop(desktop, "xfce")) {
        // Every monitor and workspace has its own last-image property; each gets the picture.
        bool ok = false;
        std::stringstream props(query({"xfconf-query", "-c", "xfce4-desktop", "-l"}, ok));
        if (!ok) return {};
        const char* xfceStyle = style == 1 ? "2" : style == 2 ? "3" : "1";
        std::vector<std::vector<std::string>> out;
        std::string p;
        const std::string suffix = "/last-image";
        while (std::getline(props, p)) {
            // Keeps "/backdrop/screen0/monitor0/last-image" and cuts it to the base
            // "/backdrop/screen0/monitor0"; a bare "/last-image" is left out because its base
            // would be empty.
            if (p.size() <= suffix.size() || p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
            const std::string base = p.substr(0, p.size() - suffix.size());
            // -n creates the style property where it is missing; the picture's property was just
            // listed, so it exists.
            out.push_back({"xfconf-query", "-c", "xfce4-desktop", "-p", base + "/image-style", "-n", "-t", "int", "-s",
                           xfceStyle});
            out.push_back({"xfconf-query", "-c", "xfce4-desktop", "-p", p, "-s", path});
        }
        return out;
    }
    if (hasDesktop(desktop, "kde")) {
        if (FindProgram("plasma-apply-wallpaperimage").empty()) return {};
        return {{"plasma-apply-wallpaperimage", path}};
    }
    if (!FindProgram("feh").empty())
        return {{"feh", style == 1 ? "--bg-tile" : style == 2 ? "--bg-scale" : "--bg-center", path}};
    if (!FindProgram("xwallpaper").empty())
        return {{"xwallpaper", style == 1 ? "--tile" : style == 2 ? "--stretch" : "--center", path}};
    return {};
}

std::string WallpaperCopyPath(const std::string& extension) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string dir = data && *data ? std::string(data) : std::string(home ? home : "/tmp") + "/.local/share";
    dir += "/ZalVisoma";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Two names taken in turn: a desktop that sees the same name again may not load the new picture.
    const std::string a = dir + "/wallpaper-1" + extension, b = dir + "/wallpaper-2" + extension;
    // Only the first name is tested: with wallpaper-1.png present the answer is wallpaper-2.png.
    // The alternation relies on SetDesktopWallpaper deleting the copy no longer shown.
    return std::filesystem::exists(a, ec) ? b : a;
}

void SetDesktopWallpaper(const std::string& fileName, int32_t style) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) throw EWallpaperError("找不到图片“" + fileName + "”");
    const std::string ext = lower(std::filesystem::path(fileName).extension().string());
    const std::string copy = WallpaperCopyPath(ext);
    // Copied under a temporary name in the same folder and then renamed, so the final name never
    // holds half a picture.
    const std::string tmp = copy + ".tmp";
    std::filesystem::copy_file(fileName, tmp, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(tmp, copy, ec);
    if (ec) {
        // Saved first, because remove overwrites ec.
        const std::error_code failure = ec;
        std::filesystem::remove(tmp, ec);
        const std::string why =
            failure.category() == std::generic_category() || failure.category() == std::system_category()
                ? SystemErrorText(failure.value())
                : failure.message();
        throw EWallpaperError("无法复制图片作为桌面壁纸：" + why);
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const auto commands = WallpaperCommands(lower(desktop ? desktop : ""), copy, style, &runQuery);
    if (commands.empty()) {
        std::filesystem::remove(copy, ec);
        throw EWallpaperError("当前桌面不支持设置桌面壁纸。");
    }
    // Stops at the first failure; commands that already ran stay in effect.
    for (const auto& argv : commands) {
        std::string error, output;
        const int status = RunAndWait(argv, error, &output);
        if (status == 0) continue;
        // With a positive status the tool's own output is the reason given; otherwise the text in
        // error stands.
        if (status > 0) error = argv[0] + " 失败：" + output;
        throw EWallpaperError("无法设置桌面壁纸。" + error);
    }
    // The other of the two copies is no longer shown.
    const std::string other =
        copy.substr(0, copy.size() - ext.size() - 1) + (copy[copy.size() - ext.size() - 1] == '1' ? "2" : "1") + ext;
    // The digit sits just before the extension: in "wallpaper-2.png" it is the fifth character
    // from the end and turns into 1. A missing file, as after the first picture, is no error.
    std::filesystem::remove(other, ec);
}

}  // namespace zv
