#pragma once
// Colour lookups and error-diffusion dither engines for palettes of up to 256 entries. Frame
// bitmaps shown on palette displays are dithered to the 216-colour web palette with the
// Floyd-Steinberg engine.

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/GIFTypes.h"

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

// Any palette: the entry nearest in squared distance (the first of equals). A palette without
// entries answers index 0 and leaves r, g, b as they were.
class TSlowColorLookup : public TColorLookup {
public:
    explicit TSlowColorLookup(const std::vector<TRGBQuad>& palette);
    uint8_t NearestColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) const override;

private:
    // Entries ordered by green, so a search can stop once the green distance alone is too large;
    // a small cache of the last colours asked for serves the runs of a photo.
    struct Entry {
        uint8_t r, g, b, index;
    };
    std::vector<Entry> byGreen_;
    std::vector<TRGBQuad> entries_;
    mutable std::vector<uint32_t> cache_;  // colour << 8 | index; all ones when unused
    uint8_t search(uint8_t red, uint8_t green, uint8_t blue) const;
};

// 256 greys: index = Y = (77 R + 150 G + 29 B) >> 8.
class TGrayScaleLookup : public TColorLookup {
public:
    TGrayScaleLookup() : TColorLookup(256) {}
    uint8_t NearestColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) const override;
};

// Black (0) and white (1): white when 77 R + 150 G + 29 B exceeds 32512 (mid grey 128 is white).
class TMonochromeLookup : public TColorLookup {
public:
    TMonochromeLookup() : TColorLookup(2) {}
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

// The 5 x 3 kernels (Stucki, Sierra, Jarvis-Judice-Ninke): three error rows of Width + 4 cells per
// channel, the cursor of column c at cell c + 2.
class T5by3Ditherer : public TDitherEngine {
public:
    uint8_t Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override;
    void NextLine() override;

protected:
    // weights[row][d + 2] for the offsets d = -2..2 counted in the direction of travel; the
    // current row uses only d = 1 and 2.
    T5by3Ditherer(int32_t width, const TColorLookup& lookup, const int32_t (&weights)[3][5], int32_t divisor);

private:
    std::vector<int32_t> rows_[3][3];  // [channel][row]
    int32_t weights_[3][5];
    int32_t divisor_;
    int32_t cursor_ = 2;
};

class TStuckiDitherer : public T5by3Ditherer {
public:
    TStuckiDitherer(int32_t width, const TColorLookup& lookup);
};
class TSierraDitherer : public T5by3Ditherer {
public:
    TSierraDitherer(int32_t width, const TColorLookup& lookup);
};
class TJaJuNiDitherer : public T5by3Ditherer {
public:
    TJaJuNiDitherer(int32_t width, const TColorLookup& lookup);
};

// Stevenson-Arce over 200: four error rows of Width + 6 cells per channel, cursor at c + 3.
class TSteveArcheDitherer : public TDitherEngine {
public:
    TSteveArcheDitherer(int32_t width, const TColorLookup& lookup);
    uint8_t Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override;
    void NextLine() override;

private:
    std::vector<int32_t> rows_[3][4];
    int32_t cursor_ = 3;
};

// Burkes: X 8 4 / 2 4 8 4 2 over 32; two error rows of Width + 4 cells per channel, cursor c + 2.
class TBurkesDitherer : public TDitherEngine {
public:
    TBurkesDitherer(int32_t width, const TColorLookup& lookup);
    uint8_t Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override;
    void NextLine() override;

private:
    std::vector<int32_t> rows_[3][2];
    int32_t cursor_ = 2;
};

// The engine a diffusion choice names; nullptr for a value outside the enumeration.
std::unique_ptr<TDitherEngine> GifCreateDitherEngine(TGIFDiffusion diffusion, int32_t width,
                                                     const TColorLookup& lookup);

}  // namespace zv
