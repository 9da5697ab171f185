#pragma once
// The state the main window, the preload workers, navigation, the slideshow and the decorations
// share: the picture on display, the decode target, the per-file bitmap cache, the folder's file
// list, the program and temporary folders, the two GIF holders, a few flags and the status texts.
//
// Threads: the GUI thread owns CurrentBitmap, the GIF holders and every control. The cache and the
// file list's per-file arrays are shared with the preload worker and are guarded by their own locks;
// a cached picture is handed out as a shared immutable bitmap, so a slot replaced or emptied by one
// thread never frees a picture another thread is copying.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "formats/GIFPicture.h"
#include "platform/classes/stringlist.h"
#include "platform/classes/sysutils.h"
#include "imageio/BitmapRoutines.h"
#include "imageio/pxformatreg.h"
#include "imageio/pxprogress.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/system/paths.h"

namespace zv {

// ---- The folder's image list

// Where the request for the current picture stands.
enum class TRequestState {
    Initial,  // the list was just made
    Awaited,  // the current picture is awaited from the viewer worker
    Shown,    // it was shown, or its failure reported
};

class TImageFileList {
public:
    TImageFileList();
    ~TImageFileList();
    TImageFileList(const TImageFileList&) = delete;
    TImageFileList& operator=(const TImageFileList&) = delete;

    // Status values of a file.
    static constexpr int32_t stNotDecoded = 0;
    static constexpr int32_t stGif = 1;
    static constexpr int32_t stFailed = 2;
    static constexpr int32_t stDeleted = -2;

    // Empties Files and the per-file arrays and sets CurrentIndex to -1; DeletedCount and Folder stay.
    void Clear();
    // Appends to Files without growing the per-file arrays (ScanFolder sizes them).
    void Add(const std::string& fileName);
    // Rebuilds the list from the folder path (which ends with '/'): its regular files (after
    // following links) with a supported extension, hidden ones included, sorted by name without
    // regard to case. A folder that cannot be read gives an empty list.
    void ScanFolder(const std::string& path);
    // Files[CurrentIndex], or '' when there is none.
    std::string GetCurrentName() const;
    int32_t Count() const;
    int32_t GetCurrentIndex() const { return CurrentIndex.load(); }
    void SetCurrentIndex(int32_t value) { CurrentIndex.store(value); }
    // The index of a path (exact comparison); -1 when it is not listed.
    int32_t IndexOf(const std::string& fileName) const;
    // Where a name would stand in the list's order: the number of listed files that sort before it.
    int32_t SortPosition(const std::string& fileName) const;
    std::string FileName(int32_t index) const;  // '' outside the list

    // The per-file arrays; an index outside them reads 0 / false and writes nothing.
    int32_t GetStatus(int32_t index) const;
    void SetStatus(int32_t index, int32_t value);
    bool GetFullFlag(int32_t index) const;
    void SetFullFlag(int32_t index, bool value);
    // The file as it was when a worker last read it for this entry (its size is -1 until then): a
    // rebuilt list keeps what was decoded from a file that is still the same.
    TFileIdentity GetStamp(int32_t index) const;
    void SetStamp(int32_t index, const TFileIdentity& stamp);
    // Marks an entry deleted (status -2) and counts it once.
    void MarkDeleted(int32_t index);
    int32_t GetDeletedCount() const;
    // The content type of a listed file (GetImageType), read from the file once per index and kept:
    // a render asks for it every time, the file need not be opened every time. '' outside the list.
    std::string ImageType(int32_t index);
    // Keeps type as the entry's content type, read by a worker's open of the file (ReadPictureFile),
    // so that ImageType need not open it again.
    void SetImageType(int32_t index, const std::string& type);
    // The entry's content type when it is known already (read before), without reading the file.
    bool KnownImageType(int32_t index, std::string& type) const;

    TStringList Files;  // full paths, sorted; read and changed on the GUI thread only
    std::atomic<int32_t> CurrentIndex{-1};
    std::atomic<TRequestState> RequestState{TRequestState::Initial};
    // The sort position of a shown file that the list does not hold (opened by name), or -1: a step
    // from it goes to its neighbours in the folder's order. GUI thread only.
    int32_t UnlistedPosition = -1;
    std::string Folder;

private:
    mutable std::mutex lock_;
    std::vector<int32_t> status_;
    std::vector<bool> fullFlags_;
    std::vector<TFileIdentity> stamps_;
    std::vector<std::string> types_;
    std::vector<bool> typeKnown_;
    int32_t deletedCount_ = 0;
};

// ---- The per-file bitmap cache

using TCachedBitmap = std::shared_ptr<const TBitmap>;

class TImageArray {
public:
    void SetLength(int32_t count);  // drops every cached picture
    int32_t Length() const;
    // The picture of a slot, or nullptr (also outside the array).
    TCachedBitmap Get(int32_t index) const;
    bool IsCached(int32_t index) const { return Get(index) != nullptr; }
    // Fills a slot with a copy of source by the AssignBitmap rule: nil or an empty source empties it.
    void Assign(int32_t index, const TGraphic* source);
    // Stores an already finished picture (nullptr or an empty one empties the slot).
    void Put(int32_t index, TCachedBitmap bitmap);
    void Free(int32_t index);
    void Clear() { SetLength(0); }

private:
    mutable std::mutex lock_;
    std::vector<TCachedBitmap> slots_;
};

// ---- The picture on display

// The window's picture. A picture handed over from the cache is shared with its slot, not copied,
// so a huge picture is held once; readers see it as a const bitmap, and a writer asks for Edit(),
// which copies a shared picture first, so that no change ever reaches the picture the cache, the
// workers and the slideshow share. A picture of its own (decoded for the window alone, or copied
// for a change) is replaced in place: a reference Edit() gave stays valid until the picture is
// shared, let go of, or replaced by a shared one.
class TCurrentBitmap {
public:
    TCurrentBitmap() = default;
    TCurrentBitmap(const TCurrentBitmap&) = delete;
    TCurrentBitmap& operator=(const TCurrentBitmap&) = delete;

    // Takes a picture nobody else holds (nullptr: none).
    TCurrentBitmap& operator=(std::unique_ptr<TBitmap> own);
    // Shares a finished picture, a cache slot's (nullptr or an empty one: none).
    void Share(TCachedBitmap picture);
    // The picture as a finished one for a cache slot; a later change copies it first.
    TCachedBitmap Shared();
    void reset();

    const TBitmap* get() const { return bitmap_.get(); }
    const TBitmap& operator*() const { return *bitmap_; }
    const TBitmap* operator->() const { return bitmap_.get(); }
    explicit operator bool() const { return bitmap_ != nullptr; }
    friend bool operator==(const TCurrentBitmap& b, std::nullptr_t) { return !b.bitmap_; }
    // Whether another holder may share the picture, so that a change must copy it first.
    bool IsShared() const { return shared_; }

    // The picture to change: a shared one is first copied into one of its own; with none, an
    // empty one is made.
    TBitmap& Edit();

private:
    std::shared_ptr<const TBitmap> bitmap_;
    bool shared_ = false;
};

// A copy of source as the window's own picture (the AssignBitmap rule: nil or an empty source
// leaves none).
void AssignBitmap(TCurrentBitmap& dest, const TGraphic* source);

// ---- The viewer's shared state

class TImagePreviewThread;
class TPreviewDecoder;
class TNavigationDisplay;
class TCriticalSection;

// The one owner of what the main window, the two preload workers, navigation, the slideshow and
// the decorations share. The program makes one in main() and installs it (InstallViewerState)
// before any window or worker exists; tests make their own. Its members keep their old names.
//
// Which thread may touch what:
// - GUI thread only: CurrentBitmap, the GIF holders, FullSizeLoaded, AskBeforeSaveRotated,
//   ZoomPercent, FrameResult, the two workers (PreviewThread, SlidePreviewThread),
//   and the replacement of FileList and PreviewLock (done only while no worker runs).
// - Shared with the workers, guarded: ImageCache and SlideCache lock each slot access and hand out
//   immutable pictures; FileList's per-file arrays have their own lock, its Files change only
//   before a worker starts; PreviewLock orders the slideshow's decodes; the directions, SlideIndex
//   and Loading are atomics.
// - Installed before the workers start and only read afterwards: Decoder, Display and the GIF
//   clock.
class TViewerState {
    // Declared first so that it outlives the GIF holders, whose painters wait on it.
    std::unique_ptr<TGIFPainterClock> gifClock_;

public:
    TViewerState();
    ~TViewerState();  // ends both workers first
    TViewerState(const TViewerState&) = delete;
    TViewerState& operator=(const TViewerState&) = delete;

    TCurrentBitmap CurrentBitmap;
    std::unique_ptr<TGIFPicture> GifImage;
    std::unique_ptr<TGIFPicture> SlideGifImage;
    bool FullSizeLoaded = false;
    bool AskBeforeSaveRotated = false;
    int32_t ZoomPercent = 0;  // 0 = best fit
    int32_t FrameResult = 0;  // -1 when a frame's files are missing

    TImageArray ImageCache;
    TImageArray SlideCache;
    std::shared_ptr<TImageFileList> FileList;
    std::shared_ptr<TCriticalSection> PreviewLock;
    std::atomic<int32_t> ViewerDirection{0};
    std::atomic<int32_t> SlideDirection{0};
    std::atomic<int32_t> SlideIndex{0};
    std::atomic<bool> Loading{false};

    std::unique_ptr<TImagePreviewThread> PreviewThread;
    std::unique_ptr<TImagePreviewThread> SlidePreviewThread;

    // What the workers decode with and what navigation shows on. Never null: until something else
    // is installed they are the decode pipeline and a display that shows nothing.
    std::unique_ptr<TPreviewDecoder> Decoder;
    std::unique_ptr<TNavigationDisplay> Display;
    void SetDecoder(std::unique_ptr<TPreviewDecoder> decoder);     // nullptr: the decode pipeline
    void SetDisplay(std::unique_ptr<TNavigationDisplay> display);  // nullptr: nothing is shown
    // The clock every GIF shown from now on plays by: the system's until another is installed.
    // Installing one stops the painters of both holders, which then play by the new clock.
    TGIFPainterClock& GifClock() { return gifClock_ ? *gifClock_ : SystemGIFPainterClock(); }
    void SetGifClock(std::unique_ptr<TGIFPainterClock> clock);  // nullptr: the system's
};

// The installed state (nullptr: none). Installing is done on the GUI thread while no worker runs.
void InstallViewerState(TViewerState* state);
// The installed state; calling it with none installed is a programming error and aborts.
TViewerState& Viewer();

inline const std::string LoadingText = "正在加载...";
inline const std::string CannotViewFormatText = "无法查看图片，可能图片格式不合法。";
inline const std::string CannotViewDeletedText = "无法查看图片，可能图片已被删除。";
constexpr int32_t LabelPreviewWidth = 381;
constexpr int32_t LabelPreviewHeight = 381;

// ---- Routines

// CurrentBitmap (empty, 24-bit) and the two GIF holders.
void CreateSharedImages();
// Frees CurrentBitmap and the GIF holders.
void FreeSharedImages();
// 90: a quarter turn clockwise; 270: counter-clockwise; other angles do nothing. A picture shared
// with the cache is turned into one of the window's own; the cached one stays as it was.
void RotateCurrentImage(int32_t angle);
// ---- Decode pipeline
//
// Every decode creates its own plain TPictorView holder and frees it before returning, so any
// thread may decode; only the GIF road's display part touches the main view, and it runs on the
// GUI thread (Synchronize from a worker).

// The screen size the JPEG road reduces for. The main window sets it from its screen on the GUI
// thread; tests set their own. Until set it is 1920 by 1080.
void SetScreenSize(int32_t width, int32_t height);
void GetScreenSize(int32_t& width, int32_t& height);

// The upper-case type of a file by its first two bytes (".BMP", ".JPG", ".GIF", ".PCX", ".PNG",
// ".PSD", ".RAS", ".SGI", ".TIFF"), a RAW extension as it stands without reading, '' for a missing
// or empty file or unknown bytes. A file that cannot be read or holds one byte raises.
std::string GetImageType(const std::string& FileName);
// GetImageType without opening the file again when the folder's list read the type with the file's
// decode and the file is unchanged since (a save of the picture on display asks it so). GUI thread.
std::string ListedImageType(const std::string& FileName);

// The JPEG DCT scale (1 full, 2 half, 3 quarter, 4 eighth) for a stored size on a screen: the
// strongest reduction under which the picture stays larger than the screen in one dimension.
uint8_t JpegScaleForScreen(int32_t storedWidth, int32_t storedHeight, int32_t screenWidth, int32_t screenHeight);

// Decodes the file and returns its picture (nullptr when nothing decoded; an empty bitmap after the
// GIF road, whose picture is in the GIF holder). FullSize is false only after a reduced JPEG decode
// or a metafile drawn at the screen's size.
// Exceptions of the sniff, the GIF holder and the PNG and fallback roads pass to the caller.
std::unique_ptr<TBitmap> LoadImageFile(const std::string& FileName, bool& FullSize);

// What one open of a picture file gives the decode after it: the file's type and, for the roads
// that decode from bytes (JPEG and PNG), the whole file; for every other road that reads the file
// here, the file itself, still open. The workers open each picture once so: the type test, the
// stored size and the decode share that open, as the launch decode's do.
struct TPictureRead {
    std::string FileName;
    // GetImageType's answer, when Typed; a read that was not made leaves it to be asked.
    std::string Type;
    bool Typed = false;
    // The whole file, or empty.
    TPixelStore Bytes;
    // The open file, which the decode reads from its start (a stream: a large file is not held
    // whole), or null: the road opens the file itself.
    std::shared_ptr<TFileStream> File;
};
// Opens FileName once, after a turn of it being written has ended: its first bytes give the type;
// where the type's road decodes from bytes the rest of the file is read through the same open, and
// elsewhere the open file is kept for the decode. The picture the program was started on is not
// opened again: the launch decode has its type. A RAW file is typed by its extension and not opened
// (its decoder is a program of its own). Raises as GetImageType does.
TPictureRead ReadPictureFile(const std::string& FileName);
// ReadPictureFile's open and read of the file itself, neither waiting for a turn's write nor asking
// the launch decode: the launch decode reads its file so.
TPictureRead OpenPictureFile(const std::string& FileName);
// LoadImageFile over a read made before: the road is the read's type, and the decode reads the
// read's bytes or its open file, without opening the file again.
std::unique_ptr<TBitmap> LoadImageFile(const TPictureRead& Read, bool& FullSize);
// The type that chooses a file's road: GetImageType, else the file's extension.
std::string DecodeRoadType(const std::string& FileName);
// The still road of LoadImageFile for a file of that type (any but GIF), on any thread: JPEG at the
// screen's DCT scale and a metafile at its size fitted into the screen when ScaleForScreen, else
// whole; PNG over white; RAW through the bridge; the engine, then the picture registry. nullptr
// when nothing decoded; else a 24-bit bitmap. OnRows, when not null, is told of every row of the
// bitmap returned, in order and each once, holding what the bitmap holds: a JPEG's rows as they are
// decoded (while they are still in the processor's cache), any other picture's once it is whole.
// Rows told before a failure belong to no picture.
std::unique_ptr<TBitmap> DecodeStillImage(const std::string& FileName, const std::string& Type, bool ScaleForScreen,
                                          bool& FullSize, const TRowsDoneEvent* OnRows = nullptr);
// DecodeStillImage scaled for a screen of the given size rather than the one set, which the
// program's start decodes for before it knows the screen for sure. Read, when not null, is the
// file's one open (ReadPictureFile): the decode reads its bytes or its open file instead of opening
// the file again.
std::unique_ptr<TBitmap> DecodeStillImageForScreen(const std::string& FileName, const std::string& Type,
                                                   int32_t ScreenWidth, int32_t ScreenHeight, bool& FullSize,
                                                   const TPictureRead* Read = nullptr);
// Whether a JPEG stored at this size is shown turned by its EXIF orientation: a picture stored
// taller than wide is shown as stored, whatever its EXIF orientation says.
inline bool JpegShownByExifOrientation(int32_t storedWidth, int32_t storedHeight) {
    return storedWidth >= storedHeight;
}
// Decodes a JPEG into Bitmap (at the screen's DCT scale when Scaled). Width and Height receive the
// stored size; FullSize becomes false after a reduced decode. KeepStoredOrientation nonzero turns
// EXIF auto-orientation off. Any failure leaves Bitmap nullptr; a nullptr Bitmap receives nothing.
void LoadJpegScaled(std::unique_ptr<TBitmap>& Bitmap, bool& FullSize, int32_t& Width, int32_t& Height,
                    const std::string& FileName, bool Scaled, int32_t KeepStoredOrientation);
// Brings CurrentBitmap to full size unless FullSizeLoaded. The file is decoded into a temporary:
// only a successful decode replaces CurrentBitmap (in place when it is the window's own, so a
// reference Edit() gave now holds the whole picture) and sets FullSizeLoaded; after a failure the
// reduced picture stays, FullSizeLoaded stays false and the result is false.
bool EnsureFullSizeJpeg(const std::string& FileName);
// Draws a Windows or enhanced metafile into Bitmap, laid over white where it paints nothing. Scaled:
// at its own size fitted into the screen (never enlarged), and FullSize becomes false when that is
// smaller than its own size; else at its own size within the engine's limits. A metafile whose
// header claims a huge picture so costs no more than the screen until the whole one is asked for.
// Any failure leaves Bitmap nullptr.
void LoadMetafileScaled(std::unique_ptr<TBitmap>& Bitmap, bool& FullSize, const std::string& FileName, bool Scaled);
// The file's picture at full size for the full-size reload: a JPEG decoded at scale 1/1, a
// metafile drawn at its own size; nullptr when it cannot be decoded or needs no reload.
std::unique_ptr<TBitmap> LoadFullSizeImage(const std::string& FileName);
// Whether a picture of this format may be shown reduced and reloaded at full size.
bool ReloadsAtFullSize(int32_t format);
// Decodes a PNG into Bitmap, blended by its alpha over white. A nullptr Bitmap receives nothing;
// a failed decode leaves Bitmap nullptr.
void LoadPngWithAlpha(std::unique_ptr<TBitmap>& Bitmap, const std::string& FileName);

// Loads a GIF into the main view's holder (or the slideshow's while a slideshow is open) and shows
// it. The file is read into a new holder on the calling thread; the display part runs on the GUI
// thread. A GIF without frames raises and leaves the holders as they were. Opened, when not null,
// is the file open already, read from its start instead of opening the file again.
void ShowGif(const std::string& FileName, TFileStream* Opened = nullptr);
// Shows frame 0 of GifImage shrunk to fit the box as the main view's still picture (GUI thread).
void DrawGifFitted(int32_t BoxWidth, int32_t BoxHeight);

// The main view as the GIF road sees it: an interface that the main window implements, like the
// decoder and the display of the viewer's state. Its operations run on the GUI thread.
class TGifView {
public:
    virtual ~TGifView() = default;
    // Whether the slideshow window exists.
    virtual bool SlideshowOpen() = 0;
    // The size of the view control.
    virtual void ViewSize(int32_t& width, int32_t& height) = 0;
    // Shows a still bitmap (the view keeps it).
    virtual void ShowBitmap(std::shared_ptr<const TBitmap> bitmap) = 0;
    // Shows GifImage (animated when its animation is on) at its own size.
    virtual void ShowGifImage() = 0;
};
// Installs the view (nullptr: none, and the GIF road shows nothing). A decode that runs meanwhile
// keeps the view it started with until it ends.
void SetGifView(std::shared_ptr<TGifView> view);

}  // namespace zv
