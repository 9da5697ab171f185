#pragma once
// A helper process of ours that runs outside code on untrusted files (LibRaw, the metafile
// libraries), so that a fault of that code ends the helper and not the viewer. The program is
// started from an argument vector (no shell) with its end of a socket pair as standard input, its
// output discarded and no other descriptor of ours; before it is handed anything to parse, its
// address space and processor time are limited and it may leave no core file. Every read and write
// of the socket is bounded by a deadline; a request that fails in the process's fault (late, cut
// short, malformed, or the process's end) kills and reaps the process, and its error says how the
// process ended.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/classes/exceptions.h"

namespace zv {

// What one helper process may spend over its life; the time an answer may take is the request's
// (AnswerDeadline).
struct THelperProcessLimits {
    // RLIMIT_AS. A sanitizer build leaves it unset: its shadow memory alone takes terabytes of
    // address space.
    int64_t AddressSpaceBytes = int64_t(1) << 30;
    // RLIMIT_CPU over the process's whole life: SIGXCPU at this, SIGKILL a second later.
    int32_t CpuSeconds = 10;

    bool operator==(const THelperProcessLimits&) const = default;
};

// A request the helper process failed: the text names the helper, the reason and how the process
// ended ("the RAW decoder did not answer within 500 ms", "... broke off its answer; it ended by
// signal 11 (Segmentation fault)").
ZV_DECLARE_EXCEPTION(EHelperFault, Exception);

// The helper program FileName in the program folder (ProgramFilePath), when it may be run; '' with
// the reason in Error when it is missing, refused or not executable.
std::string HelperProgramPath(const std::string& FileName, std::string& Error);
// The program a helper runs: Override when a test set one (Error then empty), else FileName as
// HelperProgramPath finds it.
std::string HelperProgramOr(const std::string& Override, const std::string& FileName, std::string& Error);

// CLOCK_MONOTONIC, the clock of every deadline here.
int64_t HelperClockMs();
int64_t HelperClockUs();

// One helper process. Not shared between threads.
class THelperProcess {
public:
    // Subject names the helper in errors ("the RAW decoder").
    explicit THelperProcess(std::string Subject) : subject_(std::move(Subject)) {}
    // A process that still runs only waits for its next request: it is killed and reaped.
    ~THelperProcess();
    THelperProcess(const THelperProcess&) = delete;
    THelperProcess& operator=(const THelperProcess&) = delete;

    // Starts Program with the single argument --serve under Limits. Raises EHelperFault when it
    // cannot be started or limited.
    void Start(const std::string& Program, const THelperProcessLimits& Limits);
    bool Running() const { return pid_ > 0; }
    // True from a failed request (see Fault) until the next Start.
    bool Faulted() const { return faulted_; }
    const THelperProcessLimits& Limits() const { return limits_; }
    // This side's end of the socket (-1 when no process runs).
    int Socket() const { return socket_; }

    // The deadline (HelperClockMs) of the answer to a request sent now, which may take AnswerMs.
    int64_t AnswerDeadline(int32_t AnswerMs);

    // Reads Count bytes before Deadline (HelperClockMs). Small reads are served from one read of
    // all that has arrived, so that an answer costs a wait and a read or two instead of a pair for
    // each of its parts; a large one reads straight into its target. Raises EHelperFault when the
    // deadline passes (a process that keeps sending is held to it as well as a silent one) or the
    // process breaks off.
    void ReadExact(void* Bytes, size_t Count, int64_t Deadline);
    // Writes Count bytes before Deadline; raises EHelperFault when the process does not take them.
    void WriteAll(const void* Bytes, size_t Count, int64_t Deadline);
    // Until when (HelperClockUs) a read that finds nothing yet keeps the thread awake, yielding,
    // rather than sleeping in poll: for answers that come within a few hundred microseconds, whose
    // thread would otherwise wake on a processor that lost its caches meanwhile.
    void StayAwakeUntil(int64_t Us) { awakeUntilUs_ = Us; }

    // While On, the process runs only on the processor the calling thread runs on now. A request
    // answered in a millisecond or so is then worked out where it was made, and its answer read
    // where it was written, instead of on an idle processor that has to be woken, whose caches
    // hold nothing of the request and whose answer travels back between the two; a caller that
    // waits awake (StayAwakeUntil) gives the process its processor. Off gives the process the
    // calling thread's processors again, for work that spreads over threads. A refusal leaves the
    // process where it was: only its speed depends on it.
    void KeepBesideCaller(bool On);

    // Whether the process still runs (one that ended between requests, killed from outside, say,
    // is reaped) and has used less than a quarter of its processor time: the limit counts over the
    // whole life, so a process near it would fail the next file for the files before it.
    bool Reusable();

    // Kills and reaps the process and raises EHelperFault with Reason and how the process ended.
    [[noreturn]] void Fault(const std::string& Reason);

private:
    std::string reap();
    void waitFor(short events, int64_t deadline);

    // What one read of the socket takes for small reads.
    static constexpr size_t kReadAhead = size_t(16) << 10;

    std::string subject_;
    THelperProcessLimits limits_;
    // The time the answer under way may take, which its errors name.
    int32_t answerMs_ = 0;
    pid_t pid_ = -1;
    int socket_ = -1;
    // Bytes read off the socket ahead of what the answer took so far.
    std::unique_ptr<uint8_t[]> ahead_;
    size_t aheadAt_ = 0;
    size_t aheadEnd_ = 0;
    int64_t awakeUntilUs_ = 0;
    // The processor the process is kept on (KeepBesideCaller), -1 when it may run on the caller's.
    int besideCpu_ = -1;
    bool faulted_ = false;
};

// The helper program's start: true when it was started as the viewer starts it (its one argument
// --serve), after which it ends with the viewer and a closed socket is an error, not a signal;
// else false, with its use written to the standard error stream.
bool HelperProgramStart(int argc, char** argv);

// The helper program's side of the socket: the whole of Count bytes, or false when the other side
// closed it or it broke (a read that finds the end before the first byte also gives false).
bool HelperSendAll(int Fd, const void* Bytes, size_t Count);
bool HelperReceiveAll(int Fd, void* Bytes, size_t Count);

}  // namespace zv
