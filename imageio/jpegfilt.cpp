// The JPEG reader and writer over libjpeg, through the shared managers of imageio/jpegmanagers.h.

#include "imageio/jpegfilt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <type_traits>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "imageio/exifblock.h"
#include "imageio/iptc.h"
#include "imageio/jpegmanagers.h"
#include "imageio/jpegmarkers.h"
#include "imageio/xmp.h"
#include "platform/classes/allocgate.h"
#include "platform/system/faultlog.h"
#include "platform/system/workpool.h"

namespace zv {

namespace {

// Rows handed to the codec in one read: an MCU row of a full-size picture with vertical subsampling.
constexpr int32_t kRowsPerRead = 16;

// ---------------------------------------------------------------------------------------------
// The decompress object with everything it points at; destroying it releases the library state.

struct Decoder {
    TJpegErrorMgr err;
    TJpegScanLimit scans;
    jpeg_decompress_struct cinfo;
    TJpegStreamSource src;
    bool created = false;

    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

struct Encoder {
    TJpegErrorMgr err;
    jpeg_compress_struct cinfo;
    TJpegStreamDestination dest;
    bool created = false;

    ~Encoder() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

// ---------------------------------------------------------------------------------------------
// EXIF bridge. The EXIF block reader and the orientation routine belong to the TIFF code
// (imageio/exifblock.h); the EXIF block written is the kept one with its orientation tag brought
// up to date.

bool readExifApp1(const uint8_t* data, int64_t length, TIOParamsVals& params, const TDecodeLimits& limits) {
    return LoadExifFromJpegApp1(data, length, params, limits);
}

void applyExifOrientation(TPXBitmap& bitmap, int32_t orientation, const TDecodeLimits& limits) {
    ApplyExifOrientation(bitmap, orientation, limits);
}

}  // namespace

std::vector<uint8_t> JpegBuildExifPayload(TIOParamsVals& Params) {
    const int32_t exif = Params.JpegMarkerList.ExifBlockIndex();
    if (exif < 0) return {};
    std::vector<uint8_t> payload = Params.JpegMarkerList.GetMarkerBytes(exif);
    if (Params.ExifOrientation >= 1 && Params.ExifOrientation <= 8)
        SetExifPayloadOrientation(payload, uint16_t(Params.ExifOrientation));
    return payload;
}

// ---------------------------------------------------------------------------------------------
// Reading.

namespace {

// The EXIF thumbnail may stand for the picture when the file was last written within two minutes
// of its EXIF DateTime (a camera's own file, not edited since).
bool thumbnailStillCurrent(const TIOParamsVals& Params) {
    struct stat st;
    if (Params.FileName.empty() || ::stat(Params.FileName.c_str(), &st) != 0) return false;
    int y, mo, d, h, mi, s;
    char tail;
    if (std::sscanf(Params.ExifDateTime.c_str(), "%d:%d:%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return true;  // a date that cannot be read does not rule the thumbnail out
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const std::time_t exifTime = std::mktime(&tm);
    if (exifTime == static_cast<std::time_t>(-1)) return true;
    // The whole minutes between the two times decide; seconds count only through their minute.
    const double diffMs = std::fabs((static_cast<double>(st.st_mtim.tv_sec) - static_cast<double>(exifTime)) * 1000.0 +
                                    st.st_mtim.tv_nsec / 1e6);
    const int64_t ms = std::llround(diffMs);
    return ms < 2 * 60 * 1000;
}

int scaleDenominator(const TIOParamsVals& Params, const TDecodeLimits& limits, int64_t w, int64_t h) {
    if (Params.JpegScale != jsAuto) return JpegScaleDenominator(Params.JpegScale);
    // Automatic: the smallest picture that still fills the wanted size in both sides.
    if (Params.Width < 1 || Params.Height < 1) return 1;
    int chosen = JpegScaleDenominator(ChooseJpegScale(w, h, Params.Width, Params.Height, TJpegCover::BothSidesAtLeast));
    // A wanted size never asks for more pixels than the budget allows.
    while (chosen < 8 && !WithinPixelBudget((w + chosen - 1) / chosen, (h + chosen - 1) / chosen, limits)) chosen *= 2;
    return chosen;
}

void convertCmykRow(const uint8_t* src, uint8_t* dst, int32_t width, bool invert) {
    for (int32_t x = 0; x < width; ++x, src += 4, dst += 3) {
        uint32_t c = src[0], m = src[1], y = src[2], k = src[3];
        if (invert) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        dst[2] = static_cast<uint8_t>(c * k / 255);
        dst[1] = static_cast<uint8_t>(m * k / 255);
        dst[0] = static_cast<uint8_t>(y * k / 255);
    }
}

void readMarkers(const jpeg_decompress_struct& cinfo, TIOParamsVals& Params) {
    Params.JpegMarkerList.Clear();
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == kJpegAPP0 && firstApp0) {
            firstApp0 = false;
            continue;
        }
        const int32_t len = static_cast<int32_t>(std::min<unsigned int>(m->data_length, TPXMarkerList::kMaxPayload));
        Params.JpegMarkerList.AddMarker(static_cast<uint8_t>(m->marker), m->data, len);
    }
}

// The IPTC, EXIF and XMP blocks of the markers into the record; true when an EXIF block was read,
// whose orientation then applies to the picture.
bool readMetadata(TIOParamsVals& Params, int32_t jfifDpiX, int32_t jfifDpiY, const TDecodeLimits& limits) {
    TPXMarkerList& list = Params.JpegMarkerList;
    const int32_t iptc = list.IndexOf(kJpegAPP13);
    if (iptc >= 0) ParseIPTCBlock(Params.IptcInfo, list.GetMarkerData(iptc), list.GetMarkerLength(iptc));
    const int32_t exif = list.ExifBlockIndex();
    const bool exifRead =
        exif >= 0 && readExifApp1(list.GetMarkerData(exif), list.GetMarkerLength(exif), Params, limits);
    if (exifRead) {
        if (jfifDpiX == 1 && jfifDpiY == 1) {
            // The EXIF block reader, through the TIFF reader, has already turned a resolution per
            // centimetre into one per inch: converting it again would give 2.54 times too much.
            const double xr = Params.ExifXResolution, yr = Params.ExifYResolution;
            Params.SetDpiX(static_cast<int32_t>(std::clamp(xr, -2e9, 2e9)));
            Params.SetDpiY(static_cast<int32_t>(std::clamp(yr, -2e9, 2e9)));
        } else {
            Params.SetDpiX(jfifDpiX);
            Params.SetDpiY(jfifDpiY);
        }
    }
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        if (list.GetMarkerType(i) != kJpegAPP1) continue;
        if (LoadXmpFromApp1(list.GetMarkerData(i), list.GetMarkerLength(i), Params)) break;
    }
    return exifRead;
}

// One read, from finding the datastream to the metadata: the steps below share it.
struct TJpegRead {
    TStream& Stream;
    TStream* TableStream;
    TPXBitmap& Bitmap;
    TIOParamsVals& Params;
    TPXProgressRecord& Progress;
    const TJpegReadOptions& Options;
    std::unique_ptr<Decoder> Dec;
    bool Started = false;  // the codec decompresses
    int32_t JfifDpiX = 0, JfifDpiY = 0;
    int64_t DataStart = 0;  // where the datastream starts in Stream
};

// The byte of the stream the codec has reached: what the source read, less what it has not handed
// over yet.
int64_t codecPosition(const TJpegRead& r) {
    const int64_t held = r.Dec ? static_cast<int64_t>(r.Dec->src.pub.bytes_in_buffer) : 0;
    return std::max<int64_t>(0, r.Stream.GetPosition() - held);
}

// Fails the read with the codec's own message (or what, when the codec said nothing), where the
// codec stands in the stream, naming the step.
void abortWithCodecReason(TJpegRead& r, const char* what, const char* step) {
    const char* message = r.Dec && r.Dec->err.Message[0] != 0 ? r.Dec->err.Message : what;
    r.Progress.AbortAt(codecPosition(r), std::string(message) + " in " + step);
}

// Finds the datastream, reads its ICC profile when asked and sets the codec up on the stream (and
// first on the stream of shared tables, when there is one). False when the read ends here.
bool openDecoder(TJpegRead& r) {
    r.Params.JpegWarningTotal = 0;
    r.Params.JpegWarningCode = 0;
    const int64_t start = FindJpegStart(r.Stream);
    if (start < 0) {
        r.Progress.AbortAt(r.Stream.GetPosition(), "no JPEG start-of-image marker");
        return false;
    }
    r.Stream.SetPosition(start);
    r.DataStart = start;
    if (r.Options.ReadIcc) JpegReadIccProfile(r.Stream, r.Params, r.Progress.Context);

    // Default-initialised: the codec fills its records itself, and the source's buffer is written
    // before it is read.
    r.Dec.reset(new Decoder);
    Decoder* d = r.Dec.get();
    bool* abortFlag = r.Progress.Aborting;
    d->cinfo.err = JpegInitErrorMgr(d->err, abortFlag);
    if (!JpegGuarded(d->err, [d] { jpeg_create_decompress(&d->cinfo); })) {
        r.Progress.Abort(std::string(d->err.Message) + " when the decoder was made");
        return false;
    }
    d->created = true;
    d->cinfo.mem->max_memory_to_use = static_cast<long>(r.Progress.Limits().MaxJpegCodecMemory);
    JpegLimitScans(&d->cinfo, d->scans, r.Progress.Limits().MaxJpegScans);

    if (r.TableStream != nullptr && r.TableStream != &r.Stream) {
        JpegStreamSrc(&d->cinfo, d->src, *r.TableStream, abortFlag, &r.Params.FileName);
        if (!JpegGuarded(d->err, [d] { jpeg_read_header(&d->cinfo, FALSE); })) throw EPXJpegException(d->err.Message);
    }
    JpegStreamSrc(&d->cinfo, d->src, r.Stream, abortFlag, &r.Params.FileName);
    r.JfifDpiX = r.Params.DpiX;
    r.JfifDpiY = r.Params.DpiY;
    return true;
}

// Reads the markers and the frame header, keeping every COM and APPn marker.
void readHeader(TJpegRead& r) {
    Decoder* d = r.Dec.get();
    if (!JpegGuarded(d->err, [d] {
            jpeg_save_markers(&d->cinfo, JPEG_COM, 0xFFFF);
            for (int m = 0; m < 16; ++m) jpeg_save_markers(&d->cinfo, JPEG_APP0 + m, 0xFFFF);
            jpeg_read_header(&d->cinfo, TRUE);
        }))
        abortWithCodecReason(r, "unreadable markers", "the header");
}

// The colour space read and the one asked of the codec.
void chooseColorSpaces(TJpegRead& r) {
    jpeg_decompress_struct& cinfo = r.Dec->cinfo;
    TIOParamsVals& Params = r.Params;
    Params.BitsPerSample = 8;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            Params.JpegColorSpace = 1;
            Params.SamplesPerPixel = 1;
            // The codec repeats a gray value into blue, green and red itself.
            cinfo.out_color_space = Params.IsNativePixelFormat ? JCS_GRAYSCALE : JCS_EXT_BGR;
            break;
        case JCS_RGB:
            Params.JpegColorSpace = 0;
            Params.SamplesPerPixel = 3;
            cinfo.out_color_space = JCS_EXT_BGR;
            break;
        case JCS_YCbCr:
            Params.JpegColorSpace = 2;
            Params.SamplesPerPixel = 3;
            cinfo.out_color_space = JCS_EXT_BGR;
            break;
        case JCS_CMYK:
            Params.JpegColorSpace = 3;
            Params.SamplesPerPixel = 4;
            cinfo.out_color_space = JCS_CMYK;
            break;
        case JCS_YCCK:
            Params.JpegColorSpace = 4;
            Params.SamplesPerPixel = 4;
            cinfo.out_color_space = JCS_CMYK;
            break;
        default:
            break;
    }
    // RGB components that the file's markers would have taken for YCbCr (TIFF pages with
    // photometric RGB): no colour conversion, just the byte order of the bitmap.
    if (r.Options.RgbData && cinfo.num_components == 3) {
        cinfo.jpeg_color_space = JCS_RGB;
        cinfo.out_color_space = JCS_EXT_BGR;
    }
    cinfo.dct_method = Params.JpegDctMethod == 1 ? JDCT_IFAST : Params.JpegDctMethod == 2 ? JDCT_FLOAT : JDCT_ISLOW;
}

// The header's resolution, size and scanning into the record, and the output scale.
void describeImage(TJpegRead& r) {
    jpeg_decompress_struct& cinfo = r.Dec->cinfo;
    TIOParamsVals& Params = r.Params;
    if (cinfo.density_unit == 0 || cinfo.density_unit == 1) {
        Params.SetDpiX(cinfo.X_density);
        Params.SetDpiY(cinfo.Y_density);
    } else if (cinfo.density_unit == 2) {
        Params.SetDpiX(static_cast<int32_t>(cinfo.X_density * 2.54));
        Params.SetDpiY(static_cast<int32_t>(cinfo.Y_density * 2.54));
    }
    r.JfifDpiX = Params.DpiX;
    r.JfifDpiY = Params.DpiY;
    Params.FreeColorMap();
    Params.JpegProgressive = jpeg_has_multiple_scans(&cinfo) != 0;
    Params.OriginalWidth = static_cast<int32_t>(cinfo.image_width);
    Params.OriginalHeight = static_cast<int32_t>(cinfo.image_height);

    const int denom = scaleDenominator(Params, r.Progress.Limits(), cinfo.image_width, cinfo.image_height);
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(denom);
    Params.JpegScaleUsed = denom;
}

// Starts the decompression when the output fits the pixel budget. Multi-scan files keep every
// coefficient of the full picture in memory, whatever the output scale.
bool startDecompress(TJpegRead& r) {
    Decoder* d = r.Dec.get();
    jpeg_decompress_struct& cinfo = d->cinfo;
    const bool sized = JpegGuarded(d->err, [d] { jpeg_calc_output_dimensions(&d->cinfo); });
    const TDecodeLimits& limits = r.Progress.Limits();
    const bool fits =
        sized && WithinPixelBudget(cinfo.output_width, cinfo.output_height, limits) &&
        (!jpeg_has_multiple_scans(&cinfo) || WithinPixelBudget(cinfo.image_width, cinfo.image_height, limits));
    if (!sized) {
        abortWithCodecReason(r, "no output size", "the header");
    } else if (!fits) {
        r.Progress.Abortf("%u x %u pixels exceed the pixel budget", cinfo.image_width, cinfo.image_height);
    } else if (!JpegGuarded(d->err, [d] { jpeg_start_decompress(&d->cinfo); })) {
        abortWithCodecReason(r, "unreadable scans", "the start of the decompression");
    }
    return !r.Progress.Aborted();
}

// The bitmap for the codec's output; false when it cannot be had.
bool allocateOutput(TJpegRead& r, std::vector<uint8_t>& rowBuffer) {
    const jpeg_decompress_struct& cinfo = r.Dec->cinfo;
    const int32_t ow = static_cast<int32_t>(cinfo.output_width);
    const int32_t oh = static_cast<int32_t>(cinfo.output_height);
    const J_COLOR_SPACE out = cinfo.out_color_space;
    try {
        rowBuffer = AllocateBytes(int64_t(ow) * 4);
        if (!r.Params.IsNativePixelFormat)
            r.Bitmap.Allocate(ow, oh, px24RGB, r.Progress.Limits());
        else if (out == JCS_GRAYSCALE)
            r.Bitmap.Allocate(ow, oh, px8Gray, r.Progress.Limits());
        else if (out == JCS_CMYK)
            r.Bitmap.Allocate(ow, oh, pxCMYK, r.Progress.Limits());
        else if (out == JCS_EXT_BGR)
            r.Bitmap.Allocate(ow, oh, px24RGB, r.Progress.Limits());
    } catch (const EOutOfMemory&) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading in bands. A datastream without restart markers can only be read in order, but a decoder
// that skips rows still reads their coded data without transforming, upsampling or converting it,
// which is most of the work at full and half scale. So each band of rows gets a decoder of its own
// that skips to the band and decodes it, the bands side by side; the later a band starts, the
// longer its decoder skips and the fewer rows it is given, so that all of them end together.

// Pictures smaller than this are read in order: the decoders' set-up would eat the gain.
constexpr int64_t kBandMinPixels = int64_t(1) << 20;

// The share of the decode that reading the coded data takes, by the output scale: the rest
// (inverse transform, upsampling, colour conversion) shrinks with the output.
double codedDataShare(unsigned int denom) {
    return denom <= 1 ? 0.45 : denom == 2 ? 0.6 : 0.75;
}

// The first row of each band, then the number of rows: bands of whole iMCU rows (unit output rows)
// sized so that a band's skip and decode end when the others' do. With the coded data a share a of
// one decode, band k is (1 - a)^k times the first; fewer bands come back when the picture is short.
std::vector<int32_t> bandCuts(int32_t rows, int32_t unit, int32_t bands, double a) {
    double sum = 0;
    for (int32_t k = 0; k < bands; ++k) sum += std::pow(1 - a, k);
    std::vector<int32_t> cuts{0};
    double at = 0;
    for (int32_t k = 0; k + 1 < bands; ++k) {
        at += std::pow(1 - a, k) / sum;
        const int32_t y = static_cast<int32_t>(std::lround(at * rows / unit)) * unit;
        if (y - cuts.back() >= unit && rows - y >= unit) cuts.push_back(y);
    }
    cuts.push_back(rows);
    return cuts;
}

// A stream of its own over the bytes r.Stream reads, when they are all in memory; null otherwise.
std::unique_ptr<TStream> sameBytes(TJpegRead& r) {
    const uint8_t* data = nullptr;
    if (auto* bytes = dynamic_cast<TBytesStream*>(&r.Stream))
        data = bytes->Memory();
    else if (auto* memory = dynamic_cast<TMemoryStream*>(&r.Stream))
        data = memory->Memory();
    if (data == nullptr) return nullptr;
    auto s = std::make_unique<TBytesStream>(data, r.Stream.GetSize());
    s->SetPosition(r.DataStart);
    return s;
}

// Decodes rows y0 .. y1 of the picture r's decoder reads into r.Bitmap, on a decoder of its own set
// up as r's. True when they were read without an error or a warning and the data did not end early.
bool readBand(TJpegRead& r, int32_t y0, int32_t y1) {
    const std::unique_ptr<TStream> stream = sameBytes(r);
    if (!stream) return false;
    const jpeg_decompress_struct& like = r.Dec->cinfo;
    auto d = std::make_unique<Decoder>();
    d->cinfo.err = JpegInitErrorMgr(d->err);
    if (!JpegGuarded(d->err, [&d] { jpeg_create_decompress(&d->cinfo); })) return false;
    d->created = true;
    d->cinfo.mem->max_memory_to_use = like.mem->max_memory_to_use;
    JpegLimitScans(&d->cinfo, d->scans, r.Progress.Limits().MaxJpegScans);
    JpegStreamSrc(&d->cinfo, d->src, *stream, nullptr);
    jpeg_decompress_struct& c = d->cinfo;
    const bool started = JpegGuarded(d->err, [&c, &like] {
        jpeg_read_header(&c, TRUE);
        c.jpeg_color_space = like.jpeg_color_space;
        c.out_color_space = like.out_color_space;
        c.dct_method = like.dct_method;
        c.do_fancy_upsampling = like.do_fancy_upsampling;
        c.scale_num = like.scale_num;
        c.scale_denom = like.scale_denom;
        jpeg_start_decompress(&c);
    });
    if (!started || jpeg_has_multiple_scans(&c) || c.output_width != like.output_width ||
        c.output_height != like.output_height || c.output_components != like.output_components)
        return false;
    const auto clean = [&d] { return d->err.pub.num_warnings == 0 && d->src.EndedAt < 0; };
    JDIMENSION skipped = 0;
    if (y0 > 0 && !JpegGuarded(d->err, [&c, &skipped, y0] { skipped = jpeg_skip_scanlines(&c, JDIMENSION(y0)); }))
        return false;
    if (skipped != JDIMENSION(y0) || !clean()) return false;
    while (static_cast<int32_t>(c.output_scanline) < y1) {
        const int32_t y = static_cast<int32_t>(c.output_scanline);
        JSAMPROW rowPtrs[kRowsPerRead];
        const int32_t want = std::min(kRowsPerRead, y1 - y);
        for (int32_t i = 0; i < want; ++i) rowPtrs[i] = r.Bitmap.Scanline(y + i);
        JDIMENSION got = 0;
        if (!JpegGuarded(d->err,
                         [&c, &rowPtrs, want, &got] { got = jpeg_read_scanlines(&c, rowPtrs, JDIMENSION(want)); }) ||
            got == 0 || !clean())
            return false;
    }
    // The last band reads on to the end of the image, where what follows the scan is checked.
    if (c.output_scanline >= c.output_height) {
        if (!JpegGuarded(d->err, [&c] { jpeg_finish_decompress(&c); })) return false;
    } else {
        jpeg_abort_decompress(&c);
    }
    return clean();
}

// Reads every row of r's picture in bands, when the picture is worth it and the caller allows
// threads. True when every band came whole, with the bands in Params.JpegBandsUsed; otherwise the
// rows are to be read in order, where any fault of the datastream is met and reported as it always
// is.
bool readInBands(TJpegRead& r) {
    jpeg_decompress_struct& cinfo = r.Dec->cinfo;
    const int32_t threads = std::min(r.Params.JpegThreads, WorkPoolSize());
    if (threads < 2 || jpeg_has_multiple_scans(&cinfo) || cinfo.scale_denom > 4 ||
        (r.TableStream != nullptr && r.TableStream != &r.Stream) ||
        int64_t(cinfo.image_width) * cinfo.image_height < kBandMinPixels)
        return false;
    const int32_t unit = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
    const std::vector<int32_t> cuts = bandCuts(static_cast<int32_t>(cinfo.output_height), std::max(unit, 1), threads,
                                               codedDataShare(cinfo.scale_denom));
    const int32_t bands = static_cast<int32_t>(cuts.size()) - 1;
    if (bands < 2) return false;
    std::vector<uint8_t> whole(static_cast<size_t>(bands), 0);
    const auto read = [&r, &cuts, &whole](int32_t b) noexcept {
        try {
            whole[size_t(b)] = readBand(r, cuts[size_t(b)], cuts[size_t(b) + 1]);
        } catch (...) {
            // No memory for the band's decoder: the rows are read in order.
        }
    };
    // Threads of their own rather than the work pool's, which the window's start keeps busy with
    // other pieces while the first picture is decoded: a band queued behind them would finish last.
    RunOnOwnThreads(bands, read);
    if (!std::all_of(whole.begin(), whole.end(), [](uint8_t w) { return w != 0; })) return false;
    r.Params.JpegBandsUsed = bands;
    return true;
}

// Decodes the rows into the bitmap, up to the rows asked for; a read cut short aborts. onRows, when
// not null, is told of the rows of a 24-bit bitmap as they are decoded.
void readRows(TJpegRead& r, const TRowsDoneEvent* onRows) {
    Decoder* d = r.Dec.get();
    jpeg_decompress_struct& cinfo = d->cinfo;
    TPXBitmap& Bitmap = r.Bitmap;
    TPXProgressRecord& Progress = r.Progress;
    const int32_t ow = static_cast<int32_t>(cinfo.output_width);
    const int32_t oh = static_cast<int32_t>(cinfo.output_height);
    r.Params.Width = ow;
    r.Params.Height = oh;
    const J_COLOR_SPACE out = cinfo.out_color_space;
    const bool known = out == JCS_GRAYSCALE || out == JCS_EXT_BGR || out == JCS_CMYK;
    std::vector<uint8_t> rowBuffer;
    if (!allocateOutput(r, rowBuffer)) {
        Progress.Abortf("no memory for %d x %d pixels", ow, oh);
        return;
    }
    const int32_t maxRows = r.Options.MaxRows < 0 ? Bitmap.Height() : r.Options.MaxRows;
    Progress.Per1 = oh > 0 ? 100.0 / oh : 0.0;
    Progress.Value = 0;
    const TPXPixelFormat pf = Bitmap.PixelFormat();
    const bool invertCmyk = r.Options.InvertCmyk;
    // Rows go straight into the bitmap where its layout is the codec's output.
    const bool direct = (out == JCS_EXT_BGR && pf == px24RGB) || (out == JCS_GRAYSCALE && pf == px8Gray) ||
                        (out == JCS_CMYK && pf == pxCMYK && !invertCmyk);
    int32_t told = 0;
    const auto tell = [&](int32_t upTo) {
        if (onRows == nullptr || pf != px24RGB || upTo <= told) return;
        (*onRows)(TRowsDone{Bitmap.Scanline(told), Bitmap.RowLen(), ow, oh, told, upTo});
        told = upTo;
    };
    int32_t rows = 0;
    r.Params.JpegBandsUsed = 1;
    if (known && direct && maxRows >= oh && readInBands(r)) {
        // The decoder of r has read no row: it is abandoned at the close.
        rows = oh;
        Progress.Value = oh;
        Progress.Report(100);
        tell(oh);
    }
    if (!known) {
        // A colour space the reader does not know: the rows are counted, not decoded.
        rows = std::min(maxRows, oh);
        Progress.Value = rows;
        tell(rows);
    }
    while (known && cinfo.output_scanline < cinfo.output_height && rows < maxRows && !Progress.Aborted()) {
        const int32_t y = static_cast<int32_t>(cinfo.output_scanline);
        uint8_t* dst = Bitmap.Scanline(y);
        // Straight into the bitmap, the codec gets the rows of a whole MCU row at once, as
        // TurboJPEG does; otherwise one row at a time through the row buffer.
        JSAMPROW rowPtrs[kRowsPerRead];
        JDIMENSION want = 1;
        rowPtrs[0] = direct && dst != nullptr ? dst : rowBuffer.data();
        if (direct && dst != nullptr) {
            want = static_cast<JDIMENSION>(std::min({kRowsPerRead, maxRows - rows, oh - y}));
            for (JDIMENSION i = 1; i < want; ++i) {
                rowPtrs[i] = Bitmap.Scanline(y + static_cast<int32_t>(i));
                if (rowPtrs[i] == nullptr) want = i;
            }
        }
        JDIMENSION got = 0;
        if (!JpegGuarded(d->err, [d, &rowPtrs, want, &got] { got = jpeg_read_scanlines(&d->cinfo, rowPtrs, want); })) {
            abortWithCodecReason(r, "unreadable scan data", "the scan data");
            break;
        }
        if (dst != nullptr && !direct) {
            if (out == JCS_GRAYSCALE) {
                for (int32_t x = 0; x < ow; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = rowBuffer[size_t(x)];
            } else if (out == JCS_CMYK && pf == pxCMYK) {
                for (int32_t x = 0; x < ow * 4; ++x) dst[x] = static_cast<uint8_t>(255 - rowBuffer[size_t(x)]);
            } else if (out == JCS_CMYK) {
                convertCmykRow(rowBuffer.data(), dst, ow, invertCmyk);
            }
        }
        const int32_t done = static_cast<int32_t>(std::max<JDIMENSION>(got, 1));
        rows += done;
        Progress.Value += done;
        Progress.Report(static_cast<int32_t>(Progress.Value * Progress.Per1));
        tell(static_cast<int32_t>(cinfo.output_scanline));
    }
    if (rows < maxRows) {
        char step[64];
        std::snprintf(step, sizeof step, "the scan data after row %d of %d", rows, maxRows);
        abortWithCodecReason(r, "cut short", step);
    }
}

// Ends the codec's work (a whole read is finished, a partial one abandoned) and keeps its warnings.
void closeDecoder(TJpegRead& r) {
    Decoder* d = r.Dec.get();
    jpeg_decompress_struct& cinfo = d->cinfo;
    if (r.Started && !r.Progress.Aborted()) {
        d->err.AbortFlag = nullptr;
        if (cinfo.output_scanline >= cinfo.output_height) {
            JpegGuarded(d->err, [d] { jpeg_finish_decompress(&d->cinfo); });
        } else {
            jpeg_abort_decompress(&cinfo);
        }
    }
    if (d->err.pub.num_warnings > 0) {
        r.Params.JpegWarningTotal = static_cast<int32_t>(d->err.pub.num_warnings);
        r.Params.JpegWarningCode = d->err.pub.msg_code;
    }
    // The codec fills what a datastream cut short leaves out with gray: the picture is kept, and
    // the cut said with it.
    if (d->src.EndedAt >= 0 && !r.Progress.Aborted()) r.Progress.KeepPartialAt(d->src.EndedAt, kJpegScanDataCut);
    // So does a warning that the scan data were corrupt (the codec's gray again, or worse): the
    // picture is shown as the codec gives it, and said to be partial.
    if (d->err.Lost[0] != '\0' && r.Started && !r.Progress.Aborted())
        r.Progress.KeepPartialAt(d->err.LostAt, d->err.Lost);
    r.Dec.reset();
}

void readStream(TStream& Stream, TStream* TableStream, TPXBitmap& Bitmap, TIOParamsVals& Params,
                TPXProgressRecord& Progress, const TJpegReadOptions& Options) {
    TJpegRead r{Stream, TableStream, Bitmap, Params, Progress, Options, nullptr, false, 0, 0};
    if (!openDecoder(r)) return;
    if (!Progress.Aborted()) readHeader(r);
    if (!Progress.Aborted()) {
        chooseColorSpaces(r);
        describeImage(r);
        if (Options.HeaderOnly) {
            Params.Width = static_cast<int32_t>(r.Dec->cinfo.image_width);
            Params.Height = static_cast<int32_t>(r.Dec->cinfo.image_height);
        } else {
            r.Started = startDecompress(r);
        }
    }
    // The markers (all read once the decompression has started) and what they say come before the
    // rows: whoever is told of the rows as they are decoded must know whether a turn follows.
    readMarkers(r.Dec->cinfo, Params);
    const bool exif = Options.ReadMetadata && readMetadata(Params, r.JfifDpiX, r.JfifDpiY, r.Progress.Limits());
    const bool turns = exif && Params.AutoOrientation && ExifOrientationTurns(Params.ExifOrientation);
    if (r.Started) readRows(r, turns ? nullptr : Options.OnRows);
    closeDecoder(r);
    if (exif && Params.AutoOrientation) applyExifOrientation(Bitmap, Params.ExifOrientation, r.Progress.Limits());
}

}  // namespace

void JPEGReadStream(TStream& Stream, TStream* TableStream, TPXBitmap& Bitmap, TIOParamsVals& Params,
                    TPXProgressRecord& Progress, bool HeaderOnly, bool RgbData, bool ReadMetadata, bool InvertCmyk,
                    bool ReadIcc, int32_t MaxRows) {
    JPEGReadStream(Stream, TableStream, Bitmap, Params, Progress,
                   TJpegReadOptions{HeaderOnly, RgbData, ReadMetadata, InvertCmyk, ReadIcc, MaxRows});
}

void JPEGReadStream(TStream& Stream, TStream* TableStream, TPXBitmap& Bitmap, TIOParamsVals& Params,
                    TPXProgressRecord& Progress, const TJpegReadOptions& Options) {
    if (Params.UseExifThumbnail) {
        if (Params.ExifThumbnail) Params.ExifThumbnail->FreeImage();
        Params.SetUseExifThumbnail(false);
        const int32_t w = Params.Width, h = Params.Height;
        const int64_t pos = Stream.GetPosition();
        // The thumbnail's header read has its own failure, under the same limits.
        bool innerAbort = false;
        TDecodeContext innerContext(Progress.Limits());
        TPXProgressRecord inner(innerAbort, innerContext);
        try {
            readStream(Stream, TableStream, Bitmap, Params, inner,
                       TJpegReadOptions{.HeaderOnly = true,
                                        .RgbData = Options.RgbData,
                                        .ReadMetadata = true,
                                        .InvertCmyk = Options.InvertCmyk});
        } catch (...) {
            Params.SetUseExifThumbnail(true);
            throw;
        }
        Stream.SetPosition(pos);
        Params.SetUseExifThumbnail(true);
        if (Params.ExifThumbnail && !Params.ExifThumbnail->Empty() && thumbnailStillCurrent(Params)) {
            Bitmap.Assign(*Params.ExifThumbnail);
            return;
        }
        Stream.SetPosition(pos);
        Params.Width = w;
        Params.Height = h;
    }
    readStream(Stream, TableStream, Bitmap, Params, Progress, Options);
}

// ---------------------------------------------------------------------------------------------
// Writing.

void JPEGWriteStream(TStream& Stream, const TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress) {
    std::unique_ptr<TPXBitmap> copy;
    const TPXBitmap* bmp = &Bitmap;
    if (Bitmap.PixelFormat() != px24RGB && !Bitmap.Empty()) {
        copy = std::make_unique<TPXBitmap>();
        copy->Assign(Bitmap);
        copy->ConvertTo(px24RGB);
        bmp = copy.get();
    }
    if (bmp->Width() == 0 || bmp->Height() == 0) {
        Progress.Abort("no picture to write");
        return;
    }
    auto enc = std::make_unique<Encoder>();
    Encoder* e = enc.get();
    bool* abortFlag = Progress.Aborting;
    jpeg_compress_struct& cinfo = enc->cinfo;
    cinfo.err = JpegInitErrorMgr(enc->err, abortFlag);
    if (!JpegGuarded(e->err, [e] { jpeg_create_compress(&e->cinfo); })) throw EPXJpegException(enc->err.Message);
    enc->created = true;
    JpegStreamDest(&cinfo, enc->dest, Stream, abortFlag, &Params.FileName);
    if (Progress.Aborted()) return;

    J_COLOR_SPACE jcs = JCS_RGB;
    bool cmykInput = false;
    switch (Params.JpegColorSpace) {
        case 1:
            jcs = JCS_GRAYSCALE;
            break;
        case 2:
            jcs = JCS_YCbCr;
            break;
        case 3:
            jcs = JCS_CMYK;
            cmykInput = true;
            break;
        case 4:
            jcs = JCS_YCCK;
            cmykInput = true;
            break;
        default:
            jcs = JCS_RGB;
            break;
    }
    cinfo.image_width = static_cast<JDIMENSION>(bmp->Width());
    cinfo.image_height = static_cast<JDIMENSION>(bmp->Height());
    // BGR rows go to the codec as they are; its colour conversion knows the byte order.
    cinfo.input_components = cmykInput ? 4 : 3;
    cinfo.in_color_space = cmykInput ? JCS_CMYK : JCS_EXT_BGR;
    const int dpiX = Params.DpiX != 0 ? Params.DpiX : DefaultDpiX;
    const int dpiY = Params.DpiY != 0 ? Params.DpiY : DefaultDpiY;
    const int quality = std::clamp<int32_t>(Params.JpegQuality, 1, 100);
    const int smooth = std::clamp<int32_t>(Params.JpegSmooth, 0, 100);
    const J_DCT_METHOD dct = Params.JpegDctMethod == 1   ? JDCT_IFAST
                             : Params.JpegDctMethod == 2 ? JDCT_FLOAT
                                                         : JDCT_ISLOW;
    const bool optimize = Params.JpegOptimalHuffman;
    const bool progressive = Params.JpegProgressive;
    if (!JpegGuarded(e->err, [e, jcs, dpiX, dpiY, quality, smooth, dct, optimize, progressive] {
            jpeg_compress_struct& c = e->cinfo;
            jpeg_set_defaults(&c);
            jpeg_set_colorspace(&c, jcs);
            c.density_unit = 1;
            c.X_density = static_cast<UINT16>(std::clamp(dpiX, 0, 65535));
            c.Y_density = static_cast<UINT16>(std::clamp(dpiY, 0, 65535));
            c.dct_method = dct;
            c.optimize_coding = optimize ? TRUE : FALSE;
            c.smoothing_factor = smooth;
            jpeg_set_quality(&c, quality, TRUE);
            if (jcs == JCS_CMYK) c.write_JFIF_header = TRUE;
            if (progressive) jpeg_simple_progression(&c);
            jpeg_start_compress(&c, TRUE);
        }))
        throw EPXJpegException(enc->err.Message);

    Params.JpegMarkerList.SortMarkers();
    const TPXMarkerList& markers = Params.JpegMarkerList;
    for (int32_t i = 0; i < markers.GetCount(); ++i) {
        const uint8_t type = markers.GetMarkerType(i);
        if (type == kJpegAPP14) continue;
        const uint8_t* data = markers.GetMarkerData(i);
        const unsigned int len = static_cast<unsigned int>(markers.GetMarkerLength(i));
        if (!JpegGuarded(e->err, [e, type, data, len] { jpeg_write_marker(&e->cinfo, type, data, len); }))
            throw EPXJpegException(enc->err.Message);
    }

    std::vector<uint8_t> row;
    if (cmykInput) row = AllocateBytes(int64_t(bmp->Width()) * 4);
    const int32_t height = bmp->Height();
    Progress.Value = 0;
    while (cinfo.next_scanline < cinfo.image_height && !Progress.Aborted()) {
        const uint8_t* src = bmp->Scanline(static_cast<int32_t>(cinfo.next_scanline));
        JSAMPROW r;
        if (cmykInput) {
            uint8_t* p = row.data();
            for (int32_t x = 0; x < bmp->Width(); ++x, src += 3, p += 4) {
                const uint32_t b = src[0], g = src[1], rr = src[2];
                uint32_t k = std::max({rr, g, b});
                if (k == 0) k = 1;
                p[0] = static_cast<uint8_t>(rr * 255 / k);
                p[1] = static_cast<uint8_t>(g * 255 / k);
                p[2] = static_cast<uint8_t>(b * 255 / k);
                p[3] = static_cast<uint8_t>(k);
            }
            r = row.data();
        } else {
            r = const_cast<JSAMPROW>(src);
        }
        if (!JpegGuarded(e->err, [e, &r] { jpeg_write_scanlines(&e->cinfo, &r, 1); }))
            throw EPXJpegException(enc->err.Message);
        ++Progress.Value;
        Progress.Report(static_cast<int32_t>(Progress.Value * 100.0 / height));
    }
    if (!Progress.Aborted()) {
        if (!JpegGuarded(e->err, [e] { jpeg_finish_compress(&e->cinfo); })) throw EPXJpegException(enc->err.Message);
    }
}

}  // namespace zv
