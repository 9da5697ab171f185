#pragma once
// Key files (mimeapps.list, desktop entries) read as GLib reads them and edited line by line, and
// the ";"-separated lists and string escapes of their values. Internal to association/.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::assoc {

std::string stripCr(const std::string& line);
// Lines are read as GLib reads key files: leading blanks do not count, blanks around '=' neither.
std::string lineText(const std::string& raw);
bool parseGroupLine(const std::string& raw, std::string& name);
bool parseKeyLine(const std::string& raw, std::string& key, std::string& value);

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

// The items of a ";"-separated list, blanks trimmed and empty items dropped; and back.
std::vector<std::string> splitList(const std::optional<std::string>& value);
std::string joinList(const std::vector<std::string>& items);
bool contains(const std::vector<std::string>& items, const std::string& item);
// Puts item first in the group's list for key, or takes it out; an emptied list loses its key.
// True when the file changed.
bool editList(KeyFileText& kf, const char* group, const std::string& key, const std::string& item, bool first);
// The string escapes of the Desktop Entry standard: \s \n \t \r \\.
std::string unescapeValue(const std::string& v);
std::string escapeValue(const std::string& v);

}  // namespace zv::assoc
