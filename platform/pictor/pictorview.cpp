#include "platform/pictor/pictorview.h"

#include <utility>
#include <vector>

namespace zv {

TPictorView::TPictorView() : bitmap_(std::make_unique<TPXBitmap>()) {}

TPictorView::~TPictorView() {
    // The component goes first while the bitmap still exists; then anyone else still registered
    // learns that the view is going.
    io_.reset();
    auto callbacks = std::move(callbacks_);
    for (auto& [handle, cb] : callbacks)
        if (cb) cb(true);
}

int32_t TPictorView::RegisterBitmapChangeCallback(TBitmapChangeCallback callback) {
    const int32_t h = nextHandle_++;
    callbacks_[h] = std::move(callback);
    return h;
}

void TPictorView::UnregisterBitmapChangeCallback(int32_t handle) {
    callbacks_.erase(handle);
}

void TPictorView::Update() {
    ++updateCount_;
    std::vector<TBitmapChangeCallback> copy;
    for (auto& [h, cb] : callbacks_) copy.push_back(cb);
    for (auto& cb : copy)
        if (cb) cb(false);
}

void TPictorView::SetIOBase(std::unique_ptr<TPictorViewIOBase> io) {
    io_ = std::move(io);
}

}  // namespace zv
