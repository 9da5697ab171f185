#pragma once
// Shared helpers of the TIFF tests: decoding a file through TIFFReadStream, libtiff's RGBA output
// as the oracle, and the comparison of the two.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "imageio/jpegfilt.h"
#include "imageio/pictorio.h"
#include "imageio/tiffdir.h"
#include "imageio/tiffilt.h"
#include "platform/classes/streams.h"
#include "testutil.h"

namespace zv::test {

struct Rgba {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px;  // 4 bytes per pixel, premultiplied alpha (as libtiff's RGBA interface)
};

struct DecodedTiff {
    // The engine's hooks (the TIFF LZW decoder among them) are installed before the record copies them.
    DecodedTiff() : params((InitPictorIO(), std::make_unique<TIOParamsVals>(nullptr))) {}
    TPXBitmap bitmap;
    std::unique_ptr<TPXMask> mask;
    std::unique_ptr<TIOParamsVals> params;
    bool aborted = false;
    int32_t pages = 0;
    std::string reason;
    TDecodeContext context;
};

inline void DecodeTiffBytes(DecodedTiff& d, const std::vector<uint8_t>& bytes,
                            const std::function<void(TIOParamsVals&)>& setup = {}, bool headerOnly = false) {
    if (setup) setup(*d.params);
    TBytesStream s(bytes.data(), int64_t(bytes.size()));
    TPXProgressRecord progress(d.aborted, d.context);
    TIFFReadStream(d.bitmap, s, d.pages, d.params.get(), progress, d.mask,
                   TTiffReadOptions{.HeaderOnly = headerOnly, .Relative = true});
    d.reason = d.context.Failure.Text();
}

inline std::unique_ptr<DecodedTiff> DecodeTiffFile(const std::string& path,
                                                   const std::function<void(TIOParamsVals&)>& setup = {}) {
    auto d = std::make_unique<DecodedTiff>();
    DecodeTiffBytes(*d, ReadFile(path), setup);
    return d;
}

// A 48 x 48 picture (ImageMagick's plasma) in JPEG strips of rowsPerStrip rows, as tiffcp writes
// them (little-endian, with JPEG tables); false when a tool fails.
inline bool MakeJpegStripTiff(const TempDir& dir, int32_t rowsPerStrip, const std::string& path) {
    const std::string plain = dir.file("jpeg-strip-source.tif");
    return RunTool({"convert", "-size", "48x48", "-seed", "3", "plasma:", "-depth", "8", plain}) == 0 &&
           RunTool({"tiffcp", "-c", "jpeg", "-r", std::to_string(rowsPerStrip), plain, path}) == 0;
}

// Sets value number index of a LONG or SHORT tag of the first directory of a little-endian classic
// TIFF to value (a strip's byte count cut, for one); false when the tag is not there.
inline bool PatchTiffTagValue(std::vector<uint8_t>& tiff, uint16_t tag, uint32_t index, uint32_t value) {
    if (tiff.size() < 8 || tiff[0] != 'I') return false;
    const uint32_t ifd = Load32(tiff.data() + 4, true);
    if (ifd + 2 > tiff.size()) return false;
    const uint32_t n = Load16(tiff.data() + ifd, true);
    for (uint32_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
        uint8_t* e = tiff.data() + ifd + 2 + 12 * i;
        if (Load16(e, true) != tag) continue;
        const uint32_t type = Load16(e + 2, true), count = Load32(e + 4, true), size = type == 3 ? 2 : 4;
        if ((type != 3 && type != 4) || index >= count) return false;
        const size_t at = count * size <= 4 ? size_t(e + 8 - tiff.data()) : Load32(e + 8, true);
        const size_t pos = at + size_t(index) * size;
        if (pos + size > tiff.size()) return false;
        for (uint32_t b = 0; b < size; ++b) tiff[pos + b] = uint8_t(value >> (8 * b));
        return true;
    }
    return false;
}

// The file decoded through a file stream, as the viewer reads it: the strips of a deflate page are
// then read by the threads that decode them rather than through the stream.
inline std::unique_ptr<DecodedTiff> DecodeTiffThroughFile(const std::string& path, bool headerOnly = false,
                                                          bool thumbnail = false) {
    auto d = std::make_unique<DecodedTiff>();
    TFileStream s(path, fmOpenRead | fmShareDenyWrite);
    TPXProgressRecord progress(d->aborted, d->context);
    TIFFReadStream(d->bitmap, s, d->pages, d->params.get(), progress, d->mask,
                   TTiffReadOptions{.HeaderOnly = headerOnly, .Relative = true, .ThumbnailMode = thumbnail});
    return d;
}

// The same outcome of two decodes: failure, what a kept picture lacks, pages, size, format and every
// byte of the rows.
inline void ExpectSameDecode(const DecodedTiff& a, const DecodedTiff& b, const std::string& label) {
    EXPECT_EQ(a.aborted, b.aborted) << label;
    EXPECT_EQ(a.context.Partial.Text(), b.context.Partial.Text()) << label;
    EXPECT_EQ(a.pages, b.pages) << label;
    ASSERT_EQ(a.bitmap.Width(), b.bitmap.Width()) << label;
    ASSERT_EQ(a.bitmap.Height(), b.bitmap.Height()) << label;
    ASSERT_EQ(a.bitmap.PixelFormat(), b.bitmap.PixelFormat()) << label;
    ASSERT_EQ(a.bitmap.RowLen(), b.bitmap.RowLen()) << label;
    for (int32_t y = 0; y < a.bitmap.Height(); ++y) {
        const uint8_t* ra = a.bitmap.Scanline(y);
        const uint8_t* rb = b.bitmap.Scanline(y);
        ASSERT_EQ(ra == nullptr, rb == nullptr) << label << " row " << y;
        if (ra) {
            ASSERT_EQ(std::memcmp(ra, rb, size_t(a.bitmap.RowLen())), 0) << label << " row " << y;
        }
    }
}

// tiff2rgba's output (uncompressed 8-bit RGBA strips) read back through the directory access.
inline bool Tiff2Rgba(const std::string& in, const std::string& out, Rgba& rgba) {
    if (RunTool({"tiff2rgba", "-c", "none", in, out}) != 0) return false;
    const auto file = ReadFile(out);
    if (file.size() < 8) return false;
    TBytesStream st(file.data(), int64_t(file.size()));
    TTIFFDirReader r;
    r.Stream = &st;
    r.LittleEndian = file[0] == 'I';
    int32_t pages = 0;
    if (!TIFFLoadIfd(0, Load32(file.data() + 4, r.LittleEndian), r, pages)) return false;
    rgba.w = int32_t(TiffGetTagInt(r, 256, 0));
    rgba.h = int32_t(TiffGetTagInt(r, 257, 0));
    const int32_t spp = int32_t(TiffGetTagInt(r, 277, 1));
    std::vector<uint32_t> offs, counts;
    TiffGetTagIntArray(r, offs, 273);
    TiffGetTagIntArray(r, counts, 279);
    std::vector<uint8_t> raw;
    for (size_t i = 0; i < offs.size() && i < counts.size(); ++i)
        raw.insert(raw.end(), file.begin() + offs[i], file.begin() + offs[i] + counts[i]);
    if (raw.size() < size_t(rgba.w) * size_t(rgba.h) * size_t(spp)) return false;
    rgba.px.resize(size_t(rgba.w) * size_t(rgba.h) * 4);
    for (size_t i = 0; i < size_t(rgba.w) * size_t(rgba.h); ++i) {
        for (size_t c = 0; c < 3; ++c) rgba.px[i * 4 + c] = raw[i * size_t(spp) + (spp >= 3 ? c : 0)];
        rgba.px[i * 4 + 3] = spp == 4 ? raw[i * 4 + 3] : 255;
    }
    return true;
}

struct Diff {
    int maxDiff = 0;
    int32_t x = -1, y = -1;
};

// Our decode against the oracle (premultiplied when the oracle is); a size mismatch is the largest
// difference.
inline Diff CompareRgba(const DecodedTiff& got, const Rgba& want, bool premultiplied = true) {
    Diff d;
    if (got.bitmap.Width() != want.w || got.bitmap.Height() != want.h) {
        d.maxDiff = 256;
        return d;
    }
    for (int32_t y = 0; y < want.h; ++y)
        for (int32_t x = 0; x < want.w; ++x) {
            const TRGB c = got.bitmap.GetPixel(x, y);
            const int a = got.mask ? got.mask->GetPixel(x, y) : 255;
            const uint8_t* o = &want.px[(size_t(y) * size_t(want.w) + size_t(x)) * 4];
            const int m = premultiplied ? a : 255;
            const int ours[4] = {(c.r * m + 127) / 255, (c.g * m + 127) / 255, (c.b * m + 127) / 255, a};
            for (int k = 0; k < 4; ++k) {
                int diff = std::abs(ours[k] - o[k]);
                if (k < 3 && m != 255 && diff > 0) --diff;  // premultiplication rounding
                if (diff > d.maxDiff) {
                    d.maxDiff = diff;
                    d.x = x;
                    d.y = y;
                }
            }
        }
    return d;
}

// True once the JPEG reader decodes: the JPEG-compressed TIFF rows need it.
inline bool JpegReaderWorks() {
    if (!HaveTool("convert")) return false;
    TempDir dir;
    if (RunTool({"convert", "-size", "8x8", "xc:red", dir.file("t.jpg")}) != 0) return false;
    const auto bytes = ReadFile(dir.file("t.jpg"));
    TBytesStream s(bytes.data(), int64_t(bytes.size()));
    TPXBitmap b;
    TIOParamsVals p(nullptr);
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    JPEGReadStream(s, nullptr, b, p, progress, TJpegReadOptions{});
    return !aborted && b.Width() == 8;
}

}  // namespace zv::test
