/*
 * Builds the entries of a TIFF directory and writes the directory itself, all in little-endian
 * order. Each builder appends a record to the caller's tag list: a short value sits in the
 * record's own 4-byte field, while a longer one goes to the stream at once and the record keeps
 * its offset. TIFFWriteIfd then sorts the list and writes it in one piece, so the builders have to
 * run before it. Write failures are not returned but raise the shared AbortFlag, which nothing
 * here lowers again.
 */
#include "imageio/tifftags.h"
#include "imageio/tiffwrite.h"
#include "imageio/tiffwriteparts.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "imageio/iptc.h"
#include "imageio/pxicc.h"
#include "imageio/pxmeta.h"

namespace zv {

using namespace tifftags;
using namespace tiffwrite;

// ---------------------------------------------------------------------------------------------
// Checked write, alignment, the directory.

void TIFFWriteChecked(TStream& Stream, const void* Data, int64_t Count, bool& AbortFlag) {
    // A zero or negative length counts as done, so callers need not test for empty data. A short
    // write only raises the flag; the stream stays wherever the write left it.
    if (Count <= 0) return;
    if (Stream.Write(Data, Count) < Count) AbortFlag = true;
}

// TIFF wants directories to begin on an even offset. An odd position gets one zero byte of
// padding, so 1001 becomes 1002, and the returned value is where the next write lands.
int64_t TIFFAlignedPosition(TStream& Stream, bool& AbortFlag) {
    int64_t pos = Stream.GetPosition();
    if (pos & 1) {
        const uint8_t zero = 0;
        TIFFWriteChecked(Stream, &zero, 1, AbortFlag);
        ++pos;
    }
    return pos;
}

void TiffSortTagList(TTIFFTagList& TagList) {
    // TIFF requires ascending tag numbers, while the builders add them in whatever order the page
    // steps run. The stable sort keeps entries with the same tag in the order they were added.
    std::stable_sort(TagList.begin(), TagList.end(),
                     [](const TTIFFDirEntry& a, const TTIFFDirEntry& b) { return a.Tag < b.Tag; });
}

// Lays out a 2-byte entry count, 12 bytes per entry and the 4-byte link to the next directory: 10
// entries take 2 + 120 + 4 = 126 bytes. The caller's list is left sorted. The position is returned
// even after a failure, so the flag must be checked before linking to it.
int64_t TIFFWriteIfd(TStream& Stream, TTIFFTagList& TagList, uint32_t NextIfd, bool& AbortFlag) {
    TiffSortTagList(TagList);
    const int64_t pos = TIFFAlignedPosition(Stream, AbortFlag);
    // The count field has 16 bits. Entries past 65535 are left out, and after the sort those are
    // the ones with the highest tags.
    const size_t n = std::min<size_t>(TagList.size(), 0xFFFF);
    std::vector<uint8_t> buf(2 + n * 12 + 4);
    StoreLE16(buf.data(), uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
        uint8_t* e = buf.data() + 2 + i * 12;
        StoreLE16(e, TagList[i].Tag);
        StoreLE16(e + 2, TagList[i].DataType);
        StoreLE32(e + 4, TagList[i].Count);
        StoreLE32(e + 8, TagList[i].Value);
    }
    StoreLE32(buf.data() + 2 + n * 12, NextIfd);
    TIFFWriteChecked(Stream, buf.data(), int64_t(buf.size()), AbortFlag);
    // The end of the directory is tested, not only its start, because offsets in this format are
    // 32-bit fields.
    if (pos + int64_t(buf.size()) > kMaxOffset) AbortFlag = true;
    return pos;
}

// ---------------------------------------------------------------------------------------------
// Entry builders.

void TIFFAddByteTag(TTIFFTagList& TagList, uint16_t Tag, uint32_t Value) {
    addEntry(TagList, Tag, ttByte, 1, Value & 0xFF);
}

void TIFFAddShortTag(TTIFFTagList& TagList, uint16_t Tag, uint32_t Value) {
    // Stored little-endian, the low 16 bits land in the first two bytes of the value field, which
    // is where a reader looks for a single SHORT.
    addEntry(TagList, Tag, ttShort, 1, Value & 0xFFFF);
}

void TIFFAddLongTag(TTIFFTagList& TagList, uint16_t Tag, uint32_t Value) {
    addEntry(TagList, Tag, ttLong, 1, Value);
}

void TIFFAddShortArrayTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const uint16_t* Values, int32_t Count,
                          bool& AbortFlag) {
    if (Count <= 0) return;
    if (Count <= 2) {
        // Two SHORTs fill the 4-byte field exactly, the first in the low half: {2, 5} becomes
        // 0x00050002, or the bytes 02 00 05 00. Three or more have to go out of line.
        const uint32_t v = uint32_t(Values[0]) | (Count == 2 ? uint32_t(Values[1]) << 16 : 0u);
        addEntry(TagList, Tag, ttShort, uint32_t(Count), v);
        return;
    }
    std::vector<uint8_t> buf(size_t(Count) * 2);
    for (int32_t i = 0; i < Count; ++i) StoreLE16(buf.data() + size_t(i) * 2, Values[i]);
    addEntry(TagList, Tag, ttShort, uint32_t(Count),
             writeOutOfLine(Stream, buf.data(), int64_t(buf.size()), AbortFlag));
}

void TIFFAddLongArrayTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const uint32_t* Values, int32_t Count,
                         bool& AbortFlag) {
    std::vector<uint8_t> buf(size_t(std::max(Count, 0)) * 4);
    for (int32_t i = 0; i < Count; ++i) StoreLE32(buf.data() + size_t(i) * 4, Values[i]);
    addEntry(TagList, Tag, ttLong, uint32_t(std::max(Count, 0)),
             writeOutOfLine(Stream, buf.data(), int64_t(buf.size()), AbortFlag));
}

void TIFFAddRationalTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, int32_t Numerator, int32_t Denominator,
                        bool& AbortFlag) {
    const int32_t pair[2] = {Numerator, Denominator};
    // Even one rational takes 8 bytes and can't fit the value field, so the array form, which
    // writes to the stream, serves for a single pair too.
    TIFFAddRationalArrayTag(TagList, Stream, Tag, pair, 1, AbortFlag);
}

void TIFFAddRationalArrayTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const int32_t* Pairs,
                             int32_t PairCount, bool& AbortFlag) {
    if (PairCount <= 0) return;
    std::vector<uint8_t> buf(size_t(PairCount) * 8);
    for (int32_t i = 0; i < PairCount * 2; ++i) StoreLE32(buf.data() + size_t(i) * 4, uint32_t(Pairs[i]));
    // The entry counts pairs, not numbers: two pairs are four 32-bit values, 16 bytes, with a
    // count of 2.
    addEntry(TagList, Tag, ttRational, uint32_t(PairCount),
             writeOutOfLine(Stream, buf.data(), int64_t(buf.size()), AbortFlag));
}

void TIFFAddInlineAsciiTag(TTIFFTagList& TagList, uint16_t Tag, const std::string& Text) {
    // The value field holds 4 bytes: a longer text is cut there.
    const int64_t n = std::min<int64_t>(int64_t(Text.size()), 4);
    addEntry(TagList, Tag, ttAscii, uint32_t(n), inlineValue(reinterpret_cast<const uint8_t*>(Text.data()), n));
}

void TIFFAddAsciiTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const std::string& Text, bool& AbortFlag) {
    // An empty text adds no entry at all, so callers can pass optional names without testing them.
    if (Text.empty()) return;
    if (Text.size() <= 4) {
        TIFFAddInlineAsciiTag(TagList, Tag, Text);
        return;
    }
    const int64_t n = int64_t(Text.size()) + 1;  // with its NUL
    if (n > kMaxOffset) {
        AbortFlag = true;
        return;
    }
    addEntry(TagList, Tag, ttAscii, uint32_t(n), writeOutOfLine(Stream, Text.c_str(), n, AbortFlag));
}

void TIFFAddWideTextTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const std::u16string& Text,
                        bool& AbortFlag) {
    if (Text.empty()) return;
    // The extra zero-filled unit is the terminator. The count is in bytes, as the type is BYTE: a
    // text of 3 units gives (3 + 1) * 2 = 8.
    std::vector<uint8_t> buf((Text.size() + 1) * 2, 0);
    for (size_t i = 0; i < Text.size(); ++i) StoreLE16(buf.data() + i * 2, Text[i]);
    addEntry(TagList, Tag, ttByte, uint32_t(buf.size()),
             writeOutOfLine(Stream, buf.data(), int64_t(buf.size()), AbortFlag));
}

void TIFFAddBlockTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, uint16_t DataType, const uint8_t* Data,
                     int64_t Length, bool& AbortFlag) {
    // An empty or oversized block leaves the page without this tag and does not raise the flag, so
    // the rest of the page is still written.
    if (Length <= 0 || Length > kMaxOffset) return;
    const int64_t size = std::max<int32_t>(TiffTypeSize(DataType), 1);
    // The count is in units of the data type, rounded up: 12 bytes stored as LONG count as 3, and
    // stored as BYTE as 12. The lower bound of 1 on the size keeps this division from a zero
    // divisor.
    const uint32_t count = uint32_t((Length + size - 1) / size);
    if (Length <= 4)
        addEntry(TagList, Tag, DataType, count, inlineValue(Data, Length));
    else
        addEntry(TagList, Tag, DataType, count, writeOutOfLine(Stream, Data, Length, AbortFlag));
}

void TIFFAddIptcTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    const std::vector<uint8_t> block = BuildIPTCBlock(Params.IptcInfo, false);
    TIFFAddBlockTag(TagList, Stream, tagIptc, ttLong, block.data(), int64_t(block.size()), AbortFlag);
}

void TIFFAddXmpTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    TIFFAddBlockTag(TagList, Stream, tagXmp, ttByte, reinterpret_cast<const uint8_t*>(Params.XmpInfo.data()),
                    int64_t(Params.XmpInfo.size()), AbortFlag);
}

void TIFFAddAnnotationTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    if (!Params.ImagingAnnot) return;
    const std::vector<uint8_t> block = Params.ImagingAnnot->SaveToBuffer();
    TIFFAddBlockTag(TagList, Stream, tagImagingAnnotations, ttByte, block.data(), int64_t(block.size()), AbortFlag);
}

void TIFFAddIccProfileTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    const TPXICC& icc = Params.GetEmbeddedICCProfile();
    // A profile already applied to the pixels no longer describes them.
    if (icc.RawLength() == 0 || icc.Applied || icc.HasTransform()) return;
    TIFFAddBlockTag(TagList, Stream, tagIccProfile, ttUndefined, icc.Raw().data(), icc.RawLength(), AbortFlag);
}

}  // namespace zv
