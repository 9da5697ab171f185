#include "viewer/fullSizeReload.h"

#include "platform/system/faultlog.h"
#include "platform/system/threads.h"
#include "viewer/globalUnit.h"

namespace zv {

// What a decode and its hand-over share: whether the result is still wanted and where it goes.
// Both are read and written on the GUI thread only.
struct TFullSizeReload::TJob {
    bool Wanted = true;
    TDone Done;
};

TFullSizeReload::TFullSizeReload(TDecode decode) : decode_(decode ? std::move(decode) : LoadFullSizeImage) {}

TFullSizeReload::~TFullSizeReload() {
    Cancel();
    // A decode needs nothing of the GUI thread, so waiting for it cannot deadlock; its queued
    // hand-over finds the job unwanted.
    for (TWorker& w : workers_)
        if (w.Thread.joinable()) w.Thread.join();
}

void TFullSizeReload::Start(const std::string& fileName, TDone done) {
    Cancel();
    reapFinished();
    auto job = std::make_shared<TJob>();
    job->Done = std::move(done);
    current_ = job;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    TDecode decode = decode_;
    std::thread t([job, finished, decode, fileName] {
        std::shared_ptr<TBitmap> picture;
        try {
            picture = decode(fileName);
        } catch (...) {
            LogCurrentException("TFullSizeReload", fileName);
            picture.reset();
        }
        Queue([job, picture]() mutable {
            if (!job->Wanted) return;
            job->Wanted = false;
            TDone doneNow = std::move(job->Done);
            std::unique_ptr<TBitmap> out;
            if (picture) out = std::make_unique<TBitmap>(std::move(*picture));
            if (doneNow) doneNow(std::move(out));
        });
        finished->store(true);
    });
    workers_.push_back(TWorker{std::move(t), std::move(finished)});
}

void TFullSizeReload::Cancel() {
    if (current_) {
        current_->Wanted = false;
        current_->Done = nullptr;
    }
    current_.reset();
}

bool TFullSizeReload::Pending() const {
    return current_ && current_->Wanted;
}

bool TFullSizeReload::Running() const {
    for (const TWorker& w : workers_)
        if (!w.Done->load()) return true;
    return false;
}

void TFullSizeReload::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->Done->load()) {
            it->Thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace zv
