// Handing metafiles to the converter process and taking its answers.

#include "platform/metafile/metafilehelper.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/classes/exceptions.h"
#include "platform/system/helperprocess.h"

namespace zv {

namespace {

// Runs one metafile request against a separate converter process and turns the outcome into a
// reply or an exception. AskMetafileConverter borrows a process from a small pool or starts one,
// sends the request header and the file's bytes, checks the answer's header before reading its
// text, and returns the process to the pool only after a complete exchange. The pool and the
// chosen program share one lock, held for list and string work but not while a process starts or
// converts.
constexpr const char* kHelperName = "zalvisoma-metafile";
// The processes kept between metafiles: one for each of the few threads that read metafiles at
// once (the preload workers), so that none waits for another's conversion.
constexpr size_t kKeptProcesses = 2;

struct TKeptProcess {
    std::unique_ptr<THelperProcess> Process;
    // The program setting at the time of taking, not the resolved path, so it is empty for the
    // real converter. Comparing it with the current setting shows whether the process is still the
    // right one.
    std::string Program;
};

struct HelperSetting {
    std::mutex lock;
    std::string program;  // set by tests
    std::vector<TKeptProcess> kept;
};

HelperSetting& setting() {
    static HelperSetting s;
    return s;
}

// Atomic because it is read and replaced without the setting's lock.
std::atomic<TMetafileAnswerRoutine> inProcessAnswer{nullptr};

THelperProcessLimits processLimits(const TDecodeLimits& limits) {
    return THelperProcessLimits{limits.MetafileAddressSpaceBytes, limits.MetafileCpuSeconds};
}

// A kept process of the program under these limits, else a new one started; raises EInvalidGraphic
// when none can be had.
TKeptProcess takeProcess(const THelperProcessLimits& limits) {
    // Declared outside the locked block so that rejected processes are destroyed after the lock is
    // released, and other threads do not wait for that.
    std::vector<TKeptProcess> stale;
    TKeptProcess taken;
    {
        HelperSetting& s = setting();
        std::lock_guard<std::mutex> lk(s.lock);
        // Searches from the most recently kept. With A matching and B, kept after it, under other
        // limits, B goes to stale and A is taken; entries below a match stay in the pool.
        while (!s.kept.empty() && !taken.Process) {
            TKeptProcess k = std::move(s.kept.back());
            s.kept.pop_back();
            if (k.Program == s.program && k.Process->Limits() == limits && k.Process->Reusable())
                taken = std::move(k);
            else
                stale.push_back(std::move(k));
        }
        if (!taken.Process) taken.Program = s.program;
    }
    if (taken.Process) return taken;
    std::string missing;
    const std::string program = MetafileHelperProgram(missing);
    if (program.empty()) throw EInvalidGraphic("Metafiles cannot be read: " + missing);
    taken.Process = std::make_unique<THelperProcess>("the metafile converter");
    try {
        taken.Process->Start(program, limits);
    } catch (const EHelperFault& e) {
        throw EInvalidGraphic(std::string("Metafiles cannot be read: ") + e.what());
    }
    return taken;
}

void keepProcess(TKeptProcess k) {
    if (!k.Process->Reusable()) return;
    HelperSetting& s = setting();
    std::lock_guard<std::mutex> lk(s.lock);
    // A process borrowed before the program setting changed is dropped here, as is a third one
    // when two are already kept.
    if (s.kept.size() < kKeptProcesses && k.Program == s.program) s.kept.push_back(std::move(k));
}

TMetafileReply ask(THelperProcess& process, const TMetafileRequest& request, const std::vector<uint8_t>& bytes,
                   const TDecodeLimits& limits) {
    // One deadline covers both writes and both reads, so a slow step leaves less time for the
    // rest.
    const int64_t deadline = process.AnswerDeadline(limits.MetafileAnswerMs);
    process.WriteAll(&request, sizeof request, deadline);
    process.WriteAll(bytes.data(), bytes.size(), deadline);
    TMetafileAnswer answer;
    process.ReadExact(&answer, sizeof answer, deadline);
    const bool done = answer.Result == TMetafileResult::Done;
    const bool known =
        done || answer.Result == TMetafileResult::Invalid || answer.Result == TMetafileResult::OutOfMemory;
    const uint64_t most = done ? limits.MaxMetafileAnswerBytes : kMetafileMaxErrorText;
    // A conversion's answer is a document; a failure's, its reason.
    const bool texted = answer.TextBytes > 0 || (done && request.Ask == TMetafileAsk::DrawnSize);
    if (answer.Magic != kMetafileWireMagic || !known || !texted || answer.Width < 0 || answer.Height < 0)
        process.Fault("gave a malformed answer");
    // Must come before the resize below, so that a length claimed by the process cannot set the
    // size of the allocation. The code after both checks relies on Fault not returning.
    if (answer.TextBytes > most)
        process.Fault("gave an answer of " + std::to_string(answer.TextBytes) + " bytes, more than the " +
                      std::to_string(most) + " it may");
    TMetafileReply reply;
    reply.Result = answer.Result;
    reply.Width = answer.Width;
    reply.Height = answer.Height;
    reply.Text.resize(static_cast<size_t>(answer.TextBytes));
    process.ReadExact(reply.Text.data(), reply.Text.size(), deadline);
    return reply;
}

}  // namespace

std::string MetafileHelperProgram(std::string& Error) {
    HelperSetting& s = setting();
    std::unique_lock<std::mutex> lk(s.lock);
    const std::string set = s.program;
    lk.unlock();
    return HelperProgramOr(set, kHelperName, Error);
}

void SetMetafileHelperForTesting(const std::string& Program) {
    // Declared before the lock guard, hence destroyed after it: the old processes end with the
    // lock already released.
    std::vector<TKeptProcess> ended;
    HelperSetting& s = setting();
    std::lock_guard<std::mutex> lk(s.lock);
    s.program = Program;
    ended.swap(s.kept);
}

void SetMetafileInProcessAnswer(TMetafileAnswerRoutine Routine) {
    inProcessAnswer.store(Routine);
}

TMetafileReply AskMetafileConverter(TMetafileAsk Ask, const std::vector<uint8_t>& Bytes, bool Enhanced, int32_t Width,
                                    int32_t Height, const TDecodeLimits& Limits) {
    TMetafileRequest request;
    request.Ask = Ask;
    request.Enhanced = Enhanced ? 1 : 0;
    request.Width = Width;
    request.Height = Height;
    request.FileBytes = Bytes.size();
    TMetafileReply reply;
    // Loaded once, so the pointer tested is the one called even if it is replaced meanwhile.
    if (TMetafileAnswerRoutine routine = inProcessAnswer.load()) {
        reply = routine(request, Bytes.data());
    } else {
        TKeptProcess k = takeProcess(processLimits(Limits));
        try {
            reply = ask(*k.Process, request, Bytes, Limits);
        } catch (const EHelperFault& e) {
            // Leaving this way destroys k, so a process that failed a request never returns to the
            // pool.
            throw EInvalidGraphic(std::string("Invalid metafile: ") + e.what());
        }
        // Comes before the result is examined, so a converter that properly refused a bad metafile
        // can still be reused.
        keepProcess(std::move(k));
    }
    if (reply.Result == TMetafileResult::OutOfMemory) throw EOutOfMemory(reply.Text);
    if (reply.Result != TMetafileResult::Done) throw EInvalidGraphic(reply.Text);
    return reply;
}

}  // namespace zv
