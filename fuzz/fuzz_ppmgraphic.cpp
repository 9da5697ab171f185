// libFuzzer target: the PBM, PGM and PPM picture class of the format library (plain
// and raw forms), beside the engine's own reader of those formats.
// Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its
// command line.

#include <cstddef>
#include <cstdint>

#include "formats/GraphicKit.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TPPMGraphic picture;
    zv::fuzz::LoadPicture(picture, data, size);
    return 0;
}
