// libFuzzer target: the JPEG reader at every scale and in native or 24-bit output, the EXIF block
// replacement and the lossless transformation. The first input byte picks the mode: bits 0-2 the
// scale (0 automatic from a 300 x 200 wanted size, 1 to 4), bit 3 native pixel formats, bits 4-7
// the transformation code (9 and up: the EXIF replacement instead). Without libFuzzer
// (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its command line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "imageio/ioparams.h"
#include "imageio/jpegfilt.h"
#include "imageio/jpegtrans.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"

#include "fuzzutil.h"

namespace {

// Decoding is bounded by the engine's pixel budget; the fuzzer keeps to far smaller pictures so that
// its memory limit is not what it finds.
constexpr int64_t kFuzzPixels = int64_t(1) << 24;

void touch(const zv::TPXBitmap& bmp) {
    volatile uint8_t sink = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y) sink = sink ^ bmp.GetScanline(y)[bmp.RowLen() - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0];
    const uint8_t* jpeg = data + 1;
    const int64_t len = static_cast<int64_t>(size - 1);
    try {
        zv::TIOParamsVals header;
        zv::TPXBitmap none;
        bool headerAborted = false;
        zv::TPXProgressRecord hp(headerAborted);
        zv::TBytesStream hs(jpeg, len);
        zv::JPEGReadStream(hs, nullptr, none, header, hp,
                           zv::TJpegReadOptions{.HeaderOnly = true, .ReadMetadata = true, .ReadIcc = true});
        if (!none.Empty()) std::abort();  // a header-only read decodes nothing
        const bool small = int64_t(header.Width) * header.Height <= kFuzzPixels;

        if (small) {
            zv::TBytesStream s(jpeg, len);
            zv::TPXBitmap bmp;
            zv::TIOParamsVals params;
            params.JpegScale = static_cast<uint8_t>(mode & 7);
            params.Width = 300;
            params.Height = 200;
            params.IsNativePixelFormat = (mode & 8) != 0;
            // Large pictures are read in bands on threads of their own as well.
            params.JpegThreads = (mode & 32) != 0 ? 3 : 1;
            bool aborted = false;
            zv::TPXProgressRecord progress(aborted);
            zv::JPEGReadStream(
                s, nullptr, bmp, params, progress,
                zv::TJpegReadOptions{.ReadMetadata = true, .InvertCmyk = (mode & 16) != 0, .ReadIcc = true});
            touch(bmp);
        }

        const uint8_t code = mode >> 4;
        zv::TBytesStream src(jpeg, len);
        zv::TMemoryStream dest;
        bool aborted = false;
        zv::TPXProgressRecord progress(aborted);
        if (code <= 8) {
            if (small) {
                zv::TJpegTransformResult outcome;
                zv::JpegTransformStreams(src, dest, progress,
                                         zv::TJpegTransformOptions{.Transform = code,
                                                                   .GrayScale = (mode & 8) != 0,
                                                                   .CopyMarkers = mode & 3,
                                                                   .CropRect = zv::TRect{3, 5, 40, 30},
                                                                   .AllowTrim = (mode & 4) != 0},
                                         &outcome);
                if (outcome.Ok == aborted) std::abort();  // the outcome and the flag must agree
            }
        } else {
            zv::TIOParamsVals params;
            params.JpegMarkerList.AddMarker(0xE1, "Exif\0\0II*\0\x08\0\0\0\0\0", 16);
            zv::JpegReplaceExifStream(src, dest, params, progress);
        }
    } catch (const zv::EOutOfMemory&) {
    } catch (const std::exception&) {
        // Every reader failure is the abort flag; only a tables stream (not used here) raises.
        std::abort();
    }
    return 0;
}
