#pragma once
// Ini files with the Windows profile rules: section and key names match without regard to case,
// names and values are trimmed, a value in double quotes loses them, a number that does not parse
// gives the default. The text is read as UTF-8 when valid, else as GBK, and always written as UTF-8.
// Every write rewrites the whole file through a temporary file and a rename, keeping every other
// section, key and comment line.
//
// TIniFile writes each change at once; TMemIniFile keeps changes in memory until UpdateFile.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/stringlist.h"

namespace zv {

class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string fileName);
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

    // Writes the file now (TMemIniFile); TIniFile has nothing pending.
    virtual void UpdateFile();

protected:
    virtual void changed() = 0;
    void load();
    std::string render() const;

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
    std::vector<Section> sections_;  // the first may have an empty name: lines before any header
    const Section* findSection(const std::string& name) const;
    Section* findSection(const std::string& name);
    const Line* findKey(const std::string& section, const std::string& ident) const;
};

class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(const std::string& fileName);

protected:
    void changed() override;
};

class TMemIniFile : public TCustomIniFile {
public:
    explicit TMemIniFile(const std::string& fileName);

protected:
    void changed() override {}
};

}  // namespace zv
