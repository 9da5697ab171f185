// Starting, feeding and ending the RAW decoder process.

#include "platform/raw/rawhelper.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/classes/allocgate.h"
#include "platform/classes/exceptions.h"
#include "platform/system/programmodule.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_RAW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_RAW_SANITIZED 1
#endif
#endif

namespace zv {

namespace {

constexpr const char* kHelperName = "zalvisoma-raw";
// How long a process that broke off its answer is given to end by itself, so that its own end
// (a signal, mostly) is what gets reported.
constexpr int kEndGraceMs = 250;

struct HelperSetting {
    std::mutex lock;
    std::string program;  // set by tests
};

HelperSetting& setting() {
    static HelperSetting s;
    return s;
}

std::atomic<TRawAnswerRoutine> inProcessAnswer{nullptr};

int64_t nowUs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int64_t nowMs() {
    return nowUs() / 1000;
}

// The memory file a decode's picture comes back in, made for the one request: as long as the
// host's bitmap takes in decoded pixels, its length sealed so that the process cannot take pages
// from under this side's mapping. What the process writes into it are samples, each of whose
// values the host takes as it is; a process that keeps writing while the host reads spoils only
// the picture.
class PictureRoom {
public:
    PictureRoom() = default;
    PictureRoom(const PictureRoom&) = delete;
    PictureRoom& operator=(const PictureRoom&) = delete;
    ~PictureRoom() {
        if (map_) ::munmap(const_cast<uint8_t*>(map_), bytes_);
        if (fd_ >= 0) ::close(fd_);
    }
    // False when none can be made, or when bytes are more than the pixel budget's room: the picture
    // then comes over the socket (and is refused there when it is that large).
    bool make(uint64_t bytes, int64_t pixelBudget) {
        if (bytes == 0 || bytes > RawMaxPictureRoomBytes(pixelBudget)) return false;
        fd_ = ::memfd_create("zalvisoma-raw-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd_ < 0) return false;
        void* map = MAP_FAILED;
        if (::ftruncate(fd_, static_cast<off_t>(bytes)) == 0 &&
            ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
            map = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) return false;
        map_ = static_cast<const uint8_t*>(map);
        bytes_ = static_cast<size_t>(bytes);
        return true;
    }
    int fd() const { return fd_; }
    const uint8_t* data() const { return map_; }

private:
    int fd_ = -1;
    const uint8_t* map_ = nullptr;
    size_t bytes_ = 0;
};

bool isExecutable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string errnoText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

bool setLimit(pid_t pid, int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    return ::prlimit(pid, static_cast<enum __rlimit_resource>(resource), &limit, nullptr) == 0;
}

}  // namespace

std::string RawHelperProgram(std::string& Error) {
    {
        HelperSetting& s = setting();
        std::lock_guard<std::mutex> lk(s.lock);
        Error.clear();
        if (!s.program.empty()) return s.program;
    }
    const std::string program = ProgramFilePath(kHelperName, Error);
    if (!program.empty() && !isExecutable(program)) Error = program + " is not executable";
    return Error.empty() ? program : std::string();
}

void SetRawHelperForTesting(const std::string& Program) {
    HelperSetting& s = setting();
    std::lock_guard<std::mutex> lk(s.lock);
    s.program = Program;
}

void SetRawInProcessAnswer(TRawAnswerRoutine Routine) {
    inProcessAnswer.store(Routine);
}

TRawHelper::~TRawHelper() {
    if (room_) ::munmap(const_cast<uint8_t*>(room_), roomBytes_);
    if (roomFd_ >= 0) ::close(roomFd_);
    if (socket_ >= 0) ::close(socket_);
    if (pid_ > 0) {
        // Between requests the process only waits for the next one: nothing of it is worth
        // waiting for.
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void TRawHelper::start(const TDecodeLimits& limits) {
    {
        HelperSetting& s = setting();
        std::lock_guard<std::mutex> lk(s.lock);
        program_ = s.program;
    }
    process_ = TRawProcessLimits(limits);
    std::string missing;
    const std::string program = RawHelperProgram(missing);
    if (program.empty()) throw Exception("the RAW decoder cannot be started: " + missing);
    fileSent_ = 0;
    roomSent_ = false;
    aheadAt_ = aheadEnd_ = 0;
    int pair[2];
    // Close-on-exec, so that no program that another thread starts meanwhile holds our end open.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        fault(errnoText("cannot make its socket", errno));
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    ::posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string serve = "--serve";
    std::string name = program;
    char* argv[] = {name.data(), serve.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(pair[1]);
    socket_ = pair[0];
    if (rc != 0) fault(errnoText("cannot be started", rc));
    pid_ = pid;
    // The process reads nothing of the file before its first request, which is sent only after
    // these limits are in force.
    const rlim_t cpu = static_cast<rlim_t>(std::max(1, process_.CpuSeconds));
    bool limited = setLimit(pid_, RLIMIT_CPU, cpu, cpu + 1) && setLimit(pid_, RLIMIT_CORE, 0, 0);
#ifndef ZV_RAW_SANITIZED
    const rlim_t room = static_cast<rlim_t>(process_.AddressSpaceBytes);
    limited = limited && setLimit(pid_, RLIMIT_AS, room, room);
#endif
    if (!limited) fault(errnoText("cannot be limited", errno));
}

std::string TRawHelper::reap() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ <= 0) return {};
    const pid_t pid = pid_;
    pid_ = -1;
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == 0) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            while (::poll(&p, 1, kEndGraceMs) < 0 && errno == EINTR) {
            }
            ::close(pidfd);
        }
        got = ::waitpid(pid, &status, WNOHANG);
    }
    if (got == 0) {
        ::kill(pid, SIGKILL);
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        return {};
    }
    if (got != pid) return {};
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::strsignal(sig);
        return "; it ended by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
    }
    if (WIFEXITED(status)) return "; it exited with status " + std::to_string(WEXITSTATUS(status));
    return {};
}

bool TRawHelper::Reusable(const TDecodeLimits& Limits) {
    if (faulted_) return false;
    if (pid_ < 0) return true;
    if (TRawProcessLimits(Limits) != process_) return false;
    {
        // The program folder's program was found safe to run when the process started, and its
        // place does not change while this program runs: only a test's setting can differ.
        HelperSetting& s = setting();
        std::lock_guard<std::mutex> lk(s.lock);
        if (s.program != program_) return false;
    }
    // A process that has ended between requests (killed from outside, say) is no process.
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;
        faulted_ = true;
        return false;
    }
    clockid_t clock;
    timespec used{};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return false;
    return used.tv_sec < std::max(1, process_.CpuSeconds) / 4;
}

void TRawHelper::fault(const std::string& reason) {
    faulted_ = true;
    const std::string end = reap();
    throw Exception("the RAW decoder " + reason + end);
}

void TRawHelper::waitReadable(int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - nowMs();
        if (left <= 0) fault("did not answer within " + std::to_string(answerMs_) + " ms");
        pollfd w{socket_, POLLIN, 0};
        const int ready = ::poll(&w, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) fault(errnoText("cannot be waited for", errno));
    }
}

// Small reads (the record, its texts) are served from one read of all that has arrived, so that
// an answer costs a wait and a read or two instead of a pair for each of its parts; a large one
// reads straight into its target.
void TRawHelper::readExact(void* bytes, size_t count, int64_t deadline) {
    auto* p = static_cast<uint8_t*>(bytes);
    while (count > 0) {
        if (aheadAt_ < aheadEnd_) {
            const size_t n = std::min(count, aheadEnd_ - aheadAt_);
            std::memcpy(p, ahead_.get() + aheadAt_, n);
            aheadAt_ += n;
            p += n;
            count -= n;
            continue;
        }
        // A process that keeps sending is held to the deadline as well as one that is silent.
        if (nowMs() >= deadline) fault("did not answer within " + std::to_string(answerMs_) + " ms");
        const bool direct = count >= kReadAhead;
        if (!direct && !ahead_) ahead_ = AllocateBytesUninit(static_cast<int64_t>(kReadAhead));
        ssize_t n =
            direct ? ::recv(socket_, p, count, MSG_DONTWAIT) : ::recv(socket_, ahead_.get(), kReadAhead, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (nowUs() < spinUntilUs_) {
                // Others that wait for this processor (the process, say) go first.
                ::sched_yield();
                continue;
            }
            waitReadable(deadline);
            continue;
        }
        if (n <= 0) fault("broke off its answer");
        if (direct) {
            p += n;
            count -= static_cast<size_t>(n);
        } else {
            aheadAt_ = 0;
            aheadEnd_ = static_cast<size_t>(n);
        }
    }
}

void TRawHelper::receive(TRawAnswerSink& sink, const uint8_t* room, uint64_t roomOffered, int64_t deadline) {
    for (;;) {
        TRawAnswer f;
        readExact(&f, sizeof f, deadline);
        if (f.Magic != kRawWireMagic) fault("gave a malformed answer");
        if (f.Frame == TRawFrame::Progress) {
            sink.Progress(f.Stage, f.Done, f.Total);
            continue;
        }
        // A payload in a room is bounded by the room; one on the socket by the limit.
        if (f.Frame != TRawFrame::Answer || f.PayloadShared > 1 ||
            (f.PayloadShared == 0 && f.PayloadBytes > maxAnswerBytes_) ||
            (f.PayloadShared == 1 && f.PayloadBytes > roomOffered))
            fault("gave a malformed answer");
        std::string texts[3];
        for (int i = 0; i < 3; ++i) {
            if (f.TextBytes[i] > kRawMaxAnswerText) fault("gave a malformed answer");
            texts[i].resize(f.TextBytes[i]);
            readExact(texts[i].data(), texts[i].size(), deadline);
        }
        if (!sink.Begin(f, texts[0], texts[1], texts[2])) fault("gave a malformed answer");
        if (f.PayloadShared == 1) {
            // What is parsed of it is copied first: a process running code of a hostile file's
            // making could still write into the room.
            if (f.PayloadBytes > 0 && !sink.SharedPayload(room, static_cast<size_t>(f.PayloadBytes)))
                fault("gave a malformed answer");
            // The pages of an unusually large preview are given back rather than kept.
            if (room == room_ && f.PayloadBytes > kRawKeptAnswerBytes)
                ::fallocate(roomFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                            static_cast<off_t>(kRawKeptAnswerBytes),
                            static_cast<off_t>(roomBytes_ - kRawKeptAnswerBytes));
            return;
        }
        uint64_t left = f.PayloadBytes;
        // The payload passes through a buffer kept for the process's life: a fresh one, cleared,
        // would cost every answer its pages again.
        const size_t part = static_cast<size_t>(std::min<uint64_t>(left, kPayloadPart));
        if (partRoom_ < part) {
            part_ = AllocateBytesUninit(static_cast<int64_t>(part));
            partRoom_ = part;
        }
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, part));
            readExact(part_.get(), n, deadline);
            if (!sink.Payload(part_.get(), n)) fault("gave a malformed answer");
            left -= n;
        }
        return;
    }
}

void TRawHelper::Start(const TDecodeLimits& Limits) {
    if (faulted_) throw Exception("the RAW decoder ended with an earlier request");
    if (pid_ < 0 && !inProcessAnswer.load()) start(Limits);
}

// The answer room is as long as the largest preview the request's limits allow, but sparse, so that
// it costs only the pages that payloads fill. It is made once per helper and kept while the
// requests' limits ask for the same room; other limits get a fresh one. Sealed, its length cannot
// change, so no page this mapping reads can be taken away by the process. Without one (memory files
// that cannot be sealed) payloads come over the socket.
bool TRawHelper::makeAnswerRoom(const TDecodeLimits& limits) {
    const uint64_t bytes = RawAnswerRoomBytes(limits.MaxRawPreviewPixels);
    if (room_ && roomBytes_ == bytes) return true;
    if (room_) {
        ::munmap(const_cast<uint8_t*>(room_), roomBytes_);
        ::close(roomFd_);
        room_ = nullptr;
        roomFd_ = -1;
        roomBytes_ = 0;
        roomSent_ = false;
        roomFailed_ = false;
    }
    if (roomFailed_) return false;
    roomFailed_ = true;
    const int fd = ::memfd_create("zalvisoma-raw-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    void* map = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        map = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    roomFd_ = fd;
    room_ = static_cast<const uint8_t*>(map);
    roomBytes_ = bytes;
    roomFailed_ = false;
    return true;
}

// Sends the request with the memory files the process does not have yet; pictureRoom, when not
// -1, is a decode's room, which goes in place of the answer room.
void TRawHelper::send(TRawRequest& request, const TRawMemoryFile& file, int pictureRoom) {
    int fds[2];
    int count = 0;
    request.Attached = 0;
    if (file.Serial != fileSent_) {
        fds[count++] = file.Fd;
        request.Attached |= kRawAttachFile;
    }
    if (request.AnswerRoomBytes > 0 && (pictureRoom >= 0 || !roomSent_)) {
        fds[count++] = pictureRoom >= 0 ? pictureRoom : roomFd_;
        request.Attached |= kRawAttachAnswerRoom;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec io{&request, sizeof request};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    if (count > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(static_cast<size_t>(count) * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(static_cast<size_t>(count) * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds, static_cast<size_t>(count) * sizeof(int));
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socket_, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) fault("did not take the request");
    fileSent_ = file.Serial;
    if (request.Attached & kRawAttachAnswerRoom) roomSent_ = pictureRoom < 0;
}

void TRawHelper::Ask(const TRawRequest& Request, const TRawMemoryFile& File, TRawAnswerSink& Sink,
                     const TDecodeLimits& Limits) {
    if (faulted_) throw Exception("the RAW decoder ended with an earlier request");
    TRawRequest request = Request;
    request.Limits = TRawRequestLimits(Limits);
    if (TRawAnswerRoutine routine = inProcessAnswer.load()) {
        if (!routine(request, File.Data, request.FileBytes, Sink)) {
            faulted_ = true;
            throw Exception("the RAW decoder's answer was cut short or malformed");
        }
        return;
    }
    if (pid_ < 0) start(Limits);
    answerMs_ = Limits.RawAnswerMs;
    maxAnswerBytes_ = Limits.MaxRawAnswerBytes;
    const int64_t deadline = nowMs() + answerMs_;
    const bool preview = request.Ask == TRawAsk::Preview || request.Ask == TRawAsk::InfoPreview;
    PictureRoom picture;
    if (request.Ask == TRawAsk::Decode) {
        // The process lets go of any room it had once it has answered a decode.
        roomSent_ = false;
        const uint64_t bytes =
            uint64_t(std::max(0, request.RoomWidth)) * uint64_t(std::max(0, request.RoomHeight)) * kRawDecodePixelBytes;
        request.AnswerRoomBytes = picture.make(bytes, Limits.PixelBudget) ? bytes : 0;
    } else {
        request.AnswerRoomBytes = preview && makeAnswerRoom(Limits) ? roomBytes_ : 0;
    }
    spinUntilUs_ = preview ? nowUs() + kAnswerSpinUs : 0;
    send(request, File, picture.fd());
    receive(Sink, picture.data() ? picture.data() : room_, request.AnswerRoomBytes, deadline);
}

}  // namespace zv
