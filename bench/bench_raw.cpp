// What the RAW decoder process costs per RAW file: the viewer's RAW load (size, preview, full
// decode when there is no preview) through zalvisoma-raw, kept running from one file to the next
// as the viewer keeps it, against the same load answered by the same LibRaw code in this process,
// as the viewer did before the process. Both read the RAW
// samples of the shared test data. The ratio pairs give the relative cost, the full/empty pair
// the milliseconds the process adds to a small preview.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/classes/allocgate.h"
#include "platform/raw/helper/rawanswer.h"
#include "platform/raw/rawhelper.h"
#include "viewer/RawBridge.h"
#include "viewer/globalUnit.h"

using namespace zv;

namespace {

std::string sample(const char* name) {
    return std::string(ZV_TESTDATA_DIR) + "/raw/" + name;
}

void load(benchmark::State& state, const char* name, bool inProcess, int32_t width, int32_t height) {
    // The heap as the program sets it up at its start. Left to glibc, the thresholds for giving
    // freed memory back rise only once a large block was freed, which LibRaw in this process does
    // and the decoder process does not: the side that ran later would keep the bitmaps' pages that
    // the other pays again on every load.
    KeepFreedHeapMemory();
    SetScreenSize(1920, 1080);
    // The viewer keeps its decoder process from one RAW file to the next.
    KeepRawDecoderWarm(true);
    SetRawInProcessAnswer(inProcess ? RawAnswerRequest : nullptr);
    const std::string path = sample(name);
    // One load before the timing, on both sides: the process's start (and a replacement's, after
    // the long decodes of another benchmark used up most of its processor time) belongs to the
    // first RAW file of a session, not to the file after file measured here.
    {
        std::unique_ptr<TBitmap> bmp;
        LoadRawImage(bmp, path, true, zv::kDefaultDecodeLimits);
    }
    for (auto _ : state) {
        std::unique_ptr<TBitmap> bmp;
        LoadRawImage(bmp, path, true, zv::kDefaultDecodeLimits);
        if (!bmp || bmp->Width() != width || bmp->Height() != height) {
            state.SkipWithError("the RAW sample did not load (no shared test data?)");
            break;
        }
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
    SetRawInProcessAnswer(nullptr);
}

// A bitmap preview of 320 by 218 in a 2 MB file.
void BM_NefPreview(benchmark::State& state, bool inProcess) {
    load(state, "Nikon_uncompressed.nef", inProcess, 320, 218);
}
// A JPEG preview of 640 by 480 in a 2.6 MB file.
void BM_CrwPreview(benchmark::State& state, bool inProcess) {
    load(state, "CRW_0305.CRW", inProcess, 640, 480);
}
// No preview: a 9-megapixel decode, whose 72 MB of 16-bit pixels come back in a picture room and
// go through the host's tone curve into the rows.
void BM_DngDecode(benchmark::State& state, bool inProcess) {
    load(state, "Blackmagic.dng", inProcess, 4128, 2176);
}

}  // namespace

BENCHMARK_CAPTURE(BM_NefPreview, helper, false)->Name("raw_load_nef_preview/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NefPreview, inprocess, true)->Name("raw_load_nef_preview/peer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NefPreview, helper, false)->Name("raw_process_ms_nef_preview/full")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NefPreview, inprocess, true)
    ->Name("raw_process_ms_nef_preview/empty")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CrwPreview, helper, false)->Name("raw_load_crw_preview/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CrwPreview, inprocess, true)->Name("raw_load_crw_preview/peer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DngDecode, helper, false)->Name("raw_load_dng_decode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DngDecode, inprocess, true)->Name("raw_load_dng_decode/peer")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
