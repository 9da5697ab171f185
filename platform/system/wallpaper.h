#pragma once
// The desktop wallpaper, set through the desktop's own setting tool. The picture is first copied
// to a wallpaper file of the user's own (under $XDG_DATA_HOME/ZalVisoma), so the wallpaper stays
// when the photo is moved or deleted. Every tool is started from an argument vector, never
// through a shell.
//
// Desktops, from $XDG_CURRENT_DESKTOP: GNOME, Budgie, Unity and Pantheon (gsettings,
// org.gnome.desktop.background), Cinnamon (gsettings, org.cinnamon.desktop.background), MATE
// (gsettings, org.mate.background), XFCE (xfconf-query, every monitor's last-image property) and
// KDE Plasma (plasma-apply-wallpaperimage). With none of them, feh or xwallpaper paint the root
// window where one is installed.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/exceptions.h"

namespace zv {

// Raised when the wallpaper cannot be set: no setting tool for this desktop, or the tool failed.
ZV_DECLARE_EXCEPTION(EWallpaperError, Exception);

// Placement: 0 centred, 1 tiled, 2 stretched; other values are centred.
void SetDesktopWallpaper(const std::string& fileName, int32_t style);

// The per-user copy the desktop is pointed at (the folder is made when missing).
std::string WallpaperCopyPath(const std::string& extension);

// The argument vectors that set path (already copied) with the given style on desktop (the
// lower-case names of $XDG_CURRENT_DESKTOP, colon-separated); query runs a read-only tool call
// and returns its output (used for the keys of a schema and XFCE's property list). Empty when
// no tool serves the desktop.
using TToolQuery = std::string (*)(const std::vector<std::string>& argv, bool& ok);
std::vector<std::vector<std::string>> WallpaperCommands(const std::string& desktop, const std::string& path,
                                                        int32_t style, TToolQuery query);

}  // namespace zv
