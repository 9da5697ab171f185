// libFuzzer target: the Paint Shop Pro picture class of the format library (the first raster layer
// and its channels, raw, run-length or deflated).
// Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its
// command line.

#include <cstddef>
#include <cstdint>

#include "formats/GraphicKitRaster.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TPSPGraphic picture;
    zv::fuzz::LoadPicture(picture, data, size);
    return 0;
}
