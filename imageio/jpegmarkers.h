#pragma once
// The one walk over the marker segments of a JPEG datastream (ITU-T T.81 B.1). Whatever looks at
// a JPEG's segments goes through it: the frame size, the EXIF block and the other metadata, the
// ICC chunks, the length of a datastream and the copies that replace or leave out segments.
//
// A marker is FF, after any number of fill bytes FF, and a code. TEM, RST0..RST7, SOI and EOI stand
// alone; every other code is followed by a big-endian length that counts itself, then the payload.
// The image data of a scan follows its SOS segment, where FF is followed by a stuffed zero or a
// restart marker until the next marker.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imageio/pxstreams.h"
#include "platform/classes/streams.h"

namespace zv {

inline constexpr uint8_t kJpegSOF0 = 0xC0, kJpegDHT = 0xC4, kJpegJPG = 0xC8, kJpegDAC = 0xCC, kJpegRST0 = 0xD0,
                         kJpegRST7 = 0xD7, kJpegSOI = 0xD8, kJpegEOI = 0xD9, kJpegSOS = 0xDA, kJpegAPP0 = 0xE0,
                         kJpegAPP1 = 0xE1, kJpegAPP2 = 0xE2, kJpegAPP13 = 0xED, kJpegAPP14 = 0xEE, kJpegCOM = 0xFE;

// Whether a code is a frame header: SOF0..SOF15 of every coding process. DHT, JPG and DAC share
// the range but are other segments.
constexpr bool JpegIsFrameHeader(uint8_t code) {
    return code >= kJpegSOF0 && code <= 0xCF && code != kJpegDHT && code != kJpegJPG && code != kJpegDAC;
}
// Whether a code stands alone, without a length and a payload (TEM, RST0..RST7, SOI, EOI).
constexpr bool JpegMarkerStandsAlone(uint8_t code) {
    return code == 0x01 || (code >= kJpegRST0 && code <= kJpegEOI);
}

// One marker as the walk found it. Positions are those of the walked stream.
struct TJpegSegment {
    uint8_t Marker = 0;
    int64_t Start = 0;      // the FF before the code (the last one, after any fill bytes)
    int32_t FillBytes = 0;  // FF bytes before Start that the marker did not need
    int64_t Payload = 0;    // the payload's first byte; for a marker standing alone, just after it
    int32_t Length = 0;     // of the payload; 0 for a marker standing alone
    int64_t End() const { return Payload + Length; }
};

// How a walk ended.
enum class TJpegWalkEnd : uint8_t {
    Walking,     // not yet
    NotJpeg,     // no start of image where the walk began
    Scan,        // at a start of scan (the image data follows it)
    EndOfImage,  // at an end of image
    EndOfData,   // the data ended where a marker may stand, or inside the image data of a scan
    Cut,         // the data ended inside a marker or a segment
    Broken,      // no marker where one must stand, a reserved code or a length below 2
};

class TJpegSegmentWalk {
public:
    // Walks the datastream whose start of image is at the stream's position. With ThroughScans the
    // walk goes on past the image data of each scan to the next marker, up to the end of image;
    // otherwise it ends at the first start of scan.
    explicit TJpegSegmentWalk(TStream& Stream, bool ThroughScans = false);
    // The same over bytes in memory.
    explicit TJpegSegmentWalk(std::span<const uint8_t> Bytes, bool ThroughScans = false);
    ~TJpegSegmentWalk();
    TJpegSegmentWalk(const TJpegSegmentWalk&) = delete;
    TJpegSegmentWalk& operator=(const TJpegSegmentWalk&) = delete;

    // The next marker, false once the walk has ended (Ended() says how). The start of scan or end
    // of image that ends a walk is handed out as its last marker. A segment is handed out only when
    // the whole of it is there.
    bool Next(TJpegSegment& Segment);
    // The payload of the marker Next handed out last.
    bool ReadPayload(std::vector<uint8_t>& Payload);
    // Up to Count bytes of it from its start; false when it is shorter.
    bool ReadPayloadHead(uint8_t* Buffer, int32_t Count);
    TJpegWalkEnd Ended() const { return end_; }
    // Where the walk stands: after the last marker handed out and its payload, or where it ended.
    int64_t Position() const;
    // The stream the positions are in, read through the walk's buffer.
    TStream& Source() { return *in_; }

private:
    std::unique_ptr<TBytesStream> bytes_;
    std::unique_ptr<TPXBufferedReadStream> in_;
    bool throughScans_;
    TJpegWalkEnd end_ = TJpegWalkEnd::Walking;
    TJpegSegment last_;
    int64_t pos_ = 0;
    bool inScan_ = false;
    int readByte();
    bool finish(TJpegWalkEnd how);
    void begin();
};

// The frame size (the SOF segment before the first scan) of the datastream at the stream's
// position; false when there is none or it is cut.
bool JpegFrameSize(TStream& Stream, int32_t& Width, int32_t& Height);
bool JpegFrameSize(std::span<const uint8_t> Bytes, int32_t& Width, int32_t& Height);
// Whether the frame header before the first scan is a progressive one (SOF2, SOF6, SOF10, SOF14).
bool JpegIsProgressive(std::span<const uint8_t> Bytes);
// Offset of the first start of scan marker (its FF) of a datastream in memory, or -1.
int64_t JpegFirstScanOffset(std::span<const uint8_t> Bytes);

}  // namespace zv
