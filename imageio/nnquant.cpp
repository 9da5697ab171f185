/*
 * Chooses a palette for a bitmap and then maps single colours to its indices. The constructor
 * first tries to list the exact colours of a 24-bit picture; if there are too many, it trains a
 * neural network for 128 colours or more and uses a histogram quantizer below that. Other bitmaps
 * get their own palette or a gray ramp. MapColor answers from whichever state the constructor left
 * behind. The network steps must run in order: initialise, learn, scale back, copy the palette,
 * and only then sort for searching.
 */
#include "imageio/nnquant.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>

#include "platform/pictor/pxquant.h"

namespace zv {

namespace {

// NeuQuant (A. Dekker, "Kohonen neural networks for optimal colour quantization", Network:
// Computation in Neural Systems 5, 1994), in integer fixed point: colours x16 while learning, the
// learning rate x1024, radial weights x256 x rate, the neighbour divisor 2^18.
constexpr int32_t kNetBiasShift = 4;
constexpr int32_t kBeta = 64;          // frequency gain of the closest neuron
// Equal to kBeta x 1024, the same factor that turns a frequency share into bias in
// NeuQuantContest, so the two accounts stay in proportion.
constexpr int32_t kBetaGamma = 65536;  // bias penalty of the closest neuron
constexpr int32_t kInitAlpha = 1024;
constexpr int32_t kRadiusBiasShift = 6;  // radius x64
constexpr int32_t kRadiusDecay = 30;
constexpr int32_t kRadBias = 256;
// kInitAlpha x kRadBias: dividing by it takes both scales out of a radial weight at once.
constexpr int32_t kAlphaRadBias = 262144;
constexpr int32_t kLearningCycles = 100;
// Above the largest possible distance of two colours, 3 x 255 = 765, so the first entry looked at
// is accepted.
constexpr int32_t kSearchStart = 1000;

}  // namespace

// The working state that the NeuQuant functions pass along. While learning, a neuron's place in
// Neurons is its place in the network, and neighbours are pulled together; NeuQuantBuildIndex
// later reorders them by green.
struct TNeuQuantNetwork {
    int32_t NeuronCount = 0;
    int32_t LastNeuron = 0;
    int32_t StartRadius = 0;
    int32_t StartRadiusScaled = 0;
    int32_t AlphaDecay = 0;
    int64_t PixelBytes = 0;
    int32_t SampleFactor = 1;
    std::vector<std::array<int32_t, 4>> Neurons;  // blue, green, red, position before sorting
    // For each green value, the position in the sorted Neurons where a search starts.
    std::array<int32_t, 256> GreenIndex{};
    std::vector<int32_t> Bias;
    std::vector<int32_t> Frequency;
    // Indexed by the distance from the winning neuron; rebuilt whenever the rate or radius decays.
    std::vector<int32_t> RadialWeights;
    int32_t Width = 0;
    int32_t Height = 0;
};

int32_t NeuQuantAutoSampleFactor(int64_t pixelCount) {
    // A small picture is sampled whole. Above that the factor grows with size: 150000 pixels give
    // 13 + 2 = 15, about one pixel in 15.
    if (pixelCount < 2000) return 1;
    // Halves go to the even neighbour (8.5 gives 8), as the default rounding mode does.
    const double f = std::nearbyint(static_cast<double>(pixelCount - 2000) * 13.0 / 148000.0 + 2.0);
    if (f < 1) return 1;
    if (f > 30) return 30;
    return static_cast<int32_t>(f);
}

namespace {

void NeuQuantInit(TNeuQuantNetwork& net, int32_t width, int32_t height, int32_t quality, int32_t nColors) {
    net.Width = width;
    net.Height = height;
    // Quality -1 means automatic. Otherwise 100 gives factor 1, 75 gives 7 + 1 = 8 and 0 gives 30;
    // the clamp below catches qualities outside 0 to 100.
    if (quality == -1)
        net.SampleFactor = NeuQuantAutoSampleFactor(int64_t(width) * height);
    else
        net.SampleFactor = static_cast<int32_t>((100.0 - quality) / 100.0 * 29.0) + 1;
    net.SampleFactor = std::clamp(net.SampleFactor, 1, 30);
    const int32_t n = nColors;
    net.NeuronCount = n;
    net.LastNeuron = n - 1;
    net.StartRadius = n / 8;
    net.StartRadiusScaled = net.StartRadius << kRadiusBiasShift;
    net.Neurons.assign(static_cast<size_t>(n), {0, 0, 0, 0});
    net.Bias.assign(static_cast<size_t>(n), 0);
    net.Frequency.assign(static_cast<size_t>(n), 65536 / n);
    // At least one entry, so the table is not empty when fewer than 8 colours make the radius 0.
    net.RadialWeights.assign(static_cast<size_t>(std::max(net.StartRadius, 1)), 0);
    net.PixelBytes = int64_t(width) * height * 3;
    for (int32_t i = 0; i < n; ++i) {
        // Spreads the neurons evenly along the gray diagonal in x16 units: with 256 of them,
        // neuron i starts at 16 x i, the last at 4080.
        const int32_t v = (i << (kNetBiasShift + 8)) / n;
        net.Neurons[static_cast<size_t>(i)] = {v, v, v, 0};
    }
}

// Finds the closest neuron (bookkeeping of frequency and bias) and returns the biased winner.
int32_t NeuQuantContest(TNeuQuantNetwork& net, int32_t b, int32_t g, int32_t r) {
    int32_t bestDist = INT32_MAX, bestBiasDist = INT32_MAX;
    int32_t nearest = -1, winner = -1;
    for (int32_t i = 0; i < net.NeuronCount; ++i) {
        const auto& n = net.Neurons[static_cast<size_t>(i)];
        const int32_t dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
        if (dist < bestDist) {
            bestDist = dist;
            nearest = i;
        }
        // An arithmetic shift keeps the sign of a negative bias.
        const int32_t biasDist = dist - (net.Bias[static_cast<size_t>(i)] >> 12);
        if (biasDist < bestBiasDist) {
            bestBiasDist = biasDist;
            winner = i;
        }
        // Every neuron loses 1/1024 of its frequency and gains the loss as bias: a frequency of
        // 2048 drops by 2 and the bias rises by 2048.
        const int32_t share = net.Frequency[static_cast<size_t>(i)] >> 10;
        net.Frequency[static_cast<size_t>(i)] -= share;
        net.Bias[static_cast<size_t>(i)] += share * 1024;
    }
    // The unbiased nearest neuron pays for the win, even when another one is returned to be moved.
    net.Frequency[static_cast<size_t>(nearest)] += kBeta;
    net.Bias[static_cast<size_t>(nearest)] -= kBetaGamma;
    return winner;
}

// Moves the winner toward the sample by alpha/1024 of the gap: from 1600 toward 800 with alpha 512
// it lands on 1200. At the starting alpha it lands on the sample itself.
void NeuQuantAlterSingle(TNeuQuantNetwork& net, int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r) {
    auto& n = net.Neurons[static_cast<size_t>(i)];
    n[0] -= ((n[0] - b) * alpha) / kInitAlpha;
    n[1] -= ((n[1] - g) * alpha) / kInitAlpha;
    n[2] -= ((n[2] - r) * alpha) / kInitAlpha;
}

void MoveNeuron(std::array<int32_t, 4>& n, int64_t a, int32_t b, int32_t g, int32_t r) {
    n[0] -= static_cast<int32_t>((a * (n[0] - b)) / kAlphaRadBias);
    n[1] -= static_cast<int32_t>((a * (n[1] - g)) / kAlphaRadBias);
    n[2] -= static_cast<int32_t>((a * (n[2] - r)) / kAlphaRadBias);
}

void NeuQuantAlterNeighbours(TNeuQuantNetwork& net, int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r) {
    // Both bounds are exclusive, so -1 and NeuronCount keep the walk inside the network.
    const int32_t lo = std::max(i - rad, -1);
    const int32_t hi = std::min(i + rad, net.NeuronCount);
    // Starts at distance 1, since the winner has been moved already. The farthest neighbour is rad
    // - 1 away, which is the last weight built.
    int32_t j = i + 1, k = i - 1, m = 1;
    while (j < hi || k > lo) {
        const int64_t a = net.RadialWeights[static_cast<size_t>(m++)];
        if (j < hi) MoveNeuron(net.Neurons[static_cast<size_t>(j++)], a, b, g, r);
        if (k > lo) MoveNeuron(net.Neurons[static_cast<size_t>(k--)], a, b, g, r);
    }
}

// The weight falls off with the square of the distance: with rad 4 and alpha 1024, distance 2
// gives 1024 x 192 = 196608, three quarters of kAlphaRadBias. With rad 0 the loop does not run, so
// nothing is divided by zero.
void BuildRadialWeights(TNeuQuantNetwork& net, int32_t alpha, int32_t rad) {
    const int64_t rad2 = int64_t(rad) * rad;
    for (int32_t i = 0; i < rad; ++i)
        net.RadialWeights[static_cast<size_t>(i)] =
            static_cast<int32_t>(alpha * (((rad2 - int64_t(i) * i) * kRadBias) / rad2));
}

void NeuQuantLearn(TNeuQuantNetwork& net, const std::function<const uint8_t*(int32_t)>& row) {
    // Sparser sampling gets a larger divisor and so a slower decay: 30 at factor 1, 39 at factor
    // 30.
    net.AlphaDecay = 30 + (net.SampleFactor - 1) / 3;
    const int64_t sampleCount = net.PixelBytes / (3 * net.SampleFactor);
    int64_t decayEvery = sampleCount / kLearningCycles;
    // Fewer than 100 samples would give 0 here and a modulo by zero in the loop.
    if (decayEvery == 0) decayEvery = 1;
    int32_t alpha = kInitAlpha;
    int32_t radius = net.StartRadiusScaled;
    int32_t rad = radius >> kRadiusBiasShift;
    // A radius of 1 reaches no neighbour, so it is treated as none.
    if (rad <= 1) rad = 0;
    BuildRadialWeights(net, alpha, rad);
    int64_t step;
    // The step is a prime that does not divide the byte count, so it shares no factor with the
    // pixel count either, and the walk scatters over the picture without soon coming back to the
    // same pixels.
    if (net.PixelBytes % 499 != 0)
        step = 499;
    else if (net.PixelBytes % 491 != 0)
        step = 491;
    else if (net.PixelBytes % 487 != 0)
        step = 487;
    else
        step = 503;
    const int64_t pixels = int64_t(net.Width) * net.Height;
    int64_t pos = 0;
    for (int64_t k = 1; k <= sampleCount; ++k) {
        int64_t y = pos / net.Width;
        // One subtraction per step does not bring pos back into a picture smaller than the step.
        // In a 10 x 10 picture the second pos is 399, and its row 39 wraps to 9.
        if (y >= net.Height) y %= net.Height;
        const int64_t x = pos % net.Width;
        const uint8_t* p = row(static_cast<int32_t>(y)) + x * 3;
        const int32_t b = p[0] << kNetBiasShift, g = p[1] << kNetBiasShift, r = p[2] << kNetBiasShift;
        const int32_t j = NeuQuantContest(net, b, g, r);
        NeuQuantAlterSingle(net, alpha, j, b, g, r);
        if (rad != 0) NeuQuantAlterNeighbours(net, rad, j, b, g, r);
        pos += step;
        if (pos >= pixels) pos -= pixels;
        if (k % decayEvery == 0) {
            // Rate and radius shrink by a fraction of themselves, so early samples shape the
            // network and later ones refine it: alpha goes from 1024 to 990 at divisor 30.
            alpha -= alpha / net.AlphaDecay;
            radius -= radius / kRadiusDecay;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1) rad = 0;
            BuildRadialWeights(net, alpha, rad);
        }
    }
}

// Brings the colours back to 0..255. Learning moves a neuron toward samples but not past them, so
// no value leaves that range, and green can index a 256-entry table. The position is noted here
// because the sort will lose it.
void NeuQuantUnbias(TNeuQuantNetwork& net) {
    for (int32_t i = 0; i < net.NeuronCount; ++i) {
        auto& n = net.Neurons[static_cast<size_t>(i)];
        n[0] >>= kNetBiasShift;
        n[1] >>= kNetBiasShift;
        n[2] >>= kNetBiasShift;
        n[3] = i;
    }
}

// Must run before NeuQuantBuildIndex: palette order is the order before sorting, which is what the
// noted positions refer to.
void NeuQuantGetColorMap(const TNeuQuantNetwork& net, TRGB* palette) {
    for (int32_t i = 0; i < net.NeuronCount; ++i) {
        const auto& n = net.Neurons[static_cast<size_t>(i)];
        palette[i] = TRGB{static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2])};
    }
}

// Sorts by green with a selection sort and fills GreenIndex on the way. Sorted greens 10, 10, 10,
// 20 give start 0 for greens up to 9, (0 + 3) / 2 = 1 for 10, and 3 from 11 on.
void NeuQuantBuildIndex(TNeuQuantNetwork& net) {
    int32_t lastGreen = 0, runStart = 0;
    const int32_t n = net.NeuronCount;
    for (int32_t i = 0; i < n; ++i) {
        int32_t smallPos = i;
        int32_t smallVal = net.Neurons[static_cast<size_t>(i)][1];
        for (int32_t j = i + 1; j < n; ++j) {
            if (net.Neurons[static_cast<size_t>(j)][1] < smallVal) {
                smallPos = j;
                smallVal = net.Neurons[static_cast<size_t>(j)][1];
            }
        }
        if (smallPos != i) std::swap(net.Neurons[static_cast<size_t>(i)], net.Neurons[static_cast<size_t>(smallPos)]);
        if (smallVal != lastGreen) {
            net.GreenIndex[static_cast<size_t>(lastGreen)] = (runStart + i) / 2;
            for (int32_t c = lastGreen + 1; c < smallVal; ++c) net.GreenIndex[static_cast<size_t>(c)] = i;
            lastGreen = smallVal;
            runStart = i;
        }
    }
    net.GreenIndex[static_cast<size_t>(lastGreen)] = (runStart + net.LastNeuron) / 2;
    for (int32_t c = lastGreen + 1; c < 256; ++c) net.GreenIndex[static_cast<size_t>(c)] = net.LastNeuron;
}

// Walks up and down from the start position in turn. The green difference alone is a lower bound
// of the full distance, and the list is sorted by green, so the first entry that is too far in
// green ends its side. Blue and then red are added only while the sum can still win.
int32_t NeuQuantSearch(const TNeuQuantNetwork& net, int32_t b, int32_t g, int32_t r) {
    int32_t bestDist = kSearchStart, best = -1;
    const int32_t n = net.NeuronCount;
    int32_t i = net.GreenIndex[static_cast<size_t>(g)];
    int32_t j = i - 1;
    while (i < n || j >= 0) {
        if (i < n) {
            const auto& p = net.Neurons[static_cast<size_t>(i)];
            int32_t d = p[1] - g;
            if (d >= bestDist) {
                i = n;
            } else {
                ++i;
                // The difference is negative when g lies above the green of the entry, as for
                // greens beyond the last neuron.
                d = std::abs(d) + std::abs(p[0] - b);
                if (d < bestDist) {
                    d += std::abs(p[2] - r);
                    if (d < bestDist) {
                        bestDist = d;
                        best = p[3];
                    }
                }
            }
        }
        if (j >= 0) {
            const auto& p = net.Neurons[static_cast<size_t>(j)];
            int32_t d = g - p[1];
            if (d >= bestDist) {
                j = -1;
            } else {
                --j;
                d = std::abs(d) + std::abs(p[0] - b);
                if (d < bestDist) {
                    d += std::abs(p[2] - r);
                    if (d < bestDist) {
                        bestDist = d;
                        best = p[3];
                    }
                }
            }
        }
    }
    return best;
}

}  // namespace

// The packed form has blue in the low byte, as Pack makes it. Of equal entries the first is
// returned.
int32_t FindPaletteColor(const TRGB* palette, int32_t count, uint32_t packed) {
    const TRGB c{static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>((packed >> 8) & 0xFF),
                 static_cast<uint8_t>((packed >> 16) & 0xFF)};
    for (int32_t i = 0; i < count; ++i)
        if (palette[i] == c) return i;
    return -1;
}

namespace {

inline uint32_t Pack(TRGB c) {
    return uint32_t(c.b) | (uint32_t(c.g) << 8) | (uint32_t(c.r) << 16);
}

// The distinct colours of a px24RGB bitmap in order of first appearance, or false when there are
// more than nColors of them.
bool BuildExactPalette(const TPXBitmap& bitmap, int32_t nColors, std::vector<TRGB>& table) {
    table.clear();
    if (bitmap.PixelFormat() != px24RGB || nColors <= 0) return false;
    table.reserve(static_cast<size_t>(nColors));
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* p = bitmap.GetScanline(y);
        TRGB last{};
        bool haveLast = false;
        for (int32_t x = 0; x < bitmap.Width(); ++x, p += 3) {
            const TRGB c{p[0], p[1], p[2]};
            // Runs of one colour are common; they need one search.
            if (haveLast && c == last) continue;
            last = c;
            haveLast = true;
            if (FindPaletteColor(table.data(), static_cast<int32_t>(table.size()), Pack(c)) >= 0) continue;
            // Checked after the search has failed, so exactly nColors distinct colours still
            // succeed and one more gives up at once, leaving the table empty.
            if (static_cast<int32_t>(table.size()) == nColors) {
                table.clear();
                return false;
            }
            table.push_back(c);
        }
    }
    return true;
}

}  // namespace

TPXQuantizer::TPXQuantizer(const TPXBitmap& bitmap, TRGB* palette, int32_t paletteLength, int32_t nColors,
                           int32_t quality)
    : NColors(std::clamp(nColors, 1, std::max(paletteLength, 1))), bitmap_(bitmap) {
    GrayScale = bitmap.IsGrayScale();
    if (!GrayScale && bitmap.PixelFormat() == px24RGB) {
        if (BuildExactPalette(bitmap, NColors, exact_)) {
            exactValid_ = true;
            // Palette entries beyond the exact colours are left as the caller had them.
            std::copy(exact_.begin(), exact_.end(), palette);
            return;
        }
        Method = NColors >= 128 ? 0 : 1;
        if (Method == 0) {
            network_ = std::make_unique<TNeuQuantNetwork>();
            TNeuQuantNetwork& net = *network_;
            NeuQuantInit(net, bitmap.Width(), bitmap.Height(), quality, NColors);
            NeuQuantLearn(net, [&bitmap](int32_t y) { return bitmap.GetScanline(y); });
            NeuQuantUnbias(net);
            NeuQuantGetColorMap(net, palette);
            NeuQuantBuildIndex(net);
        } else {
            hist_ = std::make_unique<THistQuantizer>(bitmap, palette, NColors);
        }
    } else if (bitmap.PixelFormat() == px8Palette) {
        for (int32_t i = 0; i < NColors; ++i) palette[i] = bitmap.GetPaletteColor(i);
    } else {
        for (int32_t i = 0; i < NColors; ++i) {
            // An even ramp from black: 16 colours give 0, 16, up to 240. The cap matters only
            // above 256 colours.
            const auto v = static_cast<uint8_t>(std::min(255.0, 256.0 / NColors * i));
            palette[i] = TRGB{v, v, v};
        }
    }
}

// Defined here, where TNeuQuantNetwork is a complete type and can be destroyed.
TPXQuantizer::~TPXQuantizer() = default;

// The exact table is asked first and gives -1 for a colour the bitmap did not contain.
int32_t TPXQuantizer::MapColor(TRGB color) const {
    if (exactValid_) return FindPaletteColor(exact_.data(), static_cast<int32_t>(exact_.size()), Pack(color));
    // Red stands for the gray level: with 16 colours, 200 gives index 12, whose ramp value is 192.
    if (GrayScale) return (color.r * NColors) / 256;
    if (network_) return NeuQuantSearch(*network_, color.b, color.g, color.r);
    if (hist_) return hist_->MapColor(color);
    if (bitmap_.PixelFormat() == px8Palette) {
        const int32_t used = bitmap_.PaletteUsed();
        for (int32_t i = 0; i < used; ++i)
            if (bitmap_.GetPaletteColor(i) == color) return i;
        // One past the last used entry tells that no entry matches.
        return used;
    }
    return 0;
}

}  // namespace zv
