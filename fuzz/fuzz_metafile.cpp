// libFuzzer target: loading a WMF or EMF (the header checks and the record walk) and turning it
// into SVG through libwmf or libemf2svg, at a small size. The converter's answering code runs in
// this process, not in the converter process the viewer starts, so that the fuzzer sees a fault of
// the libraries and their coverage. Without libFuzzer (ZV_FUZZ_REPRODUCER) it is a plain program
// that replays the files named on its command line. Loading and converting raise nothing but
// EInvalidGraphic and EOutOfMemory; anything else aborts.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/classes/exceptions.h"
#include "platform/metafile/helper/metafileconvert.h"
#include "platform/metafile/metafile.h"
#include "platform/metafile/metafilehelper.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    zv::SetMetafileInProcessAnswer(&zv::MetafileAnswerRequest);
    zv::TMetafile m;
    try {
        m.LoadFromBytes(std::vector<uint8_t>(data, data + size));
        m.SetWidth(64);
        m.SetHeight(48);
        const std::string svg = m.ToSvg();
        if (svg.empty()) __builtin_trap();
    } catch (const zv::EInvalidGraphic&) {
    } catch (const zv::EOutOfMemory&) {
    }
    return 0;
}
