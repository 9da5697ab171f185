/*
 * Packs and unpacks colours and does rectangle arithmetic on plain values, with no shared state.
 * Rectangles are half-open, so a width is a plain difference and intersecting takes only the
 * larger starts and the smaller ends.
 */
#pragma once
// Small value types of the graphics layer.

#include <algorithm>
#include <cstdint>

namespace zv {

// A colour as the platform stores it: 0x00BBGGRR (red in the low byte).
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
// Bits above the low 24 keep this apart from every RGB() result; the channel getters would read it
// as white.
constexpr TColor clNone = 0x1FFFFFFF;

constexpr uint8_t GetRValue(TColor c) {
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GetGValue(TColor c) {
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(TColor c) {
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}
// The top byte stays 0: RGB(255, 128, 0) gives 0x0080FF.
constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

// A palette entry, stored blue, green, red, reserved.
struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
static_assert(sizeof(TRGBQuad) == 4);

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Right and Bottom are exclusive.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    // Inverted edges count as empty too, though Width() or Height() is then negative.
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
    return TRect{l, t, r, b};
}
// The sums must fit in int32_t.
inline TRect Bounds(int32_t l, int32_t t, int32_t w, int32_t h) {
    return TRect{l, t, l + w, t + h};
}
inline TRect IntersectRect(const TRect& a, const TRect& b) {
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
    // Spans 0 to 10 and 20 to 30 give Left 20 and Right 10; returning zeros makes all empty
    // intersections compare equal.
    if (r.IsEmpty()) return TRect{};
    return r;
}

}  // namespace zv
