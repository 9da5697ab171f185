// libFuzzer target: the TIFF reader with its codecs (LZW, CCITT, PackBits, deflate, JPEG blocks), in
// full, header-only and thumbnail reads of the page and SubIFD the input's size picks, and the same
// bytes as an EXIF APP1 payload. Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that
// replays the files named on its command line. Reading raises nothing but EOutOfMemory, and
// EInvalidGraphic for a page of a codec or sample format it refuses (the abort flag set as well).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imageio/exifblock.h"
#include "imageio/ioparams.h"
#include "imageio/pictorio.h"
#include "imageio/pxprogress.h"
#include "imageio/tiffilt.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::InitPictorIO();
    for (int pass = 0; pass < 3; ++pass) {
        zv::TBytesStream s(data, static_cast<int64_t>(size));
        zv::TPXBitmap bmp;
        zv::TIOParamsVals params;
        params.TiffImageIndex = static_cast<int32_t>(size % 3);
        params.TiffSubIndex = size % 5 == 0 ? 0 : -1;
        params.IsNativePixelFormat = size % 2 == 0;
        params.TiffAdjustOrientation = size % 7 == 0;
        bool aborted = false;
        zv::TPXProgressRecord progress(aborted);
        std::unique_ptr<zv::TPXMask> mask;
        int32_t pages = 0;
        try {
            zv::TIFFReadStream(
                bmp, s, pages, &params, progress, mask,
                zv::TTiffReadOptions{.HeaderOnly = pass == 1, .Relative = true, .ThumbnailMode = pass == 2});
        } catch (const zv::EOutOfMemory&) {
        } catch (const zv::EInvalidGraphic&) {
            // A refusal comes only from a full read, with the abort flag set.
            if (pass != 0 || !aborted) __builtin_trap();
        }
        if (pages < 0) __builtin_trap();
        zv::fuzz::CheckResult(bmp, mask.get());
    }
    std::vector<uint8_t> app1(size + 6);
    std::memcpy(app1.data(), "Exif\0\0", 6);
    if (size) std::memcpy(app1.data() + 6, data, size);
    zv::TIOParamsVals params;
    try {
        zv::LoadExifFromJpegApp1(app1.data(), static_cast<int64_t>(app1.size()), params);
    } catch (const zv::EOutOfMemory&) {
    }
    if (params.ExifThumbnail) zv::fuzz::CheckResult(*params.ExifThumbnail);
    return 0;
}
