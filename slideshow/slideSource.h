#pragma once
// What the slideshow plays and how its pictures are fetched ahead, as interfaces the show defines
// and the viewer implements: the show knows nothing of the viewer's list, cache or workers.
//
// TSlideSource is what the window asks: the next or previous picture, the index of the picture
// last handed out, the folder's file names, and the end of the preload when the window goes.
// TSlideStore is what the slide steps (SlideStep, below) need of the folder's list, the slideshow
// cache and the slideshow's preload worker.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/bitmap.h"

namespace zv {

// A picture of the show: shared and never changed, so the cache may drop its slot while the show
// still copies it.
using TSlidePicture = std::shared_ptr<const TBitmap>;

class TSlideSource {
public:
    virtual ~TSlideSource() = default;
    // The next or previous picture of the folder (nullptr when none could be had); each moves Index.
    virtual TSlidePicture Next() = 0;
    virtual TSlidePicture Previous() = 0;
    // The file index of the picture last handed out; when the show opens, the index of the
    // picture on display in the viewer.
    virtual int32_t Index() const = 0;
    virtual int32_t Count() const = 0;
    // '' outside the list.
    virtual std::string FileName(int32_t index) const = 0;
    // Ends the slideshow's preload (waiting for a decode that runs); called once, when the window goes.
    virtual void End() = 0;
};

// The per-file state of the folder's list as the slide steps read it.
constexpr int32_t kSlideNotDecoded = 0;
constexpr int32_t kSlideGif = 1;
constexpr int32_t kSlideFailed = 2;
constexpr int32_t kSlideDeleted = -2;

class TSlideStore {
public:
    virtual ~TSlideStore() = default;
    // False before a folder has been listed: then there is nothing to show.
    virtual bool Ready() = 0;
    virtual int32_t Count() = 0;
    virtual int32_t DeletedCount() = 0;
    virtual int32_t Status(int32_t index) = 0;
    virtual void MarkFailed(int32_t index) = 0;

    // The preload lock, held while the index, the cache and the worker's counts are read or changed
    // and through a decode of a step, so that the worker never decodes or flushes meanwhile.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual int32_t Index() = 0;
    virtual void SetIndex(int32_t index) = 0;
    virtual void SetDirection(int32_t direction) = 0;
    virtual TSlidePicture Cached(int32_t index) = 0;
    virtual void Store(int32_t index, TSlidePicture picture) = 0;
    // The file's picture decoded at once (a GIF gives its first frame); nullptr when it fails.
    virtual std::unique_ptr<TBitmap> Decode(int32_t index) = 0;

    // The preload worker: how far ahead it should keep the cache filled (0 or 1); a request to
    // pause it that does not wait (the caller holds the lock the worker needs to reach its pause);
    // its resume when paused; the count of one more decode, after which a full window is trimmed
    // to the current picture.
    virtual int32_t LookAhead() = 0;
    virtual void HoldWorker() = 0;
    virtual void ResumeWorker() = 0;
    virtual void TrimWhenFull() = 0;
    virtual void CountDecode() = 0;
};

// One step of the show through the folder (direction +1 next, -1 previous): deleted and failed
// entries are stepped over, a cached picture is handed out at once (and the worker woken when the
// slot it should fill next is empty), any other is decoded here under the lock; a decode that
// fails marks its entry failed and the step goes on. After one lap without a picture it gives
// nullptr, so a folder whose every file fails ends each step at once.
TSlidePicture SlideStep(TSlideStore& store, int32_t direction);

}  // namespace zv
