// libFuzzer target: the SGI picture class of the format library (verbatim and run-length planes
// of 8 and 16 bits).
// Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its
// command line.

#include <cstddef>
#include <cstdint>

#include "formats/GraphicKitRaster.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TSGIGraphic picture;
    zv::fuzz::LoadPicture(picture, data, size);
    return 0;
}
