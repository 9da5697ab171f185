#pragma once
// Windows metafiles and enhanced metafiles built byte by byte for the metafile tests.

#include <cstdint>
#include <vector>

namespace zv::test {

// A placeable WMF of width x height pixels (96 units per inch) filled white, with a red rectangle
// over the left half of its top half and a blue ellipse in the right half, ending in META_EOF.
std::vector<uint8_t> SampleWmf(int16_t width = 200, int16_t height = 100, bool placeable = true);

// A placeable WMF of 200 x 100 pixels: one rectangle over all of it, filled with a solid brush of
// brushRgb and outlined by a pen of penRgb, penWidth pixels wide (colours as 0xRRGGBB).
std::vector<uint8_t> ColouredWmf(uint32_t brushRgb, uint32_t penRgb, uint16_t penWidth = 16);

// A placeable WMF whose frame is 400 x 400 units at 96 per inch from (origin, origin), the window
// the same, with a red rectangle from 40 to 360 units into it: a margin of 40 pixels all round.
std::vector<uint8_t> FramedWmf(uint16_t origin = 0);

// An EMF whose frame is width x height pixels at 96 dots per inch, with a green rectangle over
// its right half, ending in EMR_EOF.
std::vector<uint8_t> SampleEmf(int32_t width = 200, int32_t height = 100);

// The header record's size and the fields of it that point into it (MS-EMF 2.3.4.2).
struct TEmfHeaderParts {
    uint32_t Size = 88;
    uint32_t DescriptionChars = 0, DescriptionAt = 0;
    uint32_t PaletteEntries = 0;
    uint32_t PixelFormatBytes = 0, PixelFormatAt = 0;  // for a record of 100 bytes or more
};
// SampleEmf with a header record of those parts; its bytes past the fixed 88 hold no zero.
std::vector<uint8_t> EmfWithHeader(int32_t width, int32_t height, const TEmfHeaderParts& parts);

}  // namespace zv::test
