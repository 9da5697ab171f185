#include "imageio/pngfilt.h"

#include <libdeflate.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "imageio/inflater.h"
#include "imageio/pngunfilter.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/encoding.h"
#include "platform/graphics/cpuclones.h"
#include "platform/pictor/pximageproc.h"
#include "platform/system/faultlog.h"

namespace zv {

namespace {

// What the library callbacks share with the reader. Plain data only: it is read after a longjmp.
struct PngState {
    TStream* stream = nullptr;
    // Ancillary chunks (text, profiles) are held in memory whole: a chunk that claims more than the
    // limits' chunk size is passed over rather than allocated, and the whole-image road leaves such
    // a file to libpng.
    const TDecodeLimits* limits = &kDefaultDecodeLimits;
    bool truncated = false;  // the stream ended before the library had what it needed
    bool failed = false;     // the library reported an error
    // The reader follows the chunk layout (PNG 5.3: length, type, data, CRC) so that a file cut
    // inside an IDAT chunk hands the library the image data it still has: the chunk's length is cut
    // to the bytes present and its missing CRC is not checked. Every row those bytes hold is then
    // decoded exactly before the library asks for the next chunk and meets the end.
    int64_t offset = 0;          // bytes read since the signature's first byte
    int64_t nextHeader = 8;      // offset of the next chunk header
    int64_t missingCrcAt = -1;   // offset of the CRC of a cut IDAT chunk
    int64_t endedAt = -1;        // offset where the stream ran out, once it has
    uint8_t lastHeader[8] = {};  // the last chunk header the library read (length and type)
    // The chunk being read is ancillary and longer than the limits' chunk size. libpng only warns
    // about such a chunk and then makes room for all of it; while it is read, that room is refused,
    // and the library passes the chunk over.
    bool oversizedAncillary = false;
    char message[128] = {};  // the library's error text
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

png_voidp PngMalloc(png_structp png, png_alloc_size_t size) {
    const auto* state = static_cast<const PngState*>(png_get_mem_ptr(png));
    if (state->oversizedAncillary && size > state->limits->MaxPngChunkBytes) return nullptr;
    return std::malloc(size);
}

void PngFree(png_structp, png_voidp p) {
    std::free(p);
}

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
    if (got >= 0 && got < static_cast<int64_t>(length) && state->endedAt < 0) state->endedAt = at + got;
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
        std::memcpy(state->lastHeader, data, 8);
        // Bit 5 of the type's first byte marks an ancillary chunk (PNG 5.4).
        state->oversizedAncillary = (data[4] & 0x20) != 0 && chunkLength > state->limits->MaxPngChunkBytes;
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
    const int64_t side = std::min<int64_t>(state->limits->PixelBudget, PNG_UINT_31_MAX);
    png_set_user_limits(png, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side));
    png_set_chunk_malloc_max(png, state->limits->MaxPngChunkBytes);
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
    h->ppmX = png_get_x_pixels_per_meter(png, info);
    h->ppmY = png_get_y_pixels_per_meter(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &h->palette, &h->paletteCount);
    h->interlace = png_get_interlace_type(png, info);
    return true;
}

// Applies the requested layout, which makes the library's row buffers (a row of the output and one
// of the stored rows, each as wide as the picture), and takes the output's channel count. Called
// only once the picture's size has passed the limits. Returns false when the library failed.
bool StartPngRows(png_structp png, png_infop info, PngHeader* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_update_info(png, info);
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

// The whole-image road. 8-bit RGB and RGBA pictures without interlacing, the photographs a viewer
// meets most, skip libpng's row machinery: the image data is gathered whole, inflated in one call by
// libdeflate, unfiltered in place and split into the bitmap and its alpha channel in one pass per
// row. Only a sound file takes this road to its end: every chunk complete with its CRC right (PNG
// 5.3), one zlib stream of exactly the rows' size with its Adler-32 right, known filter types.
// Anything else is read again from the start by libpng, so damaged files keep the error and the
// partial picture libpng gives them; the bitmap is not touched before the data has passed.

// The road holds the filtered rows beside the bitmap; pictures over the limits' whole-image bytes
// go row by row through libpng, whose peak memory is the bitmap alone.

enum class ChunkWalk { Sound, Cut, Unsound };

bool CrcMatches(const uint8_t* type, const uint8_t* data, size_t count, const uint8_t* stored) {
    // libdeflate, like zlib, gives its initial value for a null buffer, whatever the running CRC.
    uint32_t crc = libdeflate_crc32(0, type, 4);
    if (count > 0) crc = libdeflate_crc32(crc, data, count);
    return crc == png_get_uint_32(stored);
}

bool IsLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Gathers the image data: the rest of the IDAT chunk whose header libpng read last, and the IDAT
// chunks right after it. Leaves the header of the chunk that follows them in next. Cut: the stream
// ends after the image data, inside the next header.
ChunkWalk GatherImageData(TStream& stream, uint32_t length, std::unique_ptr<uint8_t[]>& data, int64_t& size,
                          uint8_t* next) {
    // Every byte of image data is in the stream, so what it holds is the most there can be.
    data = AllocateBytesUninit(std::max<int64_t>(stream.Remaining(), 1));
    size = 0;
    static constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
    for (;;) {
        if (length > PNG_UINT_31_MAX || int64_t(length) + 4 > stream.Remaining()) return ChunkWalk::Unsound;
        uint8_t* at = data.get() + size;
        uint8_t crc[4];
        if (!ReadExactly(stream, at, length) || !ReadExactly(stream, crc, 4) || !CrcMatches(kIdat, at, length, crc))
            return ChunkWalk::Unsound;
        size += length;
        if (!ReadExactly(stream, next, 8)) return ChunkWalk::Cut;
        if (std::memcmp(next + 4, kIdat, 4) != 0) return ChunkWalk::Sound;
        length = png_get_uint_32(next);
    }
}

// Walks the chunks after the image data up to IEND, as png_read_end would, keeping nothing. Sound:
// each is ancillary (which libpng at worst warns about) and whole, with its CRC right, up to an
// empty IEND. Cut: the stream ends first, where libpng stops without an error once the rows are
// done.
ChunkWalk WalkTrailingChunks(TStream& stream, uint8_t* header, uint32_t maxChunkBytes) {
    std::vector<uint8_t> body;
    for (;;) {
        const uint32_t length = png_get_uint_32(header);
        if (int64_t(length) + 4 > stream.Remaining()) return ChunkWalk::Cut;
        const uint8_t* type = header + 4;
        if (!std::all_of(type, type + 4, IsLetter) || length > maxChunkBytes) return ChunkWalk::Unsound;
        const bool iend = std::memcmp(type, "IEND", 4) == 0;
        if ((iend && length != 0) || (!iend && (type[0] & 0x20) == 0)) return ChunkWalk::Unsound;
        body.resize(length);
        uint8_t crc[4];
        if (!ReadExactly(stream, body.data(), length) || !ReadExactly(stream, crc, 4)) return ChunkWalk::Cut;
        if (!CrcMatches(type, body.data(), length, crc)) return ChunkWalk::Unsound;
        if (iend) return ChunkWalk::Sound;
        if (!ReadExactly(stream, header, 8)) return ChunkWalk::Cut;
    }
}

// Gathers the image data from just after the first IDAT header and checks the chunks after it:
// false when the file is not sound and must be read again by libpng.
bool GatherSoundImageData(TStream& stream, const PngState& state, std::unique_ptr<uint8_t[]>& data, int64_t& size) {
    uint8_t next[8];
    const ChunkWalk gathered = GatherImageData(stream, png_get_uint_32(state.lastHeader), data, size, next);
    if (gathered == ChunkWalk::Unsound) return false;
    return gathered != ChunkWalk::Sound ||
           WalkTrailingChunks(stream, next, state.limits->MaxPngChunkBytes) != ChunkWalk::Unsound;
}

// Inflates the zlib stream into exactly size bytes; false unless it holds exactly those bytes, its
// Adler-32 is right and no byte follows it.
bool InflateWhole(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t size) {
    // zlib, under libpng, keeps the window the stream's header names, and fails a stream that
    // reaches further back; libdeflate always keeps 32 KiB. Only streams that name the full window
    // are inflated here.
    if (inSize < 2 || (in[0] & 0xF0) != 0x70) return false;
    libdeflate_decompressor* d = ThreadInflater();
    if (!d) return false;
    size_t used = 0;
    size_t made = 0;
    return libdeflate_zlib_decompress_ex(d, in, size_t(inSize), out, size_t(size), &used, &made) ==
               LIBDEFLATE_SUCCESS &&
           used == size_t(inSize) && made == size_t(size);
}

// The engine's layout: blue, green, red in the bitmap row, the fourth sample in the alpha row.
ZV_CPU_CLONES void SplitRgba(const uint8_t* __restrict src, uint8_t* __restrict bgr, uint8_t* __restrict alpha,
                             int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        bgr[3 * x] = src[4 * x + 2];
        bgr[3 * x + 1] = src[4 * x + 1];
        bgr[3 * x + 2] = src[4 * x];
        alpha[x] = src[4 * x + 3];
    }
}

// Whether the picture has a layout of the whole-image road and a chunk walk that stands just after
// the header of the first, complete IDAT chunk.
bool SoundStart(const PngHeader& h, const PngState& state) {
    const bool layout = !h.native && h.bitDepth == 8 && h.passes == 1 &&
                        ((h.colorType == PNG_COLOR_TYPE_RGB_ALPHA && h.channels == 4) ||
                         (h.colorType == PNG_COLOR_TYPE_RGB && h.channels == 3));
    if (!layout || state.missingCrcAt >= 0 || std::memcmp(state.lastHeader + 4, "IDAT", 4) != 0) return false;
    const int64_t length = png_get_uint_32(state.lastHeader);
    return state.offset + length + 4 == state.nextHeader;
}

int64_t StoredRowBytes(const PngHeader& h) {
    return (int64_t(h.width) * h.channels + 1) * int64_t(h.height);
}

// Whether the picture may take the whole-image road.
bool WholeImageRoad(const PngHeader& h, const PngState& state) {
    return SoundStart(h, state) && StoredRowBytes(h) <= state.limits->MaxPngWholeImageBytes;
}

// The streamed road takes the pictures whose stored rows are too many for the whole-image road,
// when their image data is small beside the bitmap (a sixteenth of it at most): the image data is
// gathered and checked whole as there, then inflated by zlib a band of rows at a time into a work
// buffer of about a megabyte, each band unfiltered and handed to the bitmap. Memory stays the
// bitmap's and the image data's; the time is zlib's alone, without libpng's call, window copy and
// row copy for every row. Anything unsound there is read again by libpng, which writes every row
// it can over those the road handed on (the same rows: they came from the same data before the
// fault).
bool StreamedRoad(const PngHeader& h, const PngState& state, TStream& stream) {
    const int64_t bitmapBytes = CheckedMul(int64_t(h.width) * h.channels, int64_t(h.height));
    return SoundStart(h, state) && StoredRowBytes(h) > state.limits->MaxPngWholeImageBytes && bitmapBytes > 0 &&
           stream.Remaining() <= bitmapBytes / 16;
}

// Unfilters the inflated rows in place and hands them to the bitmap, reporting each row. The
// filter types have been checked.
// Unfilters one 8-bit RGB or RGBA row (its filter byte first) against the row above and stores it
// in the bitmap's row and, for RGBA, its alpha row.
template <int Bpp>
void StoreRow(uint8_t* row, const uint8_t* above, int32_t count, int32_t width, uint8_t* dest, uint8_t* alphaDest) {
    PngUnfilterRow(row[0], row + 1, above, count, Bpp);
    if constexpr (Bpp == 4)
        SplitRgba(row + 1, dest, alphaDest, width);
    else
        PXConvertRowDefault(rlRGB, row + 1, dest, width);
}

template <int Bpp>
void DeliverWholeRows(uint8_t* filtered, TPXBitmap& Bitmap, TPXProgressRecord& Progress) {
    const int32_t width = Bitmap.Width();
    const int32_t height = Bitmap.Height();
    const size_t count = size_t(width) * Bpp;
    const std::vector<uint8_t> zeros(count);
    const uint8_t* prior = zeros.data();
    uint8_t* alphaRows = Bpp == 4 ? Bitmap.AlphaChannel().GetScanline(0) : nullptr;
    const int64_t alphaStride = Bpp == 4 ? Bitmap.AlphaChannel().RowLen() : 0;
    uint8_t* rows = Bitmap.GetScanline(0);
    const int64_t stride = Bitmap.RowLen();
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = filtered + int64_t(y) * int64_t(count + 1);
        StoreRow<Bpp>(row, prior, int32_t(count), width, rows + y * stride,
                      alphaRows ? alphaRows + y * alphaStride : nullptr);
        prior = row + 1;
        Progress.Report(static_cast<int32_t>(std::trunc((y + 1) * Progress.Per1)));
        if (Progress.Aborted()) break;
    }
}

// The road itself, from just after the first IDAT header. False when the file is not sound and
// must be read again by libpng; the stream has then moved.
bool ReadWholeImage(TStream& Stream, const PngHeader& h, const PngState& state, TPXBitmap& Bitmap,
                    TPXProgressRecord& Progress) {
    const int32_t width = static_cast<int32_t>(h.width);
    const int32_t height = static_cast<int32_t>(h.height);
    const int64_t rowBytes = int64_t(width) * h.channels + 1;
    TPixelStore filtered;
    try {
        std::unique_ptr<uint8_t[]> data;
        int64_t size = 0;
        if (!GatherSoundImageData(Stream, state, data, size)) return false;
        filtered = AllocatePixels(rowBytes * height);
        if (!InflateWhole(data.get(), size, filtered.data(), rowBytes * height)) return false;
    } catch (const EOutOfMemory&) {
        // The road's own buffers did not fit; the rows may still fit one by one.
        return false;
    } catch (const EStreamError&) {
        // libpng meets the same stream failure on its read, and reports it.
        return false;
    }
    for (int32_t y = 0; y < height; ++y) {
        if (filtered[size_t(y * rowBytes)] > 4) return false;
    }

    Bitmap.Allocate(width, height, px24RGB, Progress.Limits());
    Progress.Value = 0;
    Progress.Per1 = 100.0 / double(height);
    if (h.channels == 4) {
        Bitmap.AlphaChannel();
        Bitmap.SetAlphaFull(false);
        DeliverWholeRows<4>(filtered.data(), Bitmap, Progress);
    } else {
        DeliverWholeRows<3>(filtered.data(), Bitmap, Progress);
    }
    return true;
}

// The fresh pages of a huge bitmap are cleared by the kernel at their first write, which takes about
// as long as inflating the rows: a thread of its own has them made ahead of the rows, so that both
// run at once. Only the page tables change (MADV_POPULATE_WRITE), never a byte, so the rows written
// meanwhile stay as they are; a kernel without it leaves the pages to the rows.
class PagesAhead {
public:
    PagesAhead(uint8_t* first, int64_t firstBytes, uint8_t* second, int64_t secondBytes) {
        try {
            thread_ = std::thread([this, first, firstBytes, second, secondBytes] {
                if (populate(first, firstBytes)) populate(second, secondBytes);
            });
        } catch (const std::system_error&) {
            // No thread: the rows make their pages as they go.
        }
    }
    ~PagesAhead() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

private:
    bool populate(uint8_t* bytes, int64_t count) {
        if (bytes == nullptr || count <= 0) return true;
        const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
        uintptr_t at = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + uintptr_t(count)) & ~(page - 1);
        constexpr uintptr_t kStep = uintptr_t(8) << 20;
        while (at < end && !stop_.load(std::memory_order_relaxed)) {
            const uintptr_t n = std::min(kStep, end - at);
            if (!PopulatePages(reinterpret_cast<void*>(at), int64_t(n))) return false;
            at += n;
        }
        return true;
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Inflates, unfilters and hands on the rows band by band; false when the stream is not exactly the
// rows with their filter types known and the Adler-32 right (the rows handed on stay).
template <int Bpp>
bool StreamRows(const uint8_t* in, int64_t inSize, TPXBitmap& Bitmap, TPXProgressRecord& Progress) {
    // zlib under libpng keeps the window the stream's header names; only full-window streams come
    // here, as on the whole-image road.
    if (inSize < 2 || (in[0] & 0xF0) != 0x70) return false;
    const int32_t width = Bitmap.Width();
    const int32_t height = Bitmap.Height();
    const size_t count = size_t(width) * Bpp;
    const int64_t rowBytes = int64_t(count) + 1;
    const int32_t band = int32_t(std::clamp<int64_t>((int64_t(1) << 20) / rowBytes, 1, height));
    const std::unique_ptr<uint8_t[]> work = AllocateBytesUninit(rowBytes * band);
    std::vector<uint8_t> prior = AllocateBytes(int64_t(count));
    uint8_t* alphaRows = Bpp == 4 ? Bitmap.AlphaChannel().GetScanline(0) : nullptr;
    const int64_t alphaStride = Bpp == 4 ? Bitmap.AlphaChannel().RowLen() : 0;
    uint8_t* rows = Bitmap.GetScanline(0);
    const int64_t stride = Bitmap.RowLen();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    struct Ender {
        z_stream& z;
        ~Ender() { inflateEnd(&z); }
    } ender{z};
    const uint8_t* next = in;
    int64_t inLeft = inSize;
    int rc = Z_OK;
    // One step of zlib into out; false on an error or an end before the bytes asked for.
    auto inflateStep = [&](uint8_t* out, int64_t size, int64_t& made) {
        const uInt chunkIn = uInt(std::min<int64_t>(inLeft, 1 << 30));
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = chunkIn;
        z.next_out = out;
        z.avail_out = uInt(size);
        rc = inflate(&z, Z_NO_FLUSH);
        next += chunkIn - z.avail_in;
        inLeft -= chunkIn - z.avail_in;
        made = size - z.avail_out;
        return rc == Z_OK || rc == Z_STREAM_END;
    };
    for (int32_t y = 0; y < height; y += band) {
        const int32_t n = std::min(band, height - y);
        const int64_t want = rowBytes * n;
        int64_t made = 0;
        while (made < want) {
            int64_t step = 0;
            if (!inflateStep(work.get() + made, std::min<int64_t>(want - made, 1 << 30), step)) return false;
            made += step;
            if (made < want && (rc == Z_STREAM_END || step == 0)) return false;
        }
        for (int32_t r = 0; r < n; ++r)
            if (work[size_t(r * rowBytes)] > 4) return false;
        const uint8_t* above = prior.data();
        for (int32_t r = 0; r < n; ++r) {
            uint8_t* row = work.get() + r * rowBytes;
            const int64_t at = y + r;
            StoreRow<Bpp>(row, above, int32_t(count), width, rows + at * stride,
                          alphaRows ? alphaRows + at * alphaStride : nullptr);
            above = row + 1;
            Progress.Report(static_cast<int32_t>(std::trunc((at + 1) * Progress.Per1)));
            if (Progress.Aborted()) return true;
        }
        std::memcpy(prior.data(), above, count);
    }
    // The stream ends with the last row: its end and Adler-32 follow, and no byte after them.
    if (rc != Z_STREAM_END) {
        uint8_t spare = 0;
        int64_t extra = 0;
        if (!inflateStep(&spare, 1, extra) || rc != Z_STREAM_END || extra != 0) return false;
    }
    return inLeft == 0;
}

// The streamed road, from just after the first IDAT header. False when the file is not sound and
// must be read again by libpng; the stream has then moved.
bool ReadStreamedImage(TStream& Stream, const PngHeader& h, const PngState& state, TPXBitmap& Bitmap,
                       TPXProgressRecord& Progress) {
    std::unique_ptr<uint8_t[]> data;
    int64_t size = 0;
    try {
        if (!GatherSoundImageData(Stream, state, data, size)) return false;
    } catch (const EOutOfMemory&) {
        return false;
    } catch (const EStreamError&) {
        return false;
    }
    Bitmap.Allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), px24RGB, Progress.Limits());
    Progress.Value = 0;
    Progress.Per1 = 100.0 / double(h.height);
    if (h.channels == 4) {
        TPXBitmap& alpha = Bitmap.AlphaChannel();
        Bitmap.SetAlphaFull(false);
        const PagesAhead pages(Bitmap.Bits(), int64_t(Bitmap.RowLen()) * Bitmap.Height(), alpha.Bits(),
                               int64_t(alpha.RowLen()) * alpha.Height());
        return StreamRows<4>(data.get(), size, Bitmap, Progress);
    }
    const PagesAhead pages(Bitmap.Bits(), int64_t(Bitmap.RowLen()) * Bitmap.Height(), nullptr, 0);
    return StreamRows<3>(data.get(), size, Bitmap, Progress);
}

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
    Bitmap.Allocate(width, height, pf, Progress.Limits());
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

// One read of the stream by libpng, or on the whole-image road when wholeImage allows it. False when
// that road found the file unsound: the stream must be read again, row by row.
static bool ReadPngStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                          bool HeaderOnly, bool wholeImage) {
    PngState state;
    state.stream = &Stream;
    state.limits = &Progress.Limits();
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, PngErrorCallback, PngWarningCallback,
                                               &state, PngMalloc, PngFree);
    if (png == nullptr) {
        Progress.Abort("no memory for the PNG decoder");
        return true;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        Progress.Abort("no memory for the PNG decoder");
        return true;
    }
    PngReadGuard guard(png, info);

    PngHeader h;
    if (!ReadPngHeader(png, info, &state, Params.IsNativePixelFormat, &h)) {
        // Nothing was decoded, whether the file is corrupt or cut short before its image data.
        Progress.Abort(FailureReason(state, "the header"));
        return true;
    }
    const std::array<TRGB, 256> colors = FillRecord(Params, h);
    if (HeaderOnly) return true;

    // Bits per pixel as stored: the compressed data must be able to hold the filtered rows.
    const int32_t width = static_cast<int32_t>(h.width);
    const int32_t height = static_cast<int32_t>(h.height);
    static constexpr int kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
    const int64_t storedRow = (int64_t(width) * kSamples[h.colorType & 7] * h.bitDepth + 7) / 8 + 1;
    if (!WithinPixelBudget(width, height, *state.limits) ||
        CheckedMul(storedRow, height) > CheckedMul(Stream.Remaining() + 1024, state.limits->MaxInflateRatio)) {
        Progress.Abortf("%d x %d pixels with %lld bytes of data left", width, height,
                        static_cast<long long>(Stream.Remaining()));
        return true;
    }
    if (!StartPngRows(png, info, &h)) {
        Progress.Abort(FailureReason(state, "the header"));
        return true;
    }
    if (wholeImage && WholeImageRoad(h, state)) return ReadWholeImage(Stream, h, state, Bitmap, Progress);
    if (wholeImage && StreamedRoad(h, state, Stream)) return ReadStreamedImage(Stream, h, state, Bitmap, Progress);

    PngRowPlan plan;
    TPixelStore work;
    PlanRows(Bitmap, h, Params.ColorMapCount, colors, Progress, plan, work);
    if (!ReadPngRows(png, &plan)) {
        // A file cut short keeps the rows it delivered, and says where it was cut; a library
        // error, or a cut before the first row, is a failed read.
        if (!state.truncated || plan.rowsDone == 0)
            Progress.Abort(FailureReason(state, "the image data"));
        else
            Progress.KeepPartialAt(state.endedAt >= 0 ? state.endedAt : state.offset, "truncated in the image data");
    }
    return true;
}

void PNGReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly) {
    try {
        const int64_t start = Stream.GetPosition();
        if (!ReadPngStream(Stream, Bitmap, Params, Progress, HeaderOnly, true)) {
            Stream.SetPosition(start);
            ReadPngStream(Stream, Bitmap, Params, Progress, HeaderOnly, false);
        }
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
