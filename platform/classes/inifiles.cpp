#include "platform/classes/inifiles.h"

#include "platform/classes/encoding.h"
#include "platform/classes/safefile.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"

namespace zv {

TCustomIniFile::TCustomIniFile(std::string fileName) : fileName_(std::move(fileName)) {
    load();
}

void TCustomIniFile::load() {
    sections_.clear();
    sections_.push_back(Section{});
    std::string text;
    try {
        const std::vector<uint8_t> bytes = ReadFileBytes(fileName_);
        text = DecodeText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const Exception&) {
        return;  // a missing or unreadable file reads as empty
    }
    TStringList lines;
    lines.SetText(text);
    for (const std::string& raw : lines) {
        const std::string t = Trim(raw);
        if (t.size() >= 2 && t.front() == '[') {
            const size_t close = t.find(']');
            if (close != std::string::npos) {
                sections_.push_back(Section{Trim(std::string_view(t).substr(1, close - 1)), {}});
                continue;
            }
        }
        Line line;
        line.raw = raw;
        const size_t eq = t.find('=');
        if (!t.empty() && t[0] != ';' && eq != std::string::npos && eq > 0) {
            line.key = Trim(std::string_view(t).substr(0, eq));
            line.value = Trim(std::string_view(t).substr(eq + 1));
        }
        sections_.back().lines.push_back(std::move(line));
    }
}

std::string TCustomIniFile::render() const {
    std::string out;
    bool first = true;
    for (const Section& s : sections_) {
        if (s.name.empty() && &s == &sections_.front()) {
            for (const Line& l : s.lines) out += (l.key.empty() ? l.raw : l.key + "=" + l.value) + "\n";
            first = out.empty();
            continue;
        }
        if (!first && !out.empty() && out.substr(out.size() >= 2 ? out.size() - 2 : 0) != "\n\n") out += "\n";
        first = false;
        out += "[" + s.name + "]\n";
        for (const Line& l : s.lines) {
            if (l.key.empty() && Trim(l.raw).empty()) continue;  // blank lines are re-made between sections
            out += (l.key.empty() ? l.raw : l.key + "=" + l.value) + "\n";
        }
    }
    return out;
}

const TCustomIniFile::Section* TCustomIniFile::findSection(const std::string& name) const {
    const std::string n = Trim(name);
    for (size_t i = 1; i < sections_.size(); ++i)
        if (SameText(sections_[i].name, n)) return &sections_[i];
    return nullptr;
}

TCustomIniFile::Section* TCustomIniFile::findSection(const std::string& name) {
    return const_cast<Section*>(static_cast<const TCustomIniFile*>(this)->findSection(name));
}

const TCustomIniFile::Line* TCustomIniFile::findKey(const std::string& section, const std::string& ident) const {
    const Section* s = findSection(section);
    if (!s) return nullptr;
    const std::string k = Trim(ident);
    for (const Line& l : s->lines)
        if (!l.key.empty() && SameText(l.key, k)) return &l;
    return nullptr;
}

std::string TCustomIniFile::ReadString(const std::string& section, const std::string& ident,
                                       const std::string& def) const {
    const Line* l = findKey(section, ident);
    if (!l) return def;
    std::string v = l->value;
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
    return v;
}

int32_t TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
    return StrToIntDef(ReadString(section, ident, ""), def);
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TCustomIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    Section* s = findSection(section);
    if (!s) {
        sections_.push_back(Section{Trim(section), {}});
        s = &sections_.back();
    }
    const std::string k = Trim(ident);
    for (Line& l : s->lines) {
        if (!l.key.empty() && SameText(l.key, k)) {
            l.value = value;
            changed();
            return;
        }
    }
    // New keys go after the last key of the section, before trailing comments or blanks.
    size_t pos = s->lines.size();
    while (pos > 0 && s->lines[pos - 1].key.empty()) --pos;
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(pos), Line{k, value, {}});
    changed();
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
    WriteString(section, ident, IntToStr(value));
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

bool TCustomIniFile::SectionExists(const std::string& section) const {
    return findSection(section) != nullptr;
}

bool TCustomIniFile::ValueExists(const std::string& section, const std::string& ident) const {
    return findKey(section, ident) != nullptr;
}

void TCustomIniFile::ReadSection(const std::string& section, TStringList& strings) const {
    strings.Clear();
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (!l.key.empty()) strings.Add(l.key);
}

void TCustomIniFile::ReadSections(TStringList& strings) const {
    strings.Clear();
    for (size_t i = 1; i < sections_.size(); ++i) strings.Add(sections_[i].name);
}

void TCustomIniFile::ReadSectionValues(const std::string& section, TStringList& strings) const {
    strings.Clear();
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (!l.key.empty()) strings.Add(l.key + "=" + l.value);
}

void TCustomIniFile::EraseSection(const std::string& section) {
    const std::string n = Trim(section);
    bool any = false;
    for (size_t i = 1; i < sections_.size();) {
        if (SameText(sections_[i].name, n)) {
            sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(i));
            any = true;
        } else {
            ++i;
        }
    }
    if (any) changed();
}

void TCustomIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    Section* s = findSection(section);
    if (!s) return;
    const std::string k = Trim(ident);
    for (size_t i = 0; i < s->lines.size(); ++i) {
        if (!s->lines[i].key.empty() && SameText(s->lines[i].key, k)) {
            s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(i));
            changed();
            return;
        }
    }
}

void TCustomIniFile::UpdateFile() {
    WriteFileAtomic(fileName_, render());
}

TIniFile::TIniFile(const std::string& fileName) : TCustomIniFile(fileName) {}

void TIniFile::changed() {
    UpdateFile();
}

TMemIniFile::TMemIniFile(const std::string& fileName) : TCustomIniFile(fileName) {}

}  // namespace zv
