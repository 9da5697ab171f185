/*
 * Takes one step through the folder, handing out a cached picture or decoding one on the spot.
 * Each try takes the store's lock, moves the index and reads the entry's status; the lock is let
 * go before the worker is resumed. Exceptions from a decode or a resume are logged and do not
 * reach the caller.
 */
#include "platform/system/faultlog.h"
#include "slideshow/slideSource.h"

namespace zv {

namespace {

bool usable(const TBitmap* b) {
    return b && !b->Empty() && b->Width() > 0 && b->Height() > 0;
}

struct TStoreLock {
    explicit TStoreLock(TSlideStore& store) : store_(store) { store_.Lock(); }
    ~TStoreLock() { release(); }
    void release() {
        // The flag makes a second release harmless, so the destructor does not unlock again after
        // an early release.
        if (held_) store_.Unlock();
        held_ = false;
    }
    TSlideStore& store_;
    bool held_ = true;
};

// The worker's resume never fails a step: the picture is there either way.
void resumeWorker(TSlideStore& store) {
    try {
        store.ResumeWorker();
    } catch (...) {
        LogCurrentException("SlideStep");
    }
}

}  // namespace

TSlidePicture SlideStep(TSlideStore& store, int32_t direction) {
    if (!store.Ready()) return nullptr;
    const int32_t n = store.Count();
    // Nothing to show when the list is empty or every entry is deleted.
    if (n <= 0 || store.DeletedCount() >= n) return nullptr;
    for (int32_t tries = 0; tries < n; ++tries) {
        TStoreLock hold(store);
        store.SetDirection(direction);
        // Wraps at both ends: with n = 5, forward from 4 gives 0 and back from 0 gives (0 - 1 + 5)
        // % 5 = 4.
        const int32_t index = direction >= 0 ? (store.Index() + 1) % n : (store.Index() - 1 + n) % n;
        store.SetIndex(index);
        const int32_t status = store.Status(index);
        if (status == kSlideDeleted || status == kSlideFailed) continue;
        // A GIF skips the cache lookup and is decoded at each visit.
        if (status != kSlideGif) {
            if (TSlidePicture cached = store.Cached(index)) {
                const int32_t ahead = store.LookAhead();
                // With a look-ahead of 0 this is the picture just found, so the worker is not
                // woken.
                const int32_t next = direction >= 0 ? (index + ahead) % n : (n + index - ahead) % n;
                const bool wake = !store.Cached(next);
                hold.release();
                if (wake) resumeWorker(store);
                return cached;
            }
        }
        // Decoded here, under the lock, so the worker neither decodes nor flushes meanwhile.
        store.HoldWorker();
        std::unique_ptr<TBitmap> decoded;
        try {
            decoded = store.Decode(index);
        } catch (...) {
            LogCurrentException("SlideStep", std::to_string(index));
            decoded.reset();
        }
        store.TrimWhenFull();
        TSlidePicture result;
        if (usable(decoded.get())) result = TSlidePicture(std::move(decoded));
        store.Store(index, result);
        store.CountDecode();
        hold.release();
        resumeWorker(store);
        if (result) return result;
        // Later steps then pass over this entry without decoding it again.
        store.MarkFailed(index);
    }
    return nullptr;
}

}  // namespace zv
