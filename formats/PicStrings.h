/*
 * Holds user-facing message texts as compile-time C strings, grouped by registration, loading,
 * colour conversion, progress and stream decoding. The inline constexpr definitions let many
 * source files include them while sharing one object for each text. Some texts are printf-style
 * templates, so a caller must pass as many string arguments as there are %s marks, in the order
 * they stand. Others are complete sentences or fragments that fill such a mark.
 */
#pragma once
// The format library's message texts. Load errors are formatted with the format's short name.

namespace zv::PicStrings {

// Registry.
inline constexpr const char* gesRegistration = "Attempt to register %s twice.";

// Load errors.
inline constexpr const char* gesInvalidImage = "Cannot load image. Invalid or unexpected %s image format.";
inline constexpr const char* gesInvalidColorFormat = "Invalid color format in %s file.";
inline constexpr const char* gesStreamReadError = "Stream read error in %s file.";
// Takes two strings: first a subject ending in its verb, then the format name. With gesCompression
// and "TIFF" it reads "Cannot load image. The compression scheme is not supported for TIFF files."
inline constexpr const char* gesUnsupportedFeature = "Cannot load image. %s not supported for %s files.";
// A fragment, not a message: it ends in "is" so that the template above can continue the sentence.
inline constexpr const char* gesCompression = "The compression scheme is";
// First arguments of gesUnsupportedFeature for layouts the TIFF class does not decode.
inline constexpr const char* gesTiledLayout = "The tile layout is";
inline constexpr const char* gesSampleLayout = "The sample layout is";
inline constexpr const char* gesBigTiffLayout = "The BigTIFF layout (version 43) is";
inline constexpr const char* gesInvalidCRC = "Cannot load image. CRC error found in %s file.";
inline constexpr const char* gesCompressionError = "Cannot load image. Compression error found in %s file.";
inline constexpr const char* gesExtraCompressedData = "Cannot load image. Extra compressed data found in %s file.";
inline constexpr const char* gesInvalidPalette = "Cannot load image. Palette in %s file is invalid.";
// Names PNG in the text itself and has no %s, unlike the load errors above, so it takes no
// argument.
inline constexpr const char* gesUnknownCriticalChunk = "Cannot load PNG image. Unexpected but critical chunk detected.";

// Colour conversion.
inline constexpr const char* gesIndexedNotSupported =
    "Conversion between indexed and non-indexed pixel formats is not supported.";
inline constexpr const char* gesConversionUnsupported = "Color conversion failed. Could not find a proper method.";
inline constexpr const char* gesInvalidSampleDepth =
    "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
inline constexpr const char* gesInvalidPixelDepth =
    "Sample count per pixel does not correspond to the given color scheme.";
inline constexpr const char* gesInvalidSubSampling = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
// Complements the check on single values: 1, 2 and 4 are each allowed, yet horizontal 1 with
// vertical 2 breaks this rule.
inline constexpr const char* gesVerticalSubSamplingError =
    "Vertical subsampling value must be <= horizontal subsampling value.";

// Progress.
inline constexpr const char* gesPreparing = "Preparing...";
inline constexpr const char* gesLoadingData = "Loading data...";
inline constexpr const char* gesUpsampling = "Upsampling...";
inline constexpr const char* gesTransfering = "Transfering...";

// Stream decoders.
inline constexpr const char* gesLZ77Error = "LZ77 decompression error.";
inline constexpr const char* gesJPEGEOI = "JPEG decompression error. Unexpected end of input.";
inline constexpr const char* gesWarning = "Warning";
inline constexpr const char* gesJPEGStripSize = "Improper JPEG strip/tile size.";
inline constexpr const char* gesJPEGComponentCount = "Improper JPEG component count.";
inline constexpr const char* gesJPEGDataPrecision = "Improper JPEG data precision.";
inline constexpr const char* gesJPEGSamplingFactors = "Improper JPEG sampling factors.";
inline constexpr const char* gesJPEGBogusTableField = "Bogus JPEG tables field.";
inline constexpr const char* gesJPEGFractionalLine = "Fractional JPEG scanline unsupported.";

}  // namespace zv::PicStrings
