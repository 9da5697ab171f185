/*
 * Paints picture frames, crystal frames, masks, a paper texture and a landscape from formulas, one
 * pixel at a time, and turns bitmaps into BMP, PNG and frame container bytes. Colours are worked
 * out as floats and are cut to bytes only in pack, so shading may pass 1 on the way. For the frame
 * bands, drawFrame finds each pixel's side and depth and hands them, in the profile's own pixels,
 * to a profile that shades from a height curve. Nothing here keeps mutable state between calls,
 * and the noise is a pure hash, so equal arguments give equal pixels. The writers build the whole
 * file in memory before WriteFileAtomic gets it.
 */
#include "resources/framegen/framedraw.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"

namespace zv::framegen {

namespace {

constexpr float kPi = 3.14159265f;

// Colour channels are straight, not multiplied by alpha; PlaceShrunk has to weight them itself
// when it averages. Values above 1 are allowed until pack.
struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
};

// t is not clamped, so callers keep it within 0..1. Alpha is blended as well, so callers painting
// over a surface set the result's alpha afterwards.
Rgba mix(const Rgba& x, const Rgba& y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// Alpha is left alone, so shading a colour does not change how opaque it is.
Rgba scaled(const Rgba& c, float k) {
    return {c.r * k, c.g * k, c.b * k, c.a};
}

float clamp01(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

// e0 and e1 must differ because their difference is the divisor. With edges 13 and 17, x = 15
// gives t = 0.5 and the result 0.5; the curve is flat at both ends, so no visible line starts
// there.
float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// Clamping before rounding keeps an overbright highlight from wrapping to a dark byte: 1.3 becomes
// 255, and 0.5 becomes 128.
TColor32 pack(const Rgba& c) {
    auto byte = [](float v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f)); };
    return Color32(byte(c.r), byte(c.g), byte(c.b), byte(c.a));
}

// Alpha sits in the top byte, then red, green and blue; each uint8_t cast drops the higher
// channels left by the shift.
Rgba unpack(TColor32 c) {
    return {uint8_t(c >> 16) / 255.0f, uint8_t(c >> 8) / 255.0f, uint8_t(c) / 255.0f, uint8_t(c >> 24) / 255.0f};
}

Rgba rgb(int r, int g, int b, float a = 1) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
}

// A repeatable hash in 0..1.
float hash(int32_t a, int32_t b, uint32_t seed) {
    // The arithmetic is unsigned so that overflow wraps in a defined way; negative lattice
    // positions convert modulo 2^32 and are valid input.
    uint32_t h = uint32_t(a) * 374761393u + uint32_t(b) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // 24 bits are as many as a float holds exactly, so the result reaches both 0 and 1, ends
    // included.
    return float(h & 0xFFFFFF) / 16777215.0f;
}

// Smooth value noise along one axis, repeating every `period` lattice steps.
float noise1(float x, int32_t period, uint32_t seed) {
    // floor, not a plain cast, keeps t in 0..1 for negative x, which occurs in the corners: x =
    // -0.25 gives f = -1 and t = 0.75.
    const float f = std::floor(x);
    const int32_t i = int32_t(f);
    const float t = x - f;
    const float s = t * t * (3 - 2 * t);
    // The second modulo brings negative steps into range: k = -1 with period 4 gives -1, then 3.
    // period must be at least 1, since it is a divisor.
    auto at = [&](int32_t k) { return hash(((k % period) + period) % period, 0, seed); };
    return at(i) + (at(i + 1) - at(i)) * s;
}

// Two-dimensional value noise repeating every `period` steps both ways.
float noise2(float x, float y, int32_t period, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = int32_t(fx), iy = int32_t(fy);
    const float tx = x - fx, ty = y - fy;
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    // Both axes wrap with the same period, so a caller whose axes span different numbers of steps
    // gets a seamless join only on an axis that spans a multiple of it.
    auto at = [&](int32_t a, int32_t b) {
        return hash(((a % period) + period) % period, ((b % period) + period) % period, seed);
    };
    const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
    const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
    return top + (bottom - top) * sy;
}

// How much a surface sloping up towards the inside of side `side` faces the light from the upper
// left: top, left, right, bottom.
constexpr float kLit[4] = {0.8f, 0.6f, -0.6f, -0.8f};

// One pixel of a frame band: d is the distance from the outer edge, u the position along the edge
// measured from the end of the corner (so tiles of the edge repeat in u), side 0..3 as kLit.
using Profile = std::function<Rgba(float d, float u, int side)>;

// Draws a mitred frame of border `border` (in output pixels) round a width by height picture;
// inside the border everything is transparent. `unit` converts output pixels to the profile's
// pixels (a thumbnail draws a frame of stored size at a smaller scale).
TBitmap32 drawFrame(int32_t width, int32_t height, int32_t border, float unit, const Profile& profile) {
    TBitmap32 out(width, height);
    for (int32_t y = 0; y < height; ++y) {
        TColor32* row = out.ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // The order must match kLit and the profiles' side numbers: top, left, right, bottom.
            const int32_t dist[4] = {y, x, width - 1 - x, height - 1 - y};
            int side = 0;
            // The strict comparison gives a tie to the lower side number, which draws the mitre
            // along the corner diagonal: pixel (0, 0) belongs to the top, not the left.
            for (int k = 1; k < 4; ++k)
                if (dist[k] < dist[side]) side = k;
            const float d = float(dist[side]);
            // d counts whole pixels from 0, so a border of 40 paints depths 0 to 39 and leaves 40
            // onwards transparent.
            if (d >= float(border)) {
                row[x] = 0;
                continue;
            }
            // u is 0 at the first pixel after the leading corner and negative inside that corner.
            // In a skin bitmap the edge piece therefore covers u = 0 to tile - 1, and the far
            // corner goes on from tile.
            const float u = float((side == 0 || side == 3) ? x : y) - float(border);
            // Depth is sampled at the pixel's centre before scaling: with a border of 80 for a
            // 40-pixel profile, unit is 0.5 and d = 10 is looked up at 5.25.
            row[x] = pack(profile((d + 0.5f) * unit, u * unit, side));
        }
    }
    return out;
}

// The slope of a height profile at d.
float slope(const std::function<float(float)>& h, float d) {
    // The difference spans one whole profile pixel, so kinks where two bands meet are softened. A
    // positive result means the surface rises inwards; times kLit it brightens the top and left
    // and darkens the right and bottom.
    return h(d + 0.5f) - h(d - 0.5f);
}

// Shade 1 is the plain surface at 1.05 times the base colour. Above 1.12 a highlight is added
// rather than multiplied, with less green and least blue so it stays warm: shade 1.5 adds 0.38 *
// 1.6 = 0.61 to red, which pack then cuts at 1.
Rgba gold(float shade) {
    const Rgba base = rgb(214, 168, 74);
    Rgba c = scaled(base, 0.5f + 0.55f * shade);
    const float highlight = std::max(0.0f, shade - 1.12f) * 1.6f;
    c.r += highlight;
    c.g += highlight * 0.95f;
    c.b += highlight * 0.75f;
    return c;
}

// ---- Walnut: an opaque moulding with a rounded outer edge, a gold bead and an inner bevel.

constexpr float kWalnutBorder = 40;

// Depths are in profile pixels of the 40-pixel border, and each band starts at the height where
// the last one ended; a jump there would show as a hard line through slope. The max guards the
// square root, as slope can ask for a depth slightly below 0.
float walnutHeight(float d) {
    if (d < 9) return std::sqrt(std::max(0.0f, 1 - (1 - d / 9) * (1 - d / 9)));
    if (d < 29) return 1;
    if (d < 33) return 1 + 0.35f * std::sin(kPi * (d - 29) / 4);
    if (d < 38) return 1 - 0.8f * (d - 33) / 5;
    return 0.2f;
}

// tile is the length of an edge piece in profile pixels, not output pixels; it sets the noise
// periods that make neighbouring pieces join.
Rgba walnutProfile(float d, float u, int side, int32_t tile) {
    const float sl = slope(walnutHeight, d);
    // Flat parts give 1. At d = 4 the round rises by about 0.075 per pixel, so the top side gets
    // about 1.13 and the bottom side 0.87. The limits stop the steep outermost pixels from going
    // black or burning out.
    const float shade = std::min(1.7f, std::max(0.35f, 1 + 2.2f * sl * kLit[side]));
    if (d < 1.5f) return rgb(40, 22, 12);
    if (d >= 29 && d < 33) return gold(shade);
    if (d >= 38) return scaled(rgb(52, 30, 18), 0.8f);
    // The grain runs along the moulding, wavering slowly; fibres add a fine, darker texture.
    const int32_t lattice = 16;
    // The noise has to repeat after exactly one edge piece: tile 64 is 4 lattice steps of 16, so u
    // and u + 64 read the same value. A tile that is not a multiple of 16 leaves a step in the
    // grain at each join.
    const int32_t period = std::max(1, tile / lattice);
    const float wob = noise1(u / lattice, period, 11 + side % 2) * 2 - 1;
    // Bending the depth by the wobble, not the colour, makes the stripes wander sideways like
    // grain. Since g depends on u only through wob, the stripes and fibres made from it repeat
    // with the tile too.
    const float g = d + 3.2f * wob + 1.2f * std::sin(d * 0.7f);
    const float stripes = 0.5f + 0.5f * std::sin(g * 2 * kPi / 4.6f);
    // The period of 4096 lies far beyond the range of g, so it adds no repeat across the moulding.
    const float fibre = noise1(g * 1.9f, 4096, 29) * 0.18f;
    const float fleck = (noise2(u / 2.0f, d, std::max(1, tile / 2), 37) - 0.5f) * 0.08f;
    const Rgba dark = rgb(74, 42, 24), light = rgb(136, 86, 50);
    Rgba c = mix(dark, light, clamp01(0.3f + 0.45f * std::pow(stripes, 1.6f) + fibre + fleck));
    // A thin lacquer sheen along the top of the outer round.
    if (d > 2 && d < 9) c = mix(c, rgb(170, 120, 80), 0.15f * std::max(0.0f, kLit[side]));
    return scaled(c, shade);
}

// ---- Silver: a slim brushed-metal frame, a white mat with a bevelled cut and a soft shadow that
// falls onto the photo.

constexpr float kSilverBorder = 36, kSilverOverlap = 10;

// Rises over 4 pixels, runs flat to 10 and drops to 0.4 at 12, where the mat begins; only the
// sloped parts pick up side-dependent light.
float silverHeight(float d) {
    if (d < 4) return d / 4;
    if (d < 10) return 1;
    if (d < 12) return 1 - (d - 10) / 2 * 0.6f;
    return 0.4f;
}

Rgba silverProfile(float d, float u, int side, int32_t tile) {
    const float frameEnd = kSilverBorder - kSilverOverlap;
    if (d >= frameEnd) {
        const float t = (d - frameEnd) / kSilverOverlap;
        // The shadow fades with the square of the distance to nothing at the inner edge. kLit
        // makes it start at about 0.57 under the top side but 0.27 at the bottom, as light from
        // the upper left would.
        const float a = 0.42f * (1 - t) * (1 - t) * (1 + 0.45f * kLit[side]);
        return {0.05f, 0.05f, 0.06f, clamp01(a)};
    }
    if (d < 1) return rgb(70, 72, 78);
    if (d < 12) {
        const float sl = slope(silverHeight, d);
        const float shade = std::min(1.6f, std::max(0.4f, 1 + 2.5f * sl * kLit[side]));
        // Depth is stretched five times for fine lines running along the metal, and the slow inner
        // noise shifts them by up to 3 lattice steps. Only that inner noise depends on u, so it
        // alone needs the tile's period.
        const float streak = noise1(d * 5.0f + noise1(u / 32.0f, std::max(1, tile / 32), 5) * 3, 4096, 7);
        const float v = 0.66f + 0.16f * streak + 0.06f * std::sin(d * 1.3f);
        return scaled({v, v, v * 1.03f, 1}, shade);
    }
    if (d < 13) return rgb(96, 98, 104);
    const float grain = (noise2(u / 3.0f, d / 3.0f, std::max(1, tile / 3), 17) - 0.5f) * 0.03f;
    Rgba mat = rgb(244, 242, 236);
    mat = {mat.r + grain, mat.g + grain, mat.b + grain, 1};
    if (d >= frameEnd - 2.5f) {
        // The bevelled cut of the mat faces the light on the lower and right sides.
        const float k = 1.0f - 0.09f * kLit[side];
        return scaled(rgb(250, 247, 238), k);
    }
    // The mat darkens a little towards the frame, where the moulding shades it.
    const float near = 1 - 0.05f * (1 - smoothstep(13, 17, d)) * (1 + kLit[side]);
    return scaled(mat, near);
}

// ---- Gold: an ornate gilded moulding with a bead chain and corner rosettes.

constexpr float kGoldBorder = 44, kGoldOverlap = 6;
// Measured in profile pixels, so the chain meets at piece joins only when the tile, scaled to
// profile pixels, is a multiple of 8; a tile of 64 at border 44 holds 8 beads.
constexpr float kBeadSpacing = 8;

// Unlike the other height curves this one also depends on u, because of the beads, so goldProfile
// takes its differences in both directions itself instead of calling slope.
float goldBandHeight(float d, float u) {
    if (d < 2) return 0;
    if (d < 12) return std::sin(kPi * 0.5f * (d - 2) / 10);
    if (d < 16) return 0.55f + 0.45f * std::cos(kPi * (d - 12) / 4) * 0.5f;
    if (d < 26) {
        // fmod keeps the sign of its first argument, hence the second round for the negative u in
        // corners: u = -3 gives -3, then 5, and minus 4 leaves 1. The result is the distance from
        // the bead's centre, -4 up to 4.
        const float cu = std::fmod(std::fmod(u, kBeadSpacing) + kBeadSpacing, kBeadSpacing) - kBeadSpacing / 2;
        const float cd = d - 21;
        // Dividing by 12 gives a bead radius of about 3.46, so some 1.07 pixels of the 0.35 base
        // stay visible between neighbours.
        const float r2 = (cu * cu + cd * cd) / 12.0f;
        return 0.35f + (r2 < 1 ? 0.6f * std::sqrt(1 - r2) : 0);
    }
    if (d < 34) return 0.7f + 0.1f * std::sin(kPi * (d - 26) / 8);
    if (d < 38) return 0.7f - 0.6f * (d - 34) / 4;
    return 0.1f;
}

Rgba goldProfile(float d, float u, int side) {
    const float frameEnd = kGoldBorder - kGoldOverlap;
    if (d >= frameEnd) {
        const float t = (d - frameEnd) / kGoldOverlap;
        return {0.08f, 0.05f, 0.02f, clamp01(0.5f * (1 - t) * (1 - t) * (1 + 0.4f * kLit[side]))};
    }
    if (d < 2) return rgb(70, 48, 18);
    // The bead chain's slope runs both ways; along the edge it is lit by the light's other axis.
    const float sd = goldBandHeight(d + 0.5f, u) - goldBandHeight(d - 0.5f, u);
    // A profile pixel along the edge may be a bead's flank, so this slope must be added to the one
    // across; without it the beads would look like ridges.
    const float su = goldBandHeight(d, u + 0.5f) - goldBandHeight(d, u - 0.5f);
    // On the top and bottom sides u runs to the right, where the light's weight is 0.6; on the
    // left and right sides it runs down, where the weight is 0.8. The value is negated again
    // below, so a surface rising along u gets brighter on all four sides.
    const float across = (side == 0 || side == 3) ? -0.6f : -0.8f;
    const float shade = std::min(1.8f, std::max(0.3f, 1 + 2.4f * (sd * kLit[side] + su * -across * 0.8f)));
    Rgba c = gold(shade);
    if (d >= 12 && d < 16) c = scaled(c, 0.78f);                                // the groove
    // The base between beads is 0.35 high, so the 0.4 limit picks the gaps and the very rim of
    // each bead.
    if (d >= 16 && d < 26 && goldBandHeight(d, u) < 0.4f) c = scaled(c, 0.7f);  // between beads
    return c;
}

// A rosette in a corner square of side b centred at (cx, cy): petals round a boss, lit from the
// upper left. Alpha 0 outside it.
Rgba rosette(float x, float y, float cx, float cy, float b) {
    auto height = [&](float px, float py) {
        const float dx = px - cx, dy = py - cy;
        const float r = std::sqrt(dx * dx + dy * dy);
        const float th = std::atan2(dy, dx);
        // The cosine makes eight petals, with the outline swinging between 0.28 and 0.36 of b:
        // about 12.4 to 15.8 profile pixels in a 44-pixel corner.
        const float outer = b * 0.36f * (0.78f + 0.22f * (0.5f + 0.5f * std::cos(8 * th)));
        // The negative height marks a point outside the rosette, which the test on h turns into
        // alpha 0; it also keeps the square roots below from getting a negative number.
        if (r >= outer) return -1.0f;
        const float boss = r < b * 0.12f ? 0.9f * std::sqrt(1 - (r / (b * 0.12f)) * (r / (b * 0.12f))) : 0;
        return 0.6f * std::sqrt(1 - (r / outer) * (r / outer)) + boss;
    };
    const float h = height(x, y);
    if (h < 0) return {0, 0, 0, 0};
    // At the rim a neighbouring sample may be the outside mark -1, giving a large jump; the shade
    // limits below hold it to a dark or bright outline.
    const float hx = height(x + 0.5f, y) - height(x - 0.5f, y);
    const float hy = height(x, y + 0.5f) - height(x, y - 0.5f);
    const float shade = std::min(1.8f, std::max(0.3f, 1 + 2.6f * (0.6f * hx + 0.8f * hy)));
    return gold(shade);
}

// The band must be drawn first, since each rosette is blended onto the pixels already there. All
// rosette lengths are scaled by unit, so the shape is worked out in profile pixels at any output
// size.
TBitmap32 drawGold(int32_t width, int32_t height, int32_t border, float unit) {
    TBitmap32 out = drawFrame(width, height, border, unit, goldProfile);
    const float b = float(border);
    const float centres[4][2] = {
        {b / 2, b / 2}, {width - b / 2, b / 2}, {b / 2, height - b / 2}, {width - b / 2, height - b / 2}};
    for (const auto& c : centres) {
        for (int32_t y = int32_t(c[1] - b / 2); y < int32_t(c[1] + b / 2); ++y)
            for (int32_t x = int32_t(c[0] - b / 2); x < int32_t(c[0] + b / 2); ++x) {
                const Rgba r = rosette((x + 0.5f) * unit, (y + 0.5f) * unit, c[0] * unit, c[1] * unit, b * unit);
                // Outside the petals the mitred moulding stays as it was.
                if (r.a <= 0) continue;
                const Rgba under = unpack(out.GetPixel(x, y));
                // A trace of 4% of the darkened band shows through. At full size the petals reach
                // at most 15.84 pixels from a centre at 22, so they stay on the opaque part of the
                // band.
                Rgba m = mix(scaled(under, 0.85f), r, 0.96f);
                m.a = 1;
                out.SetPixel(x, y, pack(m));
            }
    }
    return out;
}

// Distance of (x, y) outside the rectangle (0 inside) and inside it (0 outside), per axis.
struct RectDist {
    // inX and inY are the distances to the nearer vertical and horizontal window edge. They are
    // not cut at 0 and turn negative outside, so callers test outX and outY first.
    float outX, outY, inX, inY;
    int inSide;  // the nearest window side from inside: 0 top, 1 left, 2 right, 3 bottom
};

// For a window from 20 to 80 across, x = 10 gives outX = 10 and inX = -10, while x = 30 gives outX
// = 0 and inX = 10.
RectDist rectDist(float x, float y, const TRect& r) {
    RectDist d{};
    d.outX = std::max({float(r.Left) - x, x - float(r.Right), 0.0f});
    d.outY = std::max({float(r.Top) - y, y - float(r.Bottom), 0.0f});
    const float in[4] = {y - r.Top, x - r.Left, r.Right - x, r.Bottom - y};
    d.inSide = 0;
    for (int k = 1; k < 4; ++k)
        if (in[k] < in[d.inSide]) d.inSide = k;
    d.inX = std::min(in[1], in[2]);
    d.inY = std::min(in[0], in[3]);
    return d;
}

// Appends bytes in red, green, blue order without padding between rows; PngBytes relies on this
// when it passes a row stride of 0.
void putPngRow(std::vector<uint8_t>& out, const TBitmap32& b, int32_t y, bool withAlpha) {
    const TColor32* row = b.ScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
        out.push_back(uint8_t(row[x] >> 16));
        out.push_back(uint8_t(row[x] >> 8));
        out.push_back(uint8_t(row[x]));
        if (withAlpha) out.push_back(uint8_t(row[x] >> 24));
    }
}

// Least significant byte first, whatever the machine's order: 300 is stored as 2C 01 00 00. The
// unsigned cast makes negative values come out as two's complement.
void put32(std::vector<uint8_t>& v, int32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(uint32_t(x) >> (8 * k)));
}

// A length byte, the text without its terminating zero, then zeros up to size. The text must be at
// most size - 1 bytes and at most 255, as neither limit is checked here.
std::vector<uint8_t> header(const char* text, size_t size) {
    std::vector<uint8_t> h(size, 0);
    const size_t n = std::strlen(text);
    h[0] = uint8_t(n);
    std::memcpy(h.data() + 1, text, n);
    return h;
}

}  // namespace

// With border 44 and overlap 6 the photo is drawn at 38, 38 and the picture grows by 76 each way,
// so the frame's inner 6 pixels lie over the photo.
TSkinGeometry NineSliceGeometry(int32_t border, int32_t tile, int32_t overlap, int32_t trans) {
    TSkinGeometry g;
    g.Trans = trans;
    g.DrawX = g.DrawY = border - overlap;
    g.ExtraX = g.ExtraY = 2 * (border - overlap);
    // Width and height of each piece, row by row from the top left with the centre left out.
    // WriteSkinIni pairs its keys with this order, so the two must change together.
    const int32_t pieces[8][2] = {{border, border}, {tile, border},   {border, border}, {border, tile},
                                  {border, tile},   {border, border}, {tile, border},   {border, border}};
    std::memcpy(g.Pieces, pieces, sizeof pieces);
    return g;
}

// The square bitmap holds four corners and one edge piece per side: border 80 and tile 128 give
// 288 pixels, unit 0.5 and a tile of 64 profile pixels.
TBitmap32 DrawWalnutSkin(int32_t border, int32_t tile) {
    const float unit = kWalnutBorder / float(border);
    return drawFrame(2 * border + tile, 2 * border + tile, border, unit, [tile, unit](float d, float u, int side) {
        return walnutProfile(d, u, side, int32_t(tile * unit));
    });
}

// The shadow is always 10/36 of the border, whatever the last argument, so the overlap given to
// NineSliceGeometry has to match: 20 for a border of 72.
TBitmap32 DrawSilverSkin(int32_t border, int32_t tile, int32_t) {
    const float unit = kSilverBorder / float(border);
    return drawFrame(2 * border + tile, 2 * border + tile, border, unit, [tile, unit](float d, float u, int side) {
        return silverProfile(d, u, side, int32_t(tile * unit));
    });
}

// No tile length is passed on, because the only pattern along this edge is the bead chain with its
// fixed spacing.
TBitmap32 DrawGoldSkin(int32_t border, int32_t tile, int32_t) {
    return drawGold(2 * border + tile, 2 * border + tile, border, kGoldBorder / float(border));
}

// Draws at the final size instead of in pieces, so the tile of 64 only sets how often the grain
// repeats. scale must be above 0; 0.5 gives a 20-pixel border with each output pixel covering 2
// profile pixels.
TBitmap32 DrawWalnutFrame(int32_t width, int32_t height, float scale) {
    const int32_t border = int32_t(std::lround(kWalnutBorder * scale));
    return drawFrame(width, height, border, 1 / scale,
                     [](float d, float u, int side) { return walnutProfile(d, u, side, 64); });
}

TBitmap32 DrawSilverFrame(int32_t width, int32_t height, float scale) {
    const int32_t border = int32_t(std::lround(kSilverBorder * scale));
    return drawFrame(width, height, border, 1 / scale,
                     [](float d, float u, int side) { return silverProfile(d, u, side, 64); });
}

// The border is rounded to whole pixels while unit stays exactly 1 / scale, so at small scales the
// profile may end slightly before or after its full depth.
TBitmap32 DrawGoldFrame(int32_t width, int32_t height, float scale) {
    return drawGold(width, height, int32_t(std::lround(kGoldBorder * scale)), 1 / scale);
}

// Depth from the outer edge decides the frame first, then the window rectangle separates mat from
// opening. The frame is 24 output pixels wide at any size, so window should lie further in than
// that.
TBitmap32 DrawGalleryCrystal(int32_t width, int32_t height, const TRect& window) {
    TBitmap32 out(width, height);
    const float border = 24;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const int32_t dist[4] = {y, x, width - 1 - x, height - 1 - y};
            int side = 0;
            for (int k = 1; k < 4; ++k)
                if (dist[k] < dist[side]) side = k;
            const float d = float(dist[side]) + 0.5f;
            Rgba c;
            const RectDist w = rectDist(px, py, window);
            if (d < border) {
                // Black lacquer: a rounded profile with a bright line where it faces the light.
                const auto h = [](float t) { return t < 16 ? std::sin(kPi * 0.5f * t / 16) : 1 - (t - 16) / 8 * 0.7f; };
                const float sl = slope(h, d);
                const float shade = 1 + 3.0f * sl * kLit[side];
                // The squared term starts only above shade 1.05, so it adds a narrow gloss on the
                // lit slopes and leaves the rest nearly black.
                const float v = 0.11f + 0.05f * shade + std::pow(std::max(0.0f, shade - 1.05f), 2) * 1.6f;
                c = d < 1.5f ? rgb(8, 8, 9) : Rgba{v, v, v * 1.05f, 1};
            } else if (w.outX > 0 || w.outY > 0) {
                // The mat, with a faint paper texture, shaded next to the frame.
                const float grain = (noise2(px / 3, py / 3, 4096, 3) - 0.5f) * 0.025f;
                const float near = 1 - 0.07f * (1 - smoothstep(border, border + 10, d)) * (1 + kLit[side]);
                // The larger of the two axis distances gives rings with square corners, so the
                // bevel has mitred corners like a cut mat.
                const float m = std::max(w.outX, w.outY);
                if (m < 5) {
                    // The bevelled cut round the window: lit on the window's lower and right sides.
                    const int ws = w.outY >= w.outX ? (py < window.Top ? 0 : 3) : (px < window.Left ? 1 : 2);
                    const float k = 1.0f + 0.06f * kLit[ws];
                    c = scaled(rgb(250, 248, 240), k);
                } else {
                    c = scaled(Rgba{0.965f + grain, 0.96f + grain, 0.945f + grain, 1}, near);
                }
            } else {
                // Inside the window the photo shows, under a soft shadow cast by the mat.
                const float m = std::min(w.inX, w.inY);
                // The shadow is gone 9 pixels from the window edge. At the edge itself alpha is
                // near 0.53 under the top side and 0.23 above the bottom side.
                const float a = 0.38f * std::pow(clamp01(1 - m / 9), 2) * (1 + 0.5f * kLit[w.inSide]);
                c = {0, 0, 0, clamp01(a)};
            }
            out.SetPixel(x, y, pack(c));
        }
    return out;
}

// The whole surround is card, with no separate frame band; only the outermost 3 pixels and the rim
// at the window are toned down.
TBitmap32 DrawInstantCrystal(int32_t width, int32_t height, const TRect& window) {
    TBitmap32 out(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const RectDist w = rectDist(px, py, window);
            Rgba c;
            if (w.outX > 0 || w.outY > 0) {
                // Two noise layers with different seeds: fine grain 2 pixels wide and broad
                // patches 19 pixels wide. Centring each on 0 keeps the average card colour.
                const float grain = (noise2(px / 2, py / 2, 4096, 41) - 0.5f) * 0.035f +
                                    (noise2(px / 19, py / 19, 4096, 43) - 0.5f) * 0.03f;
                c = Rgba{0.975f + grain, 0.965f + grain, 0.935f + grain, 1};
                const float edge = std::min({px, py, width - px, height - py});
                // The factor climbs from 0.85 in the outermost pixel to exactly 1 at 3, so the
                // darkening ends without a step.
                if (edge < 3) c = scaled(c, 0.82f + 0.06f * edge);
                const float m = std::max(w.outX, w.outY);
                if (m < 2.5f) c = scaled(c, 0.9f);  // the pressed rim round the picture
            } else {
                const float m = std::min(w.inX, w.inY);
                const float a = 0.30f * std::pow(clamp01(1 - m / 7), 2) * (1 + 0.5f * kLit[w.inSide]);
                c = {0.1f, 0.08f, 0.05f, clamp01(a)};
            }
            out.SetPixel(x, y, pack(c));
        }
    return out;
}

// The mask is grey in a 24-bit bitmap: 255 in the middle, 0 outside the torn line.
TBitmap DrawTornMask(int32_t width, int32_t height, uint32_t seed) {
    TBitmap out(width, height, TPixelFormat::pf24bit);
    auto offset = [&](float u, int side) {
        // Four seeds per mask keep the sides different from each other and from those of the next
        // seed value; the added 100 and 200 separate the layers of noise.
        const uint32_t s = seed * 4 + uint32_t(side);
        // The three layers add up to between 18 and 46 pixels, coarse waves first and fine tearing
        // last, so the line keeps at least 18 pixels from the bitmap's edge.
        return 18 + 16 * noise1(u / 47, 4096, s) + 8 * noise1(u / 13, 4096, s + 100) +
               4 * noise1(u / 3.5f, 4096, s + 200);
    };
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = out.ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float in[4] = {py - offset(px, 0), px - offset(py, 1), (width - px) - offset(py, 2),
                                 (height - py) - offset(px, 3)};
            // The smallest distance wins, so a pixel must be inside all four torn lines to be
            // white. From 1 down to -5 it lies in the fringe: d = -2 gives 0.5 times a noise
            // factor of 0.55 to 1.
            const float d = std::min({in[0], in[1], in[2], in[3]});
            float v;
            if (d >= 1)
                v = 1;
            else if (d > -5)
                // A fringe of torn fibres: grey, ragged, thinning outwards.
                v = clamp01((d + 5) / 6) * (0.55f + 0.45f * noise2(px / 1.7f, py / 1.7f, 4096, seed + 7));
            else
                v = 0;
            const uint8_t b = uint8_t(std::lround(v * 255));
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = b;
        }
    }
    return out;
}

// Works from one signed distance to a rounded rectangle, shifted by a wave, instead of one line
// per side, so the edge runs smoothly round the corners.
TBitmap DrawDeckleMask(int32_t width, int32_t height, uint32_t seed) {
    TBitmap out(width, height, TPixelFormat::pf24bit);
    // The straight sides have positive length only when width and height are above 2 * (22 + 46) =
    // 136.
    const float inset = 22, radius = 46;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = out.ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            // Signed distance inside a rounded rectangle.
            const float hx = width / 2.0f - inset - radius, hy = height / 2.0f - inset - radius;
            // Distances past the straight part on each axis: both are positive only in a corner,
            // where the two combine to a round arc.
            const float qx = std::abs(px - width / 2.0f) - hx, qy = std::abs(py - height / 2.0f) - hy;
            const float outside =
                std::sqrt(std::max(qx, 0.0f) * std::max(qx, 0.0f) + std::max(qy, 0.0f) * std::max(qy, 0.0f));
            // Positive inside: the value is 0 on the outline, 22 pixels in from the bitmap's edge
            // along the sides, and grows towards the middle.
            const float sd = radius - (outside + std::min(std::max(qx, qy), 0.0f));
            // The angle is stretched to about -565 to 565 so that it serves as a position along
            // the outline for the noise and the sine.
            const float along = std::atan2(py - height / 2.0f, px - width / 2.0f) * 180;
            const float wave = 3.5f * noise1(along / 9, 4096, seed) + 2 * std::sin(along / 5.0f);
            // The wave moves the outline by -2 to 5.5 pixels, and the fade is 16 pixels wide,
            // reaching half grey where sd - wave is 6.
            const float v = smoothstep(-2, 14, sd - wave);
            const uint8_t b = uint8_t(std::lround(v * 255));
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = b;
        }
    }
    return out;
}

// size must be at least 16, because size / 16 is the smallest noise period.
TBitmap32 DrawPaperTexture(int32_t size) {
    TBitmap32 out(size, size);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) {
            // Each layer's period is the number of its lattice steps across the bitmap, so for a
            // size divisible by 16 these three layers continue over the edge when the texture is
            // tiled. The weights add to 1, which keeps n in 0..1.
            const float n = 0.55f * noise2(x / 16.0f, y / 16.0f, size / 16, 51) +
                            0.3f * noise2(x / 4.0f, y / 4.0f, size / 4, 53) +
                            0.15f * noise2(float(x), float(y), size, 57);
            // The lattice is 32 pixels wide and 2 high, which stretches the noise into thin
            // horizontal streaks; only its peaks above 0.8 darken the paper.
            const float fibre = noise2(x / 32.0f, y / 2.0f, size / 2, 59);
            const float v = 0.9f + 0.08f * (n - 0.5f) - (fibre > 0.8f ? 0.04f : 0);
            out.SetPixel(x, y, pack(Rgba{v * 0.98f, v * 0.95f, v * 0.86f, 1}));
        }
    return out;
}

// Each column has its own ridge heights, and the tests below go from the top down: sky, far hills,
// near hills, then lake from the horizon on.
TBitmap32 DrawScene(int32_t width, int32_t height) {
    TBitmap32 out(width, height);
    const float horizon = height * 0.58f;
    const float sunX = width * 0.68f, sunY = height * 0.36f, sunR = height * 0.07f;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            Rgba c;
            // The row is a parameter rather than py so that the lake can ask for the sky at its
            // mirrored row, sun included.
            auto sky = [&](float sy) {
                const float t = clamp01(sy / horizon);
                Rgba s = mix(rgb(70, 120, 190), rgb(250, 196, 150), std::pow(t, 1.4f));
                const float dx = px - sunX, dy = sy - sunY;
                const float r = std::sqrt(dx * dx + dy * dy);
                if (r < sunR) return rgb(255, 244, 210);
                // The glow starts at half strength on the sun's rim and falls to 1/e of that every
                // 12% of the height.
                return mix(s, rgb(255, 220, 170), 0.5f * std::exp(-(r - sunR) / (height * 0.12f)));
            };
            // The far ridge stands 8 to 13% of the height above the horizon and the near one 2 to
            // 9%, so the near ridge can be the higher one; the band between them is then empty.
            const float far = horizon - height * (0.08f + 0.05f * noise1(px / (width * 0.08f), 4096, 61));
            const float nearHill = horizon - height * (0.02f + 0.07f * noise1(px / (width * 0.15f), 4096, 67));
            if (py < far) {
                c = sky(py);
            } else if (py < nearHill) {
                c = mix(rgb(120, 120, 160), rgb(150, 140, 170), (py - far) / std::max(1.0f, nearHill - far));
            } else if (py < horizon) {
                c = rgb(70, 96, 90);
            } else {
                // The lake reflects the sky, rippled and darker.
                const float mirror = 2 * horizon - py + 3 * std::sin(px * 0.15f + py * 0.5f);
                // A mirrored row above the far ridge shows sky, anything lower a flat hill colour.
                // With height 100 the horizon is 58, so row 70 looks up row 46, give or take the
                // ripple of 3.
                c = scaled(mirror < far ? sky(mirror) : rgb(100, 110, 140), 0.78f);
                c = mix(c, rgb(40, 70, 90), clamp01((py - horizon) / (height - horizon)) * 0.5f);
            }
            out.SetPixel(x, y, pack(c));
        }
    return out;
}

// Each target pixel is the average of the block of source pixels it covers, laid over what dst
// already holds. A w or h of 0 draws nothing, as the loops end before they divide.
void PlaceShrunk(TBitmap32& dst, const TBitmap32& src, int32_t x, int32_t y, int32_t w, int32_t h) {
    for (int32_t ty = 0; ty < h; ++ty)
        for (int32_t tx = 0; tx < w; ++tx) {
            // Neighbouring blocks meet without gaps: 100 columns shrunk to 30 give target 1 the
            // columns 3 to 5. The max keeps at least one column per block when src is smaller than
            // the target.
            const int32_t x0 = tx * src.Width() / w, x1 = std::max(x0 + 1, (tx + 1) * src.Width() / w);
            const int32_t y0 = ty * src.Height() / h, y1 = std::max(y0 + 1, (ty + 1) * src.Height() / h);
            float r = 0, g = 0, b = 0, a = 0;
            for (int32_t sy = y0; sy < y1; ++sy)
                for (int32_t sx = x0; sx < x1; ++sx) {
                    const Rgba c = unpack(src.GetPixel(sx, sy));
                    // Weighting by alpha keeps the hidden colour of transparent pixels out of the
                    // average: one opaque red and one clear black pixel give full red at alpha
                    // 0.5, not dark red.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            const float n = float((x1 - x0) * (y1 - y0));
            // A wholly transparent block leaves dst untouched, and skipping it here avoids
            // dividing by zero below.
            if (a <= 0) continue;
            const Rgba c{r / a, g / a, b / a, a / n};
            Rgba under = unpack(dst.GetPixel(x + tx, y + ty));
            Rgba m = mix(under, c, c.a);
            // mix would lower an opaque target's alpha, from 1 to 0.75 under a half-transparent
            // pixel; the larger of the two keeps the background solid.
            m.a = std::max(under.a, c.a);
            dst.SetPixel(x + tx, y + ty, pack(m));
        }
}

// ---- Writers

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void MakeFolders(const std::string& path) {
    if (!ForceDirectories(path)) throw EWriteError("Cannot create the folder " + path);
}

// The alpha form is saved straight from the 32-bit bitmap; without alpha the pixels are first
// copied to a 24-bit one, so the file carries no fourth channel.
std::vector<uint8_t> BmpBytes(const TBitmap32& bitmap, bool withAlpha) {
    TMemoryStream s;
    if (withAlpha) {
        bitmap.SaveToStream(s);
    } else {
        TBitmap b(bitmap.Width(), bitmap.Height(), TPixelFormat::pf24bit);
        for (int32_t y = 0; y < b.Height(); ++y) {
            const TColor32* src = bitmap.ScanLine(y);
            uint8_t* row = b.ScanLine(y);
            for (int32_t x = 0; x < b.Width(); ++x) {
                // 24-bit rows hold blue, green, red, the reverse of the order putPngRow uses.
                row[3 * x] = uint8_t(src[x]);
                row[3 * x + 1] = uint8_t(src[x] >> 8);
                row[3 * x + 2] = uint8_t(src[x] >> 16);
            }
        }
        b.SaveToStream(s);
    }
    std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
    // Saving leaves the stream's position at its end, so it must go back to the start before the
    // bytes are read.
    s.SetPosition(0);
    s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
}

void WriteBmp(const std::string& path, const TBitmap32& bitmap, bool withAlpha) {
    WriteFileBytes(path, BmpBytes(bitmap, withAlpha));
}

void WriteBmp(const std::string& path, const TBitmap& bitmap) {
    TMemoryStream s;
    bitmap.SaveToStream(s);
    std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
    s.SetPosition(0);
    s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    WriteFileBytes(path, out);
}

std::vector<uint8_t> PngBytes(const TBitmap32& bitmap, bool withAlpha) {
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(bitmap.Width()) * size_t(bitmap.Height()) * 4);
    for (int32_t y = 0; y < bitmap.Height(); ++y) putPngRow(pixels, bitmap, y, withAlpha);
    // libpng expects the control structure zeroed apart from the fields set here.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(bitmap.Width());
    image.height = uint32_t(bitmap.Height());
    image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no buffer libpng only works out how many bytes the file needs; the second call then
    // compresses into a buffer of that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        throw EWriteError(std::string("PNG: ") + image.message);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        throw EWriteError(std::string("PNG: ") + image.message);
    // The second call stores the number of bytes really written in size, so the buffer is cut to
    // it.
    out.resize(size);
    return out;
}

void WritePng(const std::string& path, const TBitmap32& bitmap, bool withAlpha) {
    WriteFileBytes(path, PngBytes(bitmap, withAlpha));
}

// Writes the same geometry as LuxusRecord, but as text and with the extra space before the draw
// point.
void WriteSkinIni(const std::string& path, const TSkinGeometry& g, const std::string& skinFile) {
    static const char* const keys[8] = {"upleft",  "upmid",  "upright", "ctleft",
                                        "ctright", "btleft", "btmid",   "btright"};
    auto pair = [](int32_t a, int32_t b) { return std::to_string(a) + " " + std::to_string(b); };
    std::string t = "[Make]\r\ntrans=" + std::to_string(g.Trans) + "\r\nextraspace=" + pair(g.ExtraX, g.ExtraY) +
                    "\r\npic_drawpt=" + pair(g.DrawX, g.DrawY) + "\r\n\r\n[Skin]\r\n";
    // The line is left out for an empty name instead of being written without a value.
    if (!skinFile.empty()) t += "file=" + skinFile + "\r\n";
    for (int k = 0; k < 8; ++k) t += std::string(keys[k]) + "=" + pair(g.Pieces[k][0], g.Pieces[k][1]) + "\r\n";
    WriteFileAtomic(path, t);
}

// The layout is fixed at 81 bytes: one for Trans, of which only the low 8 bits are kept, 16 for
// the draw point and extra space, and 64 for the eight pieces. A change in order or width makes
// existing files unreadable.
std::vector<uint8_t> LuxusRecord(const TSkinGeometry& g) {
    std::vector<uint8_t> r;
    r.push_back(uint8_t(g.Trans));
    put32(r, g.DrawX);
    put32(r, g.DrawY);
    put32(r, g.ExtraX);
    put32(r, g.ExtraY);
    for (const auto& p : g.Pieces) {
        put32(r, p[0]);
        put32(r, p[1]);
    }
    return r;
}

// The parts follow each other without padding, so the bitmap begins at byte 36 + 81 = 117.
void WriteLuxusFile(const std::string& path, const TSkinGeometry& g, const std::vector<uint8_t>& skinBmp) {
    std::vector<uint8_t> f = header("ZalStudio Luxus Frame", 36);
    const std::vector<uint8_t> rec = LuxusRecord(g);
    f.insert(f.end(), rec.begin(), rec.end());
    f.insert(f.end(), skinBmp.begin(), skinBmp.end());
    WriteFileBytes(path, f);
}

// record must point to six values, as the array size in the parameter is not enforced. They follow
// the 240-byte header, so the picture begins at byte 264 and runs to the end of the file.
void WriteCrystalFile(const std::string& path, const int32_t record[6], const std::vector<uint8_t>& picture) {
    std::vector<uint8_t> f = header("ZalStudio Crystal Frame", 240);
    for (int k = 0; k < 6; ++k) put32(f, record[k]);
    f.insert(f.end(), picture.begin(), picture.end());
    WriteFileBytes(path, f);
}

}  // namespace zv::framegen
