#pragma once
// Helpers that the PNG picture object's reading, writing and drawing share.

#include <zlib.h>

#include <cstdint>
#include <string>

#include "formats/pngpicture.h"
#include "platform/classes/bytereader.h"

namespace zv::pngdetail {

inline constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The seven Adam7 passes of the PNG standard.
inline constexpr int32_t kRowStart[7] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr int32_t kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
inline constexpr int32_t kColStart[7] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr int32_t kColStep[7] = {8, 8, 4, 4, 2, 2, 1};

// Pixels in one row of an Adam7 pass.
inline int32_t PassWidth(uint32_t width, int pass) {
    const int64_t w = static_cast<int64_t>(width) - kColStart[pass];
    return w <= 0 ? 0 : static_cast<int32_t>((w + kColStep[pass] - 1) / kColStep[pass]);
}

// The CRC-32 of a chunk: over its name, then its data.
inline uint32_t ChunkCrc(const std::string& name, const uint8_t* data, size_t size) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(name.data()), 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    return static_cast<uint32_t>(crc);
}

// Writes one chunk with its framing.
void WriteChunk(TStream& stream, const std::string& name, const uint8_t* data, uint32_t size);

// The zlib result's name as the decompression error shows it.
std::string ZlibErrorName(int code);
[[noreturn]] void RaiseZlibError(int code);

// Undoes the filter of one row: row[0] is the filter type, row[1..rowBytes] the data, prev the row
// above in the same layout (all zero for the first). False for a filter type the standard does not
// have.
bool UnfilterRow(uint8_t* row, const uint8_t* prev, int32_t rowBytes, int32_t bpp);

// True when the table maps every value to itself.
bool IsIdentity(const std::array<uint8_t, 256>& table);

// Inflates a whole zlib stream; false when it is damaged or its result would exceed maxOutput.
bool PngDecompressZlib(const uint8_t* input, size_t inputSize, std::string& output, size_t maxOutput);

// Round(i * 255 / (n - 1)), as the platform's MulDiv rounds.
inline int32_t RampLevel(int32_t i, int32_t n) {
    return n <= 1 ? 0 : (i * 255 + (n - 1) / 2) / (n - 1);
}

}  // namespace zv::pngdetail
