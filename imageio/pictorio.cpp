#include "imageio/pictorio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "imageio/bmpfilt.h"
#include "imageio/giffilter.h"
#include "imageio/giflzw.h"
#include "imageio/jpegfilt.h"
#include "imageio/pcxfilter.h"
#include "imageio/pngfilt.h"
#include "imageio/pxdetect.h"
#include "imageio/pxformatreg.h"
#include "imageio/pxiothread.h"
#include "imageio/pxmfilt.h"
#include "imageio/pxpsd.h"
#include "imageio/pxtgafil.h"
#include "imageio/tiffilt.h"
#include "imageio/tiffwrite.h"
#include "imageio/tiflzw.h"
#include "platform/classes/safefile.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/bitmap.h"

namespace zv {

void InitPictorIO() {
    static std::once_flag once;
    std::call_once(once, [] {
        GifLzwDecoderHook = GifLzwDecode;
        GifLzwEncoderHook = GifLzwEncode;
        TiffLzwDecoderHook = TiffLzwDecode;
        TiffLzwEncoderHook = TiffLzwEncode;
        RegisterBuiltinFormats();
    });
}

// Params is built before the rest of the component exists, so it starts without an owner; the
// constructor then gives it this component and its defaults (the 300 DPI of an owned record).
TPictorIO::TPictorIO() : Params((InitPictorIO(), nullptr)) {
    useOwnBuffer();
    Params.Owner = this;
    Params.ResetToDefaults();
}

TPictorIO::~TPictorIO() {
    WaitForIOThreads(false);
    // What the workers posted and the GUI thread has not yet run finds the component gone.
    alive_->store(false);
    std::vector<std::unique_ptr<TPXIOThread>> ended;
    {
        std::lock_guard<TCriticalSection> lock(ThreadLock);
        ended.swap(ownedThreads_);
    }
    // Each has left the list; once its thread is through, freeing it only joins it.
    for (const auto& thread : ended)
        while (!thread->Finished()) std::this_thread::yield();
    ended.clear();
    detachView();
}

// ---- worker threads ----

bool TPictorIO::IsInsideIOThread() {
    // The loads without workers, which report progress row by row, take no lock for the test. A
    // worker is counted before it starts, so on a worker the count is never 0.
    if (listedThreads_.load(std::memory_order_acquire) == 0) return false;
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<TCriticalSection> lock(ThreadLock);
    return std::any_of(ThreadList.begin(), ThreadList.end(),
                       [&](const TPXIOThread* t) { return t->ThreadId() == self; });
}

// The workers only post to the GUI thread and never wait for it, so this wait does not serve the
// dispatcher's queue: what they posted runs after it, when the caller is back in its event loop.
void TPictorIO::WaitForIOThreads(bool Abort) {
    for (;;) {
        {
            std::lock_guard<TCriticalSection> lock(ThreadLock);
            if (Abort) Aborting = true;
            if (ThreadList.empty()) return;
        }
        std::this_thread::yield();
    }
}

bool TPictorIO::startsIOThread() {
    return AsyncMode && !ownsPXBitmap_ && !IsInsideIOThread() && onCallerThread_ == 0;
}

bool TPictorIO::handOffToIOThread(void (TPictorIO::*method)(const std::string&), const std::string& fileName) {
    if (!startsIOThread()) return false;
    TPXIOThread::CreateFileProcedure(*this, fileName, method);
    return true;
}

bool TPictorIO::handOffToIOThread(void (TPictorIO::*method)(TStream&), TStream& stream) {
    if (!startsIOThread()) return false;
    TPXIOThread::CreateStreamProcedure(*this, stream, method);
    return true;
}

bool TPictorIO::handOffToIOThread(int32_t (TPictorIO::*method)(const std::string&), const std::string& fileName) {
    if (!startsIOThread()) return false;
    TPXIOThread::CreateFileFunction(*this, fileName, method);
    return true;
}

bool TPictorIO::handOffToIOThread(int32_t (TPictorIO::*method)(TStream&), TStream& stream) {
    if (!startsIOThread()) return false;
    TPXIOThread::CreateStreamFunction(*this, stream, method);
    return true;
}

void TPictorIO::adoptThread(std::unique_ptr<TPXIOThread> thread) {
    std::vector<std::unique_ptr<TPXIOThread>> ended;
    {
        std::lock_guard<TCriticalSection> lock(ThreadLock);
        for (auto& owned : ownedThreads_)
            if (owned->Finished() && std::find(ThreadList.begin(), ThreadList.end(), owned.get()) == ThreadList.end())
                ended.push_back(std::move(owned));
        std::erase(ownedThreads_, nullptr);
        ThreadList.push_back(thread.get());
        listedThreads_.store(static_cast<int32_t>(ThreadList.size()), std::memory_order_release);
        ownedThreads_.push_back(std::move(thread));
    }
    // Their threads are through: freeing them only joins them.
    ended.clear();
}

void TPictorIO::postToGui(std::function<void()> fn) {
    Queue([alive = alive_, fn = std::move(fn)] {
        if (alive->load()) fn();
    });
}

// ---- attachments ----

void TPictorIO::detachView() {
    if (attachedPictor_ && viewRegistration_) attachedPictor_->UnregisterBitmapChangeCallback(viewRegistration_);
    viewRegistration_ = 0;
    attachedPictor_ = nullptr;
}

void TPictorIO::useOwnBuffer() {
    ownBitmap_ = std::make_unique<TPXBitmap>();
    pxBitmap_ = ownBitmap_.get();
    ownsPXBitmap_ = true;
}

void TPictorIO::SetAttachedPictor(TPictorView* view) {
    detachView();
    if (!view) {
        useOwnBuffer();
        return;
    }
    ownBitmap_.reset();
    ownsPXBitmap_ = false;
    pxBitmap_ = &view->PXBitmap();
    attachedTImage_ = nullptr;
    attachedPictor_ = view;
    viewRegistration_ = view->RegisterBitmapChangeCallback([this](bool destroying) { OnViewBitmapChange(destroying); });
}

void TPictorIO::OnViewBitmapChange(bool destroying) {
    if (!attachedPictor_) return;
    if (destroying) {
        // The view's buffer goes with it: the component must not keep pointing there.
        viewRegistration_ = 0;
        attachedPictor_ = nullptr;
        useOwnBuffer();
        return;
    }
    if (!ownsPXBitmap_) pxBitmap_ = &attachedPictor_->PXBitmap();
    Params.SetDpiX(attachedPictor_->DpiX());
    Params.SetDpiY(attachedPictor_->DpiY());
}

void TPictorIO::SetAttachedTImage(TBitmap* bitmap) {
    detachView();
    if (!ownsPXBitmap_ || !pxBitmap_) useOwnBuffer();
    attachedTImage_ = bitmap;
}

void TPictorIO::SetAttachedPXBitmap(TPXBitmap* bitmap) {
    if (!bitmap) {
        if (attachedPictor_ || attachedTImage_) return;
        useOwnBuffer();
        return;
    }
    detachView();
    ownBitmap_.reset();
    pxBitmap_ = bitmap;
    ownsPXBitmap_ = false;
    attachedTImage_ = nullptr;
}

bool TPictorIO::PrepareTargetBitmap() {
    return pxBitmap_ != nullptr;
}

void TPictorIO::UpdateAttachedImage() {
    if (!pxBitmap_) return;
    if (attachedTImage_) {
        // A class-library bitmap has no alpha plane: the picture goes over without blending.
        pxBitmap_->RemoveAlphaChannel();
        pxBitmap_->CopyToTBitmap(*attachedTImage_, Context.Limits);
    }
    if (!attachedPictor_) return;
    if (!IsInsideIOThread()) {
        attachedPictor_->Update();
        return;
    }
    // The view belongs to the GUI thread: its refresh waits there for its turn.
    TPictorView* view = attachedPictor_;
    postToGui([this, view] {
        if (attachedPictor_ == view) view->Update();
    });
}

TColor TPictorIO::Background() const {
    return attachedPictor_ ? attachedPictor_->Background : background_;
}

void TPictorIO::SetBackground(TColor color) {
    if (!attachedPictor_) background_ = color;
}

// ---- progress ----

// On a worker thread the events go to the GUI thread in the order they arose: with a view attached
// as the view's own events (the view as sender), else as the component's.
void TPictorIO::DoIntProgress(void* Sender, int32_t Percent) {
    if (!OnProgress) return;
    if (!IsInsideIOThread()) {
        OnProgress(Sender, Percent);
        return;
    }
    TPictorView* view = attachedPictor_;
    postToGui([this, view, Sender, Percent] {
        if (!view) {
            if (OnProgress) OnProgress(Sender, Percent);
        } else if (attachedPictor_ == view && view->OnProgress) {
            view->OnProgress(view, Percent);
        }
    });
}

void TPictorIO::DoFinishWork() {
    DoIntProgress(this, 100);
    if (!OnFinishWork) return;
    if (!IsInsideIOThread()) {
        OnFinishWork(this);
        return;
    }
    TPictorView* view = attachedPictor_;
    postToGui([this, view] {
        if (!view) {
            if (OnFinishWork) OnFinishWork(this);
        } else if (attachedPictor_ == view && view->OnFinishWork) {
            view->OnFinishWork(view);
        }
    });
}

TPXProgressRecord TPictorIO::MakeProgress(bool withCallback) {
    TPXProgressRecord r(Aborting, Context);
    r.Sender = this;
    Context.ClearOutcome();
    if (withCallback) r.OnProgress = [this](void* sender, int32_t percent) { DoIntProgress(sender, percent); };
    return r;
}

void TPictorIO::failWith(const std::string& reason) {
    // A load fails with this reason, not with what an earlier one left.
    Context.ClearOutcome();
    Context.Fail(reason);
    Aborting = true;
}

// ---- dispatch ----

namespace {

bool startsWithHttp(const std::string& name) {
    return name.size() >= 7 && LowerCase(name.substr(0, 7)) == "http://";
}

}  // namespace

// Reads through a row's read routine (a format added at run time, or a row without a loader of its
// own), then completes the load as every loader does. A reader's exception is raised again when
// rethrow is set, else it counts as a failed load.
void TPictorIO::runReadFunction(TStream& stream, const TPXFileFormatInfo& row, TPXProgressRecord& prog, bool rethrow) {
    Params.FileType = row.FileType;
    try {
        row.ReadFunction(stream, *pxBitmap_, Params, false, prog);
    } catch (const std::exception& e) {
        if (rethrow) {
            UpdateAttachedImage();
            DoFinishWork();
            throw;
        }
        prog.Abort(e.what());
    }
    if (!Aborting) {
        if (AutoAdjustDPI) ApplyPostLoad();
        if (attachedPictor_) {
            attachedPictor_->SetDpiX(Params.DpiX);
            attachedPictor_->SetDpiY(Params.DpiY);
        }
    }
    UpdateAttachedImage();
    DoFinishWork();
}

// The file loaders of the internal formats that have one of their own; false for any other id.
bool TPictorIO::loadInternalFile(const std::string& FileName, int32_t FileType) {
    const TFormatRow* row = FindFormatRow(FileType);
    if (!row || !row->LoadFile) return false;
    row->LoadFile(*this, FileName);
    return true;
}

void TPictorIO::LoadFromFile(const std::string& FileName) {
    if (!pxBitmap_) return;
    if (handOffToIOThread(&TPictorIO::LoadFromFile, FileName)) return;
    auto fail = [this](const char* reason) {
        failWith(reason);
        DoFinishWork();
    };
    // Empty names and download addresses: no loader in this program.
    if (FileName.empty()) return fail("no file name");
    if (startsWithHttp(FileName)) return fail("downloads are not read");
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    loadOpenedFile(file);
}

void TPictorIO::LoadFromOpenedFile(TFileStream& File) {
    if (!pxBitmap_) return;
    // The open file lives on the caller's stack, so the load stays on the caller's thread.
    ++onCallerThread_;
    struct Leave {
        int32_t& depth;
        ~Leave() { --depth; }
    } leave{onCallerThread_};
    loadOpenedFile(File);
}

TStream& TPictorIO::openedOr(const std::string& fileName, std::optional<TFileStream>& own) {
    if (openedFile_ && openedFile_->FileName() == fileName) {
        openedFile_->SetPosition(0);
        return *openedFile_;
    }
    return own.emplace(fileName, fmOpenRead | fmShareDenyWrite);
}

void TPictorIO::loadOpenedFile(TFileStream& file) {
    auto fail = [this](const char* reason) {
        failWith(reason);
        DoFinishWork();
    };
    const std::string& FileName = file.FileName();
    // The first two bytes decide where they mark a format, else the extension does; a file of one
    // byte has no mark, and its reader finds it damaged.
    uint8_t head[2] = {};
    file.SetPosition(0);
    const int64_t got = file.Read(head, sizeof head);
    file.SetPosition(0);
    const int32_t marked = FormatOfMark(head, got == 2 ? 2 : 0);
    const std::string ext = ExtractFileExt(FileName);
    if (marked == 0 && FormatOfExt(ext) == ioAVI) return fail("video files are not read");
    const TPXFileFormatInfo* row = marked != 0 ? FindFileFormatByType(marked) : FindFileFormatByExt(ext);
    if (!row) return fail("unknown file type");
    // The loaders below read this open of the file instead of opening it again.
    TFileStream* const outer = openedFile_;
    openedFile_ = &file;
    struct Restore {
        TFileStream*& slot;
        TFileStream* outer;
        ~Restore() { slot = outer; }
    } restore{openedFile_, outer};
    if (row->InternalFormat && row->FileType <= ioALL) {
        if (loadInternalFile(FileName, row->FileType)) return;
        // 25 to 27 are the platform view's own files: no loader here. 15, 17, 18 and 21 to 23 take the
        // generic path below.
        if (row->FileType >= ioPXV) return fail("no reader for this file type");
    }
    // A row read through its read routine (a format added at run time, or an internal row without a
    // loader of its own).
    readThroughRow(*row, &file, FileName, false);
}

void TPictorIO::readThroughRow(const TPXFileFormatInfo& row, TStream* stream, const std::string& fileName,
                               bool rethrow) {
    Params.FileName.clear();
    Params.FileType = 0;
    Params.Reset();
    if (!row.ReadFunction) {
        failWith("no reader for this file type");
        DoFinishWork();
        return;
    }
    // Until the reader runs the load counts as failed: a file that cannot be opened leaves it so.
    failWith("no picture to load into");
    if (!PrepareTargetBitmap()) return;
    std::optional<TFileStream> file;
    if (!stream) stream = &openedOr(fileName, file);
    Aborting = false;
    TPXProgressRecord prog = MakeProgress();
    Params.FileName = fileName;
    runReadFunction(*stream, row, prog, rethrow);
}

void TPictorIO::LoadFromFileFormat(const std::string& FileName, int32_t FileType) {
    if (startsIOThread()) {
        TPXIOThread::CreateFileFormatProcedure(*this, FileName, FileType, &TPictorIO::LoadFromFileFormat);
        return;
    }
    const TPXFileFormatInfo* row = FindFileFormatByType(FileType);
    if (!row) {
        failWith("unknown file type");
        DoFinishWork();
        return;
    }
    if (row->InternalFormat && row->FileType <= ioALL) {
        if (loadInternalFile(FileName, FileType)) return;
        if (FileType == ioRawPixels) {
            LoadFromFileRawPixels(FileName);
        } else if (FileType >= ioPXV) {
            failWith("no reader for this file type");
            DoFinishWork();
        } else {
            LoadFromFile(FileName);
        }
        return;
    }
    if (row->InternalFormat) {
        LoadFromFile(FileName);
        return;
    }
    readThroughRow(*row, nullptr, FileName, true);
}

void TPictorIO::LoadFromFileAuto(const std::string& FileName) {
    const int32_t id = FindFileFormat(FileName, false);
    if (id != 0)
        LoadFromFileFormat(FileName, id);
    else
        LoadFromFile(FileName);
}

void TPictorIO::LoadFromStream(TStream& Stream) {
    if (handOffToIOThread(&TPictorIO::LoadFromStream, Stream)) return;
    const int64_t p = Stream.GetPosition();
    const int32_t id = FindStreamFormat(Stream);
    Stream.SetPosition(p);
    // An unrecognised stream fails like an unknown file: the caller sees Aborting.
    LoadFromStreamFormat(Stream, id);
}

void TPictorIO::LoadFromStreamFormat(TStream& Stream, int32_t FileType) {
    if (startsIOThread()) {
        TPXIOThread::CreateStreamFormatProcedure(*this, Stream, FileType, &TPictorIO::LoadFromStreamFormat);
        return;
    }
    const TPXFileFormatInfo* row = FindFileFormatByType(FileType);
    auto fail = [this](const char* reason) {
        failWith(reason);
        DoFinishWork();
    };
    if (!row) return fail("unknown file type");
    if (row->InternalFormat) {
        // Metafiles load only from files; the rest without a stream loader has none at all.
        const TFormatRow* format = row->FileType <= ioALL ? FindFormatRow(FileType) : nullptr;
        if (format && format->LoadStream)
            format->LoadStream(*this, Stream);
        else if (FileType == ioRawPixels)
            LoadFromStreamRawPixels(Stream);
        else
            fail("no stream reader for this file type");
        return;
    }
    readThroughRow(*row, &Stream, std::string(), true);
}

void TPictorIO::LoadFromBuffer(const void* Buffer, int64_t BufferSize, int32_t FileType) {
    // The stream over the buffer lives on this call's stack, so the load stays on this thread.
    ++onCallerThread_;
    struct Leave {
        int32_t& depth;
        ~Leave() { --depth; }
    } leave{onCallerThread_};
    TBytesStream s(Buffer, Buffer ? std::max<int64_t>(BufferSize, 0) : 0);
    if (FileType != 0)
        LoadFromStreamFormat(s, FileType);
    else
        LoadFromStream(s);
}

// ---- saving ----

void TPictorIO::SaveToFileTIFF(const std::string& FileName) {
    if (handOffToIOThread(&TPictorIO::SaveToFileTIFF, FileName)) return;
    Aborting = true;
    if (!PrepareTargetBitmap() || pxBitmap_->Empty()) {
        DoFinishWork();
        return;
    }
    try {
        // The page goes to a temporary file beside the original, which replaces it only when every
        // byte was written: a full disk or a failed write leaves the original as it was.
        ReplaceFileAtomic(FileName, [&](TFileStream& file) {
            Aborting = false;
            TPXProgressRecord prog = MakeProgress();
            TIFFWriteStream(file, false, pxBitmap_, Params, prog);
            if (!Aborting) return;
            // The writer stops on a write the system refused, or before an offset past the 4 GiB a
            // classic TIFF can address.
            const int err = file.WriteError() != 0 ? file.WriteError() : EFBIG;
            throw EWriteError("Cannot write \"" + FileName + "\": " +
                                  (file.WriteError() != 0 ? std::string(std::strerror(err))
                                                          : std::string("the page exceeds the 4 GiB of a TIFF file")),
                              err);
        });
        Params.FileName = FileName;
        Params.FileType = ioTIFF;
    } catch (...) {
        Aborting = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TPictorIO::SaveToFile(const std::string& FileName) {
    const TPXFileFormatInfo* row = FindFileFormatByExt(ExtractFileExt(FileName));
    if (row && row->FileType == ioTIFF) return SaveToFileTIFF(FileName);
    Aborting = true;
    try {
        if (!row || !row->WriteFunction)
            throw EWriteError("Cannot write \"" + FileName + "\": no writer for files of this type");
        if (!PrepareTargetBitmap() || pxBitmap_->Empty()) {
            DoFinishWork();
            return;
        }
        // The picture is made in memory and the file replaced in one step; a DCX writer is handed
        // the pages the file already holds.
        TMemoryStream out;
        if (row->FileType == ioDCX && FileExists(FileName)) {
            const std::vector<uint8_t> old = ReadFileBytes(FileName);
            out.WriteBuffer(old.data(), int64_t(old.size()));
        }
        Aborting = false;
        TPXProgressRecord prog = MakeProgress();
        row->WriteFunction(out, *pxBitmap_, Params, prog);
        if (Aborting)
            throw EWriteError("Cannot write \"" + FileName + "\": the " + row->FullName +
                              " writer refused the file or stopped short");
        const std::vector<uint8_t>& bytes = out.Bytes();
        WriteFileAtomic(FileName, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        Params.FileName = FileName;
        Params.FileType = row->FileType;
    } catch (...) {
        Aborting = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

// ---- the view's component ----

TPictorIO& GetPictorIO(TPictorView& view) {
    if (auto* io = dynamic_cast<TPictorIO*>(view.IOBase())) return *io;
    auto io = std::make_unique<TPictorIO>();
    TPictorIO* raw = io.get();
    view.SetIOBase(std::move(io));
    raw->SetAttachedPictor(&view);
    raw->Params.SetDpiX(view.DpiX());
    raw->Params.SetDpiY(view.DpiY());
    if (view.OnProgress) raw->OnProgress = view.OnProgress;
    if (view.OnFinishWork) raw->OnFinishWork = view.OnFinishWork;
    return *raw;
}

}  // namespace zv
