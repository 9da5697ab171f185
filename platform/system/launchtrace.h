#pragma once
// Marks on the way from the program's start to its first painted picture. With ZV_TRACE_LAUNCH set
// in the environment each mark is one line on the standard error stream,
//   zv-trace <ms> <stage>
// where <ms> is CLOCK_MONOTONIC in milliseconds (the clock bench/paintpoll starts the program by,
// so its start and the marks line up); without it a mark costs one load of a flag. Any thread.

namespace zv {

void LaunchMark(const char* stage);

}  // namespace zv
