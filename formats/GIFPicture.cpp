/*
 * Holds a GIF's frames, header and cached bitmaps, reads and copies them, and draws either one
 * still frame or a running animation. A screen animation normally plays into cachedBitmap_, which
 * later draws copy to the canvas; with poPaintOnCanvas the painter works on the canvas itself.
 * Threaded painters outlive the call that starts them, so the code that drops frames or bitmaps
 * first asks them to stop and waits. painterLock_ guards the painter list, bitmapLock_ the
 * palettes and frame bitmaps, and noteLock_ the partial note; waits for a painter to stop happen
 * outside painterLock_ so that it can detach itself.
 */
#include "formats/GIFPicture.h"

#include <algorithm>

#include "formats/GIFBlocks.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/stretch.h"

namespace zv {

using namespace gifio;

namespace {

// Waits on the GUI thread serving synchronized calls, elsewhere by sleeping briefly.
void serveOrYield() {
    // A threaded painter reaches the GUI thread through synchronized calls, so a GUI thread that
    // merely slept here would keep the painter it waits for from ending.
    if (IsMainThread()) {
        if (!CheckSynchronize()) CheckSynchronizeWait(5);
    } else {
        Sleep(1);
    }
}

}  // namespace

void RegisterGIFPictureFormat() {
    RegisterFileFormat("GIF", "GIF Image", GraphicClassOf<TGIFPicture>());
}

// ---- the picture

TGIFPicture::TGIFPicture() : images_(this), header_(this) {}

TGIFPicture::~TGIFPicture() {
    StopPainters();
    {
        std::lock_guard<std::recursive_mutex> lk(painterLock_);
        // Painters still listed after StopPainters are unthreaded ones playing inside a caller;
        // they must not keep a pointer to a picture that is going away.
        for (TGIFPainter* p : painters_) p->image_ = nullptr;
        painters_.clear();
        screenPainter_ = nullptr;
    }
    Clear();
}

void TGIFPicture::Clear() {
    // Comes first because painters read the frames and the header that the next steps drop.
    StopPainters();
    cachedBitmap_.reset();
    images_.Clear();
    header_.Clear();
    header_.UpdatePackedFields();
    // cachedBitmap_ is already gone, so SetPalette finds nothing out of date and raises no
    // OnChange from here.
    SetPalette(nullptr);
    pixelsLoaded_ = 0;
    dataBlock_.reset();
    std::lock_guard<std::recursive_mutex> lk(bitmapLock_);
    conversionPixels_.reset();
    conversionCapacity_ = 0;
}

void TGIFPicture::SetWidth(int32_t value) {
    // The header stores the size in 16 bits; a request for 70000 becomes 65535 instead of wrapping
    // to 4464.
    value = std::clamp(value, 0, 65535);
    for (int32_t i = 0; i < images_.GetCount(); ++i) {
        const TGIFSubImage& f = images_.GetImage(i);
        // The right edge counts: a frame with Left 10 and Width 100 passes at a width of 110 and
        // is reported at 109. The check precedes the change of the header.
        if (int32_t(f.descriptor_.Left) + f.descriptor_.Width > value)
            gifError("Image width too small for contained frames");
    }
    if (value != header_.Width) {
        header_.Width = static_cast<uint16_t>(value);
        FreeBitmap();
        Changed(this);
    }
}

void TGIFPicture::SetHeight(int32_t value) {
    value = std::clamp(value, 0, 65535);
    for (int32_t i = 0; i < images_.GetCount(); ++i) {
        const TGIFSubImage& f = images_.GetImage(i);
        if (int32_t(f.descriptor_.Top) + f.descriptor_.Height > value)
            gifError("Image height too small for contained frames");
    }
    if (value != header_.Height) {
        header_.Height = static_cast<uint16_t>(value);
        FreeBitmap();
        Changed(this);
    }
}

// The deepest of the global map and the frames decides: a 4-bit global map with one 8-bit frame
// gives 8.
int32_t TGIFPicture::GetBitsPerPixel() const {
    int32_t bpp = header_.ColorMap.GetBitsPerPixel();
    for (int32_t i = 0; i < images_.GetCount(); ++i) bpp = std::max(bpp, images_.GetImage(i).GetBitsPerPixel());
    return bpp;
}

void TGIFPicture::SetPaintOptions(TGIFPaintOptions value) {
    // Setting the same options again neither interrupts a running animation nor raises OnChange.
    if (value == paintOptions_) return;
    stopDrawPainter();
    paintOptions_ = value;
    // GetPalette chooses by DoDither, which reads paintOptions_, so the palettes are dropped only
    // after the new set is stored.
    ResetPalettes();
    Changed(this);
}

void TGIFPicture::SetAnimate(bool value) {
    SetPaintOptions(value ? TGIFPaintOptions(paintOptions_ | poAnimate) : TGIFPaintOptions(paintOptions_ & ~poAnimate));
}

bool TGIFPicture::DoDither() const {
    // poDither alone always dithers; together with poDitherOnPaletteDisplay it dithers only while
    // PaletteDisplay is set.
    return (paintOptions_ & poDither) && (!(paintOptions_ & poDitherOnPaletteDisplay) || PaletteDisplay);
}

void TGIFPicture::ResetPalettes() {
    // Runs before bitmapLock_ is taken: it may wait for a painter thread, and that thread needs
    // the lock to make its frame bitmaps.
    FreeBitmap();
    {
        std::lock_guard<std::recursive_mutex> lk(bitmapLock_);
        imagePalette_ = nullptr;
        for (int32_t i = 0; i < images_.GetCount(); ++i) {
            TGIFSubImage& f = images_.GetImage(i);
            f.bitmap_.reset();
            f.palette_ = nullptr;
        }
    }
    // A lone frame's local map moves up to become the global one, so the frame then has no map of
    // its own and relies on the picture's.
    if (header_.ColorMap.Count() == 0 && images_.GetCount() == 1) {
        TGIFSubImage& f = images_.GetImage(0);
        header_.ColorMap.Assign(f.colorMap_);
        f.colorMap_.Clear();
    }
}

// Takes the first that applies: the palette already held, the web palette when dithering, the
// global map, the first frame's palette. The lock is recursive because the frame may call back
// into this method.
TGIFPalette TGIFPicture::GetPalette() {
    std::lock_guard<std::recursive_mutex> lk(bitmapLock_);
    // A frame without a local map asks the image, which may ask that same frame again.
    if (paletteBusy_) return nullptr;
    paletteBusy_ = true;
    // Clears the flag on every way out, exceptions included; left set, it would make all later
    // calls answer nullptr.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{paletteBusy_};
    if (imagePalette_) return imagePalette_;
    if (DoDither()) {
        imagePalette_ = GifCreateWebPalette();
        return imagePalette_;
    }
    if (header_.ColorMap.Count() > 0) {
        imagePalette_ = header_.ColorMap.ExportPalette();
        return imagePalette_;
    }
    // Not stored in imagePalette_, so the frame is asked again on the next call.
    if (images_.GetCount() > 0) return images_.GetImage(0).GetPalette();
    return nullptr;
}

void TGIFPicture::SetPalette(TGIFPalette palette) {
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> lk(bitmapLock_);
        if (palette == imagePalette_) return;
        imagePalette_ = std::move(palette);
        // A whole-image bitmap that copied a frame's palette is out of date.
        changed = cachedBitmap_ && !cachedBitmap_->Palette().empty();
    }
    // Done after the lock is released, since FreeBitmap may wait for a painter and OnChange runs
    // the owner's code.
    if (changed) {
        FreeBitmap();
        PaletteModified = true;
        Changed(this);
    }
}

TBitmap* TGIFPicture::GetBitmap() {
    if (Empty()) return nullptr;
    // While an animation plays this is the painter's own target, so the caller gets whatever was
    // drawn last. The picture keeps ownership, and the pointer dies with the next FreeBitmap.
    if (!cachedBitmap_) {
        auto bmp = std::make_unique<TBitmap>();
        TGIFSubImage& f = images_.GetImage(0);
        // A first frame that covers the whole logical screen is copied as it is, palette included;
        // any other is drawn on a 24-bit bitmap of the screen's size.
        if (f.descriptor_.Left == 0 && f.descriptor_.Top == 0 && f.descriptor_.Width == header_.Width &&
            f.descriptor_.Height == header_.Height) {
            bmp->Assign(f.GetBitmap());
        } else {
            bmp->SetPixelFormat(TPixelFormat::pf24bit);
            bmp->SetSize(header_.Width, header_.Height);
            f.StretchDraw(bmp->Canvas(), Rect(0, 0, header_.Width, header_.Height), false, false);
        }
        cachedBitmap_ = std::move(bmp);
    }
    return cachedBitmap_.get();
}

void TGIFPicture::FreeBitmap() {
    // The painter may be drawing on cachedBitmap_, so it is stopped before the bitmap goes;
    // stopDrawPainter drops the bitmap itself.
    if (ScreenPainter())
        stopDrawPainter();
    else
        cachedBitmap_.reset();
}

void TGIFPicture::AssignTo(TBitmap& dest) {
    if (TBitmap* b = GetBitmap())
        dest.Assign(*b);
    else
        dest.FreeImage();
}

void TGIFPicture::Warning(const void* sender, int32_t severity, const std::string& message) const {
    if (OnNotice) OnNotice(sender, severity, message);
}

void TGIFPicture::Progress(const void* sender, TProgressStage stage, int32_t percent, bool redraw, const TRect& rect,
                           const std::string& message) const {
    if (OnProgress) OnProgress(sender, stage, percent, redraw, rect, message);
}

void TGIFPicture::Changed(const void* sender) const {
    if (OnChange) OnChange(sender);
}

bool TGIFPicture::AnyFrameHasPixels() const {
    for (int32_t i = 0; i < images_.GetCount(); ++i)
        if (!images_.GetImage(i).GetEmpty()) return true;
    return false;
}

TDecodeFailure TGIFPicture::PartialNote() const {
    std::lock_guard<std::mutex> lk(noteLock_);
    return Context.Partial;
}

void TGIFPicture::keepShortFrame(int64_t got, int64_t pixels, int64_t separator) {
    // Only a real shortage is noted: 90 of 100 pixels is, 100 of 100 is not.
    if (got >= pixels) return;
    std::lock_guard<std::mutex> lk(noteLock_);
    GifKeepShortFrame(&Context, got, pixels, false, separator);
}

void TGIFPicture::keepRepairedFrame(int64_t at, int64_t pixels, int64_t separator) {
    std::lock_guard<std::mutex> lk(noteLock_);
    GifKeepRepairedFrame(&Context, at, pixels, separator);
}

void TGIFPicture::Assign(const TGraphic& source) {
    // Without this, Clear would empty the source before it was copied.
    if (&source == this) return;
    const auto* g = dynamic_cast<const TGIFPicture*>(&source);
    if (!g) {
        Clear();
        Add(source);
        return;
    }
    Clear();
    // The source's handlers serve for the length of the copy; success and failure both leave these
    // two unset here, unlike the animation handlers copied below.
    OnProgress = g->OnProgress;
    OnNotice = g->OnNotice;
    try {
        Progress(this, TProgressStage::psStarting, 0, false, TRect{}, "Copying...");
        header_.Assign(g->header_);
        ThreadPriority = g->ThreadPriority;
        BackgroundOverride = g->BackgroundOverride;
        paintOptions_ = g->paintOptions_;
        Reduction = g->Reduction;
        Diffusion = g->Diffusion;
        StillFrame = g->StillFrame;
        OnAnimationStart = g->OnAnimationStart;
        OnBeforeFrame = g->OnBeforeFrame;
        OnAfterFrame = g->OnAfterFrame;
        OnLoop = g->OnLoop;
        OnAnimationEnd = g->OnAnimationEnd;
        const int32_t n = g->images_.GetCount();
        for (int32_t i = 0; i < n; ++i) {
            // Each frame is created with this picture as its owner, then filled from the source's
            // frame.
            auto f = std::make_unique<TGIFSubImage>(*this);
            f->Assign(g->images_.GetImage(i));
            images_.Add(std::move(f));
            // With three frames the reports are 33, 66 and 100; n is not zero inside the loop.
            Progress(this, TProgressStage::psRunning, (i + 1) * 100 / n, false, TRect{}, "Copying...");
        }
        FreeBitmap();
        Changed(this);
        Progress(this, TProgressStage::psEnding, 100, true, TRect{}, "Copying...");
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, TRect{}, "Copying...");
        OnProgress = nullptr;
        OnNotice = nullptr;
        throw;
    }
    OnProgress = nullptr;
    OnNotice = nullptr;
}

void TGIFPicture::LoadFromStream(TStream& stream) {
    readStream(stream, nullptr);
}

void TGIFPicture::ReadFrames(TStream& stream, const std::function<void(const TGIFSubImage&)>& onFrame) {
    readStream(stream, &onFrame);
}

// Serves both LoadFromStream, with no sink, and ReadFrames, whose callback frames find through
// frameSink_.
void TGIFPicture::readStream(TStream& stream, const std::function<void(const TGIFSubImage&)>* onFrame) {
    Progress(this, TProgressStage::psStarting, 0, false, TRect{}, "Loading...");
    Clear();
    {
        std::lock_guard<std::mutex> lk(noteLock_);
        Context.ClearOutcome();
    }
    const int64_t start = stream.GetPosition();
    frameSink_ = onFrame;
    // onFrame points at an argument of the caller, so the sink must be cleared on every way out;
    // the spare pixel buffer goes with it.
    struct SinkReset {
        TGIFPicture& gif;
        ~SinkReset() {
            gif.frameSink_ = nullptr;
            gif.sparePixels_.reset();
            gif.spareSize_ = 0;
        }
    } sinkReset{*this};
    try {
        BufferedReader in(stream);
        header_.LoadFromStream(in);
        // Every drawing of the picture is made on its logical screen: one past the pixel budget
        // could never be drawn, however small its frames.
        if (int64_t(header_.Width) * header_.Height > Context.Limits.PixelBudget)
            throw EInvalidGraphic(Format("GIF image's logical screen of %d x %d pixels is too large",
                                         int32_t(header_.Width), int32_t(header_.Height)));
        images_.LoadFromStream(in);
        uint8_t b;
        // A wrong trailer byte is only a warning, and a file that ends without one passes
        // silently.
        if (readByte(in, b) && b != ';') Warning(this, 1, "Invalid Image trailer");
        // The buffered reader may have read ahead, so the stream is set to just behind the bytes
        // the GIF used.
        stream.Seek(in.GetPosition(), soBeginning);
        // The frames hold the block their data lie in; the next reading starts a block of its own.
        dataBlock_.reset();
    } catch (...) {
        dataBlock_.reset();
        // A failed reading leaves the stream where the GIF began, so the caller can try something
        // else on it.
        stream.Seek(start, soBeginning);
        Progress(this, TProgressStage::psEnding, 0, true, TRect{}, "Loading...");
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, true, TRect{}, "Loading...");
}

// ---- painting

void TGIFPicture::Draw(TCanvas& canvas, const TRect& rect) const {
    // Painting is an operation of the graphic interface, which takes the picture as constant; it
    // starts painters and keeps the whole-image bitmap, so it works on the object itself.
    const_cast<TGIFPicture*>(this)->drawImpl(canvas, rect);
}

void TGIFPicture::paintCached(TCanvas& canvas, const TRect& rect) {
    if (!cachedBitmap_ || cachedBitmap_->Empty()) return;
    const TBitmap& b = *cachedBitmap_;
    if (paintOptions_ & poTile) {
        forEachTile(rect, 0, 0, header_.Width, header_.Height, [&](int32_t x, int32_t y) {
            // Tiles keep the bitmap's own size, so no smoothing mode is needed; only the untiled
            // branch scales, in the canvas's mode.
            StretchBlt(canvas.Bitmap(), Bounds(x, y, b.Width(), b.Height()), b, Rect(0, 0, b.Width(), b.Height()),
                       COLORONCOLOR);
        });
    } else {
        StretchBlt(canvas.Bitmap(), rect, b, Rect(0, 0, b.Width(), b.Height()), canvas.StretchMode);
    }
}

void TGIFPicture::newCachedBitmap() {
    // Releasing the old bitmap first avoids holding two at once, and a failed allocation leaves no
    // bitmap rather than a stale one.
    cachedBitmap_.reset();
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetPixelFormat(TPixelFormat::pf24bit);
    bmp->SetSize(header_.Width, header_.Height);
    cachedBitmap_ = std::move(bmp);
}

void TGIFPicture::drawImpl(TCanvas& canvas, const TRect& rect) {
    // The wait below serves synchronized calls, and an OnChange handler among them may draw the
    // picture again; that nested call returns at once.
    if (drawBusy_ || Empty()) return;
    drawBusy_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{drawBusy_};
    const TGIFPaintOptions opts = paintOptions_;
    if (images_.GetCount() == 1 || !(opts & poAnimate)) {
        // An index out of range falls back to the first frame: in a picture of 5, both -1 and 7
        // show frame 0.
        const int32_t i = StillFrame >= 0 && StillFrame < images_.GetCount() ? StillFrame : 0;
        images_.GetImage(i).StretchDraw(canvas, rect, (opts & poTransparent) != 0, (opts & poTile) != 0);
        return;
    }
    // Once a painter has its bitmap, drawing is just a copy of its current state, at any rectangle
    // or canvas.
    if (cachedBitmap_ && !(opts & poPaintOnCanvas)) {
        paintCached(canvas, rect);
        return;
    }
    std::lock_guard<std::recursive_mutex> lk(painterLock_);
    // Painting on the canvas again at the same place leaves the running painter alone; another
    // canvas or rectangle replaces it.
    if (screenPainter_ && &screenPainter_->Canvas() == &canvas && screenPainter_->Rect() == rect) return;
    stopDrawPainter();
    TCanvas* target = &canvas;
    TRect targetRect = rect;
    if (!(opts & poPaintOnCanvas)) {
        newCachedBitmap();
        // The canvas's present content, scaled to the logical screen, becomes the backdrop that
        // transparent parts of the frames let through.
        StretchBlt(*cachedBitmap_, Rect(0, 0, header_.Width, header_.Height), canvas.Bitmap(), rect, COLORONCOLOR);
        target = &cachedBitmap_->Canvas();
        targetRect = Rect(0, 0, header_.Width, header_.Height);
    }
    // A threaded painter comes back suspended and starts here; an unthreaded one has already
    // played to its end and gives nullptr.
    if (TGIFPainter* p = startPainter(*target, opts, targetRect, true)) p->Restart();
    if (!(opts & poPaintOnCanvas)) {
        // Waits for the first frame so that the copy below does not show the bare backdrop. The
        // pointer is read anew each turn because the painter may end while calls are served.
        for (;;) {
            TGIFPainter* p = screenPainter_;
            if (!p || p->Terminated() || p->FirstShown()) break;
            serveOrYield();
        }
        paintCached(canvas, rect);
    }
}

TGIFPainter* TGIFPicture::startPainter(TCanvas& canvas, TGIFPaintOptions options, const TRect& rect, bool screen) {
    if (Empty() || rect.IsEmpty()) {
        if (screen) screenPainter_ = nullptr;
        return nullptr;
    }
    // A single frame has nothing to time, so it is painted at once inside the caller.
    if (images_.GetCount() == 1) options = TGIFPaintOptions(options & ~(poThreaded | poAnimate));
    auto* p = new TGIFPainter(*this, canvas, rect, options);
    {
        std::lock_guard<std::recursive_mutex> lk(painterLock_);
        // Listed before it runs, so that StopPainters called from one of its event handlers
        // reaches it.
        painters_.push_back(p);
        if (screen) screenPainter_ = p;
    }
    if (p->Threaded()) return p;
    // Without a thread the painter plays inside the caller and passes its exception on.
    p->run();
    p->painterEnded();
    // The exception is taken out before the painter is deleted and rethrown after, so the failure
    // leaks nothing.
    std::exception_ptr error = p->exception_;
    delete p;
    if (error) std::rethrow_exception(error);
    return nullptr;
}

void TGIFPicture::stopDrawPainter() {
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lk(painterLock_);
            if (!screenPainter_) break;
            screenPainter_->Stop();
            // An unthreaded painter may be running further up this very call stack; waiting for it
            // would not end, so it is only asked to stop.
            if (!screenPainter_->Threaded()) break;
        }
        // The lock is already released here, which lets the painter take it to detach itself.
        serveOrYield();
    }
    cachedBitmap_.reset();
}

void TGIFPicture::StopPainters() {
    for (;;) {
        int threaded = 0;
        {
            std::lock_guard<std::recursive_mutex> lk(painterLock_);
            if (painters_.empty()) break;
            for (auto it = painters_.rbegin(); it != painters_.rend(); ++it) {
                (*it)->Stop();
                if ((*it)->Threaded()) ++threaded;
            }
        }
        // With only unthreaded painters left the loop ends although the list is not empty; they
        // finish when control returns to them.
        if (threaded == 0) break;
        serveOrYield();
    }
    FreeBitmap();
}

void TGIFPicture::RestartPainters() {
    std::lock_guard<std::recursive_mutex> lk(painterLock_);
    for (TGIFPainter* p : painters_) p->Restart();
}

// The lock covers only the reading of the pointer; a threaded painter may end after this returns.
TGIFPainter* TGIFPicture::ScreenPainter() const {
    std::lock_guard<std::recursive_mutex> lk(painterLock_);
    return screenPainter_;
}

int32_t TGIFPicture::PainterCount() const {
    std::lock_guard<std::recursive_mutex> lk(painterLock_);
    return static_cast<int32_t>(painters_.size());
}

}  // namespace zv
