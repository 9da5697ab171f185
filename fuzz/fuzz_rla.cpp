// libFuzzer target: the RLA picture class of the format library (run-length coded colour
// channels and matte).
// Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its
// command line.

#include <cstddef>
#include <cstdint>

#include "formats/GraphicKitRaster.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TRLAGraphic picture;
    zv::fuzz::LoadPicture(picture, data, size);
    return 0;
}
