#include "platform/system/filecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/classes/errortext.h"
#include "platform/classes/safefile.h"

namespace zv {
namespace {

std::atomic<TCopyWriteFunction> writeFunction{nullptr};

ssize_t doWrite(int fd, const void* buffer, size_t count) {
    const TCopyWriteFunction f = writeFunction.load();
    return f != nullptr ? f(fd, buffer, count) : ::write(fd, buffer, count);
}

std::string reason(int err) {
    return SystemErrorText(err);
}

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

TCopyOutcome failed(TCopyOutcome out, TCopyResult result, const std::string& error) {
    out.Result = result;
    out.Error = error;
    return out;
}

// Copies every byte of in into out; 0 or the errno of the failure.
int copyBytes(int in, int out) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        size_t done = 0;
        while (done < size_t(got)) {
            const ssize_t put = doWrite(out, buffer.data() + done, size_t(got) - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (put == 0) return ENOSPC;
            done += size_t(put);
        }
    }
}

// Looks at what is at the target now. Leaves out.Result Done when the copy may go ahead (agreed
// tells whether it may replace a file), else the result and the reason why not.
std::string checkTarget(TCopyOutcome& out, const struct stat& src, bool& agreed,
                        const TOverwriteQuestion& askOverwrite) {
    out.Result = TCopyResult::Done;
    struct stat dst {};
    if (::stat(out.Target.c_str(), &dst) != 0) {
        if (errno == ENOENT) return {};
        out.Result = TCopyResult::Failed;
        return reason(errno);
    }
    out.Result = TCopyResult::Refused;
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return "不能把文件复制到它自己上面";
    if (!S_ISREG(dst.st_mode)) return "目标已经存在，但不是文件";
    // The write bits decide, not access(2): a privileged user may write anything, yet a file
    // marked read-only is still not to be replaced.
    if ((dst.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(out.Target.c_str(), W_OK) != 0)
        return "目标文件是只读的";
    out.Result = TCopyResult::Done;
    if (agreed) return {};
    agreed = askOverwrite && askOverwrite(out.Target);
    if (!agreed) out.Result = TCopyResult::Cancelled;
    return {};
}

// Writes the copy as a new file in dir, then names it: 0 or the errno of the failure; -1 when no
// file could be made there, with the reason in error.
int copyInto(int in, const struct stat& src, const std::string& dir, const std::string& name, bool replace,
             std::string& error) {
    try {
        TPendingFile pending(dir, 0600);
        int err = copyBytes(in, pending.Handle());
        if (err == 0 && ::fchmod(pending.Handle(), src.st_mode & 0777) != 0) err = errno;
        if (err == 0) {
            const struct timespec times[2] = {src.st_atim, src.st_mtim};
            ::futimens(pending.Handle(), times);  // a copy with today's date is still a good copy
        }
        if (err == 0 && ::fsync(pending.Handle()) != 0) err = errno;
        return err != 0 ? err : pending.Commit(name, replace);
    } catch (const EFCreateError& e) {
        error = ErrorReason(e);
        return -1;
    }
}

}  // namespace

void SetCopyWriteForTesting(TCopyWriteFunction write) {
    writeFunction.store(write);
}

TCopyOutcome CopyFileToFolder(const std::string& source, const std::string& folder,
                              const TOverwriteQuestion& askOverwrite) {
    TCopyOutcome out;
    const size_t slash = source.find_last_of('/');
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    std::string dir = folder.empty() ? std::string("./") : folder;
    if (dir.back() != '/') dir += '/';
    out.Target = dir + name;
    if (name.empty()) return failed(out, TCopyResult::Failed, "没有文件名");

    Fd in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return failed(out, TCopyResult::Failed, "无法打开“" + source + "”：" + reason(errno));
    struct stat src {};
    if (::fstat(in.fd, &src) != 0) return failed(out, TCopyResult::Failed, reason(errno));
    if (!S_ISREG(src.st_mode)) return failed(out, TCopyResult::Refused, "“" + source + "”不是文件");

    // The question is asked when the target is found; the copy is put in place without replacing
    // anything unless the user agreed, so a file that appears meanwhile brings the question again.
    bool agreed = false;
    for (;;) {
        const std::string refusal = checkTarget(out, src, agreed, askOverwrite);
        if (out.Result != TCopyResult::Done) return failed(out, out.Result, refusal);
        std::string error;
        const int err = copyInto(in.fd, src, dir, name, agreed, error);
        if (err == 0) break;
        if (err < 0) return failed(out, TCopyResult::Failed, error);
        if (err == EEXIST && !agreed) {
            if (::lseek(in.fd, 0, SEEK_SET) != 0) return failed(out, TCopyResult::Failed, reason(errno));
            continue;
        }
        return failed(out, TCopyResult::Failed, reason(err));
    }
    out.Result = TCopyResult::Done;
    return out;
}

}  // namespace zv
