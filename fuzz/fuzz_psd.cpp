// libFuzzer target: Photoshop reading, merged or by layers, native or converted (the first input
// byte picks). Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files
// named on its command line.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "imageio/pxpsd.h"
#include "platform/classes/streams.h"

#include "fuzzutil.h"

namespace {

void touch(const zv::TPXBitmap& bmp) {
    volatile uint8_t sink = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y) sink = sink ^ bmp.GetScanline(y)[bmp.RowLen() - 1];
    if (const zv::TPXBitmap* a = bmp.AlphaChannelOrNull())
        if (!a->Empty() && (a->Width() != bmp.Width() || a->Height() != bmp.Height())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0];
    zv::TBytesStream s(data + 1, static_cast<int64_t>(size - 1));
    zv::TPXBitmap bmp;
    zv::TIOParamsVals params;
    params.IsNativePixelFormat = (mode & 4) != 0;
    zv::TPXLayerList layers;
    bool aborted = false;
    zv::TPXProgressRecord progress(aborted);
    try {
        (void)zv::IsPSD(s);
        zv::PSDReadStream(s, (mode & 8) ? nullptr : &bmp, params, progress, (mode & 1) != 0,
                          (mode & 2) ? &layers : nullptr);
    } catch (const std::exception&) {
    }
    if (!bmp.Empty()) touch(bmp);
    for (const auto& l : layers) touch(*l->Bitmap);
    return 0;
}
