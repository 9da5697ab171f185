// The decode pipeline: one file of the folder list to one 24-bit bitmap. The road is chosen by the
// file's first two bytes, else by its extension: GIF to the view's animated holder, JPEG at the DCT
// scale the screen needs, PNG blended over white by its alpha, RAW to the RAW bridge, everything
// else through the engine, and what the engine has no reader for through the picture registry.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "formats/GraphicKitFormats.h"
#include "formats/PicStrings.h"
#include "imageio/jpegmarkers.h"
#include "imageio/pictorio.h"
#include "imageio/pxdetect.h"
#include "imageio/pxformatreg.h"
#include "platform/system/dialogs.h"
#include "platform/system/faultlog.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"
#include "platform/metafile/metafile.h"
#include "platform/pictor/pictorview.h"
#include "platform/system/threads.h"
#include "imageio/BitmapRoutines.h"
#include "viewer/RawBridge.h"
#include "viewer/SaveRoutines.h"
#include "viewer/globalUnit.h"
#include "viewer/launchDecode.h"

namespace zv {

namespace {

// Threads a large JPEG is decoded on: three bands take nearly all the gain of more, for less than
// twice the processor time of one.
constexpr int32_t kViewerJpegThreads = 3;

std::atomic<int32_t> screenWidth{1920};
std::atomic<int32_t> screenHeight{1080};

std::mutex gifViewLock;
std::shared_ptr<TGifView> gifView;

std::shared_ptr<TGifView> currentGifView() {
    std::lock_guard<std::mutex> lk(gifViewLock);
    return gifView;
}

// Clears Loading however the decode ends.
struct LoadingGuard {
    LoadingGuard() { Viewer().Loading = true; }
    ~LoadingGuard() { Viewer().Loading = false; }
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;
};

bool usable(const TBitmap* b) {
    return b && !b->Empty() && b->Width() > 0 && b->Height() > 0;
}

// Frame 0 of gif shrunk to fit the box (at its own size when it fits); nullptr when it has none.
// Any thread that owns gif.
std::shared_ptr<TBitmap> fittedFirstFrame(TGIFPicture& gif, int32_t BoxWidth, int32_t BoxHeight) {
    if (gif.Images().GetCount() == 0) return nullptr;
    TBitmap b;
    try {
        gif.Images()[0].AssignTo(b);
    } catch (...) {
        LogCurrentException("DrawGifFitted");
        return nullptr;
    }
    if (b.Width() == 0 || b.Height() == 0) return nullptr;
    int32_t tw = b.Width();
    int32_t th = b.Height();
    if (!(BoxWidth >= b.Width() && BoxHeight >= b.Height()) && BoxWidth > 0 && BoxHeight > 0) {
        if (static_cast<double>(BoxWidth) / BoxHeight > static_cast<double>(b.Width()) / b.Height()) {
            tw = static_cast<int32_t>(static_cast<int64_t>(b.Width()) * BoxHeight / b.Height());
            th = BoxHeight;
        } else {
            tw = BoxWidth;
            th = static_cast<int32_t>(static_cast<int64_t>(b.Height()) * BoxWidth / b.Width());
        }
    }
    auto out = std::make_shared<TBitmap>();
    ShrinkBitmapToFitHalftone(b, *out, std::max(tw, 1), std::max(th, 1));
    return usable(out.get()) ? out : nullptr;
}

// Whether the GIF road shows gif as a still shrunk to the view: one frame, not smaller than it.
bool shownFitted(const TGIFPicture& gif, int32_t cw, int32_t ch) {
    const int32_t frames = gif.Images().GetCount();
    const int32_t fw = frames > 0 ? gif.Images()[0].GetDescriptorValue(3) : 0;
    const int32_t fh = frames > 0 ? gif.Images()[0].GetDescriptorValue(4) : 0;
    return frames <= 1 && (fw >= cw || fh >= ch);
}

// The display part of the GIF road for the main view (GUI thread). still is frame 0 already
// fitted to the view off the GUI thread, or nullptr.
void showGifOnView(std::unique_ptr<TGIFPicture> gif, std::shared_ptr<TBitmap> still) {
    const std::shared_ptr<TGifView> view = currentGifView();
    Viewer().GifImage = std::move(gif);
    int32_t cw = 0;
    int32_t ch = 0;
    if (view) view->ViewSize(cw, ch);
    if (Viewer().GifImage->Images().GetCount() <= 1) {
        if (!shownFitted(*Viewer().GifImage, cw, ch)) {
            if (view) view->ShowGifImage();
        } else if (still && still->Width() <= std::max(cw, 1) && still->Height() <= std::max(ch, 1)) {
            if (view) view->ShowBitmap(std::move(still));
        } else {
            // The view changed its size since the still was made.
            DrawGifFitted(cw, ch);
        }
        return;
    }
    // An animation is played by the view, at its own size when it fits and shrunk to fit
    // otherwise: the view's painter scales each frame as it draws it, so the holder keeps the
    // file's frames for the still copy the cache takes.
    Viewer().GifImage->SetAnimate(true);
    if (view) view->ShowGifImage();
}

}  // namespace

void SetScreenSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    screenWidth = width;
    screenHeight = height;
}

void GetScreenSize(int32_t& width, int32_t& height) {
    width = screenWidth;
    height = screenHeight;
}

void SetGifView(std::shared_ptr<TGifView> view) {
    std::lock_guard<std::mutex> lk(gifViewLock);
    gifView = std::move(view);
}

std::string GetImageType(const std::string& FileName) {
    // The picture the program was started on has had its first bytes read already.
    std::string type;
    if (LaunchFileType(FileName, type)) return type;
    return ImageTypeOfFile(FileName);
}

uint8_t JpegScaleForScreen(int32_t sw, int32_t sh, int32_t w, int32_t h) {
    return ChooseJpegScale(sw, sh, w, h, TJpegCover::AnySideLarger);
}

namespace {

// The screen one decode reduces for: the one set, or one given for this decode alone.
struct TScreenFor {
    int32_t Width = 0;
    int32_t Height = 0;
    static TScreenFor Set() {
        TScreenFor s;
        GetScreenSize(s.Width, s.Height);
        return s;
    }
};

// What a still decode says besides its picture: why it failed, or what a picture it kept lacks;
// and what the user is to be told of it (a picture class's own warning).
struct TStillOutcome {
    std::string Reason;
    std::string Partial;
    std::string Warning;
};

// The bytes of file, whose first bytes, head, have been read already: a pixel store rather than a
// vector, so that a large file's bytes get huge pages and are not cleared before the read fills
// them. A file shorter than its head has nothing more to read.
TPixelStore readWholeFile(TFileStream& file, std::span<const uint8_t> head) {
    const int64_t size = file.GetSize();
    const auto got = static_cast<int64_t>(head.size());
    TPixelStore stored(std::max(size, got));
    if (got > 0) std::memcpy(stored.data(), head.data(), head.size());
    if (size > got) file.ReadBuffer(stored.data() + got, size - got);
    return stored;
}

// A JPEG's stored size and its decode come from one read of the file: Stored when the caller has
// read it, else the file is read here. Outcome: where the failure's reason goes, and what a kept
// picture lacks; null to log a failure here. OnRows, when not null, is told of the rows the decoder
// gives as they are the picture's.
void loadJpegForScreen(std::unique_ptr<TBitmap>& Bitmap, bool& FullSize, int32_t& Width, int32_t& Height,
                       const std::string& FileName, const TScreenFor* Screen, int32_t KeepStoredOrientation,
                       std::span<const uint8_t> Stored = {}, TStillOutcome* Outcome = nullptr,
                       const TRowsDoneEvent* OnRows = nullptr) {
    const bool Scaled = Screen != nullptr;
    try {
        TPixelStore own;
        if (Stored.empty()) {
            TFileStream file(FileName, fmOpenRead);
            own = readWholeFile(file, {});
            Stored = std::span<const uint8_t>(own.data(), own.size());
        }
        TPictorView view;
        TPictorIO& io = GetPictorIO(view);
        io.Params.AutoOrientation = KeepStoredOrientation == 0;
        int32_t sw0 = 0;
        int32_t sh0 = 0;
        if (!JpegFrameSize(Stored, sw0, sh0)) sw0 = sh0 = 0;
        if (KeepStoredOrientation == 0 && !JpegShownByExifOrientation(sw0, sh0)) io.Params.AutoOrientation = false;
        if (Scaled) {
            const int32_t w = Screen->Width;
            const int32_t h = Screen->Height;
            io.Params.JpegScale = JpegScaleForScreen(sw0, sh0, w, h);
            io.Params.Width = w;
            io.Params.Height = h;
        } else {
            io.Params.JpegScale = jsFull;
        }
        // The picture is wanted on the screen now: a large one is decoded in bands side by side.
        io.Params.JpegThreads = kViewerJpegThreads;
        if (OnRows) io.OnJpegRows = *OnRows;
        TBytesStream data(Stored.data(), static_cast<int64_t>(Stored.size()));
        io.LoadFromStreamJPEG(data);
        if (io.Aborting || view.PXBitmap().Empty()) {
            if (Outcome) Outcome->Reason = io.Context.Failure.Text();
            Bitmap.reset();
        } else if (Bitmap) {
            if (Outcome) Outcome->Partial = io.Context.Partial.Text();
            // Decoded into a temporary so that a caller's bitmap is replaced only by a whole picture.
            TBitmap decoded;
            view.PXBitmap().MoveToTBitmap(decoded, io.Context.Limits);
            if (usable(&decoded))
                *Bitmap = std::move(decoded);
            else
                Bitmap.reset();
        }
        if (io.Params.JpegScaleUsed > 1) FullSize = false;
        if (sw0 != 0) {
            Width = sw0;
            Height = sh0;
        } else {
            Width = io.Params.OriginalWidth;
            Height = io.Params.OriginalHeight;
        }
    } catch (...) {
        if (Outcome)
            Outcome->Reason = CurrentExceptionReason();
        else
            LogCurrentException("LoadJpegScaled", FileName);
        Bitmap.reset();
    }
}

}  // namespace

void LoadJpegScaled(std::unique_ptr<TBitmap>& Bitmap, bool& FullSize, int32_t& Width, int32_t& Height,
                    const std::string& FileName, bool Scaled, int32_t KeepStoredOrientation) {
    const TScreenFor screen = TScreenFor::Set();
    loadJpegForScreen(Bitmap, FullSize, Width, Height, FileName, Scaled ? &screen : nullptr, KeepStoredOrientation);
}

bool EnsureFullSizeJpeg(const std::string& FileName) {
    if (Viewer().FullSizeLoaded) return true;
    auto full = std::make_unique<TBitmap>();
    bool fullSize = true;
    int32_t w = 0;
    int32_t h = 0;
    LoadJpegScaled(full, fullSize, w, h, FileName, false, 0);
    if (!usable(full.get())) return false;
    Viewer().CurrentBitmap = std::move(full);
    Viewer().FullSizeLoaded = true;
    return true;
}

namespace {

// Opened, when not null, is the file open already, read from its start.
void loadMetafileForScreen(std::unique_ptr<TBitmap>& Bitmap, bool& FullSize, const std::string& FileName,
                           const TScreenFor* Screen, TFileStream* Opened = nullptr) {
    const bool Scaled = Screen != nullptr;
    try {
        // Reading the header and walking the records draws nothing; the size is known before.
        TMetafile metafile;
        if (Opened) {
            Opened->SetPosition(0);
            metafile.LoadFromStream(*Opened);
        } else {
            metafile.LoadFromFile(FileName);
        }
        int32_t w = metafile.Width();
        int32_t h = metafile.Height();
        if (Scaled) {
            const int32_t sw = Screen->Width;
            const int32_t sh = Screen->Height;
            int32_t fw = w;
            int32_t fh = h;
            if (sw > 0 && sh > 0) FitSize(w, h, sw, sh, fw, fh);
            if (fw < w || fh < h) FullSize = false;
            w = std::max(fw, 1);
            h = std::max(fh, 1);
        }
        TPictorView view;
        view.EnableAlphaChannel = true;
        TPictorIO& io = GetPictorIO(view);
        // The view's background is white, the colour the picture is flattened over: drawn over it,
        // the picture is the flattened one already, and an alpha pass would only draw it a second
        // time into a channel a third of its size. It keeps the size that pass leaves room for.
        int64_t dw = w, dh = h;
        if (dw > 0 && dh > 0) MetafileDrawSize(dw, dh, io.Context.Limits, true);
        io.ImportMetafileCore(metafile, static_cast<int32_t>(dw), static_cast<int32_t>(dh), false);
        if (io.Aborting || view.PXBitmap().Empty()) {
            Bitmap.reset();
            return;
        }
        TBitmap drawn;
        FlattenOverWhite(std::move(view.PXBitmap()), drawn, io.Context.Limits);
        if (!usable(&drawn)) {
            Bitmap.reset();
            return;
        }
        if (!Bitmap) Bitmap = std::make_unique<TBitmap>();
        *Bitmap = std::move(drawn);
    } catch (...) {
        LogCurrentException("LoadMetafileScaled", FileName);
        Bitmap.reset();
    }
}

}  // namespace

void LoadMetafileScaled(std::unique_ptr<TBitmap>& Bitmap, bool& FullSize, const std::string& FileName, bool Scaled) {
    const TScreenFor screen = TScreenFor::Set();
    loadMetafileForScreen(Bitmap, FullSize, FileName, Scaled ? &screen : nullptr);
}

namespace {

// The still roads that decode whole and are then kept at the screen's size: a picture larger than
// the screen costs no more than the screen in the cache, and is decoded whole again for what needs
// every pixel. JPEG and metafiles are decoded reduced already; a RAW file's picture comes from its
// own decoder program.
bool keptAtScreenSize(int32_t format) {
    return format != ioJPEG && format != ioWMF && format != ioEMF && format != ioGIF && format != ioRAW;
}

// A picture larger than the screen fitted into it by area, aspect kept; FullSize false then.
void fitIntoScreen(std::unique_ptr<TBitmap>& picture, const TScreenFor& screen, bool& FullSize) {
    if (screen.Width <= 0 || screen.Height <= 0) return;
    if (picture->Width() <= screen.Width && picture->Height() <= screen.Height) return;
    auto fitted = std::make_unique<TBitmap>();
    ShrinkBitmapToFitHalftone(*picture, *fitted, screen.Width, screen.Height);
    // The whole picture goes before the reduced one is kept: only one of them is held afterwards.
    picture = std::move(fitted);
    FullSize = false;
}

}  // namespace

bool ReloadsAtFullSize(int32_t format) {
    return format == ioJPEG || format == ioWMF || format == ioEMF || keptAtScreenSize(format);
}

namespace {

// LoadPngWithAlpha from the bytes already read (or the file), with the reason of a failure, or what
// a kept picture lacks, in outcome.
void loadPngWithAlpha(std::unique_ptr<TBitmap>& Bitmap, const std::string& FileName, std::span<const uint8_t> Stored,
                      TStillOutcome& outcome) {
    TPictorView view;
    view.EnableAlphaChannel = true;
    TPictorIO& io = GetPictorIO(view);
    if (Stored.empty())
        io.LoadFromFile(FileName);
    else
        io.LoadFromBuffer(Stored.data(), static_cast<int64_t>(Stored.size()), ioPNG);
    if (!Bitmap) return;
    if (io.Aborting || view.PXBitmap().Empty()) {
        outcome.Reason = io.Context.Failure.Text();
        Bitmap.reset();
        return;
    }
    outcome.Partial = io.Context.Partial.Text();
    TBitmap decoded;
    FlattenOverWhite(std::move(view.PXBitmap()), decoded, io.Context.Limits);
    if (usable(&decoded))
        *Bitmap = std::move(decoded);
    else
        Bitmap.reset();
}

}  // namespace

void LoadPngWithAlpha(std::unique_ptr<TBitmap>& Bitmap, const std::string& FileName) {
    TStillOutcome outcome;
    loadPngWithAlpha(Bitmap, FileName, {}, outcome);
}

void ShowGif(const std::string& FileName, TFileStream* Opened) {
    const std::shared_ptr<TGifView> view = currentGifView();
    auto gif = std::make_unique<TGIFPicture>();
    gif->PainterClock = &Viewer().GifClock();
    if (Opened) {
        Opened->SetPosition(0);
        gif->LoadFromStream(*Opened);
    } else {
        gif->LoadFromFile(FileName);
    }
    if (gif->Images().GetCount() == 0) throw EInvalidGraphic("GIF image has no frames");
    // Frames of no width or height draw nothing: a GIF of only such frames has no picture to show,
    // as the engine's reader finds no frame to give.
    if (!gif->AnyFrameHasPixels()) throw EInvalidGraphic("GIF image has no frame with pixels");
    bool slideshow = false;
    int32_t cw = 0;
    int32_t ch = 0;
    Synchronize([&] {
        slideshow = view && view->SlideshowOpen();
        if (view) view->ViewSize(cw, ch);
    });
    if (slideshow) {
        // The slideshow animates its own holder and no control of the main view is touched.
        gif->SetAnimate(true);
        Viewer().SlideGifImage = std::move(gif);
        return;
    }
    // A still larger than the view is shrunk here, off the GUI thread.
    std::shared_ptr<TBitmap> still = shownFitted(*gif, cw, ch) ? fittedFirstFrame(*gif, cw, ch) : nullptr;
    // A GIF cut short in a frame's data is shown with what it holds, and logged as a still is.
    if (const TDecodeFailure note = gif->PartialNote(); !note.Reason.empty())
        LogFailure("shown in part", FileName, note.Text());
    Synchronize([&] { showGifOnView(std::move(gif), std::move(still)); });
}

void DrawGifFitted(int32_t BoxWidth, int32_t BoxHeight) {
    if (!Viewer().GifImage) return;
    std::shared_ptr<TBitmap> out = fittedFirstFrame(*Viewer().GifImage, BoxWidth, BoxHeight);
    const std::shared_ptr<TGifView> view = currentGifView();
    if (view && out) view->ShowBitmap(std::move(out));
}

namespace {

// The fallback road: a picture class of the registry reads the file (SGI, Paint Shop Pro, RLA,
// CUT, Autodesk, ...); pixels with alpha are laid over white like every other picture. What the
// class's decode context says of a picture it kept goes to outcome. Opened, when not null, is the
// file open already.
std::unique_ptr<TBitmap> LoadThroughPictureRegistry(const std::string& FileName, TStillOutcome& outcome,
                                                    TFileStream* Opened) {
    StartGraphicKit();
    TPicture picture;
    if (Opened)
        picture.LoadFromOpenedFile(*Opened);
    else
        picture.LoadFromFile(FileName);
    const TGraphic* g = picture.Graphic();
    if (!g || g->Empty()) return nullptr;
    outcome.Partial = g->Context.Partial.Text();
    outcome.Warning = g->Context.Warning;
    auto out = std::make_unique<TBitmap>();
    const auto* bitmap = dynamic_cast<const TBitmap*>(g);
    if (bitmap && bitmap->PixelFormat() == TPixelFormat::pf32bit) {
        out->SetPixelFormat(TPixelFormat::pf24bit);
        out->SetSize(bitmap->Width(), bitmap->Height());
        for (int32_t y = 0; y < bitmap->Height(); ++y) {
            const uint8_t* in = bitmap->ScanLine(y);
            uint8_t* row = out->ScanLine(y);
            for (int32_t x = 0; x < bitmap->Width(); ++x)
                for (int k = 0; k < 3; ++k) {
                    const uint32_t a = in[4 * x + 3];
                    row[3 * x + k] = uint8_t((in[4 * x + k] * a + 255 * (255 - a) + 127) / 255);
                }
        }
    } else {
        out->Assign(*g);
    }
    return out;
}

}  // namespace

std::string DecodeRoadType(const std::string& FileName) {
    std::string type = GetImageType(FileName);
    if (type.empty()) type = ExtractFileExt(FileName);
    return type;
}

namespace {

// The still roads, each leaving the reason of a failure, or what a kept picture lacks, in outcome
// where it has one.
// Read, when not null, is the file's one open: its bytes or its open file are read, not the file.
// OnRows, when not null, is told of every row of the picture returned: a JPEG's as they are decoded,
// the rest once the picture is whole.
std::unique_ptr<TBitmap> decodeStillRoad(const std::string& FileName, const std::string& Type, const TScreenFor* Screen,
                                         bool& FullSize, TStillOutcome& outcome, const TPictureRead* Read,
                                         const TRowsDoneEvent* OnRows) {
    const std::span<const uint8_t> Stored =
        Read ? std::span<const uint8_t>(Read->Bytes.data(), Read->Bytes.size()) : std::span<const uint8_t>();
    TFileStream* const opened = Read ? Read->File.get() : nullptr;
    auto picture = std::make_unique<TBitmap>();
    FullSize = true;
    const int32_t format = FormatOfExt(Type);
    int32_t told = 0;
    TRowsDoneEvent tellAndCount;
    if (OnRows)
        tellAndCount = [OnRows, &told](const TRowsDone& rows) {
            (*OnRows)(rows);
            told = rows.Bottom;
        };
    if (format == ioJPEG) {
        int32_t w = 0;
        int32_t h = 0;
        // A JPEG's picture is the decoder's bitmap as it is: its rows are the picture's once decoded.
        loadJpegForScreen(picture, FullSize, w, h, FileName, Screen, 0, Stored, &outcome,
                          OnRows ? &tellAndCount : nullptr);
    } else if (format == ioPNG) {
        loadPngWithAlpha(picture, FileName, Stored, outcome);
    } else if (format == ioWMF || format == ioEMF) {
        loadMetafileForScreen(picture, FullSize, FileName, Screen, opened);
    } else if (IsRawExt(Type)) {
        // The bridge leaves a 0 by 0 bitmap for a file it cannot decode. A picture the viewer
        // shows is decoded under the program's limits, the defaults.
        LoadRawImage(picture, FileName, true, kDefaultDecodeLimits);
    } else {
        TDecodeContext engine;
        if (opened)
            LoadPictureFile(picture, *opened, outcome.Reason, engine);
        else
            LoadPictureFile(picture, FileName, outcome.Reason, engine);
        outcome.Partial = engine.Partial.Text();
        outcome.Warning = engine.Warning;
        if (!picture) picture = LoadThroughPictureRegistry(FileName, outcome, opened);
    }
    if (!usable(picture.get())) return nullptr;
    picture->SetPixelFormat(TPixelFormat::pf24bit);
    if (Screen && keptAtScreenSize(format)) fitIntoScreen(picture, *Screen, FullSize);
    if (OnRows && told < picture->Height())
        (*OnRows)(TRowsDone{picture->ScanLine(told), picture->RowBytes(), picture->Width(), picture->Height(), told,
                            picture->Height()});
    return picture;
}

// A decode's warning is a message box on the GUI thread, queued so that the worker goes on with the
// picture, and shown once for a file however often it is decoded again (a preload, a full-size
// reload).
void tellDecodeWarning(const std::string& FileName, const std::string& Warning) {
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> lk(lock);
        if (!told.insert(FileName).second) return;
    }
    Queue([Warning] { Dialogs().MessageBox(Warning, PicStrings::gesWarning, TMsgDlgType::mtWarning, mbOK); });
}

// The guard of every still decode, which runs on a worker: a failure that comes back without an
// exception is logged here with the file and its reason (an exception is logged by whoever catches
// it), as the fault log writes every failure off the GUI thread.
std::unique_ptr<TBitmap> decodeStillForScreen(const std::string& FileName, const std::string& Type,
                                              const TScreenFor* Screen, bool& FullSize,
                                              const TPictureRead* Read = nullptr,
                                              const TRowsDoneEvent* OnRows = nullptr) {
    TStillOutcome outcome;
    std::unique_ptr<TBitmap> picture;
    try {
        picture = decodeStillRoad(FileName, Type, Screen, FullSize, outcome, Read, OnRows);
    } catch (...) {
        // The engine's reason, when the picture registry's class raised after it.
        if (!outcome.Reason.empty()) LogFailure("cannot open", FileName, outcome.Reason);
        throw;
    }
    if (!picture)
        LogFailure("cannot open", FileName, outcome.Reason.empty() ? "no picture" : outcome.Reason);
    else if (!outcome.Partial.empty())
        LogFailure("shown in part", FileName, outcome.Partial);
    if (picture && !outcome.Warning.empty()) tellDecodeWarning(FileName, outcome.Warning);
    return picture;
}

}  // namespace

std::unique_ptr<TBitmap> DecodeStillImage(const std::string& FileName, const std::string& Type, bool ScaleForScreen,
                                          bool& FullSize, const TRowsDoneEvent* OnRows) {
    const TScreenFor screen = TScreenFor::Set();
    return decodeStillForScreen(FileName, Type, ScaleForScreen ? &screen : nullptr, FullSize, nullptr, OnRows);
}

std::unique_ptr<TBitmap> DecodeStillImageForScreen(const std::string& FileName, const std::string& Type,
                                                   int32_t ScreenWidth, int32_t ScreenHeight, bool& FullSize,
                                                   const TPictureRead* Read) {
    const TScreenFor screen{ScreenWidth, ScreenHeight};
    return decodeStillForScreen(FileName, Type, &screen, FullSize, Read);
}

namespace {

// The roads that decode a file from its bytes, read whole beforehand.
bool decodesFromBytes(int32_t format) {
    return format == ioJPEG || format == ioPNG;
}

// LoadImageFile's road: the type known (read, when it is Typed) or asked for now; Stored, when not
// empty, the whole file.
std::unique_ptr<TBitmap> loadImageFile(const std::string& FileName, bool& FullSize, const TPictureRead* read) {
    // A file whose turn is being written is read once the write has ended.
    WaitForRotatedWrite(FileName);
    LoadingGuard loading;
    FullSize = true;
    // The picture the program was started on may have been decoded while the window was built.
    bool taken = false;
    std::unique_ptr<TBitmap> early = TakeLaunchDecode(FileName, FullSize, taken);
    if (taken) return early;
    std::string type;
    if (read && read->Typed)
        type = read->Type.empty() ? ExtractFileExt(FileName) : read->Type;
    else
        type = DecodeRoadType(FileName);
    if (FormatOfExt(type) == ioGIF) {
        ShowGif(FileName, read ? read->File.get() : nullptr);
        return std::make_unique<TBitmap>();
    }
    const TScreenFor screen = TScreenFor::Set();
    return decodeStillForScreen(FileName, type, &screen, FullSize, read);
}

}  // namespace

TPictureRead ReadPictureFile(const std::string& FileName) {
    WaitForRotatedWrite(FileName);
    TPictureRead read;
    read.FileName = FileName;
    // The picture the program was started on was opened by the launch decode, which leaves its type
    // and, where it did not decode it, the open file.
    if (TakeLaunchRead(FileName, read.Type, read.File)) {
        read.Typed = true;
        return read;
    }
    return OpenPictureFile(FileName);
}

TPictureRead OpenPictureFile(const std::string& FileName) {
    TPictureRead read;
    read.FileName = FileName;
    read.Typed = true;
    // As GetImageType: a missing file has no type, a RAW one its extension without a read.
    if (FileName.empty() || !FileExists(FileName)) return read;
    if (IsRawExt(UpperCase(ExtractFileExt(FileName)))) {
        read.Type = ImageTypeOfHead(FileName, {});
        return read;
    }
    auto file = std::make_shared<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
    uint8_t head[2] = {};
    const auto got = static_cast<size_t>(std::max<int64_t>(file->Read(head, sizeof head), 0));
    if (got == 1) throw EReadError("Stream read error");
    read.Type = ImageTypeOfHead(FileName, std::span<const uint8_t>(head, got));
    if (!decodesFromBytes(FormatOfExt(read.Type.empty() ? ExtractFileExt(FileName) : read.Type))) {
        // The other roads read the file as a stream, from this open.
        read.File = std::move(file);
        return read;
    }
    read.Bytes = readWholeFile(*file, std::span<const uint8_t>(head, got));
    return read;
}

std::unique_ptr<TBitmap> LoadImageFile(const std::string& FileName, bool& FullSize) {
    return loadImageFile(FileName, FullSize, nullptr);
}

std::unique_ptr<TBitmap> LoadImageFile(const TPictureRead& Read, bool& FullSize) {
    return loadImageFile(Read.FileName, FullSize, &Read);
}

std::unique_ptr<TBitmap> LoadFullSizeImage(const std::string& FileName) {
    // The type test and the decode share one open of the file.
    const TPictureRead read = ReadPictureFile(FileName);
    const std::string type = read.Type.empty() ? ExtractFileExt(FileName) : read.Type;
    if (!ReloadsAtFullSize(FormatOfExt(type))) return nullptr;
    bool fullSize = true;
    return decodeStillForScreen(FileName, type, nullptr, fullSize, &read);
}

}  // namespace zv
