// The marker-level routines of the JPEG unit: the one segment walk (jpegmarkers.h), and over it
// finding a datastream in a stream, measuring it, gathering its ICC profile, and copying it with a
// new EXIF block. None of them runs the codec.

#include "imageio/jpegmarkers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imageio/exifblock.h"
#include "imageio/jpegfilt.h"
#include "imageio/jpegmanagers.h"
#include "imageio/markerlist.h"
#include "imageio/pxicc.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

constexpr size_t kIoBufferSize = kJpegIoBufferSize;
// The walk reads markers through a buffer of this size and skips payloads by seeking.
constexpr int32_t kWalkBufferSize = 8192;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The segment walk.

TJpegSegmentWalk::TJpegSegmentWalk(TStream& Stream, bool ThroughScans)
    : in_(std::make_unique<TPXBufferedReadStream>(Stream, kWalkBufferSize)), throughScans_(ThroughScans) {
    begin();
}

TJpegSegmentWalk::TJpegSegmentWalk(std::span<const uint8_t> Bytes, bool ThroughScans)
    : bytes_(std::make_unique<TBytesStream>(Bytes.data(), static_cast<int64_t>(Bytes.size()))),
      in_(std::make_unique<TPXBufferedReadStream>(*bytes_, kWalkBufferSize)),
      throughScans_(ThroughScans) {
    begin();
}

TJpegSegmentWalk::~TJpegSegmentWalk() = default;

void TJpegSegmentWalk::begin() {
    pos_ = in_->GetPosition();
    last_.Start = last_.Payload = pos_;
    const int a = readByte();
    const int b = a == 0xFF ? readByte() : -1;
    if (b != kJpegSOI) {
        end_ = TJpegWalkEnd::NotJpeg;
        return;
    }
    last_.Marker = kJpegSOI;
    last_.Payload = pos_;
}

int TJpegSegmentWalk::readByte() {
    const int b = in_->ReadByteOrEof();
    if (b >= 0) ++pos_;
    return b;
}

bool TJpegSegmentWalk::finish(TJpegWalkEnd how) {
    end_ = how;
    return false;
}

bool TJpegSegmentWalk::Next(TJpegSegment& Segment) {
    if (end_ != TJpegWalkEnd::Walking) return false;
    // The stream may have been read elsewhere since (a payload, a caller's copy).
    pos_ = last_.End();
    in_->SetPosition(pos_);
    int b = readByte();
    if (inScan_) {
        // The image data of a scan: FF is followed by a stuffed zero or a restart marker until the
        // marker that ends it.
        for (;;) {
            while (b >= 0 && b != 0xFF) b = readByte();
            if (b < 0) return finish(TJpegWalkEnd::EndOfData);
            int c = readByte();
            while (c == 0xFF) c = readByte();
            if (c < 0) return finish(TJpegWalkEnd::EndOfData);
            if (c != 0 && !(c >= kJpegRST0 && c <= kJpegRST7)) {
                pos_ -= 2;  // back to the marker's FF
                in_->SetPosition(pos_);
                break;
            }
            b = readByte();
        }
        inScan_ = false;
        b = readByte();
    }
    if (b < 0) return finish(TJpegWalkEnd::EndOfData);
    if (b != 0xFF) return finish(TJpegWalkEnd::Broken);
    TJpegSegment seg;
    seg.Start = pos_ - 1;
    int code = readByte();
    while (code == 0xFF) {
        ++seg.FillBytes;
        ++seg.Start;
        code = readByte();
    }
    if (code < 0) return finish(TJpegWalkEnd::Cut);
    seg.Marker = static_cast<uint8_t>(code);
    if (code == 0 || (code > 0x01 && code < kJpegSOF0)) return finish(TJpegWalkEnd::Broken);
    if (!JpegMarkerStandsAlone(seg.Marker)) {
        const int hi = readByte();
        const int lo = hi >= 0 ? readByte() : -1;
        if (lo < 0) return finish(TJpegWalkEnd::Cut);
        const int length = (hi << 8) | lo;
        if (length < 2) return finish(TJpegWalkEnd::Broken);
        seg.Length = length - 2;
    }
    seg.Payload = pos_;
    if (seg.End() > in_->GetSize()) return finish(TJpegWalkEnd::Cut);
    if (seg.Marker == kJpegEOI) end_ = TJpegWalkEnd::EndOfImage;
    if (seg.Marker == kJpegSOS) {
        if (throughScans_)
            inScan_ = true;
        else
            end_ = TJpegWalkEnd::Scan;
    }
    last_ = seg;
    Segment = seg;
    return true;
}

bool TJpegSegmentWalk::ReadPayloadHead(uint8_t* Buffer, int32_t Count) {
    if (Count > last_.Length) return false;
    in_->SetPosition(last_.Payload);
    const int64_t got = in_->Read(Buffer, Count);
    pos_ = last_.Payload + std::max<int64_t>(got, 0);
    return got == Count;
}

bool TJpegSegmentWalk::ReadPayload(std::vector<uint8_t>& Payload) {
    Payload.resize(static_cast<size_t>(last_.Length));
    return ReadPayloadHead(Payload.data(), last_.Length);
}

int64_t TJpegSegmentWalk::Position() const {
    return std::max(pos_, last_.End());
}

namespace {

// The frame header's size: precision, then the height and the width.
bool frameSize(TJpegSegmentWalk& walk, int32_t& Width, int32_t& Height) {
    TJpegSegment seg;
    while (walk.Next(seg)) {
        if (!JpegIsFrameHeader(seg.Marker)) continue;
        uint8_t head[5];
        if (!walk.ReadPayloadHead(head, 5)) return false;
        Height = LoadBE16(head + 1);
        Width = LoadBE16(head + 3);
        return true;
    }
    return false;
}

}  // namespace

bool JpegFrameSize(TStream& Stream, int32_t& Width, int32_t& Height) {
    TJpegSegmentWalk walk(Stream);
    return frameSize(walk, Width, Height);
}

bool JpegFrameSize(std::span<const uint8_t> Bytes, int32_t& Width, int32_t& Height) {
    TJpegSegmentWalk walk(Bytes);
    return frameSize(walk, Width, Height);
}

bool JpegIsProgressive(std::span<const uint8_t> Bytes) {
    TJpegSegmentWalk walk(Bytes);
    TJpegSegment seg;
    while (walk.Next(seg))
        if (JpegIsFrameHeader(seg.Marker))
            return seg.Marker == 0xC2 || seg.Marker == 0xC6 || seg.Marker == 0xCA || seg.Marker == 0xCE;
    return false;
}

int64_t JpegFirstScanOffset(std::span<const uint8_t> Bytes) {
    TJpegSegmentWalk walk(Bytes);
    TJpegSegment seg;
    while (walk.Next(seg))
        if (seg.Marker == kJpegSOS) return seg.Start;
    return -1;
}

// ---------------------------------------------------------------------------------------------

int64_t FindJpegStart(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    uint8_t buf[102];
    int64_t got = 0;
    try {
        got = Stream.Read(buf, sizeof buf);
    } catch (const EStreamError&) {
        got = 0;
    }
    Stream.SetPosition(start);
    for (int64_t i = 0; i + 2 < got && i < 100; ++i)
        if (buf[i] == 0xFF && buf[i + 1] == kJpegSOI && buf[i + 2] == 0xFF) return start + i;
    return -1;
}

int32_t JpegStreamLength(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    int64_t end = start;
    {
        TJpegSegmentWalk walk(Stream, true);
        TJpegSegment seg;
        while (walk.Next(seg)) {
        }
        end = walk.Position();
    }
    Stream.SetPosition(start);
    return static_cast<int32_t>(std::clamp<int64_t>(end - start, 0, INT32_MAX));
}

void JpegReadIccProfile(TStream& Stream, TIOParamsVals& Params, TDecodeContext* Context) {
    const int64_t start = Stream.GetPosition();
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<bool> present;
    int chunkCount = 0;
    int chunksRead = 0;
    {
        // The chunks stand before the frame header.
        TJpegSegmentWalk walk(Stream);
        TJpegSegment seg;
        std::vector<uint8_t> payload;
        while (walk.Next(seg) && !JpegIsFrameHeader(seg.Marker)) {
            // An ICC chunk: "ICC_PROFILE" and a zero, the chunk number and count (from 1), the data.
            if (seg.Marker != kJpegAPP2 || seg.Length < 14 || !walk.ReadPayload(payload)) continue;
            if (std::memcmp(payload.data(), "ICC_PROFILE\0", 12) != 0) continue;
            const int number = payload[12];
            const int count = payload[13];
            if (count < 1 || number < 1 || number > count) continue;
            if (chunkCount == 0) {
                chunkCount = count;
                chunks.assign(size_t(count), {});
                present.assign(size_t(count), false);
            }
            if (count != chunkCount || present[size_t(number - 1)]) continue;
            chunks[size_t(number - 1)].assign(payload.begin() + 14, payload.end());
            present[size_t(number - 1)] = true;
            if (++chunksRead == chunkCount) break;
        }
    }
    Stream.SetPosition(start);
    if (chunkCount == 0 || chunksRead != chunkCount) return;
    std::vector<uint8_t> profile;
    for (const auto& c : chunks) profile.insert(profile.end(), c.begin(), c.end());
    if (profile.empty()) return;
    Params.GetEmbeddedICCProfile().LoadFromBuffer(profile.data(), static_cast<int64_t>(profile.size()), Context);
}

// ---------------------------------------------------------------------------------------------
// EXIF block replacement.

namespace {

// Collects output in 64 KiB blocks; remembers a failed write.
class BlockWriter {
public:
    explicit BlockWriter(TStream& dest) : dest_(dest) { buf_.reserve(kIoBufferSize); }
    void put(uint8_t b) {
        buf_.push_back(b);
        if (buf_.size() >= kIoBufferSize) flush();
    }
    void put(const uint8_t* p, size_t n) {
        while (n > 0) {
            const size_t k = std::min(n, kIoBufferSize - buf_.size());
            buf_.insert(buf_.end(), p, p + k);
            p += k;
            n -= k;
            if (buf_.size() >= kIoBufferSize) flush();
        }
    }
    void flush() {
        if (buf_.empty()) return;
        int64_t w = -1;
        try {
            w = dest_.Write(buf_.data(), static_cast<int64_t>(buf_.size()));
        } catch (const EStreamError&) {
            w = -1;
        }
        if (w != static_cast<int64_t>(buf_.size())) failed_ = true;
        buf_.clear();
    }
    bool failed() const { return failed_; }

private:
    TStream& dest_;
    std::vector<uint8_t> buf_;
    bool failed_ = false;
};

}  // namespace

bool JpegReplaceExifStream(TStream& Source, TStream& Dest, TIOParamsVals& Params, TPXProgressRecord& Progress) {
    const int64_t start = Source.GetPosition();
    const int64_t total = Source.GetSize() - start;
    const double factor = total > 0 ? 100.0 / static_cast<double>(total) : 0.0;
    TJpegSegmentWalk walk(Source, true);
    TStream& in = walk.Source();
    BlockWriter out(Dest);
    bool emitted = false;
    TJpegExifBlockFinder oldExif;  // has found the old EXIF block once it has been left out
    bool structural = false;
    int lastPercent = -1;
    std::vector<uint8_t> chunk;
    int64_t copied = start;  // the source up to here is in Dest or left out

    // The source's bytes from copied up to end.
    auto copyTo = [&](int64_t end) {
        if (end <= copied) return;
        in.SetPosition(copied);
        while (copied < end && !out.failed()) {
            chunk.resize(size_t(std::min<int64_t>(end - copied, int64_t(kIoBufferSize))));
            const int64_t got = in.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
            if (got <= 0) break;
            out.put(chunk.data(), size_t(got));
            copied += got;
        }
    };
    auto emitExif = [&] {
        if (emitted) return;
        emitted = true;
        const std::vector<uint8_t> payload = JpegBuildExifPayload(Params);
        if (payload.empty()) return;
        if (payload.size() > TPXMarkerList::kMaxPayload) {
            structural = true;  // an EXIF block must fit one segment
            return;
        }
        const size_t len = payload.size() + 2;
        const uint8_t head[4] = {0xFF, kJpegAPP1, uint8_t(len >> 8), uint8_t(len)};
        out.put(head, 4);
        out.put(payload.data(), payload.size());
    };

    if (walk.Ended() == TJpegWalkEnd::NotJpeg) return false;
    TJpegSegment seg;
    std::vector<uint8_t> payload;
    while (!structural && !out.failed() && walk.Next(seg)) {
        // Fill bytes between segments are not taken for padding here.
        if (seg.FillBytes > 0) {
            structural = true;
            break;
        }
        copyTo(seg.Start);  // the start of image, or the image data of a scan
        if (seg.Marker == kJpegAPP1) {
            // The new block takes the place of the first APP1; of the old ones only the EXIF block
            // is left out, and XMP and any other APP1 stay.
            emitExif();
            const bool exif = !oldExif.Found() && walk.ReadPayload(payload) &&
                              oldExif.Take(seg.Marker, payload.data(), static_cast<int64_t>(payload.size()));
            if (exif) copied = seg.End();
        }
        copyTo(seg.End());
        if (seg.Marker == kJpegAPP0) emitExif();
        const int percent = static_cast<int>((walk.Position() - start) * factor);
        if (percent != lastPercent) {
            lastPercent = percent;
            Progress.Report(percent);
        }
    }
    const TJpegWalkEnd end = walk.Ended();
    if (end == TJpegWalkEnd::Cut || end == TJpegWalkEnd::Broken) structural = true;
    // After the end of image, or when the data ends inside a scan, the rest goes as it is.
    if (!structural) copyTo(Source.GetSize());
    out.flush();
    return !structural && !out.failed() && emitted;
}

bool JpegPutExifBlock(std::span<const uint8_t> Jpeg, std::span<const uint8_t> Payload, std::vector<uint8_t>& Out) {
    if (Payload.size() > size_t(TPXMarkerList::kMaxPayload)) return false;
    TJpegSegmentWalk walk(Jpeg);
    TJpegExifBlockFinder finder;
    TJpegSegment seg;
    while (walk.Next(seg)) {
        if (!finder.Take(seg.Marker, Jpeg.data() + seg.Payload, seg.Length)) continue;
        const auto from = Jpeg.begin() + ptrdiff_t(seg.Start - seg.FillBytes);
        const size_t newLen = Payload.size() + 2;
        const uint8_t head[4] = {0xFF, kJpegAPP1, uint8_t(newLen >> 8), uint8_t(newLen)};
        std::vector<uint8_t> out;
        out.reserve(Jpeg.size() - size_t(seg.End() - seg.Start) + Payload.size() + 4);
        out.insert(out.end(), Jpeg.begin(), from);
        out.insert(out.end(), head, head + 4);
        out.insert(out.end(), Payload.begin(), Payload.end());
        out.insert(out.end(), Jpeg.begin() + ptrdiff_t(seg.End()), Jpeg.end());
        Out = std::move(out);
        return true;
    }
    return false;
}

}  // namespace zv
