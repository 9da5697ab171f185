#pragma once
// A GIF painter clock that moves only when the test moves it, so that window tests see each frame
// of an animation however slowly the machine runs: a painter's wait ends when the test has
// advanced the time past the wait's end, or when the painter is woken to stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "formats/GIFPainter.h"
#include "platform/system/threads.h"

namespace zv::test {

class TStepClock : public TGIFPainterClock {
public:
    uint32_t Now() override { return now_.load(); }
    bool Wait(TEvent* wake, int32_t ms) override {
        const uint32_t end = now_.load() + static_cast<uint32_t>(ms < 0 ? 0 : ms);
        if (ms >= 0) end_ = end;
        ++waiting_;
        bool woken = false;
        for (;;) {
            if (wake) {
                woken = wake->WaitFor(2) == TWaitResult::wrSignaled;
                if (woken) break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (ms >= 0 && static_cast<int32_t>(now_.load() - end) >= 0) break;
        }
        --waiting_;
        return woken;
    }
    // Whether a painter waits for a time the clock has not reached (a painter woken to stop, or
    // one whose time has come but that has not noticed yet, does not count).
    bool PainterWaiting() const { return waiting_.load() > 0 && static_cast<int32_t>(end_.load() - now_.load()) > 0; }
    // Ends that wait: the time moves on to its end.
    void Release() { now_ = end_.load(); }

private:
    std::atomic<uint32_t> now_{0};
    std::atomic<uint32_t> end_{0};
    std::atomic<int32_t> waiting_{0};
};

}  // namespace zv::test
