#include "platform/system/filecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zv {
namespace {

std::atomic<TCopyWriteFunction> writeFunction{nullptr};

ssize_t doWrite(int fd, const void* buffer, size_t count) {
    const TCopyWriteFunction f = writeFunction.load();
    return f != nullptr ? f(fd, buffer, count) : ::write(fd, buffer, count);
}

std::string reason(int err) {
    return std::strerror(err);
}

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and gives close's own error (a write-back can fail only here on some filesystems).
    int closeNow() {
        const int rc = ::close(fd);
        fd = -1;
        return rc == 0 ? 0 : errno;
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
    if (name.empty()) return failed(out, TCopyResult::Failed, "No file name given");

    Fd in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return failed(out, TCopyResult::Failed, "Cannot open \"" + source + "\": " + reason(errno));
    struct stat src {};
    if (::fstat(in.fd, &src) != 0) return failed(out, TCopyResult::Failed, reason(errno));
    if (!S_ISREG(src.st_mode)) return failed(out, TCopyResult::Refused, "\"" + source + "\" is not a file");

    struct stat dst {};
    if (::stat(out.Target.c_str(), &dst) == 0) {
        if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
            return failed(out, TCopyResult::Refused, "A file cannot be copied onto itself");
        if (!S_ISREG(dst.st_mode))
            return failed(out, TCopyResult::Refused, "\"" + out.Target + "\" exists and is not a file");
        // The write bits decide, not access(2): a privileged user may write anything, yet a file
        // marked read-only is still not to be replaced.
        if ((dst.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(out.Target.c_str(), W_OK) != 0)
            return failed(out, TCopyResult::Refused, "\"" + out.Target + "\" is read-only");
        if (!askOverwrite || !askOverwrite(out.Target)) {
            out.Result = TCopyResult::Cancelled;
            return out;
        }
    } else if (errno != ENOENT) {
        return failed(out, TCopyResult::Failed, "Cannot reach \"" + out.Target + "\": " + reason(errno));
    }

    // A hidden temporary name in the target folder, so the final rename stays on one filesystem;
    // the name is shortened so that a long file name still leaves room for the suffix.
    std::string temp = dir + "." + name.substr(0, 200) + ".XXXXXX";
    Fd tmp;
    tmp.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (tmp.fd < 0) return failed(out, TCopyResult::Failed, "Cannot write in \"" + dir + "\": " + reason(errno));

    int err = copyBytes(in.fd, tmp.fd);
    if (err == 0 && ::fchmod(tmp.fd, src.st_mode & 0777) != 0) err = errno;
    if (err == 0) {
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        ::futimens(tmp.fd, times);  // a copy with today's date is still a good copy
    }
    if (err == 0 && ::fsync(tmp.fd) != 0) err = errno;
    const int closeErr = tmp.closeNow();
    if (err == 0) err = closeErr;
    if (err == 0 && ::rename(temp.c_str(), out.Target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return failed(out, TCopyResult::Failed, "Cannot copy to \"" + out.Target + "\": " + reason(err));
    }
    out.Result = TCopyResult::Done;
    return out;
}

}  // namespace zv
