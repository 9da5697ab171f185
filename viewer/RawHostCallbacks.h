#pragma once
// The host's side of the camera RAW library's callback table: progress reports, a data block,
// counting a histogram of the library's 16-bit picture, choosing a level from such a histogram, and
// the 65536-entry tone curve from 16-bit values to 8-bit display values. The tone, histogram and
// level rules are this program's own picture decisions: the library asks, the host answers.

#include <cfenv>
#include <cstdint>

#include "platform/raw/rawlib.h"

namespace zv {

// Keeps the caller's floating-point environment across a scope. With MaskExceptions every
// floating-point exception is held masked meanwhile (around the library's calls).
class TFpuScope {
public:
    explicit TFpuScope(bool MaskExceptions = false);
    ~TFpuScope();
    TFpuScope(const TFpuScope&) = delete;
    TFpuScope& operator=(const TFpuScope&) = delete;

private:
    std::fenv_t saved_;
};

// The fixed tone settings of the bridge.
extern float RawToneGamma;       // 0.45
extern float RawToneContrast;    // 1.0
extern float RawToneBrightness;  // 0.0
constexpr bool RawApplyGamma = true;
constexpr bool RawAdjustTone = true;
constexpr bool RawLinearToe = false;

constexpr int32_t kRawTransferBufferSize = 131072;
// The process-wide block that RawReceiveBuffer fills.
extern uint8_t RawTransferBuffer[kRawTransferBufferSize];

constexpr int32_t kRawHistogramBins = 8192;

void RawDecodeProgress(int32_t Stage, int32_t Total, int32_t Done, void* User, const char* Caption);
void RawHostCallback1(int32_t Stage, int32_t Total, int32_t Done, void* User, const char* Caption);
void RawReceiveBuffer(const void* Source);
void RawHistogramCallback(const TRawHostCallbacks* Host, uint32_t* Histogram, int32_t Extra, int32_t Flip,
                          int32_t Width, int32_t Height, int32_t Channels, int32_t Mode, const uint16_t* Pixels);
uint16_t RawHostCallback5(const TRawHostCallbacks* Host, const uint32_t* Histogram, int32_t Extra1, int32_t Extra2,
                          int32_t Channels, int32_t Mode, float Fraction);
void RawToneCurveCallback(const TRawHostCallbacks* Host, uint8_t* Table, float Scale, float Divisor, int32_t Extra);
int32_t RawHostCallback7(const TRawHostCallbacks* Host, void* Record, int32_t Extra);
void RawHostCallback8(const TRawHostCallbacks* Host, int32_t A, int32_t B, int32_t C);

// The level rules of slot 5 on one channel's 8192 bins.
uint16_t HistogramChannelStats(const uint32_t* Bins, float Fraction);
uint16_t HistogramClipLevels(const uint32_t* Bins, float Fraction);
// The gamma curve through the break point 0.018: y = M * x^G - K with M - K = 1.
void SolveGammaCurve(double G, double& Slope, double& M, double& K);

// A table with every routine of this unit in its slot, progress for the full decode or the empty
// one for the preview call, and User as the progress routine's user pointer.
TRawHostCallbacks MakeRawHostCallbacks(bool FullDecode, void* User);

}  // namespace zv
