#pragma once
// Starting the program as a child process for the tests of this folder.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

class ChildProcess {
public:
    // Starts argv[0] with the arguments, in folder cwd when given; the environment is ours.
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd = "") {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status, or -1 when the child is still running after timeoutMs.
    int Wait(int timeoutMs) {
        if (done_) return status_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                done_ = true;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void Terminate() {
        if (pid_ > 0 && !done_) ::kill(pid_, SIGTERM);
    }
    bool Running() { return Wait(0) == -1; }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = -1;
};

}  // namespace zv::test
