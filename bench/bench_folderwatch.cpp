// The viewer's processor time while another program writes into the folder on display: the
// program runs offscreen on a folder of 24-megapixel JPEGs, and once it has settled a file beside
// the pictures is appended to every 200 ms, a log and a picture still being written. Each case
// reports the share of one core the viewer used meanwhile (the counter "ours") against the goal of
// 2% at most (the counter "peer"), which scripts/bench prints as the ratio of the two, beside the
// same viewer on the same folder left alone for as long (the counter "idle_core_percent").

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "platform/classes/sysutils.h"

// The program is built only with the GUI; without it there is nothing to measure.
#ifndef ZV_PROGRAM
#define ZV_PROGRAM ""
#endif

using namespace zv;

namespace {

constexpr int kFiles = 4;
constexpr auto kSettle = std::chrono::seconds(6);
constexpr auto kMeasure = std::chrono::seconds(6);

const std::string& folder() {
    static const std::string path = [] {
        const std::string dir = bench::ScratchDir() + "folderwatch/";
        ForceDirectories(dir + "pictures");
        const std::string ppm = dir + "photo.ppm";
        if (!bench::WritePhotoPpm(ppm, 6000, 4000, 5)) return std::string();
        for (int i = 0; i < kFiles; ++i) {
            const std::string jpg = dir + "pictures/photo" + std::to_string(i) + ".jpg";
            if (bench::RunPeer({"cjpeg", "-quality", "90", "-outfile", jpg, ppm}) != 0) return std::string();
        }
        std::remove(ppm.c_str());
        // A private home, with the start-up file-type reminder off.
        ForceDirectories(dir + "home/.config/ZalVisoma");
        ForceDirectories(dir + "run");
        ::chmod((dir + "run").c_str(), 0700);
        std::ofstream(dir + "home/.config/ZalVisoma/ZalStudio.ini") << "[TipRelatedNextTime]\nbShow=0\n";
        return dir;
    }();
    return path;
}

// User and system time of a process, in seconds, from /proc.
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += all[i];
        }
    }
    // Fields 14 and 15 of the line (utime, stime) are the 12th and 13th after the name.
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(::sysconf(_SC_CLK_TCK));
}

// The viewer's share of a core while writeName (empty: nothing) is appended to every 200 ms.
double viewerCpuShare(const std::string& writeName) {
    const std::string dir = folder();
    const std::string pictures = dir + "pictures/";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("HOME", (dir + "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir + "home/.config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir + "run").c_str(), 1);
        const std::string first = pictures + "photo1.jpg";
        ::execl(ZV_PROGRAM, ZV_PROGRAM, first.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(kSettle);
    const double before = processCpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    int line = 0;
    while (std::chrono::steady_clock::now() - start < kMeasure) {
        if (!writeName.empty()) std::ofstream(pictures + writeName, std::ios::app) << "line " << line++ << "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double used = processCpuSeconds(pid) - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!writeName.empty()) std::remove((pictures + writeName).c_str());
    return used / seconds;
}

void run(benchmark::State& state, const std::string& writeName) {
    if (std::string(ZV_PROGRAM).empty() || !bench::HavePeer("cjpeg") || folder().empty()) {
        state.SkipWithError("the program or cjpeg is missing, or the fixture cannot be written");
        return;
    }
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours = viewerCpuShare(writeName);
        peer = viewerCpuShare(std::string());
    }
    // Held to the goal: at most 2% of a core, the viewer left alone being the figure to look at beside.
    state.counters["ours"] = 100 * ours;
    state.counters["peer"] = 2;
    state.counters["idle_core_percent"] = 100 * peer;
}

void BM_FolderWatch_GrowingLog(benchmark::State& state) {
    run(state, "camera.log");
}
void BM_FolderWatch_PictureBeingWritten(benchmark::State& state) {
    run(state, "incoming.jpg");
}

BENCHMARK(BM_FolderWatch_GrowingLog)->Name("folderwatch_growing_log_vs_2pct")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FolderWatch_PictureBeingWritten)
    ->Name("folderwatch_picture_being_written_vs_2pct")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
