// Reading a PNG stream into the picture object: the chunk loop, and the image decoder that inflates
// the data of all consecutive IDAT chunks one row at a time, undoes the row filters and stores the
// pixels (through the gamma table) into the header's image store.

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "formats/pngpicture.h"
#include "imageio/pngunfilter.h"
#include "formats/pngprivate.h"
#include "formats/pngtexts.h"
#include "platform/classes/allocgate.h"

namespace zv {

using namespace pngdetail;

namespace {

// Reads a chunk's length and name; EPngUnexpectedEnd when they are missing, or when the data and
// the CRC would run past the stream's end or beyond the largest length the standard allows.
bool readChunkHead(TStream& stream, const TDecodeLimits& limits, uint32_t& length, std::string& name) {
    uint8_t head[8];
    const int64_t got = stream.Read(head, 8);
    if (got != 8) throw EPngUnexpectedEnd(pngtexts::EPngUnexpectedEndText);
    length = LoadBE32(head);
    name.assign(reinterpret_cast<const char*>(head + 4), 4);
    // The 4 bytes of the CRC count too: a length of 100 needs 104 bytes left. The sum is taken in
    // 64 bits, so a huge length cannot wrap round.
    if (length > limits.MaxPngChunkLength || int64_t(length) + 4 > stream.Remaining())
        throw EPngUnexpectedEnd(pngtexts::EPngUnexpectedEndText);
    return true;
}

// The compressed data of consecutive IDAT chunks as one zlib stream.
class TIdatInput {
public:
    TIdatInput(TStream& stream, const TDecodeLimits& limits, uint32_t length)
        : stream_(stream), limits_(limits), buffer_(65535) {
        // A chunk's CRC covers its name as well as its data. The name was consumed before this
        // object was made, so the sum starts with it.
        crc_ = crc32(0L, reinterpret_cast<const Bytef*>("IDAT"), 4);
        end_ = stream.GetPosition() + length;
        if (inflateInit2(&z_, 15) != Z_OK) RaiseZlibError(Z_MEM_ERROR);
    }
    ~TIdatInput() { inflateEnd(&z_); }
    TIdatInput(const TIdatInput&) = delete;
    TIdatInput& operator=(const TIdatInput&) = delete;

    // Fills out with up to count inflated bytes; returns how many it produced.
    size_t Read(uint8_t* out, size_t count) {
        // Once the zlib stream has ended, further calls give 0, which the row loop takes as the
        // end of the image.
        if (ended_) return 0;
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(count);
        while (z_.avail_out > 0) {
            // New input is read only when zlib has used up the old, and input left over stays in
            // z_ for the next call. A chunk may end in the middle of a row; nextChunk then moves
            // on to the following IDAT before more is read.
            if (z_.avail_in == 0) {
                if (pos_() >= end_) nextChunk();
                // Limited to the current chunk's data, so that its CRC is not fed to inflate.
                const int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer_.size()), end_ - pos_());
                const int64_t got = want > 0 ? stream_.Read(buffer_.data(), want) : 0;
                // No more bytes from the stream gives a short count, not an error; the caller
                // decides what to do with a partial row.
                if (got <= 0) return count - z_.avail_out;
                crc_ = crc32(crc_, buffer_.data(), static_cast<uInt>(got));
                z_.next_in = buffer_.data();
                z_.avail_in = static_cast<uInt>(got);
            }
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // Z_NEED_DICT is a positive code, so the test for negative ones would let it through.
            if (rc < 0 || rc == Z_NEED_DICT) RaiseZlibError(rc);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                break;
            }
        }
        return count - z_.avail_out;
    }

    // Reads and hashes what is left of the current chunk, then checks its CRC.
    void Finish() {
        // Rows can be complete before the chunk's data is used up. The rest must still be hashed
        // or the CRC would not match. Only the current chunk is finished here; the picture's chunk
        // loop steps over later IDAT chunks.
        while (pos_() < end_) {
            const int64_t got =
                stream_.Read(buffer_.data(), std::min<int64_t>(static_cast<int64_t>(buffer_.size()), end_ - pos_()));
            if (got <= 0) break;
            crc_ = crc32(crc_, buffer_.data(), static_cast<uInt>(got));
        }
        checkCrc();
    }

private:
    int64_t pos_() { return stream_.GetPosition(); }

    void checkCrc() {
        uint8_t crc[4];
        if (stream_.Read(crc, 4) != 4 || LoadBE32(crc) != static_cast<uint32_t>(crc_))
            throw EPngInvalidCRC(pngtexts::EPngInvalidCRCText);
    }

    void nextChunk() {
        // The CRC stands between the data and the next chunk's head, so it must be read first.
        // This relies on the stream being exactly at end_.
        checkCrc();
        uint32_t length = 0;
        std::string name;
        readChunkHead(stream_, limits_, length, name);
        if (name != "IDAT") throw EPNGMissingMultipleIDAT(pngtexts::EPngMissingMultipleIDATText);
        crc_ = crc32(0L, reinterpret_cast<const Bytef*>("IDAT"), 4);
        end_ = pos_() + length;
    }

    TStream& stream_;
    const TDecodeLimits& limits_;
    std::vector<uint8_t> buffer_;
    z_stream z_{};
    uLong crc_ = 0;
    // Stream position just behind the data of the current chunk, where its CRC begins.
    int64_t end_ = 0;
    bool ended_ = false;
};

void filterRow(uint8_t* row, const uint8_t* prev, int32_t rowBytes, int32_t bpp) {
    // The row's first byte is its filter type, which is why it can be named in the error.
    if (!UnfilterRow(row, prev, rowBytes, bpp))
        throw EPNGZLIBError(std::string(pngtexts::EPngZLIBErrorText) + "invalid filter type (" +
                            std::to_string(row[0]) + ")");
}

// Stores one decoded row (of the whole image or of an Adam7 pass) into the image store: its pixels
// go to columns start, start + step, ...
class TRowStore {
public:
    TRowStore(TPNGPicture& owner, TChunkIHDR& h)
        : h_(h), g_(owner.GammaTable), identity_(IsIdentity(owner.GammaTable)) {
        // The gamma table may turn different samples into the same value, after which the stored
        // colour no longer shows which pixels matched the key. So the raw key is kept and the
        // matches are marked during decoding. With an identity table the stored colours suffice
        // and no mask is made.
        const TChunktRNS* t = owner.Chunks.ItemFromClass<TChunktRNS>();
        if (!identity_ && h.ColorType == COLOR_RGB && t && t->DataSize >= 6) {
            for (int k = 0; k < 6; ++k) key_[k] = t->AlphaValues[static_cast<size_t>(k)];
            h.KeyMask = AllocateBytes(int64_t(h.Width) * h.Height);
        }
    }

    void Store(const uint8_t* src, int32_t y, int32_t start, int32_t step, int32_t pixels) {
        uint8_t* dib = h_.GetScanline(y);
        uint8_t* low = h_.GetExtraScanline(y);
        uint8_t* alpha = h_.GetAlphaScanline(y);
        const uint8_t depth = h_.BitDepth;
        switch (h_.ColorType) {
            case COLOR_GRAYSCALE:
            case COLOR_PALETTE:
                // The high byte goes to the bitmap and the low byte to the extra plane. Grey takes
                // no gamma here because its palette ramp already carries it.
                if (depth == 16) {
                    for (int32_t c = 0, x = start; c < pixels; ++c, x += step) {
                        dib[x] = src[2 * c];
                        low[x] = src[2 * c + 1];
                    }
                } else {
                    storePacked(src, dib, start, step, pixels);
                }
                break;
            case COLOR_GRAYSCALEALPHA:
                for (int32_t c = 0, x = start; c < pixels; ++c, x += step) {
                    if (depth == 8) {
                        dib[x] = src[2 * c];
                        alpha[x] = src[2 * c + 1];
                    } else {
                        // Of the four bytes per pixel three are kept: both halves of the grey and
                        // the high byte of alpha.
                        dib[x] = src[4 * c];
                        low[x] = src[4 * c + 1];
                        alpha[x] = src[4 * c + 2];
                    }
                }
                break;
            case COLOR_RGB:
            case COLOR_RGBALPHA:
                storeColour(src, dib, low, alpha, start, step, pixels);
                // Works on src, since the bitmap already holds values changed by gamma.
                if (!h_.KeyMask.empty()) markKeys(src, y, start, step, pixels);
                break;
            default:
                break;
        }
    }

private:
    // Samples of 1, 2, 4 or 8 bits into indexed pixels; 2-bit samples widen to 4-bit pixels (grey
    // levels times 5, so that 16 levels show the same greys; palette indices as they are).
    void storePacked(const uint8_t* src, uint8_t* dib, int32_t start, int32_t step, int32_t pixels) {
        const uint8_t depth = h_.BitDepth;
        // A full row whose pixel size matches the store is copied at once. Depth 2 is left out
        // because its pixels widen to 4 bits, and other steps because they scatter the pixels.
        if (step == 1 && start == 0 && depth != 2) {
            std::memcpy(dib, src, static_cast<size_t>(PngBytesForPixels(pixels, COLOR_GRAYSCALE, depth)));
            return;
        }
        const int32_t dibBits = h_.BitCount();
        const uint8_t scale = (depth == 2 && h_.ColorType == COLOR_GRAYSCALE) ? 5 : 1;
        const uint32_t mask = (1u << depth) - 1;
        for (int32_t c = 0, x = start; c < pixels; ++c, x += step) {
            const int64_t bit = int64_t(c) * depth;
            // At depth 2, pixel 5 begins at bit 10: byte 1, shift 8 - 2 - 2 = 4.
            const uint32_t v = ((src[bit >> 3] >> (8 - depth - (bit & 7))) & mask) * scale;
            const int64_t at = int64_t(x) * dibBits;
            // With 4-bit pixels, column 5 begins at bit 20: byte 2, shift 0, the low half.
            const int shift = 8 - dibBits - static_cast<int>(at & 7);
            uint8_t& b = dib[at >> 3];
            // Only this pixel's bits are replaced, as the rest of the byte may hold pixels of an
            // earlier pass.
            b = uint8_t((b & ~(((1u << dibBits) - 1) << shift)) | (v << shift));
        }
    }

    void storeColour(const uint8_t* src, uint8_t* dib, uint8_t* low, uint8_t* alpha, int32_t start, int32_t step,
                     int32_t pixels) {
        const bool hasAlpha = h_.ColorType == COLOR_RGBALPHA;
        if (h_.BitDepth == 8) {
            const int32_t n = hasAlpha ? 4 : 3;
            if (identity_) {
                for (int32_t c = 0, x = start; c < pixels; ++c, x += step, src += n) {
                    uint8_t* d = dib + 3 * x;
                    // PNG gives red first, the store holds blue first. Alpha is copied without the
                    // gamma table.
                    d[0] = src[2];
                    d[1] = src[1];
                    d[2] = src[0];
                    if (hasAlpha) alpha[x] = src[3];
                }
            } else {
                for (int32_t c = 0, x = start; c < pixels; ++c, x += step, src += n) {
                    uint8_t* d = dib + 3 * x;
                    d[0] = g_[src[2]];
                    d[1] = g_[src[1]];
                    d[2] = g_[src[0]];
                    if (hasAlpha) alpha[x] = src[3];
                }
            }
            return;
        }
        const int32_t n = hasAlpha ? 8 : 6;
        for (int32_t c = 0, x = start; c < pixels; ++c, x += step, src += n) {
            for (int k = 0; k < 3; ++k) {
                // Both halves of a sample go through the table separately. The key comparison and
                // the writer treat them the same way, so the three places must change together.
                dib[3 * x + 2 - k] = g_[src[2 * k]];
                low[3 * x + 2 - k] = g_[src[2 * k + 1]];
            }
            if (hasAlpha) alpha[x] = src[6];
        }
    }

    // Marks the pixels whose samples equal the transparent colour, before the gamma table.
    void markKeys(const uint8_t* src, int32_t y, int32_t start, int32_t step, int32_t pixels) {
        uint8_t* mask = h_.KeyMask.data() + int64_t(h_.Width) * y;
        const bool deep = h_.BitDepth == 16;
        for (int32_t c = 0, x = start; c < pixels; ++c, x += step) {
            const uint8_t* s = src + c * (deep ? 6 : 3);
            // At 8 bits the high bytes of the key must be 0: a key sample of 0x0105 matches no
            // pixel, not even one of value 5.
            mask[x] = deep ? std::memcmp(s, key_, 6) == 0
                           : s[0] == key_[1] && s[1] == key_[3] && s[2] == key_[5] && !key_[0] && !key_[2] && !key_[4];
        }
    }

    TChunkIHDR& h_;
    const std::array<uint8_t, 256>& g_;
    bool identity_;
    uint8_t key_[6] = {};
};

}  // namespace

uint8_t PaethPredictor(uint8_t left, uint8_t above, uint8_t upperLeft) {
    return PngPaeth(left, above, upperLeft);
}

bool TChunkIDAT::LoadFromStream(TStream& stream, const std::string& /*chunkName*/, uint32_t size) {
    TChunkIHDR& h = GetHeader();
    TPNGPicture& owner = Owner();
    if (h.ColorType == COLOR_PALETTE && !owner.Chunks.ItemFromClass<TChunkPLTE>())
        throw EPNGInvalidPalette(pngtexts::EPngInvalidPaletteText);
    // Grey images show their levels through a ramp that carries the gamma correction.
    if (h.HasPalette && (h.ColorType == COLOR_GRAYSCALE || h.ColorType == COLOR_GRAYSCALEALPHA)) {
        // The ramp has one entry per value of a stored pixel, so a 2-bit image, held in 4 bits,
        // gets 16. It is needed because the rows store grey samples without gamma.
        const int32_t n = 1 << h.BitCount();
        std::vector<TRGBQuad> ramp(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t v = owner.GammaTable[static_cast<size_t>(RampLevel(i, n))];
            ramp[static_cast<size_t>(i)] = TRGBQuad{v, v, v, 0};
        }
        owner.SetPalette(ramp);
    }
    int32_t rowBytes = 0, bpp = 0;
    owner.GetPixelInfo(rowBytes, bpp);
    TIdatInput input(stream, owner.Context.Limits, size);
    TRowStore store(owner, h);
    const int64_t fullRow = int64_t(rowBytes) + 1;
    // Both buffers have room for the filter byte. The row above the first one counts as zeros, so
    // prev must start cleared.
    std::vector<uint8_t> cur = AllocateBytes(fullRow), prev = AllocateBytes(fullRow);
    const int32_t height = static_cast<int32_t>(h.Height);
    auto readRow = [&](int32_t bytes) {
        const size_t want = static_cast<size_t>(bytes) + 1;
        const size_t got = input.Read(cur.data(), want);
        if (got == 0) return false;
        // If the data ends inside a row, the missing bytes become 0 and the row is still
        // unfiltered and stored. At least the filter byte is present here, as got is not 0.
        if (got < want) std::memset(cur.data() + got, 0, want - got);
        filterRow(cur.data(), prev.data(), bytes, bpp);
        return true;
    };
    bool more = true;
    if (owner.InterlaceMethod == 0) {
        for (int32_t y = 0; y < height && more; ++y) {
            more = readRow(rowBytes);
            if (!more) break;
            store.Store(cur.data() + 1, y, 0, 1, static_cast<int32_t>(h.Width));
            // The row just decoded becomes the one above the next, without a copy.
            cur.swap(prev);
        }
    } else {
        for (int pass = 0; pass < 7 && more; ++pass) {
            const int32_t pixels = PassWidth(h.Width, pass);
            const auto bytes = static_cast<int32_t>(PngBytesForPixels(pixels, h.ColorType, h.BitDepth));
            // Each pass is filtered as an image of its own, so the last row of the pass before
            // must not serve as the row above.
            std::fill(prev.begin(), prev.end(), uint8_t(0));
            // A pass without columns has no bytes in the stream, not even filter bytes. A picture
            // 4 wide has none in the second pass, which starts at column 4.
            if (bytes == 0) continue;
            for (int32_t y = kRowStart[pass]; y < height; y += kRowStep[pass]) {
                more = readRow(bytes);
                if (!more) break;
                store.Store(cur.data() + 1, y, kColStart[pass], kColStep[pass], pixels);
                cur.swap(prev);
            }
        }
    }
    input.Finish();
    return true;
}

void TPNGPicture::LoadFromStream(TStream& stream) {
    // The old content goes before the signature is checked, so a failed load does not bring it
    // back.
    ClearChunks();
    uint8_t sig[8];
    if (stream.Read(sig, 8) != 8 || std::memcmp(sig, kSignature, 8) != 0)
        throw EPNGInvalidFileHeader(pngtexts::EPngInvalidFileHeaderText);
    bool idatSeen = false;
    for (;;) {
        uint32_t length = 0;
        std::string name;
        readChunkHead(stream, Context.Limits, length, name);
        if (Chunks.Count() == 0 && name != "IHDR") throw EPNGIHDRNotFirst(pngtexts::EPngIHDRNotFirstText);
        // One header: a second one would describe another image than the store holds.
        if (Chunks.Count() > 0 && name == "IHDR") throw EPngInvalidIHDR(pngtexts::EPngInvalidIHDRText);
        // The first IDAT object has read as many of the consecutive chunks as it needed; any left
        // over are stepped over with their CRC. cHRM is skipped too, so it does not enter the list
        // and is not written back.
        if ((idatSeen && name == "IDAT") || name == "cHRM") {
            stream.Seek(int64_t(length) + 4, soCurrent);
            continue;
        }
        if (name == "IDAT") idatSeen = true;
        // The chunk joins the list before it is loaded and stays there if loading throws.
        TChunk& chunk = Chunks.Add(CreatePngChunkByName(*this, name));
        // A chunk of the plain base type has no class of its own. Bit 0x20 of the first letter is
        // clear in capitals, which mark critical chunks: an unknown "tEXt"-style name passes, one
        // starting with a capital raises.
        if (typeid(chunk) == typeid(TChunk) && !(static_cast<uint8_t>(name[0]) & 0x20))
            throw EPNGUnknownCriticalChunk(pngtexts::EPngUnknownCriticalChunkText);
        // A chunk that returns false ends the reading without an error of its own; the check after
        // the loop still applies.
        if (!chunk.LoadFromStream(stream, name, length)) break;
        if (name == "IEND") break;
    }
    if (!idatSeen) throw EPNGNoImageData(pngtexts::EPngNoImageDataText);
}

}  // namespace zv
