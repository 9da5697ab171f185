/*
 * Holds fixed, null-terminated English strings that need no setup or freeing, plus a table that
 * turns a zlib result code into words. Most are complete sentences, while the decompression text
 * is a prefix that expects one of the table's names after it. Being inline constexpr, they can be
 * included in several source files without duplicate definitions.
 */
#pragma once
// The messages of the PNG picture object's exceptions.

namespace zv::pngtexts {

// Adjacent literals are joined with nothing between them, so the space ending the first piece is
// what separates "and" from "try".
inline constexpr const char* EPngOutMemoryText =
    "Some operation could not be performed because the system is out of resources. Close some windows and "
    "try again.";
inline constexpr const char* EPngErrorAssignText = "The chunks must be compatible to be assigned.";
inline constexpr const char* EPngNoSuchPaletteEntryText = "There is no such palette entry.";
inline constexpr const char* EPngUnexpectedEndText =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
// In PNG the crc covers a chunk's four name bytes and its data but not its length field, which is
// also what ChunkCrc computes.
inline constexpr const char* EPngInvalidCRCText =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)";
inline constexpr const char* EPngInvalidIHDRText =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
    "might be corrupted";
inline constexpr const char* EPngMissingMultipleIDATText =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
// Ends in a space so that a name from ZlibErrorNames can follow directly. That table starts at
// code -6, so the index is code + 6: -3 gives entry 3, "data error (-3)". Codes outside -6..2 have
// no entry.
inline constexpr const char* EPngZLIBErrorText =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
inline constexpr const char* EPngInvalidPaletteText =
    "The \"Portable Network Graphics\" image contains an invalid palette.";
inline constexpr const char* EPngInvalidFileHeaderText =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
inline constexpr const char* EPngIHDRNotFirstText =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not "
    "the first)";
// The limit is plain text here, not formatted in from a constant, so it does not follow a change
// made elsewhere.
inline constexpr const char* EPngSizeExceedsText =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
// PNG marks a chunk as critical by an uppercase first letter, as in IDAT; a decoder may skip
// unknown chunks that start in lowercase, such as tEXt.
inline constexpr const char* EPngUnknownCriticalChunkText =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
inline constexpr const char* EPngUnknownCompressionText =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
// The standard defines method 0, no interlacing, and method 1, Adam7.
inline constexpr const char* EPngUnknownInterlaceText =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
inline constexpr const char* EPngNoImageDataText = "This \"Portable Network Graphics\" image contains no data.";
inline constexpr const char* EPngHeaderNotPresentText =
    "This operation is not valid because the current image contains no valid header.";
inline constexpr const char* EPngInvalidNewSizeText = "The new size provided for image resizing is invalid.";

// zlib's result codes -6..2 by name, as the decompression error shows them.
inline constexpr const char* ZlibErrorNames[9] = {"incompatible version (-6)",
                                                  "buffer error (-5)",
                                                  "insufficient memory (-4)",
                                                  "data error (-3)",
                                                  "stream error (-2)",
                                                  "file error (-1)",
                                                  "(0)",
                                                  "stream end (1)",
                                                  "need dictionary (2)"};

}  // namespace zv::pngtexts
