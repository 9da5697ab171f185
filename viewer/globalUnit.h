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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/GIFPicture.h"
#include "platform/classes/stringlist.h"
#include "platform/graphics/bitmap.h"

namespace zv {

// ---- The folder's image list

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
    std::string FileName(int32_t index) const;  // '' outside the list

    // The per-file arrays; an index outside them reads 0 / false and writes nothing.
    int32_t GetStatus(int32_t index) const;
    void SetStatus(int32_t index, int32_t value);
    bool GetFullFlag(int32_t index) const;
    void SetFullFlag(int32_t index, bool value);
    // Marks an entry deleted (status -2) and counts it once.
    void MarkDeleted(int32_t index);
    int32_t GetDeletedCount() const;

    TStringList Files;  // full paths, sorted; read and changed on the GUI thread only
    std::atomic<int32_t> CurrentIndex{-1};
    // 0 after creation; -1 the current picture is awaited from the viewer worker; 1 it was shown or
    // its failure reported.
    std::atomic<int32_t> RequestState{0};
    std::string Folder;

private:
    mutable std::mutex lock_;
    std::vector<int32_t> status_;
    std::vector<bool> fullFlags_;
    int32_t deletedCount_ = 0;
};

// True for a camera RAW extension (with its dot, any case).
bool IsRawExt(const std::string& ext);
// True when the file name's extension is a RAW extension or one of the supported picture types.
bool IsSupportedImageExt(const std::string& fileName);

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

// ---- Shared variables

extern std::unique_ptr<TBitmap> CurrentBitmap;
extern std::unique_ptr<TBitmap> LoadedBitmap;
extern TImageArray ImageCache;
extern std::shared_ptr<TImageFileList> FileList;
extern std::string AppPath;   // the program folder, with a trailing '/'
extern std::string TempPath;  // the private temporary folder of this run, with a trailing '/'
extern std::unique_ptr<TGIFPicture> GifImage;
extern std::unique_ptr<TGIFPicture> SlideGifImage;
extern std::atomic<bool> Loading;
extern bool FullSizeLoaded;
extern bool AskBeforeSaveRotated;
extern int32_t ZoomPercent;  // 0 = best fit
extern int32_t FrameResult;  // -1 when a frame's files are missing

inline const std::string LoadingText = "正在加载...";
inline const std::string CannotViewFormatText = "无法查看图片，可能图片格式不合法。";
inline const std::string CannotViewDeletedText = "无法查看图片，可能图片已被删除。";
constexpr int32_t LabelPreviewWidth = 381;
constexpr int32_t LabelPreviewHeight = 381;

// ---- Routines

// CurrentBitmap (empty, 24-bit) and the two GIF holders.
void CreateSharedImages();
// Frees CurrentBitmap, LoadedBitmap and the GIF holders; never raises.
void FreeSharedImages();
// Source nil or of zero width or height: dest is freed (nil). Otherwise dest (created when nil)
// takes a copy of source. Source is never changed.
void AssignBitmap(std::unique_ptr<TBitmap>& dest, const TGraphic* source);
// Sets bitmap to graphic's size, 24-bit, and draws graphic at (0, 0).
void DrawGraphicToBitmap(TBitmap& bitmap, const TGraphic& graphic);
// 90: a quarter turn clockwise; 270: counter-clockwise; other angles do nothing.
void RotateCurrentImage(int32_t angle);
// A width by height picture fitted into a box, aspect kept, never enlarged.
void FitSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t& outWidth,
             int32_t& outHeight);
// Progress and status hooks of long loops; they show nothing.
void ShowProgress(int32_t percent, const std::string& caption);
void ShowStatusText(const std::string& text);

}  // namespace zv
