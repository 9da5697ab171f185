// The metafile converter: libwmf turns a Windows metafile, and libemf2svg an enhanced metafile,
// into an SVG document. This code runs in the converter process zalvisoma-metafile (and in the
// metafile fuzz target), never in the viewer: both libraries fault on some hostile files.

#include "platform/metafile/helper/metafileconvert.h"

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
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/classes/bytereader.h"
#include "platform/classes/exceptions.h"
#include "platform/metafile/helper/metafilerecords.h"
#include "platform/system/helperprocess.h"
#include "platform/system/programmodule.h"

namespace zv {

namespace {

// The converter's copy of a sound header: an offset whose count is 0 names nothing, and is cleared
// so that the converter does not read a string or a pixel format there up to the first zero.
void clearEmptyEmfOffsets(std::vector<uint8_t>& bytes) {
    const TLEByteReader b(bytes.data(), bytes.size());
    if (b.U32(60) == 0) StoreLE32(bytes.data() + 64, 0);
    if (EmfHasPixelFormat(b) && b.U32(88) == 0) StoreLE32(bytes.data() + 92, 0);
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

// libwmf and libemf2svg, with the libraries they bring along, are loaded by name when the first
// metafile is converted, and stay loaded.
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
            RefuseMetafile("the metafile library cannot start");
        if (wmf.memOpen(api_.api, data_.data(), long(data_.size())) != wmf_E_None)
            RefuseMetafile("the metafile cannot be read");
        api_.opened = true;
        if (wmf.scan(api_.api, 0, &bbox_) != wmf_E_None) RefuseMetafile("the metafile's records cannot be read");
    }

    const wmfD_Rect& box() const { return bbox_; }

    void size(unsigned int& w, unsigned int& h) {
        if (libraries().displaySize(api_.api, &w, &h, kMetafilePixelsPerInch, kMetafilePixelsPerInch) != wmf_E_None)
            w = h = 0;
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
        if (played != wmf_E_None || out.empty()) RefuseMetafile("the metafile's records cannot be drawn");
        return out;
    }

private:
    // The library allocates the header's largest record size before it reads a record; the
    // player's copy says the largest record the file really holds, so a header claiming gigabytes
    // costs nothing. The metafile's own bytes stay as they were.
    void boundLargestRecord() {
        const TLEByteReader b(data_.data(), data_.size());
        const size_t header = b.Has(0, kPlaceableSize) && b.U32(0) == kPlaceableKey ? kPlaceableSize : 0;
        const uint32_t words = WalkWmfRecords(data_, header).largestRecordWords;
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
    if (!WalkEmfRecords(copy)) endEmfWithEof(copy);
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
    if (!ok || svg.empty()) RefuseMetafile("the enhanced metafile's records cannot be drawn");
    return svg;
}

}  // namespace

namespace {

// The size of what a Windows metafile without a placeable header draws.
TMetafileReply drawnSize(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(wmfLock());
    WmfPlayer player(bytes);
    unsigned int w = 0, h = 0;
    player.size(w, h);
    TMetafileReply reply;
    reply.Width = static_cast<int32_t>(std::min<unsigned int>(w, INT32_MAX));
    reply.Height = static_cast<int32_t>(std::min<unsigned int>(h, INT32_MAX));
    return reply;
}

TMetafileReply svgOf(const std::vector<uint8_t>& bytes, bool enhanced, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) RefuseMetafile("the picture has no size");
    TMetafileReply reply;
    if (enhanced) {
        reply.Text = emfToSvg(bytes, width, height);
        return reply;
    }
    std::lock_guard<std::mutex> lock(wmfLock());
    const TLEByteReader r(bytes.data(), bytes.size());
    WmfPlayer player(bytes);
    reply.Text = player.svg(width, height, IsPlaceableMetafile(r) ? placeableFrame(bytes) : player.box());
    return reply;
}

TMetafileReply failed(TMetafileResult result, const char* text) {
    TMetafileReply reply;
    reply.Result = result;
    reply.Text.assign(text, std::min<size_t>(std::strlen(text), kMetafileMaxErrorText));
    return reply;
}

}  // namespace

TMetafileReply MetafileAnswerRequest(const TMetafileRequest& Request, const uint8_t* File) {
    try {
        const std::vector<uint8_t> bytes(File, File + Request.FileBytes);
        if (Request.Ask == TMetafileAsk::DrawnSize) return drawnSize(bytes);
        return svgOf(bytes, Request.Enhanced != 0, Request.Width, Request.Height);
    } catch (const EOutOfMemory& e) {
        return failed(TMetafileResult::OutOfMemory, e.what());
    } catch (const std::bad_alloc&) {
        return failed(TMetafileResult::OutOfMemory, "Out of memory");
    } catch (const std::exception& e) {
        return failed(TMetafileResult::Invalid, e.what());
    }
}

int MetafileServe(int Fd, TMetafileServeHook Hook) {
    for (;;) {
        TMetafileRequest request;
        if (!HelperReceiveAll(Fd, &request, sizeof request)) return 0;
        if (request.Magic != kMetafileWireMagic ||
            (request.Ask != TMetafileAsk::DrawnSize && request.Ask != TMetafileAsk::Svg) ||
            request.FileBytes > kMetafileMaxRequestBytes)
            return 1;
        std::vector<uint8_t> file;
        try {
            file.resize(static_cast<size_t>(request.FileBytes));
        } catch (const std::bad_alloc&) {
            return 1;
        }
        if (!HelperReceiveAll(Fd, file.data(), file.size())) return 1;
        if (Hook != nullptr && Hook(Fd, file)) continue;
        const TMetafileReply reply = MetafileAnswerRequest(request, file.data());
        TMetafileAnswer answer;
        answer.Result = reply.Result;
        answer.Width = reply.Width;
        answer.Height = reply.Height;
        answer.TextBytes = reply.Text.size();
        if (!HelperSendAll(Fd, &answer, sizeof answer) || !HelperSendAll(Fd, reply.Text.data(), reply.Text.size()))
            return 1;
    }
}

}  // namespace zv
