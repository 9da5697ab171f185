#include "formats/GIFWriter.h"

#include <algorithm>
#include <cstring>

namespace zv {

void TGIFWriter::FlushBuffer() {
    buffer_[0] = static_cast<uint8_t>(count_ - 1);
    target_.insert(target_.end(), buffer_, buffer_ + count_);
    count_ = 1;
    dirty_ = false;
}

// ---- the encoder base

void TGIFEncoder::Compress(std::vector<uint8_t>& out, int32_t bitsPerPixel, int32_t maxColor, const uint8_t* data,
                           bool interlace, int32_t height, int32_t width) {
    bitsPerPixel_ = std::clamp(bitsPerPixel, 2, 8);
    out.push_back(static_cast<uint8_t>(bitsPerPixel_));
    initialBitsPerCode_ = bitsPerCode_ = bitsPerPixel_ + 1;
    maxCode_ = (1 << bitsPerCode_) - 1;
    clearCode_ = 1 << bitsPerPixel_;
    eofCode_ = clearCode_ + 1;
    baseCode_ = clearCode_ + 2;
    maxColor_ = maxColor;
    data_ = data;
    width_ = width;
    height_ = height;
    interlace_ = interlace;
    outputBucket_ = 0;
    outputBits_ = 0;
    colorReported_ = false;
    row_ = pass_ = 0;
    pixel_ = rowEnd_ = nullptr;
    {
        TGIFWriter writer(out);
        writer_ = &writer;
        if (data && width >= 1 && height >= 1) {
            if (interlace_) {
                startRow(0);
            } else {
                pixel_ = data_;
                rowEnd_ = data_ + size_t(width_) * size_t(height_);
            }
            DoCompress();
        }
        Output(eofCode_);
        writer_ = nullptr;
    }
    out.push_back(0);
}

bool TGIFEncoder::startRow(int32_t row) {
    // Interlaced rows: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    while (row >= height_) {
        if (++pass_ > 3) return false;
        row = kStart[pass_];
    }
    row_ = row;
    pixel_ = data_ + size_t(row_) * size_t(width_);
    rowEnd_ = pixel_ + width_;
    return true;
}

bool TGIFEncoder::NextPixel(uint8_t& pixel) {
    if (pixel_ == rowEnd_) {
        static constexpr int32_t kStep[4] = {8, 8, 4, 2};
        if (!interlace_ || pass_ > 3 || !startRow(row_ + kStep[pass_])) return false;
    }
    pixel = *pixel_++;
    if (pixel >= maxColor_ && !colorReported_) {
        colorReported_ = true;
        if (WarningHandler) WarningHandler("Color not in color table");
    }
    return true;
}

void TGIFEncoder::Output(int32_t code) {
    outputBucket_ = (outputBucket_ & ((1u << outputBits_) - 1)) | (uint32_t(code) << outputBits_);
    outputBits_ += bitsPerCode_;
    while (outputBits_ >= 8) {
        writer_->WriteByte(static_cast<uint8_t>(outputBucket_ & 0xFF));
        outputBucket_ >>= 8;
        outputBits_ -= 8;
    }
    if (code == eofCode_ && outputBits_ > 0) {
        writer_->WriteByte(static_cast<uint8_t>(outputBucket_ & ((1u << outputBits_) - 1)));
        outputBucket_ = 0;
        outputBits_ = 0;
    }
}

void TGIFEncoder::Clear() {
    justCleared_ = true;
    Output(clearCode_);
}

// ---- LZW

void TLZWEncoder::Output(int32_t code) {
    TGIFEncoder::Output(code);
    if (justCleared_) {
        bitsPerCode_ = initialBitsPerCode_;
        maxCode_ = (1 << bitsPerCode_) - 1;
        justCleared_ = false;
    } else if (nextCode_ > maxCode_) {
        ++bitsPerCode_;
        maxCode_ = bitsPerCode_ >= 12 ? 4096 : (1 << bitsPerCode_) - 1;
    }
}

void TLZWEncoder::Clear() {
    TGIFEncoder::Clear();
    std::fill(table_.begin(), table_.end(), 0xFFFFFFFFu);
    nextCode_ = baseCode_;
}

void TLZWEncoder::DoCompress() {
    table_.assign(kSlots, 0xFFFFFFFFu);
    Clear();
    uint8_t c;
    if (!NextPixel(c)) return;
    uint32_t prefix = c;
    while (NextPixel(c)) {
        const uint32_t key = prefix << 8 | c;
        uint32_t h = ((key >> 4) ^ key ^ (key >> 13)) & (kSlots - 1);
        uint32_t slot;
        while ((slot = table_[h]) != 0xFFFFFFFFu && (slot >> 12) != key) h = (h + 1) & (kSlots - 1);
        if (slot != 0xFFFFFFFFu) {
            prefix = slot & 0xFFF;
            continue;
        }
        Output(int32_t(prefix));
        prefix = c;
        if (nextCode_ >= 4095) {
            Clear();
        } else {
            table_[h] = key << 12 | uint32_t(nextCode_);
            ++nextCode_;
        }
    }
    Output(int32_t(prefix));
    table_.clear();
    table_.shrink_to_fit();
}

// ---- run-length

int32_t GifTriangleCount(int32_t count, int32_t maxLength) {
    int32_t cost = 0;
    const int64_t perRepeat = int64_t(maxLength) * (maxLength + 1) / 2;
    int64_t n = count;
    if (perRepeat > 0)
        while (n >= perRepeat) {
            cost += maxLength;
            n -= perRepeat;
        }
    if (n > 0) {
        // The fewest codes 1 + 2 + ... + k that cover the rest: the smallest k with k (k + 1) >= 2 n.
        int64_t k = 1;
        while ((k * 2) * (k * 2 + 1) < 2 * n) k *= 2;
        while (k > 1 && (k - 1) * k >= 2 * n) --k;
        while (k * (k + 1) < 2 * n) ++k;
        cost += static_cast<int32_t>(k);
    }
    return cost;
}

void TRLEEncoder::outputPlain(int32_t code) {
    justCleared_ = false;
    Output(code);
    ++outCount_;
    if (outCount_ >= bumpThreshold_) {
        ++bitsPerCode_;
        bumpThreshold_ += 1 << (bitsPerCode_ - 1);
    }
    if (outCount_ >= clearThreshold_) Clear();
}

void TRLEEncoder::Clear() {
    bumpThreshold_ = bumpInit_;
    clearThreshold_ = clearInit_;
    outCount_ = 0;
    tableMax_ = 0;
    TGIFEncoder::Clear();
    bitsPerCode_ = initialBitsPerCode_;
}

void TRLEEncoder::resetThreshold() {
    clearThreshold_ = clearInit_;
    if (outCount_ >= clearThreshold_) Clear();
}

void TRLEEncoder::flushFromClear(int32_t count) {
    clearThreshold_ = maxOutputCodes_;
    tablePixel_ = currentPixel_;
    int32_t n = 1;
    while (count > 0) {
        if (n == 1) {
            tableMax_ = 1;
            outputPlain(currentPixel_);
            --count;
        } else if (count >= n) {
            tableMax_ = n;
            outputPlain(baseCode_ + n - 2);
            count -= n;
        } else {
            ++tableMax_;
            outputPlain(count == 1 ? currentPixel_ : baseCode_ + count - 2);
            count = 0;
        }
        n = outCount_ == 0 ? 1 : n + 1;
    }
    resetThreshold();
}

void TRLEEncoder::flushClearOrRepeat(int32_t count) {
    if (count > 1 + GifTriangleCount(count, maxOutputCodes_)) {
        Clear();
        flushFromClear(count);
    } else {
        for (int32_t i = 0; i < count; ++i) outputPlain(currentPixel_);
    }
}

void TRLEEncoder::flushWithTable(int32_t count) {
    int32_t k = count / tableMax_;
    int32_t l = count % tableMax_;
    int32_t j = l > 0 ? 1 : 0;
    if (outCount_ + k + j > maxOutputCodes_) {
        k = maxOutputCodes_ - outCount_;
        l = count - k * tableMax_;
        j = 1 + GifTriangleCount(l, maxOutputCodes_);
    }
    if (1 + GifTriangleCount(count, maxOutputCodes_) < k + j) {
        Clear();
        flushFromClear(count);
        return;
    }
    clearThreshold_ = maxOutputCodes_;
    for (int32_t i = 0; i < k; ++i) outputPlain(baseCode_ + tableMax_ - 2);
    if (l > 0) {
        if (justCleared_)
            flushFromClear(l);
        else
            outputPlain(l == 1 ? currentPixel_ : baseCode_ + l - 2);
    }
    resetThreshold();
}

void TRLEEncoder::flushRun(int32_t count) {
    if (count == 1)
        outputPlain(currentPixel_);
    else if (justCleared_)
        flushFromClear(count);
    else if (tableMax_ >= 2 && tablePixel_ == currentPixel_)
        flushWithTable(count);
    else
        flushClearOrRepeat(count);
}

void TRLEEncoder::DoCompress() {
    bumpInit_ = clearCode_ - 1;
    clearInit_ = bitsPerPixel_ > 3 ? clearCode_ - 2 : 9;
    maxOutputCodes_ = 4095 - baseCode_;
    Clear();
    currentPixel_ = -1;
    int32_t run = 0;
    uint8_t c;
    while (NextPixel(c)) {
        if (run >= 1 && c != currentPixel_) {
            flushRun(run);
            run = 0;
        }
        if (c == currentPixel_) {
            ++run;
        } else {
            currentPixel_ = c;
            run = 1;
        }
    }
    if (run > 0) flushRun(run);
}

void GifCompressFrame(std::vector<uint8_t>& out, TGIFEncoding encoding, int32_t bitsPerPixel, int32_t maxColor,
                      const uint8_t* data, bool interlace, int32_t height, int32_t width,
                      const TGIFWarningHandler& warning) {
    TLZWEncoder lzw;
    TRLEEncoder rle;
    TGIFEncoder& e = encoding == TGIFEncoding::enRLE ? static_cast<TGIFEncoder&>(rle) : lzw;
    e.WarningHandler = warning;
    e.Compress(out, bitsPerPixel, maxColor, data, interlace, height, width);
}

}  // namespace zv
