/*
 * Writes a TIFF header into a growing buffer, then appends data and directories behind it. The
 * constructor fixes the byte order, which the tag helpers also use, so a tag belongs in a builder
 * of the same order. Offsets handed out count from the header, not from the buffer's start. A
 * directory can cite only what is already appended, so SetFirst and Link fill in forward
 * references afterwards. Nothing is validated, which lets tests write broken entries.
 */
#pragma once
// Builds small TIFF structures byte by byte for the TIFF and EXIF tests: blobs and directories are
// appended in order, so every offset is known when the next directory is written.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/classes/bytereader.h"

namespace zv::test {

// The count is written as given and never checked against data, so a huge count can stand over
// four bytes.
struct TiffTag {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;  // the values in file order
};

class TiffBuilder {
public:
    // The prefix is filler before the header. The first-directory offset stays 0 until SetFirst,
    // and the first blob lands at offset 8.
    explicit TiffBuilder(bool littleEndian = true, size_t prefix = 0) : le_(littleEndian), base_(prefix) {
        bytes_.assign(prefix, 0xEE);
        put8(le_ ? 'I' : 'M');
        put8(le_ ? 'I' : 'M');
        put16(42);
        put32(0);
    }

    void put8(uint8_t v) { bytes_.push_back(v); }
    void put16(uint16_t v) {
        if (le_) {
            put8(uint8_t(v));
            put8(uint8_t(v >> 8));
        } else {
            put8(uint8_t(v >> 8));
            put8(uint8_t(v));
        }
    }
    void put32(uint32_t v) {
        if (le_) {
            put16(uint16_t(v));
            put16(uint16_t(v >> 16));
        } else {
            put16(uint16_t(v >> 16));
            put16(uint16_t(v));
        }
    }
    std::vector<uint8_t> enc16(std::initializer_list<uint32_t> v) const { return encN(v, 2); }
    std::vector<uint8_t> enc32(std::initializer_list<uint32_t> v) const { return encN(v, 4); }
    // Keeps the low n bytes of each value: 0x0102 with n = 2 gives 02 01 little-endian and 01 02
    // big-endian.
    std::vector<uint8_t> encN(const std::vector<uint32_t>& v, int n) const {
        std::vector<uint8_t> out;
        for (uint32_t x : v)
            for (int i = 0; i < n; ++i) out.push_back(uint8_t(x >> (le_ ? 8 * i : 8 * (n - 1 - i))));
        return out;
    }

    TiffTag Short(uint16_t tag, std::vector<uint32_t> v) const { return {tag, 3, uint32_t(v.size()), encN(v, 2)}; }
    TiffTag Long(uint16_t tag, std::vector<uint32_t> v) const { return {tag, 4, uint32_t(v.size()), encN(v, 4)}; }
    TiffTag Byte(uint16_t tag, std::vector<uint8_t> v, uint16_t type = 1) const {
        return {tag, type, uint32_t(v.size()), std::move(v)};
    }
    TiffTag Ascii(uint16_t tag, const std::string& s, bool nul = true) const {
        std::vector<uint8_t> d(s.begin(), s.end());
        if (nul) d.push_back(0);
        return {tag, 2, uint32_t(d.size()), d};
    }
    TiffTag Rational(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v, uint16_t type = 5) const {
        std::vector<uint32_t> flat;
        for (auto& [n, d] : v) {
            flat.push_back(n);
            flat.push_back(d);
        }
        // The count is of pairs, not numbers: one pair is count 1 with 8 bytes of data.
        return {tag, type, uint32_t(v.size()), encN(flat, 4)};
    }

    // Appends raw bytes; returns their offset from the TIFF header.
    uint32_t AddBlob(const std::vector<uint8_t>& data) {
        const uint32_t off = pos();
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        if (bytes_.size() & 1) put8(0);
        return off;
    }

    // Appends a directory (entries sorted as given, then its out-of-line values); returns its offset.
    uint32_t AddDirectory(const std::vector<TiffTag>& tags, uint32_t next = 0) {
        const uint32_t off = pos();
        put16(uint16_t(tags.size()));
        // Skips the entry count, 12 bytes per entry and the next field: two entries at offset 8
        // put the values at 38.
        uint32_t dataPos = off + 2 + uint32_t(tags.size()) * 12 + 4;
        std::vector<uint8_t> extra;
        for (const TiffTag& t : tags) {
            put16(t.tag);
            put16(t.type);
            put32(t.count);
            // The size of data decides, not the count, so four hand-made bytes can pose as an
            // offset. Shorter values are padded behind, in both byte orders.
            if (t.data.size() <= 4) {
                std::vector<uint8_t> v = t.data;
                v.resize(4, 0);
                bytes_.insert(bytes_.end(), v.begin(), v.end());
            } else {
                put32(dataPos + uint32_t(extra.size()));
                extra.insert(extra.end(), t.data.begin(), t.data.end());
                // Padding keeps the next value on an even distance from dataPos; the tag's count
                // is unaffected.
                if (extra.size() & 1) extra.push_back(0);
            }
        }
        nextFields_.push_back(bytes_.size());
        put32(next);
        bytes_.insert(bytes_.end(), extra.begin(), extra.end());
        return off;
    }

    // Points the next-directory field of the directory at dirOffset to next.
    void Link(uint32_t dirOffset, uint32_t next) {
        // Reads the entry count back to find the field: one entry at offset 8 puts it at 22.
        const size_t at = base_ + dirOffset;
        const uint16_t n = Load16(&bytes_[at], le_);
        patch32(at + 2 + size_t(n) * 12, next);
    }
    void SetFirst(uint32_t offset) { patch32(base_ + 4, offset); }

    // Refers to the live buffer; a later append may move the bytes.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    uint32_t pos() const { return uint32_t(bytes_.size() - base_); }
    bool littleEndian() const { return le_; }

private:
    void patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + size_t(i)] = uint8_t(v >> (le_ ? 8 * i : 8 * (3 - i)));
    }
    bool le_;
    size_t base_;
    std::vector<uint8_t> bytes_;
    std::vector<size_t> nextFields_;
};

}  // namespace zv::test
