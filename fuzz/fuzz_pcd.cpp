// libFuzzer target: the Photo-CD picture class of the format library. The input is loaded as a pack
// at one of the plain resolutions (its size picks which), and read as the Huffman tables and codes
// of the corrections of a higher resolution over planes of that resolution, narrow (one table) or
// wide (three), which a pack small enough to fuzz would not reach. Without libFuzzer
// (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its command line.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/GraphicKitPaint.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zv::TPCDGraphic picture;
    zv::TBytesStream s(data, static_cast<int64_t>(size));
    try {
        (void)picture.CanLoadStream(s);
        picture.LoadResolution(s, static_cast<uint32_t>(size % 3));
    } catch (const zv::Exception&) {
    }
    zv::fuzz::CheckPicture(picture);

    // Planes of the width and rows the decoder is given, luma rows a row apart, chroma half as wide.
    const bool wide = size % 2 == 1;
    const uint32_t width = wide ? 3072 : 1536, rows = wide ? 64 : 1024;
    static std::vector<uint8_t> planes[3];
    for (auto& p : planes) p.assign(size_t(width) * rows, 128);
    uint8_t* const pointers[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    zv::TBytesStream codes(data, static_cast<int64_t>(size));
    zv::TPCDDecoder decoder(codes);
    try {
        decoder.DecodePlanes(pointers, width, rows, width);
    } catch (const zv::Exception&) {
    }
    return 0;
}
