#include "platform/metafile/metafile.h"

// clang-format off
#include <libwmf/api.h>
#include <libwmf/ipa.h>
#include <libwmf/svg.h>
#include <emf2svg.h>
// clang-format on
// libwmf names its integer types by macros, which would take the byte reader's field readers.
#undef U8
#undef U16
#undef U32
#undef S16
#undef S32

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/system/programmodule.h"

namespace zv {

namespace {

// The screen resolution a metafile's own size is given at.
constexpr double kPixelsPerInch = 96.0;
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmrEof = 14;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;
constexpr size_t kEmfHeaderMin = 88;

std::mutex& rasterizerLock() {
    static std::mutex m;
    return m;
}
TSvgRasterizer& rasterizer() {
    static TSvgRasterizer r;
    return r;
}

[[noreturn]] void refuse(const char* why) {
    throw EInvalidGraphic(std::string("Invalid metafile: ") + why);
}

// A side of at least one pixel that fits the pixel budget, from a size in pixels.
int32_t pixelSide(double v, int64_t budget) {
    const double r = std::floor(std::fabs(v) + 0.5);
    if (r < 1 || r > double(budget) || r > double(INT32_MAX)) return 0;
    return static_cast<int32_t>(r);
}

// Walks the records of a Windows metafile from its 18-byte header; every record must lie inside
// the file. The end-of-file record ends the walk; a file without one ends at its last record.
// Returns the window extent the metafile sets (0 by 0 when it sets none) and the largest record.
struct WmfWalk {
    int32_t x = 0, y = 0;
    uint32_t largestRecordWords = 3;
};

WmfWalk walkWmfRecords(const std::vector<uint8_t>& bytes, size_t header) {
    const TLEByteReader b(bytes.data(), bytes.size());
    WmfWalk extent;
    if (!b.Has(header, kWmfHeaderSize)) refuse("the header is cut short");
    const uint16_t type = b.U16(header);
    const uint16_t headerWords = b.U16(header + 2);
    if ((type != 1 && type != 2) || headerWords != 9) refuse("not a Windows metafile header");
    uint64_t at = header + kWmfHeaderSize;
    while (b.Has(at, 6)) {
        const uint64_t words = b.U32(at);
        const uint16_t function = b.U16(at + 4);
        if (words < 3 || !b.Has(at, words * 2)) refuse("a record runs past the end of the file");
        extent.largestRecordWords = std::max(extent.largestRecordWords, uint32_t(words));
        if (function == 0) return extent;
        if (function == 0x020C && words >= 5) {
            extent.y = std::abs(int32_t(b.S16(at + 6)));
            extent.x = std::abs(int32_t(b.S16(at + 8)));
        }
        at += words * 2;
    }
    if (at != b.Size()) refuse("a record runs past the end of the file");
    return extent;
}

// The header record of an enhanced metafile (MS-EMF 2.3.4.2): the fields the converter reads by
// offset or count must stay inside the record, and the record inside the file, or the converter
// reads past the file. Its optional parts follow the 88 fixed bytes: the pixel format from 100
// bytes on, the size in micrometres from 108.
constexpr size_t kEmfPixelFormatEnd = 100;
constexpr uint32_t kPixelFormatDescriptorSize = 40;

// The converter takes the pixel-format part as present when the record is long enough for it, or
// when the description starts after it.
bool emfHasPixelFormat(const TLEByteReader& b) {
    return b.U32(60) != 0 ? b.U32(64) >= kEmfPixelFormatEnd : b.U32(4) >= kEmfPixelFormatEnd;
}

void checkEmfHeader(const TLEByteReader& b) {
    const uint64_t size = b.U32(4);
    if (size < kEmfHeaderMin || !b.Has(0, size)) refuse("the header record does not fit the file");
    if (b.U32(48) > b.Size()) refuse("the header claims more bytes than the file holds");
    // The description: nDescription UTF-16 units at offDescription. An offset without units names
    // nothing, but still lies within the record.
    const uint64_t chars = b.U32(60), at = b.U32(64);
    if (at + chars * 2 > size) refuse("the description lies outside the header record");
    // The palette is counted here and held by the end-of-file record: four bytes an entry.
    if (uint64_t(b.U32(68)) * 4 > b.Size()) refuse("the palette is larger than the file");
    if (emfHasPixelFormat(b)) {
        // The converter reads a whole descriptor there, however few bytes the count gives.
        const uint64_t count = b.U32(88), offset = b.U32(92);
        if (offset + (count != 0 ? std::max<uint64_t>(count, kPixelFormatDescriptorSize) : 0) > size)
            refuse("the pixel format lies outside the header record");
    }
}

// The converter's copy of a sound header: an offset whose count is 0 names nothing, and is cleared
// so that the converter does not read a string or a pixel format there up to the first zero.
void clearEmptyEmfOffsets(std::vector<uint8_t>& bytes) {
    const TLEByteReader b(bytes.data(), bytes.size());
    if (b.U32(60) == 0) StoreLE32(bytes.data() + 64, 0);
    if (emfHasPixelFormat(b) && b.U32(88) == 0) StoreLE32(bytes.data() + 92, 0);
}

// Walks the records of an enhanced metafile; the header is the first record. Returns whether the
// records end with the end-of-file record.
bool walkEmfRecords(const std::vector<uint8_t>& bytes) {
    const TLEByteReader b(bytes.data(), bytes.size());
    uint64_t at = 0;
    while (b.Has(at, 8)) {
        const uint32_t type = b.U32(at);
        const uint64_t size = b.U32(at + 4);
        if (size < 8 || (size & 3) != 0 || !b.Has(at, size)) refuse("a record runs past the end of the file");
        if (at == 0) checkEmfHeader(b);
        if (type == kEmrEof) return true;
        at += size;
    }
    if (at != b.Size()) refuse("a record runs past the end of the file");
    return false;
}

// The converter reads records until the end-of-file record, past the end of its buffer when a
// file has none: its copy of such a file gets one (MS-EMF 2.3.4.1: no palette entries, the
// palette's offset 16, the record's size last).
void endEmfWithEof(std::vector<uint8_t>& bytes) {
    const size_t at = bytes.size();
    bytes.resize(at + 20, 0);
    StoreLE32(bytes.data() + at, kEmrEof);
    StoreLE32(bytes.data() + at + 4, 20);
    StoreLE32(bytes.data() + at + 12, 16);
    StoreLE32(bytes.data() + at + 16, 20);
}

// libwmf and libemf2svg, with the libraries they bring along, are loaded when the first metafile
// is read rather than when the program starts: most runs show no metafile, and every library
// mapped at start delays the first picture. Once loaded they stay.
struct TMetafileLibraries {
    decltype(&::wmf_api_create) apiCreate = nullptr;
    decltype(&::wmf_api_destroy) apiDestroy = nullptr;
    decltype(&::wmf_mem_open) memOpen = nullptr;
    decltype(&::wmf_mem_close) memClose = nullptr;
    decltype(&::wmf_scan) scan = nullptr;
    decltype(&::wmf_display_size) displaySize = nullptr;
    decltype(&::wmf_play) play = nullptr;
    decltype(&::wmf_svg_function) svgFunction = nullptr;
    decltype(&::emf2svg) emfToSvg = nullptr;
    std::string error;
};

const TMetafileLibraries& metafileLibraries() {
    static const TMetafileLibraries libraries = [] {
        TMetafileLibraries l;
        // The names are the libraries' sonames, those the build links against elsewhere.
        void* wmf = LoadSystemLibrary("libwmf-0.2.so.7", l.error);
        std::string emfError;
        void* emf = LoadSystemLibrary("libemf2svg.so.1", emfError);
        if (l.error.empty()) l.error = emfError;
        LibrarySymbol(wmf, "wmf_api_create", "the metafile library", l.apiCreate, l.error);
        LibrarySymbol(wmf, "wmf_api_destroy", "the metafile library", l.apiDestroy, l.error);
        LibrarySymbol(wmf, "wmf_mem_open", "the metafile library", l.memOpen, l.error);
        LibrarySymbol(wmf, "wmf_mem_close", "the metafile library", l.memClose, l.error);
        LibrarySymbol(wmf, "wmf_scan", "the metafile library", l.scan, l.error);
        LibrarySymbol(wmf, "wmf_display_size", "the metafile library", l.displaySize, l.error);
        LibrarySymbol(wmf, "wmf_play", "the metafile library", l.play, l.error);
        LibrarySymbol(wmf, "wmf_svg_function", "the metafile library", l.svgFunction, l.error);
        LibrarySymbol(emf, "emf2svg", "the metafile library", l.emfToSvg, l.error);
        return l;
    }();
    return libraries;
}

// The loaded libraries; raises EInvalidGraphic, with the loader's reason, when they cannot be had.
const TMetafileLibraries& libraries() {
    const TMetafileLibraries& l = metafileLibraries();
    if (!l.error.empty()) throw EInvalidGraphic("Metafiles cannot be read: " + l.error);
    return l;
}

// libwmf keeps its state in one API object per metafile; its font set-up is shared, so metafiles
// are played one at a time.
std::mutex& wmfLock() {
    static std::mutex m;
    return m;
}

// Owns one libwmf API object: it is released even when the player's set-up throws half-way, when
// the player's own destructor does not run.
class WmfApi {
public:
    WmfApi() = default;
    ~WmfApi() {
        if (api == nullptr) return;
        // An API object exists only when the libraries were loaded.
        if (opened) metafileLibraries().memClose(api);
        metafileLibraries().apiDestroy(api);
    }
    WmfApi(const WmfApi&) = delete;
    WmfApi& operator=(const WmfApi&) = delete;

    wmfAPI* api = nullptr;
    bool opened = false;
};

// libwmf's SVG device writes every fill and stroke colour as the nearest SVG colour keyword
// ("fill:royalblue" for 37,91,203). The exact colours are put back: each drawing call of the
// device is marked in its output with the colours of its device context, and a keyword written
// under a mark becomes the one of those colours closest to it, as "#rrggbb".
struct TSvgKeyword {
    const char* Name;
    uint32_t Rgb;
};

// The SVG 1.1 colour keywords, sorted by name.
constexpr TSvgKeyword kSvgKeywords[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

const TSvgKeyword* findKeyword(std::string_view name) {
    const auto* end = std::end(kSvgKeywords);
    const auto* it = std::lower_bound(std::begin(kSvgKeywords), end, name,
                                      [](const TSvgKeyword& k, std::string_view n) { return k.Name < n; });
    return it != end && it->Name == name ? it : nullptr;
}

uint32_t rgbOf(const wmfRGB& c) {
    return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}

// The colours a drawing call may have written, the likeliest first for a fill and for a stroke.
struct TCallColours {
    std::array<uint32_t, 4> Fill{};
    std::array<uint32_t, 4> Stroke{};
};

TCallColours coloursOf(const wmfDC& dc, bool text) {
    const uint32_t brush = dc.brush ? rgbOf(dc.brush->lbColor) : 0;
    const uint32_t pen = dc.pen ? rgbOf(dc.pen->lopnColor) : 0;
    const uint32_t fore = rgbOf(dc.textcolor), back = rgbOf(dc.bgcolor);
    TCallColours c;
    c.Fill = text ? std::array<uint32_t, 4>{fore, back, brush, pen} : std::array<uint32_t, 4>{brush, back, pen, fore};
    c.Stroke = {pen, brush, back, fore};
    return c;
}

int32_t distance(uint32_t a, uint32_t b) {
    int32_t d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t e = int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF);
        d += e * e;
    }
    return d;
}

const TSvgKeyword* nearestKeyword(uint32_t rgb) {
    const TSvgKeyword* best = &kSvgKeywords[0];
    for (const TSvgKeyword& k : kSvgKeywords)
        if (distance(k.Rgb, rgb) < distance(best->Rgb, rgb)) best = &k;
    return best;
}

// The colour a keyword stands for: the first candidate whose nearest keyword it is (or one of the
// same colour, such as grey for gray), else the candidate closest to it.
uint32_t exactColour(const std::array<uint32_t, 4>& candidates, const TSvgKeyword& keyword) {
    for (uint32_t c : candidates)
        if (nearestKeyword(c)->Rgb == keyword.Rgb) return c;
    uint32_t best = candidates[0];
    for (uint32_t c : candidates)
        if (distance(c, keyword.Rgb) < distance(best, keyword.Rgb)) best = c;
    return best;
}

// Collects the SVG device's output with the call marks, and writes it out with exact colours.
// Only one metafile plays at a time (under wmfLock), so the drawing hooks find it through a
// single pointer.
class TExactColours {
public:
    explicit TExactColours(wmfAPI* api) : fr_(static_cast<wmfFunctionReference*>(api->function_reference)) {
        wmfFunctionReference* fr = fr_;
        original_ = *fr;
        fr->flood_interior = &hook<wmfFlood_t, &wmfFunctionReference::flood_interior>;
        fr->flood_exterior = &hook<wmfFlood_t, &wmfFunctionReference::flood_exterior>;
        fr->draw_pixel = &hook<wmfDrawPixel_t, &wmfFunctionReference::draw_pixel>;
        fr->draw_pie = &hook<wmfDrawArc_t, &wmfFunctionReference::draw_pie>;
        fr->draw_chord = &hook<wmfDrawArc_t, &wmfFunctionReference::draw_chord>;
        fr->draw_arc = &hook<wmfDrawArc_t, &wmfFunctionReference::draw_arc>;
        fr->draw_ellipse = &hook<wmfDrawArc_t, &wmfFunctionReference::draw_ellipse>;
        fr->draw_line = &hook<wmfDrawLine_t, &wmfFunctionReference::draw_line>;
        fr->poly_line = &hook<wmfPolyLine_t, &wmfFunctionReference::poly_line>;
        fr->draw_polygon = &hook<wmfPolyLine_t, &wmfFunctionReference::draw_polygon>;
        fr->draw_polypolygon = &hook<wmfPolyPoly_t, &wmfFunctionReference::draw_polypolygon>;
        fr->draw_rectangle = &hook<wmfDrawRectangle_t, &wmfFunctionReference::draw_rectangle>;
        fr->rop_draw = &hook<wmfROP_Draw_t, &wmfFunctionReference::rop_draw>;
        fr->bmp_draw = &hook<wmfBMP_Draw_t, &wmfFunctionReference::bmp_draw>;
        fr->draw_text = &hook<wmfDrawText_t, &wmfFunctionReference::draw_text, true>;
        fr->region_frame = &hook<wmfPolyRectangle_t, &wmfFunctionReference::region_frame>;
        fr->region_paint = &hook<wmfPolyRectangle_t, &wmfFunctionReference::region_paint>;
        stream_.context = this;
        stream_.sputs = &sputs;
        stream_.reset = &reset;
        active_ = this;
    }
    ~TExactColours() {
        *fr_ = original_;
        active_ = nullptr;
    }
    TExactColours(const TExactColours&) = delete;
    TExactColours& operator=(const TExactColours&) = delete;

    wmfStream* Stream() { return &stream_; }
    std::string Svg() const;

private:
    // A mark is \x01, the call's number, \x02: neither byte occurs in the device's text.
    template <class T, void (*wmfFunctionReference::*Member)(wmfAPI*, T*), bool Text = false>
    static void hook(wmfAPI* api, T* draw) {
        TExactColours* self = active_;
        if (self == nullptr || self->original_.*Member == nullptr) return;
        if (draw != nullptr && draw->dc != nullptr) {
            self->text_ += '\x01' + std::to_string(self->calls_.size()) + '\x02';
            self->calls_.push_back(coloursOf(*draw->dc, Text));
        }
        (self->original_.*Member)(api, draw);
    }
    static int sputs(char* text, void* context) {
        if (text != nullptr) static_cast<TExactColours*>(context)->text_ += text;
        return 0;
    }
    static int reset(void* context) {
        auto* self = static_cast<TExactColours*>(context);
        self->text_.clear();
        self->calls_.clear();
        return 0;
    }

    static inline TExactColours* active_ = nullptr;
    wmfFunctionReference* fr_;
    wmfFunctionReference original_{};
    wmfStream stream_{};
    std::string text_;
    std::vector<TCallColours> calls_;
};

std::string TExactColours::Svg() const {
    std::string out;
    out.reserve(text_.size());
    const TCallColours* call = nullptr;
    size_t i = 0;
    while (i < text_.size()) {
        if (text_[i] == '\x01') {
            const size_t end = text_.find('\x02', i);
            if (end == std::string::npos) break;
            const size_t n = size_t(std::strtoul(text_.c_str() + i + 1, nullptr, 10));
            call = n < calls_.size() ? &calls_[n] : nullptr;
            i = end + 1;
            continue;
        }
        const bool fill = text_.compare(i, 5, "fill:") == 0;
        const bool stroke = !fill && text_.compare(i, 7, "stroke:") == 0;
        if (call == nullptr || (!fill && !stroke)) {
            out += text_[i++];
            continue;
        }
        const size_t from = i + (fill ? 5 : 7);
        size_t to = from;
        while (to < text_.size() && text_[to] >= 'a' && text_[to] <= 'z') ++to;
        out.append(text_, i, from - i);
        const TSvgKeyword* keyword = findKeyword(std::string_view(text_).substr(from, to - from));
        if (keyword != nullptr) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%06x", unsigned(exactColour(fill ? call->Fill : call->Stroke, *keyword)));
            out += hex;
            i = to;
        } else {
            i = from;
        }
    }
    return out;
}

// A placeable metafile shows the part of its logical space that its frame (left, top, right,
// bottom in logical units) gives, whatever its records draw. libwmf draws in its own device units,
// reached from logical ones by the mapping records (map mode, window and viewport), and gives the
// SVG page the extent of what the records draw. The frame's extent in device units is found by
// having libwmf scan a probe: the mapping records the file sets before it first draws, then a pixel
// at two opposite corners of the frame.
bool isMappingRecord(uint16_t function) {
    switch (function) {
        case 0x0103:  // SETMAPMODE
        case 0x020B:  // SETWINDOWORG
        case 0x020C:  // SETWINDOWEXT
        case 0x020D:  // SETVIEWPORTORG
        case 0x020E:  // SETVIEWPORTEXT
        case 0x020F:  // OFFSETWINDOWORG
        case 0x0211:  // OFFSETVIEWPORTORG
        case 0x0410:  // SCALEWINDOWEXT
        case 0x0412:  // SCALEVIEWPORTEXT
            return true;
        default:
            return false;
    }
}

// Records that set up objects and attributes without drawing or changing the mapping.
bool isSetupRecord(uint16_t function) {
    switch (function) {
        case 0x0035:
        case 0x00F7:
        case 0x0102:
        case 0x0104:
        case 0x0105:
        case 0x0106:
        case 0x0107:
        case 0x0108:
        case 0x012D:
        case 0x012E:
        case 0x0142:
        case 0x0149:
        case 0x01F0:
        case 0x01F9:
        case 0x0201:
        case 0x0209:
        case 0x020A:
        case 0x0231:
        case 0x0234:
        case 0x02FA:
        case 0x02FB:
        case 0x02FC:
        case 0x0626:
        case 0x06FF:
            return true;
        default:
            return false;
    }
}

std::vector<uint8_t> frameProbe(const std::vector<uint8_t>& bytes) {
    const TLEByteReader b(bytes.data(), bytes.size());
    const size_t records = kPlaceableSize + kWmfHeaderSize;
    std::vector<uint8_t> probe(bytes.begin(), bytes.begin() + records);
    for (uint64_t at = records; b.Has(at, 6);) {
        const uint64_t words = b.U32(at);
        const uint16_t function = b.U16(at + 4);
        if (!isMappingRecord(function) && !isSetupRecord(function)) break;
        if (isMappingRecord(function)) probe.insert(probe.end(), bytes.begin() + at, bytes.begin() + at + words * 2);
        at += words * 2;
    }
    auto put16 = [&probe](uint16_t v) {
        probe.push_back(uint8_t(v));
        probe.push_back(uint8_t(v >> 8));
    };
    // SETPIXEL: 7 words, colour (two words), y, x; then EOF.
    for (const size_t corner : {size_t(6), size_t(10)}) {
        put16(7);
        put16(0);
        put16(0x041F);
        put16(0);
        put16(0);
        put16(b.U16(corner + 2));
        put16(b.U16(corner));
    }
    put16(3);
    put16(0);
    put16(0);
    StoreLE32(probe.data() + kPlaceableSize + 6, uint32_t((probe.size() - kPlaceableSize) / 2));
    return probe;
}

class WmfPlayer {
public:
    explicit WmfPlayer(const std::vector<uint8_t>& bytes) : data_(bytes) {
        boundLargestRecord();
        wmfAPI_Options options{};
        const TMetafileLibraries& wmf = libraries();
        options.function = wmf.svgFunction;
        const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf.apiCreate(&api_.api, flags, &options) != wmf_E_None || api_.api == nullptr)
            refuse("the metafile library cannot start");
        if (wmf.memOpen(api_.api, data_.data(), long(data_.size())) != wmf_E_None)
            refuse("the metafile cannot be read");
        api_.opened = true;
        if (wmf.scan(api_.api, 0, &bbox_) != wmf_E_None) refuse("the metafile's records cannot be read");
    }

    const wmfD_Rect& box() const { return bbox_; }

    void size(unsigned int& w, unsigned int& h) {
        if (libraries().displaySize(api_.api, &w, &h, kPixelsPerInch, kPixelsPerInch) != wmf_E_None) w = h = 0;
    }

    // The SVG page of width x height shows page (in libwmf's device units).
    std::string svg(int32_t width, int32_t height, const wmfD_Rect& page) {
        wmf_svg_t* device = WMF_SVG_GetData(api_.api);
        TExactColours colours(api_.api);
        device->out = colours.Stream();
        device->Description = const_cast<char*>("ZalVisoma");
        device->bbox = page;
        device->width = static_cast<unsigned int>(width);
        device->height = static_cast<unsigned int>(height);
        device->flags |= WMF_SVG_INLINE_IMAGES;
        const wmf_error_t played = libraries().play(api_.api, 0, &bbox_);
        device->out = nullptr;
        std::string out = colours.Svg();
        if (played != wmf_E_None || out.empty()) refuse("the metafile's records cannot be drawn");
        return out;
    }

private:
    // The library allocates the header's largest record size before it reads a record; the
    // player's copy says the largest record the file really holds, so a header claiming gigabytes
    // costs nothing. The metafile's own bytes stay as they were.
    void boundLargestRecord() {
        const TLEByteReader b(data_.data(), data_.size());
        const size_t header = b.Has(0, kPlaceableSize) && b.U32(0) == kPlaceableKey ? kPlaceableSize : 0;
        const uint32_t words = walkWmfRecords(data_, header).largestRecordWords;
        StoreLE32(data_.data() + header + 12, words);
    }

    std::vector<uint8_t> data_;
    WmfApi api_;
    wmfD_Rect bbox_{};
};

// The frame in libwmf's device units. The probe's pixels each cover one logical unit, so the
// extent libwmf gives spans the frame and one unit more on either side.
wmfD_Rect placeableFrame(const std::vector<uint8_t>& bytes) {
    const TLEByteReader r(bytes.data(), bytes.size());
    wmfD_Rect frame = WmfPlayer(frameProbe(bytes)).box();
    const double units[2] = {std::fabs(double(r.S16(10)) - r.S16(6)), std::fabs(double(r.S16(12)) - r.S16(8))};
    const double ux = (double(frame.BR.x) - frame.TL.x) / (units[0] + 2);
    const double uy = (double(frame.BR.y) - frame.TL.y) / (units[1] + 2);
    frame.TL.x = float(frame.TL.x + ux);
    frame.BR.x = float(frame.BR.x - ux);
    frame.TL.y = float(frame.TL.y + uy);
    frame.BR.y = float(frame.BR.y - uy);
    return frame;
}

std::string emfToSvg(const std::vector<uint8_t>& bytes, int32_t width, int32_t height) {
    std::vector<uint8_t> copy = bytes;  // the converter takes a writable buffer
    clearEmptyEmfOffsets(copy);
    if (!walkEmfRecords(copy)) endEmfWithEof(copy);
    generatorOptions options{};
    char nameSpace[] = "";
    options.nameSpace = nameSpace;
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = width;
    options.imgHeight = height;
    char* out = nullptr;
    size_t length = 0;
    const int ok = libraries().emfToSvg(reinterpret_cast<char*>(copy.data()), copy.size(), &out, &length, &options);
    std::string svg = out != nullptr ? std::string(out, length) : std::string();
    std::free(out);
    if (!ok || svg.empty()) refuse("the enhanced metafile's records cannot be drawn");
    return svg;
}

}  // namespace

void SetSvgRasterizer(TSvgRasterizer r) {
    std::lock_guard<std::mutex> lock(rasterizerLock());
    rasterizer() = std::move(r);
}

bool HaveSvgRasterizer() {
    std::lock_guard<std::mutex> lock(rasterizerLock());
    return static_cast<bool>(rasterizer());
}

void TMetafile::LoadFromStream(TStream& stream) {
    const int64_t size = stream.Remaining();
    std::vector<uint8_t> bytes = AllocateBytes(size);
    stream.ReadBuffer(bytes.data(), size);
    LoadFromBytes(std::move(bytes));
}

void TMetafile::LoadFromBytes(std::vector<uint8_t> b) {
    const TLEByteReader r(b.data(), b.size());
    bool enhanced = false;
    double w = 0, h = 0;
    if (r.Has(0, kEmfHeaderMin) && r.U32(0) == kEmrHeader && r.U32(40) == kEmfSignature) {
        enhanced = true;
        walkEmfRecords(b);
        // The picture frame, in hundredths of a millimetre.
        w = (int64_t(r.S32(32)) - r.S32(24)) * kPixelsPerInch / 2540.0;
        h = (int64_t(r.S32(36)) - r.S32(28)) * kPixelsPerInch / 2540.0;
    } else if (r.Has(0, kPlaceableSize) && r.U32(0) == kPlaceableKey) {
        walkWmfRecords(b, kPlaceableSize);
        const int32_t inch = r.U16(14);
        if (inch == 0) refuse("the placeable header gives no units");
        w = (int32_t(r.S16(10)) - r.S16(6)) * kPixelsPerInch / inch;
        h = (int32_t(r.S16(12)) - r.S16(8)) * kPixelsPerInch / inch;
    } else {
        // Without a placeable header a metafile has no physical size: its window extent is taken
        // as pixels, else the size of what it draws.
        const WmfWalk extent = walkWmfRecords(b, 0);
        std::lock_guard<std::mutex> lock(wmfLock());
        WmfPlayer player(b);
        unsigned int pw = 0, ph = 0;
        player.size(pw, ph);
        w = extent.x > 0 && extent.y > 0 ? extent.x : pw;
        h = extent.x > 0 && extent.y > 0 ? extent.y : ph;
    }
    const int64_t budget = Context.Limits.PixelBudget;
    const int32_t width = pixelSide(w, budget), height = pixelSide(h, budget);
    if (width == 0 || height == 0) refuse("the picture has no size");
    // A picture whose own size is beyond the pixel budget is drawn at the largest size within it.
    int64_t drawW = width, drawH = height;
    FitPixelBudget(drawW, drawH, budget);
    bytes_ = std::move(b);
    enhanced_ = enhanced;
    nativeWidth_ = width;
    nativeHeight_ = height;
    width_ = static_cast<int32_t>(drawW);
    height_ = static_cast<int32_t>(drawH);
}

std::string TMetafile::ToSvg() const {
    if (bytes_.empty()) refuse("nothing is loaded");
    if (width_ <= 0 || height_ <= 0 || !WithinPixelBudget(width_, height_, Context.Limits))
        refuse("the picture has no size");
    if (enhanced_) return emfToSvg(bytes_, width_, height_);
    std::lock_guard<std::mutex> lock(wmfLock());
    const TLEByteReader r(bytes_.data(), bytes_.size());
    const bool placeable = r.Has(0, kPlaceableSize) && r.U32(0) == kPlaceableKey;
    WmfPlayer player(bytes_);
    if (!placeable) return player.svg(width_, height_, player.box());
    return player.svg(width_, height_, placeableFrame(bytes_));
}

TSvgTarget SvgTargetOf(TBitmap& bitmap) {
    TSvgTarget t;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit || bitmap.Width() <= 0 || bitmap.Height() <= 0) return t;
    t.Bits = bitmap.ScanLine(0);
    t.Width = bitmap.Width();
    t.Rows = t.Height = bitmap.Height();
    t.RowBytes = bitmap.RowBytes();
    return t;
}

void PaintSvg(const std::string& svg, const TSvgTarget& target) {
    TSvgRasterizer r;
    {
        std::lock_guard<std::mutex> lock(rasterizerLock());
        r = rasterizer();
    }
    if (!r) throw EInvalidGraphic("Metafiles cannot be drawn: no SVG renderer is installed");
    std::string error;
    if (!r(svg, target, error)) throw EInvalidGraphic("The metafile cannot be drawn: " + error);
}

void TMetafile::Play(TBitmap& target) const {
    if (!HaveSvgRasterizer()) throw EInvalidGraphic("Metafiles cannot be drawn: no SVG renderer is installed");
    PaintSvg(ToSvg(), SvgTargetOf(target));
}

void TMetafile::SaveToStream(TStream& stream) const {
    stream.WriteBuffer(bytes_.data(), int64_t(bytes_.size()));
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) const {
    TBitmap& dest = canvas.Bitmap();
    const int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
    if (Empty() || w <= 0 || h <= 0 || dest.Empty()) return;
    // The metafile is played into a picture of the rectangle's size holding what the canvas has
    // there, then copied back, clipped to the canvas.
    if (!WithinPixelBudget(w, h, Context.Limits)) return;
    TBitmap part(w, h, TPixelFormat::pf24bit);
    auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < dest.Width() && y < dest.Height(); };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (inside(rect.Left + x, rect.Top + y)) part.PutPixel(x, y, dest.GetPixel(rect.Left + x, rect.Top + y));
        }
    }
    TMetafile sized;
    sized.bytes_ = bytes_;
    sized.enhanced_ = enhanced_;
    sized.width_ = w;
    sized.height_ = h;
    sized.Play(part);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (inside(rect.Left + x, rect.Top + y)) dest.PutPixel(rect.Left + x, rect.Top + y, part.GetPixel(x, y));
        }
    }
}

}  // namespace zv
