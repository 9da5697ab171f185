// The transition effects: every style over a table of sizes and progress values with pictures
// whose pixels name their own place, and the worked examples of single styles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "slideshow/TVEffect.h"

namespace zv {
namespace {

constexpr uint32_t kOld = 0x55000000u, kNew = 0xAA000000u;

TFrameBitmap coded(int32_t w, int32_t h, uint32_t tag) {
    TFrameBitmap b(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.ScanLine(y)[x] = tag | (uint32_t(y) << 12) | uint32_t(x);
    return b;
}

TFrameBitmap frame(int32_t style, int32_t p, const TFrameBitmap& oldPic, const TFrameBitmap& newPic,
                   uint32_t pattern = 1234) {
    TFrameBitmap media(newPic.Width(), newPic.Height());
    TEffectRandom rand;
    rand.Fresh.Seed = 99;
    rand.Pattern = pattern;
    ComposeTransitionFrame(media, oldPic, newPic, style, p, rand);
    return media;
}

bool in(int32_t style, std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    for (auto [a, b] : ranges)
        if (style >= a && style <= b) return true;
    return false;
}

// Styles that mix the colours of both pictures in a pixel.
bool blends(int32_t style, int32_t p) {
    return style == 119 || style == 172 || (style == 168 && p >= 41 && p <= 59);
}
// Styles that move the old picture.
bool movesOld(int32_t style) {
    return in(style, {{129, 136}, {168, 168}});
}
// Styles that show the new picture only at its own place.
bool newInPlace(int32_t style) {
    return in(
        style,
        {{5, 6}, {11, 12}, {22, 23}, {28, 29}, {43, 46}, {53, 55}, {58, 118}, {124, 128}, {137, 167}, {169, 171}});
}
// Styles whose new part only grows with the progress.
bool reveals(int32_t style) {
    return in(style, {{5, 6},
                      {11, 12},
                      {22, 23},
                      {28, 29},
                      {43, 46},
                      {53, 55},
                      {58, 64},
                      {69, 75},
                      {80, 99},
                      {110, 118},
                      {128, 128},
                      {137, 138},
                      {143, 145},
                      {153, 167},
                      {169, 171}}) &&
           !in(style, {{65, 68}, {76, 79}, {100, 109}, {146, 152}});
}

struct Size {
    int32_t w, h;
};
struct TableCase {
    Size size;
    int32_t firstStyle, lastStyle;
};

class EveryStyle : public testing::TestWithParam<TableCase> {};

// The first pixel of a frame that breaks the rules of its style, as a text; empty when none does.
// The loop is plain code: it runs over millions of pixels per frame under the sanitizers.
std::string frameFault(int32_t style, int32_t p, const TFrameBitmap& f, const TFrameBitmap& oldPic,
                       const TFrameBitmap& newPic, std::vector<uint8_t>& shown) {
    const int32_t W = f.Width(), H = f.Height();
    const TColor32 *px = f.Bits(), *op = oldPic.Bits(), *np = newPic.Bits();
    const bool blend = p > 0 && p < 100 && blends(style, p), rolled = in(style, {{14, 15}, {31, 32}});
    const bool oldStays = !movesOld(style), newStays = newInPlace(style);
    auto fault = [&](const char* what, int32_t x, int32_t y) {
        return std::string(what) + " at " + std::to_string(x) + "," + std::to_string(y);
    };
    shown.assign(size_t(W) * size_t(H), 0);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            const TColor32 v = px[i];
            if (p == 0 && v != op[i]) return fault("not the old picture", x, y);
            if (p == 100 && v != np[i]) return fault("not the new picture", x, y);
            if (blend) {
                if (style == 168) continue;
                if (v >> 24 != kOld >> 24) return fault("fourth byte changed", x, y);
                for (int sh = 0; sh < 24; sh += 8) {
                    const uint32_t c = (v >> sh) & 0xFF, a = (op[i] >> sh) & 0xFF, b = (np[i] >> sh) & 0xFF;
                    if (c < std::min(a, b) || c > std::max(a, b)) return fault("blend outside both colours", x, y);
                }
                continue;
            }
            const uint32_t tag = v & 0xFF000000u, sx = v & 0xFFF, sy = (v >> 12) & 0xFFF;
            if (tag != kOld && tag != kNew) return fault("pixel of neither picture", x, y);
            shown[i] = tag == kNew;
            // The rolled edges of the unroll styles are shaded copies of the new picture.
            if (rolled) continue;
            if (int32_t(sx) >= W || int32_t(sy) >= H) return fault("pixel from outside the picture", x, y);
            const bool here = int32_t(sx) == x && int32_t(sy) == y;
            if (tag == kOld && oldStays && !here) return fault("old pixel moved", x, y);
            if (tag == kNew && newStays && !here) return fault("new pixel away from its place", x, y);
        }
    return {};
}

TEST_P(EveryStyle, FramesTakeEachPixelFromOneOfThePictures) {
    const auto [size, first, last] = GetParam();
    const int32_t W = size.w, H = size.h;
    const TFrameBitmap oldPic = coded(W, H, kOld), newPic = coded(W, H, kNew);
    const int32_t progress[] = {0, 1, 2, 49, 50, 51, 98, 99, 100};
    for (int32_t style = first; style <= last; ++style) {
        std::vector<uint8_t> shown, prev;
        // The diamond of style 166 is centred on (W div 2, H div 2): on an odd size its last
        // frames turn it inside out by a pixel, which shows the old picture there again.
        const bool oddDiamond = style == 166 && (W % 2 == 1 || H % 2 == 1);
        const bool monotonic = reveals(style) && !oddDiamond;
        for (int32_t p : progress) {
            const TFrameBitmap f = frame(style, p, oldPic, newPic);
            const std::string fault = frameFault(style, p, f, oldPic, newPic, shown);
            ASSERT_EQ(fault, "") << "style " << style << " progress " << p;
            if (monotonic && !prev.empty()) {
                const auto bad = std::mismatch(shown.begin(), shown.end(), prev.begin(),
                                               [](uint8_t now, uint8_t before) { return now >= before; });
                ASSERT_TRUE(bad.first == shown.end())
                    << "style " << style << " hid pixel " << (bad.first - shown.begin()) % W << ","
                    << (bad.first - shown.begin()) / W << " again at progress " << p;
            }
            prev = shown;
        }
    }
}

std::vector<TableCase> tableCases() {
    std::vector<TableCase> out;
    for (Size s : {Size{1, 1}, Size{2, 2}, Size{3, 7}, Size{17, 5}, Size{64, 48}, Size{48, 64}})
        out.push_back({s, 1, 172});
    // The full-HD size is split so that its parts run side by side.
    for (int32_t a = 1; a <= 172; a += 6) out.push_back({Size{1920, 1080}, a, std::min(a + 5, 172)});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EveryStyle, testing::ValuesIn(tableCases()),
                         [](const testing::TestParamInfo<TableCase>& param) {
                             const TableCase& c = param.param;
                             return std::to_string(c.size.w) + "x" + std::to_string(c.size.h) + "_" +
                                    std::to_string(c.firstStyle) + "_" + std::to_string(c.lastStyle);
                         });

// A checksum of a whole transition: the pixels of every frame in turn and the random state the
// frames leave behind, so that a faster way to draw a style that takes other numbers shows too.
struct FrameSums {
    uint64_t small, fullHd;
};

uint64_t transitionSum(int32_t style, int32_t w, int32_t h, const std::vector<int32_t>& progress) {
    const TFrameBitmap oldPic = coded(w, h, kOld), newPic = coded(w, h, kNew);
    TFrameBitmap media(w, h);
    TEffectRandom rand;
    rand.Fresh.Seed = 4321;
    rand.Pattern = 0x9E3779B9u;
    uint64_t sum = 0xCBF29CE484222325ull;
    for (int32_t p : progress) {
        ComposeTransitionFrame(media, oldPic, newPic, style, p, rand);
        const TColor32* px = media.Bits();
        for (int64_t i = 0; i < int64_t(w) * h; ++i) sum = (sum ^ px[i]) * 0x100000001B3ull;
        sum = (sum ^ rand.Fresh.Seed) * 0x100000001B3ull;
    }
    return sum;
}

// The sums of every style's frames as each style was first drawn: every frame of a transition at
// an odd small size, and frames spread over a transition at full HD.
constexpr FrameSums kFrameSums[kEffectCount + 1] = {
    {0, 0},
    {0x69f31b7a1c50e010ull, 0xebe83b87c827161eull},  // 1
    {0x1e7aadcd854578faull, 0xb9534b9044111caeull},  // 2
    {0xef9428b46d8294ebull, 0x70d01d2cd458f85eull},  // 3
    {0x0085f3db03d9f487ull, 0x3c81e4ad9ac0c1feull},  // 4
    {0x39564e3ff6154887ull, 0xafb9440615af389eull},  // 5
    {0x6477a3c27a154887ull, 0x8b9a377695af389eull},  // 6
    {0xbf96e0c671c72b5aull, 0x473831e2b0028f0eull},  // 7
    {0x97c1c982c26c6ca3ull, 0xbb96e534bf400eeeull},  // 8
    {0xaa8235298f071487ull, 0x21fae88ba5727c9eull},  // 9
    {0x542117fa456d69c2ull, 0x52bc53aebd81c63eull},  // 10
    {0x2b18a7b29c154887ull, 0x8a620d840baf389eull},  // 11
    {0xf43de49d31154887ull, 0x3afc3b6d05af389eull},  // 12
    {0x6c4d44b9d238776full, 0xbfe053f3dd23eabeull},  // 13
    {0x0659e30684ace275ull, 0x7c8856a3130358ceull},  // 14
    {0x178bb08a0106328bull, 0xa147ab14bcb9a2aeull},  // 15
    {0x6a0d146474934ae4ull, 0x71c4b0efae1b91deull},  // 16
    {0xd36b3348ae65c8feull, 0x47becb5823c528aeull},  // 17
    {0x54ae0d2bd5b9f887ull, 0xa05336d1adfbd89eull},  // 18
    {0x6237886b13351887ull, 0x1c5d8c4df5ac589eull},  // 19
    {0x9a2191b2714d8887ull, 0x9012b72a9409789eull},  // 20
    {0x6bc7eb7bd1e2e887ull, 0x482874190685189eull},  // 21
    {0x0586324ec1154887ull, 0x3db57e9519af389eull},  // 22
    {0x6f8b66bc7d154887ull, 0xa2380bef77af389eull},  // 23
    {0x4c74b789459f7887ull, 0x1857c2314dabb89eull},  // 24
    {0x23a8db4687911887ull, 0x9b36698c4de7f89eull},  // 25
    {0x4215d9dfc1bb8887ull, 0xfe55a8871395b89eull},  // 26
    {0x1d87ee376b0f5887ull, 0xd52a133a02e9189eull},  // 27
    {0x02705e341b154887ull, 0x7e96ff32bbaf389eull},  // 28
    {0x6657b446d5154887ull, 0x0630f919bbaf389eull},  // 29
    {0x2d1f6f32dbd94887ull, 0x8104cadca895189eull},  // 30
    {0xfeda2e459a0b0ad6ull, 0xcaf8f987400e0bbeull},  // 31
    {0xb7ad3a79c48ac4d0ull, 0x8ef20ce25c1469beull},  // 32
    {0xa2c82830c6630887ull, 0x2b22121474a0d89eull},  // 33
    {0xc528db640e9a2887ull, 0x76cbe6c8f9cc789eull},  // 34
    {0x531ced659ac841f8ull, 0x357056b5d510104eull},  // 35
    {0x921882d8a21d9f68ull, 0x6ec985823d2a154eull},  // 36
    {0x7c53c7e28a4160d2ull, 0x87c4b23853536bc7ull},  // 37
    {0x890da62a666d724eull, 0xf02fec2b85aa10c7ull},  // 38
    {0xc7391e3f2789da89ull, 0x1e6b02af7c9501bfull},  // 39
    {0x9588674b1fc82cb5ull, 0xa5b405f379ee03bfull},  // 40
    {0x68d4a9b33605f4c9ull, 0xf677963e3ca756f9ull},  // 41
    {0x30da6587a9d1a91dull, 0x8a33abd13fd6d1f9ull},  // 42
    {0xcbfd8b32bd154887ull, 0xbfe1f11546af389eull},  // 43
    {0xe605e55449154887ull, 0x0c156ee95aaf389eull},  // 44
    {0x735e602883154887ull, 0x3ddf567134af389eull},  // 45
    {0xcf5378083f154887ull, 0x15e3247154af389eull},  // 46
    {0x64ccf7e4201cdb5aull, 0xdc843ad00d2bef0eull},  // 47
    {0x675a2d372907fb5aull, 0xd329aea8fa9e4f0eull},  // 48
    {0xe83f253091149ca3ull, 0x627d83e04ffd6eeeull},  // 49
    {0x09d1be7f2b5afca3ull, 0xfbad51f1474e2eeeull},  // 50
    {0xcc85e545ccadd487ull, 0xda58a3a0e2311c9eull},  // 51
    {0x1d9cea6b6f9ba197ull, 0xe1b4eaac0edb8247ull},  // 52
    {0x3427f36adf154887ull, 0xa01890b5a0af389eull},  // 53
    {0x177f8a8173154887ull, 0x6a6718bb07af389eull},  // 54
    {0xa56fff41bb154887ull, 0xdfe53cf1b9af389eull},  // 55
    {0x98fad6c0ae9ee41bull, 0xb0e70058b8b9ad8eull},  // 56
    {0x2918e6aac745f97bull, 0x3186a05ab597745eull},  // 57
    {0xfeab045d75154887ull, 0x630842e158af389eull},  // 58
    {0x83f655f3a3154887ull, 0x0e364e0b1eaf389eull},  // 59
    {0x10bd520a0d154887ull, 0x0818b5eb2faf389eull},  // 60
    {0x57023bdeeb154887ull, 0x15e575ef05af389eull},  // 61
    {0x24ae6bced7154887ull, 0x350b7f2bf5af389eull},  // 62
    {0x99419fb2d1154887ull, 0x863078bcbfaf389eull},  // 63
    {0x0af1625b4c154887ull, 0xb852c5a685af389eull},  // 64
    {0x1e6fd524ad0f809bull, 0x09dcd7ddd7aacd2eull},  // 65
    {0x23f85b81c70f809bull, 0x8ff7a4d82faacd2eull},  // 66
    {0xed5e515baa0f809bull, 0xc7281a502baacd2eull},  // 67
    {0x5ef6a62f800f809bull, 0x2c5cbe5289aacd2eull},  // 68
    {0x57a87c465b154887ull, 0xf13c8d9bceaf389eull},  // 69
    {0xb8b035a737154887ull, 0x2cc1f5ceb0af389eull},  // 70
    {0x0b6b920415154887ull, 0xe7b4af12f1af389eull},  // 71
    {0xd05c0c8053154887ull, 0xd46387080faf389eull},  // 72
    {0x7fb8383d3b154887ull, 0x8436d9084faf389eull},  // 73
    {0x6f3505ed45154887ull, 0xe038229fa1af389eull},  // 74
    {0x2b284aa5db154887ull, 0xf4b5c98185af389eull},  // 75
    {0x474d8c57e7472847ull, 0x16b2b9e8c91b0a1eull},  // 76
    {0xbd821651dd472847ull, 0x21d9e988431b0a1eull},  // 77
    {0x35b084b038472847ull, 0xd0c59b73091b0a1eull},  // 78
    {0x902d8c8414472847ull, 0x169feb24f31b0a1eull},  // 79
    {0xaacbe0169f154887ull, 0x6c98847a3aaf389eull},  // 80
    {0x0870bbc16f154887ull, 0xdd4bd42bfaaf389eull},  // 81
    {0xe12c4825bf154887ull, 0xbf2858d30caf389eull},  // 82
    {0xaa1eae61bd154887ull, 0x0f6281b9dcaf389eull},  // 83
    {0x5e49cf92cd154887ull, 0x1de8c7f955af389eull},  // 84
    {0xfc6505a109154887ull, 0xfef53f1ccfaf389eull},  // 85
    {0x974be31176154887ull, 0xe5a1ee7febaf389eull},  // 86
    {0x094335d0c4154887ull, 0x317997f6f3af389eull},  // 87
    {0xadaa162b07154887ull, 0x54ea567085af389eull},  // 88
    {0x7ca9818331154887ull, 0x087527b9f1af389eull},  // 89
    {0x100a4a65a9154887ull, 0x6786689b2baf389eull},  // 90
    {0x40b9bac3ed154887ull, 0x4421e1962baf389eull},  // 91
    {0x3f32e5703e154887ull, 0x1fb600700daf389eull},  // 92
    {0xbb9c2d336e154887ull, 0x9ef97cc7b1af389eull},  // 93
    {0x56f8c0d66a154887ull, 0x8201002f59af389eull},  // 94
    {0x3c8d476a68154887ull, 0xe167defac7af389eull},  // 95
    {0xd13e29be68154887ull, 0x6c01c62931af389eull},  // 96
    {0xbf62a99e40154887ull, 0x12f36c93c5af389eull},  // 97
    {0x3fc10fd69e154887ull, 0x9bf9b5538aaf389eull},  // 98
    {0xec8acfac60154887ull, 0x35c7738f8daf389eull},  // 99
    {0xac5d2314fc489487ull, 0xf13e5be254ac7a2eull},  // 100
    {0xa9a815765c489487ull, 0xa745bd2432ac7a2eull},  // 101
    {0x643154ade3489487ull, 0xe8250f1cecac7a2eull},  // 102
    {0xb088394aee489487ull, 0xfa9452f682ac7a2eull},  // 103
    {0x0f4db84c06489487ull, 0xe9418897e9ac7a2eull},  // 104
    {0x1f3162f7d7489487ull, 0xab0a7bb4dfac7a2eull},  // 105
    {0x859d8f57f2489487ull, 0xbb8b8dacc5ac7a2eull},  // 106
    {0x81ed875b56489487ull, 0x64461c4638ac7a2eull},  // 107
    {0x5ee0d16392489487ull, 0xe62912bc92ac7a2eull},  // 108
    {0x757820e110489487ull, 0x7b65d7cdcdac7a2eull},  // 109
    {0x3f9dfbd473154887ull, 0xed3bb05de3af389eull},  // 110
    {0x8e3b38de4b154887ull, 0x8ff7df77f7af389eull},  // 111
    {0x8da6ddf8e1154887ull, 0x44a1d5a57baf389eull},  // 112
    {0x58556bc9b7154887ull, 0x509c5687bdaf389eull},  // 113
    {0xba5cb0a360154887ull, 0x69d06da91baf389eull},  // 114
    {0x5c10b50e7b154887ull, 0x605026e4c1af389eull},  // 115
    {0xccde79fa26154887ull, 0x6e50b487e9af389eull},  // 116
    {0x9bbdf3015a154887ull, 0xfacecd5c4daf389eull},  // 117
    {0x6ce904f604154887ull, 0xd6090b22daaf389eull},  // 118
    {0x9d7670c45f154887ull, 0x482ecf00a5af389eull},  // 119
    {0x32d8ea1d0a384bf3ull, 0x555b469c8f4d4bf1ull},  // 120
    {0x9100e5e41b8ba8feull, 0x985f221c3c8065b7ull},  // 121
    {0xe66e322985d3b05cull, 0x14ceafb321a4da31ull},  // 122
    {0x4e025148a6074dbbull, 0x843c06047e037081ull},  // 123
    {0x2d3981550be02bcfull, 0x620f3e2700516ec6ull},  // 124
    {0x3389d5ebefe02bcfull, 0x5c3e28e6ca516ec6ull},  // 125
    {0x7565c0ed0cfcf787ull, 0x35cf7a72d891961eull},  // 126
    {0x700ec28b06fcf787ull, 0xa2bbffbbe291961eull},  // 127
    {0xfe0d9abe28154887ull, 0xf8c172ad6baf389eull},  // 128
    {0x5ade57ed2f8c1949ull, 0x14a903ff3a6b109eull},  // 129
    {0x4e7da4bbc31c76ddull, 0xbfab5be34240f49eull},  // 130
    {0x242533dc133cb07cull, 0x601069500a7383aeull},  // 131
    {0x5048d91f0d6f9f52ull, 0x867f814179b2adbeull},  // 132
    {0x1068d940839ec887ull, 0x430dc7aa8f35f89eull},  // 133
    {0x537c2898b71e8887ull, 0x88a4820674ad389eull},  // 134
    {0x323bda42a4b71887ull, 0xf709dde64d13189eull},  // 135
    {0x6e32628bcfa31887ull, 0x7298cc66be93789eull},  // 136
    {0xd78e621469154887ull, 0xd0bf7b8ca5af389eull},  // 137
    {0x28165f9926154887ull, 0x0229b490f7af389eull},  // 138
    {0xf7772c6080154887ull, 0x01c80db48daf389eull},  // 139
    {0xbf613ae35c154887ull, 0xe2c43a938daf389eull},  // 140
    {0x6d8c216f3a154887ull, 0xbc09093b97af389eull},  // 141
    {0x5daa596acc154887ull, 0x210f8f0d8baf389eull},  // 142
    {0x359225efc7154887ull, 0xfae5f7fd00af389eull},  // 143
    {0x1e9d847df7154887ull, 0x27c169d5d6af389eull},  // 144
    {0x0186b0b952154887ull, 0x9a86c74462af389eull},  // 145
    {0xfbab1fe522154887ull, 0xc19f1e65a5af389eull},  // 146
    {0x2832e75f12154887ull, 0x9d1e3035d7af389eull},  // 147
    {0x7accaad550154887ull, 0x99492a8fa9af389eull},  // 148
    {0xb7f04444f0154887ull, 0x48c6cd401daf389eull},  // 149
    {0x5a12f07484154887ull, 0xcec479a685af389eull},  // 150
    {0x4d04bd1d69154887ull, 0x4f9c9617afaf389eull},  // 151
    {0x79e05d04d1154887ull, 0x0a9cc4bfa0af389eull},  // 152
    {0x5e3685ea3a154887ull, 0x8009049238af389eull},  // 153
    {0xa4de3ab9fb154887ull, 0xeedbfc8111af389eull},  // 154
    {0x115db1d0b5154887ull, 0xce75e0d3cfaf389eull},  // 155
    {0x99b5c3c230154887ull, 0xa56203985faf389eull},  // 156
    {0x421550a694154887ull, 0xd144126a73af389eull},  // 157
    {0x0791de0abf154887ull, 0x94fd07b469af389eull},  // 158
    {0x944f6e3e13154887ull, 0x63e0670865af389eull},  // 159
    {0xc2e665814d154887ull, 0xaa60fa0b73af389eull},  // 160
    {0x54cc25dcac154887ull, 0xc89066996faf389eull},  // 161
    {0x1d11421de9154887ull, 0x05b6d301b1af389eull},  // 162
    {0x7002fc1d31154887ull, 0x7654bfe869af389eull},  // 163
    {0x45c7131b61154887ull, 0x6369ad1ccdaf389eull},  // 164
    {0x20b0706f71154887ull, 0xbe1f059c69af389eull},  // 165
    {0xd10552a50c154887ull, 0x2e23e7c42baf389eull},  // 166
    {0xff6f1ab65d154887ull, 0x1b8cd34f55af389eull},  // 167
    {0xdefe8325c19e388bull, 0xe913644b6b0cc12eull},  // 168
    {0x0f2e4be445154887ull, 0x481faa20ceaf389eull},  // 169
    {0x43c84b1f76154887ull, 0x83feb19dc3af389eull},  // 170
    {0xebb988ae85154887ull, 0x9811926269af389eull},  // 171
    {0x9d7670c45f154887ull, 0x482ecf00a5af389eull},  // 172
};

class FrameSumGroup : public testing::TestWithParam<int32_t> {};

TEST_P(FrameSumGroup, EveryStyleDrawsTheFramesItAlwaysDrew) {
    std::vector<int32_t> everyFrame;
    for (int32_t p = 1; p <= 99; ++p) everyFrame.push_back(p);
    for (int32_t style = GetParam(); style <= std::min(GetParam() + 11, kEffectCount); ++style) {
        const uint64_t small = transitionSum(style, 203, 117, everyFrame);
        const uint64_t fullHd = transitionSum(style, 1920, 1080, {1, 13, 37, 50, 64, 88, 99});
        EXPECT_EQ(small, kFrameSums[style].small) << "style " << style;
        EXPECT_EQ(fullHd, kFrameSums[style].fullHd) << "style " << style;
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, FrameSumGroup, testing::Range(1, kEffectCount + 1, 12),
                         [](const testing::TestParamInfo<int32_t>& param) {
                             return "from_" + std::to_string(param.param);
                         });

TEST(EffectTable, NamesStylesAndLooksThemUp) {
    std::set<int32_t> procs;
    for (int32_t i = 1; i <= kEffectCount; ++i) {
        ASSERT_NE(TVEffects[i].Proc, nullptr) << i;
        ASSERT_NE(TVEffects[i].Name[0], '\0') << i;
    }
    EXPECT_STREQ(TVEffects[1].Name, "Expand from right");
    EXPECT_STREQ(TVEffects[172].Name, "Channel Mix");
    EXPECT_EQ(EffectByName("custom"), 0);
    EXPECT_EQ(EffectByName("expand FROM bottom"), 18);  // row 33 has the same name
    EXPECT_EQ(EffectByName("Expand in from top"), 25);
    EXPECT_EQ(EffectByName("Fade"), 119);
    EXPECT_EQ(EffectByName("No such effect"), -1);
}

TEST(EffectRoutines, GeneratorRegionListRampAndRotation) {
    TRandomGenerator g(0);
    EXPECT_EQ(g.Random(100), 0u);
    EXPECT_EQ(g.Random(1), 0u);
    EXPECT_EQ(g.Random(0), 0u);
    TRandomGenerator h(12345);
    for (int k = 0; k < 1000; ++k) ASSERT_LT(h.Random(7), 7u);

    TComplexRegion list;
    EXPECT_EQ(list.Bounds(), (TRect{INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX}));
    for (int32_t i = 0; i < 500; ++i) list.AddRect(i * 3, i % 7, i * 3 + 2, i % 7 + 1);
    EXPECT_EQ(list.Capacity(), 500);
    list.AddRect(-4, -4, 0, 0);
    EXPECT_EQ(list.Capacity(), 1000);
    const TRegion r = list.CreateRegion();
    EXPECT_EQ(r.Area(), 500 * 2 + 16);
    EXPECT_TRUE(r.Contains(3 * 10, 10 % 7));
    EXPECT_FALSE(r.Contains(3 * 10 + 2, 10 % 7));
    EXPECT_EQ(list.Bounds(), Rect(-4, -4, 1499, 7));
    list.Clear();
    EXPECT_TRUE(list.CreateRegion().IsEmpty());

    TFrameBitmap b(12, 2);
    b.Clear(Color32(100, 100, 100));
    ShadeColumnBand(b, 64, 0, 1);
    EXPECT_EQ(b.GetPixel(0, 0), Color32(100, 100, 100));
    ShadeColumnBand(b, 64, 1, 10);
    EXPECT_EQ(b.GetPixel(1, 1), Color32(36, 36, 36));
    EXPECT_EQ(b.GetPixel(0, 1), Color32(100, 100, 100));
    EXPECT_EQ(b.GetPixel(11, 1), Color32(100, 100, 100));
    TFrameBitmap rows(2, 12);
    rows.Clear(Color32(10, 10, 10));
    ShadeRowBand(rows, 64, 2, 10);
    EXPECT_EQ(rows.GetPixel(0, 11), Color32(0, 0, 0));  // the lowest row of the band is darkest
    EXPECT_EQ(rows.GetPixel(0, 1), Color32(10, 10, 10));

    // Angle 0 shifts by one pixel: destination (x, m) takes source (x + 1, m + 1), rows from the bottom.
    const TFrameBitmap src = coded(5, 4, kNew);
    TFrameBitmap dst = coded(5, 4, kOld);
    DrawRotated(dst, src, 2, 2, 0.0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const TColor32 want = x == 4 || y == 0 ? src.GetPixel(x, y) - kNew + kOld : src.GetPixel(x + 1, y - 1);
            EXPECT_EQ(dst.GetPixel(x, y), want) << x << "," << y;
        }
    std::vector<TPoint> pts = {{10, 0}};
    RotatePoints(pts, 0, 0, 3.14159265358979 / 2);
    EXPECT_EQ(pts[0], (TPoint{0, 10}));
}

// The turned copy, pixel by pixel by the sums that define it: destination (x, m), rows counted from
// the bottom, takes the source pixel at the upper halves of the 16.16 sums, where it lies inside;
// the others keep the old picture.
TFrameBitmap turnedByDefinition(const TFrameBitmap& src, int32_t CX, int32_t CY, double angle) {
    const int32_t W = src.Width(), H = src.Height();
    TFrameBitmap out = coded(W, H, kOld);
    const int64_t s = int64_t(std::trunc(std::sin(-angle) * 65536.0)),
                  c = int64_t(std::trunc(std::cos(-angle) * 65536.0));
    for (int32_t m = 0; m < H; ++m)
        for (int32_t x = 0; x < W; ++x) {
            const int64_t u = x + 1 - CX, v = m + 1 - CY;
            const int64_t sx = CX + ((u * c - v * s) >> 16), sm = CY + ((u * s + v * c) >> 16);
            if (sx >= 0 && sx < W && sm >= 0 && sm < H)
                out.ScanLine(H - 1 - m)[x] = src.ScanLine(H - 1 - int32_t(sm))[sx];
        }
    return out;
}

TEST(EffectRoutines, TurnedCopyTakesTheDefinedPixelAtEveryAngle) {
    // Angles from a fraction of a degree, where rows are copied in stretches, to nearly a half
    // turn, where the source runs backwards; pictures wide enough for several tiles.
    const double angles[] = {0.0, 0.002, -0.01, 0.05, -0.0625, 0.3, -1.2, 1.5707963, 2.5, 3.13, -3.1};
    for (auto [w, h] : {std::pair{97, 61}, std::pair{300, 203}}) {
        const TFrameBitmap oldPic = coded(w, h, kOld), newPic = coded(w, h, kNew);
        for (auto [cx, cy] : {std::pair{-1, -1}, std::pair{-1, h}, std::pair{w, -1}, std::pair{w / 2, h / 3}})
            for (double a : angles) {
                const TFrameBitmap want = turnedByDefinition(newPic, cx, cy, a);
                TFrameBitmap over = coded(w, h, kOld);
                DrawRotated(over, newPic, cx, cy, a);
                TFrameBitmap fused(w, h);
                fused.Clear(0x12345678u);
                DrawRotated(fused, newPic, cx, cy, a, &oldPic);
                for (int32_t y = 0; y < h; ++y) {
                    ASSERT_TRUE(std::equal(over.ScanLine(y), over.ScanLine(y) + w, want.ScanLine(y)))
                        << w << "x" << h << " about " << cx << "," << cy << " by " << a << ", row " << y;
                    ASSERT_TRUE(std::equal(fused.ScanLine(y), fused.ScanLine(y) + w, want.ScanLine(y)))
                        << w << "x" << h << " about " << cx << "," << cy << " by " << a << " over Under, row " << y;
                }
            }
    }
}

TEST(EffectRoutines, CopyThroughBothListsIsTheCopyThroughTheirIntersection) {
    const TFrameBitmap newPic = coded(83, 57, kNew);
    TRandomGenerator g(2024);
    auto coord = [&](int32_t n) { return int32_t(g.Random(uint32_t(n + 20))) - 10; };
    for (int trial = 0; trial < 40; ++trial) {
        TComplexRegion a, b;
        // Rectangles partly or wholly outside the picture, empty and touching ones among them.
        for (TComplexRegion* list : {&a, &b})
            for (uint32_t k = g.Random(30); k > 0; --k) {
                const int32_t l = coord(83), t = coord(57);
                list->AddRect(l, t, l + coord(30), t + coord(30));
            }
        const TRegion both = TRegion::Combine(a.CreateRegion(), b.CreateRegion(), TRegionOp::RGN_AND);
        TFrameBitmap want = coded(83, 57, kOld), got = coded(83, 57, kOld);
        if (!both.IsEmpty()) {
            want.SelectClipRgn(&both);
            want.CopyRect(0, 0, newPic, Rect(0, 0, 83, 57));
            want.SelectClipRgn(nullptr);
        }
        a.CopyThroughBoth(got, newPic, b);
        for (int32_t y = 0; y < 57; ++y)
            ASSERT_TRUE(std::equal(got.ScanLine(y), got.ScanLine(y) + 83, want.ScanLine(y))) << trial << ", row " << y;
    }
}

// Pixels of a frame that show the new picture.
int64_t newPixels(const TFrameBitmap& f) {
    int64_t n = 0;
    for (int64_t i = 0; i < int64_t(f.Width()) * f.Height(); ++i) n += (f.Bits()[i] & 0xFF000000u) == kNew;
    return n;
}
bool isNew(const TFrameBitmap& f, int32_t x, int32_t y) {
    return (f.GetPixel(x, y) & 0xFF000000u) == kNew;
}

TEST(EffectExamples, BlockCopies) {
    const int32_t W = 200, H = 100;
    const TFrameBitmap o = coded(W, H, kOld), n = coded(W, H, kNew);
    // Style 9 at 50: the middle half of the new picture stretched onto (-W/2, 3W/2), twice the width
    // centred on the picture; destination column x is offset x + 100 of 400 over 100 columns.
    TFrameBitmap f = frame(9, 50, o, n);
    for (int32_t x = 0; x < W; ++x) EXPECT_EQ(f.GetPixel(x, 10), n.GetPixel(50 + (2 * x + 201) / 8, 10)) << x;
    // Style 14 early: a roll of width X (X = 10 < W div 10 = 20), mirrored.
    f = frame(14, 5, o, n);
    EXPECT_EQ(f.GetPixel(9, 0), n.GetPixel(9, 0));
    EXPECT_FALSE(isNew(f, 20, 50));
    // Near the end the roll narrows to (W - X) div 2: X = 180 leaves 20 columns, a roll of 10.
    f = frame(14, 90, o, n);
    EXPECT_TRUE(isNew(f, 189, 50));
    EXPECT_FALSE(isNew(f, 190, 50));
    // Style 16 near the end stretches a strip of min(W - X, W div 10) columns.
    f = frame(16, 98, o, n);  // X = 196, a strip of 4 columns over 4 columns
    for (int32_t x = 196; x < W; ++x) EXPECT_EQ(f.GetPixel(x, 3), n.GetPixel(x, 3));
    // Style 54 at 1: only a thin outer frame of the new picture (X div 2 = 1 column, Y div 2 = 0 rows).
    f = frame(54, 1, o, n);
    EXPECT_EQ(newPixels(f), 2 * H);
    EXPECT_TRUE(isNew(f, 0, 50));
    EXPECT_TRUE(isNew(f, W - 1, 50));
    // Push right at 25: the old picture moved right by X, the new one's right part at the left.
    f = frame(129, 25, o, n);
    EXPECT_EQ(f.GetPixel(49, 7), n.GetPixel(199, 7));
    EXPECT_EQ(f.GetPixel(50, 7), o.GetPixel(0, 7));
    EXPECT_EQ(f.GetPixel(199, 7), o.GetPixel(149, 7));
}

TEST(EffectExamples, ClipRegions) {
    const int32_t W = 200, H = 100;
    const TFrameBitmap o = coded(W, H, kOld), n = coded(W, H, kNew);
    // Style 84 at 50 covers all but the corners, style 85 only the corners.
    TFrameBitmap a = frame(84, 50, o, n), b = frame(85, 50, o, n);
    EXPECT_TRUE(isNew(a, 100, 50) && isNew(a, 100, 0) && isNew(a, 0, 50));
    EXPECT_FALSE(isNew(a, 0, 0) || isNew(a, W - 1, H - 1));
    EXPECT_TRUE(isNew(b, 0, 0) && isNew(b, W - 1, 0) && isNew(b, 0, H - 1) && isNew(b, W - 1, H - 1));
    EXPECT_FALSE(isNew(b, 100, 50));
    // Style 64 is complete at X = W, style 60 fills every other bar in its first half.
    EXPECT_EQ(newPixels(frame(64, 99, o, n)) > 0, true);
    const TFrameBitmap bars = frame(60, 50, o, n);  // 2X = W: the first set of bars is full
    const int32_t B = std::min(W, H) / 50 + 1;
    for (int32_t y = 0; y < H; ++y) EXPECT_EQ(isNew(bars, 0, y), (y / B) % 2 == 0) << y;
    // Style 99 shows only the crossings of both bar patterns.
    const TFrameBitmap cross = frame(99, 25, o, n);
    const TFrameBitmap br = frame(86, 25, o, n), tl = frame(89, 25, o, n);
    for (int32_t y = 0; y < H; y += 3)
        for (int32_t x = 0; x < W; x += 3) EXPECT_EQ(isNew(cross, x, y), isNew(br, x, y) && isNew(tl, x, y));
    // Style 128: about half the squares at 50, and every square shown at 50 still shown at 60.
    const TFrameBitmap s50 = frame(128, 50, o, n), s60 = frame(128, 60, o, n);
    const double share = double(newPixels(s50)) / (W * H);
    EXPECT_GT(share, 0.35);
    EXPECT_LT(share, 0.65);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (isNew(s50, x, y)) {
                ASSERT_TRUE(isNew(s60, x, y));
            }
    // Styles 139 to 142 draw nothing while X (or Y) is 0.
    const TFrameBitmap o1 = coded(1, 1, kOld), n1 = coded(1, 1, kNew);
    for (int32_t s = 139; s <= 142; ++s) EXPECT_EQ(newPixels(frame(s, 10, o1, n1)), 0) << s;
    // Style 144 at 25: a quarter sector clockwise from twelve o'clock, short of its last wedge.
    const TFrameBitmap sweep = frame(144, 25, o, n);
    EXPECT_TRUE(isNew(sweep, 110, 10));
    EXPECT_TRUE(isNew(sweep, 190, 40));
    EXPECT_FALSE(isNew(sweep, 190, 55));
    EXPECT_FALSE(isNew(sweep, 90, 10));
}

TEST(EffectExamples, PixelEffects) {
    const int32_t W = 64, H = 48;
    TFrameBitmap o(W, H), n(W, H);
    o.Clear(Color32(10, 100, 201, 0x11));
    n.Clear(Color32(21, 50, 0, 0x22));
    // Fade at 50: w = 128, the floor of the mean.
    TFrameBitmap f = frame(119, 50, o, n);
    EXPECT_EQ(f.GetPixel(5, 5), Color32(15, 75, 100, 0x11));
    // Pixelate blends 5 % at 41 and 95 % at 59; none at 40 and 60.
    f = frame(168, 41, o, n);
    EXPECT_EQ(f.GetPixel(W / 2, H / 2), Color32(10 + (11 * MulDiv(256, 5, 100) >> 8), 100 - ((50 * 13 + 255) >> 8),
                                                201 - ((201 * 13 + 255) >> 8), 0x11));
    f = frame(168, 59, o, n);
    EXPECT_EQ(f.GetPixel(W / 2, H / 2) & 0xFFFFFF,
              Color32(10 + (11 * 243 >> 8), 100 + ((-50 * 243) >> 8), 201 + ((-201 * 243) >> 8)) & 0xFFFFFF);
    EXPECT_EQ(frame(168, 40, o, n).GetPixel(W / 2, H / 2), o.GetPixel(0, 0));
    EXPECT_EQ(frame(168, 60, o, n).GetPixel(W / 2, H / 2), n.GetPixel(0, 0));
    // Dissolve with one seed value gives the same pixels; more of them as the progress grows.
    const TFrameBitmap co = coded(W, H, kOld), cn = coded(W, H, kNew);
    EXPECT_TRUE(frame(169, 30, co, cn, 5).AsBitmap().SameContent(frame(169, 30, co, cn, 5).AsBitmap()));
    EXPECT_FALSE(frame(169, 30, co, cn, 5).AsBitmap().SameContent(frame(169, 30, co, cn, 6).AsBitmap()));
    EXPECT_LT(newPixels(frame(169, 30, co, cn)), newPixels(frame(169, 60, co, cn)));
    // Channel mix: one channel at 33 is wholly new, all three at 99.
    f = frame(172, 99, o, n);
    EXPECT_EQ(f.GetPixel(0, 0), n.GetPixel(0, 0) - 0x22000000u + 0x11000000u);
    f = frame(172, 33, o, n);
    int32_t changed = 0;
    for (int sh = 0; sh < 24; sh += 8)
        changed += ((f.GetPixel(0, 0) >> sh) & 0xFF) == ((n.GetPixel(0, 0) >> sh) & 0xFF);
    EXPECT_GE(changed, 1);
}

}  // namespace
}  // namespace zv
