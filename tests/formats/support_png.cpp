/*
 * Decodes PNG bytes with libpng into 8-bit RGBA as a reference, compares pictures with it, and
 * builds and takes apart PNG files in memory. LibpngDecode fills a RefRgba, which
 * CompareWithLibpng holds against the picture's 32-bit bitmap after mapping the reference colours
 * for gamma. On the building side, PngIhdr and PngChunk make chunks, Zlib packs their image data,
 * and PngFile joins them behind the signature. LoadPng and SavePng move bytes through the
 * picture's stream methods, and ChunkNames and ChunkData walk a finished file.
 */
#include "support_png.h"

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>

#include "platform/classes/streams.h"
#include "platform/classes/bytereader.h"

namespace zv::test {

namespace {
// Shared by the read and error callbacks. It points to the caller's bytes without owning them, and
// lives in LibpngDecode so that its string is outside the jump.
struct ReadState {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
    std::string message;
};

// libpng expects exactly n bytes or no return at all, so a short file leaves through png_error.
void readFn(png_structp png, png_bytep out, png_size_t n) {
    auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
    if (st->pos + n > st->data->size()) png_error(png, "read past end");
    std::memcpy(out, st->data->data() + st->pos, n);
    st->pos += n;
}
void errorFn(png_structp png, png_const_charp msg) {
    static_cast<ReadState*>(png_get_error_ptr(png))->message = msg ? msg : "";
    // An error handler must not return to libpng; this lands at the setjmp in decode, after the
    // message has been saved.
    png_longjmp(png, 1);
}
// Replaces libpng's default handler, which would print warnings to stderr.
void warnFn(png_structp, png_const_charp) {}

// No object with a destructor lives across the jump.
bool decode(ReadState& st, RefRgba& out, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, errorFn, warnFn);
    png_infop info = png_create_info_struct(png);
    // Errors in the reading below come back here. The picture may then be partly filled, so out
    // counts only when the result is true.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &st, readFn);
    png_read_info(png, info);
    out.width = static_cast<int32_t>(png_get_image_width(png, info));
    out.height = static_cast<int32_t>(png_get_image_height(png, info));
    out.colorType = png_get_color_type(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.interlace = png_get_interlace_type(png, info);
    png_fixed_point g = 0;
    // The gAMA value is scaled by 100000, and 0 marks a file without one.
    out.gamma = png_get_gAMA_fixed(png, info, &g) ? static_cast<uint32_t>(g) : 0;
    // These transforms bring every colour type to four 8-bit channels, which the buffer size and
    // row pointers below rely on. The filler gives opaque alpha to images that have none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.rgba.assign(size_t(out.width) * out.height * 4, 0);
    rows.resize(static_cast<size_t>(out.height));
    // The rows point into out.rgba, so it must not be resized until the image is read.
    for (int32_t y = 0; y < out.height; ++y) rows[static_cast<size_t>(y)] = out.rgba.data() + size_t(y) * out.width * 4;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so an error after the pixels also fails the decode.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
}  // namespace

bool LibpngDecode(const std::vector<uint8_t>& file, RefRgba& out, std::string* error) {
    ReadState st{&file, 0, {}};
    std::vector<png_bytep> rows;
    const bool ok = decode(st, out, rows);
    if (!ok && error) *error = st.message;
    return ok;
}

std::string CompareWithLibpng(const TPNGPicture& png, const RefRgba& ref) {
    if (png.Width() != ref.width || png.Height() != ref.height) return "size differs";
    uint8_t g[256];
    for (int i = 0; i < 256; ++i) g[i] = static_cast<uint8_t>(i);
    // A gamma of 45455 gives an exponent of about 1 and changes nothing; 100000 gives about
    // 0.4545, which maps 128 to 186. Colour type 4, grey with alpha, keeps the identity table.
    if (ref.gamma != 0 && ref.colorType != 4) {
        const double e = 1.0 / (ref.gamma / 100000.0 * 2.2);
        for (int i = 0; i < 256; ++i) g[i] = static_cast<uint8_t>(std::nearbyint(std::pow(i / 255.0, e) * 255.0));
    }
    TBitmap ours;
    png.AssignToBitmap32(ours);
    for (int32_t y = 0; y < ref.height; ++y)
        for (int32_t x = 0; x < ref.width; ++x) {
            const uint8_t* r = ref.rgba.data() + (size_t(y) * ref.width + x) * 4;
            const uint8_t* o = ours.ScanLine(y) + 4 * x;
            // The bitmap stores blue first, the reference red first. Alpha must match exactly, but
            // the colours of fully transparent pixels are ignored.
            const bool same =
                o[3] == r[3] && (r[3] == 0 && o[3] == 0 ? true : o[2] == g[r[0]] && o[1] == g[r[1]] && o[0] == g[r[2]]);
            if (!same) {
                char buf[160];
                std::snprintf(buf, sizeof buf, "(%d,%d): ours %u %u %u %u, libpng %u %u %u %u (mapped %u %u %u)", x, y,
                              o[2], o[1], o[0], o[3], r[0], r[1], r[2], r[3], g[r[0]], g[r[1]], g[r[2]]);
                return buf;
            }
        }
    return "";
}

void PutBE32(std::vector<uint8_t>& d, uint32_t v) {
    for (int i = 3; i >= 0; --i) d.push_back(uint8_t(v >> (8 * i)));
}

// The length counts the data alone, while the CRC covers name and data. The name must have four
// characters.
std::vector<uint8_t> PngChunk(const std::string& name, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    // Room for the whole chunk first: GCC 12 warns of an overflow, wrongly, where insert grows a
    // vector that push_back has just made.
    c.reserve(12 + data.size());
    PutBE32(c, static_cast<uint32_t>(data.size()));
    c.insert(c.end(), name.begin(), name.end());
    c.insert(c.end(), data.begin(), data.end());
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(name.data()), 4);
    // An empty vector may give a null pointer, for which crc32 returns its start value and would
    // lose the CRC of the name.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    PutBE32(c, static_cast<uint32_t>(crc));
    return c;
}

std::vector<uint8_t> PngIhdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace) {
    std::vector<uint8_t> d;
    PutBE32(d, w);
    PutBE32(d, h);
    d.insert(d.end(), {depth, colorType, 0, 0, interlace});
    return PngChunk("IHDR", d);
}

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw, int level) {
    // n is first the room available and then, after compress2, the size used, to which the buffer
    // is cut.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(n);
    return out;
}

// Joins the chunks as given, without checking their order or content.
std::vector<uint8_t> PngFile(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> f = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
    return f;
}

void LoadPng(TPNGPicture& png, const std::vector<uint8_t>& bytes) {
    TBytesStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    png.LoadFromStream(s);
}

std::vector<uint8_t> SavePng(const TPNGPicture& png) {
    TMemoryStream m;
    png.SaveToStream(m);
    return m.Bytes();
}

std::vector<std::string> ChunkNames(const std::vector<uint8_t>& file) {
    std::vector<std::string> names;
    // Starts behind the 8-byte signature. Each step adds 12 bytes for length, name and CRC to the
    // data, so a 13-byte IHDR leads from 8 to 33.
    for (size_t p = 8; p + 12 <= file.size();) {
        const uint32_t len = LoadBE32(file.data() + p);
        names.emplace_back(reinterpret_cast<const char*>(file.data() + p + 4), 4);
        p += 12 + size_t(len);
    }
    return names;
}

std::vector<uint8_t> ChunkData(const std::vector<uint8_t>& file, const std::string& name, int idx) {
    for (size_t p = 8; p + 12 <= file.size();) {
        const uint32_t len = LoadBE32(file.data() + p);
        // idx counts down only on a matching name, so 0 finds the first such chunk. A missing
        // chunk and an empty one both give an empty result.
        if (std::memcmp(file.data() + p + 4, name.data(), 4) == 0 && idx-- == 0)
            return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(p + 8),
                                        file.begin() + static_cast<std::ptrdiff_t>(p + 8 + len));
        p += 12 + size_t(len);
    }
    return {};
}

}  // namespace zv::test
