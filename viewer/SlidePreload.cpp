/*
 * Moves the slideshow one picture forward or back and decodes the picture for a file name. Each
 * step builds a short-lived store over the viewer's state and passes it to SlideStep, which
 * reaches the list, lock, cache and preload worker through it. LoadImageForSlide does the
 * decoding, also for the store's Decode, and reports failure as null. The slideshow's source
 * object forwards to these functions and ends the preload once.
 */
#include "viewer/SlidePreload.h"

#include "imageio/pxformatreg.h"
#include "platform/system/faultlog.h"
#include "viewer/ImagePreviewThread.h"

namespace zv {

namespace {

// The slide steps' view of the installed state. The list, the lock and the worker are taken once
// per step, so a step works on one folder from its start to its end.
class TViewerSlideStore : public TSlideStore {
public:
    // The shared pointers keep this list and lock alive for the whole step, even if the viewer
    // installs others meanwhile. The worker is held by plain pointer, so it must outlive the
    // store.
    TViewerSlideStore()
        : list_(Viewer().FileList), lock_(Viewer().PreviewLock), worker_(Viewer().SlidePreviewThread.get()) {}

    // Must be true before the list or lock methods are used, since they dereference without a
    // test. A missing worker is allowed: its methods then do nothing and LookAhead is 0.
    bool Ready() override { return list_ && lock_; }
    int32_t Count() override { return list_->Count(); }
    int32_t DeletedCount() override { return list_->GetDeletedCount(); }
    int32_t Status(int32_t index) override { return list_->GetStatus(index); }
    void MarkFailed(int32_t index) override { list_->SetStatus(index, TImageFileList::stFailed); }
    void Lock() override { EnterPreviewLock(*lock_); }
    void Unlock() override { lock_->Leave(); }
    // Index, direction and cache go to the viewer at each call, not to a copy taken at the start.
    int32_t Index() override { return Viewer().SlideIndex.load(); }
    void SetIndex(int32_t index) override { Viewer().SlideIndex = index; }
    void SetDirection(int32_t direction) override { Viewer().SlideDirection = direction; }
    TSlidePicture Cached(int32_t index) override { return Viewer().SlideCache.Get(index); }
    void Store(int32_t index, TSlidePicture picture) override { Viewer().SlideCache.Put(index, std::move(picture)); }
    std::unique_ptr<TBitmap> Decode(int32_t index) override { return LoadImageForSlide(list_->FileName(index)); }
    int32_t LookAhead() override { return worker_ ? worker_->LookAhead : 0; }
    void HoldWorker() override {
        if (worker_ && !worker_->IsPaused()) worker_->Suspend();
    }
    void ResumeWorker() override {
        if (worker_ && worker_->IsPaused()) worker_->ResumeWorker();
    }
    void TrimWhenFull() override {
        // With a Cap of 10, a LoadedCount of 9 keeps the cache and 10 trims it.
        if (worker_ && worker_->LoadedCount >= worker_->Cap) worker_->FreeSlideCacheExceptCurrent();
    }
    void CountDecode() override {
        if (worker_) ++worker_->LoadedCount;
    }

private:
    std::shared_ptr<TImageFileList> list_;
    std::shared_ptr<TCriticalSection> lock_;
    TImagePreviewThread* worker_;
};

bool usable(const TBitmap* b) {
    return b && !b->Empty() && b->Width() > 0 && b->Height() > 0;
}

}  // namespace

TCachedBitmap SlideNext(bool) {
    TViewerSlideStore store;
    return SlideStep(store, +1);
}

TCachedBitmap SlidePrevious() {
    TViewerSlideStore store;
    return SlideStep(store, -1);
}

std::unique_ptr<TBitmap> LoadImageForSlide(const std::string& FileName) {
    // Holding the list here keeps the index, full flag and status on one list throughout the
    // decode.
    const std::shared_ptr<TImageFileList> list = Viewer().FileList;
    TPreviewDecoder& decoder = *Viewer().Decoder;
    std::unique_ptr<TBitmap> decoded;
    try {
        const int32_t index = list ? list->IndexOf(FileName) : -1;
        bool full = list ? list->GetFullFlag(index) : true;
        // One open of the file serves the decode and the type test.
        const TPictureRead read = decoder.Open(FileName);
        decoded = decoder.LoadOpened(read, full);
        if (list) list->SetFullFlag(index, full);
        if (FormatOfExt(decoder.TypeOf(read)) == ioGIF) {
            // The status is set before the frame is fetched, so it stays even if GifFrame throws.
            if (list) list->SetStatus(index, TImageFileList::stGif);
            std::unique_ptr<TBitmap> frame = decoder.GifFrame(true);
            AssignBitmap(decoded, frame.get());
        }
    } catch (...) {
        LogCurrentException("LoadImageForSlide", FileName);
        decoded.reset();
    }
    // An empty or zero-sized bitmap becomes null too, so callers need only one test.
    if (!usable(decoded.get())) decoded.reset();
    return decoded;
}

// ---- The slideshow's source

TViewerSlideSource::~TViewerSlideSource() {
    End();
}

TSlidePicture TViewerSlideSource::Next() {
    return SlideNext(false);
}

TSlidePicture TViewerSlideSource::Previous() {
    return SlidePrevious();
}

int32_t TViewerSlideSource::Index() const {
    return Viewer().SlideIndex.load();
}

int32_t TViewerSlideSource::Count() const {
    return Viewer().FileList ? Viewer().FileList->Count() : 0;
}

std::string TViewerSlideSource::FileName(int32_t index) const {
    return Viewer().FileList ? Viewer().FileList->FileName(index) : std::string();
}

void TViewerSlideSource::End() {
    if (ended_) return;
    // Set before the call, so the destructor after an explicit End does nothing more.
    ended_ = true;
    EndSlideshowPreload();
}

}  // namespace zv
