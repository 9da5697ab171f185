#include "platform/system/launchtrace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zv {

namespace {

// Read once, before main, so that a mark never looks at the environment while another thread may
// change it.
const bool traceOn = std::getenv("ZV_TRACE_LAUNCH") != nullptr;

}  // namespace

void LaunchMark(const char* stage) {
    if (!traceOn) return;
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // One write per line, so that marks of several threads never interleave within a line.
    std::fprintf(stderr, "zv-trace %.3f %s\n", double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6, stage);
}

}  // namespace zv
