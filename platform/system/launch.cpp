/*
 * Finds programs and starts them from argument vectors, either detached or waited for, with the
 * output captured or sent to a file. Each start resolves argv[0] through FindProgram and hands the
 * resulting path to execve or posix_spawn, neither of which searches $PATH again. The detached
 * start forks twice and learns of a failed exec over a close-on-exec pipe, while the waiting ones
 * use posix_spawn and waitpid. The sister editor passes a check of its file and folder before it
 * takes the detached way, and a message box tells the user of a failure.
 */
#include "platform/system/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system/dialogs.h"
#include "platform/system/paths.h"
#include "platform/system/programmodule.h"

extern char** environ;

namespace zv {
namespace {

// stat follows links, so a link to a program counts. The regular-file test keeps folders out,
// whose execute bit only means they may be searched.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The argument vector as exec wants it; the strings stay owned by argv.
std::vector<char*> cArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    // exec takes pointers to non-const char but does not write to the strings. The pointers hold
    // only while argv lives unchanged.
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

std::string errnoText(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// Reads fd until its end, closing it.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // 0 is the end of the data, reached once the last write end is closed; a read error
            // also ends the loop, and what came before it is still returned.
            break;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const char* pathVar = std::getenv("PATH");
    // Only an unset PATH gets this list; one that is set but empty yields a single empty entry,
    // the current folder.
    const std::string path = pathVar != nullptr ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Equality is let through so that an empty last entry counts: "/a:" gives "/a", then start is
    // 3, the size, and the entry is empty.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

bool LaunchDetached(const std::vector<std::string>& argv, std::string& error) {
    error.clear();
    if (argv.empty()) {
        error = "No program given";
        return false;
    }
    // Everything the children need is prepared here: after fork only async-signal-safe calls run.
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        error = "Program not found: " + argv[0];
        return false;
    }
    std::vector<char*> args = cArgv(argv);
    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = errnoText("pipe", errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, since the closes below may change errno.
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        error = errnoText("fork", err);
        return false;
    }
    if (child == 0) {
        // The middle process starts a new session and leaves at once, so the program is adopted
        // by init and never becomes a zombie of ours.
        ::close(report[0]);
        ::setsid();
        // The second fork leaves the program a member of the new session and not its leader, so
        // opening a terminal cannot make that its controlling one.
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(1);
        }
        if (grandchild == 0) {
            ::execve(program.c_str(), args.data(), environ);
            // Reached only when execve failed. An int is far below PIPE_BUF, so it arrives whole
            // or not at all.
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    // This wait is short: the middle process exits right after its own fork, however long the
    // program runs.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Blocks until the write ends are closed: ours above, the middle process's at its exit, the
    // grandchild's at its exec or exit. With our own end still open this read would never finish.
    // Nothing read means the exec went through.
    const std::string got = drain(report[0]);
    if (got.size() >= sizeof(int)) {
        int err = 0;
        std::memcpy(&err, got.data(), sizeof err);
        error = errnoText("Cannot start " + program, err);
        return false;
    }
    return true;
}

// A program that ran and exited with a nonzero status leaves error empty; error is set only along
// with -1.
int RunAndWait(const std::vector<std::string>& argv, std::string& error, std::string* output) {
    error.clear();
    if (output != nullptr) output->clear();
    if (argv.empty()) {
        error = "No program given";
        return -1;
    }
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        error = "Program not found: " + argv[0];
        return -1;
    }
    std::vector<char*> args = cArgv(argv);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = errnoText("pipe", errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so descriptors 1 and 2 survive the exec
    // while both original pipe ends close. Sharing one pipe keeps the two streams in the order
    // they were written.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) {
        ::close(out[0]);
        error = errnoText("Cannot start " + program, rc);
        return -1;
    }
    // Read to the end before waiting: a program that fills the pipe blocks in its write and would
    // never exit if we waited first.
    std::string text = drain(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = errnoText("waitpid", errno);
            return -1;
        }
    }
    // Handed over before the status is looked at, so the output of a program ended by a signal
    // reaches the caller too.
    if (output != nullptr) *output = std::move(text);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    error = program + " ended by signal " + std::to_string(WTERMSIG(status));
    return -1;
}

int RunToFile(const std::vector<std::string>& argv, const std::string& outFile) {
    if (argv.empty()) return -1;
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) return -1;
    std::vector<char*> args = cArgv(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child opens the file, after the program was found: a missing program leaves an older
    // outFile as it was, while one that runs and fails has already emptied it.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SisterEditorPath() {
    return ProgramFolder() + kSisterEditorName;
}

TEditorLaunch LaunchSisterEditor(const std::string& fileName, std::string& error) {
    error.clear();
    const std::string editor = SisterEditorPath();
    // Tested ahead of the refusal check, so that a missing editor gets its own answer.
    if (!isExecutableFile(editor)) return TEditorLaunch::NotFound;
    // The editor runs as the user, on the user's photo: it is held to the rule of the program's
    // own helpers and modules.
    error = ProgramFileRefusal(ProgramFolder(), editor);
    if (!error.empty()) return TEditorLaunch::Refused;
    // The editor's path holds a '/', so FindProgram takes it as it stands and does not look in
    // $PATH.
    return LaunchDetached({editor, fileName}, error) ? TEditorLaunch::Started : TEditorLaunch::Failed;
}

bool OpenInSisterEditor(const std::string& fileName) {
    std::string error;
    switch (LaunchSisterEditor(fileName, error)) {
        case TEditorLaunch::Started:
            return true;
        case TEditorLaunch::NotFound:
            MessageDlg(std::string("没有找到") + kSisterEditorName + "：\n" + SisterEditorPath(), TMsgDlgType::mtError,
                       mbOK);
            return false;
        case TEditorLaunch::Refused:
        case TEditorLaunch::Failed:
            MessageDlg(std::string("无法启动") + kSisterEditorName + "：\n" + error, TMsgDlgType::mtError, mbOK);
            return false;
    }
    // Each enumerator returns above; this answers only for a value outside the enum.
    return false;
}

}  // namespace zv
