#include "platform/metafile/helper/metafilerecords.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/classes/exceptions.h"

namespace zv {

void RefuseMetafile(const char* why) {
    throw EInvalidGraphic(std::string("Invalid metafile: ") + why);
}

bool IsEnhancedMetafile(const TLEByteReader& b) {
    return b.Has(0, kEmfHeaderMin) && b.U32(0) == kEmrHeader && b.U32(40) == kEmfSignature;
}

bool IsPlaceableMetafile(const TLEByteReader& b) {
    return b.Has(0, kPlaceableSize) && b.U32(0) == kPlaceableKey;
}

TWmfWalk WalkWmfRecords(const std::vector<uint8_t>& bytes, size_t header) {
    const TLEByteReader b(bytes.data(), bytes.size());
    TWmfWalk extent;
    if (!b.Has(header, kWmfHeaderSize)) RefuseMetafile("the header is cut short");
    const uint16_t type = b.U16(header);
    const uint16_t headerWords = b.U16(header + 2);
    if ((type != 1 && type != 2) || headerWords != 9) RefuseMetafile("not a Windows metafile header");
    uint64_t at = header + kWmfHeaderSize;
    while (b.Has(at, 6)) {
        const uint64_t words = b.U32(at);
        const uint16_t function = b.U16(at + 4);
        if (words < 3 || !b.Has(at, words * 2)) RefuseMetafile("a record runs past the end of the file");
        extent.largestRecordWords = std::max(extent.largestRecordWords, uint32_t(words));
        if (function == 0) return extent;
        if (function == 0x020C && words >= 5) {
            extent.y = std::abs(int32_t(b.S16(at + 6)));
            extent.x = std::abs(int32_t(b.S16(at + 8)));
        }
        at += words * 2;
    }
    if (at != b.Size()) RefuseMetafile("a record runs past the end of the file");
    return extent;
}

// The header record of an enhanced metafile (MS-EMF 2.3.4.2): the fields the converter reads by
// offset or count must stay inside the record, and the record inside the file, or the converter
// reads past the file. Its optional parts follow the 88 fixed bytes: the pixel format from 100
// bytes on, the size in micrometres from 108.
namespace {

constexpr size_t kEmfPixelFormatEnd = 100;
constexpr uint32_t kPixelFormatDescriptorSize = 40;

}  // namespace

bool EmfHasPixelFormat(const TLEByteReader& b) {
    return b.U32(60) != 0 ? b.U32(64) >= kEmfPixelFormatEnd : b.U32(4) >= kEmfPixelFormatEnd;
}

namespace {

void checkEmfHeader(const TLEByteReader& b) {
    const uint64_t size = b.U32(4);
    if (size < kEmfHeaderMin || !b.Has(0, size)) RefuseMetafile("the header record does not fit the file");
    if (b.U32(48) > b.Size()) RefuseMetafile("the header claims more bytes than the file holds");
    // The description: nDescription UTF-16 units at offDescription. An offset without units names
    // nothing, but still lies within the record.
    const uint64_t chars = b.U32(60), at = b.U32(64);
    if (at + chars * 2 > size) RefuseMetafile("the description lies outside the header record");
    // The palette is counted here and held by the end-of-file record: four bytes an entry.
    if (uint64_t(b.U32(68)) * 4 > b.Size()) RefuseMetafile("the palette is larger than the file");
    if (EmfHasPixelFormat(b)) {
        // The converter reads a whole descriptor there, however few bytes the count gives.
        const uint64_t count = b.U32(88), offset = b.U32(92);
        if (offset + (count != 0 ? std::max<uint64_t>(count, kPixelFormatDescriptorSize) : 0) > size)
            RefuseMetafile("the pixel format lies outside the header record");
    }
}

}  // namespace

bool WalkEmfRecords(const std::vector<uint8_t>& bytes) {
    const TLEByteReader b(bytes.data(), bytes.size());
    uint64_t at = 0;
    while (b.Has(at, 8)) {
        const uint32_t type = b.U32(at);
        const uint64_t size = b.U32(at + 4);
        if (size < 8 || (size & 3) != 0 || !b.Has(at, size)) RefuseMetafile("a record runs past the end of the file");
        if (at == 0) checkEmfHeader(b);
        if (type == kEmrEof) return true;
        at += size;
    }
    if (at != b.Size()) RefuseMetafile("a record runs past the end of the file");
    return false;
}

}  // namespace zv
