#pragma once
// Shared by the fuzz targets: the consistency check every reader's result must pass, and the plain
// replay program a target becomes without libFuzzer (ZV_FUZZ_REPRODUCER), which runs the files
// named on its command line, for replaying a crash.

#include <cstddef>
#include <cstdint>

#include "platform/pictor/pxbitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace zv::fuzz {

// Whatever a reader leaves must be consistent: every row of the buffer readable, an alpha channel and
// a mask of the buffer's size.
inline void CheckResult(const TPXBitmap& bmp, const TPXMask* mask = nullptr) {
    if (bmp.Empty()) return;
    volatile uint8_t sink = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y) sink = sink ^ bmp.GetScanline(y)[bmp.RowLen() - 1];
    if (const TPXBitmap* a = bmp.AlphaChannelOrNull()) {
        if (a->Width() != bmp.Width() || a->Height() != bmp.Height()) __builtin_trap();
    }
    if (mask && !mask->Empty() && (mask->Width() != bmp.Width() || mask->Height() != bmp.Height())) __builtin_trap();
}

}  // namespace zv::fuzz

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
