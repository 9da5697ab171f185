#include "viewer/ImagePreviewThread.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "imageio/pxformatreg.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "platform/system/faultlog.h"
#include "platform/system/launchtrace.h"

namespace zv {

// ---- The decode pipeline as the workers use it

std::string TPreviewDecoder::ImageType(const std::string& fileName) {
    return GetImageType(fileName);
}

std::unique_ptr<TBitmap> TPreviewDecoder::Load(const std::string& fileName, bool& fullSize) {
    return LoadImageFile(fileName, fullSize);
}

TPictureRead TPreviewDecoder::Open(const std::string& fileName) {
    TPictureRead read;
    read.FileName = fileName;
    return read;
}

std::string TPreviewDecoder::TypeOf(const TPictureRead& read) {
    return ImageType(read.FileName);
}

std::unique_ptr<TBitmap> TPreviewDecoder::LoadOpened(const TPictureRead& read, bool& fullSize) {
    return Load(read.FileName, fullSize);
}

namespace {

// The decode pipeline, each picture read through one open.
class TPipelineDecoder final : public TPreviewDecoder {
public:
    TPictureRead Open(const std::string& fileName) override { return ReadPictureFile(fileName); }
    std::string TypeOf(const TPictureRead& read) override { return read.Type; }
    std::unique_ptr<TBitmap> LoadOpened(const TPictureRead& read, bool& fullSize) override {
        return LoadImageFile(read, fullSize);
    }
};

}  // namespace

std::unique_ptr<TBitmap> TPreviewDecoder::GifFrame(bool slideshow) {
    const TGIFPicture* gif = slideshow ? Viewer().SlideGifImage.get() : Viewer().GifImage.get();
    if (!gif || gif->Images().Count() == 0) return nullptr;
    auto frame = std::make_unique<TBitmap>();
    if (gif->Images()[0].GetEmpty()) {
        // A first frame without pixels leaves the screen as it was: transparent, which the window
        // shows as the white it lays under a GIF.
        frame->SetPixelFormat(TPixelFormat::pf24bit);
        frame->SetSize(std::max(gif->Width(), 1), std::max(gif->Height(), 1));
        frame->Canvas().Brush.Color = clWhite;
        frame->Canvas().FillRect(Rect(0, 0, frame->Width(), frame->Height()));
        return frame;
    }
    gif->Images()[0].AssignTo(*frame);
    return frame;
}

TMemoryStatus TPreviewDecoder::MemoryStatus() {
    return GlobalMemoryStatus();
}

// The GUI thread takes PreviewLock while serving hand-overs, so a worker that holds the lock
// while it waits for the GUI thread is never left waiting.
void EnterPreviewLock(TCriticalSection& cs) {
    if (!IsMainThread()) {
        cs.Enter();
        return;
    }
    while (!cs.TryEnter()) CheckSynchronizeWait(1);
}

// ---- Render geometry and the best fit made ahead

TRenderGeometry ComputeRenderGeometry(int32_t w, int32_t h, int32_t vw, int32_t vh, int32_t z, int32_t scrollX,
                                      int32_t scrollY) {
    TRenderGeometry g;
    w = std::max(w, 1);
    h = std::max(h, 1);
    vw = std::max(vw, 1);
    vh = std::max(vh, 1);
    g.Source = TRect{0, 0, w, h};
    if (z <= 0) {
        if (w < vw && h < vh) {
            g.DestWidth = w;
            g.DestHeight = h;
            g.FitPercent = 100;
        } else if (static_cast<double>(vw) / vh > static_cast<double>(w) / h) {
            g.DestHeight = vh;
            g.DestWidth = static_cast<int32_t>(static_cast<int64_t>(w) * vh / h);
            g.FitPercent = static_cast<int32_t>(static_cast<int64_t>(vh) * 100 / h);
        } else {
            g.DestWidth = vw;
            g.DestHeight = static_cast<int32_t>(static_cast<int64_t>(h) * vw / w);
            g.FitPercent = static_cast<int32_t>(static_cast<int64_t>(vw) * 100 / w);
        }
        // A sliver of a picture still shows as one pixel, and its percentage is never 0.
        g.FitPercent = std::max(g.FitPercent, 1);
    } else {
        // One axis: the whole side when the zoomed side fits the view, else the view's worth of
        // picture at the scroll position, kept inside the picture.
        auto axis = [z](int32_t side, int32_t view, int32_t scroll, int32_t& dest, int32_t& from, int32_t& to) {
            const int64_t zoomed = static_cast<int64_t>(z) * side / 100;
            if (zoomed < view) {
                dest = static_cast<int32_t>(zoomed);
                from = 0;
                to = side;
                return;
            }
            dest = view;
            int64_t len = std::clamp<int64_t>(static_cast<int64_t>(view) * 100 / z, 1, side);
            int64_t start = std::clamp<int64_t>(static_cast<int64_t>(std::max(scroll, 0)) * 100 / z, 0, side - len);
            from = static_cast<int32_t>(start);
            to = static_cast<int32_t>(start + len);
        };
        axis(w, vw, scrollX, g.DestWidth, g.Source.Left, g.Source.Right);
        axis(h, vh, scrollY, g.DestHeight, g.Source.Top, g.Source.Bottom);
    }
    g.DestWidth = std::max(g.DestWidth, 1);
    g.DestHeight = std::max(g.DestHeight, 1);
    return g;
}

std::unique_ptr<TBitmap> RenderViewPart(const TBitmap& src, const TRenderGeometry& g) {
    auto n = std::make_unique<TBitmap>();
    n->SetPixelFormat(TPixelFormat::pf24bit);
    n->SetSize(g.DestWidth, g.DestHeight);
    StretchBlt(*n, TRect{0, 0, g.DestWidth, g.DestHeight}, src, g.Source, HALFTONE);
    return n;
}

std::unique_ptr<TBitmap> PaintCopyOf(const TBitmap& fitted) {
    auto paint = std::make_unique<TBitmap>();
    paint->SetPixelFormat(TPixelFormat::pf32bit);
    paint->SetSize(fitted.Width(), fitted.Height());
    const int32_t w = fitted.Width();
    for (int32_t y = 0; y < fitted.Height(); ++y) {
        const uint8_t* from = fitted.ScanLine(y);
        uint8_t* to = paint->ScanLine(y);
        for (int32_t x = 0; x < w; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }
    return paint;
}

bool TFitAhead::SetView(int32_t vw, int32_t vh) {
    std::lock_guard<std::mutex> hold(lock_);
    if (vw == viewW_ && vh == viewH_) return false;
    viewW_ = vw;
    viewH_ = vh;
    dropStale();
    return true;
}

bool TFitAhead::View(int32_t& vw, int32_t& vh) const {
    std::lock_guard<std::mutex> hold(lock_);
    vw = viewW_;
    vh = viewH_;
    return vw > 0 && vh > 0;
}

bool TFitAhead::SetFrame(const std::string& frameName, TFrameAhead compose) {
    std::lock_guard<std::mutex> hold(lock_);
    const bool changed = frameName != frameName_;
    frameName_ = frameName;
    compose_ = frameName.empty() ? nullptr : std::move(compose);
    return changed;
}

bool TFitAhead::Frame(std::string& frameName, TFrameAhead& compose) const {
    std::lock_guard<std::mutex> hold(lock_);
    frameName = frameName_;
    compose = compose_;
    return !frameName.empty() && compose != nullptr;
}

void TFitAhead::PutFramed(const TBitmap* source, int32_t vw, int32_t vh, const std::string& frameName,
                          std::shared_ptr<const TFramedFit> framed) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t k = entryFor(source, vw, vh);
    if (k == entries_.size() || !framed) return;
    entries_[k].Framed = std::move(framed);
    entries_[k].FrameName = frameName;
}

std::shared_ptr<const TFramedFit> TFitAhead::Framed(const TBitmap* source, int32_t vw, int32_t vh,
                                                    const std::string& frameName) const {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t k = entryFor(source, vw, vh);
    if (k == entries_.size() || frameName.empty() || entries_[k].FrameName != frameName) return nullptr;
    return entries_[k].Framed;
}

size_t TFitAhead::entryFor(const TBitmap* source, int32_t vw, int32_t vh) const {
    if (source)
        for (size_t k = 0; k < entries_.size(); ++k) {
            const TEntry& e = entries_[k];
            // The key is compared only while its picture lives: a new picture at a freed one's
            // address is another picture.
            if (e.Key == source && e.Width == vw && e.Height == vh && !e.Source.expired()) return k;
        }
    return entries_.size();
}

TFit TFitAhead::Find(const TBitmap* source, int32_t vw, int32_t vh) const {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t k = entryFor(source, vw, vh);
    return k < entries_.size() ? entries_[k].Fit : TFit{};
}

TFit TFitAhead::Take(const TBitmap* source, int32_t vw, int32_t vh) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t k = entryFor(source, vw, vh);
    if (k == entries_.size()) return {};
    TFit fit = entries_[k].Fit;
    entries_[k].Fit.Paint.reset();
    return fit;
}

void TFitAhead::Put(const TCachedBitmap& source, int32_t vw, int32_t vh, TFit fit) {
    if (!source || !fit) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (vw != viewW_ || vh != viewH_ || vw <= 0 || vh <= 0) return;
    dropStale();
    std::erase_if(entries_, [&](const TEntry& e) { return e.Key == source.get(); });
    entries_.push_back(TEntry{source, source.get(), vw, vh, std::move(fit), nullptr, {}});
    if (entries_.size() > kMaxFits) entries_.erase(entries_.begin(), entries_.end() - kMaxFits);
}

size_t TFitAhead::Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
}

void TFitAhead::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.clear();
}

void TFitAhead::dropStale() {
    std::erase_if(entries_,
                  [this](const TEntry& e) { return e.Source.expired() || e.Width != viewW_ || e.Height != viewH_; });
}

// ---- The owner

namespace {
TViewerState* installedState = nullptr;
}  // namespace

TViewerState::TViewerState()
    : Decoder(std::make_unique<TPipelineDecoder>()), Display(std::make_unique<TNullDisplay>()) {}

TViewerState::~TViewerState() {
    // The workers use the members below them; they end first, serving their hand-overs.
    if (SlidePreviewThread) SlidePreviewThread->StopAndWait();
    SlidePreviewThread.reset();
    if (PreviewThread) PreviewThread->StopAndWait();
    PreviewThread.reset();
    if (installedState == this) installedState = nullptr;
}

void TViewerState::SetDecoder(std::unique_ptr<TPreviewDecoder> decoder) {
    Decoder = decoder ? std::move(decoder) : std::make_unique<TPipelineDecoder>();
}

void TViewerState::SetDisplay(std::unique_ptr<TNavigationDisplay> display) {
    Display = display ? std::move(display) : std::make_unique<TNullDisplay>();
}

void InstallViewerState(TViewerState* state) {
    installedState = state;
}

TViewerState& Viewer() {
    if (!installedState) std::abort();
    return *installedState;
}

namespace {

constexpr uint64_t kMinAvailVirtual = 500000000ull;
constexpr uint64_t kMinTotalVirtual = 1000000000ull;
// A backstop for an idle worker: every change that matters wakes it at once, this only bounds how
// long a missed wake-up could leave it asleep.
constexpr int kIdleWaitMs = 1000;
constexpr int kSlideNapMs = 200;

// Held by navigation while it moves the current index and sets the request, and by the viewer
// worker while it reads the two: a pass sees a step whole or not at all, so it never takes the
// new request for the old index (and decodes a cached picture again) or the reverse.
std::recursive_mutex navLock;

bool usable(const TBitmap* b) {
    return b && !b->Empty() && b->Width() > 0 && b->Height() > 0;
}

int32_t stepIndex(int32_t index, int32_t direction, int32_t count) {
    if (count <= 0) return 0;
    return direction >= 0 ? (index + 1) % count : (index - 1 + count) % count;
}

void resumeWorker(TImagePreviewThread& t) {
    t.ResumeWorker();
}
bool isPaused(const TImagePreviewThread& t) {
    return t.IsPaused();
}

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
void stopWorker(std::unique_ptr<TImagePreviewThread>& worker) {
    if (!worker) return;
    worker->StopAndWait();
    worker.reset();
}

// A viewer worker that ended on its own (an error in its loop) is released before a new one.
void reapViewerWorker() {
    if (Viewer().PreviewThread && Viewer().PreviewThread->Finished()) stopWorker(Viewer().PreviewThread);
}

// Resumes the viewer worker when paused, and wakes it from its idle wait. While a slideshow runs
// the viewer worker stays paused: only one worker decodes at a time.
void nudgeViewer(bool resume) {
    if (!Viewer().PreviewThread) return;
    if (resume && !Viewer().SlidePreviewThread && isPaused(*Viewer().PreviewThread))
        resumeWorker(*Viewer().PreviewThread);
    Viewer().PreviewThread->Wake();
}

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

// ---------------------------------------------------------------- the worker

TImagePreviewThread::TImagePreviewThread(TViewerState& state, uint8_t mode) : state_(state) {
    Mode = mode;
    if (!state_.FileList) state_.FileList = std::make_shared<TImageFileList>();
    if (!state_.PreviewLock) state_.PreviewLock = std::make_shared<TCriticalSection>();
    list_ = state_.FileList;
    lock_ = state_.PreviewLock;
    WorkIndex = list_->GetCurrentIndex();
    Direction = 1;
    LoadedCount = 0;
    FileCount = list_->Count();
    if (Mode == 0) {
        state_.ImageCache.SetLength(FileCount);
        state_.ViewerDirection = 0;
        OnTerminate = [](TThread& t) { static_cast<TImagePreviewThread&>(t).viewerTerminate(); };
    } else {
        state_.SlideCache.SetLength(FileCount);
        state_.SlideDirection = 0;
        OnTerminate = [](TThread& t) { static_cast<TImagePreviewThread&>(t).slideshowTerminate(); };
    }
    const TMemoryStatus ms = state_.Decoder->MemoryStatus();
    if (ms.AvailVirtual < kMinAvailVirtual || ms.TotalVirtual < kMinTotalVirtual) {
        Step = 1;
        LookAhead = 0;
    } else {
        Step = 3;
        LookAhead = 1;
    }
    Window = Step;
    Cap = 2 * Step;
    list_->RequestState = TRequestState::Awaited;
    try {
        state_.Display->WatchFolder();
    } catch (...) {
        LogCurrentException("TImagePreviewThread::TImagePreviewThread");
    }
}

TImagePreviewThread::~TImagePreviewThread() {
    // Execute must have returned, and the end notification run, before the members they use go.
    StopAndWait();
}

void TImagePreviewThread::PauseAndWait() {
    if (!started_ || Finished()) return;
    Suspend();
    Wake();
    while (!Parked() && !Finished()) {
        if (IsMainThread())
            CheckSynchronizeWait(5);
        else
            Sleep(1);
    }
}

void TImagePreviewThread::StopAndWait() {
    Terminate();
    resumeWorker(*this);
    WaitFor();
}

bool TImagePreviewThread::pausePoint() {
    if (Terminated()) return true;
    if (Suspended()) {
        parked_ = true;
        SuspendPoint();
        parked_ = false;
    }
    return Terminated();
}

void TImagePreviewThread::napMs(int ms) {
    const uint32_t end = GetTickCount() + static_cast<uint32_t>(ms);
    while (!Terminated()) {
        const int32_t left = static_cast<int32_t>(end - GetTickCount());
        if (left <= 0) break;
        WaitForSignal(left);
    }
}

void TImagePreviewThread::Execute() {
    if (Terminated()) return;
    LaunchMark("worker");
    if (Mode == 0)
        viewerLoop();
    else
        slideLoop();
}

void TImagePreviewThread::FreeViewerCacheExceptCurrent() {
    // The current picture and the next one in the direction of travel stay: freeing the next one
    // only to decode it again on the following pass would never settle.
    const int32_t c = list_->GetCurrentIndex();
    const bool inRange = c >= 0 && c < FileCount;
    const int32_t next = inRange ? stepIndex(c, Direction, FileCount) : -1;
    for (int32_t i = 0; i < FileCount; ++i) {
        if (i == c || i == next) continue;
        if (state_.ImageCache.IsCached(i)) {
            state_.ImageCache.Free(i);
            --LoadedCount;
        }
    }
    LoadedCount = (inRange ? 1 : 0) + (next != c && next >= 0 && state_.ImageCache.IsCached(next) ? 1 : 0);
}

void TImagePreviewThread::FreeViewerCacheBehind() {
    const int32_t c = list_->GetCurrentIndex();
    int32_t behind = -1;
    if (state_.ViewerDirection >= 0) {
        if (c >= 2) behind = c - 2;
    } else if (c + 2 <= list_->Count() - 1) {
        behind = c + 2;
    }
    if (behind >= 0 && state_.ImageCache.IsCached(behind)) {
        state_.ImageCache.Free(behind);
        --LoadedCount;
        freedBehind_ = behind;
        freedBehindOf_ = c;
    }
}

void TImagePreviewThread::FreeSlideCacheExceptCurrent() {
    const int32_t c = state_.SlideIndex;
    for (int32_t i = 0; i < FileCount; ++i) {
        if (i == c) continue;
        if (state_.SlideCache.IsCached(i)) {
            state_.SlideCache.Free(i);
            --LoadedCount;
        }
    }
    LoadedCount = (c >= 0 && c < FileCount) ? 1 : 0;
}

std::unique_ptr<TBitmap> TImagePreviewThread::loadPreviewImage(int32_t index, TRequestState request, bool& attempted) {
    TImageFileList& list = *list_;
    TPreviewDecoder& decoder = *state_.Decoder;
    const std::string name = list.FileName(index);
    attempted = false;
    std::unique_ptr<TBitmap> result;
    try {
        // Taken before the file is read: a change made during the decode makes the stamp differ.
        list.SetStamp(index, FileIdentityOf(name));
        // One open of the file serves the type test, the decode and the window's later question
        // for the type. The type test reads the file too: a file it cannot read (one of a single
        // byte, say) is a decode that failed, marked so and not read again.
        attempted = true;
        const TPictureRead read = decoder.Open(name);
        const std::string type = decoder.TypeOf(read);
        if (read.Typed) list.SetImageType(index, type);
        const bool gif = FormatOfExt(type) == ioGIF;
        if (gif) {
            list.SetStatus(index, TImageFileList::stGif);
            // A GIF that is not awaited is left for the GIF road, which animates it once current.
            if (request != TRequestState::Awaited) {
                attempted = false;
                return nullptr;
            }
        }
        bool full = list.GetFullFlag(index);
        LaunchMark("decode-start");
        std::unique_ptr<TBitmap> decoded = decoder.LoadOpened(read, full);
        LaunchMark("decode-end");
        list.SetFullFlag(index, full);
        if (gif) {
            // The GIF holder and CurrentBitmap belong to the GUI thread.
            Synchronize([&] {
                if (Terminated()) return;
                std::unique_ptr<TBitmap> frame = decoder.GifFrame(false);
                AssignBitmap(decoded, frame.get());
                if (frame) state_.CurrentBitmap = std::move(frame);
            });
        }
        if (usable(decoded.get())) result = std::move(decoded);
    } catch (...) {
        LogCurrentException("TImagePreviewThread::loadPreviewImage", name);
        result.reset();
    }
    return result;
}

void TImagePreviewThread::handOverLoaded(int32_t index) {
    Synchronize([this, index] {
        try {
            // A worker told to end hands nothing over: its folder is being closed or replaced.
            if (Terminated()) return;
            TImageFileList& list = *list_;
            // The user may have moved on while the picture was decoded; the newer request stands.
            if (list.GetCurrentIndex() != index || list.RequestState != TRequestState::Awaited) return;
            if (list.GetStatus(index) != TImageFileList::stGif) {
                state_.CurrentBitmap.Share(state_.ImageCache.Get(index));
            }
            state_.FullSizeLoaded = list.GetFullFlag(index);
            list.RequestState = TRequestState::Shown;
            LaunchMark("handover");
            state_.Display->ShowLoaded();
        } catch (...) {
            LogCurrentException("TImagePreviewThread::handOverLoaded");
        }
    });
}

bool TImagePreviewThread::fitAhead(int32_t c) {
    int32_t vw = 0;
    int32_t vh = 0;
    if (!Fits.View(vw, vh) || FileCount < 2) return false;
    const int32_t i = stepIndex(c, Direction, FileCount);
    if (list_->GetStatus(i) != TImageFileList::stNotDecoded) return false;
    const TCachedBitmap source = state_.ImageCache.Get(i);
    if (!source || source.get() == unfitted_) return false;
    if (const TFit made = Fits.Find(source.get(), vw, vh)) return frameAhead(source, made, i, vw, vh);
    const TRenderGeometry g = ComputeRenderGeometry(source->Width(), source->Height(), vw, vh, 0, 0, 0);
    TFit fit;
    try {
        // The window asks for the file's type when it shows the picture: known since the decode's
        // read, or read now, the step finds it known.
        list_->ImageType(i);
        std::unique_ptr<TBitmap> fitted = RenderViewPart(*source, g);
        fit.Paint = PaintCopyOf(*fitted);
        fit.Fitted = std::move(fitted);
    } catch (...) {
        // The step renders the picture itself then, as it would without a fit; the worker does not
        // try this picture again.
        LogCurrentException("TImagePreviewThread::fitAhead", list_->FileName(i));
        unfitted_ = source.get();
        return false;
    }
    LaunchMark("fitted-ahead");
    Fits.Put(source, vw, vh, std::move(fit));
    return true;
}

bool TImagePreviewThread::frameAhead(const TCachedBitmap& source, const TFit& fit, int32_t index, int32_t vw,
                                     int32_t vh) {
    std::string frameName;
    TFitAhead::TFrameAhead compose;
    if (!Fits.Frame(frameName, compose) || Fits.Framed(source.get(), vw, vh, frameName)) return false;
    if (source.get() == unframed_ && frameName == unframedWith_) return false;
    std::shared_ptr<const TFramedFit> framed;
    try {
        framed = compose(*fit.Fitted, list_->FileName(index), frameName, vw, vh);
    } catch (...) {
        LogCurrentException("TImagePreviewThread::frameAhead", list_->FileName(index));
    }
    if (!framed) {
        unframed_ = source.get();
        unframedWith_ = frameName;
        return false;
    }
    Fits.PutFramed(source.get(), vw, vh, frameName, std::move(framed));
    return true;
}

void TImagePreviewThread::handOverError(int32_t index) {
    Synchronize([this, index] {
        try {
            if (Terminated()) return;
            TImageFileList& list = *list_;
            if (list.GetCurrentIndex() != index || list.RequestState != TRequestState::Awaited) return;
            list.RequestState = TRequestState::Shown;
            state_.Display->ShowLoadError();
        } catch (...) {
            LogCurrentException("TImagePreviewThread::handOverError");
        }
    });
}

TImagePreviewThread::TViewerPass TImagePreviewThread::planPass(int32_t c, TRequestState request, int32_t startWork) {
    TImageFileList& list = *list_;
    TViewerPass pass;
    pass.Work = (startWork >= 0 && startWork < FileCount) ? startWork : c;
    if (request == TRequestState::Awaited && state_.ImageCache.IsCached(c) &&
        list.GetStatus(c) == TImageFileList::stNotDecoded) {
        // The user stepped onto a picture while it was being decoded ahead: it is in the cache
        // now, and the waiting display gets it (the hand-over checks again that it is still
        // wanted).
        handOverLoaded(c);
        pass.HandedOver = true;
        pass.Progress = true;
    } else if (!state_.ImageCache.IsCached(c) && list.GetStatus(c) == TImageFileList::stNotDecoded) {
        pass.Work = c;
        pass.Load = true;
    } else if (request == TRequestState::Awaited && list.GetStatus(c) == TImageFileList::stGif) {
        pass.Work = c;
        pass.Load = true;
    } else if (state_.ImageCache.IsCached(pass.Work)) {
        // Cached already: advance.
    } else if (LoadedCount >= Window) {
        const int32_t before = LoadedCount;
        if (LoadedCount < Cap)
            FreeViewerCacheBehind();
        else
            FreeViewerCacheExceptCurrent();
        pass.Progress = LoadedCount != before;
        pass.Work = c;
        if (request == TRequestState::Awaited) {
            pass.Load = true;
        } else {
            const int32_t next = stepIndex(c, Direction, FileCount);
            if (!state_.ImageCache.IsCached(next)) {
                pass.Work = next;
                pass.Load = true;
            }
        }
    } else {
        pass.Load = true;
    }
    return pass;
}

bool TImagePreviewThread::decodePass(int32_t w, int32_t c, TRequestState request, bool& progress) {
    TImageFileList& list = *list_;
    const int32_t status = list.GetStatus(w);
    if (status == TImageFileList::stNotDecoded || status == TImageFileList::stGif) {
        bool attempted = false;
        std::unique_ptr<TBitmap> b = loadPreviewImage(w, request, attempted);
        // Told to end during the decode: the result is dropped, nothing shared is touched.
        if (Terminated()) return false;
        if (!attempted) return true;
        progress = true;
        ++LoadedCount;
        // Awaited: the picture the user is waiting for now, which may have become the current one
        // while it was decoded.
        bool awaited = false;
        {
            std::lock_guard<std::recursive_mutex> nav(navLock);
            awaited = list.RequestState == TRequestState::Awaited && w == list.GetCurrentIndex();
        }
        if (!b) {
            list.SetStatus(w, TImageFileList::stFailed);
            if (awaited) handOverError(w);
        } else {
            state_.ImageCache.Put(w, TCachedBitmap(std::move(b)));
            if (awaited) handOverLoaded(w);
        }
        return !Terminated();
    }
    if (status == TImageFileList::stFailed && w == c && request == TRequestState::Awaited) {
        // An awaited picture that failed before (the request came back after a slideshow) is
        // reported, not left waiting.
        handOverError(w);
        progress = true;
    }
    return true;
}

void TImagePreviewThread::viewerLoop() {
    TImageFileList& list = *list_;
    // Passes in a row that changed nothing; after enough of them every index the walk can reach
    // has been looked at, and the worker sleeps until navigation wakes it.
    int32_t idlePasses = 0;
    while (!Terminated()) {
        if (pausePoint()) return;
        ++Passes;
        if (FileCount <= 0) {
            Suspend();
            if (pausePoint()) return;
            continue;
        }
        int32_t c = 0;
        TRequestState request = TRequestState::Initial;
        {
            std::lock_guard<std::recursive_mutex> nav(navLock);
            c = list.GetCurrentIndex();
            request = list.RequestState;
        }
        if (c < 0 || c >= FileCount) {
            WaitForSignal(kIdleWaitMs);
            continue;
        }
        const int32_t vd = state_.ViewerDirection;
        if (vd != 0) Direction = vd;
        // The next picture's fit comes before further decodes: the next step wants its picture
        // fitted, a picture two steps further on only decoded. An awaited picture comes first.
        if (request != TRequestState::Awaited && fitAhead(c)) {
            idlePasses = 0;
            continue;
        }
        const int32_t startWork = WorkIndex;
        TViewerPass pass = planPass(c, request, startWork);
        if (pass.HandedOver && Terminated()) return;
        if (pass.Load && !freedBehindCurrent(pass.Work, c) && !decodePass(pass.Work, c, request, pass.Progress))
            return;

        // The GUI thread may have pointed WorkIndex elsewhere during the pass; its choice stands.
        int32_t expected = startWork;
        WorkIndex.compare_exchange_strong(expected, stepIndex(pass.Work, Direction, FileCount));

        if (pass.Progress) {
            idlePasses = 0;
        } else if (++idlePasses > 2 * FileCount + 2) {
            idlePasses = 0;
            if (!Suspended()) WaitForSignal(kIdleWaitMs);
        }
    }
}

std::unique_ptr<TBitmap> TImagePreviewThread::loadSlideImage(int32_t index) {
    TImageFileList& list = *list_;
    TPreviewDecoder& decoder = *state_.Decoder;
    const std::string name = list.FileName(index);
    std::unique_ptr<TBitmap> result;
    try {
        const TPictureRead read = decoder.Open(name);
        const std::string type = decoder.TypeOf(read);
        if (read.Typed) list.SetImageType(index, type);
        const bool gif = FormatOfExt(type) == ioGIF;
        if (gif) list.SetStatus(index, TImageFileList::stGif);
        bool full = list.GetFullFlag(index);
        std::unique_ptr<TBitmap> decoded = decoder.LoadOpened(read, full);
        list.SetFullFlag(index, full);
        if (gif) {
            std::unique_ptr<TBitmap> frame = decoder.GifFrame(true);
            AssignBitmap(decoded, frame.get());
        }
        if (usable(decoded.get())) result = std::move(decoded);
    } catch (...) {
        LogCurrentException("TImagePreviewThread::loadSlideImage", name);
        result.reset();
    }
    return result;
}

void TImagePreviewThread::slideLoop() {
    TImageFileList& list = *list_;
    TCriticalSection& lock = *lock_;
    while (!Terminated()) {
        if (pausePoint()) return;
        const int32_t startWork = WorkIndex;
        int32_t w = startWork;
        if (w < 0 || w >= FileCount) {
            napMs(kSlideNapMs);
            continue;
        }
        {
            std::unique_lock<TCriticalSection> hold(lock);
            if (LoadedCount >= FileCount) {
                hold.unlock();
                Suspend();
                if (pausePoint()) return;
                continue;
            }
            const int32_t sd = state_.SlideDirection;
            if (sd != 0) Direction = sd;
        }
        bool advanceOnly = state_.SlideCache.IsCached(w);
        if (!advanceOnly) {
            std::unique_lock<TCriticalSection> hold(lock);
            if (LoadedCount >= Window) {
                hold.unlock();
                Suspend();
                if (pausePoint()) return;
                hold.lock();
                if (LoadedCount < Cap)
                    Window += Step;
                else
                    FreeSlideCacheExceptCurrent();
                w = state_.SlideIndex;
                advanceOnly = true;
            }
        }
        if (!advanceOnly) {
            // The lock is held through the decode: the slideshow steps never decode meanwhile.
            std::unique_lock<TCriticalSection> hold(lock);
            if (list.GetStatus(w) == TImageFileList::stNotDecoded) {
                std::unique_ptr<TBitmap> b = loadSlideImage(w);
                if (Terminated()) return;
                ++LoadedCount;
                if (b)
                    state_.SlideCache.Put(w, TCachedBitmap(std::move(b)));
                else
                    list.SetStatus(w, TImageFileList::stFailed);
            }
        }
        int32_t expected = startWork;
        WorkIndex.compare_exchange_strong(expected, stepIndex(w, Direction, FileCount));
        napMs(kSlideNapMs);
    }
}

void TImagePreviewThread::viewerTerminate() {
    try {
        state_.ImageCache.Clear();
        // Only this worker's folder state goes: a list or lock made after it stays.
        if (state_.FileList == list_) state_.FileList.reset();
        if (state_.PreviewLock == lock_) state_.PreviewLock.reset();
    } catch (...) {
        LogCurrentException("TImagePreviewThread::viewerTerminate");
    }
}

void TImagePreviewThread::slideshowTerminate() {
    try {
        state_.SlideCache.Clear();
    } catch (...) {
        LogCurrentException("TImagePreviewThread::slideshowTerminate");
    }
}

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
