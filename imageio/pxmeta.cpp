#include "imageio/pxmeta.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

// The annotations were made for and are shown on a screen of this resolution.
constexpr int32_t kScreenDpi = 96;
// A packed bitmap of an image mark is stored at this resolution.
constexpr int32_t kDibDpi = 200;
constexpr int32_t kFontHeightAt = 48;
// Point marks hold at most this many points (a polyline of a scanned page needs a few hundred).
constexpr uint32_t kMaxPoints = 1u << 20;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A packed device-independent bitmap (BITMAPINFOHEADER, colour table, bottom-up rows) of 1, 4, 8,
// 24 or 32 bits without compression; anything else, or data that do not cover the rows, gives none.
std::unique_ptr<TPXBitmap> bitmapFromDib(const std::vector<uint8_t>& d) {
    if (d.size() < 40) return nullptr;
    const uint32_t headerSize = LoadLE32(&d[0]);
    const int32_t w = static_cast<int32_t>(LoadLE32(&d[4]));
    int32_t h = static_cast<int32_t>(LoadLE32(&d[8]));
    const uint32_t bits = uint32_t(d[14]) | (uint32_t(d[15]) << 8);
    const uint32_t compression = LoadLE32(&d[16]);
    uint32_t colors = LoadLE32(&d[32]);
    const bool topDown = h < 0;
    if (h == INT32_MIN) return nullptr;
    h = std::abs(h);
    if (headerSize < 40 || headerSize > d.size() || compression != 0 || !WithinPixelBudget(w, h)) return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
    if (bits <= 8 && (colors == 0 || colors > (1u << bits))) colors = 1u << bits;
    if (bits > 8) colors = 0;
    const uint64_t paletteAt = headerSize;
    const uint64_t pixelsAt = paletteAt + uint64_t(colors) * 4;
    const uint64_t stride = uint64_t(RowBytes4(w, bits));
    if (pixelsAt > d.size() || stride * uint64_t(h) > d.size() - pixelsAt) return nullptr;
    auto bmp = std::make_unique<TPXBitmap>();
    bmp->Allocate(w, h, px24RGB);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = d.data() + pixelsAt + stride * uint64_t(topDown ? y : h - 1 - y);
        uint8_t* dst = bmp->Scanline(y);
        for (int32_t x = 0; x < w; ++x, dst += 3) {
            if (bits >= 24) {
                const uint8_t* p = src + size_t(x) * (bits / 8);
                dst[0] = p[0], dst[1] = p[1], dst[2] = p[2];
                continue;
            }
            const uint32_t perByte = 8 / bits;
            const uint32_t shift = 8 - bits - (uint32_t(x) % perByte) * bits;
            const uint32_t index = (src[uint32_t(x) / perByte] >> shift) & ((1u << bits) - 1);
            if (index >= colors) continue;
            const uint8_t* q = d.data() + paletteAt + size_t(index) * 4;
            dst[0] = q[0], dst[1] = q[1], dst[2] = q[2];
        }
    }
    return bmp;
}

// A packed 24-bit bitmap of the whole picture.
std::vector<uint8_t> dibFromBitmap(const TPXBitmap& source) {
    TPXBitmap rgb;
    rgb.Assign(source);
    if (rgb.PixelFormat() != px24RGB) rgb.ConvertTo(px24RGB);
    const int32_t w = rgb.Width(), h = rgb.Height();
    const uint32_t stride = static_cast<uint32_t>(RowBytes4(w, 24));
    std::vector<uint8_t> out;
    out.reserve(40 + size_t(stride) * size_t(h));
    const uint32_t ppm = static_cast<uint32_t>(std::lround(kDibDpi / 0.0254));
    put32(out, 40);
    put32(out, uint32_t(w));
    put32(out, uint32_t(h));
    out.push_back(1), out.push_back(0);   // planes
    out.push_back(24), out.push_back(0);  // bits per pixel
    put32(out, 0);                        // BI_RGB
    put32(out, stride * uint32_t(h));
    put32(out, ppm);
    put32(out, ppm);
    put32(out, 0);
    put32(out, 0);
    for (int32_t y = h - 1; y >= 0; --y) {
        const uint8_t* row = rgb.Scanline(y);
        out.insert(out.end(), row, row + size_t(w) * 3);
        out.resize(out.size() + (stride - size_t(w) * 3), 0);
    }
    return out;
}

using BlockStore = std::map<std::string, std::vector<uint8_t>>;

// Reads a named block at pos; false when it does not fit the data.
bool readNamedBlock(const uint8_t* d, size_t n, size_t& pos, bool formatFlag, std::string& name,
                    std::vector<uint8_t>& data) {
    if (n - pos < 12) return false;
    const char* np = reinterpret_cast<const char*>(d + pos);
    name.assign(np, strnlen(np, 8));
    pos += 8;
    const uint32_t size = LoadLE32(d + pos);
    pos += 4;
    if (!formatFlag) {
        if (n - pos < 4) return false;
        pos += 4;
    }
    if (size > n - pos) return false;
    data.assign(d + pos, d + pos + size);
    pos += size;
    return true;
}

void beginBlock(std::vector<uint8_t>& out, uint32_t recordType, const char* name, size_t& sizeAt) {
    put32(out, recordType);
    put32(out, 12);
    char padded[8] = {};
    std::memcpy(padded, name, std::min(std::strlen(name), sizeof padded));
    out.insert(out.end(), padded, padded + 8);
    sizeAt = out.size();
    put32(out, 0);
}

void endBlock(std::vector<uint8_t>& out, size_t sizeAt) {
    patch32(out, sizeAt, static_cast<uint32_t>(out.size() - sizeAt - 4));
}

void textBlock(std::vector<uint8_t>& out, uint32_t recordType, const char* name, const std::string& text) {
    size_t at;
    beginBlock(out, recordType, name, at);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    endBlock(out, at);
}

}  // namespace

TPXImagingObject::TPXImagingObject(const TPXImagingObject& other)
    : Attributes(other.Attributes), Points(other.Points), Text(other.Text) {
    if (other.Bitmap) {
        Bitmap = std::make_unique<TPXBitmap>();
        Bitmap->Assign(*other.Bitmap);
    }
}

int32_t TPXImagingObject::MarkType() const {
    return static_cast<int32_t>(LoadLE32(Attributes.data()));
}

int32_t TPXImagingObject::FontHeight() const {
    return static_cast<int32_t>(LoadLE32(Attributes.data() + kFontHeightAt));
}

void TPXImagingObject::SetMarkType(int32_t type) {
    for (int i = 0; i < 4; ++i) Attributes[size_t(i)] = uint8_t(uint32_t(type) >> (8 * i));
}

void TPXImagingObject::SetFontHeight(int32_t height) {
    for (int i = 0; i < 4; ++i) Attributes[size_t(kFontHeightAt + i)] = uint8_t(uint32_t(height) >> (8 * i));
}

void TPXImagingAnnot::Clear() {
    Objects.clear();
}

void TPXImagingAnnot::Assign(const TPXImagingAnnot& source) {
    if (&source == this) return;
    std::vector<std::unique_ptr<TPXImagingObject>> copy;
    for (const auto& o : source.Objects) copy.push_back(std::make_unique<TPXImagingObject>(*o));
    Objects = std::move(copy);
}

void TPXImagingAnnot::LoadFromBuffer(const void* buffer, int64_t length) {
    Objects.clear();
    Modified = false;
    if (buffer == nullptr || length < 8) return;
    const auto* d = static_cast<const uint8_t*>(buffer);
    const size_t n = static_cast<size_t>(length);
    const bool formatFlag = LoadLE32(d + 4) != 0;
    BlockStore imageStore, markStore;
    std::array<uint8_t, TPXImagingObject::kAttributesSize> attributes{};
    bool haveMark = false;

    auto finishMark = [&] {
        if (!haveMark) return;
        auto obj = std::make_unique<TPXImagingObject>();
        obj->Attributes = attributes;
        const int32_t type = obj->MarkType();
        if (type <= 0) return;
        if (type == 1) {
            auto it = markStore.find("OiDIB");
            if (it != markStore.end()) obj->Bitmap = bitmapFromDib(it->second);
        } else if (type == 3 || type == 4) {
            auto it = markStore.find("OiAnoDat");
            if (it != markStore.end() && it->second.size() >= 8) {
                const std::vector<uint8_t>& b = it->second;
                const uint32_t count = std::min<uint32_t>({LoadLE32(&b[4]), uint32_t((b.size() - 8) / 8), kMaxPoints});
                obj->Points.reserve(count);
                for (uint32_t i = 0; i < count; ++i)
                    obj->Points.emplace_back(static_cast<int32_t>(LoadLE32(&b[8 + 8 * i])),
                                             static_cast<int32_t>(LoadLE32(&b[12 + 8 * i])));
            }
        } else if (type >= 7 && type <= 10) {
            auto it = markStore.find("OiAnText");
            if (it != markStore.end() && it->second.size() >= 16) {
                const std::vector<uint8_t>& b = it->second;
                const int32_t scale = static_cast<int32_t>(LoadLE32(&b[8]));
                const size_t textLen = std::min<size_t>(LoadLE32(&b[12]), b.size() - 16);
                const char* t = reinterpret_cast<const char*>(&b[16]);
                obj->Text.assign(t, strnlen(t, textLen));
                // The font height was stored for the creation scale; it is shown on this screen.
                if (scale != 0) {
                    const double h = 72000.0 / scale * obj->FontHeight() / kScreenDpi;
                    if (std::isfinite(h) && std::fabs(h) < 1e9)
                        obj->SetFontHeight(static_cast<int32_t>(std::nearbyint(h)));
                }
            }
        }
        Objects.push_back(std::move(obj));
    };

    size_t pos = 8;
    std::string name;
    std::vector<uint8_t> data;
    while (n - pos >= 8) {
        const uint32_t type = LoadLE32(d + pos);
        pos += 8;
        if (type == 2) {
            if (!readNamedBlock(d, n, pos, formatFlag, name, data)) break;
            imageStore[name] = data;
        } else if (type == 5) {
            finishMark();
            markStore.clear();
            if (n - pos < TPXImagingObject::kAttributesSize) {
                haveMark = false;
                break;
            }
            std::memcpy(attributes.data(), d + pos, TPXImagingObject::kAttributesSize);
            haveMark = true;
            pos += TPXImagingObject::kAttributesSize;
        } else if (type == 6) {
            if (!readNamedBlock(d, n, pos, formatFlag, name, data)) break;
            const int32_t mark = static_cast<int32_t>(LoadLE32(attributes.data()));
            if (name == "OiAnoDat" && !(mark == 1 || mark == 2 || mark == 12 || mark == 3 || mark == 4)) continue;
            markStore[name] = data;
        }
    }
    finishMark();
    Modified = false;
}

std::vector<uint8_t> TPXImagingAnnot::SaveToBuffer() const {
    std::vector<uint8_t> out;
    if (Objects.empty()) return out;
    put32(out, 0);
    put32(out, 1);
    textBlock(out, 2, "OiGroup", "0");
    textBlock(out, 2, "OiIndex", "1");
    for (size_t i = 0; i < Objects.size(); ++i) {
        const TPXImagingObject& o = *Objects[i];
        put32(out, 5);
        put32(out, TPXImagingObject::kAttributesSize);
        out.insert(out.end(), o.Attributes.begin(), o.Attributes.end());
        const int32_t type = o.MarkType();
        size_t at;
        if (type == 1) {
            beginBlock(out, 6, "OiAnoDat", at);
            put32(out, 1);
            put32(out, 1000);
            for (int k = 0; k < 4; ++k) put32(out, kScreenDpi);
            out.resize(out.size() + 32, 0);
            endBlock(out, at);
            if (o.Bitmap && !o.Bitmap->Empty()) {
                beginBlock(out, 6, "OiDIB", at);
                const std::vector<uint8_t> dib = dibFromBitmap(*o.Bitmap);
                out.insert(out.end(), dib.begin(), dib.end());
                endBlock(out, at);
            }
        } else if (type == 3 || type == 4) {
            beginBlock(out, 6, "OiAnoDat", at);
            put32(out, uint32_t(o.PointCount()));
            put32(out, uint32_t(o.PointCount()));
            for (const auto& [x, y] : o.Points) {
                put32(out, uint32_t(x));
                put32(out, uint32_t(y));
            }
            endBlock(out, at);
        } else if (type >= 7 && type <= 10) {
            beginBlock(out, 6, "OiAnText", at);
            put32(out, 0);
            put32(out, 1000);
            put32(out, uint32_t(72000 / kScreenDpi));
            put32(out, uint32_t(o.Text.size() + 1));
            out.insert(out.end(), o.Text.begin(), o.Text.end());
            out.push_back(0);
            endBlock(out, at);
        }
        textBlock(out, 6, "OiGroup", "0");
        textBlock(out, 6, "OiIndex", std::to_string(i));
    }
    return out;
}

}  // namespace zv
