/*
 * Turns true-colour pixels into palette indexes, one pixel at a time. A colour lookup answers the
 * index and the colour that stand for an RGB value; the diffusing engines add stored error to the
 * pixel before they ask it, then store shares of the remaining difference for later pixels.
 * Callers pass the pixels of a line in the order given by Direction and call NextLine after the
 * line, because alternate lines run in opposite directions and the error rows follow a cursor.
 * GifCreateDitherEngine picks the engine for a diffusion setting.
 */
#include "formats/GIFDither.h"

#include <algorithm>

namespace zv {

uint8_t TWebColorLookup::NearestColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                      uint8_t& b) const {
    // Each channel becomes a level from 0 to 5, which steps up 3 below a multiple of 51: 47 gives
    // level 0, 48 gives level 1 and 252 gives level 5.
    const int lr = (red + 3) / 51, lg = (green + 3) / 51, lb = (blue + 3) / 51;
    r = static_cast<uint8_t>(lr * 51);
    g = static_cast<uint8_t>(lg * 51);
    b = static_cast<uint8_t>(lb * 51);
    // Same order as the palette of GifCreateWebPalette, so the index can be used with it directly;
    // the highest is 5 * 36 + 5 * 6 + 5 = 215.
    return static_cast<uint8_t>(lr * 36 + lg * 6 + lb);
}

// Without diffusion the pixel goes straight to the lookup, and only the column moves on.
uint8_t TDitherEngine::Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) {
    const uint8_t index = Lookup.NearestColor(red, green, blue, r, g, b);
    NextColumn();
    return index;
}

void TDitherEngine::NextLine() {
    // The flip comes first because the starting column depends on the new direction: 0 going
    // right, Width - 1 going left.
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
    // The rows have Width + 2 cells, and the clamp keeps the cursor inside them.
    const auto cell = static_cast<size_t>(std::clamp<int32_t>(cursor_, 0, Width + 1));
    for (int c = 0; c < 3; ++c) {
        // Integer division truncates toward zero, as the error terms may be negative.
        const int32_t corrected = in[c] + (rows_[c][cell] + carry_[c] + 8) / 16;
        // Clamped before the lookup, and the error below is measured from the clamped value, so
        // what lies outside 0 to 255 is not passed on.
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
            // Errors are stored in sixteenths and divided only when read. An error of 16 carries
            // 112 to the next pixel of the line, which adds (112 + 8) / 16 = 7 there.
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
        // Stores the pending share at the old cursor, so this must run before the direction and
        // cursor change. Clearing the running terms keeps the end of one line from leaking into
        // the start of the next.
        rows_[c][cell] = belowPrev_[c];
        carry_[c] = below_[c] = belowPrev_[c] = 0;
    }
    TDitherEngine::NextLine();
    cursor_ = Direction < 0 ? Width + 1 : 0;
}

}  // namespace zv

namespace zv {

namespace {

uint8_t clampByte(int32_t v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The cache of the slow lookup: a direct-mapped table of the last colours asked for.
constexpr size_t kLookupCacheSize = 1u << 14;

size_t cacheSlot(uint32_t rgb) {
    // Multiplicative hash: the product wraps at 32 bits, and the shift by 18 keeps its top 14,
    // which matches the 1 << 14 slots. A change of cache size needs a change of shift.
    return ((rgb * 2654435761u) >> 18) & (kLookupCacheSize - 1);
}

}  // namespace

TSlowColorLookup::TSlowColorLookup(const std::vector<TRGBQuad>& palette)
    : TColorLookup(static_cast<int32_t>(std::min<size_t>(palette.size(), 256))) {
    // At most 256 entries are kept, so that an index fits in one byte.
    entries_.assign(palette.begin(), palette.begin() + colorCount_);
    byGreen_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        byGreen_.push_back(Entry{entries_[i].rgbRed, entries_[i].rgbGreen, entries_[i].rgbBlue, uint8_t(i)});
    // Sorting by green lets search stop early; each entry carries its palette index because its
    // position changes here.
    std::stable_sort(byGreen_.begin(), byGreen_.end(), [](const Entry& a, const Entry& b) { return a.g < b.g; });
    // All ones marks an empty slot.
    cache_.assign(kLookupCacheSize, 0xFFFFFFFFu);
}

uint8_t TSlowColorLookup::search(uint8_t red, uint8_t green, uint8_t blue) const {
    // Exact nearest entry: walk outwards from the first entry of at least this green; an entry
    // whose green distance alone reaches the best distance so far ends that direction. Equal
    // distances keep the lower index, as a plain scan from the first entry would.
    const auto start =
        std::lower_bound(byGreen_.begin(), byGreen_.end(), green, [](const Entry& e, uint8_t g) { return e.g < g; });
    // The first entry considered is always taken, since the largest possible distance is 3 * 255 *
    // 255 = 195075.
    int32_t best = INT32_MAX;
    int32_t bestIndex = 0;
    const auto consider = [&](const Entry& e) {
        const int32_t dr = int32_t(e.r) - red, dg = int32_t(e.g) - green, db = int32_t(e.b) - blue;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < best || (d == best && e.index < bestIndex)) {
            best = d;
            bestIndex = e.index;
        }
    };
    // up reads the entry it points at and down the one before it, so the two walks never meet the
    // same entry.
    auto up = start;
    auto down = start;
    bool goUp = up != byGreen_.end(), goDown = down != byGreen_.begin();
    while (goUp || goDown) {
        if (goUp) {
            const int32_t dg = int32_t(up->g) - green;
            // Stops only when strictly greater: an entry whose green distance equals the best may
            // still tie and win by its lower index. With best = 25, a green 5 away is still
            // examined and one 6 away ends the walk.
            if (dg * dg > best) {
                goUp = false;
            } else {
                consider(*up);
                goUp = ++up != byGreen_.end();
            }
        }
        if (goDown) {
            const Entry& e = *(down - 1);
            const int32_t dg = int32_t(green) - e.g;
            if (dg * dg > best) {
                goDown = false;
            } else {
                consider(e);
                goDown = --down != byGreen_.begin();
            }
        }
    }
    return static_cast<uint8_t>(bestIndex);
}

uint8_t TSlowColorLookup::NearestColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                       uint8_t& b) const {
    // An empty palette answers 0 and leaves r, g and b as they were passed in.
    if (entries_.empty()) return 0;
    const uint32_t rgb = uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    // The cache is written even though the method is const, so calls on one object from several
    // threads need a lock.
    uint32_t& slot = cache_[cacheSlot(rgb)];
    uint8_t index;
    // A slot holds the colour in its upper 24 bits and the index in the low 8: pure red at index 3
    // is 0xFF000003. The test for an empty slot is needed because its upper bits would otherwise
    // match white.
    if (slot != 0xFFFFFFFFu && (slot >> 8) == rgb) {
        index = static_cast<uint8_t>(slot & 0xFF);
    } else {
        index = search(red, green, blue);
        slot = rgb << 8 | index;
    }
    const TRGBQuad& e = entries_[index];
    r = e.rgbRed;
    g = e.rgbGreen;
    b = e.rgbBlue;
    return index;
}

uint8_t TGrayScaleLookup::NearestColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                       uint8_t& b) const {
    // The weights add up to 256, so white gives exactly 255 and pure red 77 * 255 / 256 = 76. The
    // grey level is itself the index, which calls for a palette with grey i at entry i.
    const auto y = static_cast<uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
    r = g = b = y;
    return y;
}

uint8_t TMonochromeLookup::NearestColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                        uint8_t& b) const {
    const int32_t s = 77 * red + 150 * green + 29 * blue;
    // The threshold is 127 * 256: grey 127 gives 32512 and turns black, grey 128 gives 32768 and
    // turns white. Black is index 0 and white index 1.
    const bool white = s > 32512;
    r = g = b = white ? 255 : 0;
    return white ? 1 : 0;
}

// ---- 5 x 3 kernels

T5by3Ditherer::T5by3Ditherer(int32_t width, const TColorLookup& lookup, const int32_t (&weights)[3][5], int32_t divisor)
    : TDitherEngine(width, lookup), divisor_(divisor) {
    // Two spare cells at each end take the shares that fall outside the line, so Dither needs no
    // edge tests.
    for (auto& channel : rows_)
        for (auto& row : channel) row.assign(static_cast<size_t>(std::max(0, width) + 4), 0);
    std::copy(&weights[0][0], &weights[0][0] + 15, &weights_[0][0]);
}

uint8_t T5by3Ditherer::Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) {
    const uint8_t in[3] = {red, green, blue};
    uint8_t v[3];
    const auto cell = static_cast<size_t>(cursor_);
    // Sums are stored undivided and rounded only here. With the Stucki divisor of 42, an error of
    // 42 adds 8 * 42 = 336 to the next cell, which reads as (336 + 21) / 42 = 8.
    for (int c = 0; c < 3; ++c) v[c] = clampByte(in[c] + (rows_[c][0][cell] + divisor_ / 2) / divisor_);
    const uint8_t index = Lookup.NearestColor(v[0], v[1], v[2], r, g, b);
    const uint8_t chosen[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const int32_t e = int32_t(v[c]) - chosen[c];
        if (e == 0) continue;
        // On the current line only the two pixels ahead get a share, as those behind are done.
        // Multiplying d by Direction mirrors the kernel on lines that run leftwards.
        for (int row = 0; row < 3; ++row)
            for (int d = row == 0 ? 1 : -2; d <= 2; ++d)
                rows_[c][row][size_t(cursor_ + d * Direction)] += weights_[row][d + 2] * e;
    }
    cursor_ += Direction;
    NextColumn();
    return index;
}

void T5by3Ditherer::NextLine() {
    for (auto& channel : rows_) {
        // The finished row is cleared and the two swaps move it to the back, so the rows below
        // each move up and the last one starts at zero.
        std::fill(channel[0].begin(), channel[0].end(), 0);
        std::swap(channel[0], channel[1]);
        std::swap(channel[1], channel[2]);
    }
    TDitherEngine::NextLine();
    // Pixel x lies in cell x + 2, so a rightward line starts at 2 and a leftward one at Width + 1.
    cursor_ = Direction > 0 ? 2 : Width + 1;
}

namespace {
// The weights of each kernel add up to the divisor given to its constructor, 42, 32 and 48, so the
// shares make up the whole error. The middle column is the current pixel, and the zeros before it
// in the first row are never read.
constexpr int32_t kStucki[3][5] = {{0, 0, 0, 8, 4}, {2, 4, 8, 4, 2}, {1, 2, 4, 2, 1}};
constexpr int32_t kSierra[3][5] = {{0, 0, 0, 5, 3}, {2, 4, 5, 4, 2}, {0, 2, 3, 2, 0}};
constexpr int32_t kJaJuNi[3][5] = {{0, 0, 0, 7, 5}, {3, 5, 7, 5, 3}, {1, 3, 5, 3, 1}};
}  // namespace

TStuckiDitherer::TStuckiDitherer(int32_t width, const TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, kStucki, 42) {}
TSierraDitherer::TSierraDitherer(int32_t width, const TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, kSierra, 32) {}
TJaJuNiDitherer::TJaJuNiDitherer(int32_t width, const TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, kJaJuNi, 48) {}

// ---- Stevenson-Arce

TSteveArcheDitherer::TSteveArcheDitherer(int32_t width, const TColorLookup& lookup) : TDitherEngine(width, lookup) {
    // The taps reach three cells to either side, hence three spare cells at each end.
    for (auto& channel : rows_)
        for (auto& row : channel) row.assign(static_cast<size_t>(std::max(0, width) + 6), 0);
}

uint8_t TSteveArcheDitherer::Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) {
    struct Tap {
        int row, d, w;
    };
    // Row, offset along the direction of travel and weight; the weights add up to 200, the divisor
    // used below. The current line has a single tap, two pixels ahead.
    static constexpr Tap kTaps[] = {{0, 2, 32}, {1, -3, 12}, {1, -1, 26}, {1, 1, 30},  {1, 3, 16}, {2, -2, 12},
                                    {2, 0, 26}, {2, 2, 12},  {3, -3, 5},  {3, -1, 12}, {3, 1, 12}, {3, 3, 5}};
    const uint8_t in[3] = {red, green, blue};
    uint8_t v[3];
    const auto cell = static_cast<size_t>(cursor_);
    for (int c = 0; c < 3; ++c) v[c] = clampByte(in[c] + (rows_[c][0][cell] + 100) / 200);
    const uint8_t index = Lookup.NearestColor(v[0], v[1], v[2], r, g, b);
    const uint8_t chosen[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const int32_t e = int32_t(v[c]) - chosen[c];
        if (e == 0) continue;
        for (const Tap& t : kTaps) rows_[c][t.row][size_t(cursor_ + t.d * Direction)] += t.w * e;
    }
    cursor_ += Direction;
    NextColumn();
    return index;
}

void TSteveArcheDitherer::NextLine() {
    for (auto& channel : rows_) {
        std::fill(channel[0].begin(), channel[0].end(), 0);
        // Moves the cleared row to the end, behind the three that still hold errors.
        std::rotate(channel, channel + 1, channel + 4);
    }
    TDitherEngine::NextLine();
    cursor_ = Direction > 0 ? 3 : Width + 2;
}

// ---- Burkes

TBurkesDitherer::TBurkesDitherer(int32_t width, const TColorLookup& lookup) : TDitherEngine(width, lookup) {
    for (auto& channel : rows_)
        for (auto& row : channel) row.assign(static_cast<size_t>(std::max(0, width) + 4), 0);
}

uint8_t TBurkesDitherer::Dither(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) {
    // The weights add up to 32 and reach only one line down, so two rows are enough.
    static constexpr int32_t kWeights[2][5] = {{0, 0, 0, 8, 4}, {2, 4, 8, 4, 2}};
    const uint8_t in[3] = {red, green, blue};
    uint8_t v[3];
    const auto cell = static_cast<size_t>(cursor_);
    for (int c = 0; c < 3; ++c) v[c] = clampByte(in[c] + (rows_[c][0][cell] + 16) / 32);
    const uint8_t index = Lookup.NearestColor(v[0], v[1], v[2], r, g, b);
    const uint8_t chosen[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const int32_t e = int32_t(v[c]) - chosen[c];
        if (e == 0) continue;
        for (int row = 0; row < 2; ++row)
            for (int d = row == 0 ? 1 : -2; d <= 2; ++d)
                rows_[c][row][size_t(cursor_ + d * Direction)] += kWeights[row][d + 2] * e;
    }
    cursor_ += Direction;
    NextColumn();
    return index;
}

void TBurkesDitherer::NextLine() {
    for (auto& channel : rows_) {
        std::fill(channel[0].begin(), channel[0].end(), 0);
        // The row below becomes the current one, and the cleared row collects errors for the line
        // after it.
        std::swap(channel[0], channel[1]);
    }
    TDitherEngine::NextLine();
    cursor_ = Direction > 0 ? 2 : Width + 1;
}

std::unique_ptr<TDitherEngine> GifCreateDitherEngine(TGIFDiffusion diffusion, int32_t width,
                                                     const TColorLookup& lookup) {
    switch (diffusion) {
        case TGIFDiffusion::dfNearest:
            return std::make_unique<TDitherEngine>(width, lookup);
        case TGIFDiffusion::dfFloydSteinberg:
            return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
        case TGIFDiffusion::dfStucki:
            return std::make_unique<TStuckiDitherer>(width, lookup);
        case TGIFDiffusion::dfSierra:
            return std::make_unique<TSierraDitherer>(width, lookup);
        case TGIFDiffusion::dfJaJuNi:
            return std::make_unique<TJaJuNiDitherer>(width, lookup);
        case TGIFDiffusion::dfSteveArche:
            return std::make_unique<TSteveArcheDitherer>(width, lookup);
        case TGIFDiffusion::dfBurkes:
            return std::make_unique<TBurkesDitherer>(width, lookup);
    }
    // Reached only for a value outside the listed ones, so callers must be ready for a null
    // engine.
    return nullptr;
}

}  // namespace zv
