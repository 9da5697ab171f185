#pragma once
// What the frame composers share: the frame scale, the rounding of scaled lengths, finding a frame
// file whatever the letter case of its extension, and the error boxes. A frame may be composed on
// any thread; its error boxes are shown on the GUI thread. The size limit of a framed picture is
// the caller's, MaxFramedSide of its limits.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/bitmap32.h"

namespace zv {

// The reference sizes of the frame scale (index 0, 1, 2).
inline constexpr int32_t ReferenceSizes[3] = {600, 960, 1280};

// min(10, max(1, shorter side / refSize)) in single precision; a negative refSize gives 1.
float FrameScale(int32_t width, int32_t height, int32_t refSize);
// A stored length times the scale, rounded to the nearest integer with halves to the even
// neighbour; computed in 64 bits so that no stored size wraps.
int64_t ScaleLength(int64_t length, float scale);
// The same, truncated towards zero.
int64_t ScaleLengthTrunc(int64_t length, float scale);

// The file itself when it exists, else a file of the same folder whose name differs only in letter
// case (frame folders come from systems that ignore case); '' when there is none.
std::string FindFrameFile(const std::string& path);

// The frame error box: first line (ending in a line feed), the file's path, a line feed, the last
// line; error icon, a single Yes button. While a quiet scope is open on this thread (a preview) it
// is not shown; while a collector is open on this thread (a frame composed on a worker) its text
// is kept for the GUI thread to show.
void ShowFrameError(const std::string& first, const std::string& path, const std::string& last);
void ShowFrameMessage(const std::string& text);

// Keeps the frame error boxes of this thread while it lives, so that a worker never opens a box.
class TFrameMessageCollector {
public:
    TFrameMessageCollector();
    ~TFrameMessageCollector();
    TFrameMessageCollector(const TFrameMessageCollector&) = delete;
    TFrameMessageCollector& operator=(const TFrameMessageCollector&) = delete;
    // The texts kept so far, in the order they came; the collector is empty afterwards.
    std::vector<std::string> Take();

private:
    friend void ShowFrameMessage(const std::string& text);
    TFrameMessageCollector* outer_;
    std::vector<std::string> texts_;
};

// The message texts of the frame files.
inline const std::string kFrameDataFileError = "错误：边框数据文件\n";
inline const std::string kFrameImageFileError = "错误：边框图像文件\n";
inline const std::string kFrameFileError = "错误：边框文件\n";
inline const std::string kFrameMissing = "不存在。 此边框已经损坏。";
inline const std::string kFrameMalformed = "格式错误，无法完成边框。";

// Keeps the frame error boxes of this thread closed while it lives.
class TQuietFrameErrors {
public:
    TQuietFrameErrors();
    ~TQuietFrameErrors();
    TQuietFrameErrors(const TQuietFrameErrors&) = delete;
    TQuietFrameErrors& operator=(const TQuietFrameErrors&) = delete;

private:
    bool was_;
};

// Resizes a bitmap to 24 bits and width by height, keeping its pixels at the top-left; the added
// area is white.
void ResizeKeepingPixels(TBitmap& bitmap, int32_t width, int32_t height);
// bitmap becomes a 24-bit copy of the colours of source.
void CopyColours(const TBitmap32& source, TBitmap& bitmap);
// Draws picture onto dest at (x, y), clipped.
void DrawBitmapAt(TBitmap& dest, const TBitmap& picture, int32_t x, int32_t y);
// A 24-bit copy of picture as an opaque 32-bit bitmap.
TBitmap32 Opaque32(const TBitmap& picture);

// What the frame code asks of the window that shows the framed picture: an interface like the
// viewer's other services, which the main window implements and tests replace.
class TFrameViewer {
public:
    virtual ~TFrameViewer() = default;
    // Reloads the picture on display at full size before it is decorated.
    virtual void EnsureFullSizeImage() = 0;
    // The settings window's OK has saved the options: the frame menu and the picture follow them.
    virtual void FrameOptionsApplied() = 0;
};
// Installs the viewer (nullptr: none, and the calls below do nothing). A call that runs meanwhile
// keeps the viewer it started with until it ends.
void SetFrameViewer(std::shared_ptr<TFrameViewer> viewer);
// The installed viewer's operations. EnsureFullSizeImage does nothing off the GUI thread.
void EnsureFullSizeImage();
void FrameOptionsApplied();

}  // namespace zv
