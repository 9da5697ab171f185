#pragma once
// TIFF directory access (TIFF 6.0 section 2): the 8-byte header, the chain of image file
// directories, one directory's 12-byte entries and typed values of single tags, in either byte
// order. The TIFF reader, the strip decoder and the EXIF routines read every tag through here.
//
// Every read is bounded by the stream: a tag whose values would run past the end of the stream is
// treated as absent, and the directory chain remembers the offsets it has visited, so a chain that
// loops back on itself ends.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/streams.h"

namespace zv {

// TIFF field types.
enum : uint16_t {
    ttByte = 1,
    ttAscii = 2,
    ttShort = 3,
    ttLong = 4,
    ttRational = 5,
    ttSByte = 6,
    ttUndefined = 7,
    ttSShort = 8,
    ttSLong = 9,
    ttSRational = 10,
    ttFloat = 11,
    ttDouble = 12,
};

// Bytes of one value of a field type; 0 for types outside 1..12.
int32_t TiffTypeSize(uint16_t dataType);

#pragma pack(push, 1)
// One directory entry in host order. The Value field keeps the file's layout of the 4 value bytes
// read as one 32-bit number: a single SHORT lies in the low half for "II" and in the high half for
// "MM", a single BYTE in the lowest byte for "II" and in the highest for "MM".
struct TTIFFDirEntry {
    uint16_t Tag;
    uint16_t DataType;
    uint32_t Count;
    uint32_t Value;
};
#pragma pack(pop)
static_assert(sizeof(TTIFFDirEntry) == 12);

// The state every getter shares: one loaded directory of one stream.
struct TTIFFDirReader {
    bool LittleEndian = true;
    TStream* Stream = nullptr;
    std::vector<TTIFFDirEntry> Entries;
    uint16_t EntryCount = 0;
    // Stream position of byte 0 of the TIFF header; added to every offset of the file.
    int64_t BaseOffset = 0;
    // Stream size, taken by TIFFLoadIfd (or on first need) so that bounds checks cost nothing.
    int64_t StreamSize = -1;
    // What the walk and the page may spend: directories, texts, pixels.
    const TDecodeLimits* Limits = &kDefaultDecodeLimits;

    void Clear() {
        Entries.clear();
        EntryCount = 0;
    }
};

// The 8-byte header at the stream's position (TIFF 6.0 section 2): the byte order, the version
// (42) and the offset of the first directory. False when the stream ends first or the order is
// neither "II" nor "MM".
struct TTiffHeader {
    bool LittleEndian = true;
    uint16_t Version = 0;
    uint32_t FirstIfd = 0;
};
bool TiffReadHeader(TStream& Stream, TTiffHeader& Header);

// Walks the chain from IfdOffset, counts its directories into PageCount and loads the entries of
// directory PageIndex (0-based; -1 only counts). True when a directory was loaded.
bool TIFFLoadIfd(int32_t PageIndex, int64_t IfdOffset, TTIFFDirReader& Reader, int32_t& PageCount);

// Index of the first entry with that tag, -1 when absent.
int32_t TiffFindTag(uint16_t Tag, const TTIFFDirReader& Reader);
// The value field as an integer (the first value of a BYTE or SHORT tag), or Default when absent.
int64_t TiffGetTagInt(const TTIFFDirReader& Reader, uint16_t Tag, int64_t Default);
// The value field of an entry; for a SHORT entry the half that the byte order puts first.
uint32_t TiffEntryValue(const TTIFFDirReader& Reader, const TTIFFDirEntry& Entry);
// A rational (numerator / denominator, both signed; a zero denominator reads as 1); 0 when absent.
double TiffGetTagRational(TTIFFDirReader& Reader, uint16_t Tag);
// Rational number Index of a tag; 0 when absent or when Index is not below the count.
double TiffGetTagRationalAt(TTIFFDirReader& Reader, uint16_t Tag, int32_t Index);
// Element Index of a SHORT or LONG tag; 0 when absent, of another type or out of range.
int64_t TiffGetTagIntAt(TTIFFDirReader& Reader, uint16_t Tag, int32_t Index);
int64_t TiffEntryIntAt(TTIFFDirReader& Reader, const TTIFFDirEntry& Entry, int32_t Index);
// All elements of a SHORT or LONG tag; returns the count, 0 (and an empty vector) when absent.
int32_t TiffGetTagIntArray(TTIFFDirReader& Reader, std::vector<uint32_t>& Values, uint16_t Tag);
// The tag's Count bytes (the type size is not applied: for BYTE and UNDEFINED tags); false when
// absent or when the bytes lie beyond the stream.
bool TiffGetTagData(TTIFFDirReader& Reader, uint16_t Tag, std::vector<uint8_t>& Data);
// The tag's Count × type-size bytes in file order (from the value field when they fit in 4 bytes);
// false when absent, of an unknown type, or beyond the stream.
bool TiffGetTagBytes(TTIFFDirReader& Reader, uint16_t Tag, std::vector<uint8_t>& Data);

// Text values. A count below 5 is taken from the value field (a trailing NUL stays); a longer
// text is read from its offset and loses one trailing NUL.
std::string TIFFReadStringTag(TTIFFDirReader& Reader, uint16_t Tag);
std::string TIFFReadInlineStringTag(TTIFFDirReader& Reader, uint16_t Tag);
// The UTF-16 texts of BYTE type (XP tags): (Count div 2) little-endian code units; a terminating
// zero unit, when stored, stays as the last character.
std::u16string TIFFReadWideStringTag(TTIFFDirReader& Reader, uint16_t Tag);

// Reads up to count bytes at the absolute stream position; returns the number read (0 for a
// position outside the stream). Bytes not read are left as they were.
int64_t TiffReadAt(TTIFFDirReader& Reader, int64_t position, void* buffer, int64_t count);
int64_t TiffStreamSize(TTIFFDirReader& Reader);

// ---- The directory walker ---------------------------------------------------------------------
// The one walker over TIFF directories: the TIFF reader's chain (TIFFLoadIfd), the writer's insert
// walk, the EXIF reader's directories and the makers' notes all go through it. It remembers the
// directories it has entered, so a chain or a tree of sub-directories that returns to one ends, and
// it keeps a budget of entries, so overlapping directories in a hostile file stay cheap.

// One entry as the walker found it in the walked bytes.
struct TTiffWalkEntry {
    TTIFFDirEntry Entry;     // in host order; Value as TTIFFDirEntry keeps it
    uint64_t EntryPos = 0;   // position of the 12-byte entry in the walked bytes
    uint64_t ByteCount = 0;  // Count × type size; 0 for a type outside 1..12
    // Position of the value in the walked bytes: EntryPos + 8 when it fits the value field, else
    // the offset plus the base of the walk (which may lie outside the bytes: see Inside).
    int64_t ValuePos = 0;
    bool Inside = false;  // the value lies wholly inside the walked bytes
};

class TTiffDirWalker {
public:
    static constexpr int64_t kDefaultDirectories = kDefaultDecodeLimits.MaxDirectories;
    static constexpr int64_t kDefaultEntries = kDefaultDecodeLimits.MaxDirectoryEntries;

    explicit TTiffDirWalker(int64_t maxDirectories = kDefaultDirectories, int64_t maxEntries = kDefaultEntries)
        : directoriesLeft_(maxDirectories), entriesLeft_(maxEntries) {}

    // Marks the directory at pos as entered; false when it was entered before in this walk or the
    // walk's budget of directories is spent.
    bool Enter(int64_t pos);
    bool Visited(int64_t pos) const;
    // Takes count entries from the budget; false (taking none) when fewer are left.
    bool TakeEntries(int64_t count);
    int64_t EntriesLeft() const { return entriesLeft_; }

    // The whole entries of a table of count entries at pos in bytes (those cut by the end of the
    // bytes are left out); values are placed against base, the position of TIFF offset 0.
    static void DecodeEntries(const TTiffByteReader& bytes, uint64_t pos, uint32_t count, int64_t base,
                              std::vector<TTiffWalkEntry>& out);
    // Enters the directory at pos of bytes and decodes it: its entry count, its entries and the
    // next-directory offset behind them (0 when cut off). False when it was entered before, the
    // budget is spent or not even its count lies inside the bytes; a table cut short by the end of
    // the bytes gives its whole entries.
    bool ReadDirectory(const TTiffByteReader& bytes, uint64_t pos, int64_t base, std::vector<TTiffWalkEntry>& entries,
                       uint32_t* next = nullptr);

private:
    std::unordered_set<int64_t> visited_;
    int64_t directoriesLeft_;
    int64_t entriesLeft_;
};

}  // namespace zv
