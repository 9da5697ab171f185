#pragma once
// The shared ground of the metadata reader: the byte-order aware reader over a data string, the tag
// record that serves both the tag tables and the tag lists read from files, the tables of known
// EXIF and GPS tags (TIFF 6.0, EXIF 2.2), and the routines that turn a stored value into its text.
//
// Positions inside data strings are 1-based, as the directory walker reckons them; every read
// outside the data yields zero and every write outside it is dropped, so damaged offsets can never
// reach memory that is not part of the data.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/bytereader.h"

namespace zv {

// Turns a value text into its display text (special formatting of a few tags).
using TTagFormatter = std::string (*)(const std::string& value);
struct TMakerNoteContext;
// The formatters of the maker-note tables, which may add entries through the context.
using TMakerFormatter = std::string (*)(const std::string& value, TMakerNoteContext& context);

// One tag: a row of a tag table, or an entry of a tag list read from a file.
struct TTagEntry {
    int32_t TableId = 0;      // 0 in the tables, 1 in entries made by the readers
    uint16_t TiffType = 0;    // TIFF field type of the value read (1..12)
    uint16_t IptcRecord = 0;  // IPTC record (2 or 8); 0 for EXIF tags
    uint16_t Tag = 0;         // tag number (IPTC: dataset number)
    std::string Name;         // searchable name, e.g. "ExposureTime"
    std::string Description;  // display name
    std::string CodeList;     // "code:text" pairs separated by commas, or empty
    std::string Value;        // formatted value text
    std::string Raw;          // the value's bytes as stored
    int64_t ValuePos = 0;     // position of the value in the EXIF data
    std::string FormatText;   // format of the value text, or empty
    int32_t MaxSize = 0;      // IPTC table: maximum length; read entries: length of Raw
    TTagFormatter Formatter = nullptr;
    TMakerFormatter MakerFormatter = nullptr;  // maker-note tables only
};

// Bytes per element of TIFF types 0..12.
extern const int32_t TypeSizes[13];
// Bytes per element of a TIFF type; 0 for types that are not defined.
int32_t TypeSize(int64_t tiffType);

constexpr const char* ValueSeparator = ", ";
constexpr const char* CodeSeparator = ",";
constexpr const char* DataSeparator = " = ";
constexpr bool DecodeCodes = true;

// Reader over a data string in one byte order ("MM" big-endian, "II" little-endian).
class tEndInd {
public:
    tEndInd() = default;
    virtual ~tEndInd() = default;
    tEndInd(const tEndInd&) = default;
    tEndInd& operator=(const tEndInd&) = default;

    bool MotorolaOrder = false;
    std::string Data;

    uint16_t Get16u(int64_t pos) const;
    uint32_t Get32u(int64_t pos) const;
    int32_t Get32s(int64_t pos) const { return static_cast<int32_t>(Get32u(pos)); }
    // All bytes of raw as one number in this byte order, kept to its low 32 bits.
    int32_t BytesToInt(std::string_view raw) const;
    void GetData(std::string& s) const { s = Data; }
    void SetData(const std::string& s) { Data = s; }

    // Write a value into data at pos in this byte order; nothing when it does not fit.
    void Put32u(std::string& data, int32_t value, int64_t pos) const;
    void Put16u(std::string& data, int32_t value, int64_t pos) const;

    // A stored value as a number: integers as their signed 32-bit value, rationals as their quotient,
    // FLOAT and DOUBLE as read; 0 for text, undefined bytes and anything that cannot be converted.
    double RawToFloat(std::string_view raw, int64_t tiffType) const;
    // The value text of a stored value: at most its first 8 elements, decoded through a code list,
    // and put through a format text.
    std::string FormatTagValue(std::string_view raw, int64_t tiffType, const std::string& formatText,
                               const std::string& codeList) const;

protected:
    // A bounded reader over Data in this object's byte order.
    TTiffByteReader reader() const;
};

// Prepares the tables once per run: rows without a description get their name split at its
// capitals (with split false the name itself). Safe to call from any thread.
void InitTagTables(bool Split);
// MainTagTable: rows 0..249 are the known TIFF and EXIF tags, row 250 the "Unknown" row (tag 0).
const std::vector<TTagEntry>& MainTagTable();
const std::vector<TTagEntry>& GpsTagTable();
constexpr int32_t kUnknownTagRow = 250;

std::string SplitCamelName(const std::string& Name);
// The table row of a tag: level 1 and 4 search the main table, level 2 the GPS table; the "Unknown"
// row when none knows it.
void FetchTagDef(int32_t Tag, int32_t Level, TTagEntry& Entry);
// Index of the first main-table row with that name (any case), -1 when none.
int32_t FindMainTagRow(const std::string& Name);

void LookupCodeText(const std::string& CodeList, const std::string& Code, std::string& Text);
// The first 50 characters, control characters shown as ".".
std::string MakePrintable(const std::string& Value);
// "N/D" or "W N/D" as a number; 0 when it is not one.
double FractionStrToFloat(const std::string& Text);
std::string IntText(int64_t N);
std::string RationalText(int32_t N, int32_t D);
void ChooseText(bool Condition, const std::string& TrueText, const std::string& FalseText, std::string& Result);

// Formatters of the tables. A value text they cannot convert raises EConvertError, which ends the
// reading of the directory at hand.
std::string FormatComponents(const std::string& value);
std::string FormatShutterSpeed(const std::string& value);
std::string FormatFlash(const std::string& value);
std::string FormatUserComment(const std::string& value);
std::string FormatXPText(const std::string& value);
std::string FormatGpsPosition(const std::string& value);
std::string FormatGpsTime(const std::string& value);

}  // namespace zv
