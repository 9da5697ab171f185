/*
 * Reads GIF structures off a stream one at a time and measures how much of each arrived, leaving
 * the order of the walk to the caller. A short read still returns a structure with its count, and
 * the reason goes to the decode context if there is one. Offsets inside the stream drive the
 * seeking, while every recorded position has the origin added. Skipping walks sub-block chains
 * through a scratch buffer, and the checks made around decoding reuse that walk and then put the
 * stream back. The free functions at the top hold the size tests and partial notes, which need no
 * parser.
 */
#include "imageio/gifcontainer.h"

#include <algorithm>
#include <cstdio>

#include "imageio/giflzw.h"
#include "platform/classes/allocgate.h"

namespace zv {

namespace {

std::string frameText(const char* what, int64_t width, int64_t height) {
    char text[96];
    std::snprintf(text, sizeof text, "frame of %lld x %lld pixels %s", static_cast<long long>(width),
                  static_cast<long long>(height), what);
    return text;
}

}  // namespace

TGifFrameAdmission GifAdmitFrame(const TDecodeLimits& limits, TDecodeContext* context, int64_t width, int64_t height,
                                 int64_t dataBytes, int64_t position) {
    if (width <= 0 || height <= 0) return TGifFrameAdmission::Admitted;
    // Needs 64 bits: two 16-bit sides of 65535 give 4294836225 pixels, more than 32 bits hold.
    const int64_t pixels = width * height;
    // Tested ahead of the limits, so a frame that fails both tests is reported as BeyondData.
    if (!GifFrameFitsData(pixels, dataBytes)) {
        if (context) context->Fail(frameText("beyond its data", width, height), position);
        return TGifFrameAdmission::BeyondData;
    }
    if (!WithinPixelBudget(width, height, limits) || pixels > limits.MaxGifFramePixels) {
        if (context) context->Fail(frameText("beyond the frame limit", width, height), position);
        return TGifFrameAdmission::BeyondLimit;
    }
    return TGifFrameAdmission::Admitted;
}

bool GifAdmitPicturePixels(const TDecodeLimits& limits, TDecodeContext* context, int64_t pixels, int64_t position) {
    // The limit is inclusive, and pixels is a running total that the caller keeps.
    if (pixels <= limits.MaxGifPicturePixels) return true;
    if (context) context->Fail("frames beyond the picture's pixel limit", position);
    return false;
}

void GifKeepShortFrame(TDecodeContext* context, int64_t got, int64_t pixels, bool cut, int64_t position) {
    if (!context || got >= pixels) return;
    char text[128];
    std::snprintf(text, sizeof text, "%s after %lld of %lld pixels",
                  cut ? "truncated in the image data" : "image data end",
                  static_cast<long long>(std::max<int64_t>(got, 0)), static_cast<long long>(pixels));
    context->KeepPartial(text, position);
}

void GifKeepRepairedFrame(TDecodeContext* context, int64_t at, int64_t pixels, int64_t position) {
    if (!context || at < 0 || at >= pixels) return;
    char text[128];
    std::snprintf(text, sizeof text, "a code beyond the table after %lld of %lld pixels", static_cast<long long>(at),
                  static_cast<long long>(pixels));
    context->KeepPartial(text, position);
}

TGifContainerReader::TGifContainerReader(TStream& stream, const TDecodeLimits& limits, TDecodeContext* context,
                                         int64_t origin)
    : stream_(stream), limits_(limits), context_(context), origin_(origin), size_(stream.GetSize()) {}

void TGifContainerReader::Fail(std::string_view reason, int64_t position) const {
    if (context_) context_->Fail(std::string(reason), position);
}

// Folds errors and the end of the stream into 0, so the Got counts are never negative and a
// comparison with the wanted size is enough to detect a cut.
int64_t TGifContainerReader::read(void* into, int64_t count) {
    if (count <= 0) return 0;
    const int64_t got = stream_.Read(into, count);
    return got > 0 ? got : 0;
}

int32_t TGifContainerReader::ReadByte() {
    uint8_t b = 0;
    return read(&b, 1) == 1 ? b : -1;
}

TGifScreen TGifContainerReader::ReadScreen() {
    TGifScreen s;
    s.Position = Position();
    s.Got = int32_t(read(s.Bytes, TGifScreen::kSize));
    // Recorded before the caller looks at the signature; as the first failure stays, a cut header
    // keeps this reason even if the caller then fails it for its signature.
    if (!s.Complete()) Fail(kGifHeaderCut, s.Position);
    return s;
}

int64_t TGifContainerReader::ReadColorTable(uint8_t* rgb, int32_t entries) {
    const int64_t at = Position();
    // The clamp bounds the read at 768 bytes, the size of a full table of 256 entries.
    const int64_t want = int64_t(std::clamp(entries, 0, 256)) * 3;
    const int64_t got = read(rgb, want);
    if (got < want) Fail(kGifColorTableCut, at);
    return got;
}

TGifDescriptor TGifContainerReader::ReadDescriptor() {
    TGifDescriptor d;
    // The separator has already been consumed, so it lies one byte back.
    d.Position = Position() - 1;
    d.Got = int32_t(read(d.Bytes, TGifDescriptor::kSize));
    if (!d.Complete()) Fail(kGifDescriptorCut, d.Position);
    return d;
}

void TGifContainerReader::checkGraphicControlSize(uint8_t size, int64_t position) const {
    if (size == 4) return;
    char text[64];
    std::snprintf(text, sizeof text, "graphic control extension of %d bytes", int(size));
    Fail(text, position);
}

TGifGraphicControl TGifContainerReader::ReadGraphicControl() {
    TGifGraphicControl g;
    const int64_t at = Position();
    g.Got = int32_t(read(g.Bytes, TGifGraphicControl::kSize));
    // With no byte read there is no size to judge, only a cut. The size is checked before the cut,
    // so a block that is both wrong in size and short is recorded for its size.
    if (g.Got > 0) checkGraphicControlSize(g.BlockSize(), at);
    if (g.Got < TGifGraphicControl::kSize) Fail(kGifGraphicControlCut, at);
    return g;
}

TGifSubBlock TGifContainerReader::ReadSubBlock(uint8_t* into) {
    TGifSubBlock b;
    const int64_t at = Position();
    const int32_t n = ReadByte();
    if (n < 0) {
        Fail(kGifSubBlocksCut, at);
        return b;
    }
    b.Length = n;
    // A terminator has n = 0: nothing is read, and Length and Got are both 0, which does not count
    // as cut.
    b.Got = int32_t(read(into, n));
    if (b.Got < n) Fail(kGifSubBlocksCut, at);
    return b;
}

void TGifContainerReader::SkipExtension(uint8_t label) {
    if (label == kGifGraphicControlLabel) {
        const int64_t at = stream_.GetPosition();
        const int32_t size = ReadByte();
        if (size >= 0) checkGraphicControlSize(uint8_t(size), origin_ + at);
        // The size byte was only peeked at. It is also the first length byte of the chain, so the
        // walk below has to start on it.
        stream_.SetPosition(at);
    }
    SkipSubBlocks();
}

// The reads start small (an extension is a few bytes) and grow to sizes the file stream hands over
// without copying through its own buffer.
bool TGifContainerReader::SkipSubBlocks() {
    constexpr int64_t kFirstRead = 4 * 1024, kLargestRead = 256 * 1024;
    int64_t at = stream_.GetPosition();  // the stream offset of the next length byte
    int64_t last = at;                   // of the last block stepped over
    int64_t want = kFirstRead;
    // Each pass begins on a length byte. A block may run beyond the piece in memory, in which case
    // its remaining data are seeked over, not read.
    while (at < size_) {
        const int64_t n = std::min(want, size_ - at);
        if (int64_t(scratch_.size()) < n) scratch_.resize(size_t(n));
        const int64_t got = read(scratch_.data(), n);
        if (got <= 0) break;
        size_t i = 0, lastInPiece = 0;
        if (GifStepSubBlocks(scratch_.data(), size_t(got), i, lastInPiece)) {
            // The read went past the terminator, so the stream is set back to the byte just after
            // it.
            stream_.SetPosition(at + int64_t(i) + 1);
            return true;
        }
        // lastInPiece counts from the start of this piece, so it must be added before at moves on.
        last = at + int64_t(lastInPiece);
        at += int64_t(i);
        stream_.SetPosition(at);
        // The reads go 4, 16, 64 and then 256 KiB, where they stay.
        want = std::min(want * 4, kLargestRead);
    }
    // Either the last block ran past the end, or the end came where a length byte belongs.
    Fail(kGifSubBlocksCut, origin_ + (at > size_ ? last : std::min(at, size_)));
    return false;
}

bool TGifContainerReader::SkipImageData() {
    if (ReadByte() < 0) {
        Fail(kGifSubBlocksCut, Position());
        return false;
    }
    return SkipSubBlocks();
}

bool TGifContainerReader::CheckImageData() {
    const int64_t at = stream_.GetPosition();
    const bool whole = SkipImageData();
    stream_.SetPosition(at);
    return whole;
}

bool TGifContainerReader::CheckDecodedData(int64_t start) {
    const int64_t end = stream_.GetPosition();
    // Bytes remain after the data, so the chain is taken as whole without a second walk.
    if (end < size_) return true;
    stream_.SetPosition(start);
    const bool whole = CheckImageData();
    // CheckImageData returns to start, so the position the decoder reached is restored for the
    // caller to go on from.
    stream_.SetPosition(end);
    return whole;
}

void TGifContainerReader::KeepShortFrame(int64_t got, int64_t pixels, int64_t start, int64_t separator) {
    // A full frame returns before its chain is measured; a caller wanting that check calls
    // CheckDecodedData itself.
    if (got >= pixels) return;
    // Tells the two causes of a short frame apart: a cut chain is noted at the end of the stream,
    // while codes that ended early in a whole chain are noted at the separator.
    const bool whole = CheckDecodedData(start);
    GifKeepShortFrame(context_, got, pixels, !whole, whole ? separator : origin_ + size_);
}

}  // namespace zv
