#include "platform/classes/safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/classes/errortext.h"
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

std::function<int(TReplaceStep, int64_t)>& faultHook() {
    static std::function<int(TReplaceStep, int64_t)> hook;
    return hook;
}

// The errno a test makes the step at fail with (0: none).
int fault(TReplaceStep at, int64_t bytes = 0) {
    return faultHook() ? faultHook()(at, bytes) : 0;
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

// The file descriptor of a file of ours in a folder, opened by its name, while we hold its lock.
class TLockedEntry {
public:
    enum TState { Missing, Busy, Taken };
    TLockedEntry(int dirFd, const std::string& name, int access) {
        // O_NONBLOCK: a pipe planted under one of our names does not hold the open up.
        fd_ = ::openat(dirFd, name.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat there {};
        if (fd_ < 0 || ::fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode) || st_.st_uid != ::geteuid()) return;
        // A writer holds the lock of each file of ours until it is done with it, however it ends.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            state_ = errno == EWOULDBLOCK ? Busy : Missing;
            return;
        }
        // The name must still lead to the file locked: it is the one removed or renamed later.
        if (::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st_.st_dev &&
            there.st_ino == st_.st_ino)
            state_ = Taken;
    }
    ~TLockedEntry() {
        if (fd_ >= 0) ::close(fd_);
    }
    TLockedEntry(const TLockedEntry&) = delete;
    TLockedEntry& operator=(const TLockedEntry&) = delete;
    TState State() const { return state_; }
    int Handle() const { return fd_; }
    const struct stat& Stat() const { return st_; }

private:
    int fd_ = -1;
    struct stat st_ {};
    TState state_ = Missing;
};

// Reads up to size bytes at at, as many as the file has; returns how many, or -errno.
ssize_t readFully(int fd, char* to, size_t size, off_t at) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, to + done, size - done, at + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -errno;
        if (got == 0) break;
        done += size_t(got);
    }
    return ssize_t(done);
}

// A hash of one page of a file: enough to tell a page apart from what another write put there.
uint64_t pageHash(const char* bytes, size_t size) {
    uint64_t h = 0x243F6A8885A308D3ull ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 31;
    }
    for (; i < size; ++i) h = (h ^ uint8_t(bytes[i])) * 0x100000001B3ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

constexpr size_t kPage = 4096;              // the unit a killed write leaves whole: the page cache's
constexpr size_t kPiece = size_t(1) << 20;  // the copy's unit, a whole number of pages

// The hash of each page of the first size bytes of fd, and of the whole. Returns 0 or the errno.
int hashFile(int fd, int64_t size, std::vector<uint64_t>* pages, uint64_t* whole) {
    std::vector<char> buffer(kPiece);
    uint64_t all = 0x13198A2E03707344ull ^ uint64_t(size);
    for (int64_t at = 0; at < size; at += int64_t(kPiece)) {
        const size_t want = size_t(std::min<int64_t>(int64_t(kPiece), size - at));
        const ssize_t got = readFully(fd, buffer.data(), want, at);
        if (got < 0) return int(-got);
        if (size_t(got) != want) return EIO;  // the file shrank under us
        for (size_t p = 0; p < want; p += kPage) {
            const uint64_t h = pageHash(buffer.data() + p, std::min(kPage, want - p));
            if (pages) pages->push_back(h);
            all = (all ^ h) * 0x9E3779B97F4A7C15ull;
        }
    }
    if (whole) *whole = all;
    return 0;
}

// When the file behind fd was made, where the file system keeps it: a file that took the inode
// number of a deleted one has another. {-1, 0} where it is not kept.
std::pair<int64_t, uint32_t> birthOf(int fd) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || (stx.stx_mask & STATX_BTIME) == 0) return {-1, 0};
    return {stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
}

// Makes sure the file behind fd has room for size bytes before a byte of it is overwritten: a full
// disk stops the write here, with every name as it was. Returns 0 or the errno.
int reserveRoom(int fd, int64_t size) {
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
        const int err = errno;
        if (err != EOPNOTSUPP && err != ENOSYS) return err;
        // A file system that cannot reserve must have the growth free, with a margin for its own
        // bookkeeping.
        struct stat st {};
        struct statvfs vfs {};
        if (::fstat(fd, &st) != 0 || ::fstatvfs(fd, &vfs) != 0) return errno;
        const int64_t growth = size - int64_t(st.st_blocks) * 512;
        if (growth > 0 && int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize) < growth + int64_t(kPiece)) return ENOSPC;
    }
    return fault(TReplaceStep::Reserved);
}

// Copies the whole of from over the start of to and cuts to at the same length, then syncs it.
// The pieces are written in order from the start, a whole number of pages each, so that a write
// stopped anywhere leaves each page old or new; the last page of a copy shorter than to is filled
// up with zeros in the same write. Returns 0 or the errno of the failure.
int copyOver(int from, int to) {
    struct stat st {
    }, now{};
    if (::fstat(from, &st) != 0 || ::fstat(to, &now) != 0) return errno;
    const off_t pageEnd = off_t((uint64_t(st.st_size) + kPage - 1) / kPage * kPage);
    const size_t pad = now.st_size > st.st_size ? size_t(std::min(pageEnd, now.st_size) - st.st_size) : 0;
    std::vector<char> buffer(kPiece + kPage);
    off_t at = 0;
    while (at < st.st_size) {
        ssize_t got = readFully(from, buffer.data(), kPiece, at);
        if (got < 0) return int(-got);
        if (got == 0) return EIO;  // the copy shrank under us
        if (at + got >= st.st_size) {
            std::fill_n(buffer.data() + got, pad, '\0');
            got += ssize_t(pad);
        }
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::pwrite(to, buffer.data() + done, size_t(got - done), at + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return put < 0 ? errno : ENOSPC;
            done += put;
        }
        at += got;
        if (const int err = fault(TReplaceStep::Copying, at)) return err;
    }
    if (::ftruncate(to, st.st_size) != 0) return errno;
    if (::fsync(to) != 0) return errno;
    return fault(TReplaceStep::Copied);
}

// The note beside an in-place write: which file of the folder the whole new copy goes into, which
// file that was (its inode and, where kept, its birth), and what it held page by page, so that
// the write is finished only into that file and only while each page holds the old content or
// the new one, never over a change made since.
struct TInPlaceNote {
    std::string Name;
    uint64_t Inode = 0;
    int64_t BirthSec = -1;
    uint32_t BirthNsec = 0;
    int64_t OldSize = 0, NewSize = 0;
    uint64_t NewHash = 0;
    std::vector<uint64_t> OldPages;
};

constexpr size_t kNoteLimit = size_t(64) << 20;  // notes of files up to about 16 GB

std::string noteText(const TInPlaceNote& note) {
    char head[256];
    std::snprintf(head, sizeof head, "zv-in-place 2\n%llu %lld %u %lld %lld %016llx %zu\n",
                  static_cast<unsigned long long>(note.Inode), static_cast<long long>(note.BirthSec), note.BirthNsec,
                  static_cast<long long>(note.OldSize), static_cast<long long>(note.NewSize),
                  static_cast<unsigned long long>(note.NewHash), note.OldPages.size());
    std::string text = head;
    text.reserve(text.size() + note.OldPages.size() * 16 + note.Name.size() + 2);
    char hex[17];
    for (const uint64_t h : note.OldPages) {
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        text += hex;
    }
    return text + "\n" + note.Name + "\n";
}

bool parseNote(const std::string& text, TInPlaceNote& note) {
    unsigned long long inode = 0, hash = 0;
    long long birth = 0, oldSize = 0, newSize = 0;
    unsigned nsec = 0;
    size_t pages = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "zv-in-place 2\n%llu %lld %u %lld %lld %16llx %zu\n%n", &inode, &birth, &nsec,
                    &oldSize, &newSize, &hash, &pages, &used) != 7 ||
        used <= 0 || oldSize < 0 || newSize < 0 || pages != (uint64_t(oldSize) + kPage - 1) / kPage ||
        text.size() < size_t(used) + pages * 16 + 1 || text[size_t(used) + pages * 16] != '\n')
        return false;
    note = TInPlaceNote{};
    note.OldPages.reserve(pages);
    for (size_t i = 0; i < pages; ++i) {
        const std::string hex = text.substr(size_t(used) + i * 16, 16);
        if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        note.OldPages.push_back(std::strtoull(hex.c_str(), nullptr, 16));
    }
    std::string name = text.substr(size_t(used) + pages * 16 + 1);
    if (name.empty() || name.back() != '\n') return false;
    name.pop_back();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    note.Name = std::move(name);
    note.Inode = inode;
    note.BirthSec = birth;
    note.BirthNsec = nsec;
    note.OldSize = oldSize;
    note.NewSize = newSize;
    note.NewHash = hash;
    return true;
}

// Writes the note into a new hidden file of the folder, locked while this write lasts, and names it.
int writeNote(TPendingFile& note, const TInPlaceNote& content, const std::string& noteName) {
    const std::string text = noteText(content);
    if (::pwrite(note.Handle(), text.data(), text.size(), 0) != ssize_t(text.size()))
        return errno != 0 ? errno : ENOSPC;
    if (::fsync(note.Handle()) != 0) return errno;
    if (const int err = note.Commit(noteName, false)) return err;
    return fault(TReplaceStep::NoteWritten);
}

EWriteError writeError(const std::string& fileName, int err) {
    return EWriteError("Cannot write \"" + fileName + "\": " + reason(err), err);
}

// A file with more than one name is written in place, so that every name keeps showing the photo.
// Its bytes are overwritten only while the whole new content stands in the same folder under a
// hidden name, with a note saying which file it is for and what that file held, and only once the
// file system has room for the new content: a run that dies in the middle leaves both, and the
// next one to look into the folder finishes the copy (RemoveStaleTemporaries). A failure before
// the first byte leaves every name as it was; one after it keeps the copy and its note for that.
void writeInPlace(TPendingFile& pending, int targetFd, const struct stat& st, const std::string& fileName,
                  const std::string& name) {
    const int dirFd = pending.FolderHandle();
    TInPlaceNote note;
    note.Name = name;
    note.Inode = st.st_ino;
    std::tie(note.BirthSec, note.BirthNsec) = birthOf(targetFd);
    note.OldSize = st.st_size;
    struct stat copy {};
    if (::fstat(pending.Handle(), &copy) != 0) throw writeError(fileName, errno);
    note.NewSize = copy.st_size;
    int err = hashFile(targetFd, note.OldSize, &note.OldPages, nullptr);
    if (err == 0) err = hashFile(pending.Handle(), note.NewSize, nullptr, &note.NewHash);
    if (err != 0) throw writeError(fileName, err);

    const std::string stem = freeStem(dirFd);
    const std::string newName = stem + kNewSuffix, noteName = stem + kNoteSuffix;
    err = pending.Commit(newName, false);
    if (err == 0 && (err = fault(TReplaceStep::NewCopyNamed)) != 0) ::unlinkat(dirFd, newName.c_str(), 0);
    if (err != 0) throw writeError(fileName, err);
    std::unique_ptr<TPendingFile> noteFile;
    try {
        noteFile = std::make_unique<TPendingFile>(folderOf(fileName), 0600);
    } catch (...) {
        ::unlinkat(dirFd, newName.c_str(), 0);
        throw;
    }
    err = writeNote(*noteFile, note, noteName);
    if (err == 0) err = reserveRoom(targetFd, note.NewSize);
    if (err != 0) {
        // Nothing of the photo was overwritten: every name keeps the old picture.
        ::ftruncate(targetFd, note.OldSize);  // gives back what was reserved past its end
        ::unlinkat(dirFd, noteName.c_str(), 0);
        ::unlinkat(dirFd, newName.c_str(), 0);
        ::fsync(dirFd);
        throw writeError(fileName, err);
    }
    err = copyOver(pending.Handle(), targetFd);
    if (err != 0)
        throw EWriteKeptError("Cannot write \"" + fileName + "\" in place: " + reason(err), err,
                              folderOf(fileName) + newName);
    ::unlinkat(dirFd, noteName.c_str(), 0);
    fault(TReplaceStep::NoteRemoved);
    ::unlinkat(dirFd, newName.c_str(), 0);
    ::fsync(dirFd);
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
    // The lock says that its writer lives: the sweep of a folder leaves a locked file of ours alone.
    ::flock(fd_, LOCK_EX | LOCK_NB);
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
        // Read as well: what the photo held goes into the note of the write.
        const int targetFd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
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

// What the photo of a cut-off in-place write holds now.
enum class TPhotoState { Finishable, Finished, Changed };

// Each page of the photo must hold the old content (by the note's hashes) or the new one (by the
// copy; past the new end, zeros, as the copy pads its last page): anything else was written by
// someone else since, and the photo is left as it is.
TPhotoState photoState(int photo, int64_t size, int copy, const TInPlaceNote& note, int& err) {
    err = 0;
    if (size != note.OldSize && size != note.NewSize && !(size > note.OldSize && size < note.NewSize))
        return TPhotoState::Changed;
    bool allNew = size == note.NewSize;
    std::vector<char> held(kPiece), wanted(kPiece);
    for (int64_t at = 0; at < size; at += int64_t(kPiece)) {
        const size_t want = size_t(std::min<int64_t>(int64_t(kPiece), size - at));
        const ssize_t got = readFully(photo, held.data(), want, at);
        const ssize_t fromCopy = at < note.NewSize ? readFully(copy, wanted.data(), want, at) : 0;
        if (got < 0 || fromCopy < 0) {
            err = int(got < 0 ? -got : -fromCopy);
            return TPhotoState::Changed;
        }
        if (size_t(got) != want) return TPhotoState::Changed;
        std::fill(wanted.begin() + fromCopy, wanted.begin() + ptrdiff_t(want), '\0');
        for (size_t p = 0; p < want; p += kPage) {
            const size_t len = std::min(kPage, want - p);
            const int64_t offset = at + int64_t(p);
            const size_t index = size_t(offset / int64_t(kPage));
            const bool isNew = offset < note.NewSize && std::memcmp(held.data() + p, wanted.data() + p, len) == 0;
            const bool isOld = index < note.OldPages.size() &&
                               int64_t(len) == std::min<int64_t>(int64_t(kPage), note.OldSize - offset) &&
                               pageHash(held.data() + p, len) == note.OldPages[index];
            if (!isNew && !isOld) return TPhotoState::Changed;
            allNew = allNew && isNew;
        }
    }
    return allNew ? TPhotoState::Finished : TPhotoState::Finishable;
}

// The note's text, or '' when it cannot be read or is too large to be one.
std::string readNote(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || size_t(st.st_size) > kNoteLimit) return {};
    std::string text(size_t(st.st_size), '\0');
    return readFully(fd, text.data(), text.size(), 0) == ssize_t(text.size()) ? text : std::string();
}

struct TSweep {
    int dirFd = -1;
    std::string folder;  // with its final '/'
    int removed = 0;
    std::vector<TLeftoverCopy>* kept = nullptr;

    void remove(const std::string& name) {
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    }
    void keep(const std::string& photo, const std::string& copy, const std::string& why) {
        if (kept) kept->push_back({photo.empty() ? std::string() : folder + photo, folder + copy, why});
    }
};

// Gives a new copy that cannot go into its photo a name of the user's beside it ("name (旋转后).ext")
// and removes its note; the copy keeps its hidden name and its note when no such name is free.
void keepVisible(TSweep& sweep, const std::string& photo, const std::string& newName, const std::string& noteName,
                 const std::string& why) {
    const std::string base = photo.empty() ? std::string("旋转后的照片") : ChangeFileExt(photo, "") + " (旋转后";
    const std::string ext = photo.empty() ? std::string() : ExtractFileExt(photo);
    for (int n = 1; n <= 100; ++n) {
        const std::string name = photo.empty() ? base + (n > 1 ? " " + std::to_string(n) : "")
                                               : base + (n > 1 ? " " + std::to_string(n) : "") + ")" + ext;
        if (::renameat2(sweep.dirFd, newName.c_str(), sweep.dirFd, name.c_str(), RENAME_NOREPLACE) == 0) {
            sweep.remove(noteName);
            ::fsync(sweep.dirFd);
            sweep.keep(photo, name, why);
            return;
        }
        if (errno != EEXIST) break;
    }
    sweep.keep(photo, newName, why);
}

const char* const kPhotoChanged = "照片在那次写入中断之后被删除、替换或更改了，旋转后的结果没有写入照片";
const char* const kNoteUnreadable = "那次写入留下的记录无法读取，旋转后的结果没有写入照片";

// Finishes the in-place write that the note stem.note describes, from its new copy stem.new, when
// its writer is gone, and when the photo is still the file the note names and holds, page by page,
// the old content or the new one. The note and the copy go only once the photo holds the copy;
// a copy that can never go into its photo is kept under a name of the user's, and one that cannot
// go in yet (a full disk) is kept as it is for the next look.
void finishInPlace(TSweep& sweep, const std::string& stem) {
    const std::string noteName = stem + kNoteSuffix, newName = stem + kNewSuffix;
    TLockedEntry noteFile(sweep.dirFd, noteName, O_RDONLY);
    if (noteFile.State() != TLockedEntry::Taken) return;  // its writer is still at work, or it is not ours
    TLockedEntry copy(sweep.dirFd, newName, O_RDONLY);
    if (copy.State() == TLockedEntry::Busy) return;
    if (copy.State() == TLockedEntry::Missing) {
        sweep.remove(noteName);  // nothing whole is left to finish the write with
        return;
    }
    TInPlaceNote note;
    uint64_t copyHash = 0;
    if (!parseNote(readNote(noteFile.Handle()), note) || copy.Stat().st_size != note.NewSize ||
        hashFile(copy.Handle(), note.NewSize, nullptr, &copyHash) != 0 || copyHash != note.NewHash)
        return keepVisible(sweep, note.Name, newName, noteName, kNoteUnreadable);

    const int photo = ::openat(sweep.dirFd, note.Name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    int err = 0;
    TPhotoState state = TPhotoState::Changed;
    // The photo shares the note's folder, and so its file system, whatever number that has now.
    if (photo >= 0 && ::fstat(photo, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == noteFile.Stat().st_dev &&
        uint64_t(st.st_ino) == note.Inode &&
        (note.BirthSec < 0 || birthOf(photo) == std::make_pair(note.BirthSec, note.BirthNsec)))
        state = photoState(photo, st.st_size, copy.Handle(), note, err);
    if (state == TPhotoState::Finishable) {
        err = reserveRoom(photo, note.NewSize);
        if (err == 0) err = copyOver(copy.Handle(), photo);
    }
    if (photo >= 0) ::close(photo);
    if (err != 0) {
        sweep.keep(note.Name, newName, SystemErrorText(err) + "，照片还没有写完，下次打开这个文件夹时会再试");
        return;
    }
    if (state == TPhotoState::Changed) return keepVisible(sweep, note.Name, newName, noteName, kPhotoChanged);
    sweep.remove(noteName);
    sweep.remove(newName);
}

}  // namespace

bool IsTemporaryFileName(std::string_view name) {
    return !temporarySuffix(name).empty();
}

int RemoveStaleTemporaries(const std::string& folder, std::vector<TLeftoverCopy>* kept) {
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    TSweep sweep{dirFd, IncludeTrailingPathDelimiter(folder.empty() ? std::string(".") : folder), 0, kept};
    std::vector<std::string> notes, others;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view suffix = temporarySuffix(e->d_name);
        if (suffix.empty()) continue;
        const std::string name = e->d_name;
        if (suffix == kNoteSuffix) {
            notes.push_back(name.substr(0, name.size() - suffix.size()));
        } else {
            others.push_back(name);
        }
    }
    // The in-place writes that were cut off are finished first, from their new copies; then every
    // other file of ours whose writer is gone goes. A writer holds the lock of its files as long as
    // it lives, and the system lets go of it however the writer ends: no clock has a say.
    for (const std::string& stem : notes) finishInPlace(sweep, stem);
    for (const std::string& name : others) {
        if (name.size() > sizeof(kNewSuffix) &&
            std::find(notes.begin(), notes.end(), name.substr(0, name.size() - (sizeof(kNewSuffix) - 1))) !=
                notes.end() &&
            temporarySuffix(name) == kNewSuffix)
            continue;  // a copy whose note is still there waits with it
        TLockedEntry entry(dirFd, name, O_RDONLY);
        if (entry.State() == TLockedEntry::Taken) sweep.remove(name);
    }
    ::fsync(dirFd);
    ::closedir(dir);
    return sweep.removed;
}

void SetReplaceFaultForTesting(std::function<int(TReplaceStep, int64_t)> hook) {
    faultHook() = std::move(hook);
}

}  // namespace zv
