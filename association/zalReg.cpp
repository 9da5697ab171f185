/*
 * Makes the program the desktop's default for picture types and reports which program opens a type
 * now. An extension is first mapped to a MIME type; registering then puts our desktop id into the
 * user's mimeapps.list, writes our desktop entry and, where needed, a type definition, and removal
 * undoes these in the same order. The entry doubles as the record of registered extensions, so
 * changes read it back, alter the list and write the entry whole again. Queries walk the
 * mimeapps.list files in order of precedence and accept an id once its desktop entry proves to be
 * installed. A small reminder setting is kept apart from all this, in an INI file.
 */
#include "association/zalReg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "association/keyFileText.h"
#include "association/mimeDatabase.h"
#include "association/xdgFiles.h"
#include "platform/classes/errortext.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/sysutils.h"
#include "platform/system/launch.h"
#include "platform/system/paths.h"
#include "platform/system/settingsHome.h"

namespace zv {

using namespace assoc;

namespace {

constexpr const char* kDefaultGroup = "Default Applications";
constexpr const char* kAddedGroup = "Added Associations";
constexpr const char* kRemovedGroup = "Removed Associations";
constexpr const char* kEntryGroup = "Desktop Entry";
// The extension follows the prefix, as in "X-ZalVisoma-Type-psp". Names that start with "X-" are
// the standard's room for private keys, so other readers pass over them.
constexpr const char* kTypeKeyPrefix = "X-ZalVisoma-Type-";
constexpr const char* kEditorDesktopId = "zalstudio.desktop";
constexpr const char* kUnknownHandler = "未知";

// ---- Desktop entries

struct DesktopEntry {
    std::string name;  // in the user's language when the entry has it
    std::string exec;  // as written in the file, escapes and quoting included
    std::vector<std::string> mimeTypes;
    bool hidden = false;
    std::vector<std::pair<std::string, std::string>> ourTypes;  // extension, description
};

// The Name keys to try for the user's language, best first: "Name[zh_CN]", then "Name[zh]"
// (LC_ALL, LC_MESSAGES, LANG, as the Desktop Entry standard reads them; encoding and modifier
// dropped).
std::vector<std::string> localeNameKeys() {
    std::string loc;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable that is set and not empty decides, even when it says "C": the later
        // ones are then not consulted and no localized key is tried.
        if (v && *v) {
            loc = v;
            break;
        }
    }
    // "zh_CN.UTF-8" becomes "zh_CN" and "de_DE@euro" becomes "de_DE"; a value with neither mark is
    // kept whole.
    loc = loc.substr(0, loc.find_first_of(".@"));
    std::vector<std::string> keys;
    if (loc.empty() || loc == "C" || loc == "POSIX") return keys;
    keys.push_back("Name[" + loc + "]");
    const size_t u = loc.find('_');
    if (u != std::string::npos) keys.push_back("Name[" + loc.substr(0, u) + "]");
    return keys;
}

DesktopEntry parseDesktopEntry(const std::string& text) {
    DesktopEntry e;
    const KeyFileText kf(text);
    const std::string prefix = kTypeKeyPrefix;
    const std::vector<std::string> localNames = localeNameKeys();
    // With the keys Name[zh_CN] and Name[zh] the ranks are 0 and 1, the plain Name has 2, and the
    // start value 3 lets any of them win.
    size_t nameRank = localNames.size() + 1;  // lower is better; the plain Name ranks last
    for (const auto& [k, v] : kf.Entries(kEntryGroup)) {
        const auto local = std::find(localNames.begin(), localNames.end(), k);
        // A key that is no name at all gets the current rank and so fails the strict comparison
        // below.
        const size_t rank = local != localNames.end() ? static_cast<size_t>(local - localNames.begin())
                            : k == "Name"             ? localNames.size()
                                                      : nameRank;
        if (rank < nameRank) {
            const std::string name = unescapeValue(v);
            // An empty name leaves the rank as it was, so a less preferred key can still supply
            // one.
            if (!name.empty()) {
                e.name = name;
                nameRank = rank;
            }
        }
        if (k == "Exec")
            e.exec = v;
        else if (k == "MimeType")
            e.mimeTypes = splitList(v);
        else if (k == "Hidden")
            e.hidden = v == "true";
        else if (k.compare(0, prefix.size(), prefix) == 0) {
            const std::string ext = k.substr(prefix.size());
            // What is collected here is written back into the entry by renderOurEntry, so keys
            // with an unusable extension are left out.
            if (isPlainExtension(ext)) e.ourTypes.emplace_back(ext, unescapeValue(v));
        }
    }
    return e;
}

// A desktop-file id names a file in an applications folder; a '-' may stand for a subfolder
// ("kde4-viewer.desktop" is kde4/viewer.desktop). The first folder that has it wins, even when the
// entry there is hidden: a hidden entry of the user's hides the system's one.
std::string findDesktopFile(const std::string& id) {
    // The id comes from files on disk and is joined to a folder path below. An empty id, one with
    // a slash or one that starts with a dot finds nothing.
    if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') return {};
    for (const auto& base : allDataDirs()) {
        const std::string dir = base + "applications/";
        if (FileExists(dir + id)) return dir + id;
        // One '-' at a time is taken as the folder separator: "a-b-c.desktop" is tried as
        // "a/b-c.desktop" and then as "a-b/c.desktop". The plain name has been tried before
        // either.
        for (size_t i = id.find('-'); i != std::string::npos; i = id.find('-', i + 1)) {
            const std::string p = dir + id.substr(0, i) + "/" + id.substr(i + 1);
            if (FileExists(p)) return p;
        }
    }
    return {};
}

// The installed entry of an id: found, readable, a [Desktop Entry] that is not hidden.
std::optional<DesktopEntry> installedEntry(const std::string& id) {
    const std::string path = findDesktopFile(id);
    if (path.empty()) return std::nullopt;
    std::string text;
    if (readWhole(path, text, kMaxListFileSize) != ReadStatus::Ok) return std::nullopt;
    DesktopEntry e = parseDesktopEntry(text);
    if (e.hidden) return std::nullopt;
    return e;
}

// The result of a default lookup. firstNamed may be set while installedId is empty: the files then
// name a program that is not installed, and entry holds nothing but its initial values.
struct DefaultChoice {
    std::string firstNamed;   // the first id any file names for the type
    std::string installedId;  // the first of them that is installed
    DesktopEntry entry;
};

DefaultChoice lookupDefault(const std::string& mime) {
    // The order is the precedence: the user's choice, then the system's configuration folders,
    // then the data folders. The search ends at the first installed id, so moving a file in this
    // list changes which program wins.
    std::vector<std::string> files{configHome() + "mimeapps.list"};
    for (const auto& d : configDirs()) files.push_back(d + "mimeapps.list");
    const std::vector<std::string> data = allDataDirs();
    for (const auto& d : data) files.push_back(d + "applications/mimeapps.list");
    // The older name of the defaults, read after every mimeapps.list.
    for (const auto& d : data) files.push_back(d + "applications/defaults.list");

    DefaultChoice c;
    for (const auto& f : files) {
        std::string text;
        // A file that is missing or cannot be read counts as one that says nothing, and the search
        // goes on.
        if (readWhole(f, text, kMaxListFileSize) != ReadStatus::Ok) continue;
        const KeyFileText kf(text);
        for (const auto& id : splitList(kf.Get(kDefaultGroup, mime))) {
            if (c.firstNamed.empty()) c.firstNamed = id;
            // An id without an installed entry is passed over. For "gone.desktop;viewer.desktop"
            // with just the second installed, firstNamed is "gone.desktop" and installedId is
            // "viewer.desktop".
            if (auto e = installedEntry(id)) {
                c.installedId = id;
                c.entry = std::move(*e);
                return c;
            }
        }
    }
    return c;
}

// ---- Our own desktop entry

std::string programFolder() {
    // The program's file name is appended directly to this, so the result has to end with a slash.
    return AppPath.empty() ? ProgramFolder() : IncludeTrailingPathDelimiter(AppPath);
}

std::string execLine() {
    // The field code %f, which stands for one file, stays outside the quoted argument: the
    // standard allows no field codes inside quotes, and QuoteExecArgument would double its percent
    // sign.
    return QuoteExecArgument(programFolder() + "zalvisoma") + " %f";
}

std::string renderOurEntry(const std::vector<std::pair<std::string, std::string>>& types) {
    std::vector<std::string> mimes;
    for (const auto& t : types) {
        const std::string m = MimeTypeOfExtension(t.first);
        // Several extensions can share a type, as jpg, jpe and jpeg do with image/jpeg in the
        // built-in table; it is listed once.
        if (!contains(mimes, m)) mimes.push_back(m);
    }
    const std::string exec = execLine();
    std::string out;
    out += "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Version=1.4\n";
    out += "Name=翠屿观图\n";
    out += "Exec=" + exec + "\n";
    out += "Icon=image-x-generic\n";
    out += "Terminal=false\n";
    // An entry for opening files, not a menu item of its own.
    out += "NoDisplay=true\n";
    out += "MimeType=" + joinList(mimes) + "\n";
    out += "Actions=Open;\n";
    // These keys are the record that readOurTypes rebuilds the list from. They have to come before
    // the next group header, because parseDesktopEntry looks for them in [Desktop Entry] alone.
    for (const auto& t : types) out += std::string(kTypeKeyPrefix) + t.first + "=" + escapeValue(t.second) + "\n";
    out += "\n[Desktop Action Open]\n";
    out += std::string("Name=") + kOpenVerbText + "\n";
    out += "Exec=" + exec + "\n";
    return out;
}

// Our registered types as the entry lists them; Failed when the entry is there but unreadable.
ReadStatus readOurTypes(std::vector<std::pair<std::string, std::string>>& types) {
    // The list is empty after Missing and after Failed alike. A caller that means to write must
    // stop on Failed, or the types already registered would drop out of the entry.
    types.clear();
    std::string text;
    const ReadStatus r = readWhole(OurDesktopEntryPath(), text, kMaxListFileSize);
    if (r == ReadStatus::Ok) types = parseDesktopEntry(text).ourTypes;
    return r;
}

bool writeOurTypes(const std::vector<std::pair<std::string, std::string>>& types) {
    const std::string path = OurDesktopEntryPath();
    // With no type left the entry itself goes, and one that is already absent counts as success.
    if (types.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!ForceDirectories(ExtractFilePath(path))) return false;
    return writeWhole(path, renderOurEntry(types));
}

// File managers read the applications folder through the cache this tool makes; without it they
// read the entries themselves, so a missing tool is no failure.
void tellShell() {
    const std::string tool = FindProgram("update-desktop-database");
    if (tool.empty()) return;
    // While a TDesktopToolBatch lives this is queued, and an identical request already waiting is
    // not added again.
    runDesktopTool({tool, "-q", dataHome() + "applications"});
}

}  // namespace

// ---- The type table

void FillFileTypeTable(TRegString& Table) {
    // TableEntryExtension and TableEntryDescription take these texts apart at "(*." and the
    // closing parenthesis, so each new line needs that form. The blank before the parenthesis may
    // be absent, as in the tga line.
    Table = {
        "JPG images (*.jpg)",
        "JPE images (*.jpe)",
        "JPEG images (*.jpeg)",
        "Windows bitmaps (*.bmp)",
        "Portable network graphic images (*.png)",
        "CompuServe GIF Image (*.gif)",
        "PC TIF images (*.tif)",
        "Macintosh TIFF images (*.tiff)",
        "Icons (*.ico)",
        "Paintshop Pro images (*.psp)",
        "Device independant Windows bitmaps (*.dib)",
        "Truevision images(*.tga)",
        "Windows bitmaps (*.cut)",
        "Kodak Photo-CD images (*.pcd)",
        "Autodesk images (*.pic)",
        "Autodesk images (*.cel)",
        "Portable bitmap images (*.pbm)",
        "Portable gray map images (*.pgm)",
        "Portable pixel map images (*.ppm)",
        "Photoshop images (*.pdd)",
        "SGI black/white images (*.bw)",
        "SGI true color images (*.rgb)",
        "SGI true color images with alpha (*.rgba)",
        "Alias/Wavefront images (*.rla)",
        "Alias/Wavefront images (*.rpf)",
        "ZSoft Paintbrush images(*.pcc)",
        "GFI fax images (*.fax)",
        "Truevision images (*.icb)",
        "Truevision images (*.vda)",
        "Truevision images (*.vst)",
        "Truevision images (*.win)",
        "Run length encoded Windows bitmaps (*.rle)",
        "Windows enhanced meta files (*.emf)",
        "Windows metafiles (*.wmf)",
        "ZSoft Paintbrush images (*.pcx)",
        "Nikon Raw Format images (*.nef)",
        "Contax images (*.raw)",
        "Cannon Raw images (*.crw)",
        "Cannon Raw Format images (*.cr2)",
        "Sigma/Foveon X3 Raw images (*.x3f)",
        "Minolta Raw images (*.mrw)",
        "Olympus Raw Format images (*.orf)",
        "ZSoft Paintbrush images (*.pef)",
        "Raw Fujifilm images (*.raf)",
        "Sony Raw Format images (*.arw)",
        "Adobe Digital Negative (*.dng)",
    };
}

std::string TableEntryExtension(const std::string& entry) {
    const size_t open = entry.find("(*.");
    if (open == std::string::npos) return {};
    // For "Icons (*.ico)" open is 6, from is 9 and close is 12, which gives "ico". Text without
    // the opening mark or the closing parenthesis gives an empty string.
    const size_t from = open + 3;
    const size_t close = entry.find(')', from);
    if (close == std::string::npos) return {};
    return entry.substr(from, close - from);
}

std::string TableEntryDescription(const std::string& entry) {
    const size_t open = entry.find("(*.");
    // The blank before the parenthesis stays: "Icons (*.ico)" gives "Icons " with its trailing
    // blank. An entry without the mark is returned whole.
    return open == std::string::npos ? entry : entry.substr(0, open);
}

std::string GetWindowsKind() {
    // The answer is fixed; nothing about the running desktop enters into it.
    return "xp";
}

std::string FileTypeDescription(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (e == "jpg" || e == "jpeg" || e == "jpe") return "翠屿画坊JPEG图像";
    if (e == "bmp" || e == "dib") return "翠屿画坊BMP图像";
    if (e == "tif" || e == "tiff") return "翠屿画坊TIFF图像";
    // Extensions outside the groups above are named by their upper-case spelling, so "psp" gives
    // "翠屿画坊PSP图像".
    return "翠屿画坊" + UpperCase(ext) + "图像";
}

std::string MimeTypeOfExtension(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (auto m = globTypeOf(e)) return *m;
    if (auto m = builtInTypeOf(e)) return *m;
    // An extension neither source knows gets a name made from itself: "psp" becomes "image/x-psp".
    // RegisterFileType passes the same name to defineType, so our entry, the user's list and the
    // definition agree on it.
    return "image/x-" + e;
}

std::string UserMimeAppsPath() {
    // lookupDefault reads this file before all others, so a choice written here outranks those of
    // the system.
    return configHome() + "mimeapps.list";
}

std::string OurDesktopEntryPath() {
    return dataHome() + "applications/" + kOurDesktopId;
}

std::string QuoteExecArgument(const std::string& arg) {
    std::string quoted = "\"";
    for (const char c : arg) {
        // Inside double quotes the Exec syntax wants a backslash before these four characters,
        // while a percent sign is doubled so that it is not read as a field code. The path /a$b%c
        // becomes "/a\$b%%c" at this stage.
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    // The string escapes come last: a reader undoes them before it reads the quoting.
    return escapeValue(quoted);
}

std::string ExecDisplayText(const std::string& execValue) {
    // This undoes QuoteExecArgument in the opposite order: string escapes first, then quoting and
    // percent signs. An unescaped value of "/a\$b%%c" is shown as /a$b%c.
    const std::string v = unescapeValue(execValue);
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '"') {
            // The quotes themselves are dropped. Outside them a backslash is an ordinary character
            // and is kept, as is one inside them that does not precede one of the four characters
            // below.
            quoted = !quoted;
        } else if (quoted && c == '\\' && i + 1 < v.size() &&
                   (v[i + 1] == '"' || v[i + 1] == '`' || v[i + 1] == '$' || v[i + 1] == '\\')) {
            out += v[++i];
        } else if (c == '%') {
            if (i + 1 < v.size() && v[i + 1] == '%') out += '%';
            ++i;  // a field code, or a lone '%' at the end: neither is shown
        } else {
            out += c;
        }
    }
    return out;
}

// ---- Register, test, remove

bool IsAssociatedWithUs(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (!isPlainExtension(e)) return false;
    const std::string mime = MimeTypeOfExtension(e);
    const DefaultChoice choice = lookupDefault(mime);
    // Two things must hold: our id is the default in effect, and our entry still lists the type.
    // The test is by MIME type, so once jpg is registered, jpeg answers true as well if both map
    // to image/jpeg.
    if (choice.installedId != kOurDesktopId) return false;
    std::string text;
    if (readWhole(OurDesktopEntryPath(), text, kMaxListFileSize) != ReadStatus::Ok) return false;
    return contains(parseDesktopEntry(text).mimeTypes, mime);
}

bool CanRegisterFileType(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (!isPlainExtension(e)) return false;
    // The MIME databases are consulted just when the compiler is missing; with it, a type can be
    // defined if need be. RegisterFileType applies the same condition before it writes anything.
    return canDefineTypes() || !needsDefinition(e, MimeTypeOfExtension(e));
}

bool RegisterFileType(const std::string& ext) {
    // The steps are the user's list, our entry, then the definition. A false return leaves the
    // finished steps in place, and a repeated call goes through them afresh.
    const std::string e = LowerCase(ext);
    if (!isPlainExtension(e)) return false;
    const std::string description = FileTypeDescription(e);
    const std::string mime = MimeTypeOfExtension(e);
    // A type that no database defines is written only with a definition of ours: a choice for a
    // type that no file has would be an entry that nothing ever reads.
    if (!canDefineTypes() && needsDefinition(e, mime)) return false;

    // The per-user choice. A file that is there but cannot be read is never overwritten: its
    // content would be lost.
    const std::string listPath = UserMimeAppsPath();
    if (!ForceDirectories(ExtractFilePath(listPath))) return false;
    std::string text;
    // A missing file is no obstacle: readWhole leaves the text empty, the groups are added to
    // that, and the write creates the file.
    if (readWhole(listPath, text, kMaxListFileSize) == ReadStatus::Failed) return false;
    KeyFileText kf(text);
    bool changed = editList(kf, kDefaultGroup, mime, kOurDesktopId, true);
    // The call stands to the left of "||" so that it runs even when changed is already true; the
    // other way round the edit would be skipped.
    changed = editList(kf, kRemovedGroup, mime, kOurDesktopId, false) || changed;
    // Asking first keeps the user's order: editList with true would move an id that is already in
    // the list to the front.
    if (!contains(splitList(kf.Get(kAddedGroup, mime)), kOurDesktopId))
        changed = editList(kf, kAddedGroup, mime, kOurDesktopId, true) || changed;
    if (changed && !writeWhole(listPath, kf.Text())) return false;

    // Our class for the type, written anew.
    std::vector<std::pair<std::string, std::string>> types;
    // Going on with the empty list a failed read leaves would rewrite the entry with this one type
    // and lose the others.
    if (readOurTypes(types) == ReadStatus::Failed) return false;
    // An extension that is already recorded has its description replaced in place, so registering
    // it twice adds no second line.
    auto it = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.first == e; });
    if (it != types.end())
        it->second = description;
    else
        types.emplace_back(e, description);
    if (!writeOurTypes(types)) return false;
    // Where the desktop already knows the type, defineType succeeds without writing a definition.
    if (!defineType(e, mime, description, true)) return false;

    // This comes after the entry is written, so the cache is built from its new content.
    tellShell();
    return true;
}

bool RegisterFileTypes(const std::vector<std::string>& exts, std::string& failed) {
    failed.clear();
    // Each registration asks for the desktop's tools; the batch gathers the requests and its
    // destructor runs each distinct one once, also on the early return. If an outer batch is
    // alive, they wait for that one.
    TDesktopToolBatch batch;
    for (const auto& ext : exts) {
        if (!RegisterFileType(ext)) {
            // The first failure ends the loop. The extensions before it stay registered, and
            // failed holds the one that stopped it, spelled as the caller gave it.
            failed = ext;
            return false;
        }
    }
    return true;
}

bool UnregisterFileType(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (!isPlainExtension(e)) return false;
    const std::string mime = MimeTypeOfExtension(e);

    const std::string listPath = UserMimeAppsPath();
    std::string text;
    const ReadStatus listRead = readWhole(listPath, text, kMaxListFileSize);
    // Both files are read before either is changed, so an unreadable one ends the call with
    // nothing altered. A missing list is treated as an empty one.
    if (listRead == ReadStatus::Failed) return false;
    KeyFileText kf(text);
    // Noted before the edits below can remove it, because it becomes the return value.
    const bool hadChoice = kf.Get(kDefaultGroup, mime).has_value();

    std::vector<std::pair<std::string, std::string>> types;
    if (readOurTypes(types) == ReadStatus::Failed) return false;
    const size_t before = types.size();
    types.erase(std::remove_if(types.begin(), types.end(), [&](const auto& t) { return t.first == e; }), types.end());
    const bool entryChanged = types.size() != before;
    // The default belongs to the MIME type, not to the extension. If jpg goes while jpeg stays
    // registered and both are image/jpeg, our id must remain in the list or jpeg would lose its
    // default too.
    const bool stillOurs =
        std::any_of(types.begin(), types.end(), [&](const auto& t) { return MimeTypeOfExtension(t.first) == mime; });

    bool listChanged = false;
    if (!stillOurs) {
        listChanged = editList(kf, kDefaultGroup, mime, kOurDesktopId, false);
        // Again the edit is on the left of "||", so the second list is handled whatever the first
        // one returned.
        listChanged = editList(kf, kAddedGroup, mime, kOurDesktopId, false) || listChanged;
    }
    // The list is written before the entry, so our id has left this type's lists by the time the
    // entry file is rewritten or, with no type left, deleted.
    if (listChanged && !writeWhole(listPath, kf.Text())) return false;
    if (entryChanged && !writeOurTypes(types)) return false;
    // For a removal defineType finds the definition by extension and does not use the description,
    // hence the empty string.
    if (entryChanged && !defineType(e, mime, std::string(), false)) return false;
    if (listChanged || entryChanged) tellShell();
    // True means that the user's list had a default for the type before the call, whichever
    // program it named. False also stands for the failures above.
    return hadChoice;
}

std::string GetCurrentHandler(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (!isPlainExtension(e)) return kUnknownHandler;
    const DefaultChoice choice = lookupDefault(MimeTypeOfExtension(e));
    if (!choice.installedId.empty()) {
        // The texts are tried from the most readable down: the entry's name, its command line
        // without quoting and field codes, then the bare desktop id.
        if (!choice.entry.name.empty()) return choice.entry.name;
        const std::string exec = ExecDisplayText(choice.entry.exec);
        if (!exec.empty()) return exec;
        return choice.installedId;
    }
    // A default that names a program without an installed entry is still reported by its id, which
    // says more than "unknown".
    if (!choice.firstNamed.empty()) return choice.firstNamed;
    return kUnknownHandler;
}

bool HasShellVerb(const std::string& dottedExt, const std::string& verb) {
    // One verb is recognized, the editor's; any other text gives false before a file is read.
    if (verb != kEditorVerbText) return false;
    std::string e = LowerCase(dottedExt);
    // One leading dot is taken off, so ".psp" and "psp" are equal here, while "..psp" fails the
    // plain-extension test.
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    if (!isPlainExtension(e)) return false;
    const auto entry = installedEntry(kEditorDesktopId);
    // The verb needs a command to run, so an entry whose Exec is absent or blank counts as not
    // having it.
    if (!entry || Trim(entry->exec).empty()) return false;
    return contains(entry->mimeTypes, MimeTypeOfExtension(e));
}

// ---- The reminder's switch

std::string ReadTipRelatedShow() {
    try {
        const TIniFile ini(SettingsFilePath("ZalStudio.ini"));
        return ini.ReadString("TipRelatedNextTime", "bShow", "1");
    } catch (const Exception&) {
        // A settings file that cannot be read gives the same "1" as one without the key, so the
        // caller sees no difference.
        return "1";
    }
}

bool WriteTipRelatedShow(const std::string& value) {
    const std::string path = SettingsFilePath("ZalStudio.ini");
    try {
        // Throwing here sends a folder that cannot be made down the same path as a failed write:
        // the handler reports the reason and returns false.
        if (!ForceDirectories(ExtractFilePath(path))) throw EWriteError("无法创建文件夹 " + ExtractFilePath(path));
        TIniFile ini(path);
        ini.WriteString("TipRelatedNextTime", "bShow", value);
        return true;
    } catch (const Exception& e) {
        ReportSettingNotSaved(path, ErrorReason(e));
        return false;
    }
}

}  // namespace zv
