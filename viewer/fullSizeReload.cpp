#include "viewer/fullSizeReload.h"

#include "platform/system/faultlog.h"
#include "platform/system/threads.h"
#include "viewer/globalUnit.h"

namespace zv {

// What a piece of work and its hand-over share: whether the result is still wanted and where it
// goes. Both are read and written on the GUI thread only.
struct TPictureWork::TJob {
    bool Wanted = true;
    TDone Done;
};

TPictureWork::~TPictureWork() {
    Cancel();
    // Owners wait (Wait) while they are still whole; what is left here needs nothing of the GUI
    // thread, so joining cannot deadlock. Its queued hand-over finds the job unwanted.
    for (TWorker& w : workers_)
        if (w.Thread.joinable()) w.Thread.join();
}

void TPictureWork::Run(TWork work, TDone done) {
    Cancel();
    reapFinished();
    auto job = std::make_shared<TJob>();
    job->Done = std::move(done);
    current_ = job;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread t([job, finished, work = std::move(work)] {
        std::shared_ptr<TBitmap> picture;
        try {
            picture = work();
        } catch (...) {
            LogCurrentException("TPictureWork");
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

void TPictureWork::Cancel() {
    if (current_) {
        current_->Wanted = false;
        current_->Done = nullptr;
    }
    current_.reset();
}

bool TPictureWork::Pending() const {
    return current_ && current_->Wanted;
}

bool TPictureWork::Running() const {
    for (const TWorker& w : workers_)
        if (!w.Done->load()) return true;
    return false;
}

void TPictureWork::Wait() {
    while (Running()) CheckSynchronizeWait(5);
    reapFinished();
}

void TPictureWork::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->Done->load()) {
            it->Thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

TFullSizeReload::TFullSizeReload(TDecode decode) : decode_(decode ? std::move(decode) : LoadFullSizeImage) {}

void TFullSizeReload::Start(const std::string& fileName, TDone done) {
    TDecode decode = decode_;
    Run([decode, fileName] { return decode(fileName); }, std::move(done));
}

}  // namespace zv
