// TIFF LZW: our encoder and decoder against each other and against hand-made code streams.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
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
    // A code far above the next free code right after a clear is corrupt, and so is one past the
    // entry being built later on (258 is being built: 259 names nothing yet).
    bool failed = false;
    decode(packCodes({256, 300, 257}), 4, 1, &failed);
    EXPECT_TRUE(failed);
    decode(packCodes({256, 65, 259, 257}), 4, 1, &failed);
    EXPECT_TRUE(failed);
    decode(packCodes({256, 65, 258, 257}), 3, 1, &failed);
    EXPECT_FALSE(failed);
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

// The whole-block decoder as the TIFF reader uses it: rows up to the first refused one, a row the
// data end inside keeps its decoded bytes.
std::vector<uint8_t> decodeBlock(const std::vector<uint8_t>& codes, int32_t rowBytes, int64_t rows, bool* failed) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[codes.size() + 1]);
    if (!codes.empty()) std::memcpy(in.get(), codes.data(), codes.size());
    const int64_t want = int64_t(rowBytes) * rows;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(want + kTiffLzwBlockSlack)]);
    bool bad = false;
    const int64_t got = TiffLzwDecodeBlock(in.get(), int64_t(codes.size()), block.get(), want, bad);
    EXPECT_LE(got, want);
    std::vector<uint8_t> out;
    *failed = false;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t at = r * rowBytes;
        if (bad && at + rowBytes > got) {
            *failed = true;
            break;
        }
        for (int64_t i = 0; i < rowBytes; ++i) out.push_back(at + i < got ? block[size_t(at + i)] : 0);
    }
    return out;
}

TEST(TiffLzw, TheBlockDecoderGivesTheRowsOfTheRowDecoder) {
    struct Case {
        std::string name;
        std::vector<uint8_t> codes;
        int32_t rowBytes;
        int64_t rows;
    };
    std::vector<Case> cases;
    std::mt19937 rng(11);
    for (const auto& [alphabet, rowBytes] :
         {std::pair{256, 1000}, std::pair{3, 333}, std::pair{1, 1}, std::pair{17, 7}}) {
        std::vector<uint8_t> data(40000);
        for (auto& b : data) b = uint8_t(rng() % unsigned(alphabet));
        const std::vector<uint8_t> codes = encode(data, 4096);
        cases.push_back({"alphabet " + std::to_string(alphabet), codes, rowBytes, int64_t(data.size()) / rowBytes});
        cases.push_back({"cut, alphabet " + std::to_string(alphabet),
                         std::vector<uint8_t>(codes.begin(), codes.begin() + long(codes.size() / 3)), rowBytes,
                         int64_t(data.size()) / rowBytes});
    }
    cases.push_back({"KwKwK and end code", packCodes({256, 'a', 258, 259, 257}), 8, 2});
    cases.push_back({"no clear first", packCodes({'a', 'b', 258, 260, 257}), 3, 4});
    cases.push_back({"corrupt in the third row", packCodes({256, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 700, 257}), 3, 5});
    cases.push_back({"empty", {}, 10, 3});
    // Noise: every kind of refusal, at every place.
    for (int n = 0; n < 300; ++n) {
        std::vector<uint8_t> noise(size_t(1 + rng() % 300));
        for (auto& b : noise) b = uint8_t(rng());
        if (n % 2 == 0) noise[0] = 0x80;  // starts with a clear code
        cases.push_back({"noise " + std::to_string(n), noise, int32_t(1 + rng() % 40), int64_t(1 + rng() % 30)});
    }
    for (const Case& c : cases) {
        bool rowFailed = false, blockFailed = false;
        const std::vector<uint8_t> byRow = decode(c.codes, c.rowBytes, c.rows, &rowFailed);
        const std::vector<uint8_t> byBlock = decodeBlock(c.codes, c.rowBytes, c.rows, &blockFailed);
        EXPECT_EQ(blockFailed, rowFailed) << c.name;
        EXPECT_EQ(byBlock, byRow) << c.name;
    }
}

}  // namespace
}  // namespace zv
