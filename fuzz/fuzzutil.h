#pragma once
// Shared by the fuzz targets: the consistency check every reader's result must pass, the load of a
// picture of the format library, and the plain
// replay program a target becomes without libFuzzer (ZV_FUZZ_REPRODUCER), which runs the files
// named on its command line, for replaying a crash.

#include <cstddef>
#include <cstdint>

#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"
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

// A picture of the format library after a load: every row of its buffer readable.
inline void CheckPicture(const TBitmap& bmp) {
    if (bmp.Width() <= 0 || bmp.Height() <= 0) return;
    volatile uint8_t sink = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y) sink = sink ^ bmp.ScanLine(y)[bmp.RowBytes() - 1];
}

// Loads the bytes into a picture of the format library as the picture registry does (the class's
// probe, then its load) and checks what it leaves. A load fails only with the library's own errors
// (EInvalidGraphic, a stream's EReadError, EOutOfMemory, all zv::Exception); anything else leaving
// it is a fault, which libFuzzer reports.
template <class Graphic>
void LoadPicture(Graphic& picture, const uint8_t* data, size_t size) {
    TBytesStream s(data, static_cast<int64_t>(size));
    try {
        (void)picture.CanLoadStream(s);
        picture.LoadFromStream(s);
    } catch (const Exception&) {
    }
    CheckPicture(picture);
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
