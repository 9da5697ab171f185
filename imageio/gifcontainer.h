#pragma once
// The GIF container (GIF89a sections 17 to 27): the header with the logical screen descriptor,
// colour tables, block introducers, extension blocks, image descriptors and the chains of data
// sub-blocks that carry extension and image data, up to the trailer. One parser of these structures
// serves every GIF reader of the system: each walks them in its own order and makes its own output
// of them, while the parser reads every structure, measures what came of it, and records a
// malformed one on the decode context it was given (a reason, and the byte where the structure
// starts), so that one damaged file gets the same verdict whichever reader reads it. The pixels
// inside the image data are the LZW decoder's (imageio/giflzw.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/bytereader.h"
#include "platform/classes/decodecontext.h"
#include "platform/classes/streams.h"

namespace zv {

// Block introducers and extension labels.
inline constexpr uint8_t kGifExtensionIntroducer = 0x21;  // "!"
inline constexpr uint8_t kGifImageSeparator = 0x2C;       // ","
inline constexpr uint8_t kGifTrailer = 0x3B;              // ";"
inline constexpr uint8_t kGifPlainTextLabel = 0x01;
inline constexpr uint8_t kGifGraphicControlLabel = 0xF9;
inline constexpr uint8_t kGifCommentLabel = 0xFE;
inline constexpr uint8_t kGifApplicationLabel = 0xFF;

// The reasons the parser records; the text of a frame's size follows the ones that end in "of".
inline constexpr std::string_view kGifHeaderCut = "GIF header cut";
inline constexpr std::string_view kGifNoSignature = "no GIF signature";
inline constexpr std::string_view kGifColorTableCut = "colour table cut";
inline constexpr std::string_view kGifDescriptorCut = "image descriptor cut";
inline constexpr std::string_view kGifGraphicControlCut = "graphic control extension cut";
inline constexpr std::string_view kGifSubBlocksCut = "sub-block chain cut";

// The header and the logical screen descriptor, 13 bytes as read; the fields of bytes that did not
// come read zero.
struct TGifScreen {
    static constexpr int32_t kSize = 13;
    uint8_t Bytes[kSize] = {};
    int32_t Got = 0;        // the bytes that came
    int64_t Position = -1;  // where the header starts

    bool Complete() const { return Got == kSize; }
    std::string_view Signature() const { return {reinterpret_cast<const char*>(Bytes), 3}; }
    std::string_view Version() const { return {reinterpret_cast<const char*>(Bytes) + 3, 3}; }
    uint16_t Width() const { return LoadLE16(Bytes + 6); }
    uint16_t Height() const { return LoadLE16(Bytes + 8); }
    uint8_t Packed() const { return Bytes[10]; }
    uint8_t Background() const { return Bytes[11]; }
    uint8_t Aspect() const { return Bytes[12]; }
    bool HasGlobalTable() const { return (Packed() & 0x80) != 0; }
    // The size bits of the global table: it holds 2 << bits entries.
    int32_t GlobalTableBits() const { return Packed() & 7; }
    int32_t GlobalTableEntries() const { return 2 << GlobalTableBits(); }
};

// An image descriptor: the 9 bytes after the separator.
struct TGifDescriptor {
    static constexpr int32_t kSize = 9;
    uint8_t Bytes[kSize] = {};
    int32_t Got = 0;
    int64_t Position = -1;  // of the separator

    bool Complete() const { return Got == kSize; }
    uint16_t Left() const { return LoadLE16(Bytes); }
    uint16_t Top() const { return LoadLE16(Bytes + 2); }
    uint16_t Width() const { return LoadLE16(Bytes + 4); }
    uint16_t Height() const { return LoadLE16(Bytes + 6); }
    uint8_t Packed() const { return Bytes[8]; }
    bool HasLocalTable() const { return (Packed() & 0x80) != 0; }
    bool Interlaced() const { return (Packed() & 0x40) != 0; }
    int32_t LocalTableBits() const { return Packed() & 7; }
    int32_t LocalTableEntries() const { return 2 << LocalTableBits(); }
};

// A graphic control extension after its label: the block size (4), packed flags, delay, transparent
// index and the terminator, 6 bytes as read.
struct TGifGraphicControl {
    static constexpr int32_t kSize = 6;
    uint8_t Bytes[kSize] = {};
    int32_t Got = 0;

    uint8_t BlockSize() const { return Bytes[0]; }
    uint8_t Flags() const { return Bytes[1]; }
    uint16_t Delay() const { return LoadLE16(Bytes + 2); }
    uint8_t TransparentIndex() const { return Bytes[4]; }
    bool Transparent() const { return (Flags() & 1) != 0; }
    uint8_t Disposal() const { return static_cast<uint8_t>((Flags() & 0x1C) >> 2); }
};

// One data sub-block as read: Length -1 when the stream ended where its length byte belongs, 0 for
// the terminator; Got the bytes of it that came (fewer than Length when the stream ended inside).
struct TGifSubBlock {
    int32_t Length = -1;
    int32_t Got = 0;
    bool Cut() const { return Length < 0 || Got < Length; }
};

// Steps over the sub-blocks whose length bytes lie in bytes[at, count): at ends at the terminator
// (answer true) or at the first length byte at or past count; last gets the offset of the length
// byte of the last block stepped over, so that a block running past count can be named.
inline bool GifStepSubBlocks(const uint8_t* bytes, size_t count, size_t& at, size_t& last) {
    while (at < count) {
        const uint8_t n = bytes[at];
        if (n == 0) return true;
        last = at;
        at += size_t(1) + n;
    }
    return false;
}

// What a frame's size asks of its data and the limits.
enum class TGifFrameAdmission : uint8_t {
    Admitted,
    BeyondData,   // more pixels than its data could ever give: the descriptor lies about its size
    BeyondLimit,  // more pixels than a frame, or the picture's frames together, may have
};

// The frame size test of every GIF reader: width x height pixels from dataBytes bytes of image
// data within the limits (a frame of no pixels is always admitted); a refusal is recorded on
// context (when there is one) at position, the frame's separator.
TGifFrameAdmission GifAdmitFrame(const TDecodeLimits& limits, TDecodeContext* context, int64_t width, int64_t height,
                                 int64_t dataBytes, int64_t position);
// The frames of one picture together: false, recorded, when pixels (all frames so far and this
// one) are beyond the picture's limit.
bool GifAdmitPicturePixels(const TDecodeLimits& limits, TDecodeContext* context, int64_t pixels, int64_t position);

// A frame kept although its image data gave only got of its pixels pixels: what the picture lacks
// goes to context (when there is one) as its partial note. Data the end of the stream cut short
// read "truncated in the image data after N of M pixels" at the byte where the stream ends; a
// code stream that ends early (an end code, or the terminator, before the last pixel) reads
// "image data end after N of M pixels" at the frame's separator. Nothing when got is pixels.
void GifKeepShortFrame(TDecodeContext* context, int64_t got, int64_t pixels, bool cut, int64_t position);
// A frame whose codes were all read, but one of them, after at of its pixels pixels, named no entry
// of the table, so the pixels from there on are a lenient decoder's guess: "a code beyond the table
// after N of M pixels" at the frame's separator. Nothing when at is negative or not below pixels
// (codes after the last pixel are passed over).
void GifKeepRepairedFrame(TDecodeContext* context, int64_t at, int64_t pixels, int64_t position);

// The parser over one stream, at the stream's position. It reads no further than asked, so a
// reader may mix its own reads in between; positions are the stream's, plus origin (where the
// stream's byte 0 lies in the file the reader was handed).
class TGifContainerReader {
public:
    TGifContainerReader(TStream& stream, const TDecodeLimits& limits, TDecodeContext* context, int64_t origin = 0);
    // The context's limits, and its failure record.
    TGifContainerReader(TStream& stream, TDecodeContext& context, int64_t origin = 0)
        : TGifContainerReader(stream, context.Limits, &context, origin) {}
    TGifContainerReader(const TGifContainerReader&) = delete;
    TGifContainerReader& operator=(const TGifContainerReader&) = delete;

    TStream& Stream() const { return stream_; }
    const TDecodeLimits& Limits() const { return limits_; }
    TDecodeContext* Context() const { return context_; }
    // The stream's position as the file's.
    int64_t Position() const { return origin_ + stream_.GetPosition(); }
    // Records reason at position (a file position) on the context; the first failure stays.
    void Fail(std::string_view reason, int64_t position) const;

    // One byte: an introducer, a label, a code size; -1 at the end of the stream.
    int32_t ReadByte();
    // The header and logical screen descriptor; one the stream cuts short is recorded.
    TGifScreen ReadScreen();
    // entries RGB triples into rgb (3 x entries bytes); answers the bytes that came, and records a
    // table the stream cuts short.
    int64_t ReadColorTable(uint8_t* rgb, int32_t entries);
    // The image descriptor after its separator (just read).
    TGifDescriptor ReadDescriptor();
    // A graphic control extension after its label (just read): the 6 bytes, whatever its block
    // size byte says; a size other than 4 is recorded as a bad extension length.
    TGifGraphicControl ReadGraphicControl();
    // One data sub-block into into (room for 255 bytes); a chain the stream cuts is recorded.
    TGifSubBlock ReadSubBlock(uint8_t* into);
    // The sub-blocks of an extension whose label was just read, passed over up to the terminator;
    // the block size byte of a graphic control extension is checked as ReadGraphicControl does.
    void SkipExtension(uint8_t label);
    // Sub-blocks passed over up to and including the terminator, read in large pieces and their
    // lengths walked in memory (the frames that are not decoded make up most of an animation). The
    // stream is left after the terminator, or at or past its end when the chain is cut (recorded).
    // False for a cut chain.
    bool SkipSubBlocks();
    // A frame's image data passed over: the code size byte and its sub-blocks.
    bool SkipImageData();
    // The image data at the stream's position measured without being consumed: false, recorded,
    // when the stream cuts their sub-block chain.
    bool CheckImageData();
    // After the LZW decoder read a frame's image data from start (a stream position) on: it reads
    // what the data hold without a word of a cut, and whole data are followed by at least the
    // trailer, so data that reached the end of the stream are measured, as CheckImageData does.
    // False when the stream cut them.
    bool CheckDecodedData(int64_t start);
    // GifKeepShortFrame on this parser's context: got of pixels pixels came from the data just
    // decoded from start; separator is the frame's (a file position).
    void KeepShortFrame(int64_t got, int64_t pixels, int64_t start, int64_t separator);
    // GifAdmitFrame on this parser's limits and context.
    TGifFrameAdmission AdmitFrame(int64_t width, int64_t height, int64_t dataBytes, int64_t position) const {
        return GifAdmitFrame(limits_, context_, width, height, dataBytes, position);
    }

private:
    int64_t read(void* into, int64_t count);
    void checkGraphicControlSize(uint8_t size, int64_t position) const;

    TStream& stream_;
    const TDecodeLimits& limits_;
    TDecodeContext* context_;
    int64_t origin_;
    int64_t size_;
    std::vector<uint8_t> scratch_;
};

}  // namespace zv
