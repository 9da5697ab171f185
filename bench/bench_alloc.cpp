// A fresh 72 MB pixel buffer filled once, as a decoder fills the picture it allocates, through each
// of the allocation gate's ways against the zero-filled vector of AllocateBytes, which touches the
// memory twice (its clearing takes the page faults, the fill then passes over it again):
// - alloc_first_touch_72mb: AllocatePixels (fresh pages reading zero, 2 MiB-aligned, asked for as
//   transparent huge pages) against AllocateBytes.
// - alloc_uninit_first_touch_72mb: AllocateBytesUninit (heap bytes not cleared) against
//   AllocateBytes.
// Each repetition allocates anew, so every one pays the first touch; the buffer is freed between.

#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/classes/allocgate.h"

using namespace zv;

namespace {

constexpr int64_t kBytes = int64_t(72) << 20;

void fill(uint8_t* p) {
    std::memset(p, 0x5A, size_t(kBytes));
    benchmark::DoNotOptimize(p[kBytes / 2]);
    benchmark::ClobberMemory();
}

void BM_Pixels(benchmark::State& state) {
    for (auto _ : state) {
        TPixelStore p = AllocatePixels(kBytes);
        fill(p.data());
    }
}

void BM_Uninit(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> p = AllocateBytesUninit(kBytes);
        fill(p.get());
    }
}

void BM_Cleared(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint8_t> p = AllocateBytes(kBytes);
        fill(p.data());
    }
}

}  // namespace

BENCHMARK(BM_Pixels)->Name("alloc_first_touch_72mb/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cleared)->Name("alloc_first_touch_72mb/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Uninit)->Name("alloc_uninit_first_touch_72mb/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cleared)->Name("alloc_uninit_first_touch_72mb/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
