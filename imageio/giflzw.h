#pragma once
// The GIF dialect of LZW (GIF89a appendix F): variable-width codes from (minimum code size + 1) up to
// 12 bits, packed least significant bit first into data sub-blocks of at most 255 bytes.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/classes/streams.h"

namespace zv {

// Decodes the image data of one frame as it reads them from the stream: the minimum code size byte,
// then data sub-blocks up to the zero-length terminator. Pixels come out in the order they were
// coded; callers place them (interlaced frames included). Tables hold 4096 entries, so strings are
// bounded at 4096 bytes and every code the decoder accepts names a sound string.
//
// A strict decoder refuses a code beyond the table's next free entry and an end code right after a
// clear code while data remain; a lenient one decodes a code beyond the table as the previous string
// followed by its first byte, as common decoders do, and ends at any end code.
class TGifLzwDecoder {
public:
    explicit TGifLzwDecoder(TStream& stream, bool strict = false);
    TGifLzwDecoder(const TGifLzwDecoder&) = delete;
    TGifLzwDecoder& operator=(const TGifLzwDecoder&) = delete;

    // Reads the minimum code size byte; false when the stream has none or it lies outside
    // lowest..highest (then Finish still skips the frame's data).
    bool Start(int32_t lowest, int32_t highest);
    // Decodes up to n pixels into out; fewer when the data end, the stream ends or a code is refused.
    int64_t ReadPixels(uint8_t* out, int64_t n);
    // Decodes what is left of the data without keeping the pixels (a strict caller learns of a
    // refusal among codes beyond the last pixel it asked for).
    void Drain();
    // Leaves the stream after the frame's data: the rest of the sub-blocks and the terminator are
    // skipped unless the data already ended there.
    void Finish();

    int32_t CodeSize() const { return codeSize_; }
    // No more pixels will come: an end code, the terminator, the end of the stream or a refusal.
    bool AtEnd() const { return stopped_; }
    // A strict decoder met a code it refuses.
    bool Refused() const { return refused_; }
    // A sub-block was cut short by the end of the stream.
    bool Truncated() const { return truncated_; }
    // The pixels given before the first code that named no entry of the table (a damaged stream,
    // which a lenient decoder decodes on as common decoders do); -1 when every code named one.
    int64_t RepairedAt() const { return repairedAt_; }

private:
    static constexpr int32_t kMaxCodes = 4096;
    bool nextBlock();
    int32_t nextCode();
    void resetTable();
    // Adds prev's string followed by byte; the new code, or -1 when the table is frozen.
    int32_t addEntry(int32_t prev, uint8_t byte);
    // Records that the string of entry lies at at in this call's output.
    void placeEntry(int32_t entry, const uint8_t* at) {
        where_[entry] = at;
        mark_[entry] = call_;
    }
    bool dataRemain() const;
    // Writes the string of code at out[k..]; what does not fit below n waits in pending_.
    void writeString(int32_t code, uint8_t* at, int32_t len) const;
    void putString(int32_t code, uint8_t* out, int64_t& k, int64_t n);
    int32_t decodeOne(uint8_t* out, int64_t& k, int64_t n);
    // Decodes code (already read) as decodeOne does.
    int32_t decodeCode(int32_t code, uint8_t* out, int64_t& k, int64_t n);
    // Decodes the common codes (a string in the table that fits, with whole codes in the current
    // sub-block) with the decoder's state in locals; stops at anything else, keeping a code it read
    // but left in held_. Answers the new k.
    int64_t decodeRun(uint8_t* out, int64_t k, int64_t n);

    TStream& stream_;
    const bool strict_;
    // Sub-blocks are read together with the length byte of the next one.
    uint8_t block_[256] = {};
    int32_t blockLen_ = 0, blockPos_ = 0;
    int32_t nextLen_ = -2;  // length of the next sub-block; -1 after the stream's end, -2 not read yet
    uint64_t acc_ = 0;
    int32_t nbits_ = 0;
    bool started_ = false, stopped_ = false, refused_ = false, truncated_ = false;
    int32_t codeSize_ = 0, clearCode_ = 0, endCode_ = 0, width_ = 0, nextFree_ = 0, limit_ = 0;
    int32_t prev_ = -1;
    bool full_ = false;
    uint16_t prefix_[kMaxCodes] = {};
    uint16_t length_[kMaxCodes] = {};
    uint8_t suffix_[kMaxCodes] = {};
    uint8_t first_[kMaxCodes] = {};
    uint8_t pending_[kMaxCodes + 1] = {};
    int32_t pendingPos_ = 0, pendingLen_ = 0;
    // Where a code's string was written in the output of the current ReadPixels call, valid while
    // mark_ holds that call's number: the string is copied from there instead of walking the chain
    // of its prefixes. Every new entry is a string already written followed by the first byte of
    // the one written right after it, so within one call the whole table can be found in the output.
    const uint8_t* where_[kMaxCodes] = {};
    uint32_t mark_[kMaxCodes] = {};
    uint32_t call_ = 0;
    const uint8_t* prevAt_ = nullptr;  // where prev_'s string was written in this call, or nullptr
    int32_t held_ = -1;                // a code read by decodeRun and left to decodeCode
    int64_t given_ = 0;                // pixels given by earlier ReadPixels calls
    int64_t repairedAt_ = -1;
    void noteRepair(int64_t k) {
        if (repairedAt_ < 0) repairedAt_ = given_ + k;
    }
};

// No 12-bit LZW code yields more than 4096 pixels, and a frozen table (a deferred clear) yields at
// most that for every 1.5 bytes: a frame claiming more pixels than its data could ever produce lies
// about its size, and readers refuse it before they allocate its buffers.
constexpr int64_t kGifMaxPixelsPerByte = 2731;
// True when a frame of pixels pixels can come from dataBytes bytes of image data (with a little
// slack for the smallest streams).
inline bool GifFrameFitsData(int64_t pixels, int64_t dataBytes) {
    return pixels <= (dataBytes + 64) * kGifMaxPixelsPerByte;
}

// Reads the image data of one GIF frame from the stream's position (the minimum code size byte, the
// data sub-blocks and the zero-length terminator) and writes width x height index bytes into buffer,
// rows from the top; an interlaced frame is put in its natural row order. Data that end before the
// frame is complete leave the remaining pixels as they were; the answer is the pixels the data gave.
// On a decoding failure among the frame's pixels (a code size outside 2..9, a code beyond the table,
// an end code right after a clear code while data remain) the stream position is put back where it
// was: callers take an unchanged position as the failure. Codes after the frame's last pixel are
// not judged, as common decoders pass over them.
int64_t GifLzwDecode(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* buffer);

// Places the pixels of a frame from decoder in its row order: top to bottom, or the four passes of
// GIF89a interlacing. Rows the data do not reach stay as they were. Answers the pixels placed, in
// coding order.
int64_t GifLzwReadRows(TGifLzwDecoder& decoder, uint8_t* buffer, int32_t width, int32_t height, bool interlaced);

// When the encoder clears its table and what an empty frame holds: the points where GIF writers
// differ while every decoder reads them alike.
struct TGifLzwPolicy {
    // The highest code the table gives a string; at the next new string a clear code goes out
    // instead. 4095 fills the 12-bit table; 4094 leaves its last code unused.
    int32_t LastCode = 4095;
    // A frame of no pixels still starts with a clear code (else it holds the end code alone).
    bool ClearEmptyFrame = true;
};

// Where the encoder's bytes go: the code size byte, each data sub-block with its length byte, and
// the zero-length terminator, each in one call.
using TGifLzwSink = std::function<void(const uint8_t* bytes, size_t count)>;

// The GIF LZW encoder: pixels in coding order (the caller walks interlaced rows), each cut to the
// code size, and codes packed least significant bit first into sub-blocks of 255 bytes. The code
// width grows when the entry a decoder adds on reading the code just sent no longer fits, so every
// decoder reads the output.
class TGifLzwEncoder {
public:
    // Sends the code size byte: bitsPerPixel within 2..8.
    TGifLzwEncoder(int32_t bitsPerPixel, const TGifLzwPolicy& policy, TGifLzwSink sink);
    TGifLzwEncoder(const TGifLzwEncoder&) = delete;
    TGifLzwEncoder& operator=(const TGifLzwEncoder&) = delete;

    int32_t CodeSize() const { return codeSize_; }
    // Codes the next count pixels.
    void Put(const uint8_t* pixels, int64_t count);
    // Sends the string in hand, the end code, the last sub-block and the terminator.
    void Finish();

private:
    static constexpr uint32_t kSlots = 1u << 14;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    void start();
    void putCode(int32_t code);
    void flushBlock();
    void clearTable();

    TGifLzwSink sink_;
    TGifLzwPolicy policy_;
    int32_t codeSize_ = 2, clearCode_ = 4, endCode_ = 5;
    uint8_t pixelMask_ = 3;
    int32_t width_ = 3, nextFree_ = 6;
    int32_t prefix_ = -1;  // the code of the string in hand, -1 before the first pixel
    bool started_ = false;
    // The table: key << 12 | code in open-addressed slots, key = prefix << 8 | pixel; kEmpty when free.
    std::vector<uint32_t> table_;
    uint32_t acc_ = 0;
    int32_t bits_ = 0;
    uint8_t block_[256] = {};
    int32_t fill_ = 0;
};

// Writes width x height index bytes (each below 2^bitsPerPixel) as GIF image data: the minimum code
// size byte, data sub-blocks and the terminator, rows in buffer order. The encoder starts with a
// clear code and clears again when the table is full, so every decoder can read its output.
void GifLzwEncode(TStream& stream, int32_t width, int32_t height, int32_t bitsPerPixel, const uint8_t* buffer);

}  // namespace zv
