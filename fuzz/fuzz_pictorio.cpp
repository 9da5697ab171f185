// libFuzzer target: any input through the engine's stream dispatcher (content detection, then the
// reader of the detected format). Writes nothing. Built with -DZV_FUZZ=ON under clang; without
// libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program that runs the files named on its command
// line, for replaying a crash.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "imageio/pictorio.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Readers report bad data by the abort flag or by an exception of their own; either is fine.
    // A crash, a sanitizer report, a hang or a runaway allocation is what the fuzzer looks for.
    try {
        zv::TBytesStream s(data, static_cast<int64_t>(size));
        zv::TPictorIO io;
        io.LoadFromStream(s);
        if (!io.Aborting && io.PXBitmap() && !io.PXBitmap()->Empty()) {
            // Touch the result so that a wrong size or stride shows under the sanitizers.
            const zv::TPXBitmap& b = *io.PXBitmap();
            volatile uint8_t sink = 0;
            for (int32_t y = 0; y < b.Height(); ++y) sink = sink ^ b.GetScanline(y)[b.RowLen() - 1];
        }
    } catch (const std::exception&) {
    }
    return 0;
}
