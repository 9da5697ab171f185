#pragma once
// The transition effects of the transition view: the table of 172 styles, each a name and a
// drawing procedure, and the routines that several effects share. Everything here works on
// TFrameBitmap pixels without a display, so it runs on the animation thread and in tests.
//
// Rows in the pictures are top-down; where an effect walks the pixels "in memory order" it starts
// at the bottom row, as device-independent bitmaps of the platform store them, so that random
// patterns come out as they always did.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/framebitmap.h"
#include "platform/graphics/region.h"

namespace zv {

// The linear congruential generator of the program: Random(N) steps the seed to
// seed * 134775813 + 1 and returns the upper 32 bits of seed * N, so 0 <= Random(N) < N.
class TRandomGenerator {
public:
    TRandomGenerator() = default;
    explicit TRandomGenerator(uint32_t seed) : Seed(seed) {}
    // Seeds from the high-resolution clock.
    void Randomize();
    uint32_t Random(uint32_t n) {
        Seed = Seed * 134775813u + 1u;
        return uint32_t((uint64_t(Seed) * n) >> 32);
    }
    uint32_t Seed = 0;
};

// The random state one transition gives its frames. Fresh serves the numbers that differ from
// frame to frame; the styles whose pattern must only grow start a generator of their own from
// Pattern in every frame, and the turning shapes take their direction from its lowest bit. Both
// belong to the transition, so the animation thread never shares a generator with another thread.
struct TEffectRandom {
    TRandomGenerator Fresh;
    uint32_t Pattern = 0;
};

// Draws one frame: Display already holds the old picture, Image is the new one; both are W by H.
// X and Y are the progress in pixels along each axis, Progress is 1..99. A procedure draws only
// into Display and leaves it without a clip region.
using TEffectProc = void (*)(TFrameBitmap& Display, const TFrameBitmap& Image, int32_t W, int32_t H, int32_t X,
                             int32_t Y, int32_t Progress, TEffectRandom& Rand);

struct TEffect {
    const char* Name;
    TEffectProc Proc;
};

constexpr int32_t kEffectCount = 172;
// Row N is style N (1..172); row 0 is the host's own drawing, "Custom", without a procedure.
extern const TEffect TVEffects[kEffectCount + 1];

// The style whose name equals name ignoring case (the lowest row when two share a name); 0 for
// "Custom"; -1 when no row has it.
int32_t EffectByName(const std::string& name);

// Integer a * b / c rounded to the nearest, halves away from zero; 0 when c is 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// The progress in pixels along each axis, in the proportions of a W by H picture.
void ProgressToPixels(int32_t W, int32_t H, int32_t progress, int32_t& X, int32_t& Y);

// Composes one frame of a transition into media (the size of newPic): the old picture, then for
// progress 100 the new one, for 1..99 the effect of style 1..172 (style 0 draws nothing more; the
// host draws it). Style and progress out of range are clamped.
void ComposeTransitionFrame(TFrameBitmap& media, const TFrameBitmap& oldPic, const TFrameBitmap& newPic, int32_t style,
                            int32_t progress, TEffectRandom& rand);

// ---- Shared routines

// A growing list of rectangles that becomes one region; it grows in steps of 500 rectangles.
class TComplexRegion {
public:
    void Clear();
    void AddRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // The union of the rectangles; an empty region when none was added.
    TRegion CreateRegion() const { return TRegion::FromRects(rects_); }
    // Copies Image into Display over the union of the rectangles, which gives the pixels of a copy
    // through CreateRegion() without building the region: a list of tall rectangles makes one span
    // for every row of each. The rows are written top to bottom, each once. Display's clip region
    // and viewport origin are not consulted.
    void CopyThrough(TFrameBitmap& Display, const TBitmap32& Image) const;
    // The same over the part that this union and other's have in common, which gives the pixels
    // of a copy through the intersection of both regions.
    void CopyThroughBoth(TFrameBitmap& Display, const TBitmap32& Image, const TComplexRegion& other) const;
    int32_t Count() const { return int32_t(rects_.size()); }
    int32_t Capacity() const { return capacity_; }
    // The smallest rectangle around every rectangle added (MaxInt, MaxInt, -MaxInt, -MaxInt when none).
    TRect Bounds() const { return bounds_; }

private:
    std::vector<TRect> rects_;
    int32_t capacity_ = 0;
    TRect bounds_{INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX};
};

TRegion CreatePolygonRegion(const std::vector<TPoint>& points);
TRegion CreateBarsRegion(int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode, int32_t VMode);
TRegion CreateShredRegion(int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode, int32_t VMode,
                          TRandomGenerator& rnd);
TRegion CreateSpeckleRegion(int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode, int32_t VMode,
                            TRandomGenerator& rnd);
// The rectangles of the three regions above, added to list, for a copy through them.
void AddBarsRects(TComplexRegion& list, int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode,
                  int32_t VMode);
void AddShredRects(TComplexRegion& list, int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode,
                   int32_t VMode, TRandomGenerator& rnd);
void AddSpeckleRects(TComplexRegion& list, int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode,
                     int32_t VMode, TRandomGenerator& rnd);
// A fan of Steps + 1 points around (CX, CY); angles in radians, growing clockwise on screen.
TRegion CreateSweepRegion(int32_t CX, int32_t CY, int32_t Radius, double StartAngle, double EndAngle, int32_t Steps);

// Brightness ramps over a band of columns or rows, darkest (-Amount) at the band's first column
// or lowest row.
void ShadeColumnBand(TBitmap32& bitmap, int32_t Amount, int32_t First, int32_t Width);
void ShadeRowBand(TBitmap32& bitmap, int32_t Amount, int32_t First, int32_t Height);
// Moves blue, green and red of Dst towards Src by Percent inside the rectangle.
void BlendBitmaps(TBitmap32& Dst, const TBitmap32& Src, int32_t Percent, int32_t Left, int32_t Top, int32_t Width,
                  int32_t Height);
// Copies Src turned by Angle about (CX, CY) into Dst in 16.16 fixed point; rows are counted from the
// bottom (m = H - 1 - y). Pixels no source pixel reaches keep their colour, or with Under (at least
// as large as Src) take Under's, which gives the same picture as copying Under in first.
void DrawRotated(TBitmap32& Dst, const TBitmap32& Src, int32_t CX, int32_t CY, double Angle,
                 const TBitmap32* Under = nullptr);
void RotatePoints(std::vector<TPoint>& points, int32_t CX, int32_t CY, double Angle);

}  // namespace zv
