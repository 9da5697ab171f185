// Writing the picture object as a PNG stream: the signature, every chunk in list order, and the
// IDAT encoder that filters the image store's rows, compresses them with zlib and cuts the result
// into IDAT chunks of MaxIdatSize bytes.

#include <algorithm>
#include <cstring>

#include "formats/pngpicture.h"
#include "formats/pngprivate.h"
#include "formats/pngtexts.h"
#include "platform/classes/allocgate.h"

namespace zv {

using namespace pngdetail;

namespace {

// zlib's deflate feeding IDAT chunks of exactly MaxIdatSize bytes, and a shorter last one.
class TIdatOutput {
public:
    // The buffer is as large as one chunk's data, so deflate writes straight into the next chunk
    // and a full buffer is a full chunk.
    TIdatOutput(TStream& stream, int level, int32_t chunkSize) : stream_(stream), out_(AllocateBytes(chunkSize)) {
        if (deflateInit2(&z_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) RaiseZlibError(Z_STREAM_ERROR);
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
    }
    ~TIdatOutput() { deflateEnd(&z_); }
    TIdatOutput(const TIdatOutput&) = delete;
    TIdatOutput& operator=(const TIdatOutput&) = delete;

    void Write(const uint8_t* data, size_t size) {
        // zlib's field is not const, but deflate only reads the input. The loop runs until all of
        // it is taken, so the caller may reuse the row afterwards.
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        while (z_.avail_in > 0) {
            const int rc = deflate(&z_, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that this call could make no progress, so it is not treated as
            // a failure.
            if (rc != Z_OK && rc != Z_BUF_ERROR) RaiseZlibError(rc);
            if (z_.avail_out == 0) flush();
        }
    }

    void Finish() {
        for (;;) {
            const int rc = deflate(&z_, Z_FINISH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) RaiseZlibError(rc);
            // A full buffer is written and the loop goes on until Z_STREAM_END. The second test
            // writes the remainder but no empty chunk: with a chunk size of 65535, 100000
            // compressed bytes give chunks of 65535 and 34465.
            if (z_.avail_out == 0 || (rc == Z_STREAM_END && z_.avail_out < out_.size())) flush();
            if (rc == Z_STREAM_END) break;
        }
    }

private:
    void flush() {
        WriteChunk(stream_, "IDAT", out_.data(), static_cast<uint32_t>(out_.size() - z_.avail_out));
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
    }

    TStream& stream_;
    std::vector<uint8_t> out_;
    z_stream z_{};
};

// Turns image-store rows into raw PNG rows: the pixels of columns start, start + step, ...
class TRowSource {
public:
    // The store holds colours after gamma; the inverse table brings them back towards the file's
    // samples.
    TRowSource(const TPNGPicture& owner, TChunkIHDR& h)
        : h_(h), inv_(owner.InverseGammaTable), identity_(IsIdentity(owner.InverseGammaTable)) {}

    void Make(uint8_t* raw, int32_t rowBytes, int32_t y, int32_t start, int32_t step, int32_t pixels) {
        const uint8_t* dib = h_.GetScanline(y);
        const uint8_t* low = h_.GetExtraScanline(y);
        const uint8_t* alpha = h_.GetAlphaScanline(y);
        const bool deep = h_.BitDepth == 16;
        switch (h_.ColorType) {
            case COLOR_GRAYSCALE:
            case COLOR_PALETTE:
                // Grey goes out unchanged, as it came in. Without a low plane the low byte is
                // written as 0.
                if (deep) {
                    for (int32_t c = 0, x = start; c < pixels; ++c, x += step) {
                        raw[2 * c] = dib[x];
                        raw[2 * c + 1] = low ? low[x] : 0;
                    }
                } else {
                    makePacked(raw, rowBytes, dib, start, step, pixels);
                }
                break;
            case COLOR_GRAYSCALEALPHA:
                for (int32_t c = 0, x = start; c < pixels; ++c, x += step) {
                    if (!deep) {
                        raw[2 * c] = dib[x];
                        raw[2 * c + 1] = alpha[x];
                    } else {
                        // The store keeps alpha's high byte; repeating it keeps 0 and 255 exact.
                        raw[4 * c] = dib[x];
                        raw[4 * c + 1] = low ? low[x] : 0;
                        raw[4 * c + 2] = raw[4 * c + 3] = alpha[x];
                    }
                }
                break;
            case COLOR_RGB:
            case COLOR_RGBALPHA:
                makeColour(raw, dib, low, alpha, start, step, pixels);
                break;
            default:
                break;
        }
    }

private:
    void makePacked(uint8_t* raw, int32_t rowBytes, const uint8_t* dib, int32_t start, int32_t step, int32_t pixels) {
        const int32_t depth = h_.BitCount();
        // Store and raw row have the same layout here, because SaveToStream has raised a depth of
        // 2 to 4 beforehand.
        if (step == 1 && start == 0) {
            std::memcpy(raw, dib, static_cast<size_t>(rowBytes));
            return;
        }
        // The pixels are added with OR below, so the row must start at zero; this also clears
        // unused bits at its end.
        std::memset(raw, 0, static_cast<size_t>(rowBytes));
        const uint32_t mask = (1u << depth) - 1;
        for (int32_t c = 0, x = start; c < pixels; ++c, x += step) {
            const int64_t at = int64_t(x) * depth;
            // At 1 bit with step 8, column 8 is read from byte 1, shift 7, and as pixel 1 of the
            // pass it goes to byte 0, shift 6.
            const uint32_t v = (dib[at >> 3] >> (8 - depth - (at & 7))) & mask;
            const int64_t bit = int64_t(c) * depth;
            raw[bit >> 3] = uint8_t(raw[bit >> 3] | (v << (8 - depth - (bit & 7))));
        }
    }

    void makeColour(uint8_t* raw, const uint8_t* dib, const uint8_t* low, const uint8_t* alpha, int32_t start,
                    int32_t step, int32_t pixels) {
        const bool hasAlpha = h_.ColorType == COLOR_RGBALPHA;
        if (h_.BitDepth == 8) {
            const int32_t n = hasAlpha ? 4 : 3;
            for (int32_t c = 0, x = start; c < pixels; ++c, x += step, raw += n) {
                const uint8_t* s = dib + 3 * x;
                if (identity_) {
                    raw[0] = s[2];
                    raw[1] = s[1];
                    raw[2] = s[0];
                } else {
                    raw[0] = inv_[s[2]];
                    raw[1] = inv_[s[1]];
                    raw[2] = inv_[s[0]];
                }
                if (hasAlpha) raw[3] = alpha[x];
            }
            return;
        }
        const int32_t n = hasAlpha ? 8 : 6;
        for (int32_t c = 0, x = start; c < pixels; ++c, x += step, raw += n) {
            for (int k = 0; k < 3; ++k) {
                // Both halves go back through the inverse table separately, matching the way they
                // were stored.
                raw[2 * k] = inv_[dib[3 * x + 2 - k]];
                raw[2 * k + 1] = low ? inv_[low[3 * x + 2 - k]] : 0;
            }
            if (hasAlpha) raw[6] = raw[7] = alpha[x];
        }
    }

    TChunkIHDR& h_;
    const std::array<uint8_t, 256>& inv_;
    bool identity_;
};

// The row buffers of the encoder and the filter choice.
class TRowFilter {
public:
    TRowFilter(TFilters filters, int32_t rowBytes, int32_t bpp) : filters_(filters), bpp_(bpp) {
        // The pfNone buffer is made even when that filter is not allowed, because it also serves
        // as the previous row. Buffers of other filters that are not allowed stay empty, so they
        // must not be touched.
        for (int f = 0; f < 5; ++f)
            if (f == pfNone || (filters & (1u << f))) buf_[f] = AllocateBytes(int64_t(rowBytes) + 1);
    }

    // A new pass starts from a previous row of zeros.
    void Reset(int32_t rowBytes) {
        rowBytes_ = rowBytes;
        std::fill(buf_[pfNone].begin(), buf_[pfNone].end(), uint8_t(0));
    }

    // Filters raw and returns the chosen row, filter type byte first.
    const uint8_t* Choose(const uint8_t* raw) {
        // At this point the pfNone buffer still holds the unfiltered row of the call before.
        uint8_t* prev = buf_[pfNone].data() + 1;
        const int32_t n = rowBytes_, b = bpp_;
        for (int f = pfSub; f <= pfPaeth; ++f) {
            if (!(filters_ & (1u << f))) continue;
            uint8_t* out = buf_[f].data();
            out[0] = uint8_t(f);
            uint8_t* o = out + 1;
            // The first b bytes have no pixel to their left, which counts as 0. Sub then leaves
            // them unchanged, Average takes half of the byte above, and Paeth predicts the byte
            // above.
            const int32_t head = std::min(b, n);
            switch (f) {
                case pfSub:
                    for (int32_t i = 0; i < head; ++i) o[i] = raw[i];
                    for (int32_t i = b; i < n; ++i) o[i] = uint8_t(raw[i] - raw[i - b]);
                    break;
                case pfUp:
                    for (int32_t i = 0; i < n; ++i) o[i] = uint8_t(raw[i] - prev[i]);
                    break;
                case pfAverage:
                    for (int32_t i = 0; i < head; ++i) o[i] = uint8_t(raw[i] - (prev[i] >> 1));
                    // The sum is an int and keeps its ninth bit: 200 and 100 average to 150.
                    for (int32_t i = b; i < n; ++i) o[i] = uint8_t(raw[i] - ((prev[i] + raw[i - b]) >> 1));
                    break;
                default:
                    for (int32_t i = 0; i < head; ++i) o[i] = uint8_t(raw[i] - prev[i]);
                    for (int32_t i = b; i < n; ++i)
                        o[i] = uint8_t(raw[i] - PaethPredictor(raw[i - b], prev[i], prev[i - b]));
                    break;
            }
        }
        // This overwrites the previous row, so it must follow the filters that read it. It also
        // makes the unfiltered candidate for pick.
        std::memcpy(prev, raw, static_cast<size_t>(n));
        buf_[pfNone][0] = pfNone;
        return buf_[pick()].data();
    }

private:
    int pick() const {
        if (filters_ == 0 || filters_ == FilterBit(pfNone)) return pfNone;
        int best = pfNone;
        int64_t bestCount = 0;
        for (int f = pfNone; f <= pfPaeth; ++f) {
            if (!(filters_ & (1u << f))) continue;
            // With a single filter allowed there is nothing to compare, so the count is skipped.
            if (filters_ == (1u << f)) return f;
            // Rows whose bytes repeat their neighbours compress best.
            const uint8_t* o = buf_[f].data() + 1;
            int64_t count = 0;
            // Counts bytes equal to one of the two before them: 5 5 7 5 gives 1, for the last 5.
            for (int32_t i = 2; i < rowBytes_; ++i) count += o[i] == o[i - 1] || o[i] == o[i - 2];
            // On a tie the filter tried first stays. If every count is 0 the result is pfNone,
            // even when it is not allowed; its buffer exists in any case.
            if (count > bestCount) {
                bestCount = count;
                best = f;
            }
        }
        return best;
    }

    TFilters filters_;
    int32_t bpp_;
    int32_t rowBytes_ = 0;
    std::vector<uint8_t> buf_[5];
};

}  // namespace

bool TChunkIDAT::SaveToStream(TStream& stream) {
    TChunkIHDR& h = GetHeader();
    TPNGPicture& owner = Owner();
    // Samples of 2 bits are held as 4-bit pixels and are written as such. This must precede
    // GetPixelInfo, or the row length would be counted for 2 bits.
    if (h.BitDepth == 2) h.BitDepth = 4;
    int32_t rowBytes = 0, bpp = 0;
    owner.GetPixelInfo(rowBytes, bpp);
    if (rowBytes == 0 || h.Image.Empty()) return false;
    std::vector<uint8_t> raw = AllocateBytes(rowBytes);
    TRowFilter filter(owner.Filters, rowBytes, bpp);
    TRowSource source(owner, h);
    // zlib knows no level above 9, so higher settings are cut to it.
    TIdatOutput out(stream, std::min<int>(owner.CompressionLevel, 9), owner.MaxIdatSize);
    const int32_t height = static_cast<int32_t>(h.Height);
    auto encode = [&](int32_t bytes, int32_t y, int32_t start, int32_t step, int32_t pixels) {
        // Choose returns one of its own buffers, which the next call overwrites, so the row is
        // compressed at once. The extra byte is the filter type.
        source.Make(raw.data(), bytes, y, start, step, pixels);
        out.Write(filter.Choose(raw.data()), static_cast<size_t>(bytes) + 1);
    };
    if (owner.InterlaceMethod == 0) {
        filter.Reset(rowBytes);
        for (int32_t y = 0; y < height; ++y) encode(rowBytes, y, 0, 1, static_cast<int32_t>(h.Width));
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const int32_t pixels = PassWidth(h.Width, pass);
            const auto bytes = static_cast<int32_t>(PngBytesForPixels(pixels, h.ColorType, h.BitDepth));
            // The buffers are sized for a full row; each pass uses their first bytes and starts
            // without a row above.
            filter.Reset(bytes);
            if (bytes == 0) continue;
            for (int32_t y = kRowStart[pass]; y < height; y += kRowStep[pass])
                encode(bytes, y, kColStart[pass], kColStep[pass], pixels);
        }
    }
    // Without this call the data still held by zlib and the last, shorter chunk would be lost.
    out.Finish();
    return true;
}

void TPNGPicture::SaveToStream(TStream& stream) const {
    // A picture without its header would give a file no reader accepts.
    if (!HasHeader() || GetHeader().Image.Empty()) throw EPNGHeaderNotPresent(pngtexts::EPngHeaderNotPresentText);
    // The header was checked first, so a picture that cannot be saved leaves the stream untouched.
    stream.WriteBuffer(kSignature, 8);
    for (int32_t i = 0; i < Chunks.Count(); ++i) Chunks.Item(i)->SaveToStream(stream);
}

}  // namespace zv
