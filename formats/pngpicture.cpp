#include "formats/pngpicture.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace zv {

TPNGPicture::TPNGPicture() {
    bitmap_.SetPixelFormat(TPixelFormat::pf24bit);
}
TPNGPicture::~TPNGPicture() = default;

void TPNGPicture::Assign(const TGraphic& source) {
    if (const auto* p = dynamic_cast<const TPNGPicture*>(&source)) {
        bitmap_.Assign(p->bitmap_);
        return;
    }
    if (const auto* b = dynamic_cast<const TBitmap*>(&source)) {
        bitmap_.Assign(*b);
        if (bitmap_.PixelFormat() != TPixelFormat::pf32bit) bitmap_.SetPixelFormat(TPixelFormat::pf24bit);
        return;
    }
    TGraphic::Assign(source);
}

void TPNGPicture::Draw(TCanvas& canvas, const TRect& rect) const {
    bitmap_.Draw(canvas, rect);
}

void TPNGPicture::LoadFromStream(TStream&) {
    throw EInvalidGraphic("PNG reading is not supported");
}

namespace {
struct WriteState {
    TStream* stream;
    bool failed = false;
    std::string message;
};

void writeData(png_structp png, png_bytep data, png_size_t length) {
    auto* st = static_cast<WriteState*>(png_get_io_ptr(png));
    if (st->stream->Write(data, static_cast<int64_t>(length)) != static_cast<int64_t>(length)) {
        st->failed = true;
        png_error(png, "write failed");
    }
}
void flushData(png_structp) {}

void errorFn(png_structp png, png_const_charp msg) {
    auto* st = static_cast<WriteState*>(png_get_error_ptr(png));
    st->message = msg ? msg : "PNG error";
    png_longjmp(png, 1);
}
void warningFn(png_structp, png_const_charp) {}

// Runs libpng; returns false on a libpng error. No C++ object with a destructor lives in this frame
// across the jump.
bool writePng(WriteState& st, const uint8_t* const* rows, uint32_t w, uint32_t h, bool alpha) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, errorFn, warningFn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &st, writeData, flushData);
    png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 7);
    png_write_info(png, info);
    png_set_bgr(png);
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}
}  // namespace

void TPNGPicture::SaveToStream(TStream& stream) const {
    if (bitmap_.Empty()) throw EInvalidGraphicOperation("Cannot save an empty PNG image");
    const bool alpha = bitmap_.PixelFormat() == TPixelFormat::pf32bit;
    TBitmap converted;
    const TBitmap* src = &bitmap_;
    if (!alpha && bitmap_.PixelFormat() != TPixelFormat::pf24bit) {
        converted.Assign(bitmap_);
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        src = &converted;
    }
    std::vector<const uint8_t*> rows(static_cast<size_t>(src->Height()));
    for (int32_t y = 0; y < src->Height(); ++y) rows[static_cast<size_t>(y)] = src->ScanLine(y);
    WriteState st{&stream, false, {}};
    if (!writePng(st, rows.data(), static_cast<uint32_t>(src->Width()), static_cast<uint32_t>(src->Height()), alpha)) {
        if (st.failed) throw EWriteError("Stream write error");
        throw EInvalidGraphicOperation("PNG write error: " + st.message);
    }
}

}  // namespace zv
