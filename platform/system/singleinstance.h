#pragma once
// One running viewer per user, and the hand-over of a path from a second start to it.
//
// The first start claims a name (the main window's class name) by locking a file in the user's
// runtime folder and listening on a Unix socket beside it; the lock makes the claim atomic and lets
// a socket left behind by a crashed run be replaced safely. A second start fails to take the lock,
// connects and sends the same record a window message would carry: a pointer-sized tag, a 32-bit
// byte count and the bytes. The receiver accepts only its own user's peers and refuses a record
// above kHandOverMaxBytes at once; a whole record goes to the GUI thread (through Queue), which
// answers one byte there (1 taken, 0 refused: the window is closing) and then takes it, so a sender
// is told it was taken only when the window will open its path. Peers are read side by side, each
// with a short deadline of its own, so one that stalls delays no other.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zv {

// dwData of a path hand-over.
constexpr uint64_t kHandOverTag = 4951;
// The largest record the receiver accepts.
constexpr uint32_t kHandOverMaxBytes = 64 * 1024;
// How long a second start waits for the running one.
constexpr int kHandOverTimeoutMs = 5000;

struct TCopyDataHandOver {
    uint64_t dwData = 0;
    std::string Data;  // exactly cbData bytes, no terminating zero
};

// The folder that holds the lock and the socket: $XDG_RUNTIME_DIR when it is usable, else a
// folder of ours (mode 0700) under /tmp. Ends with '/'; '' when neither can be made safely.
std::string InstanceFolder();

class TInstanceServer {
public:
    TInstanceServer() = default;
    ~TInstanceServer();
    TInstanceServer(const TInstanceServer&) = delete;
    TInstanceServer& operator=(const TInstanceServer&) = delete;

    // Takes the name. False when another process holds it (a running instance), or when the
    // folder is unusable and no claim could be made at all (then Claimed() stays false too).
    bool Claim(const std::string& name);
    bool Claimed() const { return lockFd_ >= 0; }

    // Starts listening; on the GUI thread (through Queue) each whole record is taken when accepting
    // says so (always when it is empty): the sender is answered, then onRecord gets it. False when
    // the socket could not be made; the program then runs without hand-over.
    bool Listen(std::function<void(const TCopyDataHandOver&)> onRecord, std::function<bool()> accepting = {});
    // Stops listening and releases the name; a record still queued for the GUI thread is refused.
    void Stop();

private:
    struct Shared;
    void serve();
    struct Peer;
    enum class PeerState;
    static PeerState readPeer(Peer& peer);
    void acceptPeers(std::vector<Peer>& peers);
    struct PeerSocket;
    void deliver(std::shared_ptr<PeerSocket> socket, TCopyDataHandOver record);
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::string socketPath_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<std::thread> thread_;
};

enum class THandOverAnswer {
    Taken,     // the running window will open the path
    Refused,   // the record was too large, or the window is closing
    NoAnswer,  // nobody listens, or no answer came in time
};

// Sends a record to the instance that holds name and says what it answered. A receiver that is not
// listening yet, or hangs up without an answer, is tried again for at most timeoutMs in all; a
// refusal ends it at once.
THandOverAnswer SendHandOver(const std::string& name, const TCopyDataHandOver& record,
                             int timeoutMs = kHandOverTimeoutMs);
// Sends raw header fields (tests use it for records that the program itself never builds).
THandOverAnswer SendHandOverRaw(const std::string& name, uint64_t dwData, uint32_t cbData, const std::string& bytes,
                                int timeoutMs = kHandOverTimeoutMs);

}  // namespace zv
