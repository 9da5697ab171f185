// The colour quantizer: which way it picks for a bitmap (own palette, gray ramp, exact colours,
// NeuQuant, histogram), what the palette and the index of a colour are, and how far the
// quantized picture lies from the original.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "imageio/nnquant.h"
#include "platform/pictor/pxbitmap.h"
#include "platform/pictor/pxquant.h"

namespace zv {
namespace {

// A smooth picture with some noise: a colour gradient that needs many palette entries.
void Gradient(TPXBitmap& bmp, int32_t w, int32_t h, uint32_t seed) {
    bmp.Allocate(w, h, px24RGB, kDefaultDecodeLimits);
    uint32_t s = seed;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = bmp.GetScanline(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            s = s * 1664525u + 1013904223u;
            const int n = int((s >> 24) % 9) - 4;
            p[0] = uint8_t(std::clamp(x * 255 / (w - 1) + n, 0, 255));
            p[1] = uint8_t(std::clamp(y * 255 / (h - 1) + n, 0, 255));
            p[2] = uint8_t(std::clamp((x + y) * 255 / (w + h - 2) + n, 0, 255));
        }
    }
}

// A picture of exactly the given colours, each pixel chosen by a reproducible sequence.
void FromColours(TPXBitmap& bmp, int32_t w, int32_t h, const std::vector<TRGB>& colours) {
    bmp.Allocate(w, h, px24RGB, kDefaultDecodeLimits);
    uint32_t s = 11;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = bmp.GetScanline(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            // The first colours appear in order at the start so that the order of first appearance
            // is known.
            const int32_t i = y * w + x;
            s = s * 1664525u + 1013904223u;
            const TRGB c = i < int32_t(colours.size()) ? colours[size_t(i)] : colours[(s >> 8) % colours.size()];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    }
}

std::vector<TRGB> DistinctColours(int32_t n) {
    std::vector<TRGB> out;
    // Red and the top bit of green tell every colour apart.
    for (int32_t i = 0; i < n; ++i)
        out.push_back(CreateRGB(uint8_t(i % 256), uint8_t(((i * 7) % 128) | (i / 256) * 128), uint8_t(i * 5 + 1)));
    return out;
}

// Mean absolute channel error of the picture mapped through the palette.
double MeanError(const TPXBitmap& bmp, const TPXQuantizer& q, const TRGB* palette, int32_t n) {
    double sum = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y) {
        const uint8_t* p = bmp.GetScanline(y);
        for (int32_t x = 0; x < bmp.Width(); ++x, p += 3) {
            const int32_t i = q.MapColor(TRGB{p[0], p[1], p[2]});
            EXPECT_GE(i, 0);
            EXPECT_LT(i, n);
            if (i < 0 || i >= n) return 1e9;
            sum += std::abs(palette[i].b - p[0]) + std::abs(palette[i].g - p[1]) + std::abs(palette[i].r - p[2]);
        }
    }
    return sum / (3.0 * bmp.Width() * bmp.Height());
}

TEST(Quantizer, ExactColoursInOrderOfFirstAppearance) {
    for (const int32_t n : {16, 256}) {
        SCOPED_TRACE(n);
        const std::vector<TRGB> colours = DistinctColours(n);
        TPXBitmap bmp;
        FromColours(bmp, 40, 30, colours);
        std::vector<TRGB> palette(size_t(n), TRGB{1, 2, 3});
        TPXQuantizer q(bmp, palette.data(), n, n);
        ASSERT_TRUE(q.HasExactPalette());
        EXPECT_FALSE(q.GrayScale);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(palette[size_t(i)], colours[size_t(i)]);
            EXPECT_EQ(q.MapColor(colours[size_t(i)]), i);
        }
        EXPECT_EQ(q.MapColor(CreateRGB(1, 1, 1)), -1);
    }
}

TEST(Quantizer, OneColourTooManyUsesTheNetworkOrTheHistogram) {
    struct {
        int32_t n;
        int32_t method;
        double bound;
    } cases[] = {{256, 0, 6.0}, {128, 0, 7.0}, {64, 1, 10.0}, {16, 1, 18.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        // n + 1 colours: no exact palette; every colour still maps to a near entry.
        TPXBitmap few;
        FromColours(few, 50, 40, DistinctColours(c.n + 1));
        std::vector<TRGB> palette(size_t(c.n));
        TPXQuantizer q(few, palette.data(), c.n, c.n);
        EXPECT_FALSE(q.HasExactPalette());
        EXPECT_EQ(q.Method, c.method);
        MeanError(few, q, palette.data(), c.n);

        // A gradient with noise: the mean error stays bounded.
        TPXBitmap grad;
        Gradient(grad, 160, 120, 3);
        std::vector<TRGB> gp(size_t(c.n));
        TPXQuantizer g(grad, gp.data(), c.n, c.n);
        EXPECT_EQ(g.Method, c.method);
        const double e = MeanError(grad, g, gp.data(), c.n);
        EXPECT_LT(e, c.bound);
    }
}

TEST(Quantizer, GrayPicturesGetARampAndMapByRed) {
    TPXBitmap bmp;
    bmp.Allocate(20, 10, px24RGB, kDefaultDecodeLimits);
    for (int32_t y = 0; y < 10; ++y) {
        uint8_t* p = bmp.GetScanline(y);
        for (int32_t x = 0; x < 60; ++x) p[x] = uint8_t(y * 25 + x / 3);
    }
    std::vector<TRGB> palette(16);
    TPXQuantizer q(bmp, palette.data(), 16, 16);
    EXPECT_TRUE(q.GrayScale);
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(palette[size_t(i)], (TRGB{uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16)}));
    EXPECT_EQ(q.MapColor(TRGB{0, 0, 255}), 15);
    EXPECT_EQ(q.MapColor(TRGB{255, 255, 15}), 0);

    std::vector<TRGB> p256(256);
    TPXQuantizer q256(bmp, p256.data(), 256, 256);
    EXPECT_EQ(p256[255], (TRGB{255, 255, 255}));
    EXPECT_EQ(q256.MapColor(TRGB{7, 7, 7}), 7);

    // Formats other than palette and 24 bits count as gray.
    TPXBitmap gray;
    gray.Allocate(4, 4, px8Gray, kDefaultDecodeLimits);
    TPXQuantizer qg(gray, palette.data(), 16, 16);
    EXPECT_TRUE(qg.GrayScale);
}

TEST(Quantizer, PaletteImagesKeepTheirOwnPalette) {
    TPXBitmap bmp;
    bmp.Allocate(4, 4, px8Palette, kDefaultDecodeLimits);
    for (int32_t i = 0; i < 256; ++i) bmp.SetPaletteColor(i, CreateRGB(uint8_t(i), uint8_t(i / 2), 9));
    bmp.SetPaletteUsed(200);
    std::vector<TRGB> palette(16);
    TPXQuantizer q(bmp, palette.data(), 16, 16);
    EXPECT_FALSE(q.GrayScale);
    EXPECT_EQ(palette[5], CreateRGB(5, 2, 9));
    EXPECT_EQ(q.MapColor(CreateRGB(7, 3, 9)), 7);
    EXPECT_EQ(q.MapColor(CreateRGB(7, 3, 10)), 200);  // missing: the number of entries

    // An all-gray palette is still copied, but indexes follow the gray rule.
    for (int32_t i = 0; i < 256; ++i) bmp.SetPaletteColor(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
    TPXQuantizer g(bmp, palette.data(), 16, 16);
    EXPECT_TRUE(g.GrayScale);
    EXPECT_EQ(palette[3], (TRGB{3, 3, 3}));
    EXPECT_EQ(g.MapColor(TRGB{0, 0, 255}), 15);
}

TEST(Quantizer, SamplingFactorAndPaletteSearch) {
    const std::pair<int64_t, int32_t> factors[] = {{1999, 1},    {2000, 2},    {76000, 8},    {100000, 11},
                                                   {315076, 29}, {315077, 30}, {10000000, 30}};
    for (const auto& [pixels, want] : factors) EXPECT_EQ(NeuQuantAutoSampleFactor(pixels), want) << pixels;
    const TRGB pal[3] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), CreateRGB(1, 2, 3)};
    EXPECT_EQ(FindPaletteColor(pal, 3, 0x010203), 0);
    EXPECT_EQ(FindPaletteColor(pal, 3, 0x040506), 1);
    EXPECT_EQ(FindPaletteColor(pal, 0, 0x010203), -1);
    EXPECT_EQ(FindPaletteColor(pal, 3, 0x030201), -1);
}

TEST(HistogramQuantizer, BoxesFollowTheFiveBitContract) {
    TPXBitmap grad;
    Gradient(grad, 120, 90, 9);
    for (const int32_t n : {2, 16, 100}) {
        SCOPED_TRACE(n);
        std::vector<TRGB> palette(size_t(n), TRGB{1, 1, 1});
        THistQuantizer h(grad, palette.data(), n);
        EXPECT_LE(h.PaletteCount(), n);
        EXPECT_GE(h.PaletteCount(), 2);
        for (int32_t i = 0; i < h.PaletteCount(); ++i) {
            EXPECT_EQ(palette[size_t(i)].r % 8, 0);
            EXPECT_EQ(palette[size_t(i)].g % 8, 0);
            EXPECT_EQ(palette[size_t(i)].b % 8, 0);
        }
        for (int32_t key = 0; key < 32768; ++key) {
            ASSERT_GE(h.Map(key), 0);
            ASSERT_LT(h.Map(key), h.PaletteCount());
        }
        // Colours that share their top 5 bits share a box.
        EXPECT_EQ(h.MapColor(CreateRGB(200, 100, 50)), h.MapColor(CreateRGB(207, 103, 55)));
    }
    // Three distinct 5-bit colours cannot make more than three boxes, and each is its own box.
    TPXBitmap three;
    FromColours(three, 10, 10, {CreateRGB(8, 16, 24), CreateRGB(200, 0, 0), CreateRGB(0, 0, 248)});
    std::vector<TRGB> palette(16);
    THistQuantizer h(three, palette.data(), 16);
    EXPECT_EQ(h.PaletteCount(), 3);
    std::set<int32_t> boxes;
    for (const TRGB c : {CreateRGB(8, 16, 24), CreateRGB(200, 0, 0), CreateRGB(0, 0, 248)}) {
        const int32_t i = h.MapColor(c);
        boxes.insert(i);
        EXPECT_EQ(palette[size_t(i)], c);
    }
    EXPECT_EQ(boxes.size(), 3u);
}

}  // namespace
}  // namespace zv
