#include "formats/GIFDither.h"

#include <algorithm>

namespace zv {

uint8_t TWebColorLookup::NearestColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                      uint8_t& b) const {
    const int lr = (red + 3) / 51, lg = (green + 3) / 51, lb = (blue + 3) / 51;
    r = static_cast<uint8_t>(lr * 51);
    g = static_cast<uint8_t>(lg * 51);
    b = static_cast<uint8_t>(lb * 51);
    return static_cast<uint8_t>(lr * 36 + lg * 6 + lb);
}

uint8_t TDitherEngine::Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) {
    const uint8_t index = Lookup.NearestColor(red, green, blue, r, g, b);
    NextColumn();
    return index;
}

void TDitherEngine::NextLine() {
    Direction = -Direction;
    Column = Direction > 0 ? 0 : Width - 1;
}

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int32_t width, const TColorLookup& lookup)
    : TDitherEngine(width, lookup) {
    for (auto& row : rows_) row.assign(static_cast<size_t>(std::max(0, width) + 2), 0);
}

uint8_t TFloydSteinbergDitherer::Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) {
    const uint8_t in[3] = {red, green, blue};
    uint8_t v[3];
    const auto cell = static_cast<size_t>(std::clamp<int32_t>(cursor_, 0, Width + 1));
    for (int c = 0; c < 3; ++c) {
        // Integer division truncates toward zero, as the error terms may be negative.
        const int32_t corrected = in[c] + (rows_[c][cell] + carry_[c] + 8) / 16;
        v[c] = static_cast<uint8_t>(std::clamp(corrected, 0, 255));
    }
    const uint8_t index = Lookup.NearestColor(v[0], v[1], v[2], r, g, b);
    const uint8_t chosen[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const int32_t e = int32_t(v[c]) - int32_t(chosen[c]);
        if (e != 0) {
            rows_[c][cell] = belowPrev_[c] + 3 * e;
            belowPrev_[c] = below_[c] + 5 * e;
            below_[c] = e;
            carry_[c] = 7 * e;
        } else {
            carry_[c] = 0;
        }
    }
    cursor_ += Direction;
    NextColumn();
    return index;
}

void TFloydSteinbergDitherer::NextLine() {
    const auto cell = static_cast<size_t>(std::clamp<int32_t>(cursor_, 0, Width + 1));
    for (int c = 0; c < 3; ++c) {
        rows_[c][cell] = belowPrev_[c];
        carry_[c] = below_[c] = belowPrev_[c] = 0;
    }
    TDitherEngine::NextLine();
    cursor_ = Direction < 0 ? Width + 1 : 0;
}

}  // namespace zv
