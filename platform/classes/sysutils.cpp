/*
 * Supplies ASCII text helpers, path splitting, integer parsing, printf formatting and file queries
 * as free functions without shared state. The functions that split off a name, folder or extension
 * agree on where the name begins through nameStart. Integer parsing is layered: StrToIntDef relies
 * on TryStrToInt, which relies on StrToInt64Def. The file functions report a failed system call
 * through their return value, not by an exception.
 */
#include "platform/classes/sysutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace zv {

namespace {
// Bytes outside a..z pass unchanged, so the parts of a multi-byte UTF-8 character are left whole.
char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
// Gives 2 for "a/b.c" and 0 for a bare name. For a path ending in '/' it gives the path's length,
// so the name part is empty.
size_t nameStart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}
}  // namespace

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = upperAscii(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lowerAscii(c);
    return r;
}

// Letters are folded to upper case, which puts '_' (95) after them. The unsigned casts place bytes
// from 128 up after ASCII whether or not char is signed. When one text is a prefix of the other,
// the shorter comes first.
int CompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(upperAscii(a[i]));
        const auto cb = static_cast<unsigned char>(upperAscii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

// Strips control characters as well as spaces. Without the unsigned casts, UTF-8 bytes could count
// as negative and be trimmed too.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

std::string ExtractFileExt(std::string_view path) {
    const size_t start = nameStart(path);
    const size_t dot = path.rfind('.');
    // A dot in a folder name does not count: in "a.b/c" the dot is at 1 and the name starts at 4.
    // For ".cfg" the whole name is the extension.
    if (dot == std::string_view::npos || dot < start) return {};
    return std::string(path.substr(dot));
}

std::string ExtractFilePath(std::string_view path) {
    return std::string(path.substr(0, nameStart(path)));
}

std::string ExtractFileName(std::string_view path) {
    return std::string(path.substr(nameStart(path)));
}

// ext must bring its own dot: "a.b/c" with ".txt" gives "a.b/c.txt". An empty ext removes the old
// extension.
std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const size_t start = nameStart(path);
    const size_t dot = path.rfind('.');
    std::string base(dot == std::string_view::npos || dot < start ? path : path.substr(0, dot));
    return base + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

// Stops at one character so that the root "/" does not turn into an empty path.
std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

std::string IntToStr(int64_t v) {
    return std::to_string(v);
}

int64_t StrToInt64Def(std::string_view text, int64_t def) {
    const std::string s = Trim(text);
    if (s.empty()) return def;
    size_t i = 0;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    // The sign is read before the prefix, so "-$10" gives -16. A prefix with no digits after it
    // gives the default.
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return def;
    unsigned long long v = 0;
    for (; i < s.size(); ++i) {
        int d;
        const char c = s[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return def;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > (1ULL << 63)) return def;
    }
    if (!neg && v > static_cast<unsigned long long>(INT64_MAX)) return def;
    // Negating in unsigned arithmetic lets the magnitude 2^63 become INT64_MIN without signed
    // overflow.
    return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Parses twice with different defaults: text that is not a number gives two different results,
// while a number gives the same one, even if it equals a default. out is left untouched on
// failure.
bool TryStrToInt(std::string_view s, int32_t& out) {
    const int64_t a = StrToInt64Def(s, INT64_MIN);
    const int64_t b = StrToInt64Def(s, INT64_MAX);
    if (a != b) return false;  // not a number
    if (a < INT32_MIN || a > INT32_MAX) return false;
    out = static_cast<int32_t>(a);
    return true;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
    int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring call uses up ap, so the writing call needs its own copy.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string r;
    if (n > 0) {
        // vsnprintf also writes a terminating zero; the extra byte makes room for it and is cut
        // off afterwards.
        r.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(r.data(), r.size(), fmt, ap2);
        r.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return r;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) {
    // unlink removes the name itself, so for a symbolic link the link goes and its target stays.
    return ::unlink(path.c_str()) == 0;
}

// Works upwards until a folder exists, then creates on the way back: "a/b/c" makes "a", "a/b" and
// "a/b/c". An empty parent (a relative first part) or a parent equal to the path ends the
// recursion.
bool ForceDirectories(const std::string& path) {
    const std::string p = ExcludeTrailingPathDelimiter(path);
    if (p.empty()) return false;
    if (DirectoryExists(p)) return true;
    const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(p));
    if (!parent.empty() && parent != p && !ForceDirectories(parent)) return false;
    // The folder may have been created by someone else since the check above; that counts as
    // success if it really is a folder.
    return ::mkdir(p.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(p));
}

int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

TFileIdentity FileIdentityOf(const std::string& path) {
    TFileIdentity id;
    struct stat st {};
    // The default Size of -1 remains on failure, so Exists() is false.
    if (::stat(path.c_str(), &st) != 0) return id;
    id.Device = static_cast<uint64_t>(st.st_dev);
    id.Inode = static_cast<uint64_t>(st.st_ino);
    id.Size = st.st_size;
    id.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

// Works on the text alone and does not look up links: "/a/./b/../c/" becomes "/a/c/". A relative
// path is returned unchanged if the current folder cannot be read.
std::string ExpandFileName(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::vector<char> buf(PATH_MAX + 1);
        if (::getcwd(buf.data(), buf.size()) == nullptr) return path;
        full = IncludeTrailingPathDelimiter(buf.data()) + path;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound includes full.size() so that i = j + 1 passes it after the last part. The empty
    // parts made by doubled or final slashes are skipped.
    while (i <= full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        const std::string part = full.substr(i, j - i);
        if (part == "..") {
            // ".." at the root has nothing to remove and is ignored.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string r;
    for (const auto& p : parts) {
        r += '/';
        r += p;
    }
    if (r.empty()) r = "/";
    if (full.size() > 1 && full.back() == '/' && r != "/") r += '/';
    return r;
}

}  // namespace zv
