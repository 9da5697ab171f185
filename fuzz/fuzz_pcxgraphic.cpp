// libFuzzer target: the PCX picture class of the format library (one plane of 1 to 8
// bits, four planes of 1 bit, three of 8; raw or run-length coded), beside the engine's PCX reader.
// Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its
// command line.

#include <cstddef>
#include <cstdint>

#include "formats/GraphicKitPaint.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TPCXGraphic picture;
    zv::fuzz::LoadPicture(picture, data, size);
    return 0;
}
