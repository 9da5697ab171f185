#pragma once
// Widening of colour channels narrower than 8 bits (5-5-5 and 5-6-5 pixels, bit-field masks, low-depth
// gray samples, 6-bit palettes) to 8 bits. The channel's bits are repeated downwards until the byte is
// full, so 0 stays 0, the widest value becomes 255 and every step is as even as 8 bits allow: 5-bit v is
// (v << 3) | (v >> 2), 6-bit v is (v << 2) | (v >> 4). A shift alone would leave white at 248.

#include <array>
#include <cstdint>

namespace zv {

// v holds a channel of bits bits (1 to 8; only its low bits count). Wider channels keep their top 8
// bits, and a channel of no bits is 0.
constexpr uint8_t WidenChannel(uint32_t v, int32_t bits) {
    if (bits <= 0) return 0;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    v &= (1u << bits) - 1;
    uint32_t out = 0;
    for (int32_t shift = 8 - bits; shift > -bits; shift -= bits) out |= shift >= 0 ? v << shift : v >> -shift;
    return static_cast<uint8_t>(out);
}

// Every value of a channel of bits bits (up to 8) widened, for loops over pixels.
using TChannelTable = std::array<uint8_t, 256>;
constexpr TChannelTable WidenTable(int32_t bits) {
    TChannelTable t{};
    for (uint32_t v = 0; v < 256; ++v) t[v] = WidenChannel(v, bits < 8 ? bits : 8);
    return t;
}

}  // namespace zv
