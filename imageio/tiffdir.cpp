/*
 * Walks the chain of directories in a TIFF stream, loads the entries of one of them and turns
 * entries into integers, fractions, byte arrays and text. TiffReadHeader gives the byte order and
 * first offset, TIFFLoadIfd then fills Entries and EntryCount, and the getters search those, so an
 * absent tag yields a default or an empty result. An entry's Value holds four file bytes as one
 * 32-bit number: the data itself when it fits, otherwise an offset counted from BaseOffset. Such
 * offsets are checked against the cached stream size before use, and reading moves the stream's
 * position.
 */
#include "imageio/tiffdir.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

// The 4 value bytes of an entry back in the file's order.
void valueBytes(const TTIFFDirReader& r, const TTIFFDirEntry& e, uint8_t out[4]) {
    // Value was loaded in the file's byte order, so storing it in that same order restores the
    // bytes as they lie in the file, which inline text and byte data depend on.
    if (r.LittleEndian)
        StoreLE32(out, e.Value);
    else
        StoreBE32(out, e.Value);
}

// count bytes at an absolute stream position, read whole and read through the bounded reader in
// the file's byte order: a field the stream ends before reads as zero and sets Failed().
TStreamRecord<ByteOrder::Runtime> recordAt(TTIFFDirReader& r, int64_t position, int64_t count) {
    const int64_t size = TiffStreamSize(r);
    // A position outside the stream is served from an empty stream with a length of zero, so
    // callers get zero fields instead of a seek to a bad place.
    const bool inside = r.Stream && position >= 0 && position < size && count > 0;
    TBytesStream none(nullptr, 0);
    TStream& from = inside ? *r.Stream : none;
    if (inside) from.Seek(position, soBeginning);
    return TStreamRecord<ByteOrder::Runtime>(from, inside ? uint64_t(std::min(count, size - position)) : 0,
                                             r.LittleEndian);
}

// The pointer leads into Reader.Entries, so it must not be kept across another TIFFLoadIfd.
const TTIFFDirEntry* findEntry(const TTIFFDirReader& r, uint16_t tag) {
    const int32_t i = TiffFindTag(tag, r);
    return i < 0 ? nullptr : &r.Entries[size_t(i)];
}

// Absolute position of an entry's out-of-line data of `bytes` bytes; -1 when it does not lie
// wholly inside the stream.
int64_t dataPosition(TTIFFDirReader& r, const TTIFFDirEntry& e, int64_t bytes) {
    const int64_t pos = r.BaseOffset + int64_t(e.Value);
    const int64_t size = TiffStreamSize(r);
    // Comparing bytes with size - pos, after pos is known to be at most size, avoids a sum that
    // could overflow.
    if (pos < 0 || bytes < 0 || pos > size || bytes > size - pos) return -1;
    return pos;
}

// Reads `bytes` bytes of an entry (inline when they fit in 4); false when beyond the stream.
bool entryBytes(TTIFFDirReader& r, const TTIFFDirEntry& e, int64_t bytes, std::vector<uint8_t>& out) {
    if (bytes <= 4) {
        uint8_t v[4];
        valueBytes(r, e, v);
        out.assign(v, v + bytes);
        return true;
    }
    // The range is checked before the buffer is allocated, so a huge count in a small file fails
    // here without costing memory.
    const int64_t pos = dataPosition(r, e, bytes);
    if (pos < 0) return false;
    // The zero fill matters when the stream delivers fewer bytes than asked: the tail then reads
    // as zeros and the result is still true.
    out.assign(size_t(bytes), 0);
    TiffReadAt(r, pos, out.data(), bytes);
    return true;
}

}  // namespace

// Bytes per element, indexed by the TIFF field type 1 to 12; type 0 and types above 12 give 0,
// which callers must handle before they multiply or divide by it.
int32_t TiffTypeSize(uint16_t dataType) {
    static constexpr int32_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return dataType <= 12 ? sizes[dataType] : 0;
}

int64_t TiffStreamSize(TTIFFDirReader& Reader) {
    // A negative StreamSize means the size has not been asked for yet; a reader without a stream
    // counts as empty.
    if (Reader.StreamSize < 0) Reader.StreamSize = Reader.Stream ? Reader.Stream->GetSize() : 0;
    return Reader.StreamSize;
}

int64_t TiffReadAt(TTIFFDirReader& Reader, int64_t position, void* buffer, int64_t count) {
    const int64_t size = TiffStreamSize(Reader);
    if (!Reader.Stream || position < 0 || position >= size || count <= 0) return 0;
    // A request that runs over the end is shortened, so the return value can be less than count.
    count = std::min(count, size - position);
    Reader.Stream->Seek(position, soBeginning);
    return Reader.Stream->Read(buffer, count);
}

bool TiffReadHeader(TStream& Stream, TTiffHeader& Header) {
    const TLEStreamRecord head(Stream, 8);
    const std::string_view order = head.Text(0, 2);
    // On failure Header is left untouched. The version is passed on unchecked, so the caller
    // decides which versions it accepts.
    if (!head.Complete() || (order != "II" && order != "MM")) return false;
    Header.LittleEndian = order == "II";
    const TTiffByteReader fields(head.Data(), head.Size(), Header.LittleEndian);
    Header.Version = fields.U16(2);
    Header.FirstIfd = fields.U32(4);
    return true;
}

// PageIndex counts from 0 at the directory at IfdOffset. The walk goes on after the wanted
// directory is loaded, because PageCount has to cover the rest of the chain. The result is true
// only when at least one whole entry was loaded. Reader.Limits must be set before the call.
bool TIFFLoadIfd(int32_t PageIndex, int64_t IfdOffset, TTIFFDirReader& Reader, int32_t& PageCount) {
    Reader.Clear();
    PageCount = 0;
    // Forces the size to be asked for again, in case the reader held that of another stream.
    Reader.StreamSize = -1;
    const int64_t size = TiffStreamSize(Reader);
    TTiffDirWalker walker(Reader.Limits->MaxDirectories, Reader.Limits->MaxDirectoryEntries);
    int64_t offset = IfdOffset;
    bool loaded = false;
    while (true) {
        const int64_t pos = Reader.BaseOffset + offset;
        // A chain that returns to a directory seen before, or longer than any file has, ends.
        if (!walker.Enter(pos)) break;
        const auto head = recordAt(Reader, pos, 2);
        const uint16_t count = head.U16(0);
        if (head.Failed() || count == 0) break;
        const int64_t tableBytes = int64_t(count) * 12;
        if (PageCount == PageIndex) {
            // The entries decoded count against the walk's budget of entries.
            if (!walker.TakeEntries(count)) break;
            const auto table = recordAt(Reader, pos + 2, tableBytes);
            std::vector<TTiffWalkEntry> found;  // only whole entries
            TTiffDirWalker::DecodeEntries(table, 0, count, 0, found);
            const size_t n = found.size();
            Reader.Entries.resize(n);
            for (size_t i = 0; i < n; ++i) Reader.Entries[i] = found[i].Entry;
            Reader.EntryCount = uint16_t(n);
            loaded = n > 0;
        }
        // A directory is a 2-byte count, 12 bytes an entry and a 4-byte next offset: with 10
        // entries at position 8, the table starts at 10 and the next offset lies at 130.
        const int64_t nextPos = pos + 2 + tableBytes;
        if (nextPos >= size) break;  // a directory without its next offset is not counted
        int64_t next = recordAt(Reader, nextPos, 4).U32(0);
        const int64_t nextAbs = Reader.BaseOffset + next;
        // An offset to the same directory, into the 8-byte header or past the end becomes 0, the
        // normal end of a chain, so the current directory is still counted below.
        if (next == offset || nextAbs < Reader.BaseOffset + 8 || nextAbs >= size) next = 0;
        ++PageCount;
        if (next == 0) break;
        offset = next;
    }
    return loaded;
}

int32_t TiffFindTag(uint16_t Tag, const TTIFFDirReader& Reader) {
    // When a tag occurs twice, the first entry wins.
    const size_t n = std::min<size_t>(Reader.EntryCount, Reader.Entries.size());
    for (size_t i = 0; i < n; ++i)
        if (Reader.Entries[i].Tag == Tag) return int32_t(i);
    return -1;
}

int64_t TiffGetTagInt(const TTIFFDirReader& Reader, uint16_t Tag, int64_t Default) {
    const TTIFFDirEntry* e = findEntry(Reader, Tag);
    if (!e) return Default;
    const uint32_t v = e->Value;
    // A short or byte occupies the first bytes of the value field, which are the low bits of Value
    // in a little-endian file and the high bits in a big-endian one. A big-endian short 5 is
    // stored as 00 05 00 00, loaded as 0x00050000 and shifted down to 5. Count is not consulted,
    // so this suits tags with a single inline value.
    if (Reader.LittleEndian) {
        if (e->DataType == ttShort) return v & 0xFFFF;
        if (e->DataType == ttByte) return v & 0xFF;
    } else {
        if (e->DataType == ttShort) return v >> 16;
        if (e->DataType == ttByte) return v >> 24;
    }
    return v;
}

uint32_t TiffEntryValue(const TTIFFDirReader& Reader, const TTIFFDirEntry& Entry) {
    if (Entry.DataType == ttShort) return Reader.LittleEndian ? (Entry.Value & 0xFFFF) : (Entry.Value >> 16);
    return Entry.Value;
}

double TiffGetTagRationalAt(TTIFFDirReader& Reader, uint16_t Tag, int32_t Index) {
    const TTIFFDirEntry* e = findEntry(Reader, Tag);
    if (!e || Index < 0 || uint32_t(Index) >= e->Count) return 0.0;
    // The whole array must lie inside the stream, even though one element of 8 bytes is read.
    const int64_t pos = dataPosition(Reader, *e, int64_t(e->Count) * 8);
    if (pos < 0) return 0.0;
    const auto value = recordAt(Reader, pos + int64_t(Index) * 8, 8);
    const int32_t num = value.S32(0);
    int32_t den = value.S32(4);
    // A zero denominator counts as 1, so 300/0 gives 300 rather than infinity.
    if (den == 0) den = 1;
    return double(num) / double(den);
}

double TiffGetTagRational(TTIFFDirReader& Reader, uint16_t Tag) {
    return TiffGetTagRationalAt(Reader, Tag, 0);
}

int64_t TiffEntryIntAt(TTIFFDirReader& Reader, const TTIFFDirEntry& Entry, int32_t Index) {
    if (Index < 0) return 0;
    if (Entry.DataType == ttLong) {
        // A single value is inline and is returned whatever Index is, as for shorts below.
        if (Entry.Count == 1) return Entry.Value;
        if (uint32_t(Index) >= Entry.Count) return 0;
        const int64_t pos = dataPosition(Reader, Entry, int64_t(Entry.Count) * 4);
        if (pos < 0) return 0;
        return recordAt(Reader, pos + int64_t(Index) * 4, 4).U32(0);
    }
    if (Entry.DataType == ttShort) {
        if (Entry.Count == 1) return TiffEntryValue(Reader, Entry);
        if (uint32_t(Index) >= Entry.Count) return 0;
        // Two shorts still fit inline, and their order within Value follows the byte order:
        // big-endian bytes 00 08 00 10 give 8 for index 0 and 16 for index 1.
        if (Entry.Count == 2) {
            const uint32_t lo = Entry.Value & 0xFFFF, hi = Entry.Value >> 16;
            if (Reader.LittleEndian) return Index == 0 ? lo : hi;
            return Index == 0 ? hi : lo;
        }
        const int64_t pos = dataPosition(Reader, Entry, int64_t(Entry.Count) * 2);
        if (pos < 0) return 0;
        return recordAt(Reader, pos + int64_t(Index) * 2, 2).U16(0);
    }
    return 0;
}

int64_t TiffGetTagIntAt(TTIFFDirReader& Reader, uint16_t Tag, int32_t Index) {
    const TTIFFDirEntry* e = findEntry(Reader, Tag);
    return e ? TiffEntryIntAt(Reader, *e, Index) : 0;
}

int32_t TiffGetTagIntArray(TTIFFDirReader& Reader, std::vector<uint32_t>& Values, uint16_t Tag) {
    Values.clear();
    const TTIFFDirEntry* e = findEntry(Reader, Tag);
    // The count is returned as int32_t, so larger counts are refused; on each failure the result
    // is 0 and Values stays empty.
    if (!e || e->Count == 0 || e->Count > uint32_t(INT32_MAX)) return 0;
    if (e->Count == 1) {
        Values.push_back(TiffEntryValue(Reader, *e));
        return 1;
    }
    if (e->DataType != ttShort && e->DataType != ttLong) {
        // Elements of other types read as 0, as TiffEntryIntAt gives them; the count still bounds
        // the array by the stream so that a crafted count costs nothing.
        const int64_t bytes = int64_t(e->Count) * std::max(1, TiffTypeSize(e->DataType));
        if (bytes > 4 && dataPosition(Reader, *e, bytes) < 0) return 0;
        Values.assign(e->Count, 0);
        return int32_t(e->Count);
    }
    const int32_t elem = e->DataType == ttShort ? 2 : 4;
    std::vector<uint8_t> raw;
    if (!entryBytes(Reader, *e, int64_t(e->Count) * elem, raw)) return 0;
    const TTiffByteReader values(raw, Reader.LittleEndian);
    Values.resize(e->Count);
    for (uint32_t i = 0; i < e->Count; ++i)
        Values[i] = elem == 2 ? values.U16(uint64_t(i) * 2) : values.U32(uint64_t(i) * 4);
    return int32_t(e->Count);
}

// Count is taken as a number of bytes whatever the entry's type; TiffGetTagBytes scales it by the
// element size instead. Both leave multi-byte elements in the file's order.
bool TiffGetTagData(TTIFFDirReader& Reader, uint16_t Tag, std::vector<uint8_t>& Data) {
    Data.clear();
    const TTIFFDirEntry* e = findEntry(Reader, Tag);
    if (!e) return false;
    return entryBytes(Reader, *e, int64_t(e->Count), Data);
}

bool TiffGetTagBytes(TTIFFDirReader& Reader, uint16_t Tag, std::vector<uint8_t>& Data) {
    Data.clear();
    const TTIFFDirEntry* e = findEntry(Reader, Tag);
    if (!e) return false;
    const int32_t elem = TiffTypeSize(e->DataType);
    if (elem == 0) return false;
    return entryBytes(Reader, *e, int64_t(e->Count) * elem, Data);
}

std::string TIFFReadInlineStringTag(TTIFFDirReader& Reader, uint16_t Tag) {
    const TTIFFDirEntry* e = findEntry(Reader, Tag);
    // Up to four characters fit in the value field. A terminating NUL is part of Count and stays
    // in the returned string.
    if (!e || e->Count < 1 || e->Count > 4) return std::string();
    uint8_t v[4];
    valueBytes(Reader, *e, v);
    return std::string(reinterpret_cast<const char*>(v), e->Count);
}

std::string TIFFReadStringTag(TTIFFDirReader& Reader, uint16_t Tag) {
    const TTIFFDirEntry* e = findEntry(Reader, Tag);
    if (!e) return std::string();
    if (e->Count < 5) return TIFFReadInlineStringTag(Reader, Tag);
    if (e->Count >= Reader.Limits->MaxTiffTextBytes) return std::string();
    std::vector<uint8_t> raw;
    if (!entryBytes(Reader, *e, int64_t(e->Count), raw)) return std::string();
    std::string text(raw.begin(), raw.end());
    // One terminating NUL is dropped; further ones remain in the text.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::u16string TIFFReadWideStringTag(TTIFFDirReader& Reader, uint16_t Tag) {
    const TTIFFDirEntry* e = findEntry(Reader, Tag);
    if (!e || e->Count >= Reader.Limits->MaxTiffTextBytes) return std::u16string();
    // An odd last byte is ignored: a Count of 7 gives 3 units from 6 bytes.
    const int64_t units = e->Count / 2;
    std::vector<uint8_t> raw;
    if (!entryBytes(Reader, *e, units * 2, raw)) return std::u16string();
    // The units are read as little-endian even in a big-endian file, so the reader's byte order is
    // deliberately not used here.
    const TLEByteReader units16(raw);
    std::u16string text(size_t(units), u'\0');
    for (int64_t i = 0; i < units; ++i) text[size_t(i)] = char16_t(units16.U16(uint64_t(i) * 2));
    return text;
}

}  // namespace zv
