// libFuzzer target: the Targa picture class of the format library (colour-mapped,
// true-colour and gray, raw or run-length coded), beside the engine's own Targa reader.
// Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its
// command line.

#include <cstddef>
#include <cstdint>

#include "formats/GraphicKitPaint.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TTargaGraphic picture;
    zv::fuzz::LoadPicture(picture, data, size);
    return 0;
}
