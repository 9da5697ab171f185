// libFuzzer target: PNG reading through libpng, in the default and the native layouts, whole and
// header-only. Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files
// named on its command line. Reading raises nothing but EOutOfMemory; anything else aborts.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imageio/ioparams.h"
#include "imageio/pngfilt.h"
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
        params.IsNativePixelFormat = pass == 1;
        bool aborted = false;
        zv::TPXProgressRecord progress(aborted);
        try {
            if (zv::IsPNG(s) && s.GetPosition() != 0) __builtin_trap();
            zv::PNGReadStream(s, bmp, params, progress, size % 5 == 0);
        } catch (const zv::EOutOfMemory&) {
        }
        zv::fuzz::CheckResult(bmp);
    }
    return 0;
}
