#pragma once
// Colour lookups and error-diffusion dither engines for palettes of up to 256 entries. Frame
// bitmaps shown on palette displays are dithered to the 216-colour web palette with the
// Floyd-Steinberg engine.

#include <cstdint>
#include <vector>

namespace zv {

// Answers the nearest palette entry for one colour.
class TColorLookup {
public:
    virtual ~TColorLookup() = default;
    int32_t ColorCount() const { return colorCount_; }
    // Index of the chosen entry; r, g, b receive its colour.
    virtual uint8_t NearestColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                 uint8_t& b) const = 0;

protected:
    explicit TColorLookup(int32_t count) : colorCount_(count) {}
    int32_t colorCount_;
};

// The web palette: six levels per channel, index 36 r + 6 g + b.
class TWebColorLookup : public TColorLookup {
public:
    TWebColorLookup() : TColorLookup(216) {}
    uint8_t NearestColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) const override;
};

// Walks a row at a time in serpentine order; the base engine is the plain nearest colour.
class TDitherEngine {
public:
    TDitherEngine(int32_t width, const TColorLookup& lookup) : Width(width), Lookup(lookup) {}
    virtual ~TDitherEngine() = default;
    TDitherEngine(const TDitherEngine&) = delete;
    TDitherEngine& operator=(const TDitherEngine&) = delete;

    virtual uint8_t Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b);
    virtual void NextLine();
    void NextColumn() { Column += Direction; }

    int32_t Direction = 1;  // +1 left to right, -1 right to left
    int32_t Column = 0;     // the column the next Dither call is for
    const int32_t Width;

protected:
    const TColorLookup& Lookup;
};

// Floyd-Steinberg: X 7 / 3 5 1 over 16.
class TFloydSteinbergDitherer : public TDitherEngine {
public:
    TFloydSteinbergDitherer(int32_t width, const TColorLookup& lookup);
    uint8_t Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override;
    void NextLine() override;

private:
    // One error row of Width + 2 cells per channel; the cursor is cell Column when moving right
    // and Column + 2 when moving left, so the cells past either edge absorb the spill.
    std::vector<int32_t> rows_[3];
    int32_t cursor_ = 0;
    int32_t carry_[3] = {0, 0, 0};
    int32_t below_[3] = {0, 0, 0};
    int32_t belowPrev_[3] = {0, 0, 0};
};

}  // namespace zv
