/*
 * Unpacks the compressed pixel data of several image formats from memory buffers, and packs Targa
 * rows as well. The SGI, CUT, PSP and RLA decoders share a small bounded cursor that drops output
 * which does not fit. Targa, PackBits, PCX and TIFF LZW hand the work to imageio routines, deflate
 * goes to zlib, and ThunderScan is unpacked here pixel by pixel. A Decode call keeps its working
 * state in locals; what outlasts it is the zlib stream with its last result code, and the
 * truncation flags of the PCX and LZW decoders.
 */
#include "formats/PicCompression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "formats/PicStrings.h"
#include "imageio/pcxfilter.h"
#include "imageio/pxtgafil.h"
#include "imageio/runlength.h"
#include "imageio/tiflzw.h"
#include "platform/classes/bytereader.h"

namespace zv {

void CompressionError(const char* Message) {
    throw EPicCompression(Message);
}

// Base version for decoders that cannot pack: nothing is written and zero bytes are reported.
void TDecoder::Encode(const uint8_t*, uint8_t*, uint32_t, uint32_t& BytesStored) {
    BytesStored = 0;
}

namespace {

// Bounded reading and writing of one Decode call.
struct Cursor {
    const uint8_t* in;
    const uint8_t* inEnd;
    uint8_t* out;
    uint8_t* outEnd;
    bool more() const { return in < inEnd; }
    bool room() const { return out < outEnd; }
    // Makes no check of its own, so callers test more() first.
    uint8_t get() { return *in++; }
    // Copies up to n bytes from the input, cut to both limits.
    void copy(int64_t n) {
        // With n = 5, 8 bytes of input and room for 3, k is 3; the last statement then passes over
        // the other 2, so that the next control byte is read from the right place.
        const int64_t k = std::min({n, int64_t(inEnd - in), int64_t(outEnd - out)});
        if (k > 0) {
            std::memcpy(out, in, size_t(k));
            in += k;
            out += k;
        }
        // Literal bytes the output cannot take are still passed over in the input.
        in += std::min<int64_t>(n - std::max<int64_t>(k, 0), inEnd - in);
    }
    void fill(uint8_t v, int64_t n) {
        const int64_t k = std::min(n, int64_t(outEnd - out));
        if (k > 0) {
            std::memset(out, v, size_t(k));
            out += k;
        }
    }
};

Cursor cursor(const uint8_t* src, uint8_t* dst, int64_t packed, int64_t unpacked) {
    // A negative size counts as empty, which keeps the end pointers from falling before their
    // starts.
    return Cursor{src, src + std::max<int64_t>(packed, 0), dst, dst + std::max<int64_t>(unpacked, 0)};
}

// Zero marks a depth the Targa decoder does not handle; Decode then returns with its buffers
// untouched.
uint32_t targaPixelBytes(uint32_t depth) {
    switch (depth) {
        case 8:
            return 1;
        case 15:
        case 16:
            return 2;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

// ---- run-length family

void TTargaRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    const uint32_t p = targaPixelBytes(colorDepth_);
    if (p == 0 || UnpackedSize <= 0 || Source == nullptr || Dest == nullptr) return;
    const int64_t packed = std::max<int64_t>(PackedSize, 0);
    TTGARunState runs;
    // UnpackedSize counts pixels here: 100 pixels of 24 bits ask for 300 bytes.
    int64_t used = TGAUnpackRuns(Source, packed, Dest, UnpackedSize * p, int32_t(p), runs).Consumed;
    // Source moves past the last packet used: past the bytes of a raw packet that the row could not
    // take, but not past the header of a run whose pixel the data cut short.
    if (runs.Left > 0 && !runs.Run) used += std::min(runs.Left, packed - used);
    if (runs.Left > 0 && runs.Run && runs.ValueFill < int32_t(p)) used -= runs.ValueFill;
    Source += used;
}

// Each round writes one packet: a raw one when the next two pixels differ or a single pixel is
// left, otherwise a run. One-byte pixels A B C C become 01 A B, then 81 C, five bytes in all.
void TTargaRLEDecoder::Encode(const uint8_t* Source, uint8_t* Dest, uint32_t Count, uint32_t& BytesStored) {
    // Adding one first gives 15-bit pixels their two bytes.
    const uint32_t p = (colorDepth_ + 1) / 8;
    BytesStored = 0;
    if (p == 0) return;
    auto same = [&](uint32_t a, uint32_t b) {
        return std::memcmp(Source + size_t(a) * p, Source + size_t(b) * p, p) == 0;
    };
    uint32_t at = 0;
    while (Count > 0) {
        uint32_t d = 0;
        while (d + 1 < Count && !same(at + d, at + d + 1)) ++d;
        // No equal pair was found. The last pixel waits for the next round, but a lone pixel must
        // go out now or the loop would not end.
        if (d + 1 >= Count) d = Count == 1 ? 1 : Count - 1;
        uint32_t s = 1;
        while (s < Count && same(at, at + s)) ++s;
        // The low seven bits of a header hold the count less one, so a packet carries at most 128
        // pixels.
        d = std::min(d, 128u);
        s = std::min(s, 128u);
        if (d > 0) {
            *Dest++ = static_cast<uint8_t>(d - 1);
            std::memcpy(Dest, Source + size_t(at) * p, size_t(d) * p);
            Dest += size_t(d) * p;
            at += d;
            Count -= d;
            BytesStored += d * p + 1;
        }
        // s was measured before at moved. That does no harm: when d > 0 the first pixel differs
        // from its neighbour or has none, so s is 1.
        if (s > 1) {
            *Dest++ = static_cast<uint8_t>((s - 1) | 128);
            std::memcpy(Dest, Source + size_t(at) * p, p);
            Dest += p;
            at += s;
            Count -= s;
            BytesStored += p + 1;
        }
    }
}

void TPackbitsRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    if (Source == nullptr || Dest == nullptr) return;
    UnpackBits(Source, PackedSize, Dest, UnpackedSize);
}

void TPCXRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    if (Source == nullptr || Dest == nullptr || UnpackedSize <= 0) return;
    TPCXLineDecoder decoder;
    // The decoder walks its own copy of the pointer, so Source stays where it was.
    decoder.pos = Source;
    decoder.end = Source + std::max<int64_t>(PackedSize, 0);
    truncated_ = !PCXUnpackLine(decoder, Dest, UnpackedSize);
}

void TSGIRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    Cursor c = cursor(Source, Dest, PackedSize, UnpackedSize);
    if (sampleSize_ == 8) {
        while (c.more()) {
            // The high bit marks literals and the low seven bits give the count: 83 copies three
            // bytes, 03 repeats the next byte three times.
            const uint8_t ctl = c.get();
            const int64_t count = ctl & 127;
            if (count == 0) break;
            if (ctl >= 128) {
                c.copy(count);
            } else {
                if (!c.more()) break;
                c.fill(c.get(), count);
            }
        }
        return;
    }
    // Runs of 16-bit samples, which keep the file's byte order.
    while (c.inEnd - c.in >= 2) {
        // Flag and count sit in the low byte of the control word. 0003 1234 writes 12 34 three
        // times; 0082 copies two samples, four bytes.
        const uint32_t w = LoadBE16(c.in);
        c.in += 2;
        const int64_t count = w & 127;
        if (count == 0) break;
        if (w & 128) {
            c.copy(count * 2);
        } else {
            if (c.inEnd - c.in < 2) break;
            const uint8_t s[2] = {c.in[0], c.in[1]};
            c.in += 2;
            for (int64_t i = 0; i < count && c.outEnd - c.out >= 2; ++i) {
                c.out[0] = s[0];
                c.out[1] = s[1];
                c.out += 2;
            }
        }
    }
}

void TCUTRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    Cursor c = cursor(Source, Dest, PackedSize, UnpackedSize);
    // The limit keeps in from passing inEnd when fewer than two bytes came.
    c.in += std::min<int64_t>(2, c.inEnd - c.in);  // the row's stored byte count, not needed
    while (c.more()) {
        const uint8_t ctl = c.get();
        if (ctl == 0) break;
        const int64_t count = ctl & 127;
        // The flag has the opposite sense to SGI: a set high bit means a run.
        if (ctl >= 128) {
            if (!c.more()) break;
            c.fill(c.get(), count);
        } else {
            c.copy(count);
        }
    }
    // Codes that overflow the row are still read through, so Source ends after the zero code or at
    // the end of the data.
    Source = c.in;
}

void TPSPRLEDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    Cursor c = cursor(Source, Dest, PackedSize, UnpackedSize);
    // There is no end code: a zero byte copies nothing and reading goes on. 04 takes four literal
    // bytes; 84 and a value give four copies.
    while (c.more()) {
        const uint8_t b = c.get();
        if (b < 128) {
            c.copy(b);
        } else {
            if (!c.more()) break;
            c.fill(c.get(), b - 128);
        }
    }
}

void TRLADecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    Cursor c = cursor(Source, Dest, PackedSize, UnpackedSize);
    while (c.more()) {
        // Read as signed: 02 is a run of three, FE (-2) copies two bytes and 80 (-128) copies 128.
        const auto n = static_cast<int8_t>(c.get());
        if (n >= 0) {
            if (!c.more()) break;
            c.fill(c.get(), n + 1);
        } else {
            c.copy(-int64_t(n));
        }
    }
}

// ---- LZW, deflate, ThunderScan

void TTIFFLZWDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    // Expecting output from empty input counts as truncated; expecting none does not.
    truncated_ = PackedSize <= 0 && UnpackedSize > 0;
    if (PackedSize <= 0 || UnpackedSize <= 0) return;
    // The engine's codec hands out blocks of a fixed size; a strip is taken in pieces of at most
    // 1 MiB so that its work buffer stays small.
    const int64_t piece = std::min<int64_t>(UnpackedSize, int64_t(1) << 20);
    TTiffLzwState* state = nullptr;
    int64_t done = 0;
    while (done < UnpackedSize) {
        // A strip of 2.5 MiB is taken as 1, 1 and 0.5 MiB. The codec is asked for the same piece
        // size throughout, and the copy is cut to want so that the last block cannot overrun Dest.
        const int64_t want = std::min(piece, UnpackedSize - done);
        const uint8_t* block = TiffLzwDecode(Source, PackedSize, int32_t(piece), state);
        if (block == nullptr) break;
        std::memcpy(Dest + done, block, size_t(want));
        done += want;
    }
    // Must come before the closing call below, as it still looks at state.
    truncated_ = done < UnpackedSize || TiffLzwEndedEarly(state);
    TiffLzwDecode(nullptr, 0, 0, state);
}

TLZ77Decoder::TLZ77Decoder(int32_t FlushMode, bool AutoReset)
    : stream_(std::make_unique<z_stream_s>()), flushMode_(FlushMode), autoReset_(AutoReset) {
    // inflateInit reads the allocator and input fields; zeros select zlib's own allocator and mean
    // no input yet.
    std::memset(stream_.get(), 0, sizeof(z_stream_s));
}

TLZ77Decoder::~TLZ77Decoder() {
    if (initialised_) inflateEnd(stream_.get());
}

void TLZ77Decoder::DecodeInit() {
    if (initialised_) return;
    result_ = inflateInit(stream_.get());
    // A failure leaves initialised_ false, so the destructor does not end a stream that was not
    // set up.
    if (result_ < 0) CompressionError(PicStrings::gesLZ77Error);
    initialised_ = true;
}

void TLZ77Decoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    if (!initialised_) DecodeInit();
    z_stream_s& z = *stream_;
    if (autoReset_) result_ = inflateReset(&z);
    // A stream end or error from an earlier call stops here, unless the reset above has put
    // result_ back to Z_OK.
    if (result_ != Z_OK || PackedSize <= 0 || UnpackedSize <= 0) return;
    z.next_in = const_cast<Bytef*>(Source);
    // zlib counts in uInt, so larger sizes are cut for this single inflate call.
    z.avail_in = static_cast<uInt>(std::min<int64_t>(PackedSize, UINT_MAX));
    z.next_out = Dest;
    z.avail_out = static_cast<uInt>(std::min<int64_t>(UnpackedSize, UINT_MAX));
    // An error raises nothing here: it stays in result_, and the caller sees how far Source and
    // Dest moved.
    result_ = inflate(&z, flushMode_);
    Source = z.next_in;
    Dest = z.next_out;
}

void TLZ77Decoder::DecodeEnd() {
    if (!initialised_) return;
    // Cleared first, so that after a throw below the destructor does not end the stream a second
    // time.
    initialised_ = false;
    if (inflateEnd(stream_.get()) < 0) CompressionError(PicStrings::gesLZ77Error);
}

// Input the last inflate call left unread; a Decode that returned early keeps the older figure.
uint32_t TLZ77Decoder::AvailableInput() const {
    return stream_->avail_in;
}
uint32_t TLZ77Decoder::AvailableOutput() const {
    return stream_->avail_out;
}

void TThunderDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    // Steps from the previous pixel. Code 2 here and code 4 below store no pixel, so their entries
    // are not read.
    static const int32_t twoBit[4] = {0, 1, 0, -1};
    static const int32_t threeBit[8] = {0, 1, 2, 3, 0, -3, -2, -1};
    const int64_t rowBytes = (int64_t(width_) + 1) / 2;
    // With zero width rowBytes is 0 and the row loop would not advance.
    if (width_ == 0) return;
    const uint8_t* in = Source;
    const uint8_t* inEnd = Source + std::max<int64_t>(PackedSize, 0);
    for (int64_t rowStart = 0; rowStart + rowBytes <= UnpackedSize && in < inEnd; rowStart += rowBytes) {
        uint8_t* t = Dest + rowStart;
        uint8_t* const rowEnd = t + rowBytes;
        uint32_t last = 0;
        uint32_t count = 0;
        auto store = [&](uint32_t v) {
            // Codes left over in a byte once the row is full are dropped. The mask below wraps
            // values to four bits: 0 less 1 gives 15.
            if (count >= width_) return;
            last = v & 15;
            if ((count & 1) == 0) {
                *t = static_cast<uint8_t>(last << 4);
            } else {
                *t = static_cast<uint8_t>(*t | last);
                ++t;
            }
            ++count;
        };
        while (in < inEnd && count < width_) {
            const uint8_t b = *in++;
            switch (b >> 6) {
                case 0: {
                    // Repeats last, cut to the row. With last 5 and five pixels from an even
                    // position, last becomes 55, three bytes are written, and the step back leaves
                    // 55 55 50 with t on the half-filled byte.
                    uint32_t n = std::min<uint32_t>(b & 63, width_ - count);
                    if (n == 0) break;
                    // An odd position first fills the low half of the current byte. Its high half
                    // already holds the same value, so the whole byte serves as the doubled
                    // pattern.
                    if (count & 1) {
                        *t = static_cast<uint8_t>(*t | last);
                        last = *t++;
                        ++count;
                        --n;
                    } else {
                        last *= 17;
                    }
                    count += n;
                    for (uint32_t k = 0; k < (n + 1) / 2 && t < rowEnd; ++k) *t++ = static_cast<uint8_t>(last);
                    if (n & 1) {
                        --t;
                        *t &= 0xF0;
                    }
                    last &= 15;
                    break;
                }
                case 1:
                    // Three 2-bit codes, high bits first. From last 5, the byte 5B means +1, skip,
                    // -1 and stores 6 and 5.
                    for (int shift = 4; shift >= 0; shift -= 2) {
                        const uint32_t code = (b >> shift) & 3;
                        if (code != 2) store(uint32_t(int32_t(last) + twoBit[code]));
                    }
                    break;
                case 2:
                    // Two 3-bit codes: from last 5, the byte 8D stores 6 and then 3.
                    for (int shift = 3; shift >= 0; shift -= 3) {
                        const uint32_t code = (b >> shift) & 7;
                        if (code != 4) store(uint32_t(int32_t(last) + threeBit[code]));
                    }
                    break;
                default:
                    store(b & 15);
                    break;
            }
        }
    }
}

}  // namespace zv
