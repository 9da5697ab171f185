// The camera RAW library over LibRaw. The RAW file is read whole through the host's file routines
// (its size from a seek to the end) and handed to LibRaw as a memory buffer, so every byte LibRaw
// sees came through the host. Each call opens its own LibRaw object: RawInfo's size query changes
// LibRaw's size fields, which must not leak into a later decode.

#include "platform/raw/rawlib.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/allocgate.h"
#include "platform/system/faultlog.h"

namespace zv {

namespace {

// RAW files of real cameras stay well below this; a bigger file is refused before it is read.
constexpr int64_t kMaxRawFileBytes = int64_t(512) << 20;
// LibRaw's own ceiling for one allocation of raw data.
constexpr unsigned kMaxRawMemoryMb = 1024;

void putText(char* target, const std::string& text) {
    if (!target) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(kRawTextSize - 1));
    std::memcpy(target, text.data(), n);
    target[n] = 0;
}

// The whole input file, or an empty vector when it cannot be read whole.
std::vector<uint8_t> readInput(const TRawFileCallbacks* io) {
    std::vector<uint8_t> data;
    if (!io || !io->Input || !io->FSeek || !io->FTell || !io->FRead) return data;
    if (io->FSeek(io->Input, 0, 2) != 0) return data;
    const int64_t size = io->FTell(io->Input);
    if (size <= 0 || size > kMaxRawFileBytes) return data;
    if (io->FSeek(io->Input, 0, 0) != 0) return data;
    data = AllocateBytes(size);
    int64_t done = 0;
    while (done < size) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(size - done, int64_t(1) << 20));
        const int32_t got = io->FRead(data.data() + done, 1, chunk, io->Input);
        if (got <= 0) break;
        done += got;
    }
    if (done != size) data.clear();
    return data;
}

// The file in memory, remembering whether a decoder asked for bytes past its end: LibRaw fills
// what a truncated file lacks with zeros and may still report success, so a picture whose data ran
// out is refused here.
class CheckedBuffer : public LibRaw_buffer_datastream {
public:
    CheckedBuffer(void* data, size_t size) : LibRaw_buffer_datastream(data, size) {}
    int read(void* ptr, size_t sz, size_t nmemb) override {
        const INT64 left = size() - tell();
        if (left < 0 || static_cast<uint64_t>(left) / (sz ? sz : 1) < nmemb) ranOut = true;
        return LibRaw_buffer_datastream::read(ptr, sz, nmemb);
    }
    int get_char() override {
        const int c = LibRaw_buffer_datastream::get_char();
        if (c < 0) ranOut = true;
        return c;
    }
    bool ranOut = false;
};

// LibRaw's default report of a data error prints to the standard error; the caller's result is
// enough.
void quietDataError(void* /*data*/, const char* /*file*/, const int /*offset*/) {}

struct Decoder {
    std::vector<uint8_t> data;
    std::unique_ptr<CheckedBuffer> stream;
    std::unique_ptr<LibRaw> raw;  // after the stream: LibRaw reads it until it goes
    std::string message;

    // True when the picture's data ran out since the last reset.
    bool truncated() const { return stream && stream->ranOut; }
    void resetTruncation() {
        if (stream) stream->ranOut = false;
    }

    // Opens the input through LibRaw and checks the sizes it reports; false with a message.
    bool open(const TRawFileCallbacks* io) {
        data = readInput(io);
        if (data.empty()) {
            message = "the RAW file cannot be read";
            return false;
        }
        raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
        raw->set_dataerror_handler(quietDataError, nullptr);
        stream = std::make_unique<CheckedBuffer>(data.data(), data.size());
        const int rc = raw->open_datastream(stream.get());
        if (rc != LIBRAW_SUCCESS) {
            message = libraw_strerror(rc);
            return false;
        }
        const auto& s = raw->imgdata.sizes;
        if (!WithinPixelBudget(s.raw_width, s.raw_height) || !WithinPixelBudget(s.width, s.height)) {
            message = "the RAW picture is too large";
            return false;
        }
        return true;
    }
};

int progressRelay(void* data, enum LibRaw_progress stage, int iteration, int expected) {
    const auto* host = static_cast<const TRawHostCallbacks*>(data);
    if (host && host->Progress) host->Progress(static_cast<int32_t>(stage), expected, iteration, host->User, "RAW");
    return 0;
}

// The decoded picture's size, as the full decode will deliver it (pixel aspect and turn applied).
bool outputSize(LibRaw& raw, int32_t& width, int32_t& height) {
    if (raw.adjust_sizes_info_only() != LIBRAW_SUCCESS) return false;
    width = raw.imgdata.sizes.iwidth;
    height = raw.imgdata.sizes.iheight;
    return WithinPixelBudget(width, height);
}

int32_t writeAll(const TRawFileCallbacks* io, const void* bytes, size_t count) {
    if (!io->Output || !io->FWrite) return -1;
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        const int32_t chunk = static_cast<int32_t>(std::min<size_t>(count - done, size_t(1) << 20));
        if (io->FWrite(p + done, 1, chunk, io->Output) != chunk) return -1;
        done += static_cast<size_t>(chunk);
    }
    return 0;
}

// Writes the embedded preview through the output file; its kind, or 0 when there is none.
uint8_t writePreview(const TRawFileCallbacks* io, Decoder& d, std::string& message) {
    LibRaw& raw = *d.raw;
    d.resetTruncation();
    if (raw.unpack_thumb() != LIBRAW_SUCCESS || d.truncated()) {
        message = "no preview picture";
        return 0;
    }
    const auto& t = raw.imgdata.thumbnail;
    if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && !WithinPixelBudget(t.twidth, t.theight)) return 0;
    int err = 0;
    libraw_processed_image_t* image = raw.dcraw_make_mem_thumb(&err);
    if (!image) return 0;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owner(image,
                                                                                         LibRaw::dcraw_clear_mem);
    if (image->type == LIBRAW_IMAGE_JPEG) {
        return writeAll(io, image->data, image->data_size) == 0 ? kRawPreviewJpeg : 0;
    }
    if (image->type != LIBRAW_IMAGE_BITMAP || (image->colors != 1 && image->colors != 3) ||
        (image->bits != 8 && image->bits != 16) || !WithinPixelBudget(image->width, image->height))
        return 0;
    const int64_t bytesPer = image->bits / 8;
    const int64_t need = CheckedMul(CheckedMul(image->width, image->height), image->colors * bytesPer);
    if (need < 0 || need > static_cast<int64_t>(image->data_size)) return 0;
    // A bitmap preview goes out as a binary PPM (P6), grey samples repeated, 16-bit ones cut to
    // their high byte.
    char header[64];
    const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", image->width, image->height);
    if (writeAll(io, header, static_cast<size_t>(n)) != 0) return 0;
    std::vector<uint8_t> row(static_cast<size_t>(image->width) * 3);
    const uint8_t* src = image->data;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int k = image->colors == 1 ? 0 : c;
                // Samples of 16 bits are stored in the machine's byte order.
                uint8_t v = src[(x * image->colors + k) * bytesPer];
                if (bytesPer == 2) {
                    uint16_t w;
                    std::memcpy(&w, src + (x * image->colors + k) * 2, 2);
                    v = static_cast<uint8_t>(w >> 8);
                }
                row[static_cast<size_t>(x) * 3 + c] = v;
            }
        }
        if (writeAll(io, row.data(), row.size()) != 0) return 0;
        src += image->width * image->colors * bytesPer;
    }
    return kRawPreviewPpm;
}

int32_t decodeIntoRows(Decoder& d, const TRawHostCallbacks* host, const TRawDecodeOptions* options, uint8_t** rows,
                       int32_t* width, int32_t* height, std::string& message) {
    LibRaw& raw = *d.raw;
    auto& p = raw.imgdata.params;
    p.use_camera_wb = options->CameraWB ? 1 : 0;
    p.no_auto_bright = options->AutoBright ? 0 : 1;
    p.output_bps = 8;
    // Film scanner NEFs hold full-range 16-bit data: LibRaw's guessed saturation level for them is
    // far too low and the picture comes out almost white.
    if (std::strstr(raw.imgdata.idata.model, "COOLSCAN")) p.user_sat = 65535;
    if (host) raw.set_progress_handler(progressRelay, const_cast<TRawHostCallbacks*>(host));
    d.resetTruncation();
    int rc = raw.unpack();
    if (rc == LIBRAW_SUCCESS && d.truncated()) rc = LIBRAW_IO_ERROR;
    if (rc == LIBRAW_SUCCESS) rc = raw.dcraw_process();
    if (rc != LIBRAW_SUCCESS) {
        message = libraw_strerror(rc);
        return rc < 0 ? rc : -1;
    }
    int err = 0;
    libraw_processed_image_t* image = raw.dcraw_make_mem_image(&err);
    if (!image) {
        message = libraw_strerror(err);
        return -1;
    }
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owner(image,
                                                                                         LibRaw::dcraw_clear_mem);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 1 && image->colors != 3) ||
        image->width > *width || image->height > *height || image->width <= 0 || image->height <= 0) {
        message = "the decoded picture does not fit the bitmap";
        return -1;
    }
    const int64_t need = CheckedMul(CheckedMul(image->width, image->height), image->colors);
    if (need < 0 || need > static_cast<int64_t>(image->data_size)) return -1;
    const uint8_t* src = image->data;
    for (int y = 0; y < image->height; ++y) {
        uint8_t* dst = rows[y];
        if (!dst) return -1;
        for (int x = 0; x < image->width; ++x) {
            const uint8_t* s = src + static_cast<size_t>(x) * image->colors;
            const uint8_t r = s[0];
            const uint8_t g = image->colors == 3 ? s[1] : s[0];
            const uint8_t b = image->colors == 3 ? s[2] : s[0];
            dst[3 * x] = b;
            dst[3 * x + 1] = g;
            dst[3 * x + 2] = r;
        }
        src += static_cast<size_t>(image->width) * image->colors;
    }
    *width = image->width;
    *height = image->height;
    if (host && host->Progress) host->Progress(0, 0, 0, host->User, "");
    return 0;
}

// Runs one entry's work: an exception becomes the failure result with its text in Text3.
template <class Body>
int32_t guardedEntry(char* Text3, uint8_t* Failed, Body&& body) {
    try {
        return body();
    } catch (...) {
        // The entry is a C interface: nothing may leave it but the failure result and its text.
        LogCurrentException("RAW library");
        putText(Text3, CurrentExceptionReason().c_str());
    }
    if (Failed) *Failed = 1;
    return -1;
}

}  // namespace

int32_t RawInfo(const TRawFileCallbacks* FileIO, TRawStatus* Status, void* /*Work*/, const char* /*FileName*/,
                int32_t /*Flag*/, int32_t* Width, int32_t* Height, int32_t* Extra1, int32_t* Extra2, char* Text1,
                char* Text2, char* Text3, uint8_t* Failed) {
    return guardedEntry(Text3, Failed, [&]() -> int32_t {
        Decoder d;
        int32_t w = 0;
        int32_t h = 0;
        int32_t flip = 0;
        bool ok = d.open(FileIO);
        if (ok) {
            // Taken before the size query, which may turn the sizes.
            flip = d.raw->imgdata.sizes.flip;
            ok = outputSize(*d.raw, w, h);
        }
        if (d.raw) {
            putText(Text1, d.raw->imgdata.idata.make);
            putText(Text2, d.raw->imgdata.idata.model);
        }
        if (!ok) {
            putText(Text3, d.message.empty() ? "the picture size is not usable" : d.message);
            if (Status) Status->Code = -1;
            return -1;
        }
        if (Width) *Width = w;
        if (Height) *Height = h;
        if (Extra1) *Extra1 = flip;
        if (Extra2) *Extra2 = d.raw->imgdata.thumbnail.tformat;
        putText(Text3, "");
        return 0;
    });
}

int32_t FromRawToPSD(const TRawFileCallbacks* FileIO, TRawStatus* Status, void* /*Work*/, const TRawHostCallbacks* Host,
                     const char* /*FileName*/, const char* /*AuxPath*/, TRawDecodeOptions* Options, uint8_t** Rows,
                     int32_t* Width, int32_t* Height, char* Text1, char* Text2, char* Text3, uint8_t* Failed) {
    return guardedEntry(Text3, Failed, [&]() -> int32_t {
        if (!Options) return -1;
        const bool preview = Options->PreviewWanted != 0;
        if (preview) Options->PreviewKind = 0;
        Decoder d;
        if (!d.open(FileIO)) {
            putText(Text3, d.message);
            if (Status) Status->Code = -1;
            return -1;
        }
        putText(Text1, d.raw->imgdata.idata.make);
        putText(Text2, d.raw->imgdata.idata.model);
        if (preview) {
            Options->PreviewKind = writePreview(FileIO, d, d.message);
            putText(Text3, d.message);
            return Options->PreviewKind != 0 ? 0 : -1;
        }
        if (!Rows || !Width || !Height) return -1;
        const int32_t rc = decodeIntoRows(d, Host, Options, Rows, Width, Height, d.message);
        putText(Text3, d.message);
        if (Status) Status->Code = rc;
        return rc;
    });
}

}  // namespace zv
