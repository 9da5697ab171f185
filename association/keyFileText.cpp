/*
 * Reads single lines of a key file, with "[group]" and "key=value" lines, and edits the semicolon
 * lists kept as values. Both line parsers start from lineText; editList takes a value through
 * splitList, changes it and writes it back through joinList.
 */
#include "association/keyFileText.h"

#include <algorithm>

#include "platform/classes/sysutils.h"

namespace zv::assoc {

std::string stripCr(const std::string& line) {
    if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
    return line;
}

// Trailing blanks stay, because in a key line they belong to the value.
std::string lineText(const std::string& raw) {
    std::string line = stripCr(raw);
    size_t b = 0;
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
    return line.substr(b);
}

bool parseGroupLine(const std::string& raw, std::string& name) {
    std::string line = lineText(raw);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // The size test comes first, so front and back are not called on an empty line. "[]" is
    // accepted with an empty name.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    name = line.substr(1, line.size() - 2);
    return true;
}

// Splits at the first '=': "Exec = a=b" gives "Exec" and "a=b". A line like "=x" returns false but
// has already overwritten key and value.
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

std::vector<std::string> splitList(const std::optional<std::string>& value) {
    std::vector<std::string> out;
    if (!value) return out;
    size_t start = 0;
    const std::string& s = *value;
    // The bound includes the size, so the end of the text gets a pass too; its empty item is
    // dropped. "a; ;b;" gives "a" and "b".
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

// Removes every copy of item, then puts it in front when first is true: "a;b;" with "b" becomes
// "b;a;". Returns whether the list changed; a missing final ';' alone is no change.
bool editList(KeyFileText& kf, const char* group, const std::string& key, const std::string& item, bool first) {
    std::vector<std::string> ids = splitList(kf.Get(group, key));
    const std::vector<std::string> before = ids;
    ids.erase(std::remove(ids.begin(), ids.end(), item), ids.end());
    if (first) ids.insert(ids.begin(), item);
    if (ids == before) return false;
    // Reached only when removing, as first leaves at least one item; the key goes rather than
    // staying with an empty value.
    if (ids.empty())
        kf.Remove(group, key);
    else
        kf.Set(group, key, joinList(ids));
    return true;
}

std::string unescapeValue(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A lone backslash at the end is kept as it is.
        if (v[i] != '\\' || i + 1 >= v.size()) {
            out += v[i];
            continue;
        }
        // Both characters are consumed together, so an escaped backslash followed by n gives a
        // backslash and an n, not a line break.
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

// unescapeValue restores the text written here exactly. Spaces are written plainly, although "\s"
// is understood when reading.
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

}  // namespace zv::assoc
