#pragma once
// The full-size decode of a JPEG or a metafile that is shown reduced, done off the GUI thread:
// zooming, actual size, a quarter turn or a copy to the clipboard need the whole picture, and
// decoding 24 megapixels takes the better part of a second that the window must not stand still
// for.
//
// One decode is wanted at a time. Each runs on a thread of its own and hands its picture to the
// GUI thread through the dispatcher's queue; a decode that was cancelled or replaced by a newer
// one meanwhile hands nothing over. The decode itself touches nothing shared, so the GUI thread
// never waits for it except when the object goes.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/bitmap.h"

namespace zv {

class TFullSizeReload {
public:
    // The picture decoded at full size, or nullptr when the decode failed; runs on the GUI thread.
    using TDone = std::function<void(std::unique_ptr<TBitmap> picture)>;
    // How a file is decoded at full size; by default LoadFullSizeImage: a JPEG at scale 1/1 with
    // EXIF orientation, as the reduced picture was decoded, a metafile drawn at its own size.
    using TDecode = std::function<std::unique_ptr<TBitmap>(const std::string& fileName)>;

    explicit TFullSizeReload(TDecode decode = nullptr);
    // Drops any result and waits for the decodes still running.
    ~TFullSizeReload();
    TFullSizeReload(const TFullSizeReload&) = delete;
    TFullSizeReload& operator=(const TFullSizeReload&) = delete;

    // Starts decoding fileName; a decode still running is dropped (GUI thread).
    void Start(const std::string& fileName, TDone done);
    // The running decode hands nothing over (GUI thread).
    void Cancel();
    // A decode was started and its result has not been handed over or dropped yet (GUI thread).
    bool Pending() const;
    // A decode thread is still running, wanted or not.
    bool Running() const;

private:
    struct TJob;
    TDecode decode_;
    std::shared_ptr<TJob> current_;
    struct TWorker {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<TWorker> workers_;
    void reapFinished();
};

}  // namespace zv
