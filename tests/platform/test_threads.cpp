/*
 * Runs small worker threads against the test's own thread, which plays the GUI thread. SyncWorker
 * hands each step over and waits, so the test has to serve those calls: CheckSynchronizeWait does
 * it while the worker runs, WaitFor while it ends. Counter needs no serving and shows pausing
 * instead. Plain fields that a worker writes are read here after WaitFor, when the worker is done.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/system/threads.h"

using namespace zv;

namespace {
// A worker that hands every step to the GUI thread, as the preload worker does.
class SyncWorker : public TThread {
public:
    std::atomic<int> steps{0};
    int guiSide = 0;

protected:
    void Execute() override {
        while (!Terminated()) {
            Synchronize([this] { ++guiSide; });
            // Counted after the hand-over has returned, so steps never runs ahead of guiSide: 3
            // steps seen by the test mean at least 3 calls were run.
            ++steps;
            SuspendPoint();
        }
    }
};

class Counter : public TThread {
public:
    std::atomic<int> n{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            SuspendPoint();
            ++n;
            WaitForSignal(1);
        }
    }
};
}  // namespace

TEST(Threads, WaitForServesSynchronizeSoStoppingNeverDeadlocks) {
    for (int round = 0; round < 20; ++round) {
        SyncWorker w;
        w.Start();
        while (w.steps < 3) CheckSynchronizeWait(10);
        // The worker is most likely blocked in Synchronize now; the GUI thread stops it and waits.
        w.Terminate();
        w.WaitFor();
        EXPECT_TRUE(w.Finished());
        EXPECT_GE(w.guiSide, 3);
    }
}

TEST(Threads, OnTerminateRunsOnGuiThreadAndExceptionsAreKept) {
    struct Thrower : TThread {
        void Execute() override { throw std::runtime_error("boom"); }
    } t;
    bool onGui = false;
    t.OnTerminate = [&](TThread&) { onGui = IsMainThread(); };
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(onGui);
    EXPECT_TRUE(t.FatalException != nullptr);
}

TEST(Threads, SuspendPausesBetweenStepsAndDestructorStops) {
    Counter c;
    c.Start();
    while (c.n < 5) Sleep(1);
    c.Suspend();
    Sleep(20);
    const int paused = c.n;
    Sleep(30);
    // One step of slack: a worker already past SuspendPoint when the pause is asked for still
    // counts once before it gets back there.
    EXPECT_LE(c.n - paused, 1);
    c.Resume();
    while (c.n < paused + 5) Sleep(1);
    // Destroying a running thread stops it cleanly.
}

TEST(Threads, SynchronizeRethrowsInWorker) {
    struct W : TThread {
        bool caught = false;
        void Execute() override {
            try {
                Synchronize([] { throw std::runtime_error("gui failed"); });
            } catch (const std::runtime_error&) {
                caught = true;
            }
        }
    } w;
    w.Start();
    w.WaitFor();
    EXPECT_TRUE(w.caught);
}

TEST(Threads, CriticalSectionIsRecursive) {
    TCriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
    cs.Leave();
    // Starts unsignalled, so the first wait runs out; the wait that succeeds uses up the signal.
    TEvent e(false, false);
    EXPECT_EQ(e.WaitFor(5), TWaitResult::wrTimeout);
    e.SetEvent();
    EXPECT_EQ(e.WaitFor(5), TWaitResult::wrSignaled);
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);  // auto reset
}
