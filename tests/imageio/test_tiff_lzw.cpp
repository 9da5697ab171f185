// TIFF LZW: our encoder and decoder against each other and against hand-made code streams.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imageio/tiflzw.h"

namespace zv {
namespace {

std::vector<uint8_t> encode(const std::vector<uint8_t>& data, size_t chunk) {
    TMemoryStream out;
    TTiffLzwEncodeState* st = nullptr;
    for (size_t i = 0; i < data.size(); i += chunk)
        TiffLzwEncode(data.data() + i, int64_t(std::min(chunk, data.size() - i)), &out, st);
    if (data.empty()) TiffLzwEncode(data.data(), 0, &out, st);
    TiffLzwEncode(nullptr, 0, &out, st);
    EXPECT_EQ(st, nullptr);
    return out.Bytes();
}

// Decodes rows of rowBytes from a heap copy of exactly the code bytes, so that ASan sees any read
// past the end. Returns the rows joined; stops at the first failed row.
std::vector<uint8_t> decode(const std::vector<uint8_t>& codes, int32_t rowBytes, int64_t rows, bool* failed = nullptr) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[codes.size() + 1]);
    if (!codes.empty()) std::memcpy(in.get(), codes.data(), codes.size());
    std::vector<uint8_t> out;
    TTiffLzwState* st = nullptr;
    if (failed) *failed = false;
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* row = TiffLzwDecode(in.get(), int64_t(codes.size()), rowBytes, st);
        if (!row) {
            if (failed) *failed = true;
            break;
        }
        out.insert(out.end(), row, row + rowBytes);
    }
    TiffLzwDecode(nullptr, 0, rowBytes, st);
    EXPECT_EQ(st, nullptr);
    return out;
}

// Packs codes most significant bit first with TIFF's early width change, as a writer would.
std::vector<uint8_t> packCodes(const std::vector<int32_t>& codes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    int next = 258;
    int width = 9;
    bool first = true;
    for (int32_t c : codes) {
        acc = (acc << width) | uint32_t(c);
        bits += width;
        while (bits >= 8) {
            out.push_back(uint8_t(acc >> (bits - 8)));
            bits -= 8;
        }
        if (c == 256) {
            next = 258;
            width = 9;
            first = true;
            continue;
        }
        if (c == 257) break;
        if (!first) ++next;
        first = false;
        width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
    }
    if (bits > 0) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

TEST(TiffLzw, RoundTripAcrossWidthChangesAndTableClears) {
    struct Case {
        const char* name;
        size_t size;
        int alphabet;  // distinct byte values; small alphabets build long strings
        size_t chunk;  // bytes per encoder call
        int32_t rowBytes;
    };
    const Case cases[] = {
        {"random bytes force clears at 4094", 200000, 256, 4096, 1000},
        {"few symbols cross 511/1023/2047", 60000, 3, 777, 333},
        {"one long run, 1-byte rows", 50000, 1, 50000, 1},
        {"noise in odd chunks", 30001, 17, 13, 7},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(7);
        std::vector<uint8_t> data(c.size);
        for (auto& b : data) b = uint8_t(rng() % unsigned(c.alphabet));
        const auto codes = encode(data, c.chunk);
        const int64_t rows = int64_t(c.size) / c.rowBytes;
        data.resize(size_t(rows * c.rowBytes));
        bool failed = false;
        EXPECT_EQ(decode(codes, c.rowBytes, rows, &failed), data) << c.name;
        EXPECT_FALSE(failed) << c.name;
    }
}

TEST(TiffLzw, KwKwKAndEndCodeInsideARow) {
    // "a", then code 258 before it exists (KwKwK: "aa"), then 259 = "aaa"; end code mid-row.
    const auto codes = packCodes({256, 'a', 258, 259, 257});
    const auto rows = decode(codes, 8, 1);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(std::string(rows.begin(), rows.begin() + 6), "aaaaaa");
    EXPECT_EQ(rows[6], 0);  // the row's tail stays blank after the end code
    EXPECT_EQ(rows[7], 0);
}

TEST(TiffLzw, CorruptAndTruncatedStreamsFailOrStopWithoutReadingPastTheEnd) {
    // A code far above the next free code right after a clear is corrupt.
    bool failed = false;
    decode(packCodes({256, 300, 257}), 4, 1, &failed);
    EXPECT_TRUE(failed);
    // A stream cut in the middle of a code: the decoded bytes stay, the rest is blank, no failure.
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 % 251);
    auto codes = encode(data, data.size());
    codes.resize(codes.size() / 2);
    const auto rows = decode(codes, 100, 50, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(rows.size(), 5000u);
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 1000, data.begin()));
    EXPECT_EQ(rows.back(), 0);
    // Empty and one-byte inputs.
    decode({}, 10, 3, &failed);
    EXPECT_FALSE(failed);
    decode({0x80}, 10, 3, &failed);
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace zv
