/*
 * Turns the raw bytes of TIFF, EXIF and GPS tags into readable text and supplies the tables that
 * name and describe those tags. tEndInd reads and writes numbers in the order chosen by
 * MotorolaOrder, and its FormatTagValue splits a raw value into pieces and joins their texts. The
 * static rows are converted once into shared TTagEntry tables, from which FetchTagDef copies an
 * entry with its code list, format and optional formatter. The formatters work on value text
 * rather than on raw bytes, so several of them parse the "n/d" form that RationalText writes. The
 * table settings are fixed by whichever call builds them first, so InitTagTables has to run before
 * any lookup if its argument is to count.
 */
#include "metadata/exifTags.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "metadata/makerNotes.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/sysutils.h"

namespace zv {

// Bytes per value, indexed by TIFF field type 1 to 12. Type 0 is not a real type, and its size 0
// doubles as the mark for an unknown type.
const int32_t TypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// The range test keeps a type number taken from a file from indexing outside the table. Callers
// must test for 0 before dividing by the result.
int32_t TypeSize(int64_t tiffType) {
    return tiffType >= 0 && tiffType <= 12 ? TypeSizes[tiffType] : 0;
}

// ---- byte-order aware access -------------------------------------------------------------------

// Positions are 1-based; the reader below counts from 0.
TTiffByteReader tEndInd::reader() const {
    // The last argument is true for Intel order, hence the negation. The reader is built afresh on
    // each call, so a change to Data or MotorolaOrder takes effect with the next read.
    return TTiffByteReader(Data.data(), Data.size(), !MotorolaOrder);
}

// The test for positions below 1 has to come before the subtraction, because pos - 1 would
// otherwise turn into a huge unsigned offset. Such positions read as 0.
uint16_t tEndInd::Get16u(int64_t pos) const {
    return pos < 1 ? 0 : reader().U16(uint64_t(pos - 1));
}

uint32_t tEndInd::Get32u(int64_t pos) const {
    return pos < 1 ? 0 : reader().U32(uint64_t(pos - 1));
}

// Folds the bytes from the most significant one down, which means walking backwards through Intel
// data. The Intel bytes 2C 01 are taken as 01, then 2C, giving 0x012C = 300. Empty input gives 0,
// and of more than four bytes the last four folded in remain.
int32_t tEndInd::BytesToInt(std::string_view raw) const {
    uint64_t v = 0;
    const size_t n = raw.size();
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(raw[MotorolaOrder ? i : n - 1 - i]);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Overwrites four bytes in place and never grows the string. A position below 1, or one whose
// fourth byte would lie past the end, leaves data untouched without any report to the caller.
void tEndInd::Put32u(std::string& data, int32_t value, int64_t pos) const {
    if (pos < 1 || pos + 3 > static_cast<int64_t>(data.size())) return;
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        // In Motorola order the shifts run 24, 16, 8, 0, and in Intel order 0, 8, 16, 24. The
        // value 300 is thus stored as 00 00 01 2C or as 2C 01 00 00.
        const int shift = MotorolaOrder ? 24 - 8 * i : 8 * i;
        data[pos - 1 + i] = static_cast<char>((u >> shift) & 0xFF);
    }
}

// The two-byte counterpart of Put32u, with the same silent refusal when the field does not fit.
// Only the low 16 bits of value are stored.
void tEndInd::Put16u(std::string& data, int32_t value, int64_t pos) const {
    if (pos < 1 || pos + 1 > static_cast<int64_t>(data.size())) return;
    const auto u = static_cast<uint16_t>(value);
    data[pos - 1] = static_cast<char>(MotorolaOrder ? u >> 8 : u & 0xFF);
    data[pos] = static_cast<char>(MotorolaOrder ? u & 0xFF : u >> 8);
}

// Gives the numeric value that FormatTagValue feeds to number formats. Types without a numeric
// reading, rationals and floats that are too short, zero denominators and non-finite floats all
// come out as 0, so the result can be printed without further checks.
double tEndInd::RawToFloat(std::string_view raw, int64_t tiffType) const {
    switch (tiffType) {
        case 1:
        case 3:
        case 4:
        case 6:
        case 8:
        case 9:
            return BytesToInt(raw);
        case 5:
        case 10: {
            if (raw.size() < 8) return 0;
            // The numerator comes first in either byte order; the order affects just the bytes
            // inside each half.
            const int32_t n = BytesToInt(raw.substr(0, 4));
            const int32_t d = BytesToInt(raw.substr(4, 4));
            if (d == 0) return 0;
            return static_cast<double>(n) / d;
        }
        case 11: {
            if (raw.size() < 4) return 0;
            // BytesToInt has already put the bytes in numeric order, so the bit pattern can be
            // copied straight into a float. Copying with memcpy avoids reading an integer through
            // a pointer of another type.
            const auto bits = static_cast<uint32_t>(BytesToInt(raw.substr(0, 4)));
            float f;
            std::memcpy(&f, &bits, 4);
            return std::isfinite(f) ? f : 0;
        }
        case 12: {
            if (raw.size() < 8) return 0;
            // The order applies to all eight bytes, so the half holding sign and exponent is first
            // in Motorola data and second in Intel data. Each half is then put in order by
            // BytesToInt before the two are joined.
            const auto hi = static_cast<uint32_t>(BytesToInt(raw.substr(MotorolaOrder ? 0 : 4, 4)));
            const auto lo = static_cast<uint32_t>(BytesToInt(raw.substr(MotorolaOrder ? 4 : 0, 4)));
            const uint64_t bits = static_cast<uint64_t>(hi) << 32 | lo;
            double d;
            std::memcpy(&d, &bits, 8);
            return std::isfinite(d) ? d : 0;
        }
        default:
            return 0;
    }
}

namespace {

// The table formats are number formats of one conversion ("%5.2f", "F%0.1f", "%5.2f mm"); anything
// else is shown as it stands rather than handed to printf.
std::string formatNumber(const std::string& fmt, double v) {
    const size_t p = fmt.find('%');
    if (p == std::string::npos) return fmt;
    size_t q = p + 1;
    // Skips flags, width and precision, so that q ends on the conversion letter. For "F%0.1f" p is
    // 1 and q stops at 5, on the f.
    while (q < fmt.size() && (std::isdigit(static_cast<unsigned char>(fmt[q])) || fmt[q] == '.' || fmt[q] == '-' ||
                              fmt[q] == '+' || fmt[q] == ' '))
        ++q;
    // The string goes to snprintf with exactly one double, so it must hold one f conversion and no
    // second percent sign. A different letter would read the argument as another type, and a
    // second conversion would read one that was not passed. The length limit leaves at most seven
    // characters between the percent sign and the f.
    if (q >= fmt.size() || fmt[q] != 'f' || q - p > 8 || fmt.find('%', q + 1) != std::string::npos) return fmt;
    if (!std::isfinite(v)) v = 0;
    // A large double needs over 300 digits in f notation. Longer output, for instance from a wide
    // field, is cut by snprintf at the buffer size.
    char buf[400];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, sizeof buf, fmt.c_str(), v);
#pragma GCC diagnostic pop
    return buf;
}

// A whole number in the manner of the class library's StrToInt: blanks before it, a sign, digits.
bool parseInt(std::string_view s, int64_t& out) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    // Catches empty text, blanks alone and a sign with no digits after it. Blanks after the number
    // are refused by the digit test in the loop.
    if (i >= s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // Stopping here keeps v far from 64-bit overflow however many digits follow. The bound is
        // one above the largest positive result because 2147483648 is still valid with a minus
        // sign; the check after the loop rejects it without one.
        if (v > (int64_t(1) << 31)) return false;
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
    // Written on success only, so a caller's preset value survives a failed parse.
    out = v;
    return true;
}

// The throwing form of parseInt, for formatters that have no sensible text for a value that is not
// a number. FractionStrToFloat uses parseInt directly and falls back to 0 instead.
int64_t strToInt(std::string_view s) {
    int64_t v = 0;
    if (!parseInt(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return v;
}

// Round to nearest, halves to even, kept inside the 32-bit range.
int64_t roundEven(double v) {
    // The range is tested before the conversion because casting a double that does not fit the
    // integer type is undefined. NaN is caught by isfinite, as it would pass both comparisons.
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0)
        throw EConvertError("Invalid floating point operation");
    // nearbyint follows the current rounding mode, which by default sends halves to the even
    // neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    return static_cast<int64_t>(std::nearbyint(v));
}

// Covers code points below 0x800, which fit in two bytes; FormatXPText passes at most 0xFF. For
// 0xE9 the top bits give C3 and the low six bits give A9.
void appendUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Builds the text in two stages: first the values are joined piece by piece, then formatText is
// applied to the result. A format containing %s wraps the joined text, while any other format
// replaces it with a number computed from raw.
std::string tEndInd::FormatTagValue(std::string_view raw, int64_t tiffType, const std::string& formatText,
                                    const std::string& codeList) const {
    const int32_t size = TypeSize(tiffType);
    // This return also protects the division on the next line from a zero size.
    if (size == 0) return "0";
    // At most eight values are shown, and an incomplete one at the end is dropped by the integer
    // division. Seven bytes of a two-byte type give three values.
    const size_t n = std::min<size_t>(raw.size() / static_cast<size_t>(size), 8);
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        const std::string_view piece = raw.substr(i * size, size);
        // The test looks at the text so far, not at the index, so values whose code text was empty
        // put no separator in front of the next one.
        if (!text.empty()) text += ValueSeparator;
        switch (tiffType) {
            case 1:
            case 3:
            case 4:
            case 6:
            case 8:
            case 9: {
                const int32_t v = BytesToInt(piece);
                // With DecodeCodes off, or for a tag without a code list, the plain number is
                // shown.
                if (codeList.empty() || !DecodeCodes) {
                    text += IntText(v);
                } else {
                    std::string t;
                    // A code missing from the list leaves t empty, so it adds nothing rather than
                    // its number.
                    LookupCodeText(codeList, IntText(v), t);
                    text += t;
                }
                break;
            }
            case 5:
            case 10: {
                // Both parts are kept as written instead of being divided, because the formatters
                // for shutter speed and GPS values parse this "n/d" text again.
                text += RationalText(BytesToInt(piece.substr(0, 4)), BytesToInt(piece.substr(4, 4)));
                if (!codeList.empty()) {
                    std::string t;
                    LookupCodeText(codeList, text, t);
                    text += t;
                }
                break;
            }
            case 11:
            case 12:
                text += "-9999.99";
                break;
            default:
                text += "?";
                break;
        }
    }
    if (!formatText.empty()) {
        // With "%s sec" the text 1/60 becomes "1/60 sec". Without %s the joined text is discarded:
        // "F%0.1f" on the rational 28/10 gives "F2.8".
        const size_t p = formatText.find("%s");
        if (p != std::string::npos)
            text = formatText.substr(0, p) + text + formatText.substr(p + 2);
        else
            text = formatNumber(formatText, RawToFloat(raw, tiffType));
    }
    return text;
}

// ---- tables -------------------------------------------------------------------------------------

namespace {

// Constant form of a table entry, made of literals so that the tables need no construction at
// start-up. buildRows turns it into a TTagEntry.
struct Row {
    uint16_t tag;
    const char* name;
    // Left empty, it is derived from the name. It is filled in where splitting the name would read
    // badly: "IPTC/NAA" would come out as "IPTC/ NAA".
    const char* description;
    // Pairs of "code:text" in the form LookupCodeText searches. A text must not contain the
    // separator, since it would end there.
    const char* codes;
    // Either a frame with %s for the joined text or a single f conversion, as FormatTagValue tells
    // them apart. Empty leaves the text as it is.
    const char* format;
    // Function that turns a value's text into its final form, or null when the tag needs none.
    TTagFormatter formatter;
};

// Tags of the main and EXIF directories. The "Unknown" row must stay last, because lookups stop
// before it and use it as the default. Some names occur twice under different tags, such as
// FlashEnergy at 37387 and 41483, and a search by name finds the earlier row.
const Row kMainRows[] = {
    {1, "InteroperabilityIndex", "", "", "", nullptr},
    {2, "InteroperabilityVersion", "", "", "", nullptr},
    {11, "ACDComment", "", "", "", nullptr},
    {254, "NewSubfileType", "", "", "", nullptr},
    {255, "SubfileType", "", "", "", nullptr},
    {256, "ImageWidth", "", "", "", nullptr},
    {257, "ImageLength", "", "", "", nullptr},
    {258, "BitsPerSample", "", "", "", nullptr},
    {259, "Compression", "", "6:Jpeg,3:Uncompressed,1:TIFF", "", nullptr},
    {262, "PhotometricInterpretation", "", "1:Monochrome, 2:RGB, 6:YCbCr", "", nullptr},
    {266, "FillOrder", "", "", "", nullptr},
    {269, "DocumentName", "", "", "", nullptr},
    {270, "ImageDescription", "", "", "", nullptr},
    {271, "Make", "", "", "", nullptr},
    {272, "Model", "", "", "", nullptr},
    {273, "StripOffsets", "", "", "", nullptr},
    {274, "Orientation", "", "1:Normal,3:Rotated 180,6:CounterClockwise 90,8:Clockwise 90", "", nullptr},
    {277, "SamplesPerPixel", "", "", "", nullptr},
    {278, "RowsPerStrip", "", "", "", nullptr},
    {279, "StripByteCounts", "", "", "", nullptr},
    {280, "MinSampleValue", "", "", "", nullptr},
    {281, "MaxSampleValue", "", "", "", nullptr},
    {282, "XResolution", "", "", "%5.2f", nullptr},
    {283, "YResolution", "", "", "%5.2f", nullptr},
    {284, "PlanarConfiguration", "", "", "", nullptr},
    {285, "PageName", "", "", "", nullptr},
    {286, "XPosition", "", "", "", nullptr},
    {287, "YPosition", "", "", "", nullptr},
    {288, "FreeOffsets", "", "", "", nullptr},
    {289, "FreeByteCounts", "", "", "", nullptr},
    {290, "GrayReponseUnit", "", "", "", nullptr},
    {291, "GrayReponseCurve", "", "", "", nullptr},
    {292, "T4Options", "", "", "", nullptr},
    {293, "T6Options", "", "", "", nullptr},
    {296, "ResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter", "", nullptr},
    {297, "PageNumber", "", "", "", nullptr},
    {301, "TransferFunction", "", "", "", nullptr},
    {305, "Software", "", "", "", nullptr},
    {306, "DateTime", "", "", "", nullptr},
    {315, "Artist", "", "", "", nullptr},
    {316, "HostComputer", "", "", "", nullptr},
    {317, "Predictor", "", "", "", nullptr},
    {318, "WhitePoint", "", "", "", nullptr},
    {319, "PrimaryChromaticities", "", "", "", nullptr},
    {320, "ColorMap", "", "", "", nullptr},
    {321, "HalfToneHints", "", "", "", nullptr},
    {322, "TileWidth", "", "", "", nullptr},
    {323, "TileLength", "", "", "", nullptr},
    {324, "TileOffsets", "", "", "", nullptr},
    {325, "TileByteCounts", "", "", "", nullptr},
    {330, "SubIFDs", "", "", "", nullptr},
    {332, "InkSet", "", "", "", nullptr},
    {333, "InkNames", "", "", "", nullptr},
    {334, "NumberOfInks", "", "", "", nullptr},
    {336, "DotRange", "", "", "", nullptr},
    {337, "TargetPrinter", "", "", "", nullptr},
    {338, "ExtraSample", "", "", "", nullptr},
    {339, "SampleFormat", "", "", "", nullptr},
    {340, "SMinSampleValue", "", "", "", nullptr},
    {341, "SMaxSampleValue", "", "", "", nullptr},
    {342, "TransferRange", "", "", "", nullptr},
    {343, "ClipPath", "", "", "", nullptr},
    {344, "XClipPathUnits", "", "", "", nullptr},
    {345, "YClipPathUnits", "", "", "", nullptr},
    {346, "Indexed", "", "", "", nullptr},
    {347, "JPEGTables", "", "", "", nullptr},
    {351, "OPIProxy", "", "", "", nullptr},
    {512, "JPEGProc", "", "", "", nullptr},
    {513, "JPEGInterchangeFormat", "", "", "", nullptr},
    {514, "JPEGInterchangeFormatLength", "", "", "", nullptr},
    {515, "JPEGRestartInterval", "", "", "", nullptr},
    {517, "JPEGLosslessPredictors", "", "", "", nullptr},
    {518, "JPEGPointTransforms", "", "", "", nullptr},
    {519, "JPEGQTables", "", "", "", nullptr},
    {520, "JPEGDCTables", "", "", "", nullptr},
    {521, "JPEGACTables", "", "", "", nullptr},
    {529, "YCbCrCoefficients", "", "", "", nullptr},
    {530, "YCbCrSubSampling", "", "", "", nullptr},
    {531, "YCbCrPositioning", "", "1:Centered,2:Co-sited", "", nullptr},
    {532, "ReferenceBlackWhite", "", "", "", nullptr},
    {700, "ExtensibleMetadataPlatform", "", "", "", nullptr},
    {769, "Gamma", "", "", "", nullptr},
    {770, "ICCProfileDescriptor", "", "", "", nullptr},
    {771, "SRGBRenderingIntent", "", "", "", nullptr},
    {772, "ImageTitle", "", "", "", nullptr},
    {4096, "RelatedImageFileFormat", "", "", "", nullptr},
    {4097, "RelatedImageWidth", "", "", "", nullptr},
    {4098, "RelatedImageHeight", "", "", "", nullptr},
    {20481, "ResolutionXUnit", "", "", "", nullptr},
    {20482, "ResolutionYUnit", "", "", "", nullptr},
    {20483, "ResolutionXLengthUnit", "", "", "", nullptr},
    {20484, "ResolutionYLengthUnit", "", "", "", nullptr},
    {20485, "PrintFlags", "", "", "", nullptr},
    {20486, "PrintFlagsVersion", "", "", "", nullptr},
    {20487, "PrintFlagsCrop", "", "", "", nullptr},
    {20488, "PrintFlagsBleedWidth", "", "", "", nullptr},
    {20489, "PrintFlagsBleedWidthScale", "", "", "", nullptr},
    {20490, "HalftoneLPI", "", "", "", nullptr},
    {20491, "HalftoneLPIUnit", "", "", "", nullptr},
    {20492, "HalftoneDegree", "", "", "", nullptr},
    {20493, "HalftoneShape", "", "", "", nullptr},
    {20494, "HalftoneMisc", "", "", "", nullptr},
    {20495, "HalftoneScreen", "", "", "", nullptr},
    {20496, "JPEGQuality", "", "", "", nullptr},
    {20497, "GridSize", "", "", "", nullptr},
    {20498, "ThumbnailFormat", "", "", "", nullptr},
    {20499, "ThumbnailWidth", "", "", "", nullptr},
    {20500, "ThumbnailHeight", "", "", "", nullptr},
    {20501, "ThumbnailColorDepth", "", "", "", nullptr},
    {20502, "ThumbnailPlanes", "", "", "", nullptr},
    {20503, "ThumbnailRawBytes", "", "", "", nullptr},
    {20504, "ThumbnailSize", "", "", "", nullptr},
    {20505, "ThumbnailCompressedSize", "", "", "", nullptr},
    {20506, "ColorTransferFunction", "", "", "", nullptr},
    {20507, "ThumbnailData", "", "", "", nullptr},
    {20512, "ThumbnailImageWidth", "", "", "", nullptr},
    {20513, "ThumbnailImageHeight", "", "", "", nullptr},
    {20514, "ThumbnailBitsPerSample", "", "", "", nullptr},
    {20515, "ThumbnailCompression", "", "", "", nullptr},
    {20516, "ThumbnailPhotometricInterp", "", "", "", nullptr},
    {20517, "ThumbnailImageDescription", "", "", "", nullptr},
    {20518, "ThumbnailEquipMake", "", "", "", nullptr},
    {20519, "ThumbnailEquipModel", "", "", "", nullptr},
    {20520, "ThumbnailStripOffsets", "", "", "", nullptr},
    {20521, "ThumbnailOrientation", "", "", "", nullptr},
    {20522, "ThumbnailSamplesPerPixel", "", "", "", nullptr},
    {20523, "ThumbnailRowsPerStrip", "", "", "", nullptr},
    {20524, "ThumbnailStripBytesCount", "", "", "", nullptr},
    {20525, "ThumbnailResolutionX", "", "", "", nullptr},
    {20526, "ThumbnailResolutionY", "", "", "", nullptr},
    {20527, "ThumbnailPlanarConfig", "", "", "", nullptr},
    {20528, "ThumbnailResolutionUnit", "", "", "", nullptr},
    {20529, "ThumbnailTransferFunction", "", "", "", nullptr},
    {20530, "ThumbnailSoftwareUsed", "", "", "", nullptr},
    {20531, "ThumbnailDateTime", "", "", "", nullptr},
    {20532, "ThumbnailArtist", "", "", "", nullptr},
    {20533, "ThumbnailWhitePoint", "", "", "", nullptr},
    {20534, "ThumbnailPrimaryChromaticities", "", "", "", nullptr},
    {20535, "ThumbnailYCbCrCoefficients", "", "", "", nullptr},
    {20536, "ThumbnailYCbCrSubsampling", "", "", "", nullptr},
    {20537, "ThumbnailYCbCrPositioning", "", "", "", nullptr},
    {20538, "ThumbnailRefBlackWhite", "", "", "", nullptr},
    {20539, "ThumbnailCopyRight", "", "", "", nullptr},
    {20624, "LuminanceTable", "", "", "", nullptr},
    {20625, "ChrominanceTable", "", "", "", nullptr},
    {20736, "FrameDelay", "", "", "", nullptr},
    {20737, "LoopCount", "", "", "", nullptr},
    {20752, "PixelUnit", "", "", "", nullptr},
    {20753, "PixelPerUnitX", "", "", "", nullptr},
    {20754, "PixelPerUnitY", "", "", "", nullptr},
    {20755, "PaletteHistogram", "", "", "", nullptr},
    {32781, "ImageID", "", "", "", nullptr},
    {32995, "Matteing", "", "", "", nullptr},
    {32996, "DataType", "", "", "", nullptr},
    {32997, "ImageDepth", "", "", "", nullptr},
    {32998, "TileDepth", "", "", "", nullptr},
    {33421, "CFARepeatPatternDim", "", "", "", nullptr},
    {33422, "CFAPattern", "", "", "", nullptr},
    {33423, "BatteryLevel", "", "", "", nullptr},
    {33432, "Copyright", "", "", "", nullptr},
    {33434, "ExposureTime", "", "", "%s sec", nullptr},
    {33437, "FNumber", "", "", "F%0.1f", nullptr},
    {33723, "IPTC/NAA", "IPTC/NAA", "", "", nullptr},
    {34019, "IT8RasterPadding", "", "", "", nullptr},
    {34021, "IT8ColorTable", "", "", "", nullptr},
    {34377, "ImageResourceInformation", "", "", "", nullptr},
    {34665, "ExifOffset", "", "", "", nullptr},
    {34675, "InterColorProfile", "", "", "", nullptr},
    {34850, "ExposureProgram", "",
     "0:Unidentified,1:Manual,2:Normal,3:Aperture priority,4:Shutter "
     "priority,5:Creative(slow),6:Action(high-speed),7:Portrait mode,8:Landscape mode",
     "", nullptr},
    {34852, "SpectralSensitivity", "", "", "", nullptr},
    {34853, "GPSInfo", "", "", "", nullptr},
    {34855, "ISOSpeedRatings", "", "", "", nullptr},
    {34856, "OECF", "", "", "", nullptr},
    {34857, "Interlace", "", "", "", nullptr},
    {34858, "TimeZoneOffset", "", "", "", nullptr},
    {34859, "SelfTimerMode", "", "", "", nullptr},
    {36864, "ExifVersion", "", "", "", nullptr},
    {36867, "DateTimeOriginal", "", "", "", nullptr},
    {36868, "DateTimeDigitized", "", "", "", nullptr},
    {37121, "ComponentsConfiguration", "", "", "", FormatComponents},
    {37122, "CompressedBitsPerPixel", "", "", "", nullptr},
    {37377, "ShutterSpeedValue", "", "", "", FormatShutterSpeed},
    {37378, "ApertureValue", "", "", "F%0.1f", nullptr},
    {37379, "BrightnessValue", "", "", "", nullptr},
    {37380, "ExposureBiasValue", "", "", "", nullptr},
    {37381, "MaxApertureValue", "", "", "F%0.1f", nullptr},
    {37382, "SubjectDistance", "", "", "", nullptr},
    {37383, "MeteringMode", "", "0:Unknown,1:Average,2:Center,3:Spot,4:MultiSpot,5:MultiSegment,6:Partial", "",
     nullptr},
    {37384, "LightSource", "", "0:Unidentified,1:Daylight,2:Fluorescent,3:Tungsten,10:Flash,17:Std A,18:Std B,19:Std C",
     "", nullptr},
    {37385, "Flash", "", "", "", FormatFlash},
    {37386, "FocalLength", "", "", "%5.2f mm", nullptr},
    {37387, "FlashEnergy", "", "", "", nullptr},
    {37388, "SpatialFrequencyResponse", "", "", "", nullptr},
    {37389, "Noise", "", "", "", nullptr},
    {37390, "FocalPlaneXResolution", "", "", "", nullptr},
    {37391, "FocalPlaneYResolution", "", "", "", nullptr},
    {37392, "FocalPlaneResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter", "", nullptr},
    {37393, "ImageNumber", "", "", "", nullptr},
    {37394, "SecurityClassification", "", "", "", nullptr},
    {37395, "ImageHistory", "", "", "", nullptr},
    {37396, "SubjectLocation", "", "", "", nullptr},
    {37397, "ExposureIndex", "", "", "", nullptr},
    {37398, "TIFF/EPStandardID", "", "", "", nullptr},
    {37399, "SensingMethod", "", "", "", nullptr},
    {37439, "StoNits", "", "", "", nullptr},
    {37500, "MakerNote", "", "", "", nullptr},
    {37510, "UserComment", "", "", "", FormatUserComment},
    {37520, "SubSecTime", "", "", "", nullptr},
    {37521, "SubSecTimeOriginal", "", "", "", nullptr},
    {37522, "SubSecTimeDigitized", "", "", "", nullptr},
    {38204, "ImageSourceData", "", "", "", nullptr},
    {40091, "Title", "", "", "", FormatXPText},
    {40092, "Comments", "", "", "", FormatXPText},
    {40093, "Author", "", "", "", FormatXPText},
    {40094, "Keywords", "", "", "", FormatXPText},
    {40095, "Subject", "", "", "", FormatXPText},
    {40960, "FlashPixVersion", "", "", "", nullptr},
    {40961, "ColorSpace", "", "0:sBW,1:sRGB", "", nullptr},
    {40962, "ExifImageWidth", "", "", "", nullptr},
    {40963, "ExifImageLength", "", "", "", nullptr},
    {40964, "RelatedSoundFile", "", "", "", nullptr},
    {40965, "InteroperabilityOffset", "", "", "", nullptr},
    {41483, "FlashEnergy", "", "", "", nullptr},
    {41484, "SpatialFrequencyResponse", "", "", "", nullptr},
    {41486, "FocalPlaneXResolution", "", "", "", nullptr},
    {41487, "FocalPlaneYResolution", "", "", "", nullptr},
    {41488, "FocalPlaneResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter", "", nullptr},
    {41489, "ImageNumber", "", "", "", nullptr},
    {41490, "SecurityClassification", "", "", "", nullptr},
    {41491, "ImageHistory", "", "", "", nullptr},
    {41492, "SubjectLocation", "", "", "", nullptr},
    {41493, "ExposureIndex", "", "", "", nullptr},
    {41494, "TIFF/EPStandardID", "TIFF/EPStandardID", "", "", nullptr},
    {41495, "SensingMethod", "",
     "0:Unknown,1:MonochromeArea,2:OneChipColorArea,3:TwoChipColorArea,4:ThreeChipColorArea,5:ColorSequentialArea,6:"
     "MonochromeLinear,7:TriLinear,8:ColorSequentialLinear",
     "", nullptr},
    {41728, "FileSource", "", "1:Unknown,3:Digital Still Camera", "", nullptr},
    {41729, "SceneType", "", "0:Unknown,1:Directly Photographed", "", nullptr},
    {41730, "CFAPattern", "", "", "", nullptr},
    {41985, "CustomRendered", "", "0:Normal process,1:Custom process", "", nullptr},
    {41986, "ExposureMode", "", "0:Auto,1:Manual,2:Auto bracket", "", nullptr},
    {41987, "WhiteBalance", "", "0:Auto,1:Manual", "", nullptr},
    {41988, "DigitalZoomRatio", "", "", "", nullptr},
    {41989, "FocalLengthin35mmFilm", "Focal Length in 35mm Film", "", "%5.2f mm", nullptr},
    {41990, "SceneCaptureType", "", "0:Standard,1:Landscape,2:Portrait,3:Night scene", "", nullptr},
    {41991, "GainControl", "", "0:None,1:Low gain up,2:High gain up,3:Low gain down,4:High gain down", "", nullptr},
    {41992, "Contrast", "", "0:Normal,1:Soft,2:Hard", "", nullptr},
    {41993, "Saturation", "", "0:Normal,1:Low,2:High", "", nullptr},
    {41994, "Sharpness", "", "0:Normal,1:Soft,2:Hard", "", nullptr},
    {41995, "DeviceSettingDescription", "", "", "", nullptr},
    {41996, "SubjectDistanceRange", "", "0:Unknown,1:Macro,2:Close view,3:Distant view", "", nullptr},
    {42016, "ImageUniqueID", "", "0:Close view,1:Distant view", "", nullptr},
    {0, "Unknown", "", "", "", nullptr},
};

// GPS tags have their own numbering, which overlaps the main one: tag 1 is GPSLatitudeRef here and
// InteroperabilityIndex there. That is why a tag number means nothing without its level. Tag 0 is
// a real tag in this table.
const Row kGpsRows[] = {
    {0, "GPSVersionID", "", "", "", nullptr},
    {1, "GPSLatitudeRef", "", "", "", nullptr},
    {2, "GPSLatitude", "", "", "", FormatGpsPosition},
    {3, "GPSLongitudeRef", "", "", "", nullptr},
    {4, "GPSLongitude", "", "", "", FormatGpsPosition},
    {5, "GPSAltitudeRef", "", "0:Sealevel", "", nullptr},
    {6, "GPSAltitude", "", "", "", nullptr},
    {7, "GPSTimeStamp", "", "", "", FormatGpsTime},
    {8, "GPSSatellites", "", "", "", nullptr},
    {9, "GPSStatus", "", "", "", nullptr},
    {10, "GPSMeasureMode", "", "", "", nullptr},
    {11, "GPSDOP", "", "", "", nullptr},
    {12, "GPSSpeedRef", "", "", "", nullptr},
    {13, "GPSSpeed", "", "", "", nullptr},
    {14, "GPSTrackRef", "", "", "", nullptr},
    {15, "GPSTrack", "", "", "", nullptr},
    {16, "GPSImageDirectionRef", "", "", "", nullptr},
    {17, "GPSImageDirection", "", "", "", nullptr},
    {18, "GPSMapDatum", "", "", "", nullptr},
    {19, "GPSDestLatitudeRef", "", "", "", nullptr},
    {20, "GPSDestLatitude", "", "", "", FormatGpsPosition},
    {21, "GPSDestLongitudeRef", "", "", "", nullptr},
    {22, "GPSDestLongitude", "", "", "", FormatGpsPosition},
    {23, "GPSDestBearingkRef", "", "", "", nullptr},
    {24, "GPSDestBearing", "", "", "", nullptr},
    {25, "GPSDestDistanceRef", "", "", "", nullptr},
    {26, "GPSDestDistance", "", "", "", nullptr},
    {27, "GPSProcessingMode", "", "", "", nullptr},
    {28, "GPSAreaInformation", "", "", "", nullptr},
    {29, "GPSDateStamp", "", "", "", nullptr},
    {30, "GPSDifferential", "", "", "", nullptr},
};

// Ties the constant to the position of the "Unknown" row. Adding or removing a main row without
// changing kUnknownTagRow stops the build instead of making lookups use the wrong default.
static_assert(sizeof kMainRows / sizeof kMainRows[0] == kUnknownTagRow + 1);
// GPS tags run from 0 to 30 without gaps, which makes 31 rows.
static_assert(sizeof kGpsRows / sizeof kGpsRows[0] == 31);

struct Tables {
    std::vector<TTagEntry> main, gps;
};

std::once_flag tablesOnce;
// Stays null until the one-time setup has filled both tables, so it is to be read through
// theTables, which runs the setup first.
Tables* tables = nullptr;

// With split set, a missing description becomes the name broken into words, as in "Date Time
// Original" for DateTimeOriginal; otherwise it is the name itself. A description given in the row
// is kept in both cases.
std::vector<TTagEntry> buildRows(const Row* rows, size_t count, bool split) {
    std::vector<TTagEntry> out(count);
    for (size_t i = 0; i < count; ++i) {
        TTagEntry& e = out[i];
        e.Tag = rows[i].tag;
        e.Name = rows[i].name;
        e.Description = rows[i].description;
        if (e.Description.empty()) e.Description = split ? SplitCamelName(e.Name) : e.Name;
        e.CodeList = rows[i].codes;
        e.FormatText = rows[i].format;
        e.Formatter = rows[i].formatter;
    }
    return out;
}

const Tables& theTables() {
    // Asks for split descriptions, but this has an effect only if nobody has built the tables yet.
    // An earlier InitTagTables(false) therefore stays in force.
    InitTagTables(true);
    return *tables;
}

}  // namespace

void InitTagTables(bool Split) {
    // Threads arriving together wait here until one of them has built the tables. Later calls
    // return at once and their Split is ignored.
    std::call_once(tablesOnce, [Split] {
        // A static object outlives the lambda, so the pointer kept in tables and the references
        // handed out by the accessors stay valid.
        static Tables t;
        t.main = buildRows(kMainRows, sizeof kMainRows / sizeof kMainRows[0], Split);
        t.gps = buildRows(kGpsRows, sizeof kGpsRows / sizeof kGpsRows[0], Split);
        // Set last, after both tables are complete. If building throws, call_once does not count
        // the call as done and the next caller tries again.
        tables = &t;
    });
}

const std::vector<TTagEntry>& MainTagTable() {
    return theTables().main;
}
const std::vector<TTagEntry>& GpsTagTable() {
    return theTables().gps;
}

std::string SplitCamelName(const std::string& Name) {
    std::string out;
    for (size_t i = 0; i < Name.size(); ++i) {
        const char c = Name[i];
        // A blank goes before a capital whose predecessor is not a capital, which keeps runs of
        // capitals together: ISOSpeedRatings becomes "ISOSpeed Ratings". The test on i comes first
        // so that Name[i - 1] is not read for the first character.
        if (i > 0 && c >= 'A' && c <= 'Z' && !(Name[i - 1] >= 'A' && Name[i - 1] <= 'Z')) out += ' ';
        out += c;
    }
    return out;
}

// Copies the definition of a tag into Entry. Levels 1 and 4 search the main table, level 2 the GPS
// table, and other levels match nothing. Entry is overwritten in every case.
void FetchTagDef(int32_t Tag, int32_t Level, TTagEntry& Entry) {
    const Tables& t = theTables();
    // Preset for tags that are not found. Entry then carries the tag number 0 of the "Unknown"
    // row, not the number asked for.
    Entry = t.main[kUnknownTagRow];
    if (Level == 1 || Level == 4) {
        for (int32_t i = 0; i < kUnknownTagRow; ++i)
            if (t.main[i].Tag == Tag) Entry = t.main[i];
    } else if (Level == 2) {
        for (const TTagEntry& row : t.gps)
            if (row.Tag == Tag) Entry = row;
    }
}

// Returns an index into MainTagTable, not a tag number, or -1 if the name is absent. The "Unknown"
// row is left out, so its name is not found either. Of rows with equal names the first one wins.
int32_t FindMainTagRow(const std::string& Name) {
    const Tables& t = theTables();
    for (int32_t i = 0; i < kUnknownTagRow; ++i)
        if (SameText(t.main[i].Name, Name)) return i;
    return -1;
}

// ---- value texts --------------------------------------------------------------------------------

void LookupCodeText(const std::string& CodeList, const std::string& Code, std::string& Text) {
    // The separator in front of the code stops a short code from matching the tail of a longer
    // one: without it, looking for 1 would hit the "1:" inside "11:".
    const std::string key = std::string(CodeSeparator) + Trim(Code) + ":";
    // Wrapping the list in separators lets its first and last entries match and end in the same
    // way as those in the middle.
    const std::string list = std::string(CodeSeparator) + CodeList + CodeSeparator;
    const size_t p = list.find(key);
    if (p == std::string::npos) {
        Text.clear();
        return;
    }
    const size_t start = p + key.size();
    const size_t end = list.find(CodeSeparator, start);
    Text = list.substr(start, end - start);
}

// Shortens a value to at most 50 bytes for display and puts a dot in place of control characters.
// Bytes of 128 and above are kept, as they belong to UTF-8 sequences.
std::string MakePrintable(const std::string& Value) {
    size_t n = std::min<size_t>(Value.size(), 50);
    // Do not cut a UTF-8 sequence in two.
    if (n < Value.size())
        while (n > 0 && (static_cast<uint8_t>(Value[n]) & 0xC0) == 0x80) --n;
    std::string out = Value.substr(0, n);
    for (char& c : out)
        if (static_cast<uint8_t>(c) < 32) c = '.';
    return out;
}

// Reads "n/d" or "w n/d", where w is a whole part. Text without a slash, such as a plain "5",
// gives 0, as do unreadable parts and a zero denominator, so the callers cannot tell a bad value
// from a real zero.
double FractionStrToFloat(const std::string& Text) {
    std::string t = Trim(Text);
    int64_t w = 0;
    const size_t blank = t.find(' ');
    if (blank != std::string::npos) {
        if (!parseInt(std::string_view(t).substr(0, blank), w)) return 0;
        t = t.substr(blank + 1);
    }
    const size_t slash = t.find('/');
    if (slash == std::string::npos) return 0;
    int64_t n = 0, d = 0;
    if (!parseInt(std::string_view(t).substr(0, slash), n) || !parseInt(std::string_view(t).substr(slash + 1), d) ||
        d == 0)
        return 0;
    // "1 1/2" gives (2 * 1 + 1) / 2 = 1.5. parseInt keeps the factors within 32 bits, so the
    // product fits in 64.
    return static_cast<double>(d * w + n) / static_cast<double>(d);
}

std::string IntText(int64_t N) {
    return std::to_string(N);
}

// Neither reduces the fraction nor checks the denominator. A text such as "0/0" is possible, and
// FractionStrToFloat reads it back as 0.
std::string RationalText(int32_t N, int32_t D) {
    return std::to_string(N) + "/" + std::to_string(D);
}

void ChooseText(bool Condition, const std::string& TrueText, const std::string& FalseText, std::string& Result) {
    Result = Condition ? TrueText : FalseText;
}

// ---- formatters ---------------------------------------------------------------------------------

std::string FormatComponents(const std::string& value) {
    static const char* const names[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
    std::string out;
    // Looks at offsets 1 to 4, counted from 0, and stops early on a shorter value. The codes 1, 2,
    // 3, 0 there give "YCbCr".
    for (size_t i = 1; i <= 4 && i < value.size(); ++i) {
        const auto code = static_cast<uint8_t>(value[i]);
        // The code comes from the tag's data, so it is checked before it indexes names. Zero marks
        // an unused component and adds nothing.
        if (code >= 1 && code <= 6) out += names[code];
    }
    return out;
}

// The tag stores the exponent e of an exposure time of 1/2^e seconds. For "6/1" the time is 1/64,
// shown as "0.0156 sec (1/64)". Unreadable text counts as exponent 0 and gives one second.
std::string FormatShutterSpeed(const std::string& value) {
    const double e = FractionStrToFloat(value);
    const double t = 1.0 / std::pow(2.0, e);
    // A large negative exponent makes the power 0 and t infinite, and 0 is printed then.
    std::string out = Format("%4.4f sec", std::isfinite(t) ? t : 0.0);
    // The reciprocal is added for half a second and shorter, where it is the familiar notation.
    // roundEven raises EConvertError when it exceeds 32 bits, which happens from an exponent of 31
    // upwards.
    if (t <= 0.5) out += Format(" (1/%lld)", static_cast<long long>(roundEven(1.0 / t)));
    return out;
}

// Takes the flash value apart bit by bit. 95 is 64 + 16 + 8 + 4 + 2 + 1 and gives "On, strobe
// return, auto mode, red-eye reduction". Text that is not a whole number raises EConvertError.
std::string FormatFlash(const std::string& value) {
    const int64_t v = strToInt(value);
    std::string out = (v & 1) ? "On" : "Off";
    // Bits 1 and 2 form one field, so they are compared together: 6 has its own meaning and is not
    // the sum of 2 and 4. Zero adds no text.
    switch (v & 6) {
        case 2:
            out += ", UNKNOWN";
            break;
        case 4:
            out += ", no strobe return";
            break;
        case 6:
            out += ", strobe return";
            break;
        default:
            break;
    }
    // Bits 3 and 4 are likewise one field. Testing them singly would report auto mode, which is
    // 24, as both forced and suppressed.
    switch (v & 24) {
        case 8:
            out += ", forced";
            break;
        case 16:
            out += ", surpressed";
            break;
        case 24:
            out += ", auto mode";
            break;
        default:
            break;
    }
    if (v & 32) out += ", no flash function";
    if (v & 64) out += ", red-eye reduction";
    return out;
}

std::string FormatUserComment(const std::string& value) {
    // EXIF reserves the first eight bytes of a user comment for the name of its character code,
    // and the text starts after them. A value of eight bytes or fewer has no text.
    return value.size() > 8 ? value.substr(8) : std::string();
}

// The value is a comma-separated list of byte numbers, two for each character with the low byte
// first. Stepping by two picks the low bytes, and appendUtf8 writes each as one or two bytes. A
// field that is not a number raises EConvertError.
std::string FormatXPText(const std::string& value) {
    const int c = CountSeparators(value, ",");
    std::string out;
    for (int k = 1; k <= c; k += 2) {
        const int64_t v = strToInt(StrField(value, ",", k));
        // Zero bytes, such as the terminator, are left out so that they do not end up inside the
        // string.
        if ((v & 0xFF) != 0) appendUtf8(out, static_cast<uint32_t>(v & 0xFF));
    }
    return out;
}

namespace {

// Three rationals "a/b, c/d, e/f": the number before the next ", " and the text after it.
double nextFraction(std::string& text) {
    const size_t p = text.find(", ");
    const double v = FractionStrToFloat(p == std::string::npos ? std::string() : text.substr(0, p));
    // Skips the comma but keeps the blank behind it, which FractionStrToFloat trims away. Without
    // a separator the result is 0 and the text stays, cut to 64 characters.
    text = p == std::string::npos ? text.substr(0, 64) : text.substr(p + 1, 64);
    return v;
}

}  // namespace

std::string FormatGpsPosition(const std::string& value) {
    std::string text = value;
    const double deg = nextFraction(text);
    double min = nextFraction(text);
    double sec = FractionStrToFloat(text);
    // Positions may be stored with fractional minutes and zero seconds. The fraction is then moved
    // into the seconds: 5130/100 is 51.3 minutes, which becomes 51 minutes and 0.3 * 100 * 0.6 =
    // 18 seconds. Whole minutes pass through unchanged with 0 seconds.
    if (sec == 0) {
        sec = (min - std::trunc(min)) * 100 * 0.6;
        // Must follow the line above, which still needs the fraction.
        min = std::trunc(min);
    }
    return Format("%0.0f Degrees %0.0f Minutes %0.0f Seconds", deg, min, sec);
}

// Reads hours, minutes and seconds in the same way as the position parts. The numbers are not
// padded, so "9/1, 5/1, 7/1" gives "9:5:7".
std::string FormatGpsTime(const std::string& value) {
    std::string text = value;
    const double h = nextFraction(text);
    const double m = nextFraction(text);
    const double s = FractionStrToFloat(text);
    return Format("%0.0f:%0.0f:%0.0f", h, m, s);
}

}  // namespace zv
