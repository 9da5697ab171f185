// The cost a large folder adds to the start: listing a folder of 10,000 pictures (and a few other
// files) into the viewer's image list, against listing an empty folder. scripts/bench prints the
// difference of the pair <name>/full and <name>/empty as "delta <name> <milliseconds>".

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "benchutil.h"
#include "viewer/globalUnit.h"

using namespace zv;

namespace {

std::string makeFolder(const std::string& name, int pictures) {
    const std::string dir = bench::ScratchDir() + name + "/";
    if (std::FILE* probe = std::fopen((dir + ".made").c_str(), "rb")) {
        std::fclose(probe);
        return dir;
    }
    if (bench::RunPeer({"mkdir", "-p", dir}) != 0) return std::string();
    const char* const kinds[] = {".jpg", ".png", ".JPG", ".tif"};
    for (int i = 0; i < pictures + pictures / 100; ++i) {
        char file[64];
        // One file in a hundred is no picture.
        std::snprintf(file, sizeof file, "IMG_%05d%s", i, i >= pictures ? ".txt" : kinds[i % 4]);
        if (std::FILE* f = std::fopen((dir + file).c_str(), "wb")) std::fclose(f);
    }
    if (std::FILE* f = std::fopen((dir + ".made").c_str(), "wb")) std::fclose(f);
    return dir;
}

void listFolder(benchmark::State& state, int pictures) {
    const std::string dir = makeFolder(pictures ? "big-folder" : "empty-folder", pictures);
    if (dir.empty()) {
        state.SkipWithError("cannot make the folder");
        return;
    }
    for (auto _ : state) {
        TImageFileList list;
        list.ScanFolder(dir);
        if (list.Count() != pictures) state.SkipWithError("unexpected count");
        benchmark::DoNotOptimize(list.Count());
    }
}

void BM_Full(benchmark::State& s) {
    listFolder(s, 10000);
}
void BM_Empty(benchmark::State& s) {
    listFolder(s, 0);
}

}  // namespace

BENCHMARK(BM_Full)->Name("folder_list_10000/full")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Empty)->Name("folder_list_10000/empty")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
