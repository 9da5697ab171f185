/*
 * Carries calls from worker threads to the GUI thread and runs workers that can be paused, woken
 * and stopped. Synchronize and Queue put items into one shared queue, which the GUI thread empties
 * through runQueue. The queue's mutex and condition variable also announce thread endings, so a
 * GUI-thread wait in WaitFor or the destructor can serve calls and notice the worker's end in one
 * loop. Starting, pausing and signalling use each TThread's own mutex instead.
 */
#include "platform/system/threads.h"

#include <chrono>
#include <deque>
#include <memory>

namespace zv {

namespace {

struct SyncItem {
    std::function<void()> fn;
    bool waited = false;
    bool done = false;
    std::exception_ptr error;
};

struct SyncState {
    std::mutex m;
    std::condition_variable cv;  // signalled on a new item, a finished item and a thread's end
    std::deque<std::shared_ptr<SyncItem>> queue;
    std::function<void()> wake;
    std::thread::id mainThread = std::this_thread::get_id();
};

SyncState& sync() {
    static SyncState s;
    return s;
}

// Makes sure the GUI thread is the one that runs static initialisation.
const bool initMain = (sync(), true);

// wake is copied under the lock but called after its release: the mutex is not recursive, so a
// hook that came back into this queue would otherwise deadlock.
void enqueue(const std::shared_ptr<SyncItem>& item) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lk(sync().m);
        sync().queue.push_back(item);
        wake = sync().wake;
    }
    sync().cv.notify_all();
    if (wake) wake();
}

// Runs the queue; the caller holds no lock.
bool runQueue() {
    bool any = false;
    for (;;) {
        std::shared_ptr<SyncItem> item;
        {
            std::lock_guard<std::mutex> lk(sync().m);
            if (sync().queue.empty()) break;
            item = sync().queue.front();
            sync().queue.pop_front();
        }
        any = true;
        try {
            // No lock is held here, so fn may queue further calls; the loop runs those too before
            // it returns.
            item->fn();
        } catch (...) {
            if (item->waited) item->error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lk(sync().m);
            item->done = true;
        }
        sync().cv.notify_all();
    }
    return any;
}

// Taking the mutex first closes a gap: a waiter that has just read finished_ as false is then
// already waiting when the notification comes.
void notifyAll() {
    { std::lock_guard<std::mutex> lk(sync().m); }
    sync().cv.notify_all();
}

}  // namespace

void SetMainThread() {
    (void)initMain;
    std::lock_guard<std::mutex> lk(sync().m);
    sync().mainThread = std::this_thread::get_id();
}

bool IsMainThread() {
    std::lock_guard<std::mutex> lk(sync().m);
    return std::this_thread::get_id() == sync().mainThread;
}

// On the GUI thread fn must run directly: queued, it would wait for the very thread that serves
// the queue.
void Synchronize(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    auto item = std::make_shared<SyncItem>();
    item->fn = fn;
    item->waited = true;
    enqueue(item);
    std::unique_lock<std::mutex> lk(sync().m);
    sync().cv.wait(lk, [&] { return item->done; });
    if (item->error) std::rethrow_exception(item->error);
}

void Queue(std::function<void()> fn) {
    auto item = std::make_shared<SyncItem>();
    item->fn = std::move(fn);
    enqueue(item);
}

bool CheckSynchronize() {
    if (!IsMainThread()) return false;
    return runQueue();
}

bool CheckSynchronizeWait(int timeoutMs) {
    if (!IsMainThread()) return false;
    {
        std::unique_lock<std::mutex> lk(sync().m);
        if (sync().queue.empty())
            sync().cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [] { return !sync().queue.empty(); });
    }
    return runQueue();
}

void SetWakeMainThread(std::function<void()> wake) {
    std::lock_guard<std::mutex> lk(sync().m);
    sync().wake = std::move(wake);
}

// ---- TThread

TThread::TThread() {
    // Started in the body, not in an initialiser, because run uses mutex_ and cv_, which are
    // declared after thread_ and built later.
    thread_ = std::thread([this] { run(); });
}

TThread::~TThread() {
    // The owner normally stops and waits first; a thread still running is stopped here. Execute has
    // returned before the object goes away, so it never sees a half-destroyed object.
    if (thread_.joinable()) {
        Terminate();
        {
            std::lock_guard<std::mutex> lk(mutex_);
            // Lets a thread that was never started pass the gate in run, where it finds
            // terminated_ set and skips Execute.
            started_ = true;
            suspended_ = false;
        }
        cv_.notify_all();
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();
        } else {
            if (IsMainThread()) {
                // The worker may be blocked in Synchronize, so its calls are served until it
                // finishes. lk must be gone before the join, since the worker still takes this
                // mutex after setting finished_.
                std::unique_lock<std::mutex> lk(sync().m);
                while (!finished_.load()) {
                    if (!sync().queue.empty()) {
                        lk.unlock();
                        runQueue();
                        lk.lock();
                        continue;
                    }
                    sync().cv.wait_for(lk, std::chrono::milliseconds(50));
                }
            }
            thread_.join();
        }
    }
    terminateDone_->store(true);
}

void TThread::run() {
    {
        std::unique_lock<std::mutex> lk(mutex_);
        cv_.wait(lk, [this] { return started_; });
    }
    if (!terminated_.load()) {
        try {
            Execute();
        } catch (...) {
            FatalException = std::current_exception();
        }
    }
    if (OnTerminate) {
        finished_ = true;
        // OnTerminate belongs to the GUI thread; WaitFor serves the queue until it has run.
        auto done = terminateDone_;
        Queue([this, done] {
            // done is tested before the object is touched: the destructor sets it, so a call left
            // over from a deleted thread stops here.
            if (!done->exchange(true)) OnTerminate(*this);
        });
    } else {
        terminateDone_->store(true);
        finished_ = true;
        notifyAll();
    }
}

void TThread::Resume() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        started_ = true;
        suspended_ = false;
        signalled_ = true;
    }
    cv_.notify_all();
}

void TThread::Suspend() {
    suspended_ = true;
}

void TThread::Terminate() {
    terminated_ = true;
    Wake();
}

void TThread::Wake() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        signalled_ = true;
    }
    cv_.notify_all();
}

void TThread::SuspendPoint() {
    std::unique_lock<std::mutex> lk(mutex_);
    cv_.wait(lk, [this] { return !suspended_.load() || terminated_.load(); });
}

// A signal is remembered, then used up: a Wake before the call makes it return true at once, two
// such Wakes count as one, and the next call sleeps again. After Terminate no call sleeps.
bool TThread::WaitForSignal(int ms) {
    std::unique_lock<std::mutex> lk(mutex_);
    sleeping_ = true;
    const bool woke =
        cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return signalled_ || terminated_.load(); });
    sleeping_ = false;
    signalled_ = false;
    return woke;
}

// sleeping_ alone is not enough: it stays true from the moment a wake-up is given until the worker
// has the mutex again.
bool TThread::Sleeping() {
    std::lock_guard<std::mutex> lk(mutex_);
    return sleeping_ && !signalled_ && !terminated_.load();
}

// Starts a thread that was never started but leaves suspended_ alone, so a worker held at
// SuspendPoint keeps the caller waiting until Resume or Terminate.
int32_t TThread::WaitFor() {
    if (std::this_thread::get_id() == thread_.get_id()) return ReturnValue;
    {
        // A thread never started still has to run to its end.
        std::lock_guard<std::mutex> lk(mutex_);
        if (!started_) {
            started_ = true;
        }
    }
    cv_.notify_all();
    if (IsMainThread()) {
        std::unique_lock<std::mutex> lk(sync().m);
        for (;;) {
            if (!sync().queue.empty()) {
                lk.unlock();
                runQueue();
                lk.lock();
                continue;
            }
            if (finished_.load() && terminateDone_->load()) break;
            sync().cv.wait_for(lk, std::chrono::milliseconds(50));
        }
    } else {
        std::unique_lock<std::mutex> lk(sync().m);
        sync().cv.wait(lk, [this] { return finished_.load(); });
    }
    if (thread_.joinable()) thread_.join();
    return ReturnValue;
}

// ---- TEvent

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> lk(m_);
        state_ = true;
    }
    cv_.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> lk(m_);
    state_ = false;
}

TWaitResult TEvent::WaitFor(int timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    bool ok;
    if (timeoutMs < 0) {
        cv_.wait(lk, [this] { return state_; });
        ok = true;
    } else {
        ok = cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return state_; });
    }
    // Cleared under the lock, so an auto-reset event lets at most one waiter through per SetEvent,
    // though all are woken.
    if (ok && !manual_) state_ = false;
    return ok ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t GetTickCount() {
    using namespace std::chrono;
    // The count wraps after 2^32 ms, about 49.7 days, so only unsigned differences are meaningful:
    // from 4294967290 to 10 is 16 ms.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace zv
