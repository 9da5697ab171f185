#pragma once
// Making the viewer the program that opens picture files, telling whether it still is, and undoing
// it, on the freedesktop desktop.
//
// What a Windows shell keeps in the registry lives here in two files that every freedesktop file
// manager reads:
//   - the per-user choice of the program that opens a type: the [Default Applications] group of
//     $XDG_CONFIG_HOME/mimeapps.list (the "MIME Applications Associations" standard), keyed by the
//     MIME type of the extension; our choice value is our desktop-file id "zalvisoma.desktop";
//   - this program's class: our desktop entry $XDG_DATA_HOME/applications/zalvisoma.desktop (the
//     "Desktop Entry" standard), whose MimeType= lists the types we were registered for and whose
//     Exec starts the viewer in the program folder with the file.
// A type is known by the MIME type of its extension, from the shared-mime-info glob tables. Several
// extensions can share one MIME type (jpg, jpe and jpeg are all image/jpeg), so the entry also keeps
// one X-ZalVisoma-Type-<ext> key per registered extension: a MIME type stays ours while any of its
// registered extensions is left.
//
// An extension that no MIME package defines (psp, cut, pic...) gets its type defined while it is
// registered, in a MIME package of ours in the user's MIME database ($XDG_DATA_HOME/mime/packages/
// zalvisoma.xml, compiled with update-mime-database when that tool is there), so that file managers
// know such files by the type we name for them.
//
// The routines may run on any thread, one at a time: the reminder writes off the GUI thread while
// its window stays responsive. Files are read whole and written whole through a temporary
// file and a rename; every group, key, comment and line order of mimeapps.list that is not ours
// stays as it was.

#include <string>
#include <vector>

namespace zv {

// The 46 entries of the type table, "JPG images (*.jpg)" ...
using TRegString = std::vector<std::string>;
void FillFileTypeTable(TRegString& Table);

// The extension of a table entry: the text between "(*." and the following ")"; '' when there is
// none. The description: the text before "(*.".
std::string TableEntryExtension(const std::string& entry);
std::string TableEntryDescription(const std::string& entry);

// Which of the two layouts this desktop follows. The desktop has one place for the per-user choice,
// like the older layout, and the list of types is more useful with the column naming the program
// that opens each type now, which the older layout shows: always "xp".
std::string GetWindowsKind();

// The description of our class for a type: "翠屿画坊JPEG图像" for jpg, jpeg and jpe, "翠屿画坊BMP图像"
// for bmp and dib, "翠屿画坊TIFF图像" for tif and tiff, else "翠屿画坊" + EXT + "图像".
std::string FileTypeDescription(const std::string& ext);

// The MIME type of an extension (lower case, without dot): from the mime/globs2 tables under
// $XDG_DATA_HOME and $XDG_DATA_DIRS (the highest weight wins; between equal weights an image/ type,
// then the first listed), else from a built-in table of the 46 types, else "image/x-" + ext.
std::string MimeTypeOfExtension(const std::string& ext);

// True when the program that opens ext's type now is this one: the first installed desktop entry
// named for the type through the mimeapps.list lookup order has exactly the id "zalvisoma.desktop",
// and our desktop entry exists and lists the type.
bool IsAssociatedWithUs(const std::string& ext);

// Makes this program the per-user choice for ext's type (ours first, the former choices kept behind
// it as fallbacks; also added to [Added Associations] and taken out of [Removed Associations]) and
// lists the type in our desktop entry; a type that no MIME database defines is defined by a package
// of ours, and without the database compiler nothing is written for it. False then, and at the
// first file that cannot be read or written (a read-only config or data folder); what was written
// before stays.
bool RegisterFileType(const std::string& ext);

// True when ext can be registered: the desktop knows its type, or it is one we can define.
bool CanRegisterFileType(const std::string& ext);
// Registers each of exts in order and tells the desktop's databases once at the end; stops at the
// first failure, whose extension goes to failed.
bool RegisterFileTypes(const std::vector<std::string>& exts, std::string& failed);

// Takes ext out of our desktop entry. When no other registered extension shares its MIME type, our
// id leaves the type's per-user choice and its added associations; a choice naming another program
// stays. The desktop entry is removed with its last type, our definition of a type with its
// extension. False when the user's mimeapps.list has no
// choice for the type, or when a file cannot be read or written.
bool UnregisterFileType(const std::string& ext);

// The program that opens ext's type now: the first desktop entry named for the type through the
// lookup order (mimeapps.list in $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME/applications,
// $XDG_DATA_DIRS/applications, then defaults.list in the applications folders) that is installed:
// its Name, else its Exec with quotes and field codes removed, else its id. When none is installed
// the first id named; "未知" when nothing is named.
std::string GetCurrentHandler(const std::string& ext);

// True when the program the verb belongs to has put itself on the type. The one verb known is the
// sister editor's "使用翠屿编辑和美化": its desktop entry "zalstudio.desktop", found in the
// applications folders of the data folders, is not hidden, has an Exec and lists the MIME type of
// the dotted extension. Any other verb gives false.
bool HasShellVerb(const std::string& dottedExt, const std::string& verb);

// The texts our desktop entry carries.
constexpr const char* kOurDesktopId = "zalvisoma.desktop";
constexpr const char* kOpenVerbText = "使用翠屿查看";
constexpr const char* kEditorVerbText = "使用翠屿编辑和美化";

// Where the files are.
std::string UserMimeAppsPath();     // $XDG_CONFIG_HOME/mimeapps.list
std::string OurDesktopEntryPath();  // $XDG_DATA_HOME/applications/zalvisoma.desktop

// One argument of an Exec line, quoted by the Desktop Entry rules: in double quotes with '"', '`',
// '$' and '\' escaped by a backslash and '%' written "%%", then the string-value escapes applied
// (a backslash doubled, a line break as "\n"). The result cannot split into more arguments or
// expand anything however hostile the text is.
std::string QuoteExecArgument(const std::string& arg);
// The text a handler column shows for an Exec value: the string escapes undone, every double
// quote and every field code (%f, %U ...) removed, "%%" read as "%", a backslash escape inside
// quotes read as the escaped character. Blanks stay, trailing ones included.
std::string ExecDisplayText(const std::string& execValue);

// The start-up reminder's switch "bShow" (section "TipRelatedNextTime") of "ZalStudio.ini", an ini
// file the sister editor shares, kept where every settings file is (platform/system/settingsHome.h).
// A switch that cannot be written is told to the user (ReportSettingNotSaved).
std::string ReadTipRelatedShow();                    // the stored text; "1" when missing
bool WriteTipRelatedShow(const std::string& value);  // false when it could not be written

}  // namespace zv
