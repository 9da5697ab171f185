#pragma once
// Byte and sub-block helpers shared by the GIF picture classes, and the read buffer they parse
// through. Internal to formats/.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/gifcontainer.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/streams.h"
#include "platform/classes/stringlist.h"
#include "platform/graphics/bitmap.h"

namespace zv {
class TGIFItem;
}

namespace zv::gifio {

// The decode context of the picture an item belongs to (none for an item without picture), and
// the limits it sets.
TDecodeContext* gifContext(const TGIFItem& item);
inline const TDecodeLimits& gifLimits(const TDecodeContext* context) {
    return context ? context->Limits : kDefaultDecodeLimits;
}
// The container parser over stream for an item's reading.
struct TGifItemReader : TGifContainerReader {
    TGifItemReader(TStream& stream, const TGIFItem& item) : TGifItemReader(stream, gifContext(item)) {}

private:
    TGifItemReader(TStream& stream, TDecodeContext* context)
        : TGifContainerReader(stream, gifLimits(context), context) {}
};

// The GIF classes report format problems through an error routine that does nothing: a damaged
// file loads with what could be read. The call sites keep the report's text for the reader.
inline void gifError(const char*) {}

bool readByte(TStream& s, uint8_t& b);
int64_t readBytes(TStream& s, void* buffer, int64_t count);
// Reads count bytes; a short read is reported and leaves the rest of the buffer as it was.
bool gifRead(TStream& s, void* buffer, int64_t count);
void writeByte(TStream& s, uint8_t b);
void writeWord(TStream& s, uint16_t v);
// Reads length-prefixed sub-blocks up to the zero-length one into blocks.
void readBlocks(TGifContainerReader& gif, std::vector<std::vector<uint8_t>>& blocks);
void writeBlocks(TStream& s, const std::vector<std::vector<uint8_t>>& blocks);
// Text as data sub-blocks: each block is one line, cut at its first zero byte.
void readStrings(TGifContainerReader& gif, TStringList& lines);
void writeStrings(TStream& s, const TStringList& lines);
// a * b / c rounded to the nearest, half away from zero; -1 when c is 0 or the result does not fit.
int32_t MulDiv(int64_t a, int64_t b, int64_t c);

// A "GIF Image" clipboard block holds a GIF file in one of two forms: the plain file, as other
// programs and the GIF picture put it, or the file after its 32-bit little-endian size, as the
// frame-skin codec writes it. Answers where the GIF signature begins (0 or 4), or -1 for neither.
inline int32_t gifClipboardFileOffset(const std::vector<uint8_t>& block) {
    for (const size_t at : {size_t(0), size_t(4)})
        if (block.size() >= at + 4 && std::memcmp(block.data() + at, "GIF8", 4) == 0) return int32_t(at);
    return -1;
}

// Tile positions: from start stepping by step while below end (a step of 0 counts as 1).
template <typename F>
void forEachTile(const TRect& area, int32_t left, int32_t top, int32_t stepX, int32_t stepY, F f) {
    stepX = std::max(1, stepX);
    stepY = std::max(1, stepY);
    for (int64_t y = int64_t(area.Top) + top; y < area.Bottom; y += stepY)
        for (int64_t x = int64_t(area.Left) + left; x < area.Right; x += stepX)
            f(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

// A read buffer over the caller's stream, so that the byte-wise header and block parsing does not
// reach the file for every byte. The caller's stream is positioned once the parse is done.
class BufferedReader : public TStream {
public:
    explicit BufferedReader(TStream& source) : src_(source), buf_(64 * 1024) {
        base_ = source.GetPosition();
        size_ = source.GetSize();
    }
    int64_t Read(void* buffer, int64_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < count) {
            if (pos_ == len_) {
                base_ += static_cast<int64_t>(len_);
                pos_ = len_ = 0;
                if (base_ >= size_) break;
                src_.Seek(base_, soBeginning);
                const int64_t got = src_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
                if (got <= 0) break;
                len_ = static_cast<size_t>(got);
            }
            const size_t k = static_cast<size_t>(std::min<int64_t>(int64_t(len_ - pos_), count - done));
            std::memcpy(out + done, buf_.data() + pos_, k);
            pos_ += k;
            done += static_cast<int64_t>(k);
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { throw EStreamError("Stream write error"); }
    int64_t Seek(int64_t offset, int32_t origin) override {
        int64_t target = offset;
        if (origin == soCurrent)
            target = base_ + static_cast<int64_t>(pos_) + offset;
        else if (origin == soEnd)
            target = size_ + offset;
        if (target < 0) target = 0;
        if (target >= base_ && target <= base_ + static_cast<int64_t>(len_)) {
            pos_ = static_cast<size_t>(target - base_);
        } else {
            base_ = target;
            pos_ = len_ = 0;
        }
        return target;
    }
    int64_t GetSize() override { return size_; }

private:
    TStream& src_;
    std::vector<uint8_t> buf_;
    int64_t base_ = 0;  // source position of buf_[0]
    int64_t size_ = 0;
    size_t pos_ = 0, len_ = 0;
};

}  // namespace zv::gifio
