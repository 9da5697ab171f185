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
constexpr char kNewSuffix[] = ".new";    // the whole new content of a file written in place
constexpr char kNoteSuffix[] = ".note";  // which file that content goes into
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

std::function<void(TReplaceStep, int64_t)>& stepHook() {
    static std::function<void(TReplaceStep, int64_t)> hook;
    return hook;
}

void step(TReplaceStep at, int64_t bytes = 0) {
    if (stepHook()) stepHook()(at, bytes);
}

// A hidden stem of ours, ".zv-XXXXXX".
std::string randomStem() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string stem = kTempPrefix;
    for (size_t i = 0; i < kTempRandom; ++i) stem += kLetters[random() % (sizeof(kLetters) - 1)];
    return stem;
}

// A stem that none of the folder's entries of ours has.
std::string freeStem(int dirFd) {
    std::string stem;
    for (int attempt = 0; attempt < 100; ++attempt) {
        stem = randomStem();
        struct stat st {};
        bool taken = false;
        for (const char* suffix : {kTempSuffix, kNewSuffix, kNoteSuffix})
            taken = taken || ::fstatat(dirFd, (stem + suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!taken) break;
    }
    return stem;
}

// Copies the whole of from over the start of to and cuts to at the same length, then syncs it.
// Returns 0 or the errno of the failure.
int copyOver(int from, int to) {
    struct stat st {};
    if (::fstat(from, &st) != 0) return errno;
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    while (at < st.st_size) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return EIO;  // the copy shrank under us
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::pwrite(to, buffer.data() + done, size_t(got - done), at + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return put < 0 ? errno : ENOSPC;
            done += put;
        }
        at += got;
        step(TReplaceStep::Copying, at);
    }
    if (::ftruncate(to, st.st_size) != 0) return errno;
    if (::fsync(to) != 0) return errno;
    return 0;
}

// The note beside an in-place write: which file of the folder the whole new copy goes into, and
// which file that was (device and inode), so that a file put there since is left alone.
struct TInPlaceNote {
    std::string Name;
    dev_t Device = 0;
    ino_t Inode = 0;
};

std::string noteText(const TInPlaceNote& note) {
    return "zv-in-place 1\n" + std::to_string(uint64_t(note.Device)) + " " + std::to_string(uint64_t(note.Inode)) +
           "\n" + note.Name + "\n";
}

bool parseNote(const std::string& text, TInPlaceNote& note) {
    unsigned long long device = 0, inode = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "zv-in-place 1\n%llu %llu\n%n", &device, &inode, &used) != 2 || used <= 0)
        return false;
    std::string name = text.substr(size_t(used));
    if (name.empty() || name.back() != '\n') return false;
    name.pop_back();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    note = TInPlaceNote{name, dev_t(device), ino_t(inode)};
    return true;
}

// A file with more than one name is written in place, so that every name keeps showing the photo.
// Its bytes are overwritten only while the whole new content stands in the same folder under a
// hidden name, with a note saying which file it is for: a run that dies in the middle leaves
// both, and the next one to look into the folder finishes the copy (RemoveStaleTemporaries).
// Should the copy fail, the complete new file takes this name instead and the failure is reported.
void writeInPlace(TPendingFile& pending, int targetFd, const struct stat& st, const std::string& fileName,
                  const std::string& name) {
    const int dirFd = pending.FolderHandle();
    const std::string stem = freeStem(dirFd);
    const std::string newName = stem + kNewSuffix, noteName = stem + kNoteSuffix;
    int err = pending.Commit(newName, false);
    if (err != 0) throw EWriteError("Cannot write \"" + fileName + "\": " + reason(err), err);
    step(TReplaceStep::NewCopyNamed);
    {
        TPendingFile note(folderOf(fileName), 0600);
        const std::string text = noteText({name, st.st_dev, st.st_ino});
        const bool whole =
            ::pwrite(note.Handle(), text.data(), text.size(), 0) == ssize_t(text.size()) && ::fsync(note.Handle()) == 0;
        err = whole ? note.Commit(noteName, false) : (errno != 0 ? errno : EIO);
    }
    if (err != 0) {
        ::unlinkat(dirFd, newName.c_str(), 0);
        throw EWriteError("Cannot write \"" + fileName + "\": " + reason(err), err);
    }
    step(TReplaceStep::NoteWritten);
    err = copyOver(pending.Handle(), targetFd);
    if (err == 0) {
        step(TReplaceStep::Copied);
        ::unlinkat(dirFd, noteName.c_str(), 0);
        step(TReplaceStep::NoteRemoved);
        ::unlinkat(dirFd, newName.c_str(), 0);
        ::fsync(dirFd);
        return;
    }
    ::renameat(dirFd, newName.c_str(), dirFd, name.c_str());
    ::unlinkat(dirFd, noteName.c_str(), 0);
    ::fsync(dirFd);
    throw EWriteError("Cannot write \"" + fileName + "\" in place: " + reason(err) +
                      "; its other names still show the old picture");
}

// Finishes the in-place write that the note noteName in the folder dirFd describes, when its new
// copy and its file are still there and still the ones it names; then the note goes. The new copy
// is left for the sweep.
void finishInPlace(int dirFd, const char* noteName, const std::string& newName) {
    std::string text;
    const int noteFd = ::openat(dirFd, noteName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (noteFd >= 0) {
        char buffer[4096];
        const ssize_t got = ::read(noteFd, buffer, sizeof buffer);
        if (got > 0) text.assign(buffer, size_t(got));
        ::close(noteFd);
    }
    TInPlaceNote note;
    const int newFd = ::openat(dirFd, newName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat copy {};
    if (parseNote(text, note) && newFd >= 0 && ::fstat(newFd, &copy) == 0 && S_ISREG(copy.st_mode) &&
        copy.st_uid == ::geteuid()) {
        const int targetFd = ::openat(dirFd, note.Name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        struct stat target {};
        if (targetFd >= 0 && ::fstat(targetFd, &target) == 0 && S_ISREG(target.st_mode) &&
            target.st_dev == note.Device && target.st_ino == note.Inode)
            copyOver(newFd, targetFd);
        if (targetFd >= 0) ::close(targetFd);
    }
    if (newFd >= 0) ::close(newFd);
    ::unlinkat(dirFd, noteName, 0);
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
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const std::string name = randomStem() + kTempSuffix;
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
        for (int attempt = 0; attempt < 100 && unnamed_; ++attempt) {
            const std::string temp = randomStem() + kTempSuffix;
            if (::linkat(AT_FDCWD, procPath(fd_).c_str(), dirFd_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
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
                writeInPlace(pending, targetFd, st, target, name);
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

bool OwnerAndModeSafe(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool OwnedSafely(const std::string& path) {
    const std::string real = ResolveTargetFile(path);
    std::string folder = ExtractFilePath(real);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return OwnerAndModeSafe(real) && OwnerAndModeSafe(folder.empty() ? std::string("/") : folder);
}

bool FolderIsUsersOwn(const std::string& folder) {
    struct stat st {};
    return ::geteuid() != 0 && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// ---- stale temporaries

namespace {

// The suffix of a name of ours (see IsTemporaryFileName), or '' for any other name.
std::string_view temporarySuffix(std::string_view name) {
    const size_t prefix = sizeof(kTempPrefix) - 1;
    if (name.size() <= prefix + kTempRandom || name.substr(0, prefix) != kTempPrefix) return {};
    for (const char c : name.substr(prefix, kTempRandom))
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    const std::string_view suffix = name.substr(prefix + kTempRandom);
    for (const std::string_view ours : {kTempSuffix, kNewSuffix, kNoteSuffix})
        if (suffix == ours) return suffix;
    return {};
}

}  // namespace

bool IsTemporaryFileName(std::string_view name) {
    return !temporarySuffix(name).empty();
}

int RemoveStaleTemporaries(const std::string& folder, time_t before) {
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    const auto stale = [&](const char* name) {
        struct stat st {};
        return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
               st.st_uid == ::geteuid() && st.st_mtime < before;
    };
    // The in-place writes that were cut off are finished first, from their new copies; then every
    // stale file of ours goes, the new copies among them.
    std::vector<std::string> temporaries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view suffix = temporarySuffix(e->d_name);
        if (suffix.empty() || !stale(e->d_name)) continue;
        if (suffix == kNoteSuffix) {
            const std::string note = e->d_name;
            finishInPlace(dirFd, e->d_name, note.substr(0, note.size() - suffix.size()) + kNewSuffix);
        } else {
            temporaries.emplace_back(e->d_name);
        }
    }
    int removed = 0;
    for (const std::string& name : temporaries)
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    ::fsync(dirFd);
    ::closedir(dir);
    return removed;
}

void SetReplaceStepHookForTesting(std::function<void(TReplaceStep, int64_t)> hook) {
    stepHook() = std::move(hook);
}

}  // namespace zv
