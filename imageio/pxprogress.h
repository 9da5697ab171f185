#pragma once
// The progress record that every reader and writer receives by reference: the progress callback
// with its sender, free counters and scale factors, and the abort flag through which a reader
// reports failure.

#include <cstdint>
#include <functional>
#include <utility>

namespace zv {

// Progress in whole percent (0 to 100) with the sender the record carries.
using TPXProgressEvent = std::function<void(void* Sender, int32_t Percent)>;

struct TPXProgressRecord {
    TPXProgressRecord() = default;
    explicit TPXProgressRecord(bool& abortFlag) : Aborting(&abortFlag) {}
    TPXProgressRecord(TPXProgressEvent onProgress, void* sender, bool& abortFlag)
        : OnProgress(std::move(onProgress)), Sender(sender), Aborting(&abortFlag) {}
    // A copy shares the abort flag, unless the flag is the source's spare one.
    TPXProgressRecord(const TPXProgressRecord& o)
        : OnProgress(o.OnProgress),
          Sender(o.Sender),
          Value(o.Value),
          Total(o.Total),
          Per1(o.Per1),
          Per2(o.Per2),
          Aborting(o.Aborting == &o.spare_ ? &spare_ : o.Aborting),
          spare_(o.spare_) {}
    TPXProgressRecord& operator=(const TPXProgressRecord& o) {
        if (this == &o) return *this;
        OnProgress = o.OnProgress;
        Sender = o.Sender;
        Value = o.Value;
        Total = o.Total;
        Per1 = o.Per1;
        Per2 = o.Per2;
        spare_ = o.spare_;
        Aborting = o.Aborting == &o.spare_ ? &spare_ : o.Aborting;
        return *this;
    }

    TPXProgressEvent OnProgress;  // may be empty: a record without callback
    void* Sender = nullptr;
    int32_t Value = 0;  // free for the reader's counting (rows done, ...)
    int32_t Total = 0;
    double Per1 = 0.0;  // free for the reader's scale factors (percent per row, ...)
    double Per2 = 0.0;
    // The abort flag; never null while a reader runs. A record made without a flag points at its
    // own spare flag.
    bool* Aborting = &spare_;

    bool Aborted() const { return *Aborting; }
    void Abort() { *Aborting = true; }
    // Calls OnProgress when it is set; percent is clamped to 0..100.
    void Report(int32_t percent) {
        if (!OnProgress) return;
        OnProgress(Sender, percent < 0 ? 0 : (percent > 100 ? 100 : percent));
    }

private:
    bool spare_ = false;
};

}  // namespace zv
