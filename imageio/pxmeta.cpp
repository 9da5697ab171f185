/*
 * Turns a buffer of little-endian annotation records into mark objects and builds such a buffer
 * from them. Loading walks the records in order, gathers the named blocks that follow a mark's
 * attributes, and makes the object when the next mark or the end of the data comes. Saving writes
 * a header, two blocks for the whole image, then each mark's attributes followed by its blocks.
 * Bitmaps pass through packed-bitmap helpers in both directions, and font heights are rescaled on
 * loading, so the order of records and the sizes written must match what the reader expects.
 */
#include "imageio/pxmeta.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string_view>

#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

// The annotations were made for and are shown on a screen of this resolution.
constexpr int32_t kScreenDpi = 96;
// A packed bitmap of an image mark is stored at this resolution.
constexpr int32_t kDibDpi = 200;
// Byte offset into Attributes, not an index of 32-bit values: the height takes bytes 48 to 51.
constexpr int32_t kFontHeightAt = 48;

// Appends 16- and 32-bit little-endian values.
void append16(std::vector<uint8_t>& out, uint16_t v) {
    // The vector grows first and the address is taken afterwards, because resize may move the
    // storage.
    out.resize(out.size() + 2);
    StoreLE16(&out[out.size() - 2], v);
}
void append32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    StoreLE32(&out[out.size() - 4], v);
}

// A packed device-independent bitmap (BITMAPINFOHEADER, colour table, bottom-up rows) of 1, 4, 8,
// 24 or 32 bits without compression; anything else, or data that do not cover the rows, gives none.
std::unique_ptr<TPXBitmap> bitmapFromDib(const std::vector<uint8_t>& d, const TDecodeLimits& limits) {
    const TLEByteReader dib(d.data(), d.size());
    if (!dib.Has(0, 40)) return nullptr;
    const uint32_t headerSize = dib.U32(0);
    const int32_t w = dib.S32(4);
    int32_t h = dib.S32(8);
    const uint32_t bits = dib.U16(14);
    const uint32_t compression = dib.U32(16);
    uint32_t colors = dib.U32(32);
    const bool topDown = h < 0;
    // The lowest 32-bit value has no positive counterpart, so it must be refused before std::abs.
    if (h == INT32_MIN) return nullptr;
    h = std::abs(h);
    if (headerSize < 40 || headerSize > d.size() || compression != 0 || !WithinPixelBudget(w, h, limits))
        return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
    // A count of 0 stands for the full table, and a count too large for the depth is cut to it: 4
    // bits give 16 entries, so with a 40-byte header the rows start at 40 + 16 * 4 = 104.
    if (bits <= 8 && (colors == 0 || colors > (1u << bits))) colors = 1u << bits;
    if (bits > 8) colors = 0;
    const uint64_t paletteAt = headerSize;
    const uint64_t pixelsAt = paletteAt + uint64_t(colors) * 4;
    const uint64_t stride = uint64_t(RowBytes4(w, bits));
    // Checked once for all rows, in 64 bits so that the product cannot wrap; the palette lies
    // before the rows and is covered too.
    if (!dib.Has(pixelsAt, stride * uint64_t(h))) return nullptr;
    const uint8_t* palette = d.data() + paletteAt;
    auto bmp = std::make_unique<TPXBitmap>();
    bmp->Allocate(w, h, px24RGB, limits);
    for (int32_t y = 0; y < h; ++y) {
        // Rows are stored from the bottom unless the height was negative: with h = 3, y = 0 reads
        // stored row 2.
        const uint8_t* src = dib.Bytes(pixelsAt + stride * uint64_t(topDown ? y : h - 1 - y), stride).data();
        uint8_t* dst = bmp->Scanline(y);
        for (int32_t x = 0; x < w; ++x, dst += 3) {
            if (bits >= 24) {
                // Bytes are copied in stored order, and the fourth byte of a 32-bit pixel is
                // ignored.
                const uint8_t* p = src + size_t(x) * (bits / 8);
                dst[0] = p[0], dst[1] = p[1], dst[2] = p[2];
                continue;
            }
            const uint32_t perByte = 8 / bits;
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1
            // by 0; at 1 bit, x = 10 is in byte 1 with shift 8 - 1 - 2 = 5.
            const uint32_t shift = 8 - bits - (uint32_t(x) % perByte) * bits;
            const uint32_t index = (src[uint32_t(x) / perByte] >> shift) & ((1u << bits) - 1);
            // A table may be shorter than the depth allows; without this test such an index would
            // read past the table into the rows. The pixel keeps what Allocate left there.
            if (index >= colors) continue;
            const uint8_t* q = palette + size_t(index) * 4;
            dst[0] = q[0], dst[1] = q[1], dst[2] = q[2];
        }
    }
    return bmp;
}

// A packed 24-bit bitmap of the whole picture.
std::vector<uint8_t> dibFromBitmap(const TPXBitmap& source) {
    TPXBitmap rgb;
    // Works on a copy, so the conversion to 24 bits leaves the caller's bitmap as it was.
    rgb.Assign(source);
    if (rgb.PixelFormat() != px24RGB) rgb.ConvertTo(px24RGB);
    const int32_t w = rgb.Width(), h = rgb.Height();
    const uint32_t stride = static_cast<uint32_t>(RowBytes4(w, 24));
    std::vector<uint8_t> out;
    out.reserve(40 + size_t(stride) * size_t(h));
    // Dots per inch become dots per metre: 200 / 0.0254 rounds to 7874.
    const uint32_t ppm = static_cast<uint32_t>(std::lround(kDibDpi / 0.0254));
    append32(out, 40);
    append32(out, uint32_t(w));
    append32(out, uint32_t(h));
    append16(out, 1);   // planes
    append16(out, 24);  // bits per pixel
    append32(out, 0);   // BI_RGB
    append32(out, stride * uint32_t(h));
    append32(out, ppm);
    append32(out, ppm);
    append32(out, 0);
    append32(out, 0);
    for (int32_t y = h - 1; y >= 0; --y) {
        const uint8_t* row = rgb.Scanline(y);
        out.insert(out.end(), row, row + size_t(w) * 3);
        // Each row is filled with zeros up to the stride: 5 pixels take 15 bytes and get 1 more.
        out.resize(out.size() + (stride - size_t(w) * 3), 0);
    }
    return out;
}

using BlockStore = std::map<std::string, std::vector<uint8_t>>;

// The points of a line mark's "OiAnoDat" block (at position of the whole block): two counts, then
// the points as X, Y pairs, as many as the block holds and the limits allow; a count beyond the
// limit is recorded on context.
std::vector<std::pair<int32_t, int32_t>> readPoints(const std::vector<uint8_t>& data, const TDecodeLimits& limits,
                                                    TDecodeContext* context, int64_t position) {
    const TLEByteReader b(data.data(), data.size());
    // The second count is the one used, cut to the pairs really present: a 40-byte block claiming
    // 10 points yields (40 - 8) / 8 = 4. The caller must pass at least 8 bytes, or the subtraction
    // would wrap.
    const uint32_t stored = std::min<uint32_t>(b.U32(4), uint32_t((b.Size() - 8) / 8));
    if (stored > limits.MaxAnnotationPoints && context) {
        char text[80];
        std::snprintf(text, sizeof text, "annotation of %u points beyond the limit", stored);
        context->Fail(text, position);
    }
    const uint32_t count = std::min(stored, limits.MaxAnnotationPoints);
    std::vector<std::pair<int32_t, int32_t>> points;
    points.reserve(count);
    for (uint32_t i = 0; i < count; ++i) points.emplace_back(b.S32(8 + 8 * i), b.S32(12 + 8 * i));
    return points;
}

// The text of a field up to its first zero byte.
std::string zeroEnded(std::string_view field) {
    return std::string(field.substr(0, field.find('\0')));
}

// Reads the named block at the reader's position (an 8-byte name, the size, without the format
// flag 4 more bytes, the data); false when it does not fit the data.
bool readNamedBlock(TLEByteReader& r, bool formatFlag, std::string& name, std::vector<uint8_t>& data) {
    if (r.Remaining() < 12) return false;
    name = zeroEnded(r.Text(r.Position(), 8));
    r.Skip(8);
    const uint32_t size = r.ReadU32();
    if (!formatFlag) {
        if (r.Remaining() < 4) return false;
        r.Skip(4);
    }
    // Compared before reading, so a huge size is refused without allocating for it. On false the
    // name may already have changed, and the loading loop stops.
    if (size > r.Remaining()) return false;
    const std::span<const uint8_t> bytes = r.ReadBytes(size);
    data.assign(bytes.begin(), bytes.end());
    return true;
}

// Starts a named block and leaves its data size as 0 for endBlock to fill in; the data go between
// the two calls. The record's own size, 12, covers only the name and the size field. Names are
// padded with zeros or cut to 8 bytes, so "OiAnoDat" has no terminator. sizeAt is an offset, which
// stays valid when the vector moves.
void beginBlock(std::vector<uint8_t>& out, uint32_t recordType, const char* name, size_t& sizeAt) {
    append32(out, recordType);
    append32(out, 12);
    char padded[8] = {};
    std::memcpy(padded, name, std::min(std::strlen(name), sizeof padded));
    out.insert(out.end(), padded, padded + 8);
    sizeAt = out.size();
    append32(out, 0);
}

// The size counts the data only, hence the 4 bytes of the size field are taken off: the text "0"
// with its zero byte gives 2.
void endBlock(std::vector<uint8_t>& out, size_t sizeAt) {
    StoreLE32(&out[sizeAt], static_cast<uint32_t>(out.size() - sizeAt - 4));
}

// The closing zero byte is part of the counted data.
void textBlock(std::vector<uint8_t>& out, uint32_t recordType, const char* name, const std::string& text) {
    size_t at;
    beginBlock(out, recordType, name, at);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    endBlock(out, at);
}

}  // namespace

// Written out because the bitmap is held by a unique_ptr: the copy gets its own pixels, or stays
// without a bitmap if the other has none.
TPXImagingObject::TPXImagingObject(const TPXImagingObject& other)
    : Attributes(other.Attributes), Points(other.Points), Text(other.Text) {
    if (other.Bitmap) {
        Bitmap = std::make_unique<TPXBitmap>();
        Bitmap->Assign(*other.Bitmap);
    }
}

// Read as signed, so damaged data can give a negative type; loading drops marks of type 0 or
// below.
int32_t TPXImagingObject::MarkType() const {
    return static_cast<int32_t>(LoadLE32(Attributes.data()));
}

int32_t TPXImagingObject::FontHeight() const {
    return static_cast<int32_t>(LoadLE32(Attributes.data() + kFontHeightAt));
}

void TPXImagingObject::SetMarkType(int32_t type) {
    StoreLE32(Attributes.data(), uint32_t(type));
}

void TPXImagingObject::SetFontHeight(int32_t height) {
    StoreLE32(Attributes.data() + kFontHeightAt, uint32_t(height));
}

void TPXImagingAnnot::Clear() {
    Objects.clear();
}

void TPXImagingAnnot::Assign(const TPXImagingAnnot& source) {
    if (&source == this) return;
    // The copies are built aside and swapped in at the end, so an exception while copying leaves
    // the present objects intact.
    std::vector<std::unique_ptr<TPXImagingObject>> copy;
    for (const auto& o : source.Objects) copy.push_back(std::make_unique<TPXImagingObject>(*o));
    Objects = std::move(copy);
}

// The old objects go first, so a null or too short buffer leaves the list empty.
void TPXImagingAnnot::LoadFromBuffer(const void* buffer, int64_t length, TDecodeContext* context) {
    Objects.clear();
    Modified = false;
    if (buffer == nullptr || length < 8) return;
    const TDecodeLimits& limits = context ? context->Limits : kDefaultDecodeLimits;
    TLEByteReader r(buffer, uint64_t(length));
    const bool formatFlag = r.U32(4) != 0;
    BlockStore imageStore, markStore;
    std::map<std::string, int64_t> markOffsets;  // where each named block of the mark starts
    std::array<uint8_t, TPXImagingObject::kAttributesSize> attributes{};
    bool haveMark = false;

    // Makes an object from the attributes and blocks gathered so far. A mark has no end record, so
    // this runs when the next one starts and once after the loop. Types without a branch below
    // keep only their attributes.
    auto finishMark = [&] {
        if (!haveMark) return;
        auto obj = std::make_unique<TPXImagingObject>();
        obj->Attributes = attributes;
        const int32_t type = obj->MarkType();
        if (type <= 0) return;
        if (type == 1) {
            auto it = markStore.find("OiDIB");
            if (it != markStore.end()) obj->Bitmap = bitmapFromDib(it->second, limits);
        } else if (type == 3 || type == 4) {
            auto it = markStore.find("OiAnoDat");
            // readPoints relies on these 8 bytes for its two counts.
            if (it != markStore.end() && it->second.size() >= 8)
                obj->Points = readPoints(it->second, limits, context, markOffsets["OiAnoDat"]);
        } else if (type >= 7 && type <= 10) {
            auto it = markStore.find("OiAnText");
            if (it != markStore.end() && it->second.size() >= 16) {
                // Two 32-bit fields, the creation scale and the text's length, then the text.
                const TLEByteReader b(it->second.data(), it->second.size());
                const int32_t scale = b.S32(8);
                // The stored length is cut to what the block holds; the 16-byte test above keeps
                // that subtraction from wrapping.
                obj->Text = zeroEnded(b.Text(16, std::min<uint64_t>(b.U32(12), b.Size() - 16)));
                // The font height was stored for the creation scale; it is shown on this screen.
                if (scale != 0) {
                    // A scale of 1000 turns height 12 into 72 * 12 / 96 = 9, while 750 leaves it
                    // unchanged.
                    const double h = 72000.0 / scale * obj->FontHeight() / kScreenDpi;
                    // Converting a value outside the 32-bit range would be undefined, so such a
                    // result is dropped and the stored height stays.
                    if (std::isfinite(h) && std::fabs(h) < 1e9)
                        obj->SetFontHeight(static_cast<int32_t>(std::nearbyint(h)));
                }
            }
        }
        Objects.push_back(std::move(obj));
    };

    r.Seek(8);
    std::string name;
    std::vector<uint8_t> data;
    while (r.Remaining() >= 8) {
        // A record's type and its size (the size is not needed: each type says how it goes on).
        const uint32_t type = r.ReadU32();
        r.Skip(4);
        if (type == 2) {
            if (!readNamedBlock(r, formatFlag, name, data)) break;
            imageStore[name] = data;
        } else if (type == 5) {
            // Must come before the copy below, which overwrites the attributes the previous mark
            // still needs, and before its blocks are cleared.
            finishMark();
            markStore.clear();
            markOffsets.clear();
            if (!r.Copy(r.Position(), attributes.data(), TPXImagingObject::kAttributesSize)) {
                // The previous mark has already been added; clearing the flag keeps the call after
                // the loop from adding another from these attributes.
                haveMark = false;
                break;
            }
            haveMark = true;
            r.Skip(TPXImagingObject::kAttributesSize);
        } else if (type == 6) {
            if (!readNamedBlock(r, formatFlag, name, data)) break;
            const int32_t mark = TLEByteReader(attributes.data(), attributes.size()).S32(0);
            // The block has been read past already, so skipping it goes on at the next record.
            if (name == "OiAnoDat" && !(mark == 1 || mark == 2 || mark == 12 || mark == 3 || mark == 4)) continue;
            // A repeated name within one mark replaces the earlier block.
            markStore[name] = data;
            // The reader now stands behind the data, so going back by their size gives their
            // start; readPoints reports this position.
            markOffsets[name] = int64_t(r.Position() - data.size());
        }
    }
    // Closes the last mark. If a damaged block ended the loop, the mark is kept with the blocks
    // read before it.
    finishMark();
    Modified = false;
}

std::vector<uint8_t> TPXImagingAnnot::SaveToBuffer() const {
    std::vector<uint8_t> out;
    if (Objects.empty()) return out;
    append32(out, 0);
    // The non-zero format flag tells the reader that no 4 extra bytes follow a block's size, which
    // is how beginBlock writes them.
    append32(out, 1);
    textBlock(out, 2, "OiGroup", "0");
    textBlock(out, 2, "OiIndex", "1");
    for (size_t i = 0; i < Objects.size(); ++i) {
        const TPXImagingObject& o = *Objects[i];
        append32(out, 5);
        append32(out, TPXImagingObject::kAttributesSize);
        out.insert(out.end(), o.Attributes.begin(), o.Attributes.end());
        const int32_t type = o.MarkType();
        size_t at;
        if (type == 1) {
            beginBlock(out, 6, "OiAnoDat", at);
            append32(out, 1);
            append32(out, 1000);
            for (int k = 0; k < 4; ++k) append32(out, kScreenDpi);
            // With the six values before it this makes 24 + 32 = 56 bytes of data.
            out.resize(out.size() + 32, 0);
            endBlock(out, at);
            // Without pixels no "OiDIB" block is written, and the mark loads back without a
            // bitmap.
            if (o.Bitmap && !o.Bitmap->Empty()) {
                beginBlock(out, 6, "OiDIB", at);
                const std::vector<uint8_t> dib = dibFromBitmap(*o.Bitmap);
                out.insert(out.end(), dib.begin(), dib.end());
                endBlock(out, at);
            }
        } else if (type == 3 || type == 4) {
            beginBlock(out, 6, "OiAnoDat", at);
            // Both counts are the same; three points make a block of 8 + 3 * 8 = 32 bytes.
            append32(out, uint32_t(o.PointCount()));
            append32(out, uint32_t(o.PointCount()));
            for (const auto& [x, y] : o.Points) {
                append32(out, uint32_t(x));
                append32(out, uint32_t(y));
            }
            endBlock(out, at);
        } else if (type >= 7 && type <= 10) {
            beginBlock(out, 6, "OiAnText", at);
            append32(out, 0);
            append32(out, 1000);
            // 72000 / 96 = 750, the scale at which loading multiplies the font height by 1. The
            // height in the attributes is already meant for this screen, so saving and loading
            // again does not change it.
            append32(out, uint32_t(72000 / kScreenDpi));
            append32(out, uint32_t(o.Text.size() + 1));
            out.insert(out.end(), o.Text.begin(), o.Text.end());
            out.push_back(0);
            endBlock(out, at);
        }
        textBlock(out, 6, "OiGroup", "0");
        // Marks are numbered from 0 by their place in Objects; loading takes their order from the
        // records instead.
        textBlock(out, 6, "OiIndex", std::to_string(i));
    }
    return out;
}

}  // namespace zv
