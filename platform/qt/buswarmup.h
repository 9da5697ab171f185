#pragma once
// The session bus connection made ahead, on a thread of its own as soon as Qt is up, while the
// window is being built. Qt's accessibility bridge connects to the session bus the first time a
// widget tells it anything (the first label's text) and waits there for the connection; where no
// bus address is set, the bus library first tries to launch one, which forks the whole program.
// Qt keeps the result for the run, so the bridge connects exactly as it would have.

#include <thread>

namespace zv {

class TSessionBusWarmUp {
public:
    // Starts the connection; without a thread to be had, Qt connects when it first needs to.
    // After the application object is made.
    TSessionBusWarmUp();
    // Waits for the connection to be made or to fail; before the application object goes.
    ~TSessionBusWarmUp();
    TSessionBusWarmUp(const TSessionBusWarmUp&) = delete;
    TSessionBusWarmUp& operator=(const TSessionBusWarmUp&) = delete;

private:
    std::thread thread_;
};

}  // namespace zv
