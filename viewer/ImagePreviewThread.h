#pragma once
// The preload workers and the navigation that drives them.
//
// The viewer-mode worker decodes the current picture of the folder first, hands it to the GUI thread
// by a synchronous call, then decodes neighbours in the direction of travel into ImageCache and frees
// pictures that fall behind; the next picture decoded ahead is also fitted into the window's view
// (TFitAhead), so that the step onto it only paints. When it has nothing left to do it sleeps on
// its thread's signal, which every navigation step raises, so an idle viewer costs no CPU. The
// slideshow-mode worker fills SlideCache under PreviewLock and pauses itself whenever its window is
// full.
//
// The navigation routines run on the GUI thread, on the installed TViewerState. They reach the
// window through its Display and decode through its Decoder, so that both can be replaced (the
// program installs the window's display; tests install a recorder and a fake decoder). A decode
// returns its picture; the worker puts it into the cache or hands it over.
//
// Lifetimes: the folder's list, ImageCache and PreviewLock belong to the viewer worker
// of that folder and are released by its end notification. Every routine that replaces them (a new
// folder, a first list, closing) first tells the worker to end and waits for it, serving its
// hand-overs meanwhile, so the worker never sees them freed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/memstatus.h"
#include "platform/system/threads.h"
#include "viewer/globalUnit.h"
#include "viewer/renderGeometry.h"

namespace zv {

// ---- What the workers and the slide loads decode with

// The decode pipeline by default; tests install a fake. Any thread may call it, so an
// implementation keeps no state that is not its own.
class TPreviewDecoder {
public:
    virtual ~TPreviewDecoder() = default;
    // The file's upper-case type ('.GIF', '.JPG', ...), '' when unknown (GetImageType).
    virtual std::string ImageType(const std::string& fileName);
    // The file's picture (nullptr when nothing could be decoded); fullSize false after a reduced
    // decode (LoadImageFile). May raise: the caller counts that as a failed decode.
    virtual std::unique_ptr<TBitmap> Load(const std::string& fileName, bool& fullSize);
    // A worker opens each picture once: Open reads what the type test and the decode need, and
    // TypeOf and LoadOpened take that read. Here Open reads nothing and the two ask ImageType and
    // Load, as a decoder that reads no files wants; the decode pipeline's decoder (the default one
    // of TViewerState) reads the file once by ReadPictureFile.
    virtual TPictureRead Open(const std::string& fileName);
    virtual std::string TypeOf(const TPictureRead& read);
    virtual std::unique_ptr<TBitmap> LoadOpened(const TPictureRead& read, bool& fullSize);
    // A copy of frame 0 of GifImage (slideshow false) or SlideGifImage (true); nullptr without a
    // frame. Called on the GUI thread for the main view's holder.
    virtual std::unique_ptr<TBitmap> GifFrame(bool slideshow);
    // The memory the workers size their window of decoded pictures by (/proc/meminfo).
    virtual TMemoryStatus MemoryStatus();
};

// ---- What navigation shows

// What the viewer worker shows: its two hand-overs and the folder it follows. Every call runs on
// the GUI thread (the worker reaches it through Synchronize). Before ShowLoaded, CurrentBitmap
// already holds the picture and FullSizeLoaded its flag.
class TPreviewDisplay {
public:
    virtual ~TPreviewDisplay() = default;
    // The awaited picture decoded (label hidden and cleared, image shown, picture rendered), or its
    // decode failed (CannotViewFormatText, label shown, image hidden).
    virtual void ShowLoaded() = 0;
    virtual void ShowLoadError() = 0;
    // A new viewer worker: the folder watcher follows the list's folder.
    virtual void WatchFolder() {}
};

// What navigation shows besides: the window's side of each step. GUI thread only. Before
// ShowCached, CurrentBitmap already holds the picture and FullSizeLoaded its flag.
class TNavigationDisplay : public TPreviewDisplay {
public:
    // The label hidden, the image shown, the caption set for fileName, the picture rendered.
    virtual void ShowCached(const std::string& fileName) = 0;
    // LoadingText in the label, the label shown, the image hidden, the caption set for fileName.
    virtual void ShowWaiting(const std::string& fileName) = 0;
    // Whether the display tells navigation (ViewerPainted) once a picture it showed is painted.
    // A step onto a cached picture then wakes the worker only after the paint, so that its
    // decoding ahead never holds the paint up.
    virtual bool ReportsPaint() { return false; }
    // The wait for a GIF, which always comes through the worker and mostly within a frame's time:
    // the caption is set for fileName and the picture on display stays until the GIF's first frame
    // is painted over it. By default as ShowWaiting.
    virtual void ShowWaitingOverPicture(const std::string& fileName) { ShowWaiting(fileName); }
    // CannotViewFormatText in the label, the label shown, the image hidden, the caption set.
    virtual void ShowFailed(const std::string& fileName) = 0;
    // Every entry deleted: the label hidden, the window's file name cleared, the title alone.
    virtual void ShowAllDeleted() = 0;
    // A step on an empty list: next shows an empty label and the title alone; previous shows
    // CannotViewFormatText and leaves the caption.
    virtual void ShowEmptyNext() = 0;
    virtual void ShowEmptyPrevious() = 0;
    // DisplayCurrentFile's wait: LoadingText in the label, the label shown (the window has set the
    // caption and hidden the image already).
    virtual void ShowLoadingLabel() = 0;
};

// A display that shows nothing.
class TNullDisplay : public TNavigationDisplay {
public:
    void ShowCached(const std::string&) override {}
    void ShowWaiting(const std::string&) override {}
    void ShowFailed(const std::string&) override {}
    void ShowAllDeleted() override {}
    void ShowEmptyNext() override {}
    void ShowEmptyPrevious() override {}
    void ShowLoadingLabel() override {}
    void ShowLoaded() override {}
    void ShowLoadError() override {}
};

// ---- The worker

class TImagePreviewThread : public TThread {
public:
    // A paused worker over state's FileList (see the unit's comment); mode 0 viewer, 1 slideshow.
    TImagePreviewThread(TViewerState& state, uint8_t mode);
    ~TImagePreviewThread() override;

    std::atomic<int32_t> WorkIndex{-1};
    std::atomic<int32_t> Direction{1};
    std::atomic<int32_t> LoadedCount{0};
    std::atomic<int32_t> Window{1};
    int32_t FileCount = 0;
    int32_t Cap = 2;
    int32_t Step = 1;
    int32_t LookAhead = 0;
    uint8_t Mode = 0;
    // Passes of the viewer loop so far: an idle worker adds none until it is woken.
    std::atomic<uint64_t> Passes{0};

    // Starts the worker or lifts a pause. A worker never started counts as paused.
    void ResumeWorker() {
        started_ = true;
        Resume();
    }
    bool IsPaused() const { return !started_.load() || Suspended(); }
    // True while the worker stands at its pause point (a requested pause has taken effect).
    bool Parked() const { return parked_.load(); }
    // Asks for a pause and, on the GUI thread, waits until it has taken effect or the worker ended,
    // serving the worker's hand-overs meanwhile.
    void PauseAndWait();
    // Tells the worker to end, resumes it and waits for its end (and its end notification).
    void StopAndWait();

    // The freeing rules of the window.
    void FreeViewerCacheExceptCurrent();
    void FreeViewerCacheBehind();
    void FreeSlideCacheExceptCurrent();

    // The list this worker serves (the folder's list at its creation).
    const std::shared_ptr<TImageFileList>& List() const { return list_; }

    // A step has shown a cached picture and not woken the worker: the display's paint will.
    // GUI thread only.
    bool WakeHeld = false;

    // The best fits of this worker's pictures: made by the worker ahead of the steps, found and
    // added to by the window (GUI thread) when it renders at best fit.
    TFitAhead Fits;

protected:
    void Execute() override;

private:
    void viewerLoop();
    // One pass of the viewer loop: the entry it works on, whether it decodes it, whether it
    // changed anything, and whether it handed the awaited picture over from the cache.
    struct TViewerPass {
        int32_t Work = 0;
        bool Load = false;
        bool Progress = false;
        bool HandedOver = false;
    };
    // What the pass over current entry c does, the request and WorkIndex being as the pass began.
    TViewerPass planPass(int32_t c, TRequestState request, int32_t startWork);
    // Decodes entry w (or reports it failed again) for a pass over c; false when the worker must end.
    bool decodePass(int32_t w, int32_t c, TRequestState request, bool& progress);
    void slideLoop();
    // A pause point between steps; true when the worker must end.
    bool pausePoint();
    // Sleeps ms, ending early only when told to terminate.
    void napMs(int ms);
    // request: the request state the pass started with.
    std::unique_ptr<TBitmap> loadPreviewImage(int32_t index, TRequestState request, bool& attempted);
    TViewerState& state_;
    std::unique_ptr<TBitmap> loadSlideImage(int32_t index);
    void handOverLoaded(int32_t index);
    void handOverError(int32_t index);
    // Fits the picture after c in the direction of travel into the window's view when it is
    // cached and has no fit for that view yet; true when it made one.
    bool fitAhead(int32_t c);
    // The picture whose fit failed last (worker thread only): it is not fitted again.
    const TBitmap* unfitted_ = nullptr;
    // The picture freed last as behind the current one, and that current index (worker thread
    // only): while the current index stays, it is not decoded again. Failed pictures fill the
    // window without a cache slot, so the walk ahead may come round to the freed one.
    int32_t freedBehind_ = -1;
    int32_t freedBehindOf_ = -1;
    // Whether w was freed as behind the current picture c: decoding it would only free it again.
    bool freedBehindCurrent(int32_t w, int32_t c) const { return w == freedBehind_ && c == freedBehindOf_; }
    // The opens of GIFs met ahead of the current picture (worker thread only), kept for the GIF
    // road once one is awaited, so that it does not open the file a second time; a few at most,
    // each with the file's identity at its open.
    struct TGifOpenAhead {
        TPictureRead Read;
        TFileIdentity Stamp;
    };
    std::vector<TGifOpenAhead> gifsOpenAhead_;
    // Keeps read of a GIF met ahead, dropping the oldest beyond the few kept.
    void keepGifOpen(TPictureRead read, const TFileIdentity& stamp);
    // The kept open of name while the file is still the one opened (taken out), else a new open.
    TPictureRead openPicture(const std::string& name, const TFileIdentity& stamp);
    // The picture and frame a composition ahead failed for, not tried again.
    const TBitmap* unframed_ = nullptr;
    std::string unframedWith_;
    // Composes the frame planned around the next picture's fit; true when it did.
    bool frameAhead(const TCachedBitmap& source, const TFit& fit, int32_t index, int32_t vw, int32_t vh);
    void viewerTerminate();
    void slideshowTerminate();

    std::shared_ptr<TImageFileList> list_;
    std::shared_ptr<TCriticalSection> lock_;
    std::atomic<bool> parked_{false};
    std::atomic<bool> started_{false};
};

// ---- Navigation and preload control (GUI thread)

bool InitFileList(const std::string& FileName);
// forceRescan: list the folder again even when it is the list's own (the folder watcher's rebuild).
bool ChangeFolder(const std::string& FileName, bool forceRescan = false);
// How the folder watcher's rebuild of the list left the file on display.
enum class TRescanOutcome {
    Unchanged,  // the folder holds the same files, as they were: nothing was touched
    Kept,       // the list was built anew; the file on display is unchanged and stays as shown
    Rebuilt,    // the list was built anew; the file on display is awaited from the new worker
    Gone,       // the list was built anew without the file on display
    NoFolder,   // the folder is gone
};
// The folder watcher's rebuild: lists the folder again and, when anything changed, starts a new
// worker (paused) whose cache keeps every picture whose file is unchanged, with its status.
TRescanOutcome RescanFolder(const std::string& FileName);
void DisplayCurrentFile(const std::string& FileName);
void ViewerNext();
void ViewerPrevious();
// Whether a step in direction (1 next, -1 previous) would show a picture from the cache, at once.
// The worker may free a cached picture meanwhile: the step then waits for it as any other.
bool ViewerStepShowsCached(int32_t direction);
// Whether a step in direction lands on a file known to be a GIF, which the worker decodes then.
bool ViewerStepLandsOnGif(int32_t direction);
// Whether a step waits for the paint of its picture to wake the viewer worker (see ReportsPaint).
bool ViewerWakeHeld();
// The display has painted the picture a step showed: the viewer worker is woken if the step left
// it asleep.
void ViewerPainted();
bool BeginSlideshowPreload();
void EndSlideshowPreload();
// Tells the viewer worker to end without waiting; a decode still running drops its result.
void StopViewerPreload();
// Waits for the viewer worker's end (its hand-overs are served meanwhile) and releases it.
void WaitViewerPreload();
// A new viewer worker for the current list when there is none (paused), and its resume.
void CreateViewerPreload();
void ResumeViewerPreload();
bool HasViewerPreload();
void MarkFileDeleted(const std::string& FileName);
void RefreshCachedImage(const std::string& FileName);
// Takes PreviewLock; on the GUI thread the worker's hand-overs are served while it waits.
void EnterPreviewLock(TCriticalSection& cs);

// The slideshow's steps through the folder (viewer/SlidePreload.cpp). The picture stays shared
// with the slideshow cache; nullptr when no slide could be shown. The slideshow starts its music
// itself with its first following picture (TSlideShow), so SlideNext leaves the music alone
// whatever its flag says.
TCachedBitmap SlideNext(bool StartMusic);
TCachedBitmap SlidePrevious();
// The slide's picture, nullptr when nothing could be decoded.
std::unique_ptr<TBitmap> LoadImageForSlide(const std::string& FileName);

}  // namespace zv
