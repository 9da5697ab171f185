#include "platform/classes/safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/classes/sysutils.h"

namespace zv {
namespace {

constexpr char kTempPrefix[] = ".zv-";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempRandom = 6;

std::string reason(int err) {
    return std::strerror(err);
}

std::string folderOf(const std::string& path) {
    std::string folder = ExtractFilePath(path);
    return folder.empty() ? std::string("./") : folder;
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool writeErrno(int err) {
    return err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG || err == EROFS;
}

// Why the writes to fd stopped: the errno of the failed write when it says so, else a full file
// system when the descriptor's one has no room left.
int writeFailure(int fd, int err) {
    if (writeErrno(err)) return err;
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) == 0 && vfs.f_bavail == 0) return ENOSPC;
    return 0;
}

mode_t defaultMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes a device or a pipe in place: there is nothing to replace and nothing to keep.
void writeStraight(const std::string& fileName, const std::function<void(TFileStream&)>& writer) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason(err), err);
    }
    TFileStream out(fd, fileName);
    try {
        writer(out);
    } catch (const EStreamError&) {
        const int err = writeFailure(fd, errno);
        if (err == 0) throw;
        throw EWriteError("Cannot write \"" + fileName + "\": " + reason(err), err);
    }
}

// A file with more than one name is written in place, so every name keeps showing the photo; the
// new content is complete on disk in pending before the original's bytes are touched. Should the
// copy still fail, the complete new file takes this name instead and the failure is reported.
void copyIntoHardLinked(TPendingFile& pending, int targetFd, const std::string& fileName, const std::string& name) {
    int err = 0;
    if (::ftruncate(targetFd, 0) != 0) err = errno;
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    while (err == 0) {
        const ssize_t got = ::pread(pending.Handle(), buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) err = errno;
        if (got <= 0) break;
        ssize_t done = 0;
        while (err == 0 && done < got) {
            const ssize_t put = ::pwrite(targetFd, buffer.data() + done, size_t(got - done), at + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) err = put < 0 ? errno : ENOSPC;
            if (put > 0) done += put;
        }
        at += got;
    }
    if (err == 0 && ::fsync(targetFd) != 0) err = errno;
    if (err == 0) return;
    pending.Commit(name, true);
    throw EWriteError("Cannot write \"" + fileName + "\" in place: " + reason(err) +
                      "; its other names still show the old picture");
}

}  // namespace

std::string ResolveTargetFile(const std::string& fileName) {
    if (char* real = ::realpath(fileName.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return out;
    }
    // A new file: its folder is resolved, its name kept.
    if (char* real = ::realpath(folderOf(fileName).c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        if (out.back() != '/') out += '/';
        return out + ExtractFileName(fileName);
    }
    return fileName;
}

// ---- TPendingFile

TPendingFile::TPendingFile(const std::string& folder, mode_t mode) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    dirFd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        const int err = errno;
        throw EFCreateError("Cannot write in \"" + folder + "\": " + reason(err), err);
    }
    // An unnamed file can be given a name later only through /proc.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        unnamed_ = fd_ >= 0;
    }
    if (fd_ < 0) {
        std::random_device random;
        static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::string name = kTempPrefix;
            for (size_t i = 0; i < kTempRandom; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
            name += kTempSuffix;
            fd_ = ::openat(dirFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ >= 0) tempName_ = name;
            if (fd_ < 0 && errno != EEXIST) break;
        }
    }
    if (fd_ < 0) {
        const int err = errno;
        ::close(dirFd_);
        throw EFCreateError("Cannot write in \"" + folder + "\": " + reason(err), err);
    }
}

TPendingFile::~TPendingFile() {
    if (!tempName_.empty()) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    if (fd_ >= 0) ::close(fd_);
    if (dirFd_ >= 0) ::close(dirFd_);
}

int TPendingFile::Commit(const std::string& name, bool replace) {
    if (unnamed_ && !replace) {
        // Without replacing, the link itself is the atomic test that the name is free.
        if (::linkat(AT_FDCWD, procPath(fd_).c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
        unnamed_ = false;
        ::fsync(dirFd_);
        return 0;
    }
    if (unnamed_) {
        // A link cannot replace a name, so the file gets a hidden one first and is renamed from it.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && unnamed_; ++attempt) {
            char temp[32];
            std::snprintf(temp, sizeof temp, "%s%06x%s", kTempPrefix, unsigned(random()) & 0xFFFFFFu, kTempSuffix);
            if (::linkat(AT_FDCWD, procPath(fd_).c_str(), dirFd_, temp, AT_SYMLINK_FOLLOW) == 0) {
                tempName_ = temp;
                unnamed_ = false;
            } else if (errno != EEXIST) {
                return errno;
            }
        }
        if (unnamed_) return EEXIST;
    }
    // The name must still be this file's: someone sharing the folder could have put a link there.
    struct stat mine {
    }, there{};
    if (::fstat(fd_, &mine) != 0) return errno;
    if (::fstatat(dirFd_, tempName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) {
        tempName_.clear();  // not ours to remove
        return EEXIST;
    }
    const int rc = replace ? ::renameat(dirFd_, tempName_.c_str(), dirFd_, name.c_str())
                           : ::renameat2(dirFd_, tempName_.c_str(), dirFd_, name.c_str(), RENAME_NOREPLACE);
    if (rc != 0) return errno;
    tempName_.clear();
    ::fsync(dirFd_);  // the rename itself must last
    return 0;
}

// ---- replacing

void ReplaceFileAtomic(const std::string& fileName, const std::function<void(TFileStream&)>& writer) {
    const std::string target = ResolveTargetFile(fileName);
    mode_t mode = defaultMode();
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return writeStraight(target, writer);
        if (!S_ISREG(st.st_mode))
            throw EFCreateError("Cannot create file \"" + fileName + "\". It exists and is not a regular file");
        mode = st.st_mode & 07777;
    }
    const std::string name = ExtractFileName(target);
    TPendingFile pending(folderOf(target), 0600);
    {
        const int copy = ::dup(pending.Handle());
        if (copy < 0) {
            const int err = errno;
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason(err), err);
        }
        TFileStream out(copy, target);
        try {
            writer(out);
            out.Sync();
        } catch (const EWriteError& e) {
            if (e.ErrorCode() != 0) throw;
            const int err = writeFailure(out.Handle(), out.WriteError() != 0 ? out.WriteError() : errno);
            if (err == 0) throw;
            // A message that names the file already says what failed; it gains the reason's code.
            if (e.Message().find(target) != std::string::npos) throw EWriteError(e.Message(), err);
            throw EWriteError("Cannot write \"" + target + "\": " + reason(err), err);
        } catch (const EStreamError& e) {
            const int err = writeFailure(out.Handle(), out.WriteError() != 0 ? out.WriteError() : errno);
            if (err == 0) throw;
            throw EWriteError("Cannot write \"" + target + "\": " + reason(err), err);
        }
    }
    const int fd = pending.Handle();
    // The owner and the mode follow the original: a photo turned by root stays its owner's.
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; anyone else's copy stays theirs, with the mode kept.
        }
    }
    if (::fchmod(fd, mode) != 0)
        throw EWriteError("Cannot set the permissions of \"" + target + "\": " + reason(errno));
    if (exists && st.st_nlink > 1) {
        const int targetFd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat now {};
        if (targetFd >= 0 && ::fstat(targetFd, &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
            try {
                copyIntoHardLinked(pending, targetFd, target, name);
            } catch (...) {
                ::close(targetFd);
                throw;
            }
            ::close(targetFd);
            return;
        }
        if (targetFd >= 0) ::close(targetFd);
    }
    const int err = pending.Commit(name, true);
    if (err != 0) throw EWriteError("Cannot replace \"" + target + "\": " + reason(err), err);
}

void WriteFileAtomic(const std::string& fileName, std::string_view data) {
    ReplaceFileAtomic(fileName,
                      [&](TFileStream& out) { out.WriteBuffer(data.data(), static_cast<int64_t>(data.size())); });
}

// ---- trust

bool OwnedSafely(const std::string& path) {
    const std::string real = ResolveTargetFile(path);
    const auto safe = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    std::string folder = ExtractFilePath(real);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return safe(real) && safe(folder.empty() ? std::string("/") : folder);
}

bool FolderIsUsersOwn(const std::string& folder) {
    struct stat st {};
    return ::geteuid() != 0 && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// ---- stale temporaries

bool IsTemporaryFileName(std::string_view name) {
    const size_t prefix = sizeof(kTempPrefix) - 1, suffix = sizeof(kTempSuffix) - 1;
    if (name.size() != prefix + kTempRandom + suffix) return false;
    if (name.substr(0, prefix) != kTempPrefix || name.substr(name.size() - suffix) != kTempSuffix) return false;
    for (const char c : name.substr(prefix, kTempRandom))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

int RemoveStaleTemporaries(const std::string& folder, time_t before) {
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (!IsTemporaryFileName(n)) continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime >= before) continue;
        if (::unlinkat(dirFd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace zv
