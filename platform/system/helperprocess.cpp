// Starting, limiting, feeding and ending a helper process.

#include "platform/system/helperprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/classes/allocgate.h"
#include "platform/system/programmodule.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_HELPER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_HELPER_SANITIZED 1
#endif
#endif

namespace zv {

namespace {

// How long a process that broke off its answer is given to end by itself, so that its own end
// (a signal, mostly) is what gets reported.
constexpr int kEndGraceMs = 250;

std::string errnoText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

bool setLimit(pid_t pid, int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    return ::prlimit(pid, static_cast<enum __rlimit_resource>(resource), &limit, nullptr) == 0;
}

}  // namespace

std::string HelperProgramPath(const std::string& FileName, std::string& Error) {
    const std::string program = ProgramFilePath(FileName, Error);
    if (!program.empty() && ::access(program.c_str(), X_OK) != 0) Error = program + " is not executable";
    return Error.empty() ? program : std::string();
}

std::string HelperProgramOr(const std::string& Override, const std::string& FileName, std::string& Error) {
    Error.clear();
    return Override.empty() ? HelperProgramPath(FileName, Error) : Override;
}

int64_t HelperClockUs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int64_t HelperClockMs() {
    return HelperClockUs() / 1000;
}

THelperProcess::~THelperProcess() {
    if (socket_ >= 0) ::close(socket_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void THelperProcess::Start(const std::string& Program, const THelperProcessLimits& Limits) {
    limits_ = Limits;
    faulted_ = false;
    aheadAt_ = aheadEnd_ = 0;
    besideCpu_ = -1;
    int pair[2];
    // Close-on-exec, so that no program that another thread starts meanwhile holds our end open.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        Fault(errnoText("cannot make its socket", errno));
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
    std::string name = Program;
    char* argv[] = {name.data(), serve.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, Program.c_str(), &actions, &attr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(pair[1]);
    socket_ = pair[0];
    if (rc != 0) Fault(errnoText("cannot be started", rc));
    pid_ = pid;
    // The process reads nothing of a file before its first request, which is sent only after
    // these limits are in force.
    const rlim_t cpu = static_cast<rlim_t>(std::max(1, limits_.CpuSeconds));
    bool limited = setLimit(pid_, RLIMIT_CPU, cpu, cpu + 1) && setLimit(pid_, RLIMIT_CORE, 0, 0);
#ifndef ZV_HELPER_SANITIZED
    const rlim_t room = static_cast<rlim_t>(limits_.AddressSpaceBytes);
    limited = limited && setLimit(pid_, RLIMIT_AS, room, room);
#endif
    if (!limited) Fault(errnoText("cannot be limited", errno));
}

std::string THelperProcess::reap() {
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

void THelperProcess::Fault(const std::string& Reason) {
    faulted_ = true;
    const std::string end = reap();
    throw EHelperFault(subject_ + " " + Reason + end);
}

bool THelperProcess::Reusable() {
    if (pid_ < 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;
        return false;
    }
    clockid_t clock;
    timespec used{};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return false;
    return used.tv_sec < std::max(1, limits_.CpuSeconds) / 4;
}

void THelperProcess::KeepBesideCaller(bool On) {
    if (pid_ <= 0) return;
    const int cpu = On ? ::sched_getcpu() : -1;
    if (cpu == besideCpu_) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0)
        CPU_SET(cpu, &set);
    else if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    // The process's own threads (a decode's) keep the processors they were started with; only
    // its first thread, which answers, moves.
    if (::sched_setaffinity(pid_, sizeof set, &set) == 0) besideCpu_ = cpu;
}

int64_t THelperProcess::AnswerDeadline(int32_t AnswerMs) {
    answerMs_ = AnswerMs;
    return HelperClockMs() + AnswerMs;
}

void THelperProcess::waitFor(short events, int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - HelperClockMs();
        if (left <= 0) Fault("did not answer within " + std::to_string(answerMs_) + " ms");
        pollfd w{socket_, events, 0};
        const int ready = ::poll(&w, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) Fault(errnoText("cannot be waited for", errno));
    }
}

void THelperProcess::ReadExact(void* Bytes, size_t Count, int64_t Deadline) {
    auto* p = static_cast<uint8_t*>(Bytes);
    while (Count > 0) {
        if (aheadAt_ < aheadEnd_) {
            const size_t n = std::min(Count, aheadEnd_ - aheadAt_);
            std::memcpy(p, ahead_.get() + aheadAt_, n);
            aheadAt_ += n;
            p += n;
            Count -= n;
            continue;
        }
        if (HelperClockMs() >= Deadline) Fault("did not answer within " + std::to_string(answerMs_) + " ms");
        const bool direct = Count >= kReadAhead;
        if (!direct && !ahead_) ahead_ = AllocateBytesUninit(static_cast<int64_t>(kReadAhead));
        ssize_t n =
            direct ? ::recv(socket_, p, Count, MSG_DONTWAIT) : ::recv(socket_, ahead_.get(), kReadAhead, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (HelperClockUs() < awakeUntilUs_) {
                // Others that wait for this processor (the process, say) go first.
                ::sched_yield();
                continue;
            }
            waitFor(POLLIN, Deadline);
            continue;
        }
        if (n <= 0) Fault("broke off its answer");
        if (direct) {
            p += n;
            Count -= static_cast<size_t>(n);
        } else {
            aheadAt_ = 0;
            aheadEnd_ = static_cast<size_t>(n);
        }
    }
}

void THelperProcess::WriteAll(const void* Bytes, size_t Count, int64_t Deadline) {
    const auto* p = static_cast<const uint8_t*>(Bytes);
    while (Count > 0) {
        const ssize_t n = ::send(socket_, p, Count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            waitFor(POLLOUT, Deadline);
            continue;
        }
        if (n <= 0) Fault("did not take the request");
        p += n;
        Count -= static_cast<size_t>(n);
    }
}

bool HelperProgramStart(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) {
        std::fprintf(stderr, "usage: %s --serve   (started by the viewer, requests on standard input)\n", argv[0]);
        return false;
    }
    // A viewer that ends while a request runs takes its helper with it. The parent-death signal would
    // not do: it follows the thread that started the process, and the viewer's threads that start
    // helpers end while the viewer keeps the helper for its next file. A thread of ours waits for
    // the socket to close instead, which it does when the viewer ends (no other process holds it)
    // and when the viewer lets this process go; in the second case the viewer ends the process
    // itself, so the thread acts only once this process has another parent.
    const pid_t parent = ::getppid();
    std::thread([parent] {
        pollfd p{0, POLLRDHUP, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        while (::getppid() == parent) ::usleep(50 * 1000);
        ::_exit(0);
    }).detach();
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool HelperSendAll(int Fd, const void* Bytes, size_t Count) {
    const auto* p = static_cast<const uint8_t*>(Bytes);
    while (Count > 0) {
        const ssize_t n = ::send(Fd, p, Count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        Count -= static_cast<size_t>(n);
    }
    return true;
}

bool HelperReceiveAll(int Fd, void* Bytes, size_t Count) {
    auto* p = static_cast<uint8_t*>(Bytes);
    while (Count > 0) {
        const ssize_t n = ::recv(Fd, p, Count, MSG_WAITALL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        Count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace zv
