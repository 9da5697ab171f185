// libFuzzer target: the GIF reader and its LZW decoder, for the frame the input's size picks, with
// the alpha mask and header-only, and the load step that composes the frames up to that one. Without libFuzzer
// (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its command line. Reading raises nothing
// but EOutOfMemory.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imageio/giffilter.h"
#include "imageio/giflzw.h"
#include "imageio/ioparams.h"
#include "imageio/pictorio.h"
#include "imageio/pxprogress.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    for (int pass = 0; pass < 2; ++pass) {
        zv::TBytesStream s(data, static_cast<int64_t>(size));
        zv::TPXBitmap bmp;
        zv::TIOParamsVals params;
        params.GifLzwDecoder = zv::GifLzwDecode;
        params.GifImageIndex = static_cast<int32_t>(size % 3);
        params.IsNativePixelFormat = size % 2 == 0;
        bool aborted = false;
        zv::TPXProgressRecord progress(aborted);
        std::unique_ptr<zv::TPXMask> mask;
        int32_t frames = 0;
        try {
            zv::GIFReadStream(s, bmp, frames, params, progress, mask,
                              zv::TPXReadOptions{.HeaderOnly = pass == 1, .IgnoreAlpha = pass == 1});
        } catch (const zv::EOutOfMemory&) {
        }
        if (frames < 0) __builtin_trap();
        zv::fuzz::CheckResult(bmp, mask.get());
    }
    zv::TBytesStream s(data, static_cast<int64_t>(size));
    zv::TPictorIO io;
    io.Params.GifImageIndex = static_cast<int32_t>(size % 3);
    try {
        if (io.LoadFromStreamGIF(s) < 0) __builtin_trap();
    } catch (const zv::EOutOfMemory&) {
    }
    zv::fuzz::CheckResult(*io.PXBitmap(), nullptr);
    return 0;
}
