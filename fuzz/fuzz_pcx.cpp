// libFuzzer target: PCX and DCX reading (the first input byte picks the reader and header-only
// reading). Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files
// named on its command line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "imageio/ioparams.h"
#include "imageio/pcxfilter.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0];
    zv::TBytesStream s(data + 1, static_cast<int64_t>(size - 1));
    zv::TPXBitmap bmp;
    zv::TIOParamsVals params;
    params.DcxImageIndex = mode >> 4;
    bool aborted = false;
    zv::TPXProgressRecord progress(aborted);
    try {
        if (mode & 1)
            zv::DCXReadStream(s, bmp, params, progress, (mode & 2) != 0);
        else
            zv::PCXReadStream(s, bmp, params, s.GetSize(), progress, (mode & 2) != 0);
    } catch (const std::exception&) {
        // The PCX reader turns every failure into the abort flag: nothing may leave it.
        std::abort();
    }
    if (!bmp.Empty()) {
        volatile uint8_t sink = 0;
        for (int32_t y = 0; y < bmp.Height(); ++y) sink = sink ^ bmp.GetScanline(y)[bmp.RowLen() - 1];
    }
    return 0;
}
