/*
 * Turns a frame's 8-bit pixels into GIF image data. Compress sets up the codes and the walking
 * position, then calls the virtual Encode, which pulls pixels through NextRun (LZW) or NextPixel
 * (run-length) until they return false. The run-length encoder keeps no string table: outCount_,
 * tableMax_ and tablePixel_ mirror what a decoder's table holds, so its data codes must all pass
 * through outputPlain. From there Output packs the bits and a TGIFWriter cuts the bytes into
 * sub-blocks.
 */
#include "formats/GIFWriter.h"

#include <algorithm>
#include <cstring>

#include "imageio/giflzw.h"

namespace zv {

void TGIFWriter::FlushBuffer() {
    // count_ includes the length byte, so a full buffer of 256 gives a length of 255.
    buffer_[0] = static_cast<uint8_t>(count_ - 1);
    target_.insert(target_.end(), buffer_, buffer_ + count_);
    count_ = 1;
    dirty_ = false;
}

// ---- the encoder base

void TGIFEncoder::Compress(std::vector<uint8_t>& out, int32_t bitsPerPixel, int32_t maxColor, const uint8_t* data,
                           bool interlace, int32_t height, int32_t width) {
    // GIF has no minimum code size below 2, so a 1-bit frame gets clear code 4, end code 5 and
    // first table code 6.
    bitsPerPixel_ = std::clamp(bitsPerPixel, 2, 8);
    clearCode_ = 1 << bitsPerPixel_;
    eofCode_ = clearCode_ + 1;
    baseCode_ = clearCode_ + 2;
    maxColor_ = maxColor;
    data_ = data;
    width_ = width;
    height_ = height;
    interlace_ = interlace;
    colorReported_ = false;
    row_ = pass_ = 0;
    // Two null pointers send the first request for pixels into the end-of-row branch, where
    // HasPixels ends the walk of an empty frame.
    pixel_ = rowEnd_ = nullptr;
    if (HasPixels()) {
        if (interlace_) {
            startRow(0);
        } else {
            pixel_ = data_;
            rowEnd_ = data_ + size_t(width_) * size_t(height_);
        }
    }
    Encode(out);
}

bool TGIFEncoder::startRow(int32_t row) {
    // Interlaced rows: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    // A low image can skip passes: with height 3, row 8 is past the end, so is row 4 of pass 1,
    // and pass 2 then starts at row 2.
    while (row >= height_) {
        if (++pass_ > 3) return false;
        row = kStart[pass_];
    }
    row_ = row;
    pixel_ = data_ + size_t(row_) * size_t(width_);
    rowEnd_ = pixel_ + width_;
    return true;
}

void TGIFEncoder::checkColor(uint8_t pixel) {
    if (pixel >= maxColor_ && !colorReported_) {
        colorReported_ = true;
        if (WarningHandler) WarningHandler("Color not in color table");
    }
}

bool TGIFEncoder::NextPixel(uint8_t& pixel) {
    if (pixel_ == rowEnd_) {
        static constexpr int32_t kStep[4] = {8, 8, 4, 2};
        // pass_ is 4 once the last pass is done; testing it first keeps a further call from
        // reading past kStep.
        if (!HasPixels() || !interlace_ || pass_ > 3 || !startRow(row_ + kStep[pass_])) return false;
    }
    pixel = *pixel_++;
    checkColor(pixel);
    return true;
}

bool TGIFEncoder::NextRun(const uint8_t*& run, int64_t& count) {
    if (pixel_ == rowEnd_) {
        static constexpr int32_t kStep[4] = {8, 8, 4, 2};
        if (!HasPixels() || !interlace_ || pass_ > 3 || !startRow(row_ + kStep[pass_])) return false;
    }
    run = pixel_;
    count = rowEnd_ - pixel_;
    pixel_ = rowEnd_;
    // The largest pixel answers for the whole run, and after the first report the scan is skipped.
    if (!colorReported_) checkColor(*std::max_element(run, run + count));
    return true;
}

// ---- LZW

void TLZWEncoder::Encode(std::vector<uint8_t>& out) {
    TGifLzwPolicy policy;
    policy.LastCode = 4094;
    policy.ClearEmptyFrame = false;
    TGifLzwEncoder lzw(bitsPerPixel_, policy,
                       [&out](const uint8_t* bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); });
    const uint8_t* run = nullptr;
    int64_t count = 0;
    while (NextRun(run, count)) lzw.Put(run, count);
    lzw.Finish();
}

// ---- run-length

int32_t GifTriangleCount(int32_t count, int32_t maxLength) {
    int32_t cost = 0;
    // Strings grow by one pixel per code, so k codes cover k (k + 1) / 2 pixels: 10 pixels cost 4
    // codes, 11 cost 5. After maxLength codes the building starts again from one pixel.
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
    // This comes first because the Clear at the end may set the flag again.
    justCleared_ = false;
    Output(code);
    ++outCount_;
    // The decoder's next free code is now clearCode_ + 1 + outCount_, and the width grows when
    // that reaches a power of two. With 2 bits per pixel this happens after 3 codes (next code 8)
    // and after 11 (next code 16).
    if (outCount_ >= bumpThreshold_) {
        ++bitsPerCode_;
        bumpThreshold_ += 1 << (bitsPerCode_ - 1);
    }
    if (outCount_ >= clearThreshold_) Clear();
}

void TRLEEncoder::Output(int32_t code) {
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

void TRLEEncoder::Clear() {
    bumpThreshold_ = bumpInit_;
    clearThreshold_ = clearInit_;
    outCount_ = 0;
    tableMax_ = 0;
    justCleared_ = true;
    // The clear code must go out at the old width, which the decoder still reads with; only then
    // does the width fall back.
    Output(clearCode_);
    bitsPerCode_ = initialBitsPerCode_;
}

void TRLEEncoder::resetThreshold() {
    clearThreshold_ = clearInit_;
    if (outCount_ >= clearThreshold_) Clear();
}

void TRLEEncoder::flushFromClear(int32_t count) {
    // Must start right after a clear code. The first pixel goes as a literal, then code baseCode_
    // + n - 2 stands for n pixels, an entry the decoder completes as it reads it. Eleven pixels go
    // as 1 + 2 + 3 + 4 and a final literal.
    clearThreshold_ = maxOutputCodes_;
    tablePixel_ = currentPixel_;
    int32_t n = 1;
    while (count > 0) {
        if (n == 1) {
            // Set before the code goes out, since outputPlain may clear the table and tableMax_
            // must then stay 0.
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
    // The 1 is the clear code. Five pixels cost 1 + 3 codes after a clear, so the table is
    // cleared; four cost 4 either way and go as literals.
    if (count > 1 + GifTriangleCount(count, maxOutputCodes_)) {
        Clear();
        flushFromClear(count);
    } else {
        for (int32_t i = 0; i < count; ++i) outputPlain(currentPixel_);
    }
}

void TRLEEncoder::flushWithTable(int32_t count) {
    // With tableMax_ 4, ten pixels take two codes of four and one of two; a clear would cost 1 +
    // 4, so the table is kept.
    int32_t k = count / tableMax_;
    int32_t l = count % tableMax_;
    int32_t j = l > 0 ? 1 : 0;
    if (outCount_ + k + j > maxOutputCodes_) {
        // The table fills up on the way: after k codes outputPlain clears it, and the other l
        // pixels are built anew.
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

void TRLEEncoder::Encode(std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(bitsPerPixel_));
    initialBitsPerCode_ = bitsPerCode_ = bitsPerPixel_ + 1;
    outputBucket_ = 0;
    outputBits_ = 0;
    {
        // The scope makes the writer's destructor flush the last partial sub-block before the
        // terminating zero is added.
        TGIFWriter writer(out);
        writer_ = &writer;
        if (HasPixels()) DoCompress();
        Output(eofCode_);
        writer_ = nullptr;
    }
    out.push_back(0);
}

void TRLEEncoder::DoCompress() {
    bumpInit_ = clearCode_ - 1;
    // Above 3 bits per pixel the clear comes one code before the width would grow, so literals
    // keep the initial width: with 8 bits, at 254 codes instead of 255.
    clearInit_ = bitsPerPixel_ > 3 ? clearCode_ - 2 : 9;
    // At this limit the decoder's next code is 4094, so the width stays within 12 bits.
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
