#pragma once
// Threads in the class library's manner over std::thread.
//
// Synchronize runs a call on the GUI thread and waits for it. The GUI thread serves those calls from
// CheckSynchronize, which the Qt dispatcher calls when woken and which a test calls as its pump. A
// GUI-thread wait for a worker (TThread::WaitFor) keeps serving them, so a worker that is stopped
// while it waits for the GUI thread never deadlocks.
//
// Suspend is cooperative: the worker stops at its next SuspendPoint (between its steps), never in
// the middle of one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zv {

// The GUI thread is the thread that started the program, unless SetMainThread says otherwise.
void SetMainThread();
bool IsMainThread();

// Runs fn on the GUI thread and waits for it; on the GUI thread it runs at once. An exception from
// fn is raised again in the calling thread.
void Synchronize(const std::function<void()>& fn);
// Queues fn for the GUI thread without waiting.
void Queue(std::function<void()> fn);
// Runs every queued call (GUI thread only); true when at least one ran.
bool CheckSynchronize();
// Waits up to timeoutMs for a queued call or a thread's end, then serves the queue (GUI thread).
bool CheckSynchronizeWait(int timeoutMs);
// Called (from any thread) whenever a call is queued; the Qt dispatcher posts an event that calls
// CheckSynchronize on the GUI thread.
void SetWakeMainThread(std::function<void()> wake);

class TThread {
public:
    // Threads are created paused; Start (or Resume) lets Execute run. (Starting from the base
    // constructor could call Execute before the derived object exists.)
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread created suspended, or lifts a Suspend.
    void Resume();
    void Start() { Resume(); }
    // Asks the worker to pause at its next SuspendPoint.
    void Suspend();
    bool Suspended() const { return suspended_.load(); }
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    bool Finished() const { return finished_.load(); }
    // Waits until Execute has returned and OnTerminate has run. On the GUI thread the wait keeps
    // serving Synchronize calls. Returns ReturnValue.
    int32_t WaitFor();

    // Runs on the GUI thread after Execute returns (through Queue, or during WaitFor).
    std::function<void(TThread&)> OnTerminate;
    int32_t ReturnValue = 0;
    // An exception that escaped Execute, kept for the owner.
    std::exception_ptr FatalException;

protected:
    virtual void Execute() = 0;
    // Blocks while suspended (and not terminated).
    void SuspendPoint();
    // Sleeps up to ms, waking early on Terminate, Resume or Wake; true when woken by one of them.
    bool WaitForSignal(int ms);

public:
    // Wakes a WaitForSignal.
    void Wake();
    // True while the thread sleeps in WaitForSignal with no wake-up pending: until it is woken or
    // its wait runs out it does nothing, so an observer can tell a worker with nothing left to do.
    bool Sleeping();

private:
    void run();
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool started_ = false;
    bool signalled_ = false;
    bool sleeping_ = false;
    std::atomic<bool> suspended_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    // Set once OnTerminate has run or can no longer run; shared with the queued call so that a call
    // left in the queue after the object is gone does nothing.
    std::shared_ptr<std::atomic<bool>> terminateDone_ = std::make_shared<std::atomic<bool>>(false);
};

// A recursive lock, as the platform's critical sections are.
class TCriticalSection {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    void Acquire() { m_.lock(); }
    void Release() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

enum class TWaitResult { wrSignaled, wrTimeout };

// A manual- or auto-reset event.
class TEvent {
public:
    explicit TEvent(bool manualReset = true, bool initialState = false) : manual_(manualReset), state_(initialState) {}
    void SetEvent();
    void ResetEvent();
    // timeoutMs < 0 waits forever.
    TWaitResult WaitFor(int timeoutMs);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool state_;
};

void Sleep(int ms);
uint32_t GetTickCount();

}  // namespace zv
