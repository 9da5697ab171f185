#include "platform/system/launchtrace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>

namespace zv {

namespace {

// Read once, before main, so that a mark never looks at the environment while another thread may
// change it.
const bool traceOn = std::getenv("ZV_TRACE_LAUNCH") != nullptr;

}  // namespace

void LaunchMark(const char* stage) {
    if (!traceOn) return;
    timespec t{};
    timespec cpu{};
    timespec own{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    rusage mine{};
    ::getrusage(RUSAGE_THREAD, &mine);
    // One write per line, so that marks of several threads never interleave within a line.
    std::fprintf(stderr, "zv-trace %.3f %s cpu %.1f faults %ld thread-cpu %.1f thread-faults %ld\n",
                 double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6, stage,
                 double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6, use.ru_minflt + use.ru_majflt,
                 double(own.tv_sec) * 1e3 + double(own.tv_nsec) / 1e6, mine.ru_minflt + mine.ru_majflt);
}

}  // namespace zv
