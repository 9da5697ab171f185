// The GIF LZW codec: round trips, the string cases of the algorithm, deferred clears, interlacing,
// truncated data and refused streams.

#include <gtest/gtest.h>

#include <random>

#include "imageio/giflzw.h"
#include "platform/classes/streams.h"
#include "support_readers.h"

namespace zv {
namespace {

using test::PackGifCodes;

// Codes with the widths a GIF decoder expects: every code but the first after a clear adds a
// table entry, and the width grows when the next entry would not fit.
struct CodeSeq {
    explicit CodeSeq(int32_t codeSize) : size(codeSize), width(codeSize + 1), next((1 << codeSize) + 2) {}
    void Clear() {
        codes.push_back({1 << size, width});
        width = size + 1;
        next = (1 << size) + 2;
        first = true;
        full = false;
    }
    void Code(int32_t c) {
        codes.push_back({c, width});
        if (first) {
            first = false;
            return;
        }
        if (full) return;
        if (++next == (1 << width)) {
            if (width < 12) {
                ++width;
            } else {
                full = true;
            }
        }
    }
    void End() { codes.push_back({(1 << size) + 1, width}); }
    std::vector<uint8_t> Bytes() const { return PackGifCodes(size, codes); }
    int32_t size, width, next;
    bool first = true, full = false;
    std::vector<std::pair<int32_t, int32_t>> codes;
};

std::vector<uint8_t> Decode(const std::vector<uint8_t>& data, int32_t w, int32_t h, bool interlaced,
                            int64_t* consumed = nullptr, uint8_t fill = 0xEE) {
    TBytesStream s(data.data(), int64_t(data.size()));
    std::vector<uint8_t> out(size_t(w) * h, fill);
    GifLzwDecode(s, h, w, interlaced, out.data());
    if (consumed) *consumed = s.GetPosition();
    return out;
}

TEST(GifLzw, RoundTripsEncoderOutput) {
    std::mt19937 rng(7);
    struct Case {
        int32_t w, h, bits;
        bool constant;
    };
    const Case cases[] = {{1, 1, 1, false},      {7, 3, 2, false},     {300, 200, 8, false}, {256, 256, 4, false},
                          {1000, 1000, 8, true}, {640, 480, 1, false}, {333, 77, 3, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> px(size_t(c.w) * c.h);
        for (auto& p : px)
            p = c.constant ? 5 & ((1 << c.bits) - 1) : static_cast<uint8_t>(rng() & ((1u << c.bits) - 1));
        TMemoryStream enc;
        GifLzwEncode(enc, c.w, c.h, c.bits, px.data());
        int64_t consumed = 0;
        EXPECT_EQ(Decode(enc.Bytes(), c.w, c.h, false, &consumed), px) << c.w << "x" << c.h << " bits " << c.bits;
        EXPECT_EQ(consumed, int64_t(enc.Bytes().size()));
    }
}

// The decoder copies a string from where it wrote it earlier in the same call: asked for the pixels
// in pieces of any size (strings then straddle calls or wait in the pending buffer), it gives the
// same pixels as in one call, for data of long repeated strings, noise and runs (KwKwK codes).
TEST(GifLzw, PixelsAskedForInPiecesMatchOneCall) {
    std::mt19937 rng(3);
    const int32_t w = 517, h = 203;
    std::vector<std::vector<uint8_t>> pictures(3, std::vector<uint8_t>(size_t(w) * h));
    for (size_t i = 0; i < pictures[0].size(); ++i) {
        pictures[0][i] = uint8_t((i % 97) < 60 ? (i / 7) % 5 : 7);
        pictures[1][i] = uint8_t(rng() & 255);
        pictures[2][i] = uint8_t((i / 1000) & 3);
    }
    for (size_t p = 0; p < pictures.size(); ++p) {
        TMemoryStream enc;
        GifLzwEncode(enc, w, h, 8, pictures[p].data());
        for (const int64_t piece : {int64_t(1), int64_t(3), int64_t(250), int64_t(4096), int64_t(w) * h}) {
            SCOPED_TRACE(testing::Message() << "picture " << p << " piece " << piece);
            TBytesStream s(enc.Bytes().data(), int64_t(enc.Bytes().size()));
            TGifLzwDecoder dec(s);
            ASSERT_TRUE(dec.Start(2, 11));
            std::vector<uint8_t> out(pictures[p].size());
            int64_t at = 0;
            while (at < int64_t(out.size())) {
                const int64_t got = dec.ReadPixels(out.data() + at, std::min<int64_t>(piece, int64_t(out.size()) - at));
                if (got == 0) break;
                at += got;
            }
            EXPECT_EQ(at, int64_t(out.size()));
            EXPECT_EQ(out, pictures[p]);
        }
    }
}

TEST(GifLzw, CodeEqualToNextFreeRepeatsThePreviousString) {
    CodeSeq q(2);
    q.Clear();
    q.Code(1);
    q.Code(6);  // KwKwK: "1" + "1"
    q.Code(6);
    q.End();
    EXPECT_EQ(Decode(q.Bytes(), 5, 1, false), (std::vector<uint8_t>{1, 1, 1, 1, 1}));
}

TEST(GifLzw, FullTableDecodesUntilTheDeferredClear) {
    // Code size 8 fills the table after 3838 entries; the stream goes on with 12-bit codes that add
    // nothing, then clears and continues at 9 bits.
    CodeSeq q(8);
    std::vector<uint8_t> want;
    q.Clear();
    while (!q.full) {
        const int32_t c = static_cast<int32_t>(want.size() * 7 % 256);
        q.Code(c);
        want.push_back(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(q.width, 12);
    for (int32_t i = 0; i < 50; ++i) {
        q.Code(i);
        want.push_back(static_cast<uint8_t>(i));
    }
    q.Clear();
    for (int32_t i = 0; i < 10; ++i) {
        q.Code(200 + i);
        want.push_back(static_cast<uint8_t>(200 + i));
    }
    q.End();
    EXPECT_EQ(Decode(q.Bytes(), int32_t(want.size()), 1, false), want);
}

TEST(GifLzw, RefusedStreamsLeaveThePositionUnchanged) {
    CodeSeq above(2);
    above.Clear();
    above.Code(1);
    above.codes.push_back({7, 3});  // next free is 6
    above.End();
    CodeSeq clearEnd(2);
    clearEnd.Clear();
    clearEnd.End();
    std::vector<uint8_t> clearEndData = clearEnd.Bytes();
    clearEndData.insert(clearEndData.end() - 1, {2, 0xFF, 0xFF});  // data remain after the end code
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"code size 1", {1, 1, 0x44, 0}},
        {"code size 10", {10, 2, 0x00, 0x04, 0}},
        {"code above the next free code", above.Bytes()},
        {"end code right after a clear with data left", clearEndData},
    };
    for (const auto& [name, data] : cases) {
        int64_t consumed = -1;
        Decode(data, 4, 1, false, &consumed);
        EXPECT_EQ(consumed, 0) << name;
    }
}

TEST(GifLzw, DataEndingEarlyKeepTheDecodedRows) {
    CodeSeq q(2);
    q.Clear();
    for (int32_t i = 0; i < 12; ++i) q.Code(i % 4);  // three rows of four, no end code
    int64_t consumed = 0;
    const std::vector<uint8_t> out = Decode(q.Bytes(), 4, 5, false, &consumed);
    EXPECT_EQ(consumed, int64_t(q.Bytes().size()));
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(out[size_t(i)], i % 4);
    // The zero bits padding the last byte may still read as one more short code; the last rows
    // stay as they were.
    for (size_t i = 16; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
}

TEST(GifLzw, InterlacedFramesComeOutInNaturalRowOrder) {
    for (int32_t h : {1, 2, 3, 4, 5, 8, 9, 17, 33}) {
        const int32_t w = 3;
        std::vector<uint8_t> px(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = static_cast<uint8_t>(y);
        }
        const std::vector<uint8_t> stored = test::InterlaceRows(px, w, h);
        TMemoryStream enc;
        GifLzwEncode(enc, w, h, 8, stored.data());
        EXPECT_EQ(Decode(enc.Bytes(), w, h, true), px) << "height " << h;
    }
}

}  // namespace
}  // namespace zv
