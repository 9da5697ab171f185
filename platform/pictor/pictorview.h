#pragma once
// TPictorView as this program uses it: a plain, window-less holder of one decoded picture (a
// TPXBitmap), its resolution and a background colour, plus the slot of the I/O component that the
// engine attaches to it. Safe on any thread as long as one thread uses it at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/graphics/types.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// The engine's I/O component as the view knows it (the view lives below the engine).
class TPictorViewIOBase {
public:
    virtual ~TPictorViewIOBase() = default;
};

// Progress in percent and the end of a load, as the view hands them to its user.
using TPXViewProgressEvent = std::function<void(void* sender, int32_t percent)>;
using TPXViewNotifyEvent = std::function<void(void* sender)>;

class TPictorView {
public:
    TPictorView();
    ~TPictorView();
    TPictorView(const TPictorView&) = delete;
    TPictorView& operator=(const TPictorView&) = delete;

    TPXBitmap& PXBitmap() { return *bitmap_; }
    const TPXBitmap& PXBitmap() const { return *bitmap_; }

    // Resolution; setting 0 (or less) is ignored.
    int32_t DpiX() const { return dpiX_; }
    int32_t DpiY() const { return dpiY_; }
    void SetDpiX(int32_t v) {
        if (v > 0) dpiX_ = v;
    }
    void SetDpiY(int32_t v) {
        if (v > 0) dpiY_ = v;
    }

    TColor Background = clWhite;
    // The view asks for an alpha channel to be kept (the decode pipeline enables it).
    bool EnableAlphaChannel = false;
    TPXViewProgressEvent OnProgress;
    TPXViewNotifyEvent OnFinishWork;

    // Bitmap-change callbacks: called with false after the picture changed (Update) and with true
    // when the view is being destroyed. Register returns a handle for Unregister.
    using TBitmapChangeCallback = std::function<void(bool destroying)>;
    int32_t RegisterBitmapChangeCallback(TBitmapChangeCallback callback);
    void UnregisterBitmapChangeCallback(int32_t handle);
    // The picture changed: the callbacks are told.
    void Update();
    // Counted so that tests and callers can see that the engine refreshed the view.
    int32_t UpdateCount() const { return updateCount_; }

    // The I/O component slot: the engine creates its component on first use (GetIO in
    // imageio/pictorio.h) and the view owns it from then on.
    TPictorViewIOBase* IOBase() const { return io_.get(); }
    void SetIOBase(std::unique_ptr<TPictorViewIOBase> io);

    // Layers (PSD layers loaded as layers); the picture itself is not one of them.
    TPXLayerList Layers;

private:
    std::unique_ptr<TPXBitmap> bitmap_;
    int32_t dpiX_ = 300;
    int32_t dpiY_ = 300;
    int32_t updateCount_ = 0;
    int32_t nextHandle_ = 1;
    std::map<int32_t, TBitmapChangeCallback> callbacks_;
    std::unique_ptr<TPictorViewIOBase> io_;  // last member: destroyed first
};

}  // namespace zv
