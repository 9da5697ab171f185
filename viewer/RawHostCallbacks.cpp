// The RAW library's host callbacks. The floating-point environment is kept for the library across
// each call: a callback may change rounding or raise flags, and the library finds its own setting
// again when the callback returns.

#include "viewer/RawHostCallbacks.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/system/statushooks.h"
#include "viewer/globalUnit.h"

namespace zv {

// Answers the RAW library's calls during a decode. MakeRawHostCallbacks fills the table the
// library calls through; the histogram, level, tone curve and tone record slots hand the work to
// the host's own method when one is set, and otherwise use the rules here or a plain default.
// Counts gathered by the histogram slot are in the layout the level slot reads. The tone record
// slot may change the tone globals, which the next tone curve reads, so these slots share
// process-wide state without a lock.
TFpuScope::TFpuScope(bool MaskExceptions) {
    if (MaskExceptions)
        std::feholdexcept(&saved_);
    else
        std::fegetenv(&saved_);
}

TFpuScope::~TFpuScope() {
    // Restores the saved environment without raising anything, so flags set inside the scope are
    // dropped.
    std::fesetenv(&saved_);
}

float RawToneGamma = 0.45f;
float RawToneContrast = 1.0f;
float RawToneBrightness = 0.0f;
uint8_t RawTransferBuffer[kRawTransferBufferSize];

namespace {

// Rounds half to even, the way the program rounds everywhere.
int64_t roundEven(double v) {
    // nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5 gives
    // 4.
    return static_cast<int64_t>(std::nearbyint(v));
}

}  // namespace

void RawDecodeProgress(int32_t /*Stage*/, int32_t Total, int32_t Done, void* User, const char* Caption) {
    TFpuScope fpu;
    // User is only tested here, never read: a null one silences the progress reports.
    if (!User) return;
    if (Total == 0) {
        ShowStatusText("RAW解读完成");
    } else if (Done <= 2) {
        ShowStatusText("");
    } else {
        // Done 50 of Total 200 shows 25 percent.
        ShowProgress(static_cast<int32_t>(roundEven(static_cast<double>(Done) / Total * 100.0)),
                     Caption ? Caption : "");
    }
}

void RawHostCallback1(int32_t, int32_t, int32_t, void*, const char*) {
    TFpuScope fpu;
}

void RawReceiveBuffer(const void* Source) {
    // Copies the full 131072 bytes whatever the library filled, so Source must be at least that
    // long. A null Source leaves the previous block in place.
    if (Source) std::memcpy(RawTransferBuffer, Source, sizeof RawTransferBuffer);
}

void RawHistogramCallback(const TRawHostCallbacks* Host, uint32_t* Histogram, int32_t Extra, int32_t Flip,
                          int32_t Width, int32_t Height, int32_t Channels, int32_t Mode, const uint16_t* Pixels) {
    TFpuScope fpu;
    if (Host && Host->HistogramMethod.Code) {
        Host->HistogramMethod.Code(Host->HistogramMethod.Object, Histogram, Extra, Flip, Width, Height, Channels, Mode,
                                   Pixels);
        return;
    }
    // Counts are added to what the bins already hold; nothing here clears them.
    if (!Histogram || !Pixels || Width <= 0 || Height <= 0) return;
    // Each pixel takes four 16-bit values, so a higher channel count would read into the next
    // pixel.
    if (Channels > 4) Channels = 4;
    int32_t thirdW = Width / 3;
    int32_t thirdH = Height / 3;
    if (Flip == 5 || Flip == 6) std::swap(Width, Height);
    // Mode 2 measures the centre on the exchanged sides, while mode 1 keeps the thirds of the
    // sides as passed; the two differ only for Flip 5 or 6.
    if (Mode == 2) {
        thirdW = Width / 3;
        thirdH = Height / 3;
    }
    const uint16_t* p = Pixels;
    for (int32_t r = 0; r < Height; ++r) {
        if (r % 8 == 0 && Host && Host->Progress) Host->Progress(1, Height, r, Host->User, "Making Histogram");
        // The pixel pointer moves in the loop header so that the continue below still steps over a
        // skipped pixel.
        for (int32_t c = 0; c < Width; ++c, p += 4) {
            if (Mode == 1 || Mode == 2) {
                // Only the middle of the picture counts: with Width 300, columns 100 to 200
                // inclusive.
                if (r < thirdH || r > 2 * thirdH || c < thirdW || c > 2 * thirdW) continue;
                uint16_t top = 0;
                for (int32_t k = 0; k < Channels; ++k) top = std::max(top, p[k]);
                // One shared block of bins takes the brightest channel; the shift maps 0..65535
                // onto bins 0..8191.
                ++Histogram[top >> 3];
            } else {
                // Each channel has its own block, so Histogram needs Channels times 8192 entries.
                for (int32_t k = 0; k < Channels; ++k) ++Histogram[k * kRawHistogramBins + (p[k] >> 3)];
            }
        }
    }
}

uint16_t HistogramChannelStats(const uint32_t* Bins, float Fraction) {
    int32_t last = 0;
    uint64_t total = 0;
    for (int32_t i = 0; i < kRawHistogramBins; ++i) {
        total += Bins[i];
        if (Bins[i] > 0) last = i;
    }
    // The limit is a share of half the samples. With 100 samples in bin 6000, 900 in bin 5000 and
    // Fraction 0.25, it is 125; the scan down passes it at bin 5000 and returns 5001. An empty
    // histogram never exceeds its limit of 0 and gives 0.
    const double limit = static_cast<double>(roundEven(static_cast<double>(total >> 1) * Fraction));
    uint64_t sum = 0;
    for (int32_t i = last; i >= 0; --i) {
        sum += Bins[i];
        if (static_cast<double>(sum) > limit) return static_cast<uint16_t>(i == last ? 8191 : i + 1);
    }
    return 0;
}

uint16_t HistogramClipLevels(const uint32_t* Bins, float Fraction) {
    constexpr int32_t top = kRawHistogramBins - 1;
    uint64_t total = 0;
    for (int32_t i = 0; i <= top; ++i) total += Bins[i];
    // A twentieth of all samples, bin 0 included, is passed over at each end. With 200 samples in
    // bin 100, 600 in 1000 and 200 in 4000, q is 50, low is 100, high is 4000 and the median is
    // 1000. Fraction 0.25 of the 800 samples from the median up gives a limit of 200, which bin
    // 4000 only equals, so the result is 1000.
    const uint64_t q = total / 20;
    int32_t low = 1;
    uint64_t sum = 0;
    for (int32_t i = 1; i <= top; ++i) {
        sum += Bins[i];
        low = i;
        if (sum > q) break;
    }
    // Bin 8191 is left out of the scan unless low itself ended there, as it does when bins 1 and
    // up are empty.
    int32_t high = low == top ? top : top - 1;
    sum = 0;
    for (int32_t i = high; i >= low; --i) {
        sum += Bins[i];
        high = i;
        if (sum > q) break;
    }
    uint64_t mid = 0;
    for (int32_t i = low; i <= high; ++i) mid += Bins[i];
    int32_t median = low;
    sum = 0;
    for (int32_t i = low; i <= top; ++i) {
        sum += Bins[i];
        median = i;
        if (sum > (mid >> 1)) break;
    }
    const int32_t e = high > top - 1 ? high : top - 1;
    uint64_t upper = 0;
    for (int32_t i = median; i <= e; ++i) upper += Bins[i];
    const double limit = static_cast<double>(roundEven(static_cast<double>(upper) * Fraction));
    sum = 0;
    for (int32_t i = e; i >= 0; --i) {
        sum += Bins[i];
        // A limit already passed in bin 8190 is reported as the top level, 8191.
        if (static_cast<double>(sum) > limit) return static_cast<uint16_t>(i == top - 1 ? top : i);
    }
    return 0;
}

uint16_t RawHostCallback5(const TRawHostCallbacks* Host, const uint32_t* Histogram, int32_t Extra1, int32_t Extra2,
                          int32_t Channels, int32_t Mode, float Fraction) {
    TFpuScope fpu;
    if (Host && Host->LevelMethod.Code)
        return Host->LevelMethod.Code(Host->LevelMethod.Object, Histogram, Extra1, Extra2, Channels, Mode, Fraction);
    if (!Histogram) return 0;
    switch (Mode) {
        case 1:
            return HistogramClipLevels(Histogram, Fraction);
        case 2:
            return HistogramChannelStats(Histogram, Fraction);
        case 3: {
            int32_t best = 0;
            for (int32_t c = 0; c < Channels; ++c) {
                const uint32_t* bins = Histogram + static_cast<int64_t>(c) * kRawHistogramBins;
                // The level is the highest bin at which more than 64 samples have been counted
                // from the top, and never below 30. The brightest channel decides.
                int32_t level = 30;
                uint64_t sum = 0;
                for (int32_t i = kRawHistogramBins - 1; i >= 31; --i) {
                    sum += bins[i];
                    if (sum > 64) {
                        level = i;
                        break;
                    }
                }
                best = std::max(best, level);
            }
            return static_cast<uint16_t>(best);
        }
        default:
            return 0;
    }
}

void SolveGammaCurve(double G, double& Slope, double& M, double& K) {
    Slope = 3.0 / G - 2.0;
    const double target = 0.018 * Slope;
    double lo = 0.0;
    double step = 200.0;
    M = 0.0;
    K = 0.0;
    // Bisection on M: v equals 1 - M * (1 - 0.018^G), which falls as M grows for positive G, so a
    // v above the target calls for a larger M. For G 0.45 the slope is about 4.667, the target
    // 0.084, and M settles near 1.096 with K near 0.096.
    do {
        M = lo;
        K = M - 1.0;
        const double v = M * std::pow(0.018, G) - K;
        if (v > target)
            lo += step;
        else
            lo -= step;
        step /= 2.0;
    } while (step >= 0.000001);
}

void RawToneCurveCallback(const TRawHostCallbacks* Host, uint8_t* Table, float Scale, float Divisor, int32_t Extra) {
    TFpuScope fpu;
    if (Host && Host->ToneCurveMethod.Code) {
        Host->ToneCurveMethod.Code(Host->ToneCurveMethod.Object, Table, Scale, Divisor, Extra);
        return;
    }
    if (!Table) return;
    // The floors keep the division below from meeting zero and keep white positive.
    if (Scale < 0.00001f) Scale = 0.00001f;
    if (Divisor < 0.00001f) Divisor = 0.00001f;
    // The factor 8 undoes the histogram's shift by 3 when Scale is a bin number: Scale 4096 with
    // Divisor 1 puts white at 32768.
    const float white = Scale * 8.0f / Divisor;
    const double g = RawToneGamma;
    double slope = 0;
    double m = 0;
    double k = 0;
    SolveGammaCurve(g, slope, m, k);
    for (int32_t i = 0; i < 65536; ++i) {
        const float x = static_cast<float>(i) / white;
        double y;
        // With the constants set in the header, entries take the m * x^g - k branch; it is below
        // zero near black and reaches 1 at white.
        if (!RawApplyGamma)
            y = x;
        else if (RawAdjustTone)
            y = (RawLinearToe && i == 0) ? i * slope : m * std::pow(static_cast<double>(x), g) - k;
        else
            y = x <= 0.018f ? 4.5 * x : 1.099 * std::pow(static_cast<double>(x), 0.45) - 0.099;
        y *= 256.0;
        // Contrast pivots on 128 and brightness is a fraction of 255; at 1.0 and 0.0 the value
        // stays as it was.
        if (RawAdjustTone) y = (y - 128.0) * RawToneContrast + 128.0 + RawToneBrightness * 255.0;
        // Needed before the narrowing: white itself comes out near 256, which would wrap to 0 in a
        // byte.
        if (y > 255.0) y = 255.0;
        if (y < 0.0) y = 0.0;
        Table[i] = static_cast<uint8_t>(roundEven(y));
    }
}

int32_t RawHostCallback7(const TRawHostCallbacks* Host, void* Record, int32_t Extra) {
    TFpuScope fpu;
    if (!Host || !Host->ToneRecordMethod.Code || !Record) return 0;
    uint8_t copy[32];
    // The host's method may edit Record in place, so its first 32 bytes are kept for comparison;
    // Record must be at least that long.
    std::memcpy(copy, Record, sizeof copy);
    const int32_t r = Host->ToneRecordMethod.Code(Host->ToneRecordMethod.Object, Record, Extra, &RawToneBrightness,
                                                  &RawToneContrast, &RawToneGamma);
    // Only an answer of 1 is examined further: it becomes 2 when the record changed and stays 1
    // when it did not.
    if (r != 1) return r;
    const auto* now = static_cast<const uint8_t*>(Record);
    for (int off : {4, 8, 28}) {
        int32_t a;
        int32_t b;
        std::memcpy(&a, copy + off, 4);
        std::memcpy(&b, now + off, 4);
        if (a != b) return 2;
    }
    // These fields are floats, so differences up to 0.001 count as unchanged; the first four bytes
    // of the record are not compared at all.
    for (int off : {12, 16, 20, 24}) {
        float a;
        float b;
        std::memcpy(&a, copy + off, 4);
        std::memcpy(&b, now + off, 4);
        if (std::fabs(a - b) > 0.001f) return 2;
    }
    return 1;
}

void RawHostCallback8(const TRawHostCallbacks* Host, int32_t A, int32_t B, int32_t C) {
    TFpuScope fpu;
    if (Host && Host->NotifyMethod.Code) Host->NotifyMethod.Code(Host->NotifyMethod.Object, A, B, C);
}

TRawHostCallbacks MakeRawHostCallbacks(bool FullDecode, void* User) {
    TRawHostCallbacks t;
    // The preview call gets the routine that ignores reports, so the slot is filled either way and
    // the status line stays untouched.
    t.Progress = FullDecode ? RawDecodeProgress : RawHostCallback1;
    t.User = User;
    t.ReceiveBuffer = RawReceiveBuffer;
    t.Histogram = RawHistogramCallback;
    t.Level = RawHostCallback5;
    t.ToneCurve = RawToneCurveCallback;
    t.ToneRecord = RawHostCallback7;
    t.Notify = RawHostCallback8;
    return t;
}

}  // namespace zv
