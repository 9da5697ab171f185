/*
 * Moves bytes, words and length-prefixed GIF sub-blocks between streams and memory. The readers
 * keep whatever arrived before the data broke off, and the writers cut data into blocks of at most
 * 255 bytes and end with the zero byte at which the readers stop.
 */
#include "formats/GIFBlocks.h"

#include <algorithm>

#include "formats/GIFPicture.h"

namespace zv::gifio {

// The pointer leads into the item's picture, so it must not outlive that picture.
TDecodeContext* gifContext(const TGIFItem& item) {
    return item.Image() ? &item.Image()->Context : nullptr;
}

bool readByte(TStream& s, uint8_t& b) {
    return s.Read(&b, 1) == 1;
}

int64_t readBytes(TStream& s, void* buffer, int64_t count) {
    const int64_t n = s.Read(buffer, count);
    return n > 0 ? n : 0;
}

// gifError returns normally, so the result is the caller's only sign of a short read.
bool gifRead(TStream& s, void* buffer, int64_t count) {
    if (readBytes(s, buffer, count) != count) {
        gifError("Premature end of data");
        return false;
    }
    return true;
}

void writeByte(TStream& s, uint8_t b) {
    s.WriteBuffer(&b, 1);
}
void writeWord(TStream& s, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    s.WriteBuffer(b, 2);
}

void readBlocks(TGifContainerReader& gif, std::vector<std::vector<uint8_t>>& blocks) {
    blocks.clear();
    uint8_t buf[255];
    for (;;) {
        const TGifSubBlock block = gif.ReadSubBlock(buf);
        if (block.Length <= 0) break;
        // A cut-off block is stored with the bytes it got before the loop ends.
        blocks.emplace_back(buf, buf + block.Got);
        if (block.Got < block.Length) break;
    }
}

void writeBlocks(TStream& s, const std::vector<std::vector<uint8_t>>& blocks) {
    for (const auto& b : blocks) {
        // 600 bytes go out as 255, 255 and 90. An empty entry writes nothing, as a zero length
        // would end the sequence.
        for (size_t at = 0; at < b.size(); at += 255) {
            const size_t n = std::min<size_t>(255, b.size() - at);
            writeByte(s, static_cast<uint8_t>(n));
            s.WriteBuffer(b.data() + at, static_cast<int64_t>(n));
        }
    }
    writeByte(s, 0);
}

void readStrings(TGifContainerReader& gif, TStringList& lines) {
    lines.Clear();
    uint8_t buf[255];
    for (;;) {
        const TGifSubBlock block = gif.ReadSubBlock(buf);
        if (block.Length <= 0) break;
        size_t len = 0;
        while (len < size_t(block.Got) && buf[len] != 0) ++len;
        lines.Add(std::string(reinterpret_cast<const char*>(buf), len));
        if (block.Got < block.Length) break;
    }
}

void writeStrings(TStream& s, const TStringList& lines) {
    for (const std::string& line : lines) {
        for (size_t at = 0; at < line.size(); at += 255) {
            const size_t n = std::min<size_t>(255, line.size() - at);
            writeByte(s, static_cast<uint8_t>(n));
            s.WriteBuffer(line.data() + at, static_cast<int64_t>(n));
        }
    }
    writeByte(s, 0);
}

// The product is formed in 64 bits and must fit there.
int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return -1;
    const int64_t p = a * b;
    const bool negative = (p < 0) != (c < 0);
    const uint64_t ap = p < 0 ? uint64_t(-p) : uint64_t(p);
    const uint64_t ac = c < 0 ? uint64_t(-c) : uint64_t(c);
    // Adding half the divisor to magnitudes rounds halves away from zero: 7 / 2 gives 4 and -7 / 2
    // gives -4.
    const uint64_t q = (ap + ac / 2) / ac;
    if (q > uint64_t(INT32_MAX)) return -1;
    return negative ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

}  // namespace zv::gifio
