#pragma once
// What the viewer worker and navigation share inside the viewer (viewer/ImagePreviewThread.cpp,
// viewer/previewNavigation.cpp): the lock that makes a step whole, the index arithmetic of a step,
// and the control of the workers.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/system/threads.h"
#include "viewer/ImagePreviewThread.h"

namespace zv::preview {

// Held by navigation while it moves the current index and sets the request, and by the viewer
// worker while it reads the two: a pass sees a step whole or not at all, so it never takes the
// new request for the old index (and decodes a cached picture again) or the reverse.
inline std::recursive_mutex navLock;

inline bool usable(const TBitmap* b) {
    return b && !b->Empty() && b->Width() > 0 && b->Height() > 0;
}

inline int32_t stepIndex(int32_t index, int32_t direction, int32_t count) {
    if (count <= 0) return 0;
    return direction >= 0 ? (index + 1) % count : (index - 1 + count) % count;
}

inline void resumeWorker(TImagePreviewThread& t) {
    t.ResumeWorker();
}
inline bool isPaused(const TImagePreviewThread& t) {
    return t.IsPaused();
}

// PreviewLock taken for a scope, released early by release().
struct TLockHold {
    explicit TLockHold(TCriticalSection& cs) : cs_(cs) { EnterPreviewLock(cs_); }
    ~TLockHold() { release(); }
    void release() {
        if (held_) cs_.Leave();
        held_ = false;
    }
    TCriticalSection& cs_;
    bool held_ = true;
};

// Ends a worker and releases it; its end notification has run when this returns.
void stopWorker(std::unique_ptr<TImagePreviewThread>& worker);
// A viewer worker that ended on its own (an error in its loop) is released before a new one.
void reapViewerWorker();
// Resumes the viewer worker when paused, and wakes it from its idle wait. While a slideshow runs
// the viewer worker stays paused: only one worker decodes at a time.
void nudgeViewer(bool resume);

}  // namespace zv::preview
