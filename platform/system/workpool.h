#pragma once
// A small fixed set of worker threads that share out the pieces of one large computation (the rows
// of a stretch, say) with the thread that asks for it.
//
// The caller always works on its own pieces too, so a call makes progress even when every worker is
// busy with another caller's job, and a piece may itself call ParallelFor. The workers are started
// on first use and joined when the program exits.

#include <cstdint>
#include <functional>

namespace zv {

// Threads that take part in a ParallelFor, the calling thread included (1 on a single-core machine).
int32_t WorkPoolSize();

// Runs fn(piece) once for every piece in 0..count-1, spread across the workers and the calling
// thread, and returns when all of them have returned. Pieces run in no particular order and at the
// same time, so they must not write to the same memory. When a piece throws, the pieces not yet
// started are skipped and the first exception is raised again in the caller once the others have
// finished.
void ParallelFor(int32_t count, const std::function<void(int32_t)>& fn);

// Runs fn(piece) once for every piece in 0..count-1, each but the first on a thread of its own
// started for it, the first on the calling thread, and returns when all of them have returned: for
// a few long pieces that must not queue behind the pool's other work. Pieces no thread could be
// had for run on the calling thread after the first. fn must not throw.
void RunOnOwnThreads(int32_t count, const std::function<void(int32_t)>& fn);

}  // namespace zv
