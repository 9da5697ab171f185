// libFuzzer target: the TIFF picture class of the format library (strips and tiles through the
// library's own stream decoders), which the viewer falls back to where the engine refuses a page.
// Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its
// command line.

#include <cstddef>
#include <cstdint>

#include "formats/GraphicKit.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TTIFFGraphic picture;
    zv::fuzz::LoadPicture(picture, data, size);
    return 0;
}
