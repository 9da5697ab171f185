/*
 * Implements the byte streams: the shared helpers are built on each stream's own Read, Write and
 * Seek, and memory, borrowed bytes and files supply those three. Read and Write report how much
 * moved, and ReadBuffer and WriteBuffer turn a short count into an exception, so the typed readers
 * and CopyFrom need no checks of their own. A file opened for reading only keeps its own position
 * and buffer and uses pread, leaving the descriptor's offset alone. Other file streams rely on the
 * descriptor's offset, so code sharing that descriptor moves it too.
 */
#include "platform/classes/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/classes/bytereader.h"

namespace zv {

void TStream::SetSize(int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

// Measures by seeking to the end and back, so the position has to be saved first. It works only on
// a stream that can seek; the subclasses here that know their size override it.
int64_t TStream::GetSize() {
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

int64_t TStream::Remaining() {
    const int64_t r = GetSize() - GetPosition();
    // The position may lie past the end: size 10 at position 15 gives -5, reported as 0.
    return r > 0 ? r : 0;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A zero count never reaches Read, so the buffer may then be null. After a short read the
    // position is not put back.
    if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError("Stream write error");
}

// A non-zero count copies from the source's current position, while 0 rewinds the source first.
// Data lands at this stream's own position. A source that ends early raises EReadError, with the
// earlier pieces already written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    // The buffer is at most 1 MiB, so copying 2.5 MiB takes pieces of 1, 1 and 0.5 MiB. An empty
    // source gives an empty buffer and the loop never runs.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

// Going through ReadBuffer means the end of the stream raises EReadError instead of returning an
// unset byte.
uint8_t TStream::ReadByte() {
    uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}

uint16_t TStream::ReadWordLE() {
    uint8_t b[2];
    ReadBuffer(b, 2);
    return LoadLE16(b);
}

uint16_t TStream::ReadWordBE() {
    uint8_t b[2];
    ReadBuffer(b, 2);
    return LoadBE16(b);
}

uint32_t TStream::ReadDWordLE() {
    uint8_t b[4];
    ReadBuffer(b, 4);
    return LoadLE32(b);
}

uint32_t TStream::ReadDWordBE() {
    uint8_t b[4];
    ReadBuffer(b, 4);
    return LoadBE32(b);
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    const int64_t size = GetSize();
    if (count <= 0 || pos_ >= size) return 0;
    const int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Checked before the addition, because a signed overflow in pos_ + count would be undefined.
    if (pos_ > std::numeric_limits<int64_t>::max() - count) return 0;
    const int64_t end = pos_ + count;
    try {
        // Writing past the end fills the gap with zeros: with 4 bytes held and the position at 10,
        // writing 2 grows the data to 12 and bytes 4 to 9 are 0. A write inside the data
        // overwrites without shrinking it.
        if (end > GetSize()) data_.resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int32_t origin) {
    int64_t base = 0;
    if (origin == soCurrent)
        base = pos_;
    else if (origin == soEnd)
        base = GetSize();
    const int64_t np = base + offset;
    // Thrown before pos_ changes, so a refused seek leaves the position as it was.
    if (np < 0) throw EStreamError("Invalid stream position");
    pos_ = np;
    return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Invalid stream size");
    try {
        data_.resize(static_cast<size_t>(newSize));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    // Shrinking pulls the position back to the new end; growing leaves it alone.
    if (pos_ > newSize) pos_ = newSize;
}

void TMemoryStream::Clear() {
    data_.clear();
    // clear alone keeps the capacity; this asks for the memory to be given back.
    data_.shrink_to_fit();
    pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // The file is read in full before the assignment, so a failed load leaves the old content in
    // place.
    data_ = ReadFileBytes(fileName);
    pos_ = 0;
}

// Takes the whole source whatever its position, and leaves the source at its end. The old content
// is already resized away when the read starts, so a failed read does not bring it back.
void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t size = source.GetSize();
    SetSize(size);
    pos_ = 0;
    source.ReadBuffer(data_.data(), size);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    TFileStream f(fileName, fmCreate);
    f.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::SaveToStream(TStream& dest) const {
    dest.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
    pos_ = 0;
    // Moves the bytes out without copying and leaves the stream empty, which is why the position
    // is reset first.
    return std::move(data_);
}

// ---- TBytesStream

TBytesStream::TBytesStream(const void* data, int64_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(size < 0 ? 0 : size) {}

int64_t TBytesStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= size_) return 0;
    const int64_t n = std::min(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TBytesStream::Write(const void*, int64_t) {
    // Accepting nothing makes WriteBuffer raise EWriteError for a non-zero count.
    return 0;
}

int64_t TBytesStream::Seek(int64_t offset, int32_t origin) {
    int64_t base = 0;
    if (origin == soCurrent)
        base = pos_;
    else if (origin == soEnd)
        base = size_;
    const int64_t np = base + offset;
    if (np < 0) throw EStreamError("Invalid stream position");
    pos_ = np;
    return pos_;
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
    int flags = O_CLOEXEC;
    if ((mode & fmCreate) == fmCreate) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        // Only the low two bits choose the access, so the share flags have no effect: 0x0042 & 3
        // is 2, read and write.
        switch (mode & 3) {
            case fmOpenWrite:
                flags |= O_WRONLY;
                break;
            case fmOpenReadWrite:
                flags |= O_RDWR;
                break;
            default:
                flags |= O_RDONLY;
                break;
        }
    }
    fd_ = ::open(fileName.c_str(), flags, 0666);
    if (fd_ < 0) {
        // Saved at once, since the calls that build the message may change errno.
        const int err = errno;
        const std::string reason = std::strerror(err);
        if ((mode & fmCreate) == fmCreate)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason, err);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason, err);
    }
    // A directory opens read-only on Linux; it is not a stream of bytes.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError("Cannot open file \"" + fileName + "\". Is a directory");
    }
    // Regular files opened for reading only are buffered; pipes and devices are read as they come.
    buffered_ = (mode & fmCreate) != fmCreate && (mode & 3) == fmOpenRead && S_ISREG(st.st_mode);
    if (buffered_) size_ = st.st_size;
}

// buffered_ stays false here, so even a read-only descriptor is read directly and from its current
// offset.
TFileStream::TFileStream(int handle, std::string fileName) : fileName_(std::move(fileName)), fd_(handle) {}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Repeats pread until count is met, the file ends or an error occurs; an error only shows as a
// short count. pread takes its own offset and touches no member, which lets ReadAt run in several
// threads at once.
int64_t TFileStream::preadAll(void* buffer, int64_t count, int64_t at) const {
    int64_t total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::pread(fd_, p + total, static_cast<size_t>(std::min<int64_t>(count - total, 1 << 30)),
                                  static_cast<off_t>(at + total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t TFileStream::ReadAt(void* buffer, int64_t count, int64_t at) const {
    if (!buffered_ || count <= 0 || at < 0) return 0;
    return preadAll(buffer, count, at);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    if (!buffered_) {
        int64_t total = 0;
        while (total < count) {
            const ssize_t n = ::read(fd_, p + total, static_cast<size_t>(std::min<int64_t>(count - total, 1 << 30)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            total += n;
        }
        return total;
    }
    constexpr int64_t kBufferSize = 64 * 1024;
    int64_t total = 0;
    while (total < count) {
        // Serves what the buffer holds at pos_: with bufStart_ 65536 and pos_ 70000, copying
        // starts at index 4464. A seek only moves pos_, so returning inside this range needs no
        // system call.
        if (pos_ >= bufStart_ && pos_ < bufStart_ + bufLen_) {
            const int64_t n = std::min(count - total, bufStart_ + bufLen_ - pos_);
            std::memcpy(p + total, buf_.data() + (pos_ - bufStart_), static_cast<size_t>(n));
            total += n;
            pos_ += n;
            continue;
        }
        const int64_t left = count - total;
        // Tested after the buffer is drained: asking for 100000 bytes with 1000 buffered copies
        // 1000, then reads 99000 directly. The buffer stays valid for its own range.
        if (left >= kBufferSize) {
            // Large reads go straight into the caller's memory.
            const int64_t n = preadAll(p + total, left, pos_);
            total += n;
            pos_ += n;
            break;
        }
        if (buf_.empty()) buf_.resize(size_t(kBufferSize));
        bufStart_ = pos_;
        bufLen_ = preadAll(buf_.data(), kBufferSize, pos_);
        if (bufLen_ <= 0) {
            // An empty range keeps the next Read from matching stale bytes. At the end of the file
            // the bytes gathered so far are still returned.
            bufLen_ = 0;
            break;
        }
    }
    return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t total = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::write(fd_, p + total, static_cast<size_t>(std::min<int64_t>(count - total, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        // Only the first error is kept. A filling disk may first accept part of the data, and the
        // next pass then gets the errno.
        if (n < 0 && writeError_ == 0) writeError_ = errno;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Seek(int64_t offset, int32_t origin) {
    if (buffered_) {
        const int64_t base = origin == soCurrent ? pos_ : origin == soEnd ? size_ : 0;
        const int64_t to = base + offset;
        if (to < 0) throw EStreamError("Invalid stream position");
        pos_ = to;
        return pos_;
    }
    const int whence = origin == soCurrent ? SEEK_CUR : origin == soEnd ? SEEK_END : SEEK_SET;
    const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) throw EStreamError("Invalid stream position");
    return r;
}

int64_t TFileStream::GetSize() {
    if (buffered_) return size_;
    struct stat st {};
    // For a regular file fstat gives the current size without moving the offset. Anything else
    // falls back to seeking, which raises EStreamError on a pipe.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
    return TStream::GetSize();
}

void TFileStream::SetSize(int64_t newSize) {
    if (buffered_ || newSize < 0 || ::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
        throw EStreamError("Cannot change the size of \"" + fileName_ + "\"");
    // ftruncate does not move the offset; left past the new end, the next write would leave a gap
    // of zeros.
    if (GetPosition() > newSize) Seek(newSize, soBeginning);
}

void TFileStream::Sync() {
    if (::fsync(fd_) != 0) {
        const int err = errno;
        throw EWriteError("Cannot write \"" + fileName_ + "\": " + std::strerror(err), err);
    }
}

std::vector<uint8_t> ReadFileBytes(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    const int64_t size = f.GetSize();
    std::vector<uint8_t> data;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    // The size was taken at the open, so a file that shrinks meanwhile raises EReadError and bytes
    // appended later are not read.
    f.ReadBuffer(data.data(), size);
    return data;
}

}  // namespace zv
