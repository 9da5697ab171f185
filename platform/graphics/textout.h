#pragma once
// Text on bitmaps, for code that must not depend on the windowing toolkit (the text labels of the
// photo frames). The program installs the Qt implementation at start; without one text measures
// 0 by 0 and nothing is drawn.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/bitmap.h"

namespace zv {

// A font as the platform describes it. Height follows the platform's sign rule: negative is the
// character height (the em, without internal leading), positive the cell height (ascent plus
// descent); 0 is the default height.
struct TTextFont {
    std::string Name;
    int32_t Height = -11;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
};

class TTextRenderer {
public:
    virtual ~TTextRenderer() = default;
    // Width (advance) and height (ascent plus descent) of one line of UTF-8 text.
    virtual void Measure(const TTextFont& font, const std::string& text, int32_t& width, int32_t& height) = 0;
    // Draws the line with its cell's top-left at (x, y) on a 24-bit or 32-bit bitmap, in color,
    // without a background; clipped to the bitmap.
    virtual void Draw(TBitmap& bitmap, int32_t x, int32_t y, const TTextFont& font, TColor color,
                      const std::string& text) = 0;
};

TTextRenderer* TextRenderer();
void SetTextRenderer(std::unique_ptr<TTextRenderer> renderer);

}  // namespace zv
