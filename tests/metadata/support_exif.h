#pragma once
// Fixtures of the metadata tests: JPEG files tagged by exiftool, exiftool as the oracle, and a small
// builder of EXIF blocks for damaged and hand-shaped cases.

#include <cstdint>
#include <string>
#include <vector>

#include "testutil.h"

namespace zv::test {

// A 320x240 JPEG with noise-like content, tagged by exiftool with args (and, with thumbnail, a
// 160x120 JPEG thumbnail of some kilobytes). Empty when a tool failed.
std::string MakeTaggedJpeg(const TempDir& dir, const std::string& name, const std::vector<std::string>& args,
                           bool thumbnail);
// exiftool's value of one tag (-s3, -n when numeric), trailing line break removed.
std::string ExifToolValue(const std::string& file, const std::string& tag, bool numeric = false);
// exiftool's values of tags for many files in one run: one row per file, one column per tag, ""
// for a tag the file lacks.
std::vector<std::vector<std::string>> ExifToolTable(const TempDir& dir, const std::vector<std::string>& files,
                                                    const std::vector<std::string>& tags, bool numeric);
// The file from its first marker segment that is neither APPn nor COM: the image data a rewrite
// must keep byte for byte.
std::vector<uint8_t> ImageData(const std::vector<uint8_t>& jpeg);
// djpeg decodes the file without complaint.
bool Decodes(const std::string& file);

// The viewer's sequence after a lossless turn: read, drop the thumbnail, rewrite.
void RewriteAsViewer(const std::string& file);

// EXIF blocks by hand. Offsets are TIFF offsets (from the byte order mark).
class TiffBuilder {
public:
    explicit TiffBuilder(bool motorola) : mm_(motorola) {
        bytes_ = mm_ ? std::string("MM\0\x2A", 4) : std::string("II\x2A\0", 4);
        put32(8);
    }
    // Appends a directory of entries (tag, type, count, 4-byte value field) and its next link at
    // the current end; returns its offset.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    uint32_t AddIfd(const std::vector<Entry>& entries, uint32_t next = 0);
    // Appends raw bytes; returns their offset.
    uint32_t AddBytes(const std::string& b);
    void Put32At(uint32_t offset, uint32_t v);
    void Put16At(uint32_t offset, uint16_t v);
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    // A SHORT value in a 4-byte value field, placed as the byte order wants it.
    uint32_t Short(uint16_t v) const { return mm_ ? uint32_t(v) << 16 : v; }
    // A RATIONAL's 8 bytes in this byte order.
    std::string Rational(uint32_t n, uint32_t d) const;
    const std::string& Bytes() const { return bytes_; }
    // A JPEG: SOI, the block as EXIF APP1, a minimal frame and scan header, EOI.
    std::string Jpeg() const;

private:
    bool mm_;
    std::string bytes_;
    void put16(uint16_t v);
    void put32(uint32_t v);
};

// An APPn/COM segment with its marker: FF, marker, length, payload.
std::string Segment(uint8_t marker, const std::string& payload);

}  // namespace zv::test
