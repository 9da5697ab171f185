#pragma once
// Helpers for the reader tests: reference output of the netpbm and ImageMagick tools at any maximum
// value, and pixel access to decoded buffers as 8-bit RGBA.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pictor/pxbitmap.h"
#include "testutil.h"

namespace zv::test {

bool ReadPam(const std::string& path, PamImage& out);
// Runs argv with stdout into a temporary file and parses it; false when the tool fails.
bool ToolPam(const std::vector<std::string>& argv, PamImage& out);

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A reference pixel scaled to 8 bits the way a decoder with 8-bit output sees it: 16-bit samples
// keep their high byte, smaller maxvals are scaled exactly (v * 255 / maxval).
Rgba RefPixel(const PamImage& img, int32_t x, int32_t y);
// A decoded pixel (any pixel format; alpha from the alpha channel when there is one).
Rgba BufPixel(const TPXBitmap& bmp, int32_t x, int32_t y);

// Compares every pixel's colour (and alpha when compareAlpha); returns "" or a description of the
// first difference.
std::string CompareToRef(const TPXBitmap& bmp, const PamImage& ref, bool compareAlpha, int32_t tolerance = 0);

}  // namespace zv::test

namespace zv::test {

// Builds GIF streams for the tests: a header with an optional global table, then extensions and
// frames in the order they are added, then the trailer (unless left out).
class GifBuilder {
public:
    GifBuilder(int32_t screenWidth, int32_t screenHeight, const std::vector<TRGB>& globalTable = {},
               uint8_t background = 0, const char* version = "GIF89a");
    void Control(uint8_t disposal, bool transparent, uint8_t transparentIndex, uint16_t delay);
    void Comment(const std::vector<std::string>& subBlocks);
    // indexes: width x height, natural row order; interlaced frames are stored in pass order.
    void Frame(int32_t left, int32_t top, int32_t width, int32_t height, const std::vector<uint8_t>& indexes,
               const std::vector<TRGB>& localTable = {}, bool interlaced = false);
    // Image data bytes exactly as given (code size byte and sub-blocks).
    void RawFrame(int32_t width, int32_t height, const std::vector<uint8_t>& imageData, bool interlaced = false);
    void Bytes(const std::vector<uint8_t>& raw) { data_.insert(data_.end(), raw.begin(), raw.end()); }
    std::vector<uint8_t> Finish(bool trailer = true) const;

private:
    std::vector<uint8_t> data_;
    int32_t globalBits_ = 0;
};

// Rows of a frame in the four-pass interlace order of GIF89a.
std::vector<uint8_t> InterlaceRows(const std::vector<uint8_t>& indexes, int32_t width, int32_t height);

// Codes packed least significant bit first into data sub-blocks after the code size byte.
std::vector<uint8_t> PackGifCodes(int32_t codeSize, const std::vector<std::pair<int32_t, int32_t>>& codes);

}  // namespace zv::test
