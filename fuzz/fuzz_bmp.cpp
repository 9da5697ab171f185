// libFuzzer target: BMP, icon and cursor reading, with and without alpha, in the default and the
// native layouts. Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the
// files named on its command line. Reading raises nothing but EOutOfMemory; anything else aborts.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imageio/bmpfilt.h"
#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    for (int pass = 0; pass < 3; ++pass) {
        zv::TBytesStream s(data, static_cast<int64_t>(size));
        zv::TPXBitmap bmp;
        zv::TIOParamsVals params;
        params.IsNativePixelFormat = size % 3 == 0;
        bool aborted = false;
        zv::TPXProgressRecord progress(aborted);
        std::unique_ptr<zv::TPXMask> mask;
        try {
            const bool ignoreAlpha = size % 2 == 1;
            if (pass == 0) {
                zv::BMPReadStream(s, bmp, 0, params, progress, mask, zv::TPXReadOptions{.IgnoreAlpha = ignoreAlpha});
            } else if (pass == 1) {
                if ((zv::IsICO(s) || zv::IsCUR(s)) && s.GetPosition() != 0) __builtin_trap();
                zv::ICOReadStream(s, bmp, params, progress, mask, zv::TPXReadOptions{.IgnoreAlpha = ignoreAlpha});
            } else {
                zv::CURReadStream(s, bmp, params, progress, mask,
                                  zv::TPXReadOptions{.HeaderOnly = size % 7 == 0, .IgnoreAlpha = ignoreAlpha});
            }
        } catch (const zv::EOutOfMemory&) {
        }
        zv::fuzz::CheckResult(bmp, mask.get());
    }
    return 0;
}
