// The stream decoders as packed bytes in and unpacked bytes out, each within its buffers.

#include <gtest/gtest.h>

#include <zlib.h>

#include "formats/PicCompression.h"

using namespace zv;

namespace {
using Bytes = std::vector<uint8_t>;

// Decodes packed into an output of size bytes (pixels for Targa) placed before a guard; returns
// the output and how far Source moved.
std::pair<Bytes, int64_t> run(TDecoder& d, const Bytes& packed, int64_t size, int64_t pixelBytes = 1) {
    // The whole buffer starts as 0xEE, not just the guard, so output bytes a decoder never writes
    // can be recognised in the result.
    Bytes out(size_t(size * pixelBytes) + 4, 0xEE);
    const uint8_t* src = packed.data();
    uint8_t* dst = out.data();
    // Decode advances src itself, which is why the caller can work out the bytes used from the
    // pointer afterwards.
    d.Decode(src, dst, int64_t(packed.size()), size);
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE)) << "wrote past the output";
    out.resize(size_t(size * pixelBytes));
    return {out, src - packed.data()};
}
}  // namespace

TEST(PicCompression, RunLengthDecodersStayWithinTheirBuffers) {
    // An expected result shorter than the output is padded with 0xEE before the comparison,
    // meaning the decoder must leave the rest untouched. A consumed value of -1 turns off the
    // check of how far Source moved.
    struct Case {
        const char* name;
        std::unique_ptr<TDecoder> decoder;
        Bytes packed;
        int64_t size;
        Bytes expected;
        int64_t consumed = -1;  // how far Source moves, for the decoders that move it
        int64_t pixelBytes = 1;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"targa run", std::make_unique<TTargaRLEDecoder>(24), {130, 1, 2, 3}, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3}, 4, 3});
    // With no pixels wanted, not even the packet's first byte may be consumed.
    cases.push_back({"targa nothing", std::make_unique<TTargaRLEDecoder>(24), {130, 1, 2, 3}, 0, {}, 0, 3});
    // 131 announces 131 - 127 = 4 pixels but two fit. The packet is still used up, so Source moves
    // by 2 and the surplus copies are dropped.
    cases.push_back({"targa run past the row", std::make_unique<TTargaRLEDecoder>(8), {131, 9, 0, 5}, 2, {9, 9}, 2});
    // 0x80 does nothing, 0xFD repeats 7 four times (257 - 253), and 5 asks for six literal bytes
    // when three are left. The input ends first, so the eighth output byte stays as it was.
    cases.push_back({"packbits",
                     std::make_unique<TPackbitsRLEDecoder>(),
                     {0x80, 0xFD, 7, 5, 1, 2, 3},
                     8,
                     {7, 7, 7, 7, 1, 2, 3, 0xEE}});
    // 0x81 means 257 - 129 = 128 copies, of which three fit.
    cases.push_back({"packbits run past output", std::make_unique<TPackbitsRLEDecoder>(), {0x81, 4}, 3, {4, 4, 4}});
    // Values from 192 up carry a count in their low six bits: 193 9 gives one 9, 192 9 gives none,
    // and 63 is a plain pixel. 0xC3 1 gives three 1s.
    cases.push_back({"pcx", std::make_unique<TPCXRLEDecoder>(), {193, 9, 192, 9, 63, 0xC3, 1}, 5, {9, 63, 1, 1, 1}});
    // The high bit marks literals here and not runs: 129 copies one byte, while 3 130 repeats 130
    // three times. The 0 ends the row.
    cases.push_back({"sgi", std::make_unique<TSGIRLEDecoder>(8), {129, 7, 3, 130, 0}, 4, {7, 130, 130, 130}});
    cases.push_back({"sgi run past output", std::make_unique<TSGIRLEDecoder>(8), {10, 1}, 2, {1, 1}});
    // With 16 bit samples the codes are words too, high byte first. 0x0081 copies one sample,
    // 0x0002 repeats the next one twice, and the size of 6 counts bytes, not samples.
    cases.push_back(
        {"sgi 16", std::make_unique<TSGIRLEDecoder>(16), {0, 0x81, 1, 2, 0, 2, 3, 4, 0, 0}, 6, {1, 2, 3, 4, 3, 4}});
    // Source has to move 8 bytes, past the two count bytes and the closing 0 but not onto the 99,
    // because the next row would start there.
    cases.push_back(
        {"cut", std::make_unique<TCUTRLEDecoder>(), {5, 0, 130, 65, 2, 66, 67, 0, 99}, 4, {65, 65, 66, 67}, 8});
    // Four bytes are out before 128 is reached, so the last pair must add nothing.
    cases.push_back({"psp", std::make_unique<TPSPRLEDecoder>(), {130, 65, 2, 66, 67, 128, 65}, 4, {65, 65, 66, 67}});
    // 2 65 gives 2 + 1 copies, 254 is -2 and copies two literals, and 100 1 would give 101 copies
    // where one fits.
    cases.push_back({"rla", std::make_unique<TRLADecoder>(), {2, 65, 254, 66, 67, 100, 1}, 6, {65, 65, 65, 66, 67, 1}});
    for (Case& c : cases) {
        auto [out, moved] = run(*c.decoder, c.packed, c.size, c.pixelBytes);
        Bytes want = c.expected;
        want.resize(out.size(), 0xEE);
        EXPECT_EQ(out, want) << c.name;
        if (c.consumed >= 0) {
            EXPECT_EQ(moved, c.consumed) << c.name;
        }
    }
}

TEST(PicCompression, TargaEncoderPackets) {
    TTargaRLEDecoder t(8);
    auto encode = [&](const Bytes& px) {
        // The costliest input puts each pixel in a packet of its own, two bytes for one, so twice
        // the input is room enough.
        Bytes out(px.size() * 2 + 4);
        uint32_t stored = 0;
        t.Encode(px.data(), out.data(), uint32_t(px.size()), stored);
        out.resize(stored);
        return out;
    };
    // A packet's first byte is its count less one, with 128 added for a run. The last pixel,
    // having no neighbour to compare with, gets its own packet headed 0.
    EXPECT_EQ(encode({'A', 'B', 'C'}), (Bytes{1, 'A', 'B', 0, 'C'}));
    EXPECT_EQ(encode({'A', 'A', 'B'}), (Bytes{129, 'A', 0, 'B'}));
    // A packet holds at most 128 pixels, so 200 splits into 128 (header 255) and 72 (header 128 +
    // 71 = 199).
    EXPECT_EQ(encode(Bytes(200, 'A')), (Bytes{255, 'A', 199, 'A'}));
    // What the encoder packs, the decoder unpacks.
    Bytes mixed;
    for (int i = 0; i < 300; ++i) mixed.push_back(uint8_t(i % 7 < 3 ? 5 : i));
    const Bytes packed = encode(mixed);
    EXPECT_EQ(run(t, packed, int64_t(mixed.size())).first, mixed);
}

TEST(PicCompression, LZWDeflateAndThunderScan) {
    // Codes 256, 65, 66, 258, 257 at 9 bits.
    const uint32_t codes[] = {256, 65, 66, 258, 257};
    Bytes lzw(6, 0);
    // Codes are packed from the high bit down without gaps: bit b of code i lands at stream bit 9
    // * i + b. Five codes take 45 bits, which fit in 6 bytes.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 9; ++b)
            if ((codes[i] >> (8 - b)) & 1) lzw[size_t(i * 9 + b) / 8] |= uint8_t(0x80 >> ((i * 9 + b) % 8));
    TTIFFLZWDecoder l;
    // 256 clears the table and 258 is the first string added, AB, so the output is A, B, AB until
    // 257 ends it. The two bytes left over are set to zero and do not keep the 0xEE.
    EXPECT_EQ(run(l, lzw, 6).first, (Bytes{'A', 'B', 'A', 'B', 0, 0}));
    // The string for 258 is cut after its first byte when the output is full.
    EXPECT_EQ(run(l, lzw, 3).first, (Bytes{'A', 'B', 'A'}));

    Bytes plain(1000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * i);
    Bytes z(compressBound(uLong(plain.size())));
    uLongf zs = uLongf(z.size());
    ASSERT_EQ(compress(z.data(), &zs, plain.data(), uLong(plain.size())), Z_OK);
    z.resize(zs);
    TLZ77Decoder reset(Z_PARTIAL_FLUSH, true);
    reset.DecodeInit();
    EXPECT_EQ(run(reset, z, 1000).first, plain);
    EXPECT_EQ(run(reset, z, 1000).first, plain);  // each call a stream of its own
    EXPECT_EQ(run(reset, z, 10).first, Bytes(plain.begin(), plain.begin() + 10));
    reset.DecodeEnd();
    // With false the stream goes on from one call to the next, so after its end a further Decode
    // writes nothing. DecodeInit and DecodeEnd enclose all calls in both modes.
    TLZ77Decoder once(Z_PARTIAL_FLUSH, false);
    once.DecodeInit();
    EXPECT_EQ(run(once, z, 1000).first, plain);
    EXPECT_EQ(run(once, z, 4).first, Bytes(4, 0xEE));  // the stream has ended
    once.DecodeEnd();

    // 0xC5 stores 5; 0x41 (deltas 0, 0, +1) stores 5, 5, 6; 0x03 runs 6 three times.
    TThunderDecoder th(8);
    // Two pixels share a byte, the first in the high half. 0xFF stores 15 as the eighth pixel,
    // which gives 5 5, 5 6, 6 6, 6 15.
    EXPECT_EQ(run(th, {0xC5, 0x41, 0x03, 0xFF}, 4).first, (Bytes{0x55, 0x56, 0x66, 0x6F}));
    TThunderDecoder wrap(2);
    EXPECT_EQ(run(wrap, {0xCF, 0x41}, 1).first, (Bytes{0xFF}));  // 15 + 0, and the row is full
    TThunderDecoder wraps(3);
    // Three pixels fill a byte and a half, and the unused low half of the last byte must be 0.
    EXPECT_EQ(run(wraps, {0xCF, 0x54}, 2).first, (Bytes{0xF0, 0x10}));  // 15 + 1 wraps to 0, then 1
}

TEST(PicCompression, JPEGStripChecks) {
    TJPEGStripLayout l;
    l.Width = 300;
    l.Height = 100;
    // With eight rows to a strip, row 96 of 100 starts the last strip, which has only four rows.
    l.CurrentRow = 96;
    l.RowsPerStrip = 8;
    l.BytesPerLine = 300;
    l.SamplesPerPixel = 1;
    TTIFFJPEGDecoder d(l);
    d.DecodeInit();
    const Bytes notJpeg = {1, 2, 3, 4};
    Bytes out(3001);
    const uint8_t* src = notJpeg.data();
    uint8_t* dst = out.data();
    EXPECT_THROW(d.Decode(src, dst, int64_t(notJpeg.size()), int64_t(out.size())), EInvalidGraphic);
    d.DecodeEnd();
    l.Tables = {0xFF, 0xD8, 0xFF, 0xC0};  // not a tables-only stream
    TTIFFJPEGDecoder bogus(l);
    // The tables are read in DecodeInit, so bad ones fail there, before a strip is seen.
    EXPECT_ANY_THROW(bogus.DecodeInit());
}
