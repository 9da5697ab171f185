#pragma once
// TPXMarkerList: the JPEG COM and APPn marker segments a read keeps so that a later write can put
// them back. Each entry is the marker code (the second byte, 0xFE COM or 0xE0..0xEF APP0..APP15)
// and its payload, the bytes after the two length bytes.

#include <cstdint>
#include <vector>

namespace zv {

class TPXMarkerList {
public:
    // A segment length is a 16-bit count that includes its own two bytes.
    static constexpr int32_t kMaxPayload = 65533;

    TPXMarkerList() = default;

    int32_t GetCount() const { return static_cast<int32_t>(types_.size()); }
    // The accessors raise EListError for an index outside 0..GetCount()-1.
    uint8_t GetMarkerType(int32_t index) const;
    const uint8_t* GetMarkerData(int32_t index) const;
    int32_t GetMarkerLength(int32_t index) const;
    const std::vector<uint8_t>& GetMarkerBytes(int32_t index) const;
    // Index of the first marker with that code, -1 when none.
    int32_t IndexOf(uint8_t type) const;
    // Index of the EXIF block (IsJpegExifBlock), -1 when none.
    int32_t ExifBlockIndex() const;

    // Append or replace with a copy of the payload. A payload longer than kMaxPayload, or a negative
    // length, cannot be written back into a JPEG file and raises EListError.
    int32_t AddMarker(uint8_t type, const void* data, int32_t length);
    void SetMarker(int32_t index, uint8_t type, const void* data, int32_t length);
    void DeleteMarker(int32_t index);
    void Clear();
    // A copy of every marker of source in order; a null source just clears.
    void Assign(const TPXMarkerList* source);

    // Orders the markers for writing: by marker code, and among the APP1 markers the EXIF block
    // first. Markers with the same code keep their relative order (which the JPEG writer relies on
    // to keep, say, a JFIF extension APP0 behind its JFIF header).
    void SortMarkers();

private:
    std::vector<uint8_t> types_;
    std::vector<std::vector<uint8_t>> data_;
    void check(int32_t index) const;
};

// True when a payload starts with "Exif" and a zero byte (the EXIF APP1 identifier).
bool IsExifPayload(const uint8_t* data, int64_t length);
// A JPEG's EXIF block is its first APP1 segment whose payload starts with the EXIF identifier:
// the picture is turned by it, labels and the metadata reader read it and a turn's save rewrites
// it. An APP1 before it (XMP, say) and any later one are other segments. True when a segment is
// such an APP1; the first of them is the block.
bool IsJpegExifBlock(uint8_t marker, const uint8_t* payload, int64_t length);

// The one rule by which every road (the display, the metadata reader, the lossless turn and the
// metadata rewrite) finds a JPEG's EXIF block, wherever it stands among the segments: fed the
// segments in file order, Take is true for the block and for no other segment.
class TJpegExifBlockFinder {
public:
    bool Take(uint8_t marker, const uint8_t* payload, int64_t length) {
        if (found_ || !IsJpegExifBlock(marker, payload, length)) return false;
        found_ = true;
        return true;
    }
    bool Found() const { return found_; }

private:
    bool found_ = false;
};

}  // namespace zv
