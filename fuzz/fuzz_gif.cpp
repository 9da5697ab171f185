// libFuzzer target: the GIF reader and its LZW decoder, for the frame the input's size picks, with
// the alpha mask and header-only. Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that
// replays the files named on its command line. Reading raises nothing but EOutOfMemory.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imageio/giffilter.h"
#include "imageio/giflzw.h"
#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"

namespace {

// Whatever a reader leaves must be consistent: every row of the buffer readable, a mask of the
// buffer's size.
void CheckResult(const zv::TPXBitmap& bmp, const std::unique_ptr<zv::TPXMask>& mask) {
    if (bmp.Empty()) return;
    volatile uint8_t sink = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y) sink = sink ^ bmp.GetScanline(y)[bmp.RowLen() - 1];
    if (const zv::TPXBitmap* a = bmp.AlphaChannelOrNull()) {
        if (a->Width() != bmp.Width() || a->Height() != bmp.Height()) __builtin_trap();
    }
    if (mask && (mask->Width() != bmp.Width() || mask->Height() != bmp.Height())) __builtin_trap();
}
}  // namespace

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
            zv::GIFReadStream(s, bmp, frames, params, progress, pass == 1, mask, pass == 1);
        } catch (const zv::EOutOfMemory&) {
        }
        if (frames < 0) __builtin_trap();
        CheckResult(bmp, mask);
    }
    return 0;
}

#ifdef ZV_FUZZ_REPRODUCER
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    return 0;
}
#endif
