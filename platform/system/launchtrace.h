#pragma once
// Marks on the way from the program's start to its first painted picture. With ZV_TRACE_LAUNCH set
// in the environment each mark is one line on the standard error stream,
//   zv-trace <ms> <stage> cpu <ms> faults <n>
// where the first <ms> is CLOCK_MONOTONIC in milliseconds (the clock bench/paintpoll starts the
// program by, so its start and the marks line up), the second the processor time the whole process
// has used so far and <n> its page faults so far (each page it touches first costs one); without
// it a mark costs one load of a flag. Any thread.

namespace zv {

void LaunchMark(const char* stage);

}  // namespace zv
