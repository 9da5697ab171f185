#pragma once
// Ini files with the Windows profile rules: section and key names match without regard to case,
// names and values are trimmed, a value in double quotes loses them, a number that does not parse
// gives the default. The text is read as UTF-8 when valid, else as GBK, and always written as UTF-8.
// Every write rewrites the whole file through a temporary file and a rename, keeping every other
// section, key and comment line. A write holds an exclusive lock on the file while it reads the
// file again, applies its changes and replaces it, so programs writing one file at once keep each
// other's keys. A file that exists but cannot be read is never written (its other settings would be
// lost), and a name or value with a line break in it is refused (it would make lines of its own).
//
// TIniFile writes each change at once; TMemIniFile keeps changes in memory until UpdateFile.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classes/stringlist.h"

namespace zv {

class TCustomIniFile {
public:
    TCustomIniFile(std::string fileName, bool writeAtOnce);
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    void WriteBool(const std::string& section, const std::string& ident, bool value);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;
    // The key names of a section, in file order.
    void ReadSection(const std::string& section, TStringList& strings) const;
    void ReadSections(TStringList& strings) const;
    // name=value lines of a section.
    void ReadSectionValues(const std::string& section, TStringList& strings) const;
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& ident);

    // Writes the changes made since the last update (TMemIniFile); TIniFile has nothing pending.
    // Raises EWriteError when the file could not be read or written.
    void UpdateFile();

private:
    using Change = std::function<void()>;
    void load();
    std::string render() const;
    // Applies a change to the settings in memory, and to the file at once or at UpdateFile.
    void change(Change c);
    void writeLocked(const std::vector<Change>& changes);
    void setValue(const std::string& section, const std::string& ident, const std::string& value);
    bool eraseSection(const std::string& section);
    bool deleteKey(const std::string& section, const std::string& ident);

private:
    struct Line {
        std::string key;  // empty for a comment or other text kept as it stands
        std::string value;
        std::string raw;
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };
    std::string fileName_;
    bool writeAtOnce_;
    bool unreadable_ = false;
    std::vector<Change> pending_;
    std::vector<Section> sections_;  // the first may have an empty name: lines before any header
    const Section* findSection(const std::string& name) const;
    Section* findSection(const std::string& name);
    const Line* findKey(const std::string& section, const std::string& ident) const;
};

class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(const std::string& fileName) : TCustomIniFile(fileName, true) {}
};

class TMemIniFile : public TCustomIniFile {
public:
    explicit TMemIniFile(const std::string& fileName) : TCustomIniFile(fileName, false) {}
};

}  // namespace zv
