#include "platform/metafile/metafile.h"

// clang-format off
#include <libwmf/api.h>
#include <libwmf/svg.h>
#include <emf2svg.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/classes/allocgate.h"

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

uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
int32_t sle32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(le32(b, at));
}
int16_t sle16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int16_t>(le16(b, at));
}

[[noreturn]] void refuse(const char* why) {
    throw EInvalidGraphic(std::string("Invalid metafile: ") + why);
}

// A side of at least one pixel that fits the pixel budget, from a size in pixels.
int32_t pixelSide(double v) {
    const double r = std::floor(std::fabs(v) + 0.5);
    if (r < 1 || r > double(kPixelBudget)) return 0;
    return static_cast<int32_t>(r);
}

// Walks the records of a Windows metafile from its 18-byte header; every record must lie inside
// the file. The end-of-file record ends the walk; a file without one ends at its last record.
// Returns the window extent the metafile sets (0 by 0 when it sets none) and the largest record.
struct WmfWalk {
    int32_t x = 0, y = 0;
    uint32_t largestRecordWords = 3;
};

WmfWalk walkWmfRecords(const std::vector<uint8_t>& b, size_t header) {
    WmfWalk extent;
    if (b.size() < header + kWmfHeaderSize) refuse("the header is cut short");
    const uint16_t type = le16(b, header);
    const uint16_t headerWords = le16(b, header + 2);
    if ((type != 1 && type != 2) || headerWords != 9) refuse("not a Windows metafile header");
    size_t at = header + kWmfHeaderSize;
    while (at + 6 <= b.size()) {
        const uint64_t words = le32(b, at);
        const uint16_t function = le16(b, at + 4);
        if (words < 3 || at + words * 2 > b.size()) refuse("a record runs past the end of the file");
        extent.largestRecordWords = std::max(extent.largestRecordWords, uint32_t(words));
        if (function == 0) return extent;
        if (function == 0x020C && words >= 5) {
            extent.y = std::abs(int32_t(sle16(b, at + 6)));
            extent.x = std::abs(int32_t(sle16(b, at + 8)));
        }
        at += size_t(words * 2);
    }
    if (at != b.size()) refuse("a record runs past the end of the file");
    return extent;
}

// Walks the records of an enhanced metafile; the header is the first record.
void walkEmfRecords(const std::vector<uint8_t>& b) {
    size_t at = 0;
    while (at + 8 <= b.size()) {
        const uint32_t type = le32(b, at);
        const uint64_t size = le32(b, at + 4);
        if (size < 8 || (size & 3) != 0 || at + size > b.size()) refuse("a record runs past the end of the file");
        if (type == kEmrEof) return;
        at += size_t(size);
    }
    if (at != b.size()) refuse("a record runs past the end of the file");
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
        if (opened) wmf_mem_close(api);
        wmf_api_destroy(api);
    }
    WmfApi(const WmfApi&) = delete;
    WmfApi& operator=(const WmfApi&) = delete;

    wmfAPI* api = nullptr;
    bool opened = false;
};

class WmfPlayer {
public:
    explicit WmfPlayer(const std::vector<uint8_t>& bytes) : data_(bytes) {
        boundLargestRecord();
        wmfAPI_Options options{};
        options.function = wmf_svg_function;
        const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&api_.api, flags, &options) != wmf_E_None || api_.api == nullptr)
            refuse("the metafile library cannot start");
        if (wmf_mem_open(api_.api, data_.data(), long(data_.size())) != wmf_E_None)
            refuse("the metafile cannot be read");
        api_.opened = true;
        if (wmf_scan(api_.api, 0, &bbox_) != wmf_E_None) refuse("the metafile's records cannot be read");
    }

    void size(unsigned int& w, unsigned int& h) {
        if (wmf_display_size(api_.api, &w, &h, kPixelsPerInch, kPixelsPerInch) != wmf_E_None) w = h = 0;
    }

    std::string svg(int32_t width, int32_t height) {
        wmf_svg_t* device = WMF_SVG_GetData(api_.api);
        device->out = wmf_stream_create(api_.api, nullptr);
        if (device->out == nullptr) refuse("no memory for the drawing");
        device->Description = const_cast<char*>("ZalVisoma");
        device->bbox = bbox_;
        device->width = static_cast<unsigned int>(width);
        device->height = static_cast<unsigned int>(height);
        device->flags |= WMF_SVG_INLINE_IMAGES;
        const wmf_error_t played = wmf_play(api_.api, 0, &bbox_);
        char* text = nullptr;
        unsigned long length = 0;
        wmf_stream_destroy(api_.api, device->out, &text, &length);
        device->out = nullptr;
        // The text belongs to the library's own allocator, which frees it with the API object.
        std::string out = text != nullptr ? std::string(text, length) : std::string();
        if (played != wmf_E_None || out.empty()) refuse("the metafile's records cannot be drawn");
        return out;
    }

private:
    // The library allocates the header's largest record size before it reads a record; the
    // player's copy says the largest record the file really holds, so a header claiming gigabytes
    // costs nothing. The metafile's own bytes stay as they were.
    void boundLargestRecord() {
        const size_t header = data_.size() >= kPlaceableSize && le32(data_, 0) == kPlaceableKey ? kPlaceableSize : 0;
        const uint32_t words = walkWmfRecords(data_, header).largestRecordWords;
        for (size_t i = 0; i < 4; ++i) data_[header + 12 + i] = uint8_t(words >> (8 * i));
    }

    std::vector<uint8_t> data_;
    WmfApi api_;
    wmfD_Rect bbox_{};
};

std::string emfToSvg(const std::vector<uint8_t>& bytes, int32_t width, int32_t height) {
    std::vector<uint8_t> copy = bytes;  // the converter takes a writable buffer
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
    const int ok = emf2svg(reinterpret_cast<char*>(copy.data()), copy.size(), &out, &length, &options);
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
    bool enhanced = false;
    double w = 0, h = 0;
    if (b.size() >= kEmfHeaderMin && le32(b, 0) == kEmrHeader && le32(b, 40) == kEmfSignature) {
        enhanced = true;
        walkEmfRecords(b);
        // The picture frame, in hundredths of a millimetre.
        w = (int64_t(sle32(b, 32)) - sle32(b, 24)) * kPixelsPerInch / 2540.0;
        h = (int64_t(sle32(b, 36)) - sle32(b, 28)) * kPixelsPerInch / 2540.0;
    } else if (b.size() >= kPlaceableSize && le32(b, 0) == kPlaceableKey) {
        walkWmfRecords(b, kPlaceableSize);
        const int32_t inch = le16(b, 14);
        if (inch == 0) refuse("the placeable header gives no units");
        w = (int32_t(sle16(b, 10)) - sle16(b, 6)) * kPixelsPerInch / inch;
        h = (int32_t(sle16(b, 12)) - sle16(b, 8)) * kPixelsPerInch / inch;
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
    const int32_t width = pixelSide(w), height = pixelSide(h);
    if (width == 0 || height == 0 || !WithinPixelBudget(width, height)) refuse("the picture has no size");
    bytes_ = std::move(b);
    enhanced_ = enhanced;
    nativeWidth_ = width_ = width;
    nativeHeight_ = height_ = height;
}

std::string TMetafile::ToSvg() const {
    if (bytes_.empty()) refuse("nothing is loaded");
    if (width_ <= 0 || height_ <= 0 || !WithinPixelBudget(width_, height_)) refuse("the picture has no size");
    if (enhanced_) return emfToSvg(bytes_, width_, height_);
    std::lock_guard<std::mutex> lock(wmfLock());
    WmfPlayer player(bytes_);
    return player.svg(width_, height_);
}

void TMetafile::Play(TBitmap& target) const {
    const std::string svg = ToSvg();
    TSvgRasterizer r;
    {
        std::lock_guard<std::mutex> lock(rasterizerLock());
        r = rasterizer();
    }
    if (!r) throw EInvalidGraphic("Metafiles cannot be drawn: no SVG renderer is installed");
    std::string error;
    if (!r(svg, target, error)) throw EInvalidGraphic("The metafile cannot be drawn: " + error);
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
    if (!WithinPixelBudget(w, h)) return;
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
