#pragma once
// Picture work done off the GUI thread, whose latest request wins: the full-size decode of a JPEG
// or a metafile that is shown reduced (zooming, actual size, a quarter turn or a copy to the
// clipboard need the whole picture, and decoding 24 megapixels takes the better part of a second
// that the window must not stand still for), and the theme frame composed around the picture on
// display.
//
// One piece of work is wanted at a time. Each runs on a thread of its own and hands its picture to
// the GUI thread through the dispatcher's queue; work that was cancelled or replaced by newer work
// meanwhile hands nothing over. The work touches nothing the GUI thread changes, so the GUI thread
// waits for it only when the object goes (Wait), and then keeps serving the dispatcher for work
// that asks the user something through it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/bitmap.h"

namespace zv {

class TPictureWork {
public:
    // What runs on the worker; nullptr for no picture.
    using TWork = std::function<std::unique_ptr<TBitmap>()>;
    // The picture the work made, or nullptr; runs on the GUI thread, only while the work is still
    // the one wanted.
    using TDone = std::function<void(std::unique_ptr<TBitmap> picture)>;

    TPictureWork() = default;
    // Drops any result and waits for the work still running.
    ~TPictureWork();
    TPictureWork(const TPictureWork&) = delete;
    TPictureWork& operator=(const TPictureWork&) = delete;

    // Starts work; work still running is dropped (GUI thread).
    void Run(TWork work, TDone done);
    // The running work hands nothing over (GUI thread).
    void Cancel();
    // Work was started and its result has not been handed over or dropped yet (GUI thread).
    bool Pending() const;
    // A worker thread is still running, wanted or not.
    bool Running() const;
    // Waits until every worker has ended, serving the dispatcher meanwhile (GUI thread).
    void Wait();

private:
    struct TJob;
    std::shared_ptr<TJob> current_;
    struct TWorker {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<TWorker> workers_;
    void reapFinished();
};

class TFullSizeReload : public TPictureWork {
public:
    // How a file is decoded at full size; by default LoadFullSizeImage: a JPEG at scale 1/1 with
    // EXIF orientation, as the reduced picture was decoded, a metafile drawn at its own size.
    using TDecode = std::function<std::unique_ptr<TBitmap>(const std::string& fileName)>;

    explicit TFullSizeReload(TDecode decode = nullptr);

    // Starts decoding fileName; a decode still running is dropped (GUI thread).
    void Start(const std::string& fileName, TDone done);

private:
    TDecode decode_;
};

}  // namespace zv
