// RLA and Dr. Halo CUT picture classes.

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "formats/GraphicKitRaster.h"
#include "formats/PicCompression.h"
#include "formats/PicStrings.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/sysutils.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

// Loads two run-length coded picture formats, one with a large big-endian header and one with a
// bare pair of sizes. In the first, LoadFromStream reads a table of row offsets after the header,
// seeks to each row, unpacks its channels into separate planes and interleaves them, with gamma
// correction where the header asks for it. In the second, rows follow one another without offsets,
// so a single input pointer runs through all of them, and the colours come from a separate palette
// file. Both loaders call ReadImageProperties first and check the sizes against the stream before
// they allocate the bitmap.
constexpr const char* kRLAName = "RLA";
constexpr int64_t kRLAHeader = 740;

// A text field up to its first zero byte.
std::string textField(const uint8_t* p, size_t width) {
    // A field that fills its whole width has no zero byte; the search then stops at the width and
    // the full field is returned.
    const auto* c = reinterpret_cast<const char*>(p);
    return std::string(c, std::find(c, c + width, '\0'));
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A decimal number with a '.' whatever the locale; false when the text is none.
bool parseNumber(const std::string& text, double& value) {
    const char* s = text.c_str();
    while (*s == ' ') ++s;
    char* end = nullptr;
    // strtod follows the current locale, where a decimal comma would end "2.2" after the first 2.
    // uselocale changes the calling thread alone, and the old locale is put back at once.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    const locale_t old = uselocale(c);
    value = std::strtod(s, &end);
    uselocale(old);
    freelocale(c);
    // Trailing spaces are accepted but other text is not: "2.2 " is a number, "2.2x" is none. The
    // value is written even on failure, so callers must test the result first.
    if (end == s) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

}  // namespace

bool TRLAGraphic::CanLoadStream(TStream& S) {
    if (S.Remaining() <= kRLAHeader) return false;
    const int64_t pos = S.GetPosition();
    uint8_t h[kRLAHeader];
    S.ReadBuffer(h, kRLAHeader);
    S.SetPosition(pos);
    const std::string channel = lower(textField(h + 580, 32));
    // The field at offset 26 must hold -2, stored as FF FE, and the channel type is matched
    // without regard to case.
    return int16_t(LoadBE16(h + 26)) == -2 && (channel == "rgb" || channel == "xyz");
}

bool TRLAGraphic::ReadImageProperties(TStream& S, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(S, ImageIndex);
    uint8_t h[kRLAHeader];
    S.ReadBuffer(h, kRLAHeader);
    auto& p = ImageProperties;
    p.Options = ioBigEndian;
    const int16_t channels = int16_t(LoadBE16(h + 20)), matte = int16_t(LoadBE16(h + 22));
    // A matte adds a sample when its count is exactly 1, while any positive count selects csRGBA
    // below. Three colour channels with a matte count of 2 thus give csRGBA with 3 samples, which
    // LoadFromStream refuses.
    p.SamplesPerPixel = static_cast<uint8_t>((channels & 0xFF) + (matte == 1 ? 1 : 0));
    p.BitsPerSample = static_cast<uint8_t>(int16_t(LoadBE16(h + 658)) & 0xFF);
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    const std::string channel = lower(textField(h + 580, 32));
    // Coordinates are no colours: the false result makes LoadFromStream raise its invalid format
    // error.
    if (channel == "xyz") return false;
    if (channel == "rgb") p.ColorScheme = matte > 0 ? csRGBA : csRGB;
    double gamma = 1.0;
    // Blank, malformed, zero or negative text leaves FileGamma as it was.
    if (parseNumber(textField(h + 28, 16), gamma) && gamma > 0) p.FileGamma = static_cast<float>(gamma);
    p.Compression = cmRLE;
    const int32_t left = int16_t(LoadBE16(h + 8)), right = int16_t(LoadBE16(h + 10)),
                  bottom = int16_t(LoadBE16(h + 12)), top = int16_t(LoadBE16(h + 14));
    // Both window edges are included: left 0 and right 639 give 640 columns. The fields are
    // widened to 32 bits first, so the differences cannot overflow.
    const int32_t w = right - left + 1, hh = std::abs(bottom - top) + 1;
    // An active window of no width is no picture.
    if (w <= 0) return false;
    p.Width = static_cast<uint32_t>(w);
    p.Height = static_cast<uint32_t>(hh);
    // With bottom 0 and top 479 the difference is -479: 480 rows, stored from the bottom up.
    p.BottomUp = bottom - top < 0;
    return true;
}

void TRLAGraphic::LoadFromStream(TStream& S) {
    FreeImage();
    BasePosition = S.GetPosition();
    if (!ReadImageProperties(S, 0)) invalidFormat(kRLAName);
    const auto& p = ImageProperties;
    // Three colour channels of 8 bits and at most one matte are what the rows hold.
    const bool matte = p.ColorScheme == csRGBA;
    if (p.ColorScheme == csUnknown || p.BitsPerSample != 8 || p.SamplesPerPixel != (matte ? 4 : 3))
        GraphicKitErrorFmt(PicStrings::gesInvalidColorFormat, kRLAName);
    const int64_t w = p.Width, h = p.Height;
    // The offset table takes four bytes per row, so a height the stream cannot hold is refused
    // before the bitmap and the table are allocated.
    if (!WithinPixelBudget(w, h, Context.Limits) || h * 4 > S.Remaining()) invalidFormat(kRLAName);
    TColorManager& cm = ColorManager();
    if (p.FileGamma != 1.0f) {
        // Must come before the table is used below. A file gamma of 1 skips the correction
        // altogether.
        cm.SetGamma(p.FileGamma, 2.2f);
        ImageProperties.Options |= ioUseGamma;
    }
    const auto& g = cm.GammaTable();
    const bool useGamma = p.FileGamma != 1.0f;
    SetPixelFormat(matte ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h));
    std::vector<uint8_t> table = AllocateBytes(h * 4);
    S.ReadBuffer(table.data(), h * 4);
    std::vector<uint8_t> planes[4];
    for (auto& plane : planes) plane = AllocateBytes(w);
    std::vector<uint8_t> packed;
    TRLADecoder decoder;
    const int step = matte ? 4 : 3;
    for (int64_t y = 0; y < h; ++y) {
        // Offsets count from the start of the picture, not of the stream, so a picture embedded
        // further in still loads.
        S.SetPosition(BasePosition + LoadBE32(table.data() + 4 * y));
        for (int c = 0; c < (matte ? 4 : 3); ++c) {
            uint8_t len[2];
            S.ReadBuffer(len, 2);
            // Each channel of a row is its own record, a 16-bit length and then the packed bytes;
            // the next channel's length follows directly.
            const size_t n = LoadBE16(len);
            packed.resize(n);
            if (n > 0) S.ReadBuffer(packed.data(), int64_t(n));
            // Decode takes both pointers by reference, so it gets local copies and the buffers'
            // starts stay unchanged.
            const uint8_t* in = packed.data();
            uint8_t* to = planes[c].data();
            decoder.Decode(in, to, int64_t(n), w);
        }
        // For bottom-up files stored row 0 goes to scan line h - 1.
        uint8_t* row = ScanLine(static_cast<int32_t>(p.BottomUp ? h - 1 - y : y));
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* d = row + step * x;
            for (int k = 0; k < 3; ++k) {
                // Planes are held as red, green, blue and the bitmap wants the reverse: k = 0
                // takes plane 2, blue. The matte below bypasses the gamma table.
                const uint8_t v = planes[2 - k][size_t(x)];
                d[k] = useGamma ? g[v] : v;
            }
            if (matte) d[3] = planes[3][size_t(x)];
        }
    }
}

// ---- Dr. Halo CUT

namespace {
constexpr const char* kCUTName = "CUT";

}  // namespace

namespace {
// Frame folders come from a file system that ignores case.
std::string paletteFileOf(const std::string& fileName) {
    const std::string lower = ChangeFileExt(fileName, ".pal"), upper = ChangeFileExt(fileName, ".PAL");
    // The upper-case name is used just when it exists and the lower-case one does not. With
    // neither present the lower-case name is returned, and loadPalette falls back to grays.
    return !FileExists(lower) && FileExists(upper) ? upper : lower;
}
}  // namespace

void TCUTGraphic::LoadFromFile(const std::string& FileName) {
    PaletteFile = paletteFileOf(FileName);
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

bool TCUTGraphic::CanLoadStream(TStream&) {
    // The header fields read are two sizes with no signature to test, so this class has to be
    // chosen by other means than the stream's content.
    return false;
}

bool TCUTGraphic::ReadImageProperties(TStream& S, uint32_t ImageIndex) {
    SetPixelFormat(TPixelFormat::pf8bit);
    TGraphicKitGraphic::ReadImageProperties(S, ImageIndex);
    uint8_t h[4];
    S.ReadBuffer(h, 4);
    auto& p = ImageProperties;
    p.Width = LoadLE16(h);
    p.Height = LoadLE16(h + 2);
    p.ColorScheme = csIndexed;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.BitsPerPixel = 8;
    p.Compression = cmRLE;
    return true;
}

void TCUTGraphic::loadPalette() {
    std::vector<TRGBQuad> palette;
    if (!PaletteFile.empty() && FileExists(PaletteFile)) {
        TFileStream f(PaletteFile, fmOpenRead | fmShareDenyNone);
        uint8_t block[512];
        f.ReadBuffer(block, 512);
        // The field holds the highest index, hence the one added: 255 gives 256 entries. The sum
        // is wider than 16 bits, so 65535 does not wrap to zero before the cap.
        const uint32_t count = std::min<uint32_t>(LoadLE16(block + 12) + 1u, 256);
        size_t at = 40;
        for (uint32_t i = 0; i < count; ++i) {
            // An entry never crosses a block.
            if (at > 506) {
                f.ReadBuffer(block, 512);
                at = 0;
            }
            // Each component is a 16-bit value of which the low byte is kept, stored red, green,
            // blue and turned round for TRGBQuad.
            palette.push_back(TRGBQuad{block[at + 4], block[at + 2], block[at], 0});
            at += 6;
        }
    } else {
        // Without a palette file the indices are shown as a gray ramp.
        for (int i = 0; i < 256; ++i) palette.push_back(TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0});
    }
    SetPalette(std::move(palette));
}

void TCUTGraphic::LoadFromStream(TStream& S) {
    FreeImage();
    // A file stream names its own palette file; for other streams this step leaves PaletteFile as
    // it is.
    if (const auto* f = dynamic_cast<const TFileStream*>(&S)) PaletteFile = paletteFileOf(f->FileName());
    BasePosition = S.GetPosition();
    ReadImageProperties(S, 0);
    const auto& p = ImageProperties;
    // Pixel data starts at byte 6, two bytes past the sizes that were read.
    S.SetPosition(BasePosition + 6);
    const int64_t rest = S.Remaining();
    // Each row takes at least its count and its end code; a packet gives at most 127 pixels.
    if (!WithinPixelBudget(p.Width, p.Height, Context.Limits) || int64_t(p.Height) * 3 > rest ||
        int64_t(p.Width) * p.Height > 128 * rest)
        invalidFormat(kCUTName);
    SetPixelFormat(TPixelFormat::pf8bit);
    SetSize(static_cast<int32_t>(p.Width), static_cast<int32_t>(p.Height));
    loadPalette();
    // Decoding stops at the end of what was read.
    const std::unique_ptr<uint8_t[]> data = AllocateBytesUninit(rest);
    const int64_t got = S.Read(data.get(), rest);
    TCUTRLEDecoder decoder;
    const uint8_t* in = data.get();
    // Read may deliver less than asked for, so the end comes from the count returned, with a
    // negative one taken as zero.
    const uint8_t* end = data.get() + std::max<int64_t>(got, 0);
    int32_t y = 0;
    for (; y < Height() && in < end; ++y) {
        uint8_t* to = ScanLine(y);
        // Decode advances the input pointer by reference, which is how the next row finds its
        // start.
        decoder.Decode(in, to, end - in, Width());
    }
    // Rows are left over just when the data ran out first. The position passed on is where that
    // data ended, counted from the start of the stream.
    if (y < Height()) KeepTruncatedPixels(BasePosition + 6 + std::max<int64_t>(got, 0));
}

}  // namespace zv
