/*
 * Gives the frame composers their scaling arithmetic, file lookup, message routing, 24-bit pixel
 * helpers and access to the viewer window. Messages are routed by two thread-local variables that
 * scope objects set and restore, so each thread decides for itself whether a text is dropped, kept
 * or shown. The viewer is shared by all threads: a mutex guards its pointer, and callers work on
 * their own reference after the lock is released.
 */
#include "decor/frameCommon.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/classes/sysutils.h"
#include "platform/system/dialogs.h"
#include "platform/system/threads.h"

namespace zv {

namespace {

// Per thread: a preview on the GUI thread keeps its boxes closed without silencing a worker, and
// a worker keeps its texts for the GUI thread.
thread_local bool quietErrors = false;
// The innermost open collector, not owned. Collectors must be closed on the thread that opened
// them, in reverse order, or this would point at a dead object.
thread_local TFrameMessageCollector* messageCollector = nullptr;
std::mutex frameViewerLock;
std::shared_ptr<TFrameViewer> frameViewer;

std::shared_ptr<TFrameViewer> currentFrameViewer() {
    std::lock_guard<std::mutex> lk(frameViewerLock);
    return frameViewer;
}

}  // namespace

// With refSize 600, a 3000 by 2000 picture gives 2000 / 600, about 3.33; a shorter side of 300
// gives 0.5, raised to 1, and one of 9000 gives 15, cut to 10.
float FrameScale(int32_t width, int32_t height, int32_t refSize) {
    const float ratio = static_cast<float>(std::min(width, height)) / static_cast<float>(refSize);
    return std::min(10.0f, std::max(1.0f, ratio));
}

// Halves go to even only under the default floating-point rounding mode: 5 times 2.5 gives 12, 3
// times 2.5 gives 8, where ScaleLengthTrunc gives 7.
int64_t ScaleLength(int64_t length, float scale) {
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(length) * static_cast<double>(scale)));
}

int64_t ScaleLengthTrunc(int64_t length, float scale) {
    return static_cast<int64_t>(std::trunc(static_cast<double>(length) * static_cast<double>(scale)));
}

std::string FindFrameFile(const std::string& path) {
    if (path.empty()) return {};
    if (FileExists(path)) return path;
    const std::string folder = ExtractFilePath(path);
    const std::string name = UpperCase(ExtractFileName(path));
    std::string found;
    if (DIR* d = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            // Only the file name is compared without case; the folder must be spelled exactly.
            // Among several matches the first in directory order wins.
            if (UpperCase(e->d_name) != name) continue;
            const std::string candidate = folder + e->d_name;
            if (FileExists(candidate)) {
                found = candidate;
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

void ShowFrameMessage(const std::string& text) {
    // Tested before the collector, so a quiet scope inside a collector drops the text instead of
    // keeping it.
    if (quietErrors) return;
    if (messageCollector) {
        messageCollector->texts_.push_back(text);
        return;
    }
    MessageDlg(text, TMsgDlgType::mtError, mbYes);
}

TFrameMessageCollector::TFrameMessageCollector() : outer_(messageCollector) {
    messageCollector = this;
}

TFrameMessageCollector::~TFrameMessageCollector() {
    messageCollector = outer_;
}

std::vector<std::string> TFrameMessageCollector::Take() {
    std::vector<std::string> out;
    out.swap(texts_);
    return out;
}

void ShowFrameError(const std::string& first, const std::string& path, const std::string& last) {
    ShowFrameMessage(first + path + "\n" + last);
}

// The earlier value is restored at the end, so closing a nested scope leaves the outer one quiet.
TQuietFrameErrors::TQuietFrameErrors() : was_(quietErrors) {
    quietErrors = true;
}

TQuietFrameErrors::~TQuietFrameErrors() {
    quietErrors = was_;
}

void ResizeKeepingPixels(TBitmap& bitmap, int32_t width, int32_t height) {
    const int32_t oldW = bitmap.Width();
    const int32_t oldH = bitmap.Height();
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(width, height);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        // Growing 100 by 80 to 120 by 90 whitens rows 0 to 79 from column 100 and rows 80 to 89
        // entirely; when shrinking, nothing is filled.
        const int32_t from = y < oldH ? std::min(oldW, width) : 0;
        if (from < width) std::memset(row + 3 * from, 0xFF, static_cast<size_t>(width - from) * 3);
    }
}

void CopyColours(const TBitmap32& source, TBitmap& bitmap) {
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(source.Width(), source.Height());
    for (int32_t y = 0; y < source.Height(); ++y) {
        const TColor32* s = source.ScanLine(y);
        uint8_t* d = bitmap.ScanLine(y);
        for (int32_t x = 0; x < source.Width(); ++x) {
            // The three low bytes are copied in order; the top byte, alpha, is dropped without
            // blending.
            d[3 * x] = static_cast<uint8_t>(s[x]);
            d[3 * x + 1] = static_cast<uint8_t>(s[x] >> 8);
            d[3 * x + 2] = static_cast<uint8_t>(s[x] >> 16);
        }
    }
}

void DrawBitmapAt(TBitmap& dest, const TBitmap& picture, int32_t x, int32_t y) {
    TBitmap src;
    src.Assign(picture);
    src.SetPixelFormat(TPixelFormat::pf24bit);
    dest.SetPixelFormat(TPixelFormat::pf24bit);
    const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
    const int64_t x1 = std::min<int64_t>(dest.Width(), int64_t(x) + src.Width());
    const int64_t y1 = std::min<int64_t>(dest.Height(), int64_t(y) + src.Height());
    // A negative width cast to size_t would become a huge copy length; an empty row range simply
    // skips the loop.
    if (x1 <= x0) return;
    for (int64_t row = y0; row < y1; ++row)
        std::memcpy(dest.ScanLine(int32_t(row)) + 3 * x0, src.ScanLine(int32_t(row - y)) + 3 * (x0 - x),
                    static_cast<size_t>(x1 - x0) * 3);
}

TBitmap32 Opaque32(const TBitmap& picture) {
    TBitmap32 out;
    TBitmap copy;
    copy.Assign(picture);
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    out.Assign(copy);
    return out;
}

void SetFrameViewer(std::shared_ptr<TFrameViewer> viewer) {
    // Replacing the last reference destroys the old viewer under this lock, so its destructor must
    // not call back into these functions.
    std::lock_guard<std::mutex> lk(frameViewerLock);
    frameViewer = std::move(viewer);
}

void EnsureFullSizeImage() {
    // A frame composed on a worker was handed the whole picture before it began; the window's
    // picture belongs to the GUI thread.
    if (!IsMainThread()) return;
    if (const std::shared_ptr<TFrameViewer> viewer = currentFrameViewer()) viewer->EnsureFullSizeImage();
}

void FrameOptionsApplied() {
    // There is no thread check here: the viewer is called on whichever thread calls this.
    if (const std::shared_ptr<TFrameViewer> viewer = currentFrameViewer()) viewer->FrameOptionsApplied();
}

}  // namespace zv
