#include "imageio/tifccitt.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zv {

// ITU-T T.4 tables 2 and 3 (terminating and make-up codes), the extended make-up codes shared by
// both colours, and the end-of-line forms. Each row: bit length, code, run length.
const TCCITTCode CCITTWhiteCodes[128] = {
    {8, 0x0035, 0},     {6, 0x0007, 1},     {4, 0x0007, 2},     {4, 0x0008, 3},     {4, 0x000B, 4},
    {4, 0x000C, 5},     {4, 0x000E, 6},     {4, 0x000F, 7},     {5, 0x0013, 8},     {5, 0x0014, 9},
    {5, 0x0007, 10},    {5, 0x0008, 11},    {6, 0x0008, 12},    {6, 0x0003, 13},    {6, 0x0034, 14},
    {6, 0x0035, 15},    {6, 0x002A, 16},    {6, 0x002B, 17},    {7, 0x0027, 18},    {7, 0x000C, 19},
    {7, 0x0008, 20},    {7, 0x0017, 21},    {7, 0x0003, 22},    {7, 0x0004, 23},    {7, 0x0028, 24},
    {7, 0x002B, 25},    {7, 0x0013, 26},    {7, 0x0024, 27},    {7, 0x0018, 28},    {8, 0x0002, 29},
    {8, 0x0003, 30},    {8, 0x001A, 31},    {8, 0x001B, 32},    {8, 0x0012, 33},    {8, 0x0013, 34},
    {8, 0x0014, 35},    {8, 0x0015, 36},    {8, 0x0016, 37},    {8, 0x0017, 38},    {8, 0x0028, 39},
    {8, 0x0029, 40},    {8, 0x002A, 41},    {8, 0x002B, 42},    {8, 0x002C, 43},    {8, 0x002D, 44},
    {8, 0x0004, 45},    {8, 0x0005, 46},    {8, 0x000A, 47},    {8, 0x000B, 48},    {8, 0x0052, 49},
    {8, 0x0053, 50},    {8, 0x0054, 51},    {8, 0x0055, 52},    {8, 0x0024, 53},    {8, 0x0025, 54},
    {8, 0x0058, 55},    {8, 0x0059, 56},    {8, 0x005A, 57},    {8, 0x005B, 58},    {8, 0x004A, 59},
    {8, 0x004B, 60},    {8, 0x0032, 61},    {8, 0x0033, 62},    {8, 0x0034, 63},    {5, 0x001B, 64},
    {5, 0x0012, 128},   {6, 0x0017, 192},   {7, 0x0037, 256},   {8, 0x0036, 320},   {8, 0x0037, 384},
    {8, 0x0064, 448},   {8, 0x0065, 512},   {8, 0x0068, 576},   {8, 0x0067, 640},   {9, 0x00CC, 704},
    {9, 0x00CD, 768},   {9, 0x00D2, 832},   {9, 0x00D3, 896},   {9, 0x00D4, 960},   {9, 0x00D5, 1024},
    {9, 0x00D6, 1088},  {9, 0x00D7, 1152},  {9, 0x00D8, 1216},  {9, 0x00D9, 1280},  {9, 0x00DA, 1344},
    {9, 0x00DB, 1408},  {9, 0x0098, 1472},  {9, 0x0099, 1536},  {9, 0x009A, 1600},  {6, 0x0018, 1664},
    {9, 0x009B, 1728},  {11, 0x0008, 1792}, {11, 0x000C, 1856}, {11, 0x000D, 1920}, {12, 0x0012, 1984},
    {12, 0x0013, 2048}, {12, 0x0014, 2112}, {12, 0x0015, 2176}, {12, 0x0016, 2240}, {12, 0x0017, 2304},
    {12, 0x001C, 2368}, {12, 0x001D, 2432}, {12, 0x001E, 2496}, {12, 0x001F, 2560}, {12, 0x0001, -3},
    {9, 0x0001, -1},    {10, 0x0001, -1},   {11, 0x0001, -1},   {13, 0x0001, -3},   {14, 0x0001, -3},
    {15, 0x0001, -3},   {16, 0x0001, -3},   {17, 0x0001, -3},   {18, 0x0001, -3},   {19, 0x0001, -3},
    {20, 0x0001, -3},   {21, 0x0001, -3},   {22, 0x0001, -3},   {23, 0x0001, -3},   {24, 0x0001, -3},
    {25, 0x0001, -3},   {26, 0x0001, -3},   {27, 0x0001, -3},   {28, 0x0001, -3},   {29, 0x0001, -3},
    {30, 0x0001, -3},   {31, 0x0001, -3},   {32, 0x0001, -3},
};
const TCCITTCode CCITTBlackCodes[128] = {
    {10, 0x0037, 0},    {3, 0x0002, 1},     {2, 0x0003, 2},     {2, 0x0002, 3},     {3, 0x0003, 4},
    {4, 0x0003, 5},     {4, 0x0002, 6},     {5, 0x0003, 7},     {6, 0x0005, 8},     {6, 0x0004, 9},
    {7, 0x0004, 10},    {7, 0x0005, 11},    {7, 0x0007, 12},    {8, 0x0004, 13},    {8, 0x0007, 14},
    {9, 0x0018, 15},    {10, 0x0017, 16},   {10, 0x0018, 17},   {10, 0x0008, 18},   {11, 0x0067, 19},
    {11, 0x0068, 20},   {11, 0x006C, 21},   {11, 0x0037, 22},   {11, 0x0028, 23},   {11, 0x0017, 24},
    {11, 0x0018, 25},   {12, 0x00CA, 26},   {12, 0x00CB, 27},   {12, 0x00CC, 28},   {12, 0x00CD, 29},
    {12, 0x0068, 30},   {12, 0x0069, 31},   {12, 0x006A, 32},   {12, 0x006B, 33},   {12, 0x00D2, 34},
    {12, 0x00D3, 35},   {12, 0x00D4, 36},   {12, 0x00D5, 37},   {12, 0x00D6, 38},   {12, 0x00D7, 39},
    {12, 0x006C, 40},   {12, 0x006D, 41},   {12, 0x00DA, 42},   {12, 0x00DB, 43},   {12, 0x0054, 44},
    {12, 0x0055, 45},   {12, 0x0056, 46},   {12, 0x0057, 47},   {12, 0x0064, 48},   {12, 0x0065, 49},
    {12, 0x0052, 50},   {12, 0x0053, 51},   {12, 0x0024, 52},   {12, 0x0037, 53},   {12, 0x0038, 54},
    {12, 0x0027, 55},   {12, 0x0028, 56},   {12, 0x0058, 57},   {12, 0x0059, 58},   {12, 0x002B, 59},
    {12, 0x002C, 60},   {12, 0x005A, 61},   {12, 0x0066, 62},   {12, 0x0067, 63},   {10, 0x000F, 64},
    {12, 0x00C8, 128},  {12, 0x00C9, 192},  {12, 0x005B, 256},  {12, 0x0033, 320},  {12, 0x0034, 384},
    {12, 0x0035, 448},  {13, 0x006C, 512},  {13, 0x006D, 576},  {13, 0x004A, 640},  {13, 0x004B, 704},
    {13, 0x004C, 768},  {13, 0x004D, 832},  {13, 0x0072, 896},  {13, 0x0073, 960},  {13, 0x0074, 1024},
    {13, 0x0075, 1088}, {13, 0x0076, 1152}, {13, 0x0077, 1216}, {13, 0x0052, 1280}, {13, 0x0053, 1344},
    {13, 0x0054, 1408}, {13, 0x0055, 1472}, {13, 0x005A, 1536}, {13, 0x005B, 1600}, {13, 0x0064, 1664},
    {13, 0x0065, 1728}, {11, 0x0008, 1792}, {11, 0x000C, 1856}, {11, 0x000D, 1920}, {12, 0x0012, 1984},
    {12, 0x0013, 2048}, {12, 0x0014, 2112}, {12, 0x0015, 2176}, {12, 0x0016, 2240}, {12, 0x0017, 2304},
    {12, 0x001C, 2368}, {12, 0x001D, 2432}, {12, 0x001E, 2496}, {12, 0x001F, 2560}, {12, 0x0001, -3},
    {9, 0x0001, -1},    {10, 0x0001, -1},   {11, 0x0001, -1},   {13, 0x0001, -3},   {14, 0x0001, -3},
    {15, 0x0001, -3},   {16, 0x0001, -3},   {17, 0x0001, -3},   {18, 0x0001, -3},   {19, 0x0001, -3},
    {20, 0x0001, -3},   {21, 0x0001, -3},   {22, 0x0001, -3},   {23, 0x0001, -3},   {24, 0x0001, -3},
    {25, 0x0001, -3},   {26, 0x0001, -3},   {27, 0x0001, -3},   {28, 0x0001, -3},   {29, 0x0001, -3},
    {30, 0x0001, -3},   {31, 0x0001, -3},   {32, 0x0001, -3},
};

namespace {

// Codes of up to kLookBits bits are found by one table lookup on the next kLookBits bits; only
// end-of-line codes with two or more fill bits are longer, and they all begin with kLookBits zero
// bits, which the decoders resolve by counting leading zeros.
constexpr int kLookBits = 13;
constexpr uint8_t kNoCode = 128;

// A run code found by lookup carries its row and its run, so the decoders need no second table
// read for the run.
struct TLookup {
    uint8_t Row;
    uint8_t Length;
    int16_t Run;
};

struct TTables {
    std::array<TLookup, 1 << kLookBits> White{};
    std::array<TLookup, 1 << kLookBits> Black{};
    // Mode codes (index, length) by the next 12 bits.
    std::array<TLookup, 1 << 12> Mode{};

    static void fill(std::array<TLookup, 1 << kLookBits>& t, const TCCITTCode* codes) {
        for (auto& e : t) e = {kNoCode, 0, 0};
        for (int row = 0; row < 128; ++row) {
            const int len = codes[row].BitLength;
            if (len > kLookBits) continue;
            const int first = codes[row].Code << (kLookBits - len);
            const TLookup e{uint8_t(row), uint8_t(len), int16_t(codes[row].RunLength)};
            for (int s = 0; s < (1 << (kLookBits - len)); ++s) t[size_t(first | s)] = e;
        }
    }

    TTables() {
        fill(White, CCITTWhiteCodes);
        fill(Black, CCITTBlackCodes);
        // Mode codes in the order they are tried; the first match wins. Twelve zero bits are index
        // 13 (the fill before an end of line); index 0 is what matches nothing.
        struct M {
            uint8_t index;
            uint8_t len;
            uint16_t code;
        };
        static constexpr M modes[] = {
            {13, 12, 0x000}, {1, 4, 0x1},  {2, 3, 0x1},  {3, 7, 0x02},   {4, 6, 0x02},    {5, 3, 0x2},     {6, 1, 0x1},
            {7, 3, 0x3},     {8, 6, 0x03}, {9, 7, 0x03}, {10, 10, 0x0F}, {11, 12, 0x00F}, {12, 12, 0x001},
        };
        for (auto& e : Mode) e = {kNoCode, 0, 0};
        for (const M& m : modes) {
            const int first = m.code << (12 - m.len);
            for (int s = 0; s < (1 << (12 - m.len)); ++s)
                if (Mode[size_t(first | s)].Row == kNoCode) Mode[size_t(first | s)] = {m.index, m.len, 0};
        }
        for (auto& e : Mode)
            if (e.Row == kNoCode) e = {0, 12, 0};
    }
};

const TTables& tables() {
    static const TTables t;
    return t;
}

// The bits of every byte of w mirrored, for all eight bytes at once.
inline uint64_t reverseEachByte(uint64_t w) {
    w = ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
    w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
    return ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
}

// The bit stream of one strip read from a position: 32 bits at a time, zeros past the end. The
// next bits wait in a register, which is reloaded from the bytes when fewer than 32 are left, not
// for every code.
class TBitReader {
public:
    TBitReader(const uint8_t* src, int64_t len, int32_t fillOrder, int64_t pos)
        : src_(src), len_(len > 0 && src ? len : 0), wholeWords_(len_ >= 8 ? len_ - 7 : 0), lsbFirst_(fillOrder != 1) {
        Seek(pos);
    }

    int64_t Pos() const { return pos_; }
    void Seek(int64_t pos) {
        pos_ = pos;
        avail_ = 0;
    }
    // The next 32 bits, the first of them in the top bit.
    uint32_t Peek() {
        if (avail_ < 32) reload();
        return uint32_t(acc_ >> 32);
    }
    int Bit() { return int(Peek() >> 31); }
    void Skip(int count) {
        pos_ += count;
        if (count < avail_) {
            acc_ <<= count;
            avail_ -= count;
        } else {
            avail_ = 0;
        }
    }
    // True when the position is at or past the last byte.
    bool PastData() const { return len_ <= (pos_ >> 3); }
    int64_t Bits() const { return len_ * 8; }

private:
    void reload() {
        const int64_t byte = pos_ >> 3;
        uint64_t w = 0;
        // Eight whole bytes from byte (a negative byte fails the unsigned test too); near the end
        // the bytes that are there, zeros after them.
        if (uint64_t(byte) < uint64_t(wholeWords_))
            std::memcpy(&w, src_ + byte, 8);
        else if (byte >= 0 && byte < len_)
            std::memcpy(&w, src_ + byte, size_t(len_ - byte));
        // Fill order 2 holds the first bit of each byte in its lowest bit.
        if (lsbFirst_) w = reverseEachByte(w);
        acc_ = __builtin_bswap64(w) << (pos_ & 7);
        avail_ = 64 - int(pos_ & 7);
    }
    const uint8_t* src_;
    int64_t len_;
    int64_t wholeWords_;  // the bytes at which eight whole bytes start
    bool lsbFirst_;
    int64_t pos_ = 0;
    uint64_t acc_ = 0;  // the bits from pos_, the first in the top bit
    int avail_ = 0;     // how many of them came from the stream
};

// The run code at the reader's position for a colour: its row, length and run. Row 127 (the
// longest end of line) when the code starts past the data, kNoCode when 32 bits make no code.
inline TLookup readRunCode(const TTables& t, TBitReader& bits, bool white) {
    if (bits.PastData()) return {127, 32, -3};
    const uint32_t w = bits.Peek();
    const TLookup e = (white ? t.White : t.Black)[w >> (32 - kLookBits)];
    if (e.Row != kNoCode) return e;
    // Thirteen zero bits: an end of line after fill bits, or nothing.
    if (w == 0) return {kNoCode, 0, 0};
    const int zeros = __builtin_clz(w);  // at least 13
    return {uint8_t(107 + (zeros - 11)), uint8_t(zeros + 1), -3};
}

// The first position from x (0 <= x < width) whose bit is clear (skipSet) or set (otherwise);
// width when there is none. Text and fax rows are mostly long runs, so whole bytes and words of
// the skipped colour are passed at once; bits past width in the last byte are never returned.
inline int64_t scanRow(const uint8_t* row, int64_t x, int64_t width, bool skipSet) {
    const uint8_t same = skipSet ? 0xFF : 0x00;
    auto firstSet = [](uint8_t diff) { return int64_t(__builtin_clz(uint32_t(diff) << 24)); };
    if ((x & 7) != 0) {
        const uint8_t diff = uint8_t((row[x >> 3] ^ same) & (0xFF >> (x & 7)));
        if (diff != 0) return std::min(width, (x & ~int64_t(7)) + firstSet(diff));
        x = (x | 7) + 1;
    }
    const uint64_t same64 = skipSet ? ~uint64_t(0) : 0;
    while (x + 64 <= width) {
        uint64_t w;
        std::memcpy(&w, row + (x >> 3), 8);
        w ^= same64;
        if (w != 0) return x + __builtin_clzll(__builtin_bswap64(w));
        x += 64;
    }
    while (x < width) {
        const uint8_t diff = uint8_t(row[x >> 3] ^ same);
        if (diff != 0) return std::min(width, x + firstSet(diff));
        x += 8;
    }
    return width;
}

// The decoders call these for every mode code; kept inline beside the exported forms.
inline int64_t findPixel(const uint8_t* Row, int64_t Start, int64_t Width, int32_t Wanted) {
    if (Start >= Width) return Start;
    return scanRow(Row, std::max<int64_t>(Start, 0), Width, Wanted == 0);
}

inline void clearRun(uint8_t* Row, int64_t Start, int64_t Count, int64_t Width) {
    const int64_t x = std::max<int64_t>(Start, 0);
    const int64_t end = Count > Width - Start ? Width : std::min(Width, Start + Count);
    if (x >= end) return;
    const int64_t first = x >> 3, last = (end - 1) >> 3;
    // Most runs of text lie within eight bytes: one masked word.
    const int64_t span = end - (first << 3);
    if (span <= 64 && first + 8 <= ((Width + 7) >> 3)) {
        uint64_t w;
        std::memcpy(&w, Row + first, 8);
        const uint64_t run = (~uint64_t(0) >> (x & 7)) & (~uint64_t(0) << (64 - span));
        w &= ~__builtin_bswap64(run);
        std::memcpy(Row + first, &w, 8);
        return;
    }
    // Partial first and last bytes by masks, the whole bytes between them at once.
    const uint8_t head = uint8_t(0xFF >> (x & 7));
    const uint8_t tail = uint8_t(0xFF << (7 - ((end - 1) & 7)));
    if (first == last) {
        Row[first] = uint8_t(Row[first] & ~(head & tail));
        return;
    }
    Row[first] = uint8_t(Row[first] & ~head);
    if (last - first > 1) std::memset(Row + first + 1, 0, size_t(last - first - 1));
    Row[last] = uint8_t(Row[last] & ~tail);
}

}  // namespace

int64_t CCITTFindPixel(const uint8_t* Row, int64_t Start, int64_t Width, int32_t Wanted) {
    return findPixel(Row, Start, Width, Wanted);
}

void CCITTClearRun(uint8_t* Row, int64_t Start, int64_t Count, int64_t Width) {
    clearRun(Row, Start, Count, Width);
}

namespace {

void decode1D(uint8_t* dest, TBitReader& bits, int32_t width) {
    const TTables& t = tables();
    std::memset(dest, 0xFF, size_t((int64_t(width) + 7) / 8));
    bool white = true;
    int64_t x = 0;
    int64_t lineStart = bits.Pos();
    bool makeup = false;
    while (x < width || makeup) {
        const int64_t codeStart = bits.Pos();
        const TLookup code = readRunCode(t, bits, white);
        if (code.Row == kNoCode) {
            // Not a code: skip one bit (and with it the place where an end of line may be passed).
            bits.Skip(1);
            ++lineStart;
            continue;
        }
        bits.Skip(code.Length);
        const int32_t run = code.Run;
        if (run == -3) {
            if (codeStart == lineStart) continue;  // the end of line that introduces this row
            if (!white) clearRun(dest, x, width - x, width);
            break;
        }
        if (run > 0) {
            if (!white) clearRun(dest, x, run, width);
            x += run;
        }
        if (code.Row < 64) {
            white = !white;
            makeup = false;
        } else {
            makeup = true;
        }
    }
}

// Reads one horizontal-mode run (make-up codes then a terminating code). 0: the run is in `run`;
// 1: a code without a run (the mode is dropped); 2: the data ended or made no code (the row ends).
inline int readHorizontalRun(const TTables& t, TBitReader& bits, bool white, int64_t& run) {
    run = 0;
    for (;;) {
        if (bits.PastData()) return 2;
        const TLookup code = readRunCode(t, bits, white);
        if (code.Row == kNoCode) return 2;
        bits.Skip(code.Length);
        if (code.Run < 0) return 1;
        run += code.Run;
        if (code.Row < 64) return 0;
    }
}

// The changing elements of the reference row (T.4 section 4.2.1.3.1): the positions whose colour
// differs from the pixel before, the pixel before the row counting as white, so even entries turn
// to black and odd ones to white. Three entries of width follow them, which b1 and b2 may reach
// without a bound test. Taken from the row's bits once per row, they give b1 by a cursor that
// moves with a0 where a search of the bits for every mode code would cost more.
class TRefChanges {
public:
    // The list of the row; the storage is kept for the next row. It has room for a change at every
    // pixel of rows up to kFullRoom pixels; wider rows grow it with the changes found, so that a
    // wide row of few changes takes little memory.
    const int32_t* Take(const uint8_t* ref, int64_t width) {
        if (changes_.size() < size_t(width) + 3 && width <= kFullRoom) changes_.resize(size_t(width) + 3);
        const size_t n = changes_.size() >= size_t(width) + 3 ? scan<false>(ref, width) : scan<true>(ref, width);
        int32_t* c = changes_.data();
        for (int k = 0; k < 3; ++k) c[n + size_t(k)] = int32_t(width);
        return c;
    }

private:
    static constexpr int64_t kFullRoom = 1 << 16;

    // The changes, at most 64 for each word of 64 pixels; returns how many.
    template <bool Grow>
    size_t scan(const uint8_t* ref, int64_t width) {
        int32_t* c = changes_.data();
        size_t n = 0;
        uint64_t before = 1;  // the colour of the pixel before, set for white
        for (int64_t x = 0; x < width; x += 64) {
            if (Grow && changes_.size() < n + 64 + 3) {
                changes_.resize(std::max(changes_.size() * 2, n + 64 + 3));
                c = changes_.data();
            }
            uint64_t w = 0;
            if (width - x >= 64)
                std::memcpy(&w, ref + (x >> 3), 8);
            else
                std::memcpy(&w, ref + (x >> 3), size_t((width - x + 7) >> 3));
            // Pixel x + i in bit i, so that the changes come out lowest first.
            w = reverseEachByte(w);
            uint64_t diff = w ^ ((w << 1) | before);
            if (width - x < 64) diff &= (uint64_t(1) << (width - x)) - 1;
            for (; diff != 0; diff &= diff - 1) c[n++] = int32_t(x + __builtin_ctzll(diff));
            before = w >> 63;
        }
        if (changes_.size() < n + 3) changes_.resize(n + 3);
        return n;
    }

    std::vector<int32_t> changes_;
};

// A cursor over the changing elements, moving with a0. Held in the decoder's locals: the row's
// byte stores could otherwise alias it and force a reload for every code.
struct TChangeCursor {
    const int32_t* c;
    size_t at = 0;

    // b1 for a0 (below width) and the current colour: the first changing element after a0 whose
    // colour is the opposite of the current one; width when there is none.
    int64_t B1(int64_t a0, bool white) {
        while (at > 0 && c[at - 1] > a0) --at;
        while (c[at] <= a0) ++at;
        at += (at ^ size_t(!white)) & 1;
        return c[at];
    }
    // b2: the changing element after the b1 that B1 gave last.
    int64_t B2() const { return c[at + 1]; }
};

// Uncompressed mode (T.4 annex A) from a0 up to its exit code; returns a0 after it.
int64_t readUncompressed(TBitReader& bits, uint8_t* dest, int64_t a0, bool& white, int64_t width) {
    a0 = std::max<int64_t>(a0, 0);
    while (a0 < width && bits.Pos() < bits.Bits()) {
        const uint32_t u = bits.Peek();
        const int n = u == 0 ? 33 : __builtin_clz(u) + 1;
        if (n > 11) break;
        bits.Skip(n);
        if (n <= 5) {
            a0 += n - 1;
            clearRun(dest, a0, 1, width);
            a0 += 1;
        } else if (n == 6) {
            a0 += 5;
        } else {
            a0 += n - 7;
            white = bits.Bit() == 0;
            bits.Skip(1);
            break;
        }
    }
    return a0;
}

}  // namespace

int64_t CCITTDecode1D(uint8_t* Dest, const uint8_t* Src, int64_t SrcLen, int32_t FillOrder, int64_t BitPos,
                      int32_t Width) {
    if (Width <= 0) return BitPos;
    TBitReader bits(Src, SrcLen, FillOrder, BitPos);
    decode1D(Dest, bits, Width);
    return bits.Pos();
}

int64_t CCITTDecodeMHRow(uint8_t* Dest, const uint8_t* Src, int64_t SrcLen, int32_t FillOrder, int32_t Width) {
    const int64_t bits = CCITTDecode1D(Dest, Src, SrcLen, FillOrder, 0, Width);
    return (bits + 7) / 8;
}

int64_t CCITTDecode2D(uint8_t* Dest, const uint8_t* Src, int64_t SrcLen, bool FillBeforeEOL, int32_t FillOrder,
                      int64_t BitPos, uint8_t* RefRow, int32_t Width) {
    if (Width <= 0) return BitPos;
    TBitReader bits(Src, SrcLen, FillOrder, BitPos);
    const int64_t width = Width, allBits = bits.Bits();
    const size_t rowBytes = size_t((width + 7) / 8);
    // One list per thread, kept from row to row so that its memory is reused.
    thread_local TRefChanges changes;
    TChangeCursor ref{changes.Take(RefRow, width)};
    std::memset(Dest, 0xFF, rowBytes);
    int64_t a0 = -1;
    bool white = true;
    const int64_t lineStart = bits.Pos();
    const TTables& t = tables();
    while (a0 < width && bits.Pos() < allBits) {
        const int64_t codeStart = bits.Pos();
        const uint32_t w = bits.Peek();
        const TLookup m = t.Mode[w >> 20];
        bits.Skip(m.Length);
        switch (m.Row) {
            case 0:
                break;
            case 1: {  // pass
                ref.B1(a0, white);
                const int64_t b2 = ref.B2();
                if (a0 < 0) a0 = 0;
                if (!white) clearRun(Dest, a0, b2 - a0, width);
                a0 = b2;
                break;
            }
            case 2: {  // horizontal
                int64_t r1 = 0, r2 = 0;
                int st = readHorizontalRun(t, bits, white, r1);
                if (st == 0) st = readHorizontalRun(t, bits, !white, r2);
                if (st == 2) {
                    a0 = width;
                    break;
                }
                if (st == 1) break;
                const int64_t start = std::max<int64_t>(a0, 0);
                if (!white)
                    clearRun(Dest, start, r1, width);
                else
                    clearRun(Dest, start + r1, r2, width);
                a0 = std::min(start + r1 + r2, width);
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6:
            case 7:
            case 8:
            case 9: {  // vertical
                const int64_t a1 = ref.B1(a0, white) + (m.Row - 6);
                a0 = std::max<int64_t>(a0, 0);
                if (!white && a1 > a0) clearRun(Dest, a0, a1 - a0, width);
                white = !white;
                a0 = a1;
                break;
            }
            case 13:  // twelve zero bits: fill before an end of line, where the page allows it
                if (!FillBeforeEOL) break;
                // Zeros up to and including the next one bit.
                while (bits.Pos() < allBits && bits.Bit() == 0) bits.Skip(1);
                if (bits.Pos() >= allBits) {
                    a0 = width;
                    break;
                }
                bits.Skip(1);
                [[fallthrough]];
            case 12: {  // end of line
                if (codeStart != lineStart) {
                    if (!white) clearRun(Dest, std::max<int64_t>(a0, 0), width, width);
                    bits.Seek(codeStart);
                    a0 = width;
                    break;
                }
                const int tag = bits.Bit();
                bits.Skip(1);
                if (tag == 1) {
                    // Through a copy, so that the reader itself never leaves this function and
                    // stays in registers across the row's byte stores.
                    TBitReader row = bits;
                    decode1D(Dest, row, Width);
                    bits = row;
                    a0 = width;
                }
                break;
            }
            case 10:
            case 11: {  // uncompressed mode
                TBitReader raw = bits;
                a0 = readUncompressed(raw, Dest, a0, white, width);
                bits = raw;
                break;
            }
            default:
                break;
        }
    }
    std::memcpy(RefRow, Dest, rowBytes);
    return bits.Pos();
}

// ---------------------------------------------------------------------------------------------
// Encoders (T.4 section 4.2 for the two-dimensional coding, T.6 for Group 4).

namespace {

// Codes of the two-dimensional modes: pass, horizontal, and the vertical codes by b1 - a1 from -3
// to 3 (VR3 ... VL3).
constexpr TCCITTCode kPassCode{4, 0x1, 0};
constexpr TCCITTCode kHorizontalCode{3, 0x1, 0};
constexpr TCCITTCode kVerticalCodes[7] = {{7, 0x03, 0}, {6, 0x03, 0}, {3, 0x3, 0}, {1, 0x1, 0},
                                          {3, 0x2, 0},  {6, 0x02, 0}, {7, 0x02, 0}};
constexpr TCCITTCode kEolCode{12, 0x001, 0};

uint8_t reverseBits(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Collects codes most significant bit first; whole bytes are written, in the fill order, the last
// unfinished byte is carried (its valid bits at the top of CarryByte).
class BitWriter {
public:
    BitWriter(int32_t fillOrder, int32_t carryBits, uint8_t carryByte) : fill2_(fillOrder != 1) {
        bits_ = carryBits & 7;
        acc_ = bits_ ? uint64_t(carryByte >> (8 - bits_)) : 0;
        out_.reserve(64);
    }
    void Put(const TCCITTCode& c) { Put(uint32_t(c.Code), c.BitLength); }
    void Put(uint32_t code, int32_t length) {
        acc_ = (acc_ << length) | (code & ((uint32_t(1) << length) - 1));
        bits_ += length;
        while (bits_ >= 8) {
            bits_ -= 8;
            const uint8_t b = uint8_t(acc_ >> bits_);
            out_.push_back(fill2_ ? reverseBits(b) : b);
        }
        acc_ &= (uint64_t(1) << bits_) - 1;
    }
    void PadToByte() {
        if (bits_ > 0) Put(0, 8 - bits_);
    }
    void Flush(TStream& stream, bool& aborting, int32_t& carryBits, uint8_t& carryByte) {
        if (!out_.empty() && stream.Write(out_.data(), int64_t(out_.size())) < int64_t(out_.size())) aborting = true;
        out_.clear();
        carryBits = bits_;
        carryByte = bits_ ? uint8_t(acc_ << (8 - bits_)) : 0;
    }

private:
    bool fill2_;
    uint64_t acc_ = 0;
    int32_t bits_ = 0;
    std::vector<uint8_t> out_;
};

// Pixel x of a row with a set bit for black: 1 black, 0 white.
inline int32_t pixelAt(const uint8_t* row, int64_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// The first position from start below width whose colour is not colour; width when none.
inline int64_t findChange(const uint8_t* row, int64_t start, int64_t width, int32_t colour) {
    const int64_t x = std::max<int64_t>(start, 0);
    if (x >= width) return width;
    return scanRow(row, x, width, colour != 0);
}

void putRun(BitWriter& w, int64_t run, bool white) {
    const TCCITTCode* t = white ? CCITTWhiteCodes : CCITTBlackCodes;
    while (run > 63) {
        if (run > 2560) {
            w.Put(t[103]);
            run -= 2560;
        } else {
            const int64_t m = run >> 6;
            w.Put(t[63 + m]);
            run -= m << 6;
        }
    }
    w.Put(t[run]);
}

void encodeRuns(BitWriter& w, const uint8_t* row, int32_t width) {
    int64_t x = 0;
    int32_t colour = 0;  // runs start white (a white run of 0 when the row starts black)
    while (x < width) {
        const int64_t next = findChange(row, x, width, colour);
        putRun(w, next - x, colour == 0);
        x = next;
        colour ^= 1;
    }
    if (width == 0) putRun(w, 0, true);
}

void encode2DRow(BitWriter& w, const uint8_t* row, const uint8_t* ref, int32_t width) {
    const int64_t bits = width;
    int64_t a0 = 0;
    int64_t a1 = pixelAt(row, 0) ? 0 : findChange(row, 0, bits, 0);
    int64_t b1 = pixelAt(ref, 0) ? 0 : findChange(ref, 0, bits, 0);
    for (;;) {
        const int64_t b2 = b1 < bits ? findChange(ref, b1, bits, pixelAt(ref, b1)) : bits;
        if (b2 >= a1) {
            const int64_t d = b1 - a1;
            if (d < -3 || d > 3) {
                const int64_t a2 = a1 < bits ? findChange(row, a1, bits, pixelAt(row, a1)) : bits;
                w.Put(kHorizontalCode);
                if (a0 + a1 == 0 || pixelAt(row, a0) == 0) {
                    putRun(w, a1 - a0, true);
                    putRun(w, a2 - a1, false);
                } else {
                    putRun(w, a1 - a0, false);
                    putRun(w, a2 - a1, true);
                }
                a0 = a2;
            } else {
                w.Put(kVerticalCodes[d + 3]);
                a0 = a1;
            }
        } else {
            w.Put(kPassCode);
            a0 = b2;
        }
        if (a0 >= bits) break;
        const int32_t c = pixelAt(row, a0);
        a1 = findChange(row, a0, bits, c);
        b1 = findChange(ref, a0, bits, c ^ 1);
        b1 = findChange(ref, b1, bits, c);
    }
}

void keepRow(std::vector<uint8_t>& ref, const uint8_t* row, int32_t width) {
    const size_t bytes = (size_t(width) + 31) / 32 * 4;
    ref.assign(bytes, 0);
    std::memcpy(ref.data(), row, (size_t(width) + 7) / 8);
}

}  // namespace

void CCITTEncodeMHRow(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, bool& Aborting) {
    if (!Row || Width <= 0) return;
    BitWriter w(FillOrder, 0, 0);
    encodeRuns(w, Row, Width);
    w.PadToByte();
    int32_t bits = 0;
    uint8_t byte = 0;
    w.Flush(Stream, Aborting, bits, byte);
}

void CCITTEncode1DRow(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, bool& Aborting,
                      int32_t& CarryBits, uint8_t& CarryByte) {
    BitWriter w(FillOrder, CarryBits, CarryByte);
    if (!Row || Width <= 0) {
        w.PadToByte();
    } else {
        // TIFF 6.0 section 11: every one-dimensional Group 3 row begins with an end of line.
        w.Put(kEolCode);
        encodeRuns(w, Row, Width);
    }
    w.Flush(Stream, Aborting, CarryBits, CarryByte);
}

void CCITTEncodeG3Row(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, bool& Aborting,
                      std::vector<uint8_t>& RefRow, int32_t& CarryBits, uint8_t& CarryByte) {
    BitWriter w(FillOrder, CarryBits, CarryByte);
    if (!Row || Width <= 0) {
        w.Put(kEolCode);
        w.PadToByte();
        RefRow.clear();
    } else if (RefRow.empty()) {
        w.Put(kEolCode);
        w.Put(1, 1);
        encodeRuns(w, Row, Width);
        keepRow(RefRow, Row, Width);
    } else {
        w.Put(kEolCode);
        w.Put(0, 1);
        encode2DRow(w, Row, RefRow.data(), Width);
        keepRow(RefRow, Row, Width);
    }
    w.Flush(Stream, Aborting, CarryBits, CarryByte);
}

void CCITTEncodeG4Row(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, bool& Aborting,
                      std::vector<uint8_t>& RefRow, int32_t& CarryBits, uint8_t& CarryByte) {
    BitWriter w(FillOrder, CarryBits, CarryByte);
    if (!Row || Width <= 0) {
        w.Put(kEolCode);
        w.Put(kEolCode);
        w.PadToByte();
        RefRow.clear();
    } else {
        if (RefRow.empty()) RefRow.assign((size_t(Width) + 31) / 32 * 4, 0);
        encode2DRow(w, Row, RefRow.data(), Width);
        keepRow(RefRow, Row, Width);
    }
    w.Flush(Stream, Aborting, CarryBits, CarryByte);
}

}  // namespace zv
