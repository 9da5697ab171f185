#pragma once
// TPictorIO: the engine's input/output component. It owns the parameter record, holds the
// decoded-image buffer every load fills (its own TPXBitmap, or the one of the TPictorView it is
// attached to), and dispatches each load to the reader of the file's format: by the first two
// bytes of a file or its extension, by content for a stream. Failure shows as Aborting (or an
// exception of a reader); every load step ends with the finish event.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/graphics/types.h"
#include "platform/pictor/pictorview.h"
#include "platform/pictor/pxbitmap.h"
#include "platform/system/threads.h"

namespace zv {

class TMetafile;
class TPXIOThread;

struct TPXFileFormatInfo;

class TBitmap;

using TPXNotifyEvent = std::function<void(void* Sender)>;

// Engine start-up: the LZW hooks and the format registry. Called by the first TPictorIO and safe to
// call again; thread-safe.
void InitPictorIO();

// The size ImportMetafileCore draws a metafile of w by h pixels at (both positive): at most the
// limits' metafile side, in proportion, and within their pixel budget, or half of it with the
// alpha pass.
void MetafileDrawSize(int64_t& w, int64_t& h, const TDecodeLimits& limits, bool withAlpha);

class TPictorIO : public TPictorViewIOBase {
public:
    TPictorIO();
    ~TPictorIO() override;
    TPictorIO(const TPictorIO&) = delete;
    TPictorIO& operator=(const TPictorIO&) = delete;

    // ---- attachments ----
    TPictorView* AttachedPictor() const { return attachedPictor_; }
    void SetAttachedPictor(TPictorView* view);
    // A class-library bitmap that receives the picture after each load (the TImage case).
    TBitmap* AttachedTImage() const { return attachedTImage_; }
    void SetAttachedTImage(TBitmap* bitmap);
    // Loads into a buffer the caller owns (nullptr: back to an own buffer).
    void SetAttachedPXBitmap(TPXBitmap* bitmap);
    TPXBitmap* PXBitmap() const { return pxBitmap_; }
    bool OwnsPXBitmap() const { return ownsPXBitmap_; }
    TBitmap* GetAttachedBitmap() const { return attachedTImage_; }
    bool PrepareTargetBitmap();
    void UpdateAttachedImage();
    void OnViewBitmapChange(bool destroying);

    TColor Background() const;
    void SetBackground(TColor color);

    bool NativePixelFormat() const { return Params.IsNativePixelFormat; }
    void SetNativePixelFormat(bool v) { Params.IsNativePixelFormat = v; }

    // ---- dispatch ----
    // Opens the file once: its first two bytes choose the reader, which reads the same open.
    virtual void LoadFromFile(const std::string& FileName);
    // LoadFromFile over a file its caller has opened already (its name is File's): the mark, the
    // extension and the reader all use that open, from the file's start, and the file is not
    // opened again. The load stays on the calling thread.
    void LoadFromOpenedFile(TFileStream& File);
    virtual void LoadFromFileFormat(const std::string& FileName, int32_t FileType);
    virtual void LoadFromFileAuto(const std::string& FileName);
    virtual void LoadFromStream(TStream& Stream);
    virtual void LoadFromStreamFormat(TStream& Stream, int32_t FileType);
    virtual void LoadFromBuffer(const void* Buffer, int64_t BufferSize, int32_t FileType);

    // ---- header-only reads ----
    virtual void ParamsFromFile(const std::string& FileName);
    virtual void ParamsFromFileFormat(const std::string& FileName, int32_t FileType);
    virtual void ParamsFromStream(TStream& Stream);
    virtual void ParamsFromStreamFormat(TStream& Stream, int32_t FileType);

    // ---- per-format loaders ----
    int32_t LoadFromFileTIFF(const std::string& FileName);
    int32_t LoadFromStreamTIFF(TStream& Stream);
    int32_t LoadFromFileGIF(const std::string& FileName);
    int32_t LoadFromStreamGIF(TStream& Stream);
    void LoadFromFileJPEG(const std::string& FileName);
    void LoadFromStreamJPEG(TStream& Stream);
    void LoadFromFilePCX(const std::string& FileName);
    void LoadFromStreamPCX(TStream& Stream);
    void LoadFromFileBMP(const std::string& FileName);
    void LoadFromStreamBMP(TStream& Stream);
    void LoadFromFileICO(const std::string& FileName);
    void LoadFromStreamICO(TStream& Stream);
    void LoadFromFileCUR(const std::string& FileName);
    void LoadFromStreamCUR(TStream& Stream);
    void LoadFromFilePNG(const std::string& FileName);
    void LoadFromStreamPNG(TStream& Stream);
    void LoadFromFileTGA(const std::string& FileName);
    void LoadFromStreamTGA(TStream& Stream);
    void LoadFromFilePXM(const std::string& FileName);
    void LoadFromStreamPXM(TStream& Stream);
    void LoadFromFileJP2(const std::string& FileName);
    void LoadFromStreamJP2(TStream& Stream);
    void LoadFromFileJ2K(const std::string& FileName);
    void LoadFromStreamJ2K(TStream& Stream);
    void LoadFromFileWBMP(const std::string& FileName);
    void LoadFromStreamWBMP(TStream& Stream);
    void LoadFromFileDCX(const std::string& FileName);
    void LoadFromStreamDCX(TStream& Stream);
    void LoadFromFileRAW(const std::string& FileName);
    void LoadFromStreamRAW(TStream& Stream);
    void LoadFromFileRawPixels(const std::string& FileName);
    void LoadFromStreamRawPixels(TStream& Stream);
    void LoadFromFilePSD(const std::string& FileName);
    void LoadFromStreamPSD(TStream& Stream);
    // Windows metafiles and enhanced metafiles: Width and Height in pixels, or -1 for a side taken
    // from the metafile; WithAlpha makes what the metafile does not paint transparent.
    void ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha);
    void ImportMetafileCore(TMetafile& Metafile, int32_t Width, int32_t Height, bool WithAlpha);

    // Saves the buffer as TIFF with the record's TIFF options (the TIFF writer's entry).
    void SaveToFileTIFF(const std::string& FileName);
    // Saves the buffer through the writer of the registry row of FileName's extension (TIFF through
    // SaveToFileTIFF). The file is replaced only once written whole; a DCX page joins the pages the
    // file holds. Raises EWriteError when no row of the extension has a writer, when the writer
    // stops short or refuses the file; the original file then stays as it was.
    virtual void SaveToFile(const std::string& FileName);

    // ---- resolution steps after a read ----
    void ApplyDefaultDpi();
    void ApplyPostLoad();

    // ---- progress and threads ----
    virtual void DoIntProgress(void* Sender, int32_t Percent);
    virtual void DoFinishWork();
    // True when the calling thread is one of this component's listed worker threads.
    bool IsInsideIOThread();
    // Waits until no worker thread of this component is listed; with Abort, Aborting is set first
    // so that a reader that polls it stops early. Never call it on a thread a worker waits for.
    void WaitForIOThreads(bool Abort);
    // A progress record for a reader: this component's progress routine, this component as sender,
    // the reference to Aborting.
    TPXProgressRecord MakeProgress(bool withCallback = true);

    TIOParamsVals Params;
    // The limits of this component's loads (a caller may set its own before a load), and the
    // failure of the last one with the byte where it arose.
    TDecodeContext Context;
    bool Aborting = false;
    bool StreamHeaders = false;
    bool AutoAdjustDPI = false;
    bool FilteredAdjustDPI = false;
    // Loads into a buffer the component does not own run on a TPXIOThread; nothing in this
    // program sets it.
    bool AsyncMode = false;
    TPXProgressEvent OnProgress;
    TPXNotifyEvent OnFinishWork;
    // Told of a JPEG's rows as they are decoded into the buffer, where nothing after the read
    // changes them (no EXIF turn, AutoAdjustDPI off), on the thread that loads.
    TRowsDoneEvent OnJpegRows;

    // The load steps shared by a file loader and its stream loader.
    int32_t LoadTIFFCore(TStream& Stream);
    int32_t LoadGIFCore(TStream& Stream);
    void LoadPCXCore(TStream& Stream, int64_t Size);
    void LoadDCXCore(TStream& Stream);
    void LoadBMPCore(TStream& Stream);
    void LoadJ2KCore(TStream& Stream, int32_t FileType);
    void LoadRAWCore(TStream& Stream);
    void LoadPSDCore(TStream& Stream);

    // Guards ThreadList (and the write of Aborting by WaitForIOThreads).
    TCriticalSection ThreadLock;
    // The worker threads running a call of this component, guarded by ThreadLock.
    std::vector<TPXIOThread*> ThreadList;

private:
    friend class TPXIOThread;
    // True when this call is to be handed to a worker thread: AsyncMode set, a buffer the component
    // does not own, and not already on one of its threads.
    bool startsIOThread();
    // When startsIOThread, starts a worker that makes the same call, and is true: the caller then
    // returns at once (a loader of the function kind with -1).
    bool handOffToIOThread(void (TPictorIO::*method)(const std::string&), const std::string& fileName);
    bool handOffToIOThread(void (TPictorIO::*method)(TStream&), TStream& stream);
    bool handOffToIOThread(int32_t (TPictorIO::*method)(const std::string&), const std::string& fileName);
    bool handOffToIOThread(int32_t (TPictorIO::*method)(TStream&), TStream& stream);
    // Takes a new worker into ThreadList and into the component's ownership, and frees the ones
    // that have ended.
    void adoptThread(std::unique_ptr<TPXIOThread> thread);
    // Runs fn on the GUI thread later, unless the component is gone by then.
    void postToGui(std::function<void()> fn);
    std::vector<std::unique_ptr<TPXIOThread>> ownedThreads_;  // guarded by ThreadLock
    // ThreadList's size, written under ThreadLock, read without it.
    std::atomic<int32_t> listedThreads_{0};
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    // Above 0 while a call must stay on the caller's thread (a load from a buffer, whose stream
    // lives on the caller's stack).
    int32_t onCallerThread_ = 0;

    // Sets Aborting with its reason.
    void failWith(const std::string& reason);
    // A read through a row's read routine (a row without a loader of its own) from stream, or from
    // the file fileName when stream is null; exceptions of the routine pass on when rethrow is set.
    void readThroughRow(const TPXFileFormatInfo& row, TStream* stream, const std::string& fileName, bool rethrow);

    bool loadInternalFile(const std::string& FileName, int32_t FileType);
    // ParamsFromFileFormat over the file open as opened, or opened here when null.
    void paramsFromFile(const std::string& FileName, int32_t FileType, TFileStream* opened);
    // The dispatch of LoadFromFile over the open file.
    void loadOpenedFile(TFileStream& file);
    // The file a file loader reads: the one LoadFromOpenedFile is reading, from its start, when it
    // is fileName, else fileName opened into own.
    TStream& openedOr(const std::string& fileName, std::optional<TFileStream>& own);
    // The file LoadFromOpenedFile is reading, during that call.
    TFileStream* openedFile_ = nullptr;
    void runReadFunction(TStream& stream, const TPXFileFormatInfo& row, TPXProgressRecord& prog, bool rethrow);
    std::unique_ptr<TPXBitmap> ownBitmap_;
    TPXBitmap* pxBitmap_ = nullptr;
    bool ownsPXBitmap_ = true;
    TPictorView* attachedPictor_ = nullptr;
    int32_t viewRegistration_ = 0;
    TBitmap* attachedTImage_ = nullptr;
    TColor background_ = 0;

    void detachView();
    void useOwnBuffer();
    // The common steps around a reader (steps 1 to 11); read runs the reader and may hand back an
    // alpha mask.
    void runLoadStep(int32_t fileType, const std::function<void(TPXProgressRecord&, std::unique_ptr<TPXMask>&)>& read,
                     bool applyDpi = true, bool tellView = true);
    void finishLoad(int32_t fileType, bool tellView);
    template <typename Fn>
    auto withFile(const std::string& fileName, Fn fn) -> decltype(fn(std::declval<TStream&>()));
};

// The component of a view, created on first use (attached to the view, with the view's progress and
// finish handlers copied into it).
TPictorIO& GetPictorIO(TPictorView& view);

}  // namespace zv
