#pragma once
// The Pictor pack's image processing used by the engine: flips, quarter turns, 1-bit copies, bit
// inversion and the row colour conversion routine. (Filtered resampling lives in pxresample.h.)

#include <cstdint>

#include "platform/pictor/pxbitmap.h"

namespace zv {

// Mirrors the buffer (and its alpha channel) left to right.
void PXFlipHorizontal(TPXBitmap& bitmap);
// Mirrors the buffer (and its alpha channel) top to bottom.
void PXFlipVertical(TPXBitmap& bitmap);
// Turns the buffer (and its alpha channel) by quarterTurns x 90 degrees clockwise (any integer,
// taken modulo 4). The turned picture is built aside, within limits (the decode's or the caller's
// that the buffer serves), so a failure leaves the buffer unchanged.
void PXRotateQuarter(TPXBitmap& bitmap, int32_t quarterTurns, const TDecodeLimits& limits);

// Inverts every bit of a px1Bit buffer (black becomes white). Other formats: nothing.
void PXInvertBits(TPXBitmap& bitmap);

// Counts the distinct colours of a buffer, stopping once more than limit are found; the colours
// found (at most limit) go to colors when it is not nullptr.
int32_t PXCountColors(const TPXBitmap& bitmap, int32_t limit, TRGB* colors = nullptr);

// The two 1-bit copies of the pack. PXCopyTo1BitTwoColors: when the source holds at most two
// distinct colours, dest becomes a px1Bit copy whose palette entries 0 and 1 are those colours (the
// darker one 0); returns false and leaves dest alone otherwise. PXCopyTo1Bit: a px1Bit copy by
// converting (threshold at mid gray, set bit white). The copy is made within limits.
bool PXCopyTo1BitTwoColors(const TPXBitmap& source, TPXBitmap& dest, const TDecodeLimits& limits);
void PXCopyTo1Bit(const TPXBitmap& source, TPXBitmap& dest, const TDecodeLimits& limits);

// Source layouts of the row colour conversion.
enum TPXRowLayout : int32_t {
    rlRGB = 0,      // red, green, blue bytes
    rlBGR = 1,      // blue, green, red bytes (a copy)
    rlCMYK = 2,     // C, M, Y, K bytes, each already inverted (255 - ink)
    rlGray = 3,     // one gray byte
    rlCIELab = 4,   // L, a, b bytes (L 0..255 for 0..100; a and b signed)
    rlGray16 = 5,   // one host-order 16-bit gray word
    rlRGB16LE = 6,  // red, green, blue 16-bit little-endian words (the high byte is used)
    rlRGB16BE = 7,  // red, green, blue 16-bit big-endian words (the first byte is used)
    rlYCbCr = 8     // Y, Cb, Cr bytes (JFIF, full range)
};

// Converts width pixels of a source layout into 24-bit blue-green-red at dst. An unknown layout
// writes black. The engine may replace the routine (an ICC transform, for instance) through
// PXRowConvertHook; PXConvertRow calls the hook when it is set.
using TPXConvertRowProc = void (*)(int32_t layout, const uint8_t* src, uint8_t* dst, int32_t width);
extern TPXConvertRowProc PXRowConvertHook;
void PXConvertRow(int32_t layout, const uint8_t* src, uint8_t* dst, int32_t width);
// The built-in conversion (what PXConvertRow does without a hook).
void PXConvertRowDefault(int32_t layout, const uint8_t* src, uint8_t* dst, int32_t width);
// Turns width red-green-blue pixels into blue-green-red where they stand.
void PXSwapRedBlueInPlace(uint8_t* row, int32_t width);
// The reverse direction for writers: width blue-green-red pixels into rlCMYK (inverted, as above)
// or rlCIELab bytes; other layouts: rlRGB, rlBGR, rlGray.
void PXConvertRowFromBGR(int32_t layout, const uint8_t* src, uint8_t* dst, int32_t width);

// Per-pixel conversions, exposed for the buffer conversions and the tests.
// CMYK (inverted bytes) to RGB: r = c' * k' / 255 (c' = 255 - cyan ink), rounded.
void PXCMYKToBGR(const uint8_t* cmyk, uint8_t* bgr);
// CIE L*a*b* (D65 white) to sRGB through XYZ, with the sRGB transfer curve.
void PXLabToBGR(const uint8_t* lab, uint8_t* bgr);
void PXBGRToLab(const uint8_t* bgr, uint8_t* lab);
// JFIF YCbCr (ITU-R BT.601, full range) to RGB.
void PXYCbCrToBGR(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr);
// Luma of a colour (ITU-R BT.601 weights), rounded.
uint8_t PXLuma(uint8_t r, uint8_t g, uint8_t b);

}  // namespace zv
