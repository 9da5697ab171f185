#include "imageio/giflzw.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace zv {

// The steps of decoding one code are put together in ReadPixels's loop, where they run once a pixel
// or so.
#define ZV_LZW_INLINE [[gnu::always_inline]] inline

TGifLzwDecoder::TGifLzwDecoder(TStream& stream, bool strict) : stream_(stream), strict_(strict) {}

bool TGifLzwDecoder::Start(int32_t lowest, int32_t highest) {
    uint8_t size = 0;
    if (stream_.Read(&size, 1) != 1) {
        nextLen_ = -1;
        stopped_ = true;
        return false;
    }
    if (size < lowest || size > highest || size < 1 || size > 11) {
        stopped_ = true;
        return false;
    }
    codeSize_ = size;
    clearCode_ = 1 << size;
    endCode_ = clearCode_ + 1;
    for (int32_t i = 0; i < clearCode_; ++i) {
        suffix_[i] = static_cast<uint8_t>(i);
        first_[i] = static_cast<uint8_t>(i);
        length_[i] = 1;
    }
    resetTable();
    started_ = true;
    return true;
}

void TGifLzwDecoder::resetTable() {
    width_ = codeSize_ + 1;
    nextFree_ = endCode_ + 1;
    limit_ = 1 << width_;
    full_ = false;
    prev_ = -1;
}

// Once the table holds 4096 entries it stays frozen until the next clear code: GIF89a lets an encoder
// defer the clear, and such streams go on with 12-bit codes that add nothing.
ZV_LZW_INLINE int32_t TGifLzwDecoder::addEntry(int32_t prev, uint8_t byte) {
    if (full_) return -1;
    const int32_t entry = nextFree_;
    mark_[entry] = 0;
    prefix_[nextFree_] = static_cast<uint16_t>(prev);
    suffix_[nextFree_] = byte;
    first_[nextFree_] = first_[prev];
    length_[nextFree_] = static_cast<uint16_t>(length_[prev] + 1);
    if (++nextFree_ >= limit_) {
        if (width_ < 12) {
            ++width_;
            limit_ <<= 1;
        } else {
            full_ = true;
        }
    }
    return entry;
}

// Reads the announced sub-block together with the length byte of the one after it.
bool TGifLzwDecoder::nextBlock() {
    if (nextLen_ == -2) {
        uint8_t len = 0;
        nextLen_ = stream_.Read(&len, 1) == 1 ? len : -1;
    }
    if (nextLen_ <= 0) return false;
    const int32_t want = nextLen_;
    const int64_t got = std::max<int64_t>(0, stream_.Read(block_, want + 1));
    blockPos_ = 0;
    if (got <= want) {
        // The stream ends inside this sub-block or right after it, before any terminator.
        if (got < want) truncated_ = true;
        blockLen_ = static_cast<int32_t>(got);
        nextLen_ = -1;
        return blockLen_ > 0;
    }
    blockLen_ = want;
    nextLen_ = block_[want];
    return true;
}

// The next code of the current width, or -1 when the data hold no whole code any more.
ZV_LZW_INLINE int32_t TGifLzwDecoder::nextCode() {
    while (nbits_ < width_) {
        if (blockPos_ == blockLen_ && !nextBlock()) return -1;
        // Whole bytes go in while the accumulator has room, so most codes need no refill.
        while (blockPos_ < blockLen_ && nbits_ <= 56) {
            acc_ |= uint64_t(block_[blockPos_++]) << nbits_;
            nbits_ += 8;
        }
    }
    const int32_t code = static_cast<int32_t>(acc_ & ((1u << width_) - 1));
    acc_ >>= width_;
    nbits_ -= width_;
    return code;
}

// True while a whole unread byte is left: the padding bits of the last byte do not count.
bool TGifLzwDecoder::dataRemain() const {
    return nbits_ >= 8 || blockPos_ < blockLen_ || nextLen_ > 0;
}

// Writes code's string of len bytes at at, walking its chain from the last byte back.
ZV_LZW_INLINE void TGifLzwDecoder::writeString(int32_t code, uint8_t* at, int32_t len) const {
    uint8_t* p = at + len - 1;
    int32_t c = code;
    for (; c >= clearCode_; c = prefix_[c]) *p-- = suffix_[c];
    *p = static_cast<uint8_t>(c);
}

ZV_LZW_INLINE void TGifLzwDecoder::putString(int32_t code, uint8_t* out, int64_t& k, int64_t n) {
    const int32_t len = length_[code];
    if (k + len <= n) {
        uint8_t* const at = out + k;
        k += len;
        if (mark_[code] == call_) {
            // Copied forwards byte by byte: the string of a code just added may end where it is
            // being written (its last byte is its own first one).
            const uint8_t* from = where_[code];
            for (int32_t i = 0; i < len; ++i) at[i] = from[i];
        } else {
            writeString(code, at, len);
        }
        placeEntry(code, at);
        prevAt_ = at;
        return;
    }
    // The string does not fit: it is written whole into pending_ and handed out as room comes.
    pendingLen_ = len;
    prevAt_ = nullptr;
    writeString(code, pending_, len);
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(len, n - k));
    std::memcpy(out + k, pending_, size_t(take));
    k += take;
    pendingPos_ = take;
}

// Decodes one code into out; 0 while decoding goes on, -1 when it stops.
ZV_LZW_INLINE int32_t TGifLzwDecoder::decodeOne(uint8_t* out, int64_t& k, int64_t n) {
    const int32_t code = nextCode();
    if (code < 0) return -1;
    return decodeCode(code, out, k, n);
}

ZV_LZW_INLINE int32_t TGifLzwDecoder::decodeCode(int32_t code, uint8_t* out, int64_t& k, int64_t n) {
    if (code == clearCode_ || prev_ < 0) {
        // After a clear code (and for the first code of a stream without one) the table is fresh: the
        // next code stands alone and adds no entry.
        if (code == clearCode_) {
            resetTable();
            do {
                code = nextCode();
                if (code < 0) return -1;
            } while (code == clearCode_);
        }
        if (code == endCode_) {
            if (strict_ && dataRemain()) refused_ = true;
            return -1;
        }
        if (code >= nextFree_) {
            noteRepair(k);
            code = 0;
        }
        putString(code, out, k, n);
        prev_ = code;
        return 0;
    }
    if (code == endCode_) return -1;
    if (code < nextFree_) {
        const uint8_t* prevAt = prevAt_;
        const int32_t prevLen = length_[prev_];
        putString(code, out, k, n);
        const int32_t entry = addEntry(prev_, first_[code]);
        // The new string is the previous one and the first byte of this one, written right after.
        if (entry >= 0 && prevAt && prevAt_ == prevAt + prevLen) placeEntry(entry, prevAt);
        prev_ = code;
        return 0;
    }
    if (strict_ && (code > nextFree_ || full_)) {
        refused_ = true;
        return -1;
    }
    if (code > nextFree_ || full_) noteRepair(k);
    if (full_) {
        // A lenient decoder with a frozen table keeps the previous string: it adds nothing new.
        putString(prev_, out, k, n);
        return 0;
    }
    // KwKwK: the string is the previous one followed by its own first byte.
    const uint8_t* prevAt = prevAt_;
    const int32_t prevLen = length_[prev_];
    const int32_t entry = addEntry(prev_, first_[prev_]);
    // It will lie where the previous string began when it is written right after that one.
    if (prevAt && prevAt + prevLen == out + k && k + prevLen + 1 <= n) placeEntry(entry, prevAt);
    putString(entry, out, k, n);
    prev_ = entry;
    return 0;
}

// The loop that decodes nearly every code. The state lives in locals, which stores of pixel bytes
// (which may alias anything) do not force back to memory; it is written back when the loop ends.
int64_t TGifLzwDecoder::decodeRun(uint8_t* out, int64_t k, int64_t n) {
    if (prev_ < 0 || full_ || pendingPos_ < pendingLen_) return k;
    uint64_t acc = acc_;
    int32_t nbits = nbits_, width = width_, nextFree = nextFree_, limit = limit_, prev = prev_, pos = blockPos_;
    const int32_t clear = clearCode_, len = blockLen_;
    const uint32_t call = call_;
    const uint8_t* prevAt = prevAt_;
    bool full = false;
    while (k < n) {
        if (nbits < width) {
            // Eight bytes at once while the sub-block holds them: the bits above the whole bytes
            // taken are those of the bytes that follow, which the next refill puts there again.
            if (len - pos < 8) break;
            uint64_t word;
            std::memcpy(&word, block_ + pos, 8);
            acc |= word << nbits;
            pos += (63 - nbits) >> 3;
            nbits |= 56;
        }
        const int32_t code = static_cast<int32_t>(acc & ((uint64_t(1) << width) - 1));
        acc >>= width;
        nbits -= width;
        const int32_t slen = code < nextFree && (code < clear || code > clear + 1) ? length_[code] : 0;
        if (slen == 0 || k + slen > n) {
            held_ = code;
            break;
        }
        uint8_t* at = out + k;
        if (mark_[code] == call) {
            const uint8_t* from = where_[code];
            for (int32_t i = 0; i < slen; ++i) at[i] = from[i];
        } else {
            uint8_t* p = at + slen - 1;
            int32_t c = code;
            for (; c >= clear; c = prefix_[c]) *p-- = suffix_[c];
            *p = static_cast<uint8_t>(c);
        }
        where_[code] = at;
        mark_[code] = call;
        // The new entry: the previous string and this one's first byte, which lie together where
        // the previous string was written.
        const int32_t prevLen = length_[prev];
        prefix_[nextFree] = static_cast<uint16_t>(prev);
        suffix_[nextFree] = first_[code];
        first_[nextFree] = first_[prev];
        length_[nextFree] = static_cast<uint16_t>(prevLen + 1);
        if (prevAt && at == prevAt + prevLen) {
            where_[nextFree] = prevAt;
            mark_[nextFree] = call;
        } else {
            mark_[nextFree] = 0;
        }
        if (++nextFree >= limit) {
            if (width < 12) {
                ++width;
                limit <<= 1;
            } else {
                full = true;
            }
        }
        prevAt = at;
        prev = code;
        k += slen;
        if (full) break;
    }
    acc_ = acc;
    nbits_ = nbits;
    width_ = width;
    nextFree_ = nextFree;
    limit_ = limit;
    prev_ = prev;
    blockPos_ = pos;
    prevAt_ = prevAt;
    full_ = full;
    return k;
}

int64_t TGifLzwDecoder::ReadPixels(uint8_t* out, int64_t n) {
    int64_t k = 0;
    // Strings written by an earlier call may have been changed or moved by the caller since.
    if (++call_ == 0) {
        std::fill(std::begin(mark_), std::end(mark_), 0u);
        call_ = 1;
    }
    prevAt_ = nullptr;
    if (pendingPos_ < pendingLen_) {
        const int32_t take = static_cast<int32_t>(std::min<int64_t>(pendingLen_ - pendingPos_, n));
        std::memcpy(out, pending_ + pendingPos_, size_t(take));
        pendingPos_ += take;
        k = take;
    }
    if (!started_) return k;
    while (k < n && !stopped_) {
        k = decodeRun(out, k, n);
        if (k >= n && held_ < 0) break;
        const int32_t held = held_;
        held_ = -1;
        if ((held >= 0 ? decodeCode(held, out, k, n) : decodeOne(out, k, n)) < 0) stopped_ = true;
    }
    given_ += k;
    return k;
}

void TGifLzwDecoder::Drain() {
    uint8_t scratch[kMaxCodes];
    pendingPos_ = pendingLen_ = 0;
    while (!stopped_) {
        if (ReadPixels(scratch, sizeof scratch) == 0) break;
    }
    pendingPos_ = pendingLen_ = 0;
}

void TGifLzwDecoder::Finish() {
    stopped_ = true;
    pendingPos_ = pendingLen_ = 0;
    blockPos_ = blockLen_ = 0;
    if (nextLen_ == -2) {
        uint8_t len = 0;
        nextLen_ = stream_.Read(&len, 1) == 1 ? len : -1;
    }
    const int64_t size = stream_.GetSize();
    while (nextLen_ > 0) {
        if (stream_.Seek(nextLen_, soCurrent) >= size) {
            nextLen_ = -1;
            break;
        }
        uint8_t len = 0;
        nextLen_ = stream_.Read(&len, 1) == 1 ? len : -1;
    }
}

int64_t GifLzwReadRows(TGifLzwDecoder& decoder, uint8_t* buffer, int32_t width, int32_t height, bool interlaced) {
    if (width <= 0 || height <= 0 || buffer == nullptr) return 0;
    if (!interlaced) return decoder.ReadPixels(buffer, int64_t(width) * height);
    // GIF interlace: rows 0, 8, 16, ... then 4, 12, ... then 2, 6, ... then 1, 3, 5, ...
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    int64_t placed = 0;
    for (int32_t pass = 0; pass < 4; ++pass) {
        for (int32_t row = kStart[pass]; row < height; row += kStep[pass]) {
            const int64_t got = decoder.ReadPixels(buffer + size_t(row) * size_t(width), width);
            placed += got;
            if (got < width) return placed;
        }
    }
    return placed;
}

int64_t GifLzwDecode(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* buffer) {
    const int64_t start = stream.GetPosition();
    TGifLzwDecoder decoder(stream, true);
    if (!decoder.Start(2, 9)) {
        stream.SetPosition(start);
        return 0;
    }
    int64_t placed = 0;
    if (width > 0 && height > 0 && buffer != nullptr)
        placed = GifLzwReadRows(decoder, buffer, width, height, interlaced);
    decoder.Finish();
    if (!decoder.Refused()) return placed;
    stream.SetPosition(start);
    return 0;
}

TGifLzwEncoder::TGifLzwEncoder(int32_t bitsPerPixel, const TGifLzwPolicy& policy, TGifLzwSink sink)
    : sink_(std::move(sink)), policy_(policy) {
    codeSize_ = std::clamp(bitsPerPixel, 2, 8);
    clearCode_ = 1 << codeSize_;
    endCode_ = clearCode_ + 1;
    pixelMask_ = static_cast<uint8_t>(clearCode_ - 1);
    // Codes are 12 bits at most, and a table that gives no code at all would clear at every string.
    policy_.LastCode = std::clamp(policy_.LastCode, endCode_ + 1, 4095);
    width_ = codeSize_ + 1;
    nextFree_ = endCode_ + 1;
    const uint8_t size = static_cast<uint8_t>(codeSize_);
    sink_(&size, 1);
}

void TGifLzwEncoder::clearTable() {
    std::fill(table_.begin(), table_.end(), kEmpty);
    width_ = codeSize_ + 1;
    nextFree_ = endCode_ + 1;
}

ZV_LZW_INLINE void TGifLzwEncoder::putCode(int32_t code) {
    acc_ |= uint32_t(code) << bits_;
    bits_ += width_;
    while (bits_ >= 8) {
        block_[1 + fill_++] = static_cast<uint8_t>(acc_ & 0xFF);
        acc_ >>= 8;
        bits_ -= 8;
        if (fill_ == 255) flushBlock();
    }
}

void TGifLzwEncoder::flushBlock() {
    if (fill_ == 0) return;
    block_[0] = static_cast<uint8_t>(fill_);
    sink_(block_, size_t(fill_) + 1);
    fill_ = 0;
}

// The first code is a clear code, so that a decoder starts from a fresh table whatever it assumes.
void TGifLzwEncoder::start() {
    started_ = true;
    putCode(clearCode_);
}

void TGifLzwEncoder::Put(const uint8_t* pixels, int64_t count) {
    if (pixels == nullptr || count <= 0) return;
    if (!started_) start();
    if (table_.empty()) table_.assign(kSlots, kEmpty);
    uint32_t* const table = table_.data();
    const uint8_t mask = pixelMask_;
    int64_t i = 0;
    int32_t prefix = prefix_;
    if (prefix < 0) prefix = pixels[i++] & mask;
    for (; i < count; ++i) {
        const uint32_t c = pixels[i] & mask;
        const uint32_t key = uint32_t(prefix) << 8 | c;
        uint32_t h = ((key >> 4) ^ key ^ (key >> 13)) & (kSlots - 1);
        uint32_t slot;
        while ((slot = table[h]) != kEmpty && (slot >> 12) != key) h = (h + 1) & (kSlots - 1);
        if (slot != kEmpty) {
            prefix = int32_t(slot & 0xFFF);
            continue;
        }
        putCode(prefix);
        if (nextFree_ <= policy_.LastCode) {
            table[h] = key << 12 | uint32_t(nextFree_);
            // The decoder adds its entry one code later, so the width grows once the code just
            // given no longer fits.
            if (++nextFree_ > (1 << width_) && width_ < 12) ++width_;
        } else {
            putCode(clearCode_);
            clearTable();
        }
        prefix = int32_t(c);
    }
    prefix_ = prefix;
}

void TGifLzwEncoder::Finish() {
    if (!started_ && policy_.ClearEmptyFrame) start();
    if (prefix_ >= 0) {
        putCode(prefix_);
        // The decoder adds one more entry on reading this code, which may widen the end code.
        if (nextFree_ >= (1 << width_) && width_ < 12) ++width_;
        prefix_ = -1;
    }
    putCode(endCode_);
    if (bits_ > 0) {
        block_[1 + fill_++] = static_cast<uint8_t>(acc_ & 0xFF);
        acc_ = 0;
        bits_ = 0;
    }
    flushBlock();
    const uint8_t terminator = 0;
    sink_(&terminator, 1);
    table_.clear();
    table_.shrink_to_fit();
}

void GifLzwEncode(TStream& stream, int32_t width, int32_t height, int32_t bitsPerPixel, const uint8_t* buffer) {
    TGifLzwEncoder encoder(bitsPerPixel, TGifLzwPolicy{}, [&stream](const uint8_t* bytes, size_t count) {
        stream.WriteBuffer(bytes, int64_t(count));
    });
    if (width > 0 && height > 0 && buffer != nullptr) encoder.Put(buffer, int64_t(width) * height);
    encoder.Finish();
}

}  // namespace zv
