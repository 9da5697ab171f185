/*
 * Walks the tagged datasets of an IPTC block, keeps them in a list and serializes such a list back
 * into a block. The list holds two parallel vectors, descriptors and payload bytes, and one index
 * addresses both, so they must grow, clear and copy together. ParseIPTCBlock empties its list and
 * refills it through the visitor of ForEachIPTCDataset, which does all the bounds checking.
 * BuildIPTCBlock goes the other way, using the accessors and choosing a length form that the
 * walker can read back.
 */
#include "imageio/iptc.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/classes/bytereader.h"
#include "platform/classes/exceptions.h"

namespace zv {

namespace {

constexpr uint8_t kTag = 0x1C;
// Datasets above this length use the extended form: 0x80 0x04 and a 4-byte length.
constexpr int64_t kMaxStandardLength = 32767;

void putBe16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    putBe16(out, v >> 16);
    putBe16(out, v & 0xFFFF);
}

}  // namespace

void TPXIPTCInfoList::check(int32_t index) const {
    if (index < 0 || index >= GetCount()) {
        char text[64];
        std::snprintf(text, sizeof text, "List index out of bounds (%d)", index);
        throw EListError(text);
    }
}

int32_t TPXIPTCInfoList::GetRecordNumber(int32_t index) const {
    check(index);
    return desc_[static_cast<size_t>(index)].RecordNumber;
}

int32_t TPXIPTCInfoList::GetDataSet(int32_t index) const {
    check(index);
    return desc_[static_cast<size_t>(index)].DataSet;
}

const std::vector<uint8_t>& TPXIPTCInfoList::GetData(int32_t index) const {
    check(index);
    return data_[static_cast<size_t>(index)];
}

// A null data pointer is accepted only with length 0, which stores an empty payload.
int32_t TPXIPTCInfoList::AddRecord(int32_t recordNumber, int32_t dataSet, int64_t length, const void* data) {
    if (length < 0 || (length > 0 && data == nullptr)) throw EListError("Invalid IPTC dataset");
    const auto* p = static_cast<const uint8_t*>(data);
    data_.emplace_back(p, p + length);
    desc_.push_back(Descriptor{recordNumber, dataSet, length});
    Changed = true;
    return GetCount() - 1;
}

void TPXIPTCInfoList::Clear() {
    desc_.clear();
    data_.clear();
    Changed = true;
}

void TPXIPTCInfoList::Assign(const TPXIPTCInfoList* source) {
    // Assigning a list to itself also returns here, leaving Changed as it was.
    if (source == nullptr || source == this) return;
    desc_ = source->desc_;
    data_ = source->data_;
    Changed = true;
}

void ForEachIPTCDataset(const uint8_t* data, int64_t length, const std::function<void(const TIPTCDataset&)>& visit) {
    if (data == nullptr || length <= 0) return;
    const TBEByteReader r(data, static_cast<uint64_t>(length));
    const uint64_t len = r.Size();
    uint64_t pos = 0;
    static const uint8_t kResource[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
    if (len >= 13 && std::memcmp(data, "Photoshop 3.0", 13) == 0) {
        for (uint64_t i = 13; i + 6 <= len; ++i) {
            if (std::memcmp(data + i, kResource, 6) == 0) {
                // The name and size fields after the signature are not decoded; the tag search
                // below steps over them. Without a signature pos stays 0 and the search covers the
                // whole block.
                pos = i + 6;
                break;
            }
        }
    }
    while (pos < len && data[pos] != kTag) ++pos;
    // A run of tag bytes: the last one of the run starts the first dataset.
    while (pos + 1 < len && data[pos + 1] == kTag) ++pos;

    while (pos < len) {
        // Record, dataset and length field take four bytes after the tag. Asking for five keeps
        // the fixed reads below inside the block.
        if (data[pos] != kTag || len - pos - 1 < 5) break;
        TIPTCDataset d;
        d.Record = r.U8(pos + 1);
        d.DataSet = r.U8(pos + 2);
        const uint64_t lenAt = pos + 3;
        uint64_t size;
        uint64_t start;
        // The extended form sets the high bit and gives the number of length bytes that follow
        // (IIM 4.2: 0x8004 and four bytes); any other value is a plain 16-bit length.
        const uint16_t field = r.U16(lenAt);
        // A count outside 1 to 4 falls back to the plain form with the high bit kept: 0x8005 means
        // 32773 bytes.
        const uint32_t octets = field & 0x7FFF;
        if ((field & 0x8000) && octets >= 1 && octets <= 4) {
            if (len - lenAt < 2 + octets) break;
            size = 0;
            // Big-endian: the bytes 00 01 00 00 give 65536.
            for (uint32_t k = 0; k < octets; ++k) size = (size << 8) | r.U8(lenAt + 2 + k);
            start = lenAt + 2 + octets;
        } else {
            size = field;
            start = lenAt + 2;
        }
        d.Data = data + start;
        // start never exceeds len, so the subtraction cannot wrap, whereas start + size could pass
        // the end. Data points into the caller's block and lives only as long as it does.
        d.Truncated = size > len - start;
        d.Length = d.Truncated ? len - start : size;
        visit(d);
        if (d.Truncated) break;
        pos = start + size;
    }
}

void ParseIPTCBlock(TPXIPTCInfoList& list, const uint8_t* data, int64_t length) {
    list.Clear();
    ForEachIPTCDataset(data, length, [&](const TIPTCDataset& d) {
        // A truncated dataset is dropped here rather than stored short.
        if (!d.Truncated) list.AddRecord(d.Record, d.DataSet, static_cast<int64_t>(d.Length), d.Data);
    });
    // Clear and AddRecord both raised the flag, so it is lowered last.
    list.Changed = false;
}

std::vector<uint8_t> BuildIPTCBlock(const TPXIPTCInfoList& list, bool withPhotoshopHeader) {
    std::vector<uint8_t> out;
    if (list.GetCount() == 0) return out;
    if (withPhotoshopHeader) {
        static const uint8_t kHeader[26] = {'P', 'h', 'o', 't', 'o', 's',  'h',  'o', 'p', ' ', '3', '.', '0',
                                            0,   '8', 'B', 'I', 'M', 0x04, 0x04, 0,   0,   0,   0,   0,   0};
        out.assign(kHeader, kHeader + sizeof kHeader);
    } else {
        static const uint8_t kVersion[7] = {kTag, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
        out.assign(kVersion, kVersion + sizeof kVersion);
    }
    uint64_t resourceSize = 0;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        const std::vector<uint8_t>& d = list.GetData(i);
        const int32_t record = list.GetRecordNumber(i);
        const int32_t dataSet = list.GetDataSet(i);
        // The bare form already starts with its own 2:0 dataset, so one from the list would repeat
        // it.
        if (d.empty() || (record == 2 && dataSet == 0)) continue;
        // The extended form carries 32 bits; a larger dataset cannot be written.
        if (d.size() > 0xFFFFFFFFu) continue;
        out.push_back(kTag);
        out.push_back(uint8_t(record));
        out.push_back(uint8_t(dataSet));
        // A plain length of 32769 would be 0x8001, which reads back as the extended form with one
        // length byte.
        if (static_cast<int64_t>(d.size()) > kMaxStandardLength) {
            out.push_back(0x80);
            out.push_back(0x04);
            putBe32(out, static_cast<uint32_t>(d.size()));
            // Nine header bytes: tag, record, dataset, the two-byte marker and four of length. The
            // plain form needs five.
            resourceSize += 9 + d.size();
        } else {
            putBe16(out, static_cast<uint32_t>(d.size()));
            resourceSize += 5 + d.size();
        }
        out.insert(out.end(), d.begin(), d.end());
    }
    // The pad byte is not counted in resourceSize: one 4-byte dataset under the Photoshop header
    // gives 26 + 9 = 35 bytes, padded to 36, with a stored size of 9.
    if (out.size() % 2 != 0) out.push_back(0);
    if (withPhotoshopHeader) {
        const uint32_t s = static_cast<uint32_t>(resourceSize);
        // Offsets 22 to 25 are the header's last four bytes, left zero until the total is known.
        out[22] = uint8_t(s >> 24);
        out[23] = uint8_t(s >> 16);
        out[24] = uint8_t(s >> 8);
        out[25] = uint8_t(s);
    }
    return out;
}

}  // namespace zv
