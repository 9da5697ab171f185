// JPEG-compressed TIFF strips (TIFF Technical Note 2) through libjpeg. libjpeg's errors leave its
// frames by longjmp to the guarded steps below (imageio/jpegmanagers.h) and become exceptions after
// them.

#include <cstdio>
#include <cstring>

#include "formats/PicCompression.h"
#include "formats/PicStrings.h"
#include "imageio/jpegmanagers.h"
#include "platform/classes/sysutils.h"

namespace zv {

// The libjpeg object with its error manager and source. cinfo keeps pointers to its neighbours and
// to the State itself, so a State must stay at its address once create has run.
struct TTIFFJPEGDecoder::State {
    jpeg_decompress_struct cinfo{};
    TJpegErrorMgr err;
    jpeg_source_mgr source{};
    bool created = false;
    bool truncated = false;
};

namespace {

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

TTIFFJPEGDecoder::State& stateOf(j_common_ptr c) {
    return *static_cast<TTIFFJPEGDecoder::State*>(c->client_data);
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}
// The strip ended before its image: an end-of-image marker closes it, and the strip is marked.
boolean fillInput(j_decompress_ptr c) {
    stateOf(reinterpret_cast<j_common_ptr>(c)).truncated = true;
    c->src->next_input_byte = kEndOfImage;
    c->src->bytes_in_buffer = 2;
    return TRUE;
}
// A skip past the end of the strip, say 12 bytes with 10 left, cannot be met from a later buffer,
// so it ends the data like an ordinary shortage.
void skipInput(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    if (size_t(n) <= c->src->bytes_in_buffer) {
        c->src->next_input_byte += n;
        c->src->bytes_in_buffer -= size_t(n);
    } else {
        fillInput(c);
    }
}

void pointAt(TTIFFJPEGDecoder::State& s, const uint8_t* data, size_t size) {
    s.source.next_input_byte = data;
    s.source.bytes_in_buffer = size;
}

enum Outcome { ok, libraryError, stripSize, componentCount, precision, sampling, fractional, bogusTables };

// Each step runs libjpeg calls only, with no object whose destructor a longjmp would skip.
template <class F>
Outcome guardedStep(TTIFFJPEGDecoder::State* s, F&& step) {
    Outcome o = ok;
    // After a longjmp o has not been assigned, so the failure is told by JpegGuarded's result.
    if (!JpegGuarded(s->err, [&o, &step] { o = step(); })) return libraryError;
    return o;
}

Outcome createSteps(TTIFFJPEGDecoder::State* s) {
    jpeg_create_decompress(&s->cinfo);
    // Set once the object exists: if creation fails, destroy leaves cinfo alone.
    s->created = true;
    s->source.init_source = initSource;
    s->source.fill_input_buffer = fillInput;
    s->source.skip_input_data = skipInput;
    s->source.resync_to_restart = jpeg_resync_to_restart;
    s->source.term_source = termSource;
    // jpeg_create_decompress clears the struct except for err and client_data, so src is set after
    // it, while create sets those two before.
    s->cinfo.src = &s->source;
    return ok;
}

Outcome readTablesSteps(TTIFFJPEGDecoder::State* s, const uint8_t* tables, size_t size) {
    pointAt(*s, tables, size);
    // FALSE permits a stream with tables and no image; one that holds an image is refused.
    if (jpeg_read_header(&s->cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) return bogusTables;
    return ok;
}

Outcome decodeStripSteps(TTIFFJPEGDecoder::State* s, const TJPEGStripLayout* l, const uint8_t* data, size_t size,
                         uint8_t* dest, int64_t unpacked) {
    jpeg_abort_decompress(&s->cinfo);  // the tables stay
    pointAt(*s, data, size);
    jpeg_read_header(&s->cinfo, TRUE);
    jpeg_decompress_struct& c = s->cinfo;
    Outcome bad = ok;
    // The last strip may be shorter: height 100, 32 rows per strip and CurrentRow 96 leave 4. A
    // CurrentRow past Height gives 0 instead of wrapping round.
    const uint32_t rowsLeft = l->Height > l->CurrentRow ? l->Height - l->CurrentRow : 0;
    const uint32_t rows = rowsLeft < l->RowsPerStrip ? rowsLeft : l->RowsPerStrip;
    // Planes stored apart give one component per strip; interleaved data gives one per sample.
    const int expectedComponents = l->PlanarConfig == 1 ? l->SamplesPerPixel : 1;
    if (c.image_width != l->Width || c.image_height != rows)
        bad = stripSize;
    else if (c.num_components != expectedComponents || (expectedComponents != 1 && expectedComponents != 3))
        bad = componentCount;
    else if (c.data_precision != l->BitsPerSample)
        bad = precision;
    else if (l->PlanarConfig == 1) {
        // The first component may be denser than the rest, as with subsampled chroma; its factors
        // must equal the layout's, and the others must be 1 by 1.
        if (c.comp_info[0].h_samp_factor != l->HSampling || c.comp_info[0].v_samp_factor != l->VSampling)
            bad = sampling;
        for (int i = 1; i < c.num_components; ++i)
            if (c.comp_info[i].h_samp_factor != 1 || c.comp_info[i].v_samp_factor != 1) bad = sampling;
    } else if (c.comp_info[0].h_samp_factor != 1 || c.comp_info[0].v_samp_factor != 1) {
        bad = sampling;
    }
    // The zero test guards this remainder and the division for lines below. 1000 bytes at 300 per
    // line leave 100 over, which is refused.
    if (bad == ok && (l->BytesPerLine == 0 || unpacked % l->BytesPerLine != 0)) bad = fractional;
    if (bad != ok) {
        jpeg_abort_decompress(&c);
        return bad;
    }
    if (c.num_components == 1) {
        c.jpeg_color_space = JCS_GRAYSCALE;
        c.out_color_space = JCS_GRAYSCALE;
    } else {
        // Colour spaces must be set between reading the header and starting. They replace
        // libjpeg's own guess from the strip's markers with what the TIFF tag says.
        c.jpeg_color_space = l->Photometric == 6 ? JCS_YCbCr : JCS_RGB;
        c.out_color_space = JCS_EXT_BGR;
    }
    c.raw_data_out = FALSE;
    jpeg_start_decompress(&c);
    const int64_t lines = unpacked / l->BytesPerLine;
    const size_t lineBytes = size_t(c.output_width) * size_t(c.output_components);
    int64_t done = 0;
    while (done < lines && c.output_scanline < c.output_height) {
        // A decoded line never outgrows the row it lands in: the width was checked above.
        JSAMPROW row = dest + done * l->BytesPerLine;
        if (lineBytes > l->BytesPerLine) break;
        if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
        ++done;
    }
    // jpeg_finish_decompress raises an error while scanlines are unread, so a strip cut short by
    // the size of Dest is aborted instead.
    if (c.output_scanline == c.output_height)
        jpeg_finish_decompress(&c);
    else
        jpeg_abort_decompress(&c);
    return ok;
}

Outcome create(TTIFFJPEGDecoder::State* s) {
    s->cinfo.err = JpegInitErrorMgr(s->err);
    s->cinfo.client_data = s;
    return guardedStep(s, [s] { return createSteps(s); });
}

Outcome readTables(TTIFFJPEGDecoder::State* s, const uint8_t* tables, size_t size) {
    return guardedStep(s, [s, tables, size] { return readTablesSteps(s, tables, size); });
}

Outcome decodeStrip(TTIFFJPEGDecoder::State* s, const TJPEGStripLayout* l, const uint8_t* data, size_t size,
                    uint8_t* dest, int64_t unpacked) {
    const Outcome o = guardedStep(
        s, [s, l, data, size, dest, unpacked] { return decodeStripSteps(s, l, data, size, dest, unpacked); });
    // The longjmp may have left cinfo in the middle of an image; this returns it to its idle state
    // with the tables kept.
    if (o == libraryError) jpeg_abort_decompress(&s->cinfo);
    return o;
}

void destroy(TTIFFJPEGDecoder::State* s) {
    if (!s->created) return;
    // Cleared first, so a second call does nothing.
    s->created = false;
    JpegGuarded(s->err, [s] { jpeg_destroy_decompress(&s->cinfo); });
}

// CompressionError does not return, so no case falls into the next. errorCode matters for library
// errors alone.
[[noreturn]] void raise(Outcome o, int errorCode) {
    switch (o) {
        case stripSize:
            CompressionError(PicStrings::gesJPEGStripSize);
        case componentCount:
            CompressionError(PicStrings::gesJPEGComponentCount);
        case precision:
            CompressionError(PicStrings::gesJPEGDataPrecision);
        case sampling:
            CompressionError(PicStrings::gesJPEGSamplingFactors);
        case fractional:
            CompressionError(PicStrings::gesJPEGFractionalLine);
        case bogusTables:
            CompressionError(PicStrings::gesJPEGBogusTableField);
        default:
            throw EInvalidGraphic(Format("JPEG error #%d", errorCode));
    }
}

}  // namespace

TTIFFJPEGDecoder::TTIFFJPEGDecoder(const TJPEGStripLayout& Layout) : layout_(Layout) {}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() {
    if (state_) destroy(state_.get());
}

void TTIFFJPEGDecoder::DecodeInit() {
    if (state_) return;
    state_ = std::make_unique<State>();
    Outcome o = create(state_.get());
    if (o == ok && !layout_.Tables.empty()) o = readTables(state_.get(), layout_.Tables.data(), layout_.Tables.size());
    if (o != ok) {
        // Copied out before the reset, since err goes with the State. With state_ empty again, a
        // later call starts afresh.
        const int code = state_->err.Code;
        destroy(state_.get());
        state_.reset();
        raise(o, code);
    }
}

void TTIFFJPEGDecoder::Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) {
    if (!state_) DecodeInit();
    if (PackedSize <= 0 || UnpackedSize <= 0) return;
    // Cleared for each strip, which also drops a mark left by reading the tables. truncated_
    // gathers the marks of the strips and is not reset here.
    state_->truncated = false;
    const Outcome o = decodeStrip(state_.get(), &layout_, Source, size_t(PackedSize), Dest, UnpackedSize);
    truncated_ = truncated_ || state_->truncated;
    if (o != ok) raise(o, state_->err.Code);
}

// layout_ stays, so a later Decode builds a new State from it.
void TTIFFJPEGDecoder::DecodeEnd() {
    if (state_) destroy(state_.get());
    state_.reset();
}

}  // namespace zv
