#pragma once
// Text labels: up to five lines of text (with placeholders) placed on a 3 by 3 grid over the
// picture in a chosen font and colour, optionally on a translucent box. A label set is stored as
// an ini file (".LBL" beside a frame, sections "TextLable1" to "TextLable5" and "TextLable").

#include <cstdint>
#include <string>

#include "decor/labelText.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/textout.h"

namespace zv {

// A label's font as the font string stores it.
struct TLabelFont {
    std::string Name = "MS Sans Serif";
    int32_t Size = 8;      // points
    int32_t Height = -11;  // pixels, by the platform's sign rule (-Size at 96 dots per inch)
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    int32_t Pitch = 0;  // 0 default, 1 variable, 2 fixed
    TColor Color = clBlack;
    int32_t Charset = 1;
};

struct TLabelSettings {
    bool Enable = false;
    bool UseBackground = false;
    std::string Text;
    int32_t Location = 8;         // 0..8: column = Location div 3, row = Location mod 3
    double HorizontalMargin = 0;  // the "VerMargin" value: distance from the left or right edge
    double VerticalMargin = 0;    // the "HorMargin" value: distance from the top or bottom edge
    TColor BackgroundColor = clBlack;
    int32_t Transparency = 100;  // the box's opacity in percent
    TLabelFont Font;
    TColor FontColor = clBlack;
};

// The five labels and the active tab; the defaults draw nothing (label 1 is on with no text).
struct TLabelSet {
    TLabelSettings Labels[5];
    int32_t PageIndex = 0;
    TLabelSet() { Labels[0].Enable = true; }
};

// Loads the keys of a label file into set (keys that are missing keep the set's values).
void LoadLabelSet(const std::string& fileName, TLabelSet& set);
// Writes the five labels and "PageIndex" (through a temporary file).
void SaveLabelSet(const std::string& fileName, const TLabelSet& set);

// "name,size,styles,pitch,colour,charset" with the styles as the letters B, I, U, S.
std::string FontToString(const TLabelFont& font);
// False (font unchanged) when the text has fewer than six fields.
bool StringToFont(const std::string& text, TLabelFont& font);
// A standard colour by its constant name (clBlack, ...), any other as "$00BBGGRR".
std::string ColorToString(TColor color);
bool StringToColor(const std::string& text, TColor& color);
// Size in points to the pixel height and back, at 96 dots per inch.
int32_t FontHeightOfSize(int32_t size);
int32_t FontSizeOfHeight(int32_t height);

// Draws one label onto Bitmap (24-bit afterwards, same size). RefSize: the decoration's reference
// size or -1; RefHeight > 0 gives the vertical direction a factor of its own.
void DrawTextLabel(TBitmap& Bitmap, const TLabelSettings& Label, const TMyExifInfo& ExifInfo, int32_t RefSize,
                   int32_t RefHeight);

}  // namespace zv
