#pragma once
// The RAW decoder process (zalvisoma-raw, platform/raw/helper) as the RAW library sees it. The
// program is found beside the executable, else where this build put it. It is started from an
// argument vector (no shell) with its end of a socket pair as standard input, its output discarded
// and no other descriptor of ours, and before it is handed anything to parse its address space and
// processor time are limited. An answer that is late, malformed or cut short, and any end of the
// process during a request, count as a failed decode: the process is killed and reaped, and the
// helper refuses every later request.

#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/classes/decodecontext.h"
#include "platform/raw/rawwire.h"

namespace zv {

// The limits of the decoder process itself, set when it starts and kept for its life: those of the
// caller whose request starts it (their meanings are given with the decode limits).
struct TRawProcessLimits {
    TRawProcessLimits() = default;
    explicit TRawProcessLimits(const TDecodeLimits& limits)
        : AddressSpaceBytes(limits.RawAddressSpaceBytes), CpuSeconds(limits.RawCpuSeconds) {}
    friend bool operator==(const TRawProcessLimits&, const TRawProcessLimits&) = default;

    int64_t AddressSpaceBytes = 0;
    int32_t CpuSeconds = 0;
};

// The program of the decoder process: the one set for tests, else zalvisoma-raw in the program
// folder (ProgramFilePath); '' with the reason in Error when there is none that may be run.
std::string RawHelperProgram(std::string& Error);

// Tests start a stand-in program; an empty Program returns to the real helper.
void SetRawHelperForTesting(const std::string& Program);

// A benchmark of what the process costs answers in this process through Routine instead; null
// returns to the process.
void SetRawInProcessAnswer(TRawAnswerRoutine Routine);

// The memory file that holds a request's RAW file: its descriptor, its mapping in this process and
// a number that no other such memory file of this run had, by which the helper tells whether the
// process already has it.
struct TRawMemoryFile {
    int Fd = -1;
    const uint8_t* Data = nullptr;
    uint64_t Serial = 0;
};

// One decoder process, started by the first request. Not shared between threads: each RAW load
// has its own.
class TRawHelper {
public:
    TRawHelper() = default;
    ~TRawHelper();
    TRawHelper(const TRawHelper&) = delete;
    TRawHelper& operator=(const TRawHelper&) = delete;

    // Sends the request on the RAW file in File (Request.FileBytes long; its memory file goes with
    // the request when the process does not have it yet) under the caller's Limits, which the
    // request carries to the process, and hands the progress frames and the answer to Sink. A
    // process started for it is limited by Limits too. A preview's payload comes in the answer room, a memory file of
    // this helper's that the process writes into, and a decode's in a picture room made for the request; the sink gets
    // it from there as it would from the socket. A sink that refuses the answer marks it malformed. Raises
    // zv::Exception with the reason when the process could not be started, failed to answer in time or whole, or ended;
    // it is then gone for good.
    void Ask(const TRawRequest& Request, const TRawMemoryFile& File, TRawAnswerSink& Sink, const TDecodeLimits& Limits);

    // Starts the process now, under Limits, when none runs, so that the first request finds it
    // ready; raises as Ask does when it cannot be started. Nothing is started while requests are
    // answered in this process.
    void Start(const TDecodeLimits& Limits);

    // True once a request failed in the process's fault (see Ask).
    bool Faulted() const { return faulted_; }

    // Whether the process may take the next RAW file, of a caller with Limits: not faulted, still
    // running, started from the program that is set now and under the process limits of Limits,
    // and with most of its processor time left (the limit counts over the process's whole life).
    // True before the first request.
    bool Reusable(const TDecodeLimits& Limits);

private:
    void start(const TDecodeLimits& limits);
    [[noreturn]] void fault(const std::string& reason);
    void send(TRawRequest& request, const TRawMemoryFile& file, int pictureRoom);
    bool makeAnswerRoom(const TDecodeLimits& limits);
    void receive(TRawAnswerSink& sink, const uint8_t* room, uint64_t roomOffered, int64_t deadline);
    void readExact(void* bytes, size_t count, int64_t deadline);
    void waitReadable(int64_t deadline);
    std::string reap();

    // The most payload one read takes.
    static constexpr uint64_t kPayloadPart = uint64_t(1) << 20;
    // What one read of the socket takes for an answer's record and texts.
    static constexpr size_t kReadAhead = size_t(16) << 10;
    // How long the answer to a preview request is waited for awake, before this thread sleeps as
    // it does for any other request. The process takes a few hundred microseconds for most
    // previews; waking a thread whose processor went idle meanwhile costs tens of microseconds
    // more (most under a hypervisor), and with them the caches that processor lost, on every
    // preview.
    static constexpr int64_t kAnswerSpinUs = 2000;

    pid_t pid_ = -1;
    int socket_ = -1;
    std::unique_ptr<uint8_t[]> part_;
    size_t partRoom_ = 0;
    // Bytes read off the socket ahead of what the answer took so far.
    std::unique_ptr<uint8_t[]> ahead_;
    size_t aheadAt_ = 0;
    size_t aheadEnd_ = 0;
    // Until when (CLOCK_MONOTONIC, microseconds) the answer under way is waited for awake.
    int64_t spinUntilUs_ = 0;
    // The test setting of the program when the process was started ('' for the program folder's).
    std::string program_;
    bool faulted_ = false;
    // The process's limits, and those of the request under way.
    TRawProcessLimits process_;
    int32_t answerMs_ = 0;
    uint64_t maxAnswerBytes_ = 0;
    // The RAW file's memory file that the process has (its serial; 0 none).
    uint64_t fileSent_ = 0;
    // The answer room, sealed against any change of its length, so that the process cannot take
    // pages from under this mapping; roomSent_ is false until the process has it.
    int roomFd_ = -1;
    const uint8_t* room_ = nullptr;
    uint64_t roomBytes_ = 0;
    bool roomSent_ = false;
    bool roomFailed_ = false;
};

}  // namespace zv
