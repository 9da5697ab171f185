#pragma once
// The progress record that every reader and writer receives by reference: the progress callback
// with its sender, free counters and scale factors, and the abort flag through which a reader
// reports failure. It points at the decode context of the read it serves, which holds the limits
// the reader applies and the one record of why it failed (the reason and the byte where it arose);
// the record keeps no text of its own.
// How a failure travels above and below it: platform/classes/decodecontext.h.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "platform/classes/decodecontext.h"

namespace zv {

// Progress in whole percent (0 to 100) with the sender the record carries.
using TPXProgressEvent = std::function<void(void* Sender, int32_t Percent)>;

// Rows Top .. Bottom - 1 of a picture of Width x Height 24-bit pixels (blue, green, red) that hold
// what the picture will hold: row y starts Stride bytes after row y - 1.
struct TRowsDone {
    const uint8_t* First = nullptr;  // row Top
    int64_t Stride = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Top = 0;
    int32_t Bottom = 0;
    const uint8_t* Row(int32_t y) const { return First + int64_t(y - Top) * Stride; }
};
// Told of a picture's rows as a decode finishes them, in order from the top, each row once, so that
// a caller may use them while they are still in the processor's cache.
using TRowsDoneEvent = std::function<void(const TRowsDone& Rows)>;

struct TPXProgressRecord {
    TPXProgressRecord() = default;
    explicit TPXProgressRecord(bool& abortFlag) : Aborting(&abortFlag) {}
    TPXProgressRecord(bool& abortFlag, TDecodeContext& context) : Context(&context), Aborting(&abortFlag) {}
    TPXProgressRecord(TPXProgressEvent onProgress, void* sender, bool& abortFlag)
        : OnProgress(std::move(onProgress)), Sender(sender), Aborting(&abortFlag) {}
    // A copy shares the abort flag and the context, unless they are the source's spare ones.
    TPXProgressRecord(const TPXProgressRecord& o)
        : OnProgress(o.OnProgress),
          Sender(o.Sender),
          Value(o.Value),
          Total(o.Total),
          Per1(o.Per1),
          Per2(o.Per2),
          Context(o.Context == &o.spareContext_ ? &spareContext_ : o.Context),
          Aborting(o.Aborting == &o.spare_ ? &spare_ : o.Aborting),
          spare_(o.spare_),
          spareContext_(o.spareContext_) {}
    TPXProgressRecord& operator=(const TPXProgressRecord& o) {
        if (this == &o) return *this;
        OnProgress = o.OnProgress;
        Sender = o.Sender;
        Value = o.Value;
        Total = o.Total;
        Per1 = o.Per1;
        Per2 = o.Per2;
        spare_ = o.spare_;
        spareContext_ = o.spareContext_;
        Context = o.Context == &o.spareContext_ ? &spareContext_ : o.Context;
        Aborting = o.Aborting == &o.spare_ ? &spare_ : o.Aborting;
        return *this;
    }

    TPXProgressEvent OnProgress;  // may be empty: a record without callback
    void* Sender = nullptr;
    int32_t Value = 0;  // free for the reader's counting (rows done, ...)
    int32_t Total = 0;
    double Per1 = 0.0;  // free for the reader's scale factors (percent per row, ...)
    double Per2 = 0.0;
    // The decode this record serves, shared by its copies; never null. A record made without one
    // points at its own spare context, which holds the default limits.
    TDecodeContext* Context = &spareContext_;
    // The abort flag; never null while a reader runs. A record made without a flag points at its
    // own spare flag.
    bool* Aborting = &spare_;

    bool Aborted() const { return *Aborting; }
    // What the reader may spend.
    const TDecodeLimits& Limits() const { return Context->Limits; }
    void Abort(std::string reason) { AbortAt(-1, std::move(reason)); }
    // A failure found at byte position of the stream (-1: not tied to one byte): the flag is set
    // and the context keeps the reason, the first of a decode ("truncated in scan data at byte
    // 118", "width 0").
    void AbortAt(int64_t position, std::string reason) {
        if (!reason.empty()) Context->Fail(std::move(reason), position);
        *Aborting = true;
    }
    // A picture kept although part of it could not be read: the reason goes to the decode
    // context; the picture is kept all the same.
    void KeepPartialAt(int64_t position, std::string reason) { Context->KeepPartial(std::move(reason), position); }
    void Abortf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        Abort(text);
    }
    // Why the reader gave up, as the context says it ("reason at byte N"); empty when nobody said.
    std::string AbortReason() const { return Context->Failure.Text(); }
    // Calls OnProgress when it is set; percent is clamped to 0..100.
    void Report(int32_t percent) {
        if (!OnProgress) return;
        OnProgress(Sender, percent < 0 ? 0 : (percent > 100 ? 100 : percent));
    }

private:
    bool spare_ = false;
    TDecodeContext spareContext_;
};

}  // namespace zv
