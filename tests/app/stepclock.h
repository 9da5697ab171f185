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
        waits_++;
        for (;;) {
            if (wake) {
                if (wake->WaitFor(2) == TWaitResult::wrSignaled) return true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (ms >= 0 && static_cast<int32_t>(now_.load() - end) >= 0) return false;
        }
    }
    // Whether a painter began a wait that no Release has ended yet.
    bool PainterWaiting() const { return waits_.load() > released_.load(); }
    // Ends that wait: the time moves on to its end.
    void Release() {
        ++released_;
        now_ = end_.load();
    }

private:
    std::atomic<uint32_t> now_{0};
    std::atomic<int32_t> waits_{0};
    std::atomic<int32_t> released_{0};
    std::atomic<uint32_t> end_{0};
};

}  // namespace zv::test
