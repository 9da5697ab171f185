#include "association/zalReg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/classes/exceptions.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/safefile.h"
#include "platform/classes/sysutils.h"
#include "platform/system/launch.h"
#include "platform/system/paths.h"
#include "platform/system/paths.h"

namespace zv {

namespace {

constexpr const char* kDefaultGroup = "Default Applications";
constexpr const char* kAddedGroup = "Added Associations";
constexpr const char* kRemovedGroup = "Removed Associations";
constexpr const char* kEntryGroup = "Desktop Entry";
constexpr const char* kTypeKeyPrefix = "X-ZalVisoma-Type-";
constexpr const char* kEditorDesktopId = "zalstudio.desktop";
constexpr const char* kUnknownHandler = "未知";

// Text files we read are small; anything larger than this is not a file we wrote or can edit.
constexpr size_t kMaxListFileSize = 16u << 20;
constexpr size_t kMaxGlobFileSize = 32u << 20;

// ---- Folders of the XDG Base Directory standard

std::string envFolder(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v == '/') return IncludeTrailingPathDelimiter(v);
    return {};
}

std::vector<std::string> envFolderList(const char* name, const char* def) {
    const char* v = std::getenv(name);
    std::string all = (v && *v) ? v : def;
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        // Relative entries are invalid by the standard and are ignored.
        if (!item.empty() && item[0] == '/') out.push_back(IncludeTrailingPathDelimiter(item));
        start = end + 1;
    }
    return out;
}

std::string configHome() {
    const std::string v = envFolder("XDG_CONFIG_HOME");
    return v.empty() ? HomeFolder() + ".config/" : v;
}
std::string dataHome() {
    const std::string v = envFolder("XDG_DATA_HOME");
    return v.empty() ? HomeFolder() + ".local/share/" : v;
}
std::vector<std::string> configDirs() {
    return envFolderList("XDG_CONFIG_DIRS", "/etc/xdg");
}
std::vector<std::string> dataDirs() {
    return envFolderList("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
}

// The data folders in the order they are searched: the user's first.
std::vector<std::string> allDataDirs() {
    std::vector<std::string> dirs{dataHome()};
    for (const auto& d : dataDirs()) dirs.push_back(d);
    return dirs;
}

// ---- Whole-file reading and writing

enum class ReadStatus { Ok, Missing, Failed };

ReadStatus readWhole(const std::string& path, std::string& out, size_t cap) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > cap) {
        ::close(fd);
        return ReadStatus::Failed;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > cap) {
            ::close(fd);
            return ReadStatus::Failed;
        }
    }
    ::close(fd);
    return ReadStatus::Ok;
}

// Writes through a temporary file and a rename. A mimeapps.list that is a link to a file kept
// elsewhere (a dotfiles folder) is written at the link's target, so the link stays a link.
bool writeWhole(const std::string& path, const std::string& text) {
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) return false;
        target = resolved;
    }
    try {
        WriteFileAtomic(target, text);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// ---- Key files (mimeapps.list, desktop entries), edited line by line

std::string stripCr(const std::string& line) {
    if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
    return line;
}

// Lines are read as GLib reads key files: leading blanks do not count, blanks around '=' neither.
std::string lineText(const std::string& raw) {
    std::string line = stripCr(raw);
    size_t b = 0;
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
    return line.substr(b);
}

bool parseGroupLine(const std::string& raw, std::string& name) {
    std::string line = lineText(raw);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    name = line.substr(1, line.size() - 2);
    return true;
}

bool parseKeyLine(const std::string& raw, std::string& key, std::string& value) {
    const std::string line = lineText(raw);
    if (line.empty() || line[0] == '#' || line[0] == '[') return false;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    size_t v = eq + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    value = line.substr(v);
    return !key.empty();
}

// The lines of a key file; changes touch only the lines of the keys they name. Group and key names
// compare exactly, as the Desktop Entry standard has them. Readers merge groups given twice and
// take the last of a key given twice, and so does this.
class KeyFileText {
public:
    explicit KeyFileText(const std::string& text) {
        finalNewline_ = text.empty() || text.back() == '\n';
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines_.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }

    std::optional<std::string> Get(const std::string& group, const std::string& key) const {
        const std::vector<size_t> at = findKey(group, key);
        if (at.empty()) return std::nullopt;
        std::string k, v;
        parseKeyLine(lines_[at.back()], k, v);
        return v;
    }

    std::vector<std::pair<std::string, std::string>> Entries(const std::string& group) const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& [from, to] : groupRanges(group)) {
            for (size_t i = from; i < to; ++i) {
                std::string k, v;
                if (parseKeyLine(lines_[i], k, v)) out.emplace_back(k, v);
            }
        }
        return out;
    }

    void Set(const std::string& group, const std::string& key, const std::string& value) {
        const std::string line = key + "=" + value;
        const std::vector<size_t> at = findKey(group, key);
        if (!at.empty()) {
            // Earlier lines of the key go: the value is then the same to every reader.
            lines_[at.back()] = line;
            for (size_t i = at.size() - 1; i-- > 0;) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at[i]));
            return;
        }
        const auto ranges = groupRanges(group);
        if (ranges.empty()) {
            if (!lines_.empty() && !lineText(lines_.back()).empty()) lines_.emplace_back();
            lines_.push_back("[" + group + "]");
            lines_.push_back(line);
            return;
        }
        // After the group's last non-blank line, so blank lines between groups stay where they are.
        const auto [from, to] = ranges.front();
        size_t insertAt = to;
        while (insertAt > from && lineText(lines_[insertAt - 1]).empty()) --insertAt;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    }

    // Every line of the key goes, so that no earlier one takes effect instead. A group left with
    // nothing but blank lines goes too, with the blank line that set it apart.
    void Remove(const std::string& group, const std::string& key) {
        const std::vector<size_t> at = findKey(group, key);
        if (at.empty()) return;
        for (auto it = at.rbegin(); it != at.rend(); ++it)
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*it));
        const auto ranges = groupRanges(group);
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
            const auto [from, to] = *it;
            bool blank = true;
            for (size_t i = from; i < to && blank; ++i) blank = lineText(lines_[i]).empty();
            if (!blank) continue;
            size_t start = from - 1;  // the header
            if (start > 0 && lineText(lines_[start - 1]).empty()) --start;
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(start),
                         lines_.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }

    std::string Text() const {
        std::string out;
        for (size_t i = 0; i < lines_.size(); ++i) {
            out += lines_[i];
            if (i + 1 < lines_.size() || finalNewline_) out += '\n';
        }
        return out;
    }

private:
    std::vector<std::string> lines_;
    bool finalNewline_ = true;

    // The key lines of every group of that name: [first line after the header, next header).
    std::vector<std::pair<size_t, size_t>> groupRanges(const std::string& group) const {
        std::vector<std::pair<size_t, size_t>> out;
        for (size_t i = 0; i < lines_.size(); ++i) {
            std::string name;
            if (!parseGroupLine(lines_[i], name) || name != group) continue;
            size_t end = i + 1;
            std::string other;
            while (end < lines_.size() && !parseGroupLine(lines_[end], other)) ++end;
            out.emplace_back(i + 1, end);
            i = end - 1;
        }
        return out;
    }

    // The lines of the key in file order.
    std::vector<size_t> findKey(const std::string& group, const std::string& key) const {
        std::vector<size_t> out;
        for (const auto& [from, to] : groupRanges(group)) {
            for (size_t i = from; i < to; ++i) {
                std::string k, v;
                if (parseKeyLine(lines_[i], k, v) && k == key) out.push_back(i);
            }
        }
        return out;
    }
};

std::vector<std::string> splitList(const std::optional<std::string>& value) {
    std::vector<std::string> out;
    if (!value) return out;
    size_t start = 0;
    const std::string& s = *value;
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        std::string item = Trim(s.substr(start, end - start));
        if (!item.empty()) out.push_back(std::move(item));
        start = end + 1;
    }
    return out;
}

std::string joinList(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += i + ";";
    return out;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Puts item first in the group's list for key, or takes it out; an emptied list loses its key.
// True when the file changed.
bool editList(KeyFileText& kf, const char* group, const std::string& key, const std::string& item, bool first) {
    std::vector<std::string> ids = splitList(kf.Get(group, key));
    const std::vector<std::string> before = ids;
    ids.erase(std::remove(ids.begin(), ids.end(), item), ids.end());
    if (first) ids.insert(ids.begin(), item);
    if (ids == before) return false;
    if (ids.empty())
        kf.Remove(group, key);
    else
        kf.Set(group, key, joinList(ids));
    return true;
}

// The string escapes of the Desktop Entry standard: \s \n \t \r \\.
std::string unescapeValue(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 >= v.size()) {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        switch (c) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += c;
        }
    }
    return out;
}

std::string escapeValue(const std::string& v) {
    std::string out;
    for (const char c : v) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// ---- Desktop entries

struct DesktopEntry {
    std::string name;  // in the user's language when the entry has it
    std::string exec;  // as written in the file, escapes and quoting included
    std::vector<std::string> mimeTypes;
    bool hidden = false;
    std::vector<std::pair<std::string, std::string>> ourTypes;  // extension, description
};

bool isPlainExtension(const std::string& ext) {
    if (ext.empty() || ext.size() > 16) return false;
    return std::all_of(ext.begin(), ext.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The Name keys to try for the user's language, best first: "Name[zh_CN]", then "Name[zh]"
// (LC_ALL, LC_MESSAGES, LANG, as the Desktop Entry standard reads them; encoding and modifier
// dropped).
std::vector<std::string> localeNameKeys() {
    std::string loc;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            loc = v;
            break;
        }
    }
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
    size_t nameRank = localNames.size() + 1;  // lower is better; the plain Name ranks last
    for (const auto& [k, v] : kf.Entries(kEntryGroup)) {
        const auto local = std::find(localNames.begin(), localNames.end(), k);
        const size_t rank = local != localNames.end() ? static_cast<size_t>(local - localNames.begin())
                            : k == "Name"             ? localNames.size()
                                                      : nameRank;
        if (rank < nameRank) {
            const std::string name = unescapeValue(v);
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
            if (isPlainExtension(ext)) e.ourTypes.emplace_back(ext, unescapeValue(v));
        }
    }
    return e;
}

// A desktop-file id names a file in an applications folder; a '-' may stand for a subfolder
// ("kde4-viewer.desktop" is kde4/viewer.desktop). The first folder that has it wins, even when the
// entry there is hidden: a hidden entry of the user's hides the system's one.
std::string findDesktopFile(const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') return {};
    for (const auto& base : allDataDirs()) {
        const std::string dir = base + "applications/";
        if (FileExists(dir + id)) return dir + id;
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

struct DefaultChoice {
    std::string firstNamed;   // the first id any file names for the type
    std::string installedId;  // the first of them that is installed
    DesktopEntry entry;
};

DefaultChoice lookupDefault(const std::string& mime) {
    std::vector<std::string> files{configHome() + "mimeapps.list"};
    for (const auto& d : configDirs()) files.push_back(d + "mimeapps.list");
    const std::vector<std::string> data = allDataDirs();
    for (const auto& d : data) files.push_back(d + "applications/mimeapps.list");
    // The older name of the defaults, read after every mimeapps.list.
    for (const auto& d : data) files.push_back(d + "applications/defaults.list");

    DefaultChoice c;
    for (const auto& f : files) {
        std::string text;
        if (readWhole(f, text, kMaxListFileSize) != ReadStatus::Ok) continue;
        const KeyFileText kf(text);
        for (const auto& id : splitList(kf.Get(kDefaultGroup, mime))) {
            if (c.firstNamed.empty()) c.firstNamed = id;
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
    return AppPath.empty() ? ProgramFolder() : IncludeTrailingPathDelimiter(AppPath);
}

std::string execLine() {
    return QuoteExecArgument(programFolder() + "zalvisoma") + " %f";
}

std::string renderOurEntry(const std::vector<std::pair<std::string, std::string>>& types) {
    std::vector<std::string> mimes;
    for (const auto& t : types) {
        const std::string m = MimeTypeOfExtension(t.first);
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
    for (const auto& t : types) out += std::string(kTypeKeyPrefix) + t.first + "=" + escapeValue(t.second) + "\n";
    out += "\n[Desktop Action Open]\n";
    out += std::string("Name=") + kOpenVerbText + "\n";
    out += "Exec=" + exec + "\n";
    return out;
}

// Our registered types as the entry lists them; Failed when the entry is there but unreadable.
ReadStatus readOurTypes(std::vector<std::pair<std::string, std::string>>& types) {
    types.clear();
    std::string text;
    const ReadStatus r = readWhole(OurDesktopEntryPath(), text, kMaxListFileSize);
    if (r == ReadStatus::Ok) types = parseDesktopEntry(text).ourTypes;
    return r;
}

bool writeOurTypes(const std::vector<std::pair<std::string, std::string>>& types) {
    const std::string path = OurDesktopEntryPath();
    if (types.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!ForceDirectories(ExtractFilePath(path))) return false;
    return writeWhole(path, renderOurEntry(types));
}

// File managers read the applications folder through the cache this tool makes; without it they
// read the entries themselves, so a missing tool is no failure.
void tellShell() {
    const std::string tool = FindProgram("update-desktop-database");
    if (tool.empty()) return;
    std::string error;
    RunAndWait({tool, "-q", dataHome() + "applications"}, error);
}

// ---- The glob tables of shared-mime-info

struct GlobHit {
    int weight;
    std::string mime;
    bool caseSensitive;
    std::string pattern;  // the extension as the table spells it
};

struct GlobCache {
    std::mutex lock;
    std::string signature;  // the files read and their sizes and times: a change reads them again
    std::map<std::string, std::vector<GlobHit>> byExt;  // lower-case extension
};

GlobCache& globCache() {
    static GlobCache c;
    return c;
}

void parseGlobs2(const std::string& text, std::map<std::string, std::vector<GlobHit>>& byExt,
                 const std::vector<std::string>& maskedTypes, std::vector<std::string>& noGlobTypes) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = stripCr(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // weight:type:glob[:flags[:...]]
        const size_t a = line.find(':');
        if (a == std::string::npos) continue;
        const size_t b = line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const size_t c = line.find(':', b + 1);
        const std::string mime = line.substr(a + 1, b - a - 1);
        const std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
        const std::string flags = c == std::string::npos ? std::string() : line.substr(c + 1);
        if (mime.empty() || mime.find('/') == std::string::npos) continue;
        if (glob == "__NOGLOBS__") {
            noGlobTypes.push_back(mime);
            continue;
        }
        if (contains(maskedTypes, mime)) continue;
        if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') continue;
        const std::string ext = glob.substr(2);
        if (ext.find_first_of("*?[") != std::string::npos) continue;
        const int32_t weight = StrToIntDef(line.substr(0, a), 50);
        const bool cs = flags.find("cs") != std::string::npos;
        byExt[LowerCase(ext)].push_back({weight, mime, cs, ext});
    }
}

void refreshGlobs(GlobCache& cache) {
    std::vector<std::string> files;
    std::string signature;
    for (const auto& d : allDataDirs()) {
        const std::string f = d + "mime/globs2";
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) continue;
        files.push_back(f);
        signature += f + '\0' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                     std::to_string(st.st_mtim.tv_nsec) + '\0';
    }
    if (signature == cache.signature && !signature.empty()) return;
    cache.signature = signature;
    cache.byExt.clear();
    // The user's tables come first; a type that a folder marks __NOGLOBS__ loses the globs of the
    // folders after it.
    std::vector<std::string> masked;
    for (const auto& f : files) {
        std::string text;
        if (readWhole(f, text, kMaxGlobFileSize) != ReadStatus::Ok) continue;
        std::vector<std::string> noGlobs;
        parseGlobs2(text, cache.byExt, masked, noGlobs);
        masked.insert(masked.end(), noGlobs.begin(), noGlobs.end());
    }
}

// Used when no glob table can be read: what shared-mime-info gives these extensions.
struct BuiltInType {
    const char* ext;
    const char* mime;
};
constexpr BuiltInType kBuiltInTypes[] = {
    {"jpg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"bmp", "image/bmp"},
    {"dib", "image/bmp"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ico", "image/vnd.microsoft.icon"},
    {"tga", "image/x-tga"},
    {"icb", "image/x-tga"},
    {"vda", "image/x-tga"},
    {"vst", "image/x-tga"},
    {"pcd", "image/x-photo-cd"},
    {"pbm", "image/x-portable-bitmap"},
    {"pgm", "image/x-portable-graymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"rgb", "image/x-rgb"},
    {"rle", "image/rle"},
    {"emf", "image/emf"},
    {"wmf", "image/wmf"},
    {"pcx", "image/vnd.zbrush.pcx"},
    {"nef", "image/x-nikon-nef"},
    {"raw", "image/x-panasonic-rw"},
    {"crw", "image/x-canon-crw"},
    {"cr2", "image/x-canon-cr2"},
    {"x3f", "image/x-sigma-x3f"},
    {"mrw", "image/x-minolta-mrw"},
    {"orf", "image/x-olympus-orf"},
    {"pef", "image/x-pentax-pef"},
    {"raf", "image/x-fuji-raf"},
    {"arw", "image/x-sony-arw"},
    {"dng", "image/x-adobe-dng"},
};

// The type the glob tables give a lower-case extension: the highest weight, between equal weights
// a picture type, then the first listed.
std::optional<std::string> globTypeOf(const std::string& e) {
    GlobCache& cache = globCache();
    std::lock_guard<std::mutex> lk(cache.lock);
    refreshGlobs(cache);
    const auto it = cache.byExt.find(e);
    if (it == cache.byExt.end()) return std::nullopt;
    const GlobHit* best = nullptr;
    for (const auto& h : it->second) {
        // A case-sensitive glob matches only the spelling it gives; ours is lower case.
        if (h.caseSensitive && h.pattern != e) continue;
        if (!best || h.weight > best->weight) {
            best = &h;
        } else if (h.weight == best->weight && best->mime.compare(0, 6, "image/") != 0 &&
                   h.mime.compare(0, 6, "image/") == 0) {
            best = &h;
        }
    }
    if (!best) return std::nullopt;
    return best->mime;
}

std::optional<std::string> builtInTypeOf(const std::string& e) {
    for (const auto& t : kBuiltInTypes)
        if (e == t.ext) return std::string(t.mime);
    return std::nullopt;
}

// ---- Types the desktop does not know
//
// A file manager opens a file by its MIME type, and an extension no MIME package defines (psp,
// cut, pic...) has none: registering it would name a program for a type no file has. For those
// we install a small MIME package of our own in the user's MIME database, defining the type under
// the name MimeTypeOfExtension gives it, with our description as its comment, and compile the
// database with update-mime-database. Only extensions that neither the glob tables nor the
// built-in table know are defined, and each goes again with its registration.

struct DefinedType {
    std::string ext, mime, comment;
};

std::string mimePackagePath() {
    return dataHome() + "mime/packages/zalvisoma.xml";
}

std::string xmlEscape(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string xmlUnescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            const std::pair<const char*, char> names[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
            bool done = false;
            for (const auto& [name, c] : names) {
                const size_t n = std::char_traits<char>::length(name);
                if (s.compare(i, n, name) == 0) {
                    out += c;
                    i += n - 1;
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        out += s[i];
    }
    return out;
}

// The text between open and close after from, moving from past it; nullopt when absent.
std::optional<std::string> between(const std::string& text, size_t& from, const std::string& open,
                                   const std::string& close, size_t limit) {
    const size_t a = text.find(open, from);
    if (a == std::string::npos || a >= limit) return std::nullopt;
    const size_t b = text.find(close, a + open.size());
    if (b == std::string::npos || b > limit) return std::nullopt;
    from = b + close.size();
    return text.substr(a + open.size(), b - a - open.size());
}

// Reads back the package we wrote: one <mime-type> with a comment and one "*.ext" glob per type.
ReadStatus readDefinedTypes(std::vector<DefinedType>& types) {
    types.clear();
    std::string text;
    const ReadStatus r = readWhole(mimePackagePath(), text, kMaxListFileSize);
    if (r != ReadStatus::Ok) return r;
    size_t pos = 0;
    for (;;) {
        const size_t start = text.find("<mime-type type=\"", pos);
        if (start == std::string::npos) break;
        const size_t end = text.find("</mime-type>", start);
        if (end == std::string::npos) break;
        size_t at = start;
        const auto mime = between(text, at, "<mime-type type=\"", "\"", end);
        size_t c = at;
        const auto comment = between(text, c, "<comment>", "</comment>", end);
        size_t g = at;
        const auto glob = between(text, g, "<glob pattern=\"*.", "\"", end);
        if (mime && glob && isPlainExtension(*glob))
            types.push_back({*glob, xmlUnescape(*mime), comment ? xmlUnescape(*comment) : std::string()});
        pos = end + 1;
    }
    return ReadStatus::Ok;
}

bool writeDefinedTypes(const std::vector<DefinedType>& types) {
    const std::string path = mimePackagePath();
    if (types.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const auto& t : types) {
        out += "  <mime-type type=\"" + xmlEscape(t.mime) + "\">\n";
        out += "    <comment>" + xmlEscape(t.comment) + "</comment>\n";
        out += "    <generic-icon name=\"image-x-generic\"/>\n";
        out += "    <glob pattern=\"*." + t.ext + "\"/>\n";
        out += "  </mime-type>\n";
    }
    out += "</mime-info>\n";
    if (!ForceDirectories(ExtractFilePath(path))) return false;
    return writeWhole(path, out);
}

void compileMimeDatabase(const std::string& tool) {
    std::string error, output;
    RunAndWait({tool, dataHome() + "mime"}, error, &output);
}

// Defines ext's type (add) or takes our definition away (!add). False when the package cannot be
// written; a missing compiler leaves everything as it is.
bool defineType(const std::string& e, const std::string& mime, const std::string& comment, bool add) {
    const std::string tool = FindProgram("update-mime-database");
    if (tool.empty()) return true;
    std::vector<DefinedType> types;
    if (readDefinedTypes(types) == ReadStatus::Failed) return !add;
    auto it = std::find_if(types.begin(), types.end(), [&](const DefinedType& t) { return t.ext == e; });
    if (add) {
        if (it != types.end() && it->mime == mime && it->comment == comment) return true;
        if (it == types.end() && (globTypeOf(e) || builtInTypeOf(e))) return true;  // the desktop knows it
        if (it != types.end())
            *it = {e, mime, comment};
        else
            types.push_back({e, mime, comment});
    } else {
        if (it == types.end()) return true;
        types.erase(it);
    }
    if (!writeDefinedTypes(types)) return false;
    compileMimeDatabase(tool);
    return true;
}

// ---- The switch file

std::string perUserIniPath() {
    return configHome() + "ZalVisoma/ZalStudio.ini";
}

}  // namespace

// ---- The type table

void FillFileTypeTable(TRegString& Table) {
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
    const size_t from = open + 3;
    const size_t close = entry.find(')', from);
    if (close == std::string::npos) return {};
    return entry.substr(from, close - from);
}

std::string TableEntryDescription(const std::string& entry) {
    const size_t open = entry.find("(*.");
    return open == std::string::npos ? entry : entry.substr(0, open);
}

std::string GetWindowsKind() {
    return "xp";
}

std::string FileTypeDescription(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (e == "jpg" || e == "jpeg" || e == "jpe") return "翠屿画坊JPEG图像";
    if (e == "bmp" || e == "dib") return "翠屿画坊BMP图像";
    if (e == "tif" || e == "tiff") return "翠屿画坊TIFF图像";
    return "翠屿画坊" + UpperCase(ext) + "图像";
}

std::string MimeTypeOfExtension(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (auto m = globTypeOf(e)) return *m;
    if (auto m = builtInTypeOf(e)) return *m;
    return "image/x-" + e;
}

std::string UserMimeAppsPath() {
    return configHome() + "mimeapps.list";
}

std::string OurDesktopEntryPath() {
    return dataHome() + "applications/" + kOurDesktopId;
}

std::string QuoteExecArgument(const std::string& arg) {
    std::string quoted = "\"";
    for (const char c : arg) {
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
    const std::string v = unescapeValue(execValue);
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '"') {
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
    if (choice.installedId != kOurDesktopId) return false;
    std::string text;
    if (readWhole(OurDesktopEntryPath(), text, kMaxListFileSize) != ReadStatus::Ok) return false;
    return contains(parseDesktopEntry(text).mimeTypes, mime);
}

bool RegisterFileType(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (!isPlainExtension(e)) return false;
    const std::string description = FileTypeDescription(e);
    const std::string mime = MimeTypeOfExtension(e);

    // The per-user choice. A file that is there but cannot be read is never overwritten: its
    // content would be lost.
    const std::string listPath = UserMimeAppsPath();
    if (!ForceDirectories(ExtractFilePath(listPath))) return false;
    std::string text;
    if (readWhole(listPath, text, kMaxListFileSize) == ReadStatus::Failed) return false;
    KeyFileText kf(text);
    bool changed = editList(kf, kDefaultGroup, mime, kOurDesktopId, true);
    changed = editList(kf, kRemovedGroup, mime, kOurDesktopId, false) || changed;
    if (!contains(splitList(kf.Get(kAddedGroup, mime)), kOurDesktopId))
        changed = editList(kf, kAddedGroup, mime, kOurDesktopId, true) || changed;
    if (changed && !writeWhole(listPath, kf.Text())) return false;

    // Our class for the type, written anew.
    std::vector<std::pair<std::string, std::string>> types;
    if (readOurTypes(types) == ReadStatus::Failed) return false;
    auto it = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.first == e; });
    if (it != types.end())
        it->second = description;
    else
        types.emplace_back(e, description);
    if (!writeOurTypes(types)) return false;
    if (!defineType(e, mime, description, true)) return false;

    tellShell();
    return true;
}

bool UnregisterFileType(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (!isPlainExtension(e)) return false;
    const std::string mime = MimeTypeOfExtension(e);

    const std::string listPath = UserMimeAppsPath();
    std::string text;
    const ReadStatus listRead = readWhole(listPath, text, kMaxListFileSize);
    if (listRead == ReadStatus::Failed) return false;
    KeyFileText kf(text);
    const bool hadChoice = kf.Get(kDefaultGroup, mime).has_value();

    std::vector<std::pair<std::string, std::string>> types;
    if (readOurTypes(types) == ReadStatus::Failed) return false;
    const size_t before = types.size();
    types.erase(std::remove_if(types.begin(), types.end(), [&](const auto& t) { return t.first == e; }), types.end());
    const bool entryChanged = types.size() != before;
    const bool stillOurs =
        std::any_of(types.begin(), types.end(), [&](const auto& t) { return MimeTypeOfExtension(t.first) == mime; });

    bool listChanged = false;
    if (!stillOurs) {
        listChanged = editList(kf, kDefaultGroup, mime, kOurDesktopId, false);
        listChanged = editList(kf, kAddedGroup, mime, kOurDesktopId, false) || listChanged;
    }
    if (listChanged && !writeWhole(listPath, kf.Text())) return false;
    if (entryChanged && !writeOurTypes(types)) return false;
    if (entryChanged && !defineType(e, mime, std::string(), false)) return false;
    if (listChanged || entryChanged) tellShell();
    return hadChoice;
}

std::string GetCurrentHandler(const std::string& ext) {
    const std::string e = LowerCase(ext);
    if (!isPlainExtension(e)) return kUnknownHandler;
    const DefaultChoice choice = lookupDefault(MimeTypeOfExtension(e));
    if (!choice.installedId.empty()) {
        if (!choice.entry.name.empty()) return choice.entry.name;
        const std::string exec = ExecDisplayText(choice.entry.exec);
        if (!exec.empty()) return exec;
        return choice.installedId;
    }
    if (!choice.firstNamed.empty()) return choice.firstNamed;
    return kUnknownHandler;
}

bool HasShellVerb(const std::string& dottedExt, const std::string& verb) {
    if (verb != kEditorVerbText) return false;
    std::string e = LowerCase(dottedExt);
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    if (!isPlainExtension(e)) return false;
    const auto entry = installedEntry(kEditorDesktopId);
    if (!entry || Trim(entry->exec).empty()) return false;
    return contains(entry->mimeTypes, MimeTypeOfExtension(e));
}

// ---- The reminder's switch

std::string ReadTipRelatedShow() {
    const std::string perUser = perUserIniPath();
    const std::string path = FileExists(perUser) ? perUser : programFolder() + "ZalStudio.ini";
    try {
        const TIniFile ini(path);
        return ini.ReadString("TipRelatedNextTime", "bShow", "1");
    } catch (const Exception&) {
        return "1";
    }
}

bool WriteTipRelatedShow(const std::string& value) {
    const std::string perUser = perUserIniPath();
    std::string path;
    if (FileExists(perUser)) {
        path = perUser;
    } else if (::access(programFolder().c_str(), W_OK) == 0) {
        path = programFolder() + "ZalStudio.ini";
    } else {
        if (!ForceDirectories(ExtractFilePath(perUser))) return false;
        path = perUser;
    }
    try {
        TIniFile ini(path);
        ini.WriteString("TipRelatedNextTime", "bShow", value);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace zv
