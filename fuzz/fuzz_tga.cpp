// libFuzzer target: Targa reading, with and without the alpha mask. Without libFuzzer
// (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its command line.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "imageio/pxtgafil.h"
#include "platform/classes/streams.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TBytesStream s(data, static_cast<int64_t>(size));
    zv::TPXBitmap bmp;
    zv::TIOParamsVals params;
    bool aborted = false;
    zv::TPXProgressRecord progress(aborted);
    std::unique_ptr<zv::TPXMask> mask;
    try {
        (void)zv::IsTGA(s);
        zv::TGAReadStream(s, bmp, params, progress, mask, zv::TPXReadOptions{.IgnoreAlpha = size % 2 == 1});
    } catch (const std::exception&) {
    }
    if (!bmp.Empty()) {
        volatile uint8_t sink = 0;
        for (int32_t y = 0; y < bmp.Height(); ++y) sink = sink ^ bmp.GetScanline(y)[bmp.RowLen() - 1];
        if (mask && (mask->Width() != bmp.Width() || mask->Height() != bmp.Height())) __builtin_trap();
    }
    return 0;
}
