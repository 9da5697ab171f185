// The fax decoders of the format library over the engine's T.4/T.6 codec, which decodes rows with
// a set bit for white; the library's rows have a set bit for black.

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/PicCompression.h"
#include "imageio/tifccitt.h"

namespace zv {

// Flips the whole row, then masks its last byte: for 10 pixels tail is 2, the mask is C0, and the
// six padding bits become 0.
void TCCITTDecoder::finishRow(uint8_t* row) const {
    const int64_t n = rowBytes();
    for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (const uint32_t tail = width_ & 7) row[n - 1] &= static_cast<uint8_t>(0xFF << (8 - tail));
}

void TCCITTMHDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    if (UnpackedSize <= 0) return;
    // White is 0 here, so clearing first gives empty input and unreached rows their colour. The
    // size test must precede it: a negative size would turn into a huge one.
    std::memset(Dest, 0, size_t(UnpackedSize));
    const int64_t n = rowBytes();
    // A zero width makes n 0, and the row loop would not advance.
    if (width_ == 0 || PackedSize <= 0) return;
    std::vector<uint8_t> row(static_cast<size_t>(n));
    int64_t at = 0;
    for (int64_t out = 0; out + n <= UnpackedSize && at < PackedSize; out += n) {
        // The result is added to at, a byte count; the decoders below count bits and get the new
        // position itself.
        at += CCITTDecodeMHRow(row.data(), Source + at, PackedSize - at, swapBits_ ? 2 : 1, int32_t(width_));
        // Word-aligned data (TIFF compression 32771) starts each row's codes on an even byte.
        if (wordAligned_) at += at & 1;
        finishRow(row.data());
        std::memcpy(Dest + out, row.data(), size_t(n));
    }
}

void TCCITTFax3Decoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    if (UnpackedSize <= 0) return;
    std::memset(Dest, 0, size_t(UnpackedSize));
    const int64_t n = rowBytes();
    if (width_ == 0 || PackedSize <= 0) return;
    std::vector<uint8_t> row(static_cast<size_t>(n));
    // ref stays in the engine's sense, so finishRow must flip row alone.
    std::vector<uint8_t> ref(static_cast<size_t>(n), 0xFF);  // all white before the first row
    const int32_t fillOrder = swapBits_ ? 2 : 1;
    int64_t bit = 0;
    // out grows by n each round, so the loop ends even if the codec uses no bits. A remainder
    // shorter than a row stays white.
    for (int64_t out = 0; out + n <= UnpackedSize && bit < PackedSize * 8; out += n) {
        if (twoDimensional_)
            bit = CCITTDecode2D(row.data(), Source, PackedSize, true, fillOrder, bit, ref.data(), int32_t(width_));
        else
            bit = CCITTDecode1D(row.data(), Source, PackedSize, fillOrder, bit, int32_t(width_));
        finishRow(row.data());
        std::memcpy(Dest + out, row.data(), size_t(n));
    }
}

void TCCITTFax4Decoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    if (UnpackedSize <= 0) return;
    std::memset(Dest, 0, size_t(UnpackedSize));
    const int64_t n = rowBytes();
    if (width_ == 0 || PackedSize <= 0) return;
    std::vector<uint8_t> row(static_cast<size_t>(n));
    std::vector<uint8_t> ref(static_cast<size_t>(n), 0xFF);
    const int32_t fillOrder = swapBits_ ? 2 : 1;
    int64_t bit = 0;
    for (int64_t out = 0; out + n <= UnpackedSize && bit < PackedSize * 8; out += n) {
        // bit carries over between rows, which need not start on a byte boundary.
        bit = CCITTDecode2D(row.data(), Source, PackedSize, false, fillOrder, bit, ref.data(), int32_t(width_));
        finishRow(row.data());
        std::memcpy(Dest + out, row.data(), size_t(n));
    }
}

}  // namespace zv
