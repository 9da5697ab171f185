#include "viewer/ImagePreviewThread.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "imageio/pxformatreg.h"
#include "platform/classes/sysutils.h"
#include "platform/system/faultlog.h"
#include "platform/system/launchtrace.h"
#include "viewer/previewShared.h"

namespace zv {

using namespace preview;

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

namespace {

// GIF opens kept ahead: the direction of travel rarely passes more GIFs than this before one is
// awaited, and each holds a file descriptor.
constexpr size_t kGifOpensKept = 4;

}  // namespace

void TImagePreviewThread::keepGifOpen(TPictureRead read, const TFileIdentity& stamp) {
    if (!read.File) return;
    std::erase_if(gifsOpenAhead_, [&](const TGifOpenAhead& g) { return g.Read.FileName == read.FileName; });
    if (gifsOpenAhead_.size() >= kGifOpensKept) gifsOpenAhead_.erase(gifsOpenAhead_.begin());
    gifsOpenAhead_.push_back(TGifOpenAhead{std::move(read), stamp});
}

TPictureRead TImagePreviewThread::openPicture(const std::string& name, const TFileIdentity& stamp) {
    const auto kept = std::find_if(gifsOpenAhead_.begin(), gifsOpenAhead_.end(),
                                   [&](const TGifOpenAhead& g) { return g.Read.FileName == name; });
    if (kept != gifsOpenAhead_.end()) {
        TGifOpenAhead g = std::move(*kept);
        gifsOpenAhead_.erase(kept);
        // A file changed or replaced since is opened again.
        if (stamp.Exists() && g.Stamp == stamp) return std::move(g.Read);
    }
    return state_.Decoder->Open(name);
}

std::unique_ptr<TBitmap> TImagePreviewThread::loadPreviewImage(int32_t index, TRequestState request, bool& attempted) {
    TImageFileList& list = *list_;
    TPreviewDecoder& decoder = *state_.Decoder;
    const std::string name = list.FileName(index);
    attempted = false;
    std::unique_ptr<TBitmap> result;
    // A GIF found so on an earlier pass waits for the GIF road until it is awaited, without being
    // opened again on every pass meanwhile.
    if (list.GetStatus(index) == TImageFileList::stGif && request != TRequestState::Awaited) return result;
    try {
        // Taken before the file is read: a change made during the decode makes the stamp differ.
        const TFileIdentity stamp = FileIdentityOf(name);
        list.SetStamp(index, stamp);
        // One open of the file serves the type test, the decode and the window's later question
        // for the type. The type test reads the file too: a file it cannot read (one of a single
        // byte, say) is a decode that failed, marked so and not read again.
        attempted = true;
        TPictureRead read = openPicture(name, stamp);
        const std::string type = decoder.TypeOf(read);
        if (read.Typed) list.SetImageType(index, type);
        const bool gif = FormatOfExt(type) == ioGIF;
        if (gif) {
            list.SetStatus(index, TImageFileList::stGif);
            // A GIF that is not awaited is left for the GIF road, which animates it once current,
            // from this open.
            if (request != TRequestState::Awaited) {
                keepGifOpen(std::move(read), stamp);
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
        if (pass.Load && !freedBehindCurrent(pass.Work, c) && !decodePass(pass.Work, c, request, pass.Progress)) return;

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

}  // namespace zv
