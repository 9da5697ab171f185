#pragma once
// The three families of transition effects behind the table rows: block copies and stretches,
// copies through a clip region, and pixel and rotation effects. Each draws the style it is given.

#include "slideshow/TVEffect.h"

namespace zv::effects {

void BlockEffect(int32_t style, TFrameBitmap& D, const TFrameBitmap& I, int32_t W, int32_t H, int32_t X, int32_t Y,
                 int32_t P, TEffectRandom& rand);
void RegionEffect(int32_t style, TFrameBitmap& D, const TFrameBitmap& I, int32_t W, int32_t H, int32_t X, int32_t Y,
                  int32_t P, TEffectRandom& rand);
void PixelEffect(int32_t style, TFrameBitmap& D, const TFrameBitmap& I, int32_t W, int32_t H, int32_t X, int32_t Y,
                 int32_t P, TEffectRandom& rand);
// The turning point and angle of a pivot style (120 to 123) at progress P; false for the others.
bool PivotOf(int32_t style, int32_t W, int32_t H, int32_t P, int32_t& CX, int32_t& CY, double& Angle);

}  // namespace zv::effects
