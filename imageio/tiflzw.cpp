#include "imageio/tiflzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace zv {

namespace {

constexpr int32_t kClearCode = 256;
constexpr int32_t kEndCode = 257;
constexpr int32_t kFirstFree = 258;
// Codes 0..4096: a 12-bit stream can name 4095, and one more entry may be added before a writer
// that clears late sends its clear code.
constexpr int32_t kTableSize = 4097;

}  // namespace

// The string table keeps, per code, its prefix code, its last byte, its first byte and its length,
// so a string is written backwards straight into the output without a stack.
struct TTiffLzwState {
    const uint8_t* Input = nullptr;
    int64_t InputSize = 0;
    int32_t RowBytes = 0;
    int64_t BitPos = 0;
    int32_t CodeWidth = 9;
    int64_t Filled = 0;
    int32_t OldCode = -1;
    int32_t NextCode = kFirstFree;
    bool Failed = false;
    bool Ended = false;
    bool HandedOut = false;
    std::vector<uint8_t> Output;
    uint16_t Prefix[kTableSize];
    uint16_t Length[kTableSize];
    uint8_t Suffix[kTableSize];
    uint8_t First[kTableSize];
};

namespace {

void resetTable(TTiffLzwState& s) {
    s.NextCode = kFirstFree;
    s.CodeWidth = 9;
}

// The next code, or -1 when fewer bits remain than one code needs (a strip that lacks its end code).
int32_t readCode(TTiffLzwState& s) {
    const int64_t endBit = s.InputSize * 8;
    if (s.BitPos + s.CodeWidth > endBit) return -1;
    const int64_t byte = s.BitPos >> 3;
    uint32_t window = uint32_t(s.Input[byte]) << 16;
    if (byte + 1 < s.InputSize) window |= uint32_t(s.Input[byte + 1]) << 8;
    if (byte + 2 < s.InputSize) window |= uint32_t(s.Input[byte + 2]);
    const int32_t shift = 24 - int32_t(s.BitPos & 7) - s.CodeWidth;
    s.BitPos += s.CodeWidth;
    return int32_t((window >> shift) & ((1u << s.CodeWidth) - 1));
}

// Appends the string of code (which must be below NextCode and not 256/257) to the output.
void emit(TTiffLzwState& s, int32_t code) {
    const int32_t len = s.Length[code];
    uint8_t* end = s.Output.data() + s.Filled + len;
    uint8_t* p = end;
    int32_t c = code;
    for (int32_t i = 0; i < len; ++i) {
        *--p = s.Suffix[c];
        c = s.Prefix[c];
    }
    s.Filled += len;
}

// Adds string(OldCode) + last as entry NextCode; false when the table cannot take it.
bool addEntry(TTiffLzwState& s, int32_t oldCode, uint8_t last) {
    if (oldCode < 0 || oldCode >= s.NextCode || oldCode == kClearCode || oldCode == kEndCode ||
        s.NextCode >= kTableSize) {
        s.Failed = true;
        return false;
    }
    const int32_t n = s.NextCode++;
    s.Prefix[n] = uint16_t(oldCode);
    s.Suffix[n] = last;
    s.First[n] = s.First[oldCode];
    s.Length[n] = uint16_t(s.Length[oldCode] + 1);
    if (s.NextCode >= 2047)
        s.CodeWidth = 12;
    else if (s.NextCode >= 1023)
        s.CodeWidth = 11;
    else if (s.NextCode >= 511)
        s.CodeWidth = 10;
    return true;
}

bool validCode(const TTiffLzwState& s, int32_t code) {
    return code >= 0 && code < s.NextCode && code != kClearCode && code != kEndCode;
}

void decodeUntilRow(TTiffLzwState& s) {
    while (s.Filled < s.RowBytes && !s.Ended && !s.Failed) {
        int32_t code = readCode(s);
        if (code < 0 || code == kEndCode) {
            s.Ended = true;
            break;
        }
        if (code == kClearCode) {
            resetTable(s);
            do {
                code = readCode(s);
            } while (code == kClearCode);
            if (code < 0 || code == kEndCode) {
                s.Ended = true;
                break;
            }
            if (!validCode(s, code)) {
                s.Failed = true;
                break;
            }
            emit(s, code);
            s.OldCode = code;
            continue;
        }
        if (s.OldCode < 0) {
            // A strip that does not begin with a clear code: its first code only starts the chain.
            if (!validCode(s, code)) {
                s.Failed = true;
                break;
            }
            emit(s, code);
            s.OldCode = code;
            continue;
        }
        if (code < s.NextCode) {
            if (!validCode(s, code)) {
                s.Failed = true;
                break;
            }
            emit(s, code);
            if (!addEntry(s, s.OldCode, s.First[code])) break;
        } else {
            // A code past the entry being built names nothing: the data are damaged.
            if (code > s.NextCode) {
                s.Failed = true;
                break;
            }
            // KwKwK: the code names the entry being built, string(OldCode) + its own first byte.
            if (!addEntry(s, s.OldCode, s.First[s.OldCode])) break;
            emit(s, s.NextCode - 1);
        }
        s.OldCode = code < s.NextCode ? code : s.NextCode - 1;
    }
}

}  // namespace

const uint8_t* TiffLzwDecode(const uint8_t* Input, int64_t InputSize, int32_t RowBytes, TTiffLzwState*& State) {
    if (Input == nullptr) {
        delete State;
        State = nullptr;
        return nullptr;
    }
    if (State == nullptr) {
        if (RowBytes <= 0 || InputSize < 0) return nullptr;
        auto* s = new TTiffLzwState();
        s->Input = Input;
        s->InputSize = InputSize;
        s->RowBytes = RowBytes;
        // At most RowBytes - 1 bytes are pending when a code is read, and one code yields at most
        // kTableSize bytes.
        s->Output.assign(size_t(RowBytes) + kTableSize + 8, 0);
        for (int32_t i = 0; i < 256; ++i) {
            s->Prefix[i] = 0;
            s->Suffix[i] = uint8_t(i);
            s->First[i] = uint8_t(i);
            s->Length[i] = 1;
        }
        s->Length[kClearCode] = s->Length[kEndCode] = 0;
        State = s;
    }
    TTiffLzwState& s = *State;
    if (s.Failed) return nullptr;
    if (s.HandedOut) {
        if (s.Filled > s.RowBytes) {
            std::memmove(s.Output.data(), s.Output.data() + s.RowBytes, size_t(s.Filled - s.RowBytes));
            s.Filled -= s.RowBytes;
        } else {
            s.Filled = 0;
        }
    }
    decodeUntilRow(s);
    if (s.Failed) return nullptr;
    if (s.Filled < s.RowBytes) {
        // The data ended inside this row: its tail stays blank.
        std::fill(s.Output.begin() + s.Filled, s.Output.begin() + s.RowBytes, uint8_t(0));
    }
    s.HandedOut = true;
    return s.Output.data();
}

bool TiffLzwEndedEarly(const TTiffLzwState* State) {
    return State != nullptr && (State->Failed || (State->Ended && State->Filled < State->RowBytes));
}

// ---------------------------------------------------------------------------------------------
// Block decoder: the same codes and the same rules as decodeUntilRow, over the whole block. Every
// string is a copy of earlier output (the string of the previous code plus one byte), so the table
// keeps where each string was decoded and its length, and a code costs one copy.

namespace {

struct BlockTable {
    int64_t Offset[kTableSize];
    uint16_t Length[kTableSize];
};

// The code of width bits at bit position bitPos, or -1 when fewer bits remain.
inline int32_t readWide(const uint8_t* in, int64_t inSize, int64_t bitPos, int32_t width) {
    if (bitPos + width > inSize * 8) return -1;
    const int64_t byte = bitPos >> 3;
    uint64_t window = 0;
    if (byte + 8 <= inSize) {
        uint8_t b[8];
        std::memcpy(b, in + byte, 8);
        for (int i = 0; i < 8; ++i) window = (window << 8) | b[i];
    } else {
        for (int64_t i = 0; i < 8; ++i) window = (window << 8) | (byte + i < inSize ? in[byte + i] : 0u);
    }
    return int32_t((window << (bitPos & 7)) >> (64 - width));
}

inline int32_t widthFor(int32_t nextCode) {
    return nextCode >= 2047 ? 12 : nextCode >= 1023 ? 11 : nextCode >= 511 ? 10 : 9;
}

}  // namespace

int64_t TiffLzwDecodeBlock(const uint8_t* Input, int64_t InputSize, uint8_t* Output, int64_t OutputSize, bool& Failed) {
    Failed = false;
    if (Input == nullptr || Output == nullptr || InputSize < 0 || OutputSize <= 0) return 0;
    // Every entry is written before a code can name it, so the table needs no clearing.
    std::unique_ptr<BlockTable> table(new BlockTable);
    int64_t bitPos = 0, out = 0, codeStart = 0;
    int32_t nextCode = kFirstFree, width = 9, oldCode = -1;
    int64_t oldAt = 0;  // where the string of oldCode was decoded
    // Writes the string of code at out; false once the output is full.
    auto put = [&](int32_t code) {
        oldAt = out;
        if (code < 256) {
            Output[out++] = uint8_t(code);
            return out < OutputSize;
        }
        const int64_t from = table->Offset[code];
        const int64_t len = std::min<int64_t>(table->Length[code], OutputSize - out);
        uint8_t* to = Output + out;
        const uint8_t* src = Output + from;
        if (out - from >= 16 && len <= 16) {
            std::memcpy(to, src, 16);  // within the slack past OutputSize
        } else if (out - from >= len) {
            std::memcpy(to, src, size_t(len));
        } else {
            for (int64_t i = 0; i < len; ++i) to[i] = src[i];  // a string that repeats its own start
        }
        out += len;
        return out < OutputSize;
    };
    auto valid = [&](int32_t code) { return code >= 0 && code < nextCode && code != kClearCode && code != kEndCode; };
    auto add = [&](uint8_t) {
        if (oldCode < 0 || oldCode >= nextCode || oldCode == kClearCode || oldCode == kEndCode ||
            nextCode >= kTableSize) {
            Failed = true;
            return false;
        }
        const int32_t n = nextCode++;
        table->Offset[n] = oldAt;
        table->Length[n] = uint16_t((oldCode < 256 ? 1 : table->Length[oldCode]) + 1);
        width = widthFor(nextCode);
        return true;
    };
    for (;;) {
        codeStart = out;
        int32_t code = readWide(Input, InputSize, bitPos, width);
        if (code < 0 || code == kEndCode) break;
        bitPos += width;
        if (code == kClearCode) {
            nextCode = kFirstFree;
            width = 9;
            do {
                code = readWide(Input, InputSize, bitPos, width);
                if (code >= 0) bitPos += width;
            } while (code == kClearCode);
            if (code < 0 || code == kEndCode) break;
            if (!valid(code)) {
                Failed = true;
                break;
            }
            if (!put(code)) break;
            oldCode = code;
            continue;
        }
        if (oldCode < 0) {
            if (!valid(code)) {
                Failed = true;
                break;
            }
            if (!put(code)) break;
            oldCode = code;
            continue;
        }
        if (code < nextCode) {
            if (!valid(code)) {
                Failed = true;
                break;
            }
            // The new entry is the previous string and the first byte of this one, which follows
            // it in the output: the previous string's place, one byte longer.
            const int64_t prevAt = oldAt;
            const bool more = put(code);
            const int64_t thisAt = oldAt;
            oldAt = prevAt;
            if (!add(0)) break;
            oldAt = thisAt;
            if (!more) break;
            oldCode = code;
        } else {
            // A code past the entry being built names nothing: the data are damaged.
            if (code > nextCode) {
                Failed = true;
                break;
            }
            // KwKwK: the code names the entry being built, string(oldCode) + its own first byte.
            if (!add(0)) break;
            oldCode = nextCode - 1;
            if (!put(oldCode)) break;
        }
    }
    // A failure belongs to the row the failing code was read for.
    return Failed ? codeStart : out;
}

// ---------------------------------------------------------------------------------------------
// Encoder: the hash-table LZW of the classic compress program with TIFF's code limits.

namespace {

constexpr int32_t kHashSize = 5003;
constexpr int32_t kHashShift = 4;
constexpr int32_t kMaxFree = 4094;
constexpr size_t kOutChunk = 254;

}  // namespace

struct TTiffLzwEncodeState {
    TStream* Stream = nullptr;
    int32_t Width = 9;
    int32_t Limit = 511;
    int32_t NextFree = kFirstFree;
    bool ClearFlag = false;
    bool HavePrefix = false;
    int32_t Prefix = 0;
    uint64_t Acc = 0;
    int32_t AccBits = 0;
    std::vector<uint8_t> Out;
    int32_t HashKey[kHashSize];
    uint16_t HashCode[kHashSize];
};

namespace {

void flushOut(TTiffLzwEncodeState& e) {
    if (!e.Out.empty()) e.Stream->WriteBuffer(e.Out.data(), int64_t(e.Out.size()));
    e.Out.clear();
}

void clearHash(TTiffLzwEncodeState& e) {
    std::fill(std::begin(e.HashKey), std::end(e.HashKey), -1);
}

void putCode(TTiffLzwEncodeState& e, int32_t code) {
    e.Acc = (e.Acc << e.Width) | uint64_t(code);
    e.AccBits += e.Width;
    while (e.AccBits >= 8) {
        e.Out.push_back(uint8_t(e.Acc >> (e.AccBits - 8)));
        e.AccBits -= 8;
        if (e.Out.size() >= kOutChunk) flushOut(e);
    }
    e.Acc &= (uint64_t(1) << e.AccBits) - 1;
    if (e.ClearFlag) {
        e.Width = 9;
        e.Limit = 511;
        e.ClearFlag = false;
    } else if (e.NextFree >= e.Limit && e.Width < 12) {
        ++e.Width;
        e.Limit = e.Width == 12 ? 4095 : (1 << e.Width) - 1;
    }
}

void encodeBytes(TTiffLzwEncodeState& e, const uint8_t* data, int64_t count) {
    int64_t i = 0;
    if (!e.HavePrefix && count > 0) {
        e.Prefix = data[0];
        e.HavePrefix = true;
        i = 1;
    }
    for (; i < count; ++i) {
        const int32_t c = data[i];
        const int32_t key = (c << 12) + e.Prefix;
        int32_t slot = (c << kHashShift) ^ e.Prefix;
        bool found = false;
        if (e.HashKey[slot] == key) {
            found = true;
        } else if (e.HashKey[slot] >= 0) {
            const int32_t disp = slot == 0 ? 1 : kHashSize - slot;
            do {
                slot -= disp;
                if (slot < 0) slot += kHashSize;
                if (e.HashKey[slot] == key) {
                    found = true;
                    break;
                }
            } while (e.HashKey[slot] > 0);
        }
        if (found) {
            e.Prefix = e.HashCode[slot];
            continue;
        }
        putCode(e, e.Prefix);
        e.Prefix = c;
        if (e.NextFree < kMaxFree) {
            e.HashCode[slot] = uint16_t(e.NextFree++);
            e.HashKey[slot] = key;
        } else {
            clearHash(e);
            e.NextFree = kFirstFree;
            e.ClearFlag = true;
            putCode(e, kClearCode);
        }
    }
}

}  // namespace

void TiffLzwEncode(const uint8_t* Data, int64_t Count, TStream* Stream, TTiffLzwEncodeState*& State) {
    if (State == nullptr) {
        if (Data == nullptr || Stream == nullptr) return;
        auto* e = new TTiffLzwEncodeState();
        e->Stream = Stream;
        e->Out.reserve(kOutChunk);
        clearHash(*e);
        State = e;
        putCode(*e, kClearCode);
    }
    TTiffLzwEncodeState& e = *State;
    if (Data != nullptr) {
        encodeBytes(e, Data, Count);
        return;
    }
    if (e.HavePrefix) putCode(e, e.Prefix);
    putCode(e, kEndCode);
    if (e.AccBits > 0) e.Out.push_back(uint8_t(e.Acc << (8 - e.AccBits)));
    flushOut(e);
    delete State;
    State = nullptr;
}

}  // namespace zv
