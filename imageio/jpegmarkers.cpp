// The marker-level routines of the JPEG unit (jpegfilt.h): finding a datastream in a stream,
// measuring it, gathering its ICC profile, and copying it with a new EXIF block. They walk the
// segments themselves and never run the codec.

#include <algorithm>
#include <cstring>
#include <vector>

#include "imageio/jpegfilt.h"
#include "imageio/jpegmanagers.h"
#include "imageio/pxicc.h"
#include "imageio/pxstreams.h"
#include "imageio/exifblock.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

constexpr size_t kIoBufferSize = kJpegIoBufferSize;

constexpr uint8_t kM_SOF0 = 0xC0, kM_DHT = 0xC4, kM_JPG = 0xC8, kM_DAC = 0xCC, kM_RST0 = 0xD0, kM_SOI = 0xD8,
                  kM_EOI = 0xD9, kM_SOS = 0xDA, kM_APP0 = 0xE0, kM_APP1 = 0xE1, kM_APP2 = 0xE2, kM_COM = 0xFE;

}  // namespace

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
        if (buf[i] == 0xFF && buf[i + 1] == kM_SOI && buf[i + 2] == 0xFF) return start + i;
    return -1;
}

int32_t JpegStreamLength(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    TPXBufferedReadStream r(Stream, 8192);
    for (;;) {
        int b = r.ReadByteOrEof();
        if (b < 0) break;
        if (b != 0xFF) continue;
        const int code = r.ReadByteOrEof();
        if (code < 0) break;
        if (code == kM_EOI) break;
        if ((code >= kM_SOF0 && code <= 0xCF) || (code >= kM_SOS && code <= 0xFE)) {
            uint8_t lenBytes[2];
            if (r.Read(lenBytes, 2) != 2) break;
            const int len = LoadBE16(lenBytes);
            if (len < 2) break;
            r.Seek(len - 2, soCurrent);
        }
    }
    const int64_t length = std::min(r.GetPosition(), r.GetSize()) - start;
    Stream.SetPosition(start);
    return static_cast<int32_t>(std::clamp<int64_t>(length, 0, INT32_MAX));
}

void JpegReadIccProfile(TStream& Stream, TIOParamsVals& Params) {
    const int64_t start = Stream.GetPosition();
    TPXBufferedReadStream r(Stream, 8192);
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<bool> present;
    int chunkCount = 0;
    int chunksRead = 0;
    int pending = -1;  // a marker prefix FF seen as the code of a fill byte pair
    for (;;) {
        int b = pending >= 0 ? pending : r.ReadByteOrEof();
        pending = -1;
        if (b < 0) break;
        if (b != 0xFF) continue;
        const int code = r.ReadByteOrEof();
        if (code < 0) break;
        if (code == 0xFF) {  // fill bytes: the second FF may start the marker
            pending = 0xFF;
            continue;
        }
        const bool sof = code >= kM_SOF0 && code <= 0xCF && code != kM_DHT && code != kM_JPG && code != kM_DAC;
        if (sof || code == kM_EOI) break;
        const bool skip = code == kM_DHT || code == kM_JPG || code == kM_DAC || (code >= kM_SOS && code <= 0xDF) ||
                          code == kM_APP0 || code == kM_APP1 || (code >= 0xE3 && code <= kM_COM);
        if (!skip && code != kM_APP2) continue;
        uint8_t lenBytes[2];
        if (r.Read(lenBytes, 2) != 2) break;
        const int len = LoadBE16(lenBytes);
        if (len < 2) break;
        if (skip) {
            r.Seek(len - 2, soCurrent);
            continue;
        }
        std::vector<uint8_t> seg(static_cast<size_t>(len - 2));
        if (r.Read(seg.data(), len - 2) != len - 2) break;
        // An ICC chunk: "ICC_PROFILE" and a zero, the chunk number and count (from 1), the data.
        if (len < 16 || std::memcmp(seg.data(), "ICC_PROFILE\0", 12) != 0) continue;
        const int number = seg[12];
        const int count = seg[13];
        if (count < 1 || number < 1 || number > count) continue;
        if (chunkCount == 0) {
            chunkCount = count;
            chunks.assign(size_t(count), {});
            present.assign(size_t(count), false);
        }
        if (count != chunkCount || present[size_t(number - 1)]) continue;
        chunks[size_t(number - 1)].assign(seg.begin() + 14, seg.end());
        present[size_t(number - 1)] = true;
        if (++chunksRead == chunkCount) break;
    }
    Stream.SetPosition(start);
    if (chunkCount == 0 || chunksRead != chunkCount) return;
    std::vector<uint8_t> profile;
    for (const auto& c : chunks) profile.insert(profile.end(), c.begin(), c.end());
    if (profile.empty()) return;
    Params.GetEmbeddedICCProfile().LoadFromBuffer(profile.data(), static_cast<int64_t>(profile.size()));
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
    TPXBufferedReadStream in(Source, static_cast<int32_t>(kIoBufferSize));
    BlockWriter out(Dest);
    bool emitted = false;
    bool structural = false;
    int lastPercent = -1;
    std::vector<uint8_t> seg;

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
        const uint8_t head[4] = {0xFF, kM_APP1, uint8_t(len >> 8), uint8_t(len)};
        out.put(head, 4);
        out.put(payload.data(), payload.size());
    };

    for (;;) {
        if (out.failed()) break;
        const int b = in.ReadByteOrEof();
        if (b < 0) break;
        if (b != 0xFF) {
            out.put(static_cast<uint8_t>(b));
            continue;
        }
        const int m = in.ReadByteOrEof();
        if (m < 0) {
            out.put(0xFF);
            break;
        }
        if (m == 0 || m == 1 || (m >= kM_RST0 && m <= kM_SOI)) {
            out.put(0xFF);
            out.put(static_cast<uint8_t>(m));
        } else if (m == kM_EOI) {
            out.put(0xFF);
            out.put(kM_EOI);
            int c;
            while ((c = in.ReadByteOrEof()) >= 0) out.put(static_cast<uint8_t>(c));
        } else if ((m >= kM_SOF0 && m <= 0xCF) || (m >= kM_SOS && m <= 0xFE)) {
            uint8_t lenBytes[2];
            if (in.Read(lenBytes, 2) != 2) {
                structural = true;
                break;
            }
            const int len = LoadBE16(lenBytes);
            if (len < 2) {
                structural = true;
                break;
            }
            seg.resize(size_t(len - 2));
            if (in.Read(seg.data(), len - 2) != len - 2) {
                structural = true;  // the segment runs past the end of the source
                break;
            }
            if (m == kM_APP1) {
                emitExif();
            } else {
                const uint8_t head[4] = {0xFF, static_cast<uint8_t>(m), lenBytes[0], lenBytes[1]};
                out.put(head, 4);
                out.put(seg.data(), seg.size());
                if (m == kM_APP0) emitExif();
            }
        } else {
            structural = true;
            break;
        }
        const int percent = static_cast<int>((in.GetPosition() - start) * factor);
        if (percent != lastPercent) {
            lastPercent = percent;
            Progress.Report(percent);
        }
    }
    out.flush();
    return !structural && !out.failed() && emitted;
}

bool JpegPutExifBlock(std::span<const uint8_t> Jpeg, std::span<const uint8_t> Payload, std::vector<uint8_t>& Out) {
    if (Payload.size() > size_t(TPXMarkerList::kMaxPayload)) return false;
    const TByteReader<ByteOrder::Big> r(Jpeg);
    if (r.U8(0) != 0xFF || r.U8(1) != kM_SOI) return false;
    uint64_t pos = 2;
    for (;;) {
        if (r.U8(pos) != 0xFF) return false;
        uint64_t at = pos;  // the marker's last fill byte
        while (r.U8(at + 1) == 0xFF) ++at;
        const uint8_t m = r.U8(at + 1);
        if (r.Failed() || m == 0 || m == kM_SOS || m == kM_EOI) return false;
        if (m == 1 || (m >= kM_RST0 && m <= kM_SOI)) {
            pos = at + 2;
            continue;
        }
        const uint16_t len = r.U16(at + 2);
        if (len < 2 || !r.Has(at + 2, len)) return false;
        const uint64_t next = at + 2 + len;
        if (m == kM_APP1 && IsExifMarker(Jpeg.data() + at + 4, len - 2)) {
            const size_t newLen = Payload.size() + 2;
            const uint8_t head[4] = {0xFF, kM_APP1, uint8_t(newLen >> 8), uint8_t(newLen)};
            std::vector<uint8_t> out;
            out.reserve(Jpeg.size() - (next - pos) + Payload.size() + 4);
            out.insert(out.end(), Jpeg.begin(), Jpeg.begin() + ptrdiff_t(pos));
            out.insert(out.end(), head, head + 4);
            out.insert(out.end(), Payload.begin(), Payload.end());
            out.insert(out.end(), Jpeg.begin() + ptrdiff_t(next), Jpeg.end());
            Out = std::move(out);
            return true;
        }
        pos = next;
    }
}

}  // namespace zv
