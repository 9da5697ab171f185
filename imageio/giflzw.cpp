#include "imageio/giflzw.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/classes/allocgate.h"

namespace zv {

namespace {

constexpr int32_t kMaxCodes = 4096;  // 12-bit codes

// Where decoded pixels go: row by row, or in the four interlace passes of GIF89a.
class PixelSink {
public:
    PixelSink(uint8_t* buffer, int32_t width, int32_t height, bool interlaced)
        : buffer_(buffer), width_(width), height_(height), interlaced_(interlaced) {}

    void Put(uint8_t index) {
        if (row_ < height_) buffer_[static_cast<int64_t>(row_) * width_ + col_] = index;
        if (++col_ == width_) {
            col_ = 0;
            NextRow();
        }
    }

    bool Done() const { return row_ >= height_; }

private:
    void NextRow() {
        if (!interlaced_) {
            ++row_;
            return;
        }
        row_ += step_;
        // A pass whose first row lies outside the frame has no rows and is skipped.
        while (row_ >= height_ && pass_ < 4) {
            ++pass_;
            switch (pass_) {
                case 1:
                    row_ = 4;
                    step_ = 8;
                    break;
                case 2:
                    row_ = 2;
                    step_ = 4;
                    break;
                case 3:
                    row_ = 1;
                    step_ = 2;
                    break;
                default:
                    row_ = 0;
                    step_ = 1;
                    interlaced_ = false;
                    return;
            }
        }
    }

    uint8_t* buffer_;
    int32_t width_;
    int32_t height_;
    bool interlaced_;
    int32_t row_ = 0;
    int32_t col_ = 0;
    int32_t pass_ = 0;
    int32_t step_ = 8;
};

// Codes are taken least significant bit first from the collected sub-block bytes.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& data) : data_(data), bits_(int64_t(data.size()) * 8) {}

    // The next code of the given width, or -1 when the data hold no whole code any more.
    int32_t Read(int32_t width) {
        if (pos_ + width > bits_) return -1;
        int64_t byte = pos_ >> 3;
        const int32_t shift = static_cast<int32_t>(pos_ & 7);
        uint32_t acc = 0;
        // A 12-bit code spans at most three bytes; only bytes inside the data are touched.
        const int64_t last = std::min<int64_t>(byte + 3, static_cast<int64_t>(data_.size()));
        for (int32_t k = 0; byte < last; ++byte, ++k) acc |= uint32_t(data_[static_cast<size_t>(byte)]) << (8 * k);
        pos_ += width;
        return static_cast<int32_t>((acc >> shift) & ((1u << width) - 1));
    }

    // True when no whole unread byte is left (the padding bits of the last byte do not count).
    bool AllUsed() const { return (pos_ + 7) / 8 >= static_cast<int64_t>(data_.size()); }

private:
    const std::vector<uint8_t>& data_;
    int64_t bits_;
    int64_t pos_ = 0;
};

// Reads data sub-blocks up to the zero-length block (or the end of the stream) into one buffer.
std::vector<uint8_t> CollectSubBlocks(TStream& stream) {
    std::vector<uint8_t> data;
    uint8_t block[256];
    for (;;) {
        uint8_t len = 0;
        if (stream.Read(&len, 1) != 1 || len == 0) break;
        const int64_t got = stream.Read(block, len);
        if (got <= 0) break;
        data.insert(data.end(), block, block + got);
        if (got < len) break;
    }
    return data;
}

}  // namespace

void GifLzwDecode(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* buffer) {
    const int64_t start = stream.GetPosition();
    uint8_t codeSize = 0;
    if (stream.Read(&codeSize, 1) != 1 || codeSize < 2 || codeSize > 9) {
        stream.SetPosition(start);
        return;
    }
    const std::vector<uint8_t> data = CollectSubBlocks(stream);
    if (width <= 0 || height <= 0 || buffer == nullptr) return;

    const int32_t clearCode = 1 << codeSize;
    const int32_t endCode = clearCode + 1;
    std::vector<uint16_t> prefix(kMaxCodes);
    std::vector<uint8_t> suffix(kMaxCodes);
    std::vector<uint8_t> first(kMaxCodes);
    std::vector<uint16_t> length(kMaxCodes);
    for (int32_t i = 0; i < clearCode; ++i) {
        suffix[i] = static_cast<uint8_t>(i);
        first[i] = static_cast<uint8_t>(i);
        length[i] = 1;
    }
    std::array<uint8_t, kMaxCodes + 1> stack{};

    int32_t codeWidth = codeSize + 1;
    int32_t nextFree = endCode + 1;
    int32_t limit = 1 << codeWidth;
    bool full = false;
    auto resetTable = [&] {
        codeWidth = codeSize + 1;
        nextFree = endCode + 1;
        limit = 1 << codeWidth;
        full = false;
    };
    // Once the table holds 4096 entries it stays frozen until the next clear code: GIF89a lets an
    // encoder defer the clear, and such streams go on with 12-bit codes that add nothing.
    auto addEntry = [&](int32_t prev, uint8_t c) {
        if (full) return;
        prefix[nextFree] = static_cast<uint16_t>(prev);
        suffix[nextFree] = c;
        first[nextFree] = first[prev];
        length[nextFree] = static_cast<uint16_t>(length[prev] + 1);
        if (++nextFree == limit) {
            if (codeWidth < 12) {
                ++codeWidth;
                limit <<= 1;
            } else {
                full = true;
            }
        }
    };

    PixelSink sink(buffer, width, height, interlaced);
    auto output = [&](int32_t code) {
        const int32_t n = length[code];
        int32_t at = n;
        for (int32_t c = code; at > 0; c = prefix[c]) {
            stack[--at] = suffix[c];
            if (c < clearCode) break;
        }
        for (int32_t i = 0; i < n; ++i) sink.Put(stack[i]);
    };
    auto fail = [&] { stream.SetPosition(start); };

    BitReader bits(data);
    int32_t prev = -1;
    for (;;) {
        int32_t code = bits.Read(codeWidth);
        if (code < 0) return;
        if (code == clearCode || prev < 0) {
            // After a clear code (and for the first code of a stream without one) the table is
            // fresh: the next code stands alone and adds no entry.
            if (code == clearCode) {
                resetTable();
                do {
                    code = bits.Read(codeWidth);
                    if (code < 0) return;
                } while (code == clearCode);
            }
            if (code == endCode) {
                if (!bits.AllUsed()) fail();
                return;
            }
            if (code >= nextFree) code = 0;
            output(code);
            prev = code;
            continue;
        }
        if (code == endCode) return;
        if (code < nextFree) {
            output(code);
            addEntry(prev, first[code]);
        } else if (code == nextFree && !full) {
            // KwKwK: the string is the previous one followed by its own first byte.
            addEntry(prev, first[prev]);
            output(code);
        } else {
            fail();
            return;
        }
        prev = code;
        if (sink.Done() && bits.AllUsed()) return;
    }
}

namespace {

// Packs codes least significant bit first and writes them as sub-blocks of 255 bytes.
class BitWriter {
public:
    explicit BitWriter(TStream& stream) : stream_(stream) {}
    void Put(int32_t code, int32_t width) {
        acc_ |= uint32_t(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            Byte(static_cast<uint8_t>(acc_ & 0xFF));
            acc_ >>= 8;
            count_ -= 8;
        }
    }
    void Finish() {
        if (count_ > 0) Byte(static_cast<uint8_t>(acc_ & 0xFF));
        acc_ = 0;
        count_ = 0;
        Flush();
        const uint8_t zero = 0;
        stream_.WriteBuffer(&zero, 1);
    }

private:
    void Byte(uint8_t b) {
        block_[1 + fill_++] = b;
        if (fill_ == 255) Flush();
    }
    void Flush() {
        if (fill_ == 0) return;
        block_[0] = static_cast<uint8_t>(fill_);
        stream_.WriteBuffer(block_.data(), fill_ + 1);
        fill_ = 0;
    }
    TStream& stream_;
    uint32_t acc_ = 0;
    int32_t count_ = 0;
    std::array<uint8_t, 256> block_{};
    int32_t fill_ = 0;
};

}  // namespace

void GifLzwEncode(TStream& stream, int32_t width, int32_t height, int32_t bitsPerPixel, const uint8_t* buffer) {
    const int32_t codeSize = std::clamp(bitsPerPixel, 2, 8);
    const uint8_t sizeByte = static_cast<uint8_t>(codeSize);
    stream.WriteBuffer(&sizeByte, 1);
    const int32_t clearCode = 1 << codeSize;
    const int32_t endCode = clearCode + 1;
    const int32_t alphabet = 1 << codeSize;
    // child[prefix * alphabet + byte] is the code of the string prefix + byte, 0 when absent.
    std::vector<uint16_t> child(static_cast<size_t>(kMaxCodes) * alphabet);
    int32_t codeWidth = codeSize + 1;
    int32_t nextFree = endCode + 1;
    BitWriter out(stream);
    out.Put(clearCode, codeWidth);

    const int64_t count = (width > 0 && height > 0 && buffer != nullptr) ? int64_t(width) * height : 0;
    int32_t prefixCode = -1;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t c = buffer[i] & (alphabet - 1);
        if (prefixCode < 0) {
            prefixCode = c;
            continue;
        }
        const size_t slot = static_cast<size_t>(prefixCode) * alphabet + c;
        if (child[slot] != 0) {
            prefixCode = child[slot];
            continue;
        }
        out.Put(prefixCode, codeWidth);
        if (nextFree < kMaxCodes) {
            child[slot] = static_cast<uint16_t>(nextFree++);
            // The decoder adds its entry one code later, so the width grows once the code just
            // assigned no longer fits.
            if (nextFree > (1 << codeWidth) && codeWidth < 12) ++codeWidth;
        } else {
            out.Put(clearCode, codeWidth);
            std::fill(child.begin(), child.end(), uint16_t(0));
            codeWidth = codeSize + 1;
            nextFree = endCode + 1;
        }
        prefixCode = c;
    }
    if (prefixCode >= 0) {
        out.Put(prefixCode, codeWidth);
        // The decoder adds one more entry on reading this code, which may widen the end code.
        if (nextFree < kMaxCodes && nextFree + 1 > (1 << codeWidth) && codeWidth < 12) ++codeWidth;
    }
    out.Put(endCode, codeWidth);
    out.Finish();
}

}  // namespace zv
