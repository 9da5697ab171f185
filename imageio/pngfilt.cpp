#include "imageio/pngfilt.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/classes/allocgate.h"
#include "platform/classes/encoding.h"
#include "platform/system/faultlog.h"

namespace zv {

namespace {

// What the library callbacks share with the reader. Plain data only: it is read after a longjmp.
struct PngState {
    TStream* stream = nullptr;
    bool truncated = false;  // the stream ended before the library had what it needed
    bool failed = false;     // the library reported an error
    // The reader follows the chunk layout (PNG 5.3: length, type, data, CRC) so that a file cut
    // inside an IDAT chunk hands the library the image data it still has: the chunk's length is cut
    // to the bytes present and its missing CRC is not checked. Every row those bytes hold is then
    // decoded exactly before the library asks for the next chunk and meets the end.
    int64_t offset = 0;         // bytes read since the signature's first byte
    int64_t nextHeader = 8;     // offset of the next chunk header
    int64_t missingCrcAt = -1;  // offset of the CRC of a cut IDAT chunk
    char message[128] = {};     // the library's error text
};

// Why a read failed: the cut or the library's error, and where in the file.
std::string FailureReason(const PngState& state, const char* stage) {
    char text[256];
    if (state.truncated)
        std::snprintf(text, sizeof text, "truncated in %s at byte %lld", stage, static_cast<long long>(state.offset));
    else if (state.failed)
        std::snprintf(text, sizeof text, "%s in %s at byte %lld", state.message, stage,
                      static_cast<long long>(state.offset));
    else
        std::snprintf(text, sizeof text, "cannot read %s", stage);
    return text;
}

extern "C" {

void PngErrorCallback(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->failed = true;
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

void PngWarningCallback(png_structp, png_const_charp) {}

void PngReadCallback(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    int64_t got = -1;
    int64_t rest = 0;
    try {
        got = state->stream->Read(data, static_cast<int64_t>(length));
        rest = state->stream->Remaining();
    } catch (...) {
        LogCurrentException("PNG read");
        got = -1;
    }
    // The exception, if any, is gone before the library's error path jumps out of this frame.
    const int64_t at = state->offset;
    if (got >= 0) state->offset += got;
    if (at == state->missingCrcAt && length == 4 && got >= 0 && got < 4) {
        std::memset(data + got, 0, size_t(4 - got));
        state->offset = at + 4;
        return;
    }
    if (got != static_cast<int64_t>(length)) {
        state->truncated = got >= 0;
        png_error(png, "Read error");
    }
    if (at == state->nextHeader && length == 8) {
        png_uint_32 chunkLength = png_get_uint_32(data);
        if (rest < int64_t(chunkLength) + 4) {
            // Any other chunk that runs past the end of the stream is where the file was cut; the
            // library is not asked to make room for bytes that are not there.
            if (chunkLength > PNG_UINT_31_MAX || std::memcmp(data + 4, "IDAT", 4) != 0) {
                state->truncated = true;
                png_error(png, "Read error");
            }
            chunkLength = static_cast<png_uint_32>(std::min<int64_t>(chunkLength, rest));
            png_save_uint_32(data, chunkLength);
            state->missingCrcAt = state->offset + chunkLength;
            png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
        }
        state->nextHeader = state->offset + int64_t(chunkLength) + 4;
    }
}

}  // extern "C"

// Everything the header phase learns; pointers into the library's structures stay valid until
// they are destroyed.
struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    bool native = false;
    int passes = 1;
    int channels = 0;
    png_uint_32 ppmX = 0;
    png_uint_32 ppmY = 0;
    png_textp text = nullptr;
    int textCount = 0;
    bool haveBackground = false;
    png_color_16 background{};
    png_colorp palette = nullptr;
    int paletteCount = 0;
};

// Reads the chunks up to the image data and requests the output layout. Returns false when the
// library failed (the state says how). No C++ object with a destructor lives in this frame.
bool ReadPngHeader(png_structp png, png_infop info, PngState* state, bool wantNative, PngHeader* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, static_cast<png_uint_32>(std::min<int64_t>(kPixelBudget, PNG_UINT_31_MAX)),
                        static_cast<png_uint_32>(std::min<int64_t>(kPixelBudget, PNG_UINT_31_MAX)));
    // Ancillary chunks (text, profiles) are held in memory whole: a chunk that claims more is
    // passed over rather than allocated.
    png_set_chunk_malloc_max(png, 8000000);
    png_set_read_fn(png, state, PngReadCallback);
    png_read_info(png, info);
    png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace, nullptr, nullptr);
    png_get_text(png, info, &h->text, &h->textCount);
    png_color_16p bg = nullptr;
    if (png_get_bKGD(png, info, &bg) != 0 && bg != nullptr) {
        h->haveBackground = true;
        h->background = *bg;
    }
    const int depth = h->bitDepth;
    const int type = h->colorType;
    h->native =
        wantNative && (depth == 8 || depth == 16) && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_PALETTE);
    if (h->native) {
        // 16-bit samples arrive most significant byte first; the buffer holds host-order words.
        if (depth == 16) png_set_swap(png);
    } else {
        // A tRNS chunk (a palette's alpha, or the one transparent gray or RGB colour, compared on whole
        // 16-bit samples before they are stripped) becomes an alpha channel, also on 1-bit pictures.
        const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        const bool expand = depth > 1 || trns;
        if (trns) png_set_tRNS_to_alpha(png);
        if (type == PNG_COLOR_TYPE_PALETTE && depth >= 2) png_set_expand(png);
        if (type == PNG_COLOR_TYPE_GRAY && (depth == 2 || depth == 4)) png_set_expand(png);
        if (depth == 16) png_set_strip_16(png);
        if (depth == 2 || depth == 4) png_set_packing(png);
        if ((type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) && expand) png_set_gray_to_rgb(png);
        if (expand) png_set_bgr(png);
    }
    h->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    h->ppmX = png_get_x_pixels_per_meter(png, info);
    h->ppmY = png_get_y_pixels_per_meter(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &h->palette, &h->paletteCount);
    h->interlace = png_get_interlace_type(png, info);
    h->channels = png_get_channels(png, info);
    return true;
}

enum class RowLayout { Direct, SplitAlpha, PackedPalette };

// Where the rows go, and the loop's state (kept here rather than in locals of the guarded frame).
struct PngRowPlan {
    RowLayout layout = RowLayout::Direct;
    int32_t width = 0;
    int32_t height = 0;
    int32_t passes = 1;
    uint8_t* rows = nullptr;  // the buffer's row 0
    int64_t stride = 0;
    uint8_t* alpha = nullptr;  // the alpha channel's row 0
    int64_t alphaStride = 0;
    uint8_t* work = nullptr;  // one row, or the whole picture for interlaced images
    int64_t workStride = 0;
    bool workWhole = false;
    const TRGB* colors = nullptr;  // 256 entries for packed palette rows
    TPXProgressRecord* progress = nullptr;
    int32_t pass = 0;
    int32_t y = 0;
    int32_t rowsDone = 0;
    bool stopped = false;
};

void DeliverRow(PngRowPlan* p, const uint8_t* src) {
    uint8_t* dst = p->rows + p->y * p->stride;
    if (p->layout == RowLayout::SplitAlpha) {
        uint8_t* a = p->alpha + p->y * p->alphaStride;
        for (int32_t x = 0; x < p->width; ++x) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            a[x] = src[3];
            dst += 3;
            src += 4;
        }
    } else {
        const TRGB c0 = p->colors[0];
        const TRGB c1 = p->colors[1];
        for (int32_t x = 0; x < p->width; ++x) {
            const TRGB c = (src[x >> 3] & (0x80 >> (x & 7))) ? c1 : c0;
            dst[0] = c.b;
            dst[1] = c.g;
            dst[2] = c.r;
            dst += 3;
        }
    }
}

// Reads every row of every pass into the buffer. Returns false when the library failed.
bool ReadPngRows(png_structp png, PngRowPlan* p) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (p->pass = 0; p->pass < p->passes && !p->stopped; ++p->pass) {
        for (p->y = 0; p->y < p->height; ++p->y) {
            if (p->layout == RowLayout::Direct) {
                png_read_row(png, p->rows + p->y * p->stride, nullptr);
            } else {
                uint8_t* w = p->work + (p->workWhole ? p->y * p->workStride : 0);
                png_read_row(png, w, nullptr);
                DeliverRow(p, w);
            }
            ++p->rowsDone;
            p->progress->Report(static_cast<int32_t>(std::trunc(p->rowsDone * p->progress->Per1)));
            if (p->progress->Aborted()) {
                p->stopped = true;
                break;
            }
        }
    }
    if (!p->stopped) png_read_end(png, nullptr);
    return true;
}

// Text chunks: tEXt and zTXt are Latin-1 by the PNG standard (taken as UTF-8 when they are valid
// UTF-8), iTXt is UTF-8.
std::string PngTextToUtf8(const char* s, size_t n, bool utf8) {
    std::string_view v(s ? s : "", s ? n : 0);
    if (utf8 || IsValidUtf8(v)) return std::string(v);
    std::string out;
    for (unsigned char c : v) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

int32_t DpiFromPixelsPerMetre(png_uint_32 ppm) {
    const double dpi = std::nearbyint(static_cast<double>(ppm) / 100.0 * 2.54);
    return dpi > INT32_MAX ? INT32_MAX : static_cast<int32_t>(dpi);
}

// Owns the library structures for one read; they are destroyed on every way out.
class PngReadGuard {
public:
    PngReadGuard(png_structp png, png_infop info) : png_(png), info_(info) {}
    ~PngReadGuard() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    PngReadGuard(const PngReadGuard&) = delete;
    PngReadGuard& operator=(const PngReadGuard&) = delete;

private:
    png_structp png_;
    png_infop info_;
};

}  // namespace

// The record's fields from the header: texts, background, size, samples, resolution, colour map.
// Returns the palette's colours (black past its end).
static std::array<TRGB, 256> FillRecord(TIOParamsVals& Params, const PngHeader& h) {
    Params.PngTextKeys.Clear();
    Params.PngTexts.Clear();
    for (int i = 0; i < h.textCount; ++i) {
        const png_text& t = h.text[i];
        const bool utf8 = t.compression >= PNG_ITXT_COMPRESSION_NONE;
        Params.PngTextKeys.Add(PngTextToUtf8(t.key, t.key ? std::strlen(t.key) : 0, false));
        Params.PngTexts.Add(PngTextToUtf8(t.text, utf8 ? t.itxt_length : t.text_length, utf8));
    }
    if (h.haveBackground) {
        // 16-bit values keep their high byte; smaller ones are the value itself.
        auto byte = [&](png_uint_16 v) { return static_cast<uint8_t>(h.bitDepth == 16 ? v >> 8 : v & 0xFF); };
        Params.PngBackground = CreateRGB(byte(h.background.red), byte(h.background.green), byte(h.background.blue));
    }
    Params.Width = static_cast<int32_t>(h.width);
    Params.Height = static_cast<int32_t>(h.height);
    Params.BitsPerSample = h.bitDepth;
    switch (h.colorType) {
        case PNG_COLOR_TYPE_RGB:
            Params.SamplesPerPixel = 3;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            Params.SamplesPerPixel = 2;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            Params.SamplesPerPixel = 4;
            break;
        default:
            Params.SamplesPerPixel = 1;
            break;
    }
    const int32_t dpiX = DpiFromPixelsPerMetre(h.ppmX);
    const int32_t dpiY = DpiFromPixelsPerMetre(h.ppmY);
    Params.SetDpiX(dpiX != 0 ? dpiX : DefaultDpiX);
    Params.SetDpiY(dpiY != 0 ? dpiY : DefaultDpiY);
    Params.FreeColorMap();
    std::array<TRGB, 256> colors{};
    if (h.colorType == PNG_COLOR_TYPE_PALETTE && h.palette != nullptr && h.paletteCount > 0) {
        const int32_t n = std::min(h.paletteCount, 256);
        for (int32_t i = 0; i < n; ++i)
            colors[size_t(i)] = CreateRGB(h.palette[i].red, h.palette[i].green, h.palette[i].blue);
        Params.SetColorMap(colors.data(), n);
    }
    Params.PngInterlaced = h.interlace != PNG_INTERLACE_NONE;
    return colors;
}

// The buffer of the picture, and the plan of how the library's rows reach it (with the work rows
// it needs, fresh pages reading zero: rows a cut file never delivers stay defined without being
// cleared).
static void PlanRows(TPXBitmap& Bitmap, const PngHeader& h, int32_t colorCount, const std::array<TRGB, 256>& colors,
                     TPXProgressRecord& Progress, PngRowPlan& plan, TPixelStore& work) {
    const int32_t width = static_cast<int32_t>(h.width);
    const int32_t height = static_cast<int32_t>(h.height);
    const bool palette = h.colorType == PNG_COLOR_TYPE_PALETTE;
    TPXPixelFormat pf = px24RGB;
    if (h.bitDepth == 1 && !palette && h.channels == 1) {
        pf = px1Bit;
    } else if (h.native) {
        pf = palette ? px8Palette : (h.bitDepth == 8 ? px8Gray : px16Gray);
    }
    Bitmap.Allocate(width, height, pf);
    if (pf == px8Palette) {
        Bitmap.SetPaletteUsed(1 << h.bitDepth);
        for (int32_t i = 0; i < colorCount; ++i) Bitmap.SetPaletteColor(i, colors[size_t(i)]);
    }

    Progress.Value = 0;
    Progress.Per1 = 100.0 / (double(height) * h.passes);
    plan.width = width;
    plan.height = height;
    plan.passes = h.passes;
    plan.rows = Bitmap.GetScanline(0);
    plan.stride = Bitmap.RowLen();
    plan.colors = colors.data();
    plan.progress = &Progress;
    const bool interlaced = h.passes > 1;
    if (h.channels == 4) {
        plan.layout = RowLayout::SplitAlpha;
        plan.workStride = int64_t(width) * 4;
        work = AllocatePixels(interlaced ? plan.workStride * height : plan.workStride);
        TPXBitmap& alpha = Bitmap.AlphaChannel();
        Bitmap.SetAlphaFull(false);
        plan.alpha = alpha.GetScanline(0);
        plan.alphaStride = alpha.RowLen();
    } else if (palette && h.bitDepth == 1 && !h.native) {
        plan.layout = RowLayout::PackedPalette;
        plan.workStride = width / 8 + 1;
        work = AllocatePixels(interlaced ? plan.workStride * height : plan.workStride);
    }
    plan.work = work.data();
    plan.workWhole = interlaced;
}

static void ReadPngStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                          bool HeaderOnly) {
    PngState state;
    state.stream = &Stream;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngErrorCallback, PngWarningCallback);
    if (png == nullptr) {
        Progress.Abort("no memory for the PNG decoder");
        return;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        Progress.Abort("no memory for the PNG decoder");
        return;
    }
    PngReadGuard guard(png, info);

    PngHeader h;
    if (!ReadPngHeader(png, info, &state, Params.IsNativePixelFormat, &h)) {
        // Nothing was decoded, whether the file is corrupt or cut short before its image data.
        Progress.Abort(FailureReason(state, "the header"));
        return;
    }
    const std::array<TRGB, 256> colors = FillRecord(Params, h);
    if (HeaderOnly) return;

    // Bits per pixel as stored: the compressed data must be able to hold the filtered rows.
    const int32_t width = static_cast<int32_t>(h.width);
    const int32_t height = static_cast<int32_t>(h.height);
    static constexpr int kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
    const int64_t storedRow = (int64_t(width) * kSamples[h.colorType & 7] * h.bitDepth + 7) / 8 + 1;
    if (!WithinPixelBudget(width, height) ||
        CheckedMul(storedRow, height) > CheckedMul(Stream.Remaining() + 1024, kReaderLimits.MaxInflateRatio)) {
        Progress.Abortf("%d x %d pixels with %lld bytes of data left", width, height,
                        static_cast<long long>(Stream.Remaining()));
        return;
    }

    PngRowPlan plan;
    TPixelStore work;
    PlanRows(Bitmap, h, Params.ColorMapCount, colors, Progress, plan, work);
    if (!ReadPngRows(png, &plan)) {
        // A file cut short keeps the rows it delivered; a library error, or a cut before the first
        // row, is a failed read.
        if (!state.truncated || plan.rowsDone == 0) Progress.Abort(FailureReason(state, "the image data"));
    }
}

void PNGReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly) {
    try {
        ReadPngStream(Stream, Bitmap, Params, Progress, HeaderOnly);
    } catch (const EAbort&) {
        // A progress handler's silent abort ends the read; the library structures are gone by now.
    }
}

bool IsPNG(TStream& Stream) {
    uint8_t sig[8] = {};
    const int64_t got = Stream.Read(sig, 8);
    if (got > 0) Stream.Seek(-got, soCurrent);
    return got >= 4 && png_sig_cmp(sig, 0, 4) == 0;
}

}  // namespace zv
