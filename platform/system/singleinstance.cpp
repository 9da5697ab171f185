#include "platform/system/singleinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system/threads.h"

namespace zv {

namespace {

// Header on the wire, in host byte order (both ends are the same program on the same machine).
constexpr size_t kHeaderSize = 12;
// A peer that connects and then stalls is dropped after this long; a sound one sends its few bytes
// at once.
constexpr int kPeerTimeoutMs = 2000;
// Peers served at once; more are turned away until some are done.
constexpr size_t kMaxPeers = 64;

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A folder we own, not a link, not reachable by others.
bool privateFolder(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads exactly n bytes before the deadline.
bool readAll(int fd, char* buf, size_t n, Clock::time_point deadline) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t k = ::recv(fd, buf + got, n - got, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

bool writeAll(int fd, const char* buf, size_t n, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < n) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t k = ::send(fd, buf + sent, n - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        sent += static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

struct TInstanceServer::Shared {
    std::mutex lock;
    std::function<void(const TCopyDataHandOver&)> onRecord;  // empty once stopped
    std::function<bool()> accepting;
};

// A peer's connection, closed when the last holder lets go: a record queued for the GUI thread
// keeps it, so that the answer can be given there.
struct TInstanceServer::PeerSocket {
    explicit PeerSocket(int f) : fd(f) {}
    ~PeerSocket() { ::close(fd); }
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;
    // True when the byte reached the peer, which is still waiting for it.
    bool Answer(char byte) const { return ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1; }
    int fd;
};

std::string InstanceFolder() {
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
        std::string dir = rt;
        if (dir.back() != '/') dir += '/';
        if (privateFolder(dir)) return dir;
    }
    const std::string dir = "/tmp/zalvisoma-" + std::to_string(::getuid()) + "/";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Someone else's folder, or one that others can enter, is not used: they could take the name
    // or read the paths handed over.
    return privateFolder(dir) ? dir : std::string();
}

TInstanceServer::~TInstanceServer() {
    Stop();
}

bool TInstanceServer::Claim(const std::string& name) {
    if (lockFd_ >= 0) return true;
    const std::string dir = InstanceFolder();
    if (dir.empty()) return true;  // nowhere to meet: behave as the only instance
    const std::string lockPath = dir + name + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return errno != EWOULDBLOCK;
    }
    lockFd_ = fd;
    socketPath_ = dir + name + ".socket";
    return true;
}

bool TInstanceServer::Listen(std::function<void(const TCopyDataHandOver&)> onRecord, std::function<bool()> accepting) {
    if (lockFd_ < 0 || listenFd_ >= 0) return false;
    sockaddr_un addr{};
    if (!fillAddress(socketPath_, addr)) return false;
    // Holding the lock makes any socket file there a leftover of an ended run.
    ::unlink(socketPath_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const mode_t old = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, SOMAXCONN) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    shared_ = std::make_shared<Shared>();
    shared_->onRecord = std::move(onRecord);
    shared_->accepting = std::move(accepting);
    thread_ = std::make_unique<std::thread>([this] { serve(); });
    return true;
}

// One peer being read: its header, then its bytes, before its deadline.
struct TInstanceServer::Peer {
    int fd = -1;
    Clock::time_point deadline;
    char header[kHeaderSize];
    size_t got = 0;  // bytes of header, then of the record
    bool haveHeader = false;
    TCopyDataHandOver record;
};

enum class TInstanceServer::PeerState { Reading, Done, Refuse, Drop };

// Reads what the peer has sent so far without waiting for more.
TInstanceServer::PeerState TInstanceServer::readPeer(Peer& peer) {
    for (;;) {
        char* into = peer.haveHeader ? peer.record.Data.data() + peer.got : peer.header + peer.got;
        const size_t want = (peer.haveHeader ? peer.record.Data.size() : kHeaderSize) - peer.got;
        if (want == 0) {
            if (peer.haveHeader) return PeerState::Done;
            uint32_t cb = 0;
            std::memcpy(&peer.record.dwData, peer.header, 8);
            std::memcpy(&cb, peer.header + 8, 4);
            if (cb > kHandOverMaxBytes) return PeerState::Refuse;
            peer.record.Data.resize(cb);
            peer.haveHeader = true;
            peer.got = 0;
            continue;
        }
        const ssize_t k = ::recv(peer.fd, into, want, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return PeerState::Reading;
        if (k <= 0) return PeerState::Drop;
        peer.got += static_cast<size_t>(k);
    }
}

void TInstanceServer::serve() {
    // Every peer is served at once, none waiting for another: a sender that stalls is dropped at
    // its own deadline while the others go through.
    std::vector<Peer> peers;
    std::vector<pollfd> polls;
    for (;;) {
        polls.assign({{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}});
        int timeout = -1;
        for (const Peer& peer : peers) {
            polls.push_back({peer.fd, POLLIN, 0});
            const int left = remainingMs(peer.deadline);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) break;
        if (polls[1].revents) break;
        if (polls[0].revents & POLLIN) acceptPeers(peers);
        for (size_t i = 0; i < peers.size();) {
            Peer& peer = peers[i];
            const short events = i + 2 < polls.size() && polls[i + 2].fd == peer.fd ? polls[i + 2].revents : 0;
            PeerState state = events != 0 ? readPeer(peer) : PeerState::Reading;
            if (state == PeerState::Reading && remainingMs(peer.deadline) == 0) state = PeerState::Drop;
            if (state == PeerState::Reading) {
                ++i;
                continue;
            }
            auto socket = std::make_shared<PeerSocket>(peer.fd);
            if (state == PeerState::Done)
                deliver(std::move(socket), std::move(peer.record));
            else if (state == PeerState::Refuse)
                socket->Answer(0);  // answered, so that the sender does not try again
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
            polls.erase(polls.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        }
    }
    for (const Peer& peer : peers) ::close(peer.fd);
}

void TInstanceServer::acceptPeers(std::vector<Peer>& peers) {
    for (;;) {
        const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        const bool sameUser = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
        if (!sameUser || peers.size() >= kMaxPeers) {
            ::close(c);
            continue;
        }
        Peer peer;
        peer.fd = c;
        peer.deadline = Clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
        peers.push_back(std::move(peer));
    }
}

void TInstanceServer::deliver(std::shared_ptr<PeerSocket> socket, TCopyDataHandOver record) {
    std::shared_ptr<Shared> s = shared_;
    // Whether the window takes the path is known only on the GUI thread (it may be closing by
    // then): the sender is answered from there, before the window opens the path. A sender that
    // gave up meanwhile is not reached, and its path is not opened either.
    Queue([s, socket = std::move(socket), rec = std::move(record)] {
        std::function<void(const TCopyDataHandOver&)> fn;
        std::function<bool()> accepting;
        {
            std::lock_guard<std::mutex> lk(s->lock);
            fn = s->onRecord;
            accepting = s->accepting;
        }
        const bool take = fn && (!accepting || accepting());
        if (socket->Answer(take ? 1 : 0) && take) fn(rec);
    });
}

void TInstanceServer::Stop() {
    if (shared_) {
        std::lock_guard<std::mutex> lk(shared_->lock);
        shared_->onRecord = nullptr;
        shared_->accepting = nullptr;
    }
    if (thread_) {
        const char b = 0;
        [[maybe_unused]] const ssize_t w = ::write(wakePipe_[1], &b, 1);
        thread_->join();
        thread_.reset();
    }
    for (int& fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    shared_.reset();
}

namespace {

enum class SendResult { Accepted, Refused, Closed };

// One connection's worth: the record, then the receiver's answer. Closed when the receiver hung up
// or gave no answer, which a full or busy receiver does; a later try may get through.
SendResult sendOnce(const sockaddr_un& addr, const char* header, const std::string& bytes, Clock::time_point deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SendResult::Closed;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return SendResult::Closed;
    }
    char ack = 2;
    const bool answered = writeAll(fd, header, kHeaderSize, deadline) &&
                          writeAll(fd, bytes.data(), bytes.size(), deadline) && readAll(fd, &ack, 1, deadline);
    ::close(fd);
    if (!answered) return SendResult::Closed;
    return ack == 1 ? SendResult::Accepted : SendResult::Refused;
}

}  // namespace

THandOverAnswer SendHandOverRaw(const std::string& name, uint64_t dwData, uint32_t cbData, const std::string& bytes,
                                int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string dir = InstanceFolder();
    sockaddr_un addr{};
    if (dir.empty() || !fillAddress(dir + name + ".socket", addr)) return THandOverAnswer::NoAnswer;
    char header[kHeaderSize];
    std::memcpy(header, &dwData, 8);
    std::memcpy(header + 8, &cbData, 4);
    // The running instance may still be starting (its socket appears once its window exists), or
    // be serving as many starts as it takes at once and hang up on this one: both are tried again
    // until the deadline. Only an answer counts as delivered.
    for (;;) {
        const SendResult r = sendOnce(addr, header, bytes, deadline);
        if (r != SendResult::Closed)
            return r == SendResult::Accepted ? THandOverAnswer::Taken : THandOverAnswer::Refused;
        if (remainingMs(deadline) == 0) return THandOverAnswer::NoAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, remainingMs(deadline))));
    }
}

THandOverAnswer SendHandOver(const std::string& name, const TCopyDataHandOver& record, int timeoutMs) {
    if (record.Data.size() > kHandOverMaxBytes) return THandOverAnswer::Refused;
    return SendHandOverRaw(name, record.dwData, static_cast<uint32_t>(record.Data.size()), record.Data, timeoutMs);
}

}  // namespace zv
