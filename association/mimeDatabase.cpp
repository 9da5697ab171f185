#include "association/mimeDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "association/keyFileText.h"
#include "association/xdgFiles.h"
#include "platform/classes/sysutils.h"
#include "platform/system/launch.h"

namespace zv::assoc {

namespace {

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

}  // namespace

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

namespace {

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
    runDesktopTool({tool, dataHome() + "mime"});
}

// The lines of the "types" files of the MIME databases in the data folders; false when no folder
// has one.
bool readDatabaseTypes(std::vector<std::string>& lines) {
    bool any = false;
    for (const auto& d : allDataDirs()) {
        std::string text;
        if (readWhole(d + "mime/types", text, kMaxGlobFileSize) != ReadStatus::Ok) continue;
        any = true;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return any;
}

}  // namespace

bool needsDefinition(const std::string& e, const std::string& mime) {
    if (globTypeOf(e)) return false;
    std::vector<std::string> known;
    // Without any database the built-in table stands in for it.
    if (!readDatabaseTypes(known)) return !builtInTypeOf(e);
    return std::find(known.begin(), known.end(), mime) == known.end();
}

bool canDefineTypes() {
    return !FindProgram("update-mime-database").empty();
}

namespace {
std::mutex toolLock;
int batchDepth = 0;
std::vector<std::vector<std::string>> dueTools;  // in the order they were first asked for
}  // namespace

TDesktopToolBatch::TDesktopToolBatch() {
    std::lock_guard<std::mutex> lk(toolLock);
    ++batchDepth;
}

TDesktopToolBatch::~TDesktopToolBatch() {
    std::vector<std::vector<std::string>> run;
    {
        std::lock_guard<std::mutex> lk(toolLock);
        if (--batchDepth == 0) run.swap(dueTools);
    }
    for (const auto& argv : run) {
        std::string error, output;
        RunAndWait(argv, error, &output);
    }
}

void runDesktopTool(const std::vector<std::string>& argv) {
    {
        std::lock_guard<std::mutex> lk(toolLock);
        if (batchDepth > 0) {
            if (std::find(dueTools.begin(), dueTools.end(), argv) == dueTools.end()) dueTools.push_back(argv);
            return;
        }
    }
    std::string error, output;
    RunAndWait(argv, error, &output);
}

bool defineType(const std::string& e, const std::string& mime, const std::string& comment, bool add) {
    const std::string tool = FindProgram("update-mime-database");
    if (tool.empty()) return true;
    std::vector<DefinedType> types;
    if (readDefinedTypes(types) == ReadStatus::Failed) return !add;
    auto it = std::find_if(types.begin(), types.end(), [&](const DefinedType& t) { return t.ext == e; });
    if (add) {
        if (it != types.end() && it->mime == mime && it->comment == comment) return true;
        if (it == types.end() && !needsDefinition(e, mime)) return true;  // the desktop knows it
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

}  // namespace zv::assoc
