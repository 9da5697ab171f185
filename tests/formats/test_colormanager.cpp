// The colour manager: preparation rules, every converter family as bytes in and bytes out, the
// float references for CMYK, L*a*b*, YCbCr and Photo YCC, the gamma table and palettes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "formats/PicColor.h"
#include "formats/PicStrings.h"

using namespace zv;

namespace {

using Bytes = std::vector<uint8_t>;

// The words are copied in the machine's own byte order, so a converter without coNeedByteSwap
// reads them back as the values listed. Cases that test swapping spell out single bytes instead.
Bytes words(std::initializer_list<uint16_t> w) {
    Bytes b(w.size() * 2);
    std::memcpy(b.data(), std::data(w), b.size());
    return b;
}

// An empty pair of braces stands for 8-bit RGB to BGR with three samples and no options. Cases
// fill the members by position, so their order must stay.
struct Description {
    TColorScheme source = csRGB, target = csBGR;
    uint8_t sb = 8, tb = 8, sspp = 3, tspp = 3;
    TConversionOptions sourceOptions = 0, targetOptions = 0;
};

void describe(TColorManager& cm, const Description& s) {
    cm.SetSourceColorScheme(s.source);
    cm.SetTargetColorScheme(s.target);
    cm.SetSourceBitsPerSample(s.sb);
    cm.SetTargetBitsPerSample(s.tb);
    cm.SetSourceSamplesPerPixel(s.sspp);
    cm.SetTargetSamplesPerPixel(s.tspp);
    cm.SourceOptions = s.sourceOptions;
    cm.TargetOptions = s.targetOptions;
}

// Converts the planes (one: interleaved) into a copy of target.
Bytes convert(const Description& s, const std::vector<Bytes>& planes, uint32_t count, Bytes target,
              uint8_t mask = 0xFF) {
    TColorManager cm;
    describe(cm, s);
    std::vector<const void*> src;
    for (const Bytes& p : planes) src.push_back(p.data());
    cm.ConvertRow(src, target.data(), count, mask);
    // Bytes the converter left alone come back with the caller's preset, which is how the cases
    // prove that alpha or masked pixels were not written.
    return target;
}

std::string conversionError(const Description& s) {
    try {
        // Sixteen bytes hold a pixel of four 16-bit samples with room to spare, so a case that
        // does convert stays inside both buffers. The result is then empty.
        convert(s, {Bytes(16)}, 1, Bytes(16));
    } catch (const EColorConversionError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// A manager starts as changed because nothing has been prepared yet. ConvertRow prepares and
// clears the flag, and a setter given a new colour scheme raises it again.
TEST(ColorManager, SettersCheckTheirRangeAndTrackChanges) {
    TColorManager cm;
    EXPECT_TRUE(cm.Changed());
    for (uint8_t bad : {0, 17}) {
        try {
            cm.SetSourceBitsPerSample(bad);
            ADD_FAILURE() << int(bad);
        } catch (const EColorConversionError& e) {
            EXPECT_STREQ(e.what(), PicStrings::gesInvalidSampleDepth);
        }
    }
    EXPECT_EQ(cm.SourceBitsPerSample(), 8);
    cm.SetSourceBitsPerSample(12);
    EXPECT_EQ(cm.SourceBitsPerSample(), 12);
    EXPECT_THROW(cm.SetTargetSamplesPerPixel(5), EColorConversionError);
    cm.SetSourceBitsPerSample(8);
    uint8_t out[3];
    const uint8_t in[3] = {10, 20, 30};
    cm.ConvertRow(in, out, 1);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[2], 10);
    EXPECT_FALSE(cm.Changed());
    cm.SetSourceColorScheme(csRGB);  // the same value
    // Setting an option leaves Changed alone, unlike the new colour scheme below, so code that
    // reuses a manager cannot count on the option alone to bring a new preparation.
    cm.SourceOptions = coNeedByteSwap;
    EXPECT_FALSE(cm.Changed());
    cm.SetTargetColorScheme(csRGB);
    EXPECT_TRUE(cm.Changed());
}

// Each case goes through a whole ConvertRow call, since preparation runs there and not in the
// setters. An empty error marks a pair that must convert, such as grey with alpha to grey.
TEST(ColorManager, PreparationRejectsWhatNoConverterServes) {
    const std::string indexed = PicStrings::gesIndexedNotSupported;
    const std::string none = PicStrings::gesConversionUnsupported;
    const std::string samples = PicStrings::gesInvalidPixelDepth;
    struct Case {
        Description s;
        std::string error;
    } cases[] = {
        {{csGray, csBGR, 8, 8, 1, 3}, indexed},
        {{csGray, csGrayAlpha, 8, 8, 1, 2}, indexed},
        {{csCMYK, csIndexed, 8, 8, 4, 1}, indexed},
        {{csGrayAlpha, csGray, 8, 8, 2, 1}, ""},
        {{csCMY, csBGR}, none},
        {{csGray, csGray, 16, 4, 1, 1}, none},
        {{csRGB, csCMYK, 8, 8, 3, 4}, none},
        {{csUnknown, csBGR}, none},
        // Sizes and sample counts the converters were not made for are refused, not converted.
        {{csRGB, csBGR, 5, 8}, none},
        {{csCMYK, csBGR, 8, 12, 4, 3}, none},
        {{csIndexed, csIndexed, 3, 8, 1, 1}, none},
        {{csRGBA, csBGRA, 8, 8, 3, 4}, samples},
        {{csRGB, csBGRA, 8, 8, 3, 3}, samples},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conversionError(c.s), c.error) << int(c.s.source) << "->" << int(c.s.target) << " " << int(c.s.sb);
    // A failed preparation fails again on the next row.
    TColorManager cm;
    cm.SetSourceColorScheme(csCMY);
    uint8_t px[4] = {};
    EXPECT_THROW(cm.ConvertRow(px, px, 1), EColorConversionError);
    // Were the flag cleared by the failed attempt, the second call would skip preparation and have
    // no converter to run.
    EXPECT_TRUE(cm.Changed());
    EXPECT_THROW(cm.ConvertRow(px, px, 1), EColorConversionError);
}

TEST(ColorManager, YCbCrParametersAndPixelFormats) {
    TColorManager cm;
    // A list of one replaces only the first weight; the second stays at its default 0.587.
    const float one[] = {0.25f};
    cm.SetYCbCrParameters(one, 2, 2);
    EXPECT_FLOAT_EQ(cm.YCbCrCoefficients()[0], 0.25f);
    EXPECT_FLOAT_EQ(cm.YCbCrCoefficients()[1], 0.587f);
    const float three[] = {0.2125f, 0.7154f, 0.0721f};
    try {
        // Vertical 4 exceeds horizontal 2, which is refused with its own message; the weights are
        // stored before that check.
        cm.SetYCbCrParameters(three, 2, 4);
        ADD_FAILURE();
    } catch (const EColorConversionError& e) {
        EXPECT_STREQ(e.what(), PicStrings::gesVerticalSubSamplingError);
    }
    EXPECT_FLOAT_EQ(cm.YCbCrCoefficients()[2], 0.0721f);  // kept although the subsampling was refused
    EXPECT_EQ(cm.HSubsampling(), 2);
    try {
        cm.SetYCbCrParameters(three, 3, 1);
        ADD_FAILURE();
    } catch (const EColorConversionError& e) {
        EXPECT_STREQ(e.what(), PicStrings::gesInvalidSubSampling);
    }
    // Sample count and depth give the format: 2 bits widen to pf4bit, 16 bits shrink to pf8bit or
    // pf24bit, and combinations without a match, such as one sample of 6 bits, give pfCustom.
    struct Pf {
        uint8_t samples, bits;
        TPixelFormat pf;
    } pfs[] = {{1, 1, TPixelFormat::pf1bit},   {1, 2, TPixelFormat::pf4bit},   {1, 4, TPixelFormat::pf4bit},
               {1, 6, TPixelFormat::pfCustom}, {1, 16, TPixelFormat::pf8bit},  {3, 5, TPixelFormat::pf15bit},
               {3, 8, TPixelFormat::pf24bit},  {3, 16, TPixelFormat::pf24bit}, {4, 8, TPixelFormat::pf32bit},
               {4, 4, TPixelFormat::pfCustom}, {2, 8, TPixelFormat::pfCustom}};
    for (const Pf& p : pfs) {
        cm.SetTargetSamplesPerPixel(p.samples);
        cm.SetTargetBitsPerSample(p.bits);
        EXPECT_EQ(cm.GetPixelFormat(1), p.pf) << int(p.samples) << "x" << int(p.bits);
    }
    // The target is at two samples of 8 bits by now, which index 1 reports as pfCustom, so pf24bit
    // shows that index 0 does not go by the target.
    EXPECT_EQ(cm.GetPixelFormat(0), TPixelFormat::pf24bit);
}

// Every converter family as input bytes and expected bytes.
TEST(ColorManager, ConvertersTurnBytesIntoTheExpectedBytes) {
    const uint8_t rgb16 = 16;
    struct Case {
        const char* name;
        Description s;
        // One vector is an interleaved row, several are planes. A CMYK source needs all four to
        // count as planar: with three pointers the first is read as interleaved.
        std::vector<Bytes> planes;
        uint32_t count;
        // Sets the size of the output and its bytes before the call: in "rgb->bgra keeps alpha"
        // the preset 9 must survive in every fourth byte.
        Bytes target;
        // Reducing 16 bits to 8 divides by 257 and cuts: 65534 gives 254, 256 gives 0, and the
        // swapped bytes 0x12 0x34 are 4660 and give 18. The way back multiplies, so 1 becomes 257.
        Bytes expected;
        // The mask is read from its high bit, one bit per target pixel, and the source moves on
        // only at set bits: 0xAA puts four source pixels at targets 0, 2, 4 and 6. With 0x55 and
        // 4-bit pixels, 0x90 over 0xA0 gives 0xA9, as only the low half is written.
        uint8_t mask = 0xFF;
    } cases[] = {
        {"rgb->bgr", {}, {{10, 20, 30, 40, 50, 60}}, 2, Bytes(6), {30, 20, 10, 60, 50, 40}},
        {"rgb->rgb", {csRGB, csRGB}, {{10, 20, 30}}, 1, Bytes(3), {10, 20, 30}},
        {"bgr->rgb", {csBGR, csRGB}, {{10, 20, 30}}, 1, Bytes(3), {30, 20, 10}},
        {"bgr->bgr", {csBGR, csBGR}, {{10, 20, 30}}, 1, Bytes(3), {10, 20, 30}},
        {"rgba->bgra", {csRGBA, csBGRA, 8, 8, 4, 4}, {{10, 20, 30, 40}}, 1, Bytes(4), {30, 20, 10, 40}},
        {"rgba->bgra gamma",
         {csRGBA, csBGRA, 8, 8, 4, 4, 0, coApplyGamma},
         {{10, 20, 30, 40}},
         1,
         Bytes(4),
         {96, 80, 59, 40}},
        {"rgb->bgra keeps alpha",
         {csRGB, csBGRA, 8, 8, 3, 4},
         {{1, 2, 3, 4, 5, 6}},
         2,
         Bytes(8, 9),
         {3, 2, 1, 9, 6, 5, 4, 9}},
        {"rgba->bgr skips alpha",
         {csRGBA, csBGR, 8, 8, 4, 3},
         {{1, 2, 3, 99, 4, 5, 6, 99}},
         2,
         Bytes(6),
         {3, 2, 1, 6, 5, 4}},
        {"rgb planar", {}, {{10, 40}, {20, 50}, {30, 60}}, 2, Bytes(6), {30, 20, 10, 60, 50, 40}},
        {"rgba planar alpha plane", {csRGBA, csBGRA, 8, 8, 4, 4}, {{1}, {2}, {3}, {4}}, 1, Bytes(4), {3, 2, 1, 4}},
        {"16->8 swap",
         {csRGB, csBGR, rgb16, 8, 3, 3, coNeedByteSwap},
         {{0x12, 0x34, 0, 0, 0, 0}},
         1,
         Bytes(3),
         {0, 0, 18}},
        {"16->8",
         {csRGB, csRGB, rgb16, 8, 3, 3},
         {words({65535, 65534, 257, 256, 0, 0})},
         2,
         Bytes(6),
         {255, 254, 1, 0, 0, 0}},
        {"8->16", {csRGB, csRGB, 8, rgb16}, {{255, 1, 0}}, 1, Bytes(6), words({65535, 257, 0})},
        {"16->16 swap",
         {csRGB, csBGR, rgb16, rgb16, 3, 3, coNeedByteSwap},
         {{1, 2, 3, 4, 5, 6}},
         1,
         Bytes(6),
         {6, 5, 4, 3, 2, 1}},
        {"16->8 rgba alpha",
         {csRGBA, csBGRA, rgb16, 8, 4, 4},
         {words({0, 0, 65535, 32896})},
         1,
         Bytes(4),
         {255, 0, 0, 128}},
        {"mask aa",
         {csBGR, csBGR},
         {{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
         8,
         Bytes(24, 7),
         {1, 1, 1, 7, 7, 7, 2, 2, 2, 7, 7, 7, 3, 3, 3, 7, 7, 7, 4, 4, 4, 7, 7, 7},
         0xAA},
        {"cmyk white", {csCMYK, csBGR, 8, 8, 4, 3}, {{0, 0, 0, 0}}, 1, Bytes(3), {255, 255, 255}},
        {"cmyk cyan", {csCMYK, csBGR, 8, 8, 4, 3}, {{255, 0, 0, 0}}, 1, Bytes(3), {255, 255, 0}},
        {"cmyk mixed", {csCMYK, csBGR, 8, 8, 4, 3}, {{100, 50, 0, 50}}, 1, Bytes(3), {205, 164, 124}},
        {"cmyk black", {csCMYK, csRGB, 8, 8, 4, 3}, {{9, 99, 199, 255}}, 1, Bytes(3), {0, 0, 0}},
        {"cmyk planar", {csCMYK, csBGR, 8, 8, 4, 3}, {{100}, {50}, {0}, {50}}, 1, Bytes(3), {205, 164, 124}},
        {"cmyk three pointers read interleaved",
         {csCMYK, csBGR, 8, 8, 4, 3},
         {{100, 50, 0, 50}, {1}, {1}},
         1,
         Bytes(3),
         {205, 164, 124}},
        {"cmyk->bgra", {csCMYK, csBGRA, 8, 8, 4, 4}, {{0, 0, 0, 0}}, 1, Bytes(4, 5), {255, 255, 255, 5}},
        {"cmyk 16->16 full ink clamps",
         {csCMYK, csBGR, rgb16, rgb16, 4, 3},
         {words({65535, 0, 0, 65535})},
         1,
         Bytes(6, 1),
         words({0, 0, 0})},
        {"lab photoshop white",
         {csCIELab, csBGR, 8, 8, 3, 3, coLabByteRange | coLabChromaOffset},
         {{255, 128, 128}},
         1,
         Bytes(3),
         {255, 255, 255}},
        {"lab photoshop mid",
         {csCIELab, csBGR, 8, 8, 3, 3, coLabByteRange | coLabChromaOffset},
         {{128, 128, 128}},
         1,
         Bytes(3),
         {47, 47, 47}},
        {"lab photoshop black",
         {csCIELab, csBGR, 8, 8, 3, 3, coLabByteRange | coLabChromaOffset},
         {{0, 128, 128}},
         1,
         Bytes(3),
         {0, 0, 0}},
        {"lab photoshop red",
         {csCIELab, csBGR, 8, 8, 3, 3, coLabByteRange | coLabChromaOffset},
         {{128, 200, 128}},
         1,
         Bytes(3),
         {52, 4, 184}},
        {"lab tiff signed", {csCIELab, csBGR, 8, 8, 3, 3, coLabByteRange}, {{128, 0, 0}}, 1, Bytes(3), {47, 47, 47}},
        {"ycbcr gray", {csYCbCr, csBGR}, {{128, 128, 128}}, 1, Bytes(3), {128, 128, 128}},
        {"ycbcr red", {csYCbCr, csBGR}, {{0, 128, 255}}, 1, Bytes(3), {0, 0, 178}},
        {"ycbcr clamps", {csYCbCr, csBGR}, {{255, 255, 128}}, 1, Bytes(3), {255, 211, 255}},
        {"ycbcr planar", {csYCbCr, csRGB}, {{0}, {128}, {255}}, 1, Bytes(3), {178, 0, 0}},
        {"photo ycc neutral", {csPhotoYCC, csBGR}, {{100, 156, 137}}, 1, Bytes(3), {100, 100, 100}},
        {"indexed 4 copy", {csIndexed, csIndexed, 4, 4, 1, 1}, {{0x12, 0x34}}, 3, Bytes(3, 0xEE), {0x12, 0x34, 0xEE}},
        {"gray 1->8", {csGray, csGray, 1, 8, 1, 1}, {{0xA0}}, 3, Bytes(3), {255, 0, 255}},
        {"gray 2->8", {csGray, csGray, 2, 8, 1, 1}, {{0x1B}}, 4, Bytes(4), {0, 85, 170, 255}},
        {"gray 8->4", {csGray, csGray, 8, 4, 1, 1}, {{0, 17, 255, 16}}, 4, Bytes(2), {0x01, 0xF0}},
        {"indexed 4 mask 55", {csIndexed, csIndexed, 4, 4, 1, 1}, {{0x90}}, 2, Bytes(1, 0xA0), {0xA9}, 0x55},
        {"gray alpha 8->8", {csGrayAlpha, csGray, 8, 8, 2, 1}, {{10, 200, 20, 201}}, 2, Bytes(2), {10, 20}},
        {"gray 16->8 swap", {csGray, csGray, rgb16, 8, 1, 1, coNeedByteSwap}, {{0xFF, 0x00}}, 1, Bytes(1), {254}},
        {"gray 16->8", {csGray, csGray, rgb16, 8, 1, 1}, {{0xFF, 0x00}}, 1, Bytes(1), {0}},
        {"gray 8->16", {csGray, csGray, 8, rgb16, 1, 1}, {{1}}, 1, Bytes(2), words({257})},
        {"indexed 16->8", {csIndexed, csIndexed, rgb16, 8, 1, 1}, {words({0, 257, 65535})}, 3, Bytes(3), {0, 1, 255}},
        {"indexed 16->4",
         {csIndexed, csIndexed, rgb16, 4, 1, 1},
         {words({65535, 0, 65535})},
         3,
         Bytes(2),
         {0xF0, 0xF0}},
        {"indexed 16->16 swap",
         {csIndexed, csIndexed, rgb16, rgb16, 1, 1, coNeedByteSwap},
         {{1, 2}},
         1,
         Bytes(2),
         {2, 1}},
        {"indexed 4->16", {csIndexed, csIndexed, 4, rgb16, 1, 1}, {{0xF1}}, 2, Bytes(4), words({65535, 4369})},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.s, c.planes, c.count, c.target, c.mask), c.expected) << c.name;
}

// CMYK and L*a*b* against float references written independently of the converters: within 1.
TEST(ColorManager, CMYKAndLabFollowTheirFloatReferences) {
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        const uint8_t c = uint8_t(rng()), m = uint8_t(rng()), y = uint8_t(rng()), k = uint8_t(rng());
        const Bytes out = convert({csCMYK, csRGB, 8, 8, 4, 3}, {{c, m, y, k}}, 1, Bytes(3));
        const uint8_t ink[3] = {c, m, y};
        for (int j = 0; j < 3; ++j) {
            // Black scales the light an ink lets through: ink 100 with black 50 gives 155 * 205 /
            // 255 = 124.6, and the converter's cut result 124 is within the tolerance.
            const double ref = (255.0 - ink[j]) * (255.0 - k) / 255.0;
            ASSERT_NEAR(out[size_t(j)], ref, 1.0) << int(c) << " " << int(m) << " " << int(y) << " " << int(k);
        }
        // The same through 16-bit samples.
        const Bytes wide = words({uint16_t(c * 257), uint16_t(m * 257), uint16_t(y * 257), uint16_t(k * 257)});
        // Multiplying by 257 repeats the byte in both halves, 255 becoming 65535, so the wide
        // sample stands for the same share of ink and should give nearly the same colour.
        const Bytes out16 = convert({csCMYK, csRGB, 16, 8, 4, 3}, {wide}, 1, Bytes(3));
        for (int j = 0; j < 3; ++j) ASSERT_NEAR(out16[size_t(j)], out[size_t(j)], 1.0);
    }
    // Lightness goes to three cube roots, then to XYZ, then through a matrix to RGB from 0 to 1.
    // Each matrix row sums to about 1, so a = b = 0 gives a grey: L* 50.2 yields fy 0.571, cube
    // 0.186 and byte 47, the mid case of the table test.
    auto labRef = [](double l, double a, double b, double rgb[3]) {
        // Above L* 8 every component takes the cube (white X = Y = Z = 1).
        const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
        const double x = fx * fx * fx, yy = fy * fy * fy, z = fz * fz * fz;
        rgb[0] = 2.998 * x - 1.458 * yy - 0.541 * z;
        rgb[1] = -0.952 * x + 1.893 * yy + 0.059 * z;
        rgb[2] = 0.099 * x - 0.198 * yy + 1.099 * z;
    };
    for (int i = 0; i < 2000; ++i) {
        // L* above the linear segment, where both forms agree.
        const uint8_t ls = uint8_t(30 + rng() % 226), as = uint8_t(88 + rng() % 80), bs = uint8_t(88 + rng() % 80);
        // Lightness samples span 30 to 255 and the other two 88 to 167, so L* runs from 11.8 to
        // 100, and a* and b* from -40 to 39.
        const Bytes out =
            convert({csCIELab, csRGB, 8, 8, 3, 3, coLabByteRange | coLabChromaOffset}, {{ls, as, bs}}, 1, Bytes(3));
        double rgb[3];
        labRef(ls / 2.55, as - 128.0, bs - 128.0, rgb);
        // Some of these colours fall outside RGB, so the reference is clamped to the byte range
        // before comparing.
        for (int j = 0; j < 3; ++j)
            ASSERT_NEAR(out[size_t(j)], std::clamp(rgb[j] * 255, 0.0, 255.0), 1.0)
                << int(ls) << " " << int(as) << " " << int(bs);
    }
}

// One manager serves the whole test, because the later steps depend on what an earlier preparation
// left in the tables.
TEST(ColorManager, YCbCrAndPhotoYCCFollowTheFormulas) {
    std::mt19937 rng(5);
    TColorManager cm;
    describe(cm, {csYCbCr, csRGB});
    for (int i = 0; i < 3000; ++i) {
        const uint8_t px[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        uint8_t out[3];
        cm.ConvertRow(px, out, 1);
        const double y = px[0], cb = px[1] - 128.0, cr = px[2] - 128.0;
        const double ref[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
        // Green adds two separately rounded table entries, each up to half a step off, so the
        // tolerance is wider than a single rounding would need.
        for (int j = 0; j < 3; ++j) ASSERT_NEAR(out[j], std::clamp(ref[j], 0.0, 255.0), 1.5);
    }
    // An entry is the factor times its index less 128, rounded: -128 * 1.402 gives -179, and -127
    // * 1.772 gives -225. The green tables hold the minus sign already, so their entries are
    // added: -128 * -0.714 gives 91.
    EXPECT_EQ(cm.CrToRedTable()[0], -179);
    EXPECT_EQ(cm.CbToBlueTable()[1], -225);
    EXPECT_EQ(cm.CrToGreenTable()[0], 91);
    EXPECT_EQ(cm.CbToGreenTable()[255], -44);
    // New weights wait for the next preparation.
    const float photo[] = {0.2125f, 0.7154f, 0.0721f};
    cm.SetYCbCrParameters(photo, 2, 2);
    // The new red weight would make this 2 * (1 - 0.2125) * -128, about -202; the old value shows
    // that SetYCbCrParameters leaves the tables as they were.
    EXPECT_EQ(cm.CrToRedTable()[0], -179);
    // Photo YCC is Kodak's fixed encoding, whatever the weights: chroma per stored luma step.
    cm.SetSourceColorScheme(csPhotoYCC);
    uint8_t out[3];
    const uint8_t px[3] = {0, 0, 0};
    // The new scheme raises the changed flag, so this row fills the tables anew; its own output is
    // not looked at.
    cm.ConvertRow(px, out, 1);
    // Each row is an index, then the entries of the red, the blue and the two green tables. Zero
    // chroma sits at 156 and 137 here, so entry 0 of the red table is -137 * 1.8215 / 1.3584 =
    // -184.
    const int32_t expected[][5] = {{0, -184, -255, 94, 49}, {128, -12, -46, 6, 9}, {255, 158, 162, -81, -31}};
    for (const auto& e : expected) {
        EXPECT_EQ(cm.CrToRedTable()[size_t(e[0])], e[1]);
        EXPECT_EQ(cm.CbToBlueTable()[size_t(e[0])], e[2]);
        EXPECT_EQ(cm.CrToGreenTable()[size_t(e[0])], e[3]);
        EXPECT_EQ(cm.CbToGreenTable()[size_t(e[0])], e[4]);
    }
    for (int i = 0; i < 1000; ++i) {
        const uint8_t p[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        cm.ConvertRow(p, out, 1);
        const double y = p[0], c1 = p[1] - 156.0, c2 = p[2] - 137.0;
        const double ref[3] = {y + 1.8215 / 1.3584 * c2, y - 0.4302726 / 1.3584 * c1 - 0.9271435 / 1.3584 * c2,
                               y + 2.2179 / 1.3584 * c1};
        for (int j = 0; j < 3; ++j) ASSERT_NEAR(out[j], std::clamp(ref[j], 0.0, 255.0), 1.5);
    }
}

TEST(ColorManager, GammaTable) {
    TColorManager cm;
    // Index and value of the default curve, 255 * (i / 255) ^ (1 / 2.2) rounded: 1 gives 20.54,
    // stored as 21, and 128 gives 186. Most picks are low, where the curve is steepest.
    const std::pair<int, int> entries[] = {{0, 0},    {1, 21},    {2, 28},    {4, 39},    {8, 53},
                                           {10, 59},  {16, 72},   {20, 80},   {30, 96},   {32, 99},
                                           {64, 136}, {128, 186}, {192, 224}, {254, 255}, {255, 255}};
    for (auto [i, v] : entries) EXPECT_EQ(cm.GammaTable()[size_t(i)], v) << i;
    cm.SetGamma(1.0f, 1.0f);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(cm.GammaTable()[size_t(i)], i);
    // Zeros select the defaults, 1.0 and 2.2, and the table is rebuilt at once, unlike the YCbCr
    // tables.
    cm.SetGamma(0, 0);
    EXPECT_FLOAT_EQ(cm.MainGamma(), 1.0f);
    EXPECT_FLOAT_EQ(cm.DisplayGamma(), 2.2f);
    EXPECT_EQ(cm.GammaTable()[1], 21);
    // A 4-bit curve fills only the first 16 entries.
    cm.SetSourceBitsPerSample(4);
    cm.SetTargetBitsPerSample(4);
    cm.SetGamma(1.0f, 2.2f);
    EXPECT_EQ(cm.GammaTable()[15], 15);
    // The curve now runs from 0 to 15 in index and value alike: index 1 gives 4.38, stored as 4.
    EXPECT_EQ(cm.GammaTable()[1], static_cast<uint8_t>(std::nearbyint(std::pow(1.0 / 15, 1 / 2.2) * 15)));
    // Entry 128 still holds the value of the earlier 8-bit curve, so whoever reads the table must
    // keep the index within the current depth.
    EXPECT_EQ(cm.GammaTable()[128], 186);
    // The source depth is still 4 here; raising the target depth alone is enough to get the 8-bit
    // curve back.
    cm.SetTargetBitsPerSample(8);
    cm.SetGamma(1.0f, 2.2f);
    EXPECT_EQ(cm.GammaTable()[1], 21);
    EXPECT_EQ(cm.GammaTable()[255], 255);
}

TEST(ColorManager, GrayAndColourPalettes) {
    TColorManager cm;
    // The palette size follows the target depth: 2 entries for 1 bit, 16 for 4 bits, and no more
    // than 256 for 16 bits.
    cm.SetTargetSamplesPerPixel(1);
    cm.SetTargetBitsPerSample(1);
    TPaletteEntries p = cm.CreateGrayscalePalette(false);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].rgbRed, 0);
    EXPECT_EQ(p[1].rgbBlue, 255);
    cm.SetTargetBitsPerSample(4);
    p = cm.CreateGrayscalePalette(false);
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(p[2].rgbGreen, 34);
    EXPECT_EQ(p[15].rgbGreen, 255);
    // The argument true turns the ramp round, as for images where 0 is white.
    p = cm.CreateGrayscalePalette(true);
    EXPECT_EQ(p[0].rgbRed, 255);
    EXPECT_EQ(p[15].rgbRed, 0);
    cm.TargetOptions = coApplyGamma;
    p = cm.CreateGrayscalePalette(false);
    // Gamma is applied to the finished grey: entry 1 of 16 is 17 before the table.
    EXPECT_EQ(p[1].rgbRed, cm.GammaTable()[17]);
    cm.TargetOptions = 0;
    cm.SetTargetBitsPerSample(16);
    EXPECT_EQ(cm.CreateGrayscalePalette(false).size(), 256u);

    cm.SetTargetBitsPerSample(8);
    const uint8_t bytes[] = {1, 2, 3};
    const void* one[] = {bytes};
    // For interleaved bytes, true takes the first one as blue and false takes it as red.
    p = cm.CreateColorPalette(one, pdInterleaved8x3, 1, true);
    EXPECT_EQ(p[0], (TRGBQuad{1, 2, 3, 0}));  // blue 1, green 2, red 3
    p = cm.CreateColorPalette(one, pdInterleaved8x3, 1, false);
    EXPECT_EQ(p[0], (TRGBQuad{3, 2, 1, 0}));
    const uint16_t w[] = {65535, 0, 0};
    const void* wide[] = {w};
    EXPECT_EQ(cm.CreateColorPalette(wide, pdInterleaved16x3, 1, true)[0].rgbRed, 255);
    EXPECT_EQ(cm.CreateColorPalette(wide, pdInterleaved16x3, 1, false)[0].rgbBlue, 255);
    std::vector<uint8_t> big(300 * 3, 7);
    const void* bigp[] = {big.data()};
    // The map has 300 colours, yet the palette stops at the 256 an 8-bit index can reach; a count
    // of zero gives an empty list.
    EXPECT_EQ(cm.CreateColorPalette(bigp, pdInterleaved8x3, 300, false).size(), 256u);
    EXPECT_TRUE(cm.CreateColorPalette(bigp, pdInterleaved8x3, 0, false).empty());
    // One bit of index into four: entries 0..14 black, 15 white.
    cm.SetSourceBitsPerSample(1);
    cm.SetTargetBitsPerSample(4);
    const uint8_t bw[] = {0, 0, 0, 255, 255, 255};
    const void* bwp[] = {bw};
    // A target index is scaled back to the two source colours and cut: 14 * 1 / 15 is 0, so only
    // index 15 reaches the second colour.
    p = cm.CreateColorPalette(bwp, pdInterleaved8x3, 2, false);
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(p[14].rgbRed, 0);
    EXPECT_EQ(p[15].rgbRed, 255);
    // A map of 16-bit indices is reduced to 256 entries by reading the map itself.
    cm.SetSourceBitsPerSample(16);
    cm.SetTargetBitsPerSample(8);
    // Each plane has a value for every 16-bit index. Red holds its own index, so an entry tells
    // where in the map it was read.
    std::vector<uint16_t> red(65536), green(65536), blue(65536);
    for (size_t i = 0; i < red.size(); ++i) red[i] = uint16_t(i);
    const void* planes[] = {red.data(), green.data(), blue.data()};
    p = cm.CreateColorPalette(planes, pdPlanar16x3, 65536, false);
    ASSERT_EQ(p.size(), 256u);
    EXPECT_EQ(p[1].rgbRed, 1);
    // This entry comes from the end of the map, 65535 reduced to 255. Taking the first 256 map
    // entries instead would give 255 of 65535, which is 0 as a byte.
    EXPECT_EQ(p[255].rgbRed, 255);
}
