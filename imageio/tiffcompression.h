#pragma once
// The TIFF compression schemes, one table for the reader and the writer: the code a file stores
// in tag 259 and the small code the parameter record keeps in TiffCompression (0 none, 1 CCITT
// modified Huffman, 2 Group 3 1D, 3 Group 3 2D, 4 Group 4, 5 LZW, 6 old-style JPEG, 7 JPEG,
// 8 PackBits, 9 deflate, 10 Adobe deflate; 11 for a scheme outside the table).

#include <cstdint>

namespace zv {

struct TTiffCompression {
    uint8_t ParamsCode;  // TIOParamsVals::TiffCompression
    uint16_t TiffCode;   // tag 259 as read
    uint16_t WrittenAs;  // tag 259 as the writer stores it
    bool TwoD;           // Group 3 with two-dimensional coding (T4Options bit 0)
    const char* Name;
};

inline constexpr TTiffCompression kTiffCompressions[] = {
    {0, 1, 1, false, "uncompressed"},       {1, 2, 2, false, "CCITT modified Huffman"},
    {2, 3, 3, false, "CCITT Group 3"},      {3, 3, 3, true, "CCITT Group 3 2-D"},
    {4, 4, 4, false, "CCITT Group 4"},      {5, 5, 5, false, "LZW"},
    {6, 6, 6, false, "old-style JPEG"},     {7, 7, 7, false, "JPEG"},
    {8, 32773, 32773, false, "PackBits"},   {9, 32946, 32946, false, "deflate"},
    {10, 8, 32946, false, "Adobe deflate"},
};

inline constexpr uint8_t kTiffCompressionUnknown = 11;

// The record's code of a stored scheme; T4Options tells Group 3 1-D from 2-D.
inline uint8_t TiffCompressionToParams(uint16_t tiffCode, int64_t t4Options) {
    for (const TTiffCompression& c : kTiffCompressions)
        if (c.TiffCode == tiffCode && c.TwoD == (tiffCode == 3 && (t4Options & 1) != 0)) return c.ParamsCode;
    return kTiffCompressionUnknown;
}

// The row of a record code; nullptr outside the table.
inline const TTiffCompression* TiffCompressionFromParams(int32_t paramsCode) {
    for (const TTiffCompression& c : kTiffCompressions)
        if (c.ParamsCode == paramsCode) return &c;
    return nullptr;
}

// The row of a stored scheme (the first, for Group 3); nullptr for a scheme outside the table.
inline const TTiffCompression* FindTiffCompression(uint16_t tiffCode) {
    for (const TTiffCompression& c : kTiffCompressions)
        if (c.TiffCode == tiffCode) return &c;
    return nullptr;
}

}  // namespace zv
