// Navigation through the folder's list and the control of the preload workers, on the GUI thread:
// a step shows a cached picture at once or waits for the viewer worker, and a new folder, a
// rescan or the slideshow's start replaces or pauses the workers.

#include <unordered_map>

#include "imageio/pxformatreg.h"
#include "platform/classes/sysutils.h"
#include "platform/system/faultlog.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/previewShared.h"

namespace zv {

namespace preview {

void stopWorker(std::unique_ptr<TImagePreviewThread>& worker) {
    if (!worker) return;
    worker->StopAndWait();
    worker.reset();
}

void reapViewerWorker() {
    if (Viewer().PreviewThread && Viewer().PreviewThread->Finished()) stopWorker(Viewer().PreviewThread);
}

void nudgeViewer(bool resume) {
    if (!Viewer().PreviewThread) return;
    if (resume && !Viewer().SlidePreviewThread && isPaused(*Viewer().PreviewThread))
        resumeWorker(*Viewer().PreviewThread);
    Viewer().PreviewThread->Wake();
}

}  // namespace preview

using namespace preview;

namespace {

// ---- The display actions

void showCached(TImageFileList& list, int32_t c) {
    list.RequestState = TRequestState::Shown;
    // The window shares the cached picture: a huge one is held once, and copied only if changed.
    Viewer().CurrentBitmap.Share(Viewer().ImageCache.Get(c));
    Viewer().FullSizeLoaded = list.GetFullFlag(c);
    Viewer().Display->ShowCached(list.FileName(c));
}

void waitForWorker(TImageFileList& list, int32_t c) {
    Viewer().Display->ShowWaiting(list.FileName(c));
    list.RequestState = TRequestState::Awaited;
}

// The failure is reported here, so the request is settled: the worker goes back to loading ahead
// instead of standing at an entry it will never decode.
void showFailed(TImageFileList& list, int32_t c) {
    Viewer().Display->ShowFailed(list.FileName(c));
    list.RequestState = TRequestState::Shown;
}

void allDeleted(TImageFileList& list) {
    Viewer().Display->ShowAllDeleted();
    list.RequestState = TRequestState::Shown;
}

// Makes FileName current in a list just built; a name the list does not hold (a file removed since
// it was shown) keeps its place in the folder's order, so that a step goes to its neighbours.
void placeCurrent(TImageFileList& list, const std::string& FileName) {
    const int32_t index = list.IndexOf(FileName);
    if (index >= 0) {
        list.SetCurrentIndex(index);
        list.UnlistedPosition = -1;
        return;
    }
    const int32_t position = list.SortPosition(FileName);
    list.SetCurrentIndex(list.Count() > 0 ? position % list.Count() : 0);
    list.UnlistedPosition = position;
}

// The entry a step from the current one lands on. From a file the list does not hold, the first
// step lands on its neighbour in the folder's order: the picture after its sort position, or the
// one before it. Deleted entries are stepped over, at most one lap; allGone when every entry is
// deleted, the entry then being the last one tried.
int32_t landingIndex(const TImageFileList& list, int32_t direction, bool& allGone) {
    const int32_t n = list.Count();
    int32_t c = list.GetCurrentIndex();
    if (list.UnlistedPosition >= 0) c = direction > 0 ? list.UnlistedPosition - 1 : list.UnlistedPosition;
    allGone = false;
    for (int32_t tries = 0;; ++tries) {
        c = stepIndex(c, direction, n);
        if (list.GetStatus(c) != TImageFileList::stDeleted) return c;
        if (n <= list.GetDeletedCount() || tries >= n) {
            allGone = true;
            return c;
        }
    }
}

void viewerStep(int32_t direction) {
    try {
        const std::shared_ptr<TImageFileList> list = Viewer().FileList;
        if (!list || list->Count() <= 0) {
            if (direction > 0)
                Viewer().Display->ShowEmptyNext();
            else
                Viewer().Display->ShowEmptyPrevious();
            return;
        }
        std::unique_lock<std::recursive_mutex> nav(navLock);
        bool shownFromCache = false;
        Viewer().ViewerDirection = direction;
        bool allGone = false;
        const int32_t c = landingIndex(*list, direction, allGone);
        list->UnlistedPosition = -1;
        list->SetCurrentIndex(c);
        const int32_t status = list->GetStatus(c);
        if (allGone) {
            allDeleted(*list);
        } else if (status == TImageFileList::stGif) {
            Viewer().Display->ShowWaitingOverPicture(list->FileName(c));
            list->RequestState = TRequestState::Awaited;
        } else if (status == TImageFileList::stFailed) {
            showFailed(*list, c);
        } else if (Viewer().ImageCache.IsCached(c)) {
            showCached(*list, c);
            shownFromCache = true;
        } else {
            waitForWorker(*list, c);
        }
        nav.unlock();
        // A picture shown from the cache is painted first: the worker, woken now, would start
        // decoding ahead and take the processor from the paint. The display wakes it once the
        // picture is painted (ViewerPainted).
        TImagePreviewThread* worker = Viewer().PreviewThread.get();
        if (shownFromCache && worker && !isPaused(*worker) && Viewer().Display->ReportsPaint())
            worker->WakeHeld = true;
        else
            nudgeViewer(true);
    } catch (...) {
        LogCurrentException("viewerStep");
    }
}

}  // namespace

// ---------------------------------------------------------------- navigation

bool InitFileList(const std::string& FileName) {
    // A worker of an earlier list ends before its list, cache and lock are replaced.
    stopWorker(Viewer().SlidePreviewThread);
    stopWorker(Viewer().PreviewThread);
    Viewer().FileList = std::make_shared<TImageFileList>();
    const std::string folder = ExtractFilePath(FileName);
    if (folder.empty() || !DirectoryExists(folder)) return false;
    Viewer().FileList->ScanFolder(folder);
    Viewer().PreviewLock = std::make_shared<TCriticalSection>();
    return true;
}

bool ChangeFolder(const std::string& FileName, bool forceRescan) {
    const std::string folder = ExtractFilePath(FileName);
    if (folder.empty() || !DirectoryExists(folder)) return false;
    if (Viewer().FileList && Viewer().FileList->Folder == folder && !forceRescan) return true;
    // Its end releases the cache, the list and the lock; the wait serves its
    // hand-overs, so a worker inside one is never left blocked. A slideshow worker would go on
    // decoding the old list under the old lock beside the new one: it ends too, and the slideshow
    // loads its slides itself from then on.
    stopWorker(Viewer().SlidePreviewThread);
    stopWorker(Viewer().PreviewThread);
    Viewer().FileList = std::make_shared<TImageFileList>();
    if (!DirectoryExists(folder)) return false;
    Viewer().FileList->ScanFolder(folder);
    Viewer().PreviewLock = std::make_shared<TCriticalSection>();
    placeCurrent(*Viewer().FileList, FileName);
    return true;
}

TRescanOutcome RescanFolder(const std::string& FileName) {
    const std::shared_ptr<TImageFileList> old = Viewer().FileList;
    if (!old || old->Folder.empty() || !DirectoryExists(old->Folder))
        return ChangeFolder(FileName, true) ? TRescanOutcome::Rebuilt : TRescanOutcome::NoFolder;
    auto fresh = std::make_shared<TImageFileList>();
    fresh->ScanFolder(old->Folder);
    // What was read from each file that is still as it was: its picture, status and size flag.
    struct TKept {
        TCachedBitmap Picture;
        int32_t Status = 0;
        bool Full = false;
        TFileIdentity Stamp;
    };
    std::unordered_map<std::string, TKept> kept;
    bool same = fresh->Count() == old->Count();
    for (int32_t i = 0; i < old->Count(); ++i) {
        const std::string name = old->FileName(i);
        if (same && fresh->FileName(i) != name) same = false;
        const TFileIdentity stamp = old->GetStamp(i);
        if (!stamp.Exists()) continue;
        if (FileIdentityOf(name) != stamp) {
            same = false;
            continue;
        }
        kept[name] = TKept{Viewer().ImageCache.Get(i), old->GetStatus(i), old->GetFullFlag(i), stamp};
    }
    // Nothing the list holds or knows changed: the worker, the cache and the view go on as they are.
    if (same) return TRescanOutcome::Unchanged;
    const auto shown = kept.find(FileName);
    const bool shownKept =
        shown != kept.end() && old->RequestState != TRequestState::Awaited && old->IndexOf(FileName) >= 0;
    stopWorker(Viewer().SlidePreviewThread);
    stopWorker(Viewer().PreviewThread);
    Viewer().FileList = fresh;
    Viewer().PreviewLock = std::make_shared<TCriticalSection>();
    // The new worker sizes the cache afresh; what still holds goes back into it.
    Viewer().PreviewThread = std::make_unique<TImagePreviewThread>(Viewer(), 0);
    TImagePreviewThread& worker = *Viewer().PreviewThread;
    for (int32_t i = 0; i < fresh->Count(); ++i) {
        const auto k = kept.find(fresh->FileName(i));
        if (k == kept.end()) continue;
        fresh->SetStatus(i, k->second.Status);
        fresh->SetFullFlag(i, k->second.Full);
        fresh->SetStamp(i, k->second.Stamp);
        if (k->second.Picture) {
            Viewer().ImageCache.Put(i, k->second.Picture);
            ++worker.LoadedCount;
        }
    }
    std::lock_guard<std::recursive_mutex> nav(navLock);
    placeCurrent(*fresh, FileName);
    worker.WorkIndex = fresh->GetCurrentIndex();
    if (fresh->IndexOf(FileName) < 0) {
        fresh->RequestState = TRequestState::Shown;
        return TRescanOutcome::Gone;
    }
    if (!shownKept) return TRescanOutcome::Rebuilt;
    fresh->RequestState = TRequestState::Shown;
    return TRescanOutcome::Kept;
}

void DisplayCurrentFile(const std::string& FileName) {
    try {
        reapViewerWorker();
        if (!Viewer().PreviewThread) Viewer().PreviewThread = std::make_unique<TImagePreviewThread>(Viewer(), 0);
        if (!Viewer().FileList) return;
        std::unique_lock<std::recursive_mutex> nav(navLock);
        TImagePreviewThread& worker = *Viewer().PreviewThread;
        TImageFileList& list = *Viewer().FileList;
        const int32_t index = list.IndexOf(FileName);
        if (index < 0) {
            // The window says it cannot show this name: the picture after it in the folder's order
            // becomes current and is decoded ahead, but nothing is awaited, so it never appears
            // under that title. A step goes from the name's own place.
            placeCurrent(list, FileName);
            list.RequestState = TRequestState::Shown;
            worker.WorkIndex = list.GetCurrentIndex();
            nav.unlock();
            nudgeViewer(true);
            return;
        }
        list.UnlistedPosition = -1;
        list.SetCurrentIndex(index);
        worker.WorkIndex = index;
        int32_t status = list.GetStatus(index);
        if (status == TImageFileList::stGif) {
            // A GIF is always shown through the worker, so that the GIF road animates it.
            Viewer().ImageCache.Free(index);
            if (worker.LoadedCount > 0) --worker.LoadedCount;
            status = TImageFileList::stNotDecoded;
        }
        if (status == TImageFileList::stDeleted) {
            if (list.Count() > list.GetDeletedCount())
                ViewerNext();
            else
                allDeleted(list);
        } else if (status == TImageFileList::stFailed) {
            showFailed(list, index);
        } else if (Viewer().ImageCache.IsCached(index)) {
            showCached(list, index);
        } else {
            Viewer().Display->ShowLoadingLabel();
            list.RequestState = TRequestState::Awaited;
            nav.unlock();
            nudgeViewer(true);
            return;
        }
        nav.unlock();
        nudgeViewer(false);
    } catch (...) {
        LogCurrentException("DisplayCurrentFile");
    }
}

void ViewerNext() {
    viewerStep(+1);
}

namespace {

// What test says of the entry a step in direction lands on; false when the list is empty or every
// entry is deleted.
template <typename Test>
bool stepLandsOn(int32_t direction, Test test) {
    const std::shared_ptr<TImageFileList> list = Viewer().FileList;
    if (!list || list->Count() <= 0) return false;
    std::lock_guard<std::recursive_mutex> nav(navLock);
    bool allGone = false;
    const int32_t c = landingIndex(*list, direction, allGone);
    return !allGone && test(*list, c);
}

}  // namespace

bool ViewerStepShowsCached(int32_t direction) {
    return stepLandsOn(direction, [](const TImageFileList& list, int32_t c) {
        return list.GetStatus(c) == TImageFileList::stNotDecoded && Viewer().ImageCache.IsCached(c);
    });
}

bool ViewerStepLandsOnGif(int32_t direction) {
    return stepLandsOn(
        direction, [](const TImageFileList& list, int32_t c) { return list.GetStatus(c) == TImageFileList::stGif; });
}

bool ViewerWakeHeld() {
    return Viewer().PreviewThread && Viewer().PreviewThread->WakeHeld;
}

void ViewerPainted() {
    TImagePreviewThread* worker = Viewer().PreviewThread.get();
    if (!worker || !worker->WakeHeld) return;
    worker->WakeHeld = false;
    nudgeViewer(true);
}
void ViewerPrevious() {
    viewerStep(-1);
}

bool BeginSlideshowPreload() {
    if (Viewer().PreviewThread && !isPaused(*Viewer().PreviewThread)) Viewer().PreviewThread->PauseAndWait();
    if (!Viewer().SlidePreviewThread) Viewer().SlidePreviewThread = std::make_unique<TImagePreviewThread>(Viewer(), 1);
    TImagePreviewThread& worker = *Viewer().SlidePreviewThread;
    const std::shared_ptr<TCriticalSection> lock = Viewer().PreviewLock;
    {
        TLockHold hold(*lock);
        worker.LoadedCount = 0;
        const int32_t n = Viewer().FileList ? Viewer().FileList->Count() : 0;
        // Cached pictures are immutable: the slideshow shares them rather than copying.
        for (int32_t i = 0; i < n; ++i)
            if (TCachedBitmap b = Viewer().ImageCache.Get(i)) {
                Viewer().SlideCache.Put(i, std::move(b));
                ++worker.LoadedCount;
            }
        Viewer().SlideIndex = Viewer().FileList ? Viewer().FileList->GetCurrentIndex() : 0;
        Viewer().SlideDirection = 1;
    }
    resumeWorker(worker);
    return true;
}

void EndSlideshowPreload() {
    stopWorker(Viewer().SlidePreviewThread);
    if (Viewer().PreviewThread && isPaused(*Viewer().PreviewThread)) resumeWorker(*Viewer().PreviewThread);
}

void StopViewerPreload() {
    try {
        if (!Viewer().PreviewThread) return;
        Viewer().PreviewThread->Terminate();
        if (isPaused(*Viewer().PreviewThread)) resumeWorker(*Viewer().PreviewThread);
    } catch (...) {
        LogCurrentException("StopViewerPreload");
    }
}

void WaitViewerPreload() {
    try {
        // The slideshow worker shares the list and the lock: it ends first.
        stopWorker(Viewer().SlidePreviewThread);
        stopWorker(Viewer().PreviewThread);
    } catch (...) {
        LogCurrentException("WaitViewerPreload");
    }
}

void CreateViewerPreload() {
    reapViewerWorker();
    if (!Viewer().PreviewThread) Viewer().PreviewThread = std::make_unique<TImagePreviewThread>(Viewer(), 0);
}

void ResumeViewerPreload() {
    nudgeViewer(true);
}

bool HasViewerPreload() {
    return Viewer().PreviewThread && !Viewer().PreviewThread->Finished();
}

void MarkFileDeleted(const std::string& FileName) {
    const std::shared_ptr<TImageFileList> list = Viewer().FileList;
    if (!list || list->Count() <= 0) return;
    const int32_t index = list->IndexOf(FileName);
    if (index < 0) return;
    list->MarkDeleted(index);
    Viewer().ImageCache.Free(index);
    Viewer().CurrentBitmap.reset();
    if (Viewer().PreviewThread) Viewer().PreviewThread->Wake();
}

void RefreshCachedImage(const std::string& FileName) {
    // The formats that a turn writes back to their file.
    const int32_t format = FormatOfExt(ExtractFileExt(FileName));
    const bool rewritten = format == ioJPEG || format == ioTIFF || format == ioPNG || format == ioBMP;
    if (!rewritten || !Viewer().PreviewThread || !Viewer().FileList) return;
    const int32_t index = Viewer().FileList->IndexOf(FileName);
    if (index < 0) return;
    // The slot shares the turned picture; a further turn copies it first.
    Viewer().ImageCache.Put(index, Viewer().CurrentBitmap.Shared());
}

}  // namespace zv
