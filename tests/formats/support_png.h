#pragma once
// Helpers of the PNG picture object's tests: libpng as the reference decoder, PNG files built
// chunk by chunk, and the object's pixels as blue, green, red, alpha.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/pngpicture.h"

namespace zv::test {

// An image as libpng decodes it to 8-bit RGBA (palette and grey expanded, 16-bit samples cut to
// their high byte, tRNS made alpha); gamma is the file's gAMA value (0 without one).
struct RefRgba {
    int32_t width = 0, height = 0;
    uint8_t colorType = 0, bitDepth = 0, interlace = 0;
    uint32_t gamma = 0;
    std::vector<uint8_t> rgba;
};
// False with the libpng message in error when libpng refuses the file.
bool LibpngDecode(const std::vector<uint8_t>& file, RefRgba& out, std::string* error = nullptr);

// "" when the object's pixels equal libpng's, else the first difference. Colours of the
// reference go through the object's gamma rule for the file's gAMA value (grey+alpha images take
// none).
std::string CompareWithLibpng(const TPNGPicture& png, const RefRgba& ref);

// PNG files built chunk by chunk.
std::vector<uint8_t> PngChunk(const std::string& name, const std::vector<uint8_t>& data);
std::vector<uint8_t> PngIhdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0);
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw, int level = 6);
// Signature followed by the chunks.
std::vector<uint8_t> PngFile(const std::vector<std::vector<uint8_t>>& chunks);
void PutBE32(std::vector<uint8_t>& d, uint32_t v);

// Loads bytes into png; the reader's exceptions pass through.
void LoadPng(TPNGPicture& png, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> SavePng(const TPNGPicture& png);

// The chunk names of a PNG file in order.
std::vector<std::string> ChunkNames(const std::vector<uint8_t>& file);
// The data of the idx-th chunk named name.
std::vector<uint8_t> ChunkData(const std::vector<uint8_t>& file, const std::string& name, int idx = 0);

}  // namespace zv::test
