// The buffered file. On disk it works over a POSIX descriptor with 64-bit positions; in memory over
// a byte vector with its own position, which may lie past the end (a write there fills the gap
// with zeros, as a memory stream does).

#include "viewer/Global_FastIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace zv {

namespace {

// Serial numbers start at 10 and wrap back to 10 after the largest 32-bit value.
std::atomic<int32_t> nextSerial{10};

// Hands out the current value and stores its successor. When another thread gets in first, the
// exchange fails and reloads `cur`, so the loop tries again with the fresh value and two callers
// don't get the same number before a wrap.
int32_t takeSerial() {
    int32_t cur = nextSerial.load();
    for (;;) {
        const int32_t next = cur == INT32_MAX ? 10 : cur + 1;
        if (nextSerial.compare_exchange_weak(cur, next)) return cur;
    }
}

}  // namespace

TFastFile::TFastFile(const std::string& FileName, int32_t Mode, int32_t& Error) {
    Init(FileName, Mode, Error);
}

TFastFile::~TFastFile() {
    Close(true);
}

// Splits the two high flags off Mode and leaves the rest in OpenMode, whose low four bits choose
// the access. The result of the open is reported through Error.
void TFastFile::Init(const std::string& FileName, int32_t Mode, int32_t& Error) {
    Name = FileName;
    SerialNo = takeSerial();
    ForceRead = false;
    CreateNew = false;
    if (Mode & 0x8000) {
        // Clears the access bits along with 0x8000 but keeps 0x4000: 0x8002 becomes 0, which Open
        // takes as read-only.
        Mode &= 0x7FF0;
        ForceRead = true;
    }
    if (Mode & 0x4000) {
        Mode &= ~0x4000;
        CreateNew = true;
    }
    OpenMode = Mode;
    Open(Error);
}

void TFastFile::Open(int32_t& Error) {
    // The old file is closed first, while its descriptor or stream is still there to take the
    // buffered bytes.
    if (Opened) Close(true);
    ResetReadBuffer();
    FillCount = 0;
    LastIOResult = 0;
    // An empty name selects the memory file, which starts with no bytes even if an earlier Close
    // kept the stream.
    if (Name.empty()) {
        MemoryMode = true;
        Stream.clear();
        StreamPos = 0;
        HaveStream = true;
        Size = 0;
        Opened = true;
        return;
    }
    MemoryMode = false;
    int flags = O_CLOEXEC;
    const int access = OpenMode & 0x0F;
    // Tested before the access bits, so creating a file opens it for reading and writing whatever
    // they say.
    if (CreateNew)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if (access == 2)
        flags |= O_RDWR;
    else if (access == 1)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    Fd = ::open(Name.c_str(), flags, 0666);
    Error = Fd < 0 ? (errno != 0 ? errno : -1) : 0;
    // Size is the length at opening; writes here don't update it, while GetSize asks afresh.
    Size = GetSize();
    Opened = true;
}

void TFastFile::Close(bool Force) {
    // Must come before the descriptor or stream goes away, because the flush writes through it.
    FlushWriteBuffer();
    if (MemoryMode) {
        if (HaveStream && (Force || !KeepStream)) {
            Stream.clear();
            Stream.shrink_to_fit();
            StreamPos = 0;
            HaveStream = false;
        }
    } else if (Fd >= 0) {
        ::close(Fd);
        Fd = -1;
    }
    Opened = false;
}

// The position of the descriptor or stream itself. After a fill it stands behind the whole block
// read ahead, not at the next byte the caller will get.
int64_t TFastFile::RawPosition() const {
    if (MemoryMode) return StreamPos;
    if (Fd < 0) return 0;
    const off_t p = ::lseek(Fd, 0, SEEK_CUR);
    return p < 0 ? 0 : static_cast<int64_t>(p);
}

int64_t TFastFile::GetSize() const {
    if (MemoryMode) return static_cast<int64_t>(Stream.size());
    struct stat st {};
    if (Fd < 0 || ::fstat(Fd, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

// Forgets the read-ahead without moving the descriptor back, so the next fill starts at the raw
// position. FillCount stays; Unread and ReadPos both being 0 tells Seek that the block is void.
void TFastFile::ResetReadBuffer() {
    FlushWriteBuffer();
    Unread = 0;
    ReadPos = 0;
}

// Loads the next block from the raw position. A short block is no error; LastIOResult becomes -1
// when nothing is left and an error number when the read fails.
void TFastFile::FillReadBuffer() {
    FlushWriteBuffer();
    if (ZeroFill) std::memset(ReadBuffer, 0, sizeof ReadBuffer);
    int64_t got = 0;
    int32_t result = 0;
    if (MemoryMode) {
        const int64_t size = static_cast<int64_t>(Stream.size());
        if (StreamPos < size) {
            got = std::min<int64_t>(kReadBufferSize, size - StreamPos);
            std::memcpy(ReadBuffer, Stream.data() + StreamPos, static_cast<size_t>(got));
            StreamPos += got;
        }
    } else if (Fd < 0) {
        result = EBADF;
    } else {
        ssize_t n;
        do n = ::read(Fd, ReadBuffer, kReadBufferSize);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            result = errno != 0 ? errno : -1;
        else
            got = n;
    }
    FillCount = static_cast<int32_t>(got);
    Unread = FillCount;
    ReadPos = 0;
    LastIOResult = result != 0 ? result : (FillCount == 0 ? -1 : 0);
}

// Returns the bytes delivered, fewer than Count at the end or on failure. With 10 bytes unread, a
// request for 25 copies those 10, refills and copies 15 more.
int64_t TFastFile::Read(void* Buffer, int64_t Count) {
    FlushWriteBuffer();
    if (Count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    if (Count <= Unread) {
        std::memcpy(out, ReadBuffer + ReadPos, static_cast<size_t>(Count));
        // Offsets into ReadBuffer are cut to 16 bits, so the buffer can't grow past 65536 bytes
        // without widening them.
        ReadPos = static_cast<uint16_t>(ReadPos + Count);
        Unread -= static_cast<int32_t>(Count);
        return Count;
    }
    int64_t done = 0;
    while (done < Count) {
        if (Unread <= 0) {
            FillReadBuffer();
            if (LastIOResult != 0) break;
        }
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count - done, Unread));
        std::memcpy(out + done, ReadBuffer + ReadPos, static_cast<size_t>(n));
        ReadPos = static_cast<uint16_t>(ReadPos + n);
        Unread -= n;
        done += n;
    }
    return done;
}

uint8_t TFastFile::ReadByte() {
    FlushWriteBuffer();
    if (Unread <= 0) {
        FillReadBuffer();
        // Nothing came: the buffer stays empty and the byte is 0; LastIOResult tells the caller.
        if (Unread <= 0) return 0;
    }
    const uint8_t b = ReadBuffer[ReadPos];
    ++ReadPos;
    --Unread;
    return b;
}

// A full return value means the bytes were accepted, perhaps only into WriteBuffer. A later flush
// that fails shows only in LastIOResult.
int64_t TFastFile::Write(const void* Buffer, int64_t Count) {
    if (Count < 1) return Count;
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int64_t result = Count;
    for (int64_t i = 0; i < Count; ++i) {
        WriteBuffer[WriteCount++] = in[i];
        if (WriteCount == kWriteBufferSize) {
            // WriteRaw sets WriteCount back to 0 even when it fails, which keeps the next index
            // inside the buffer.
            if (WriteRaw(WriteBuffer, kWriteBufferSize) < kWriteBufferSize) result = 0;
        }
    }
    return result;
}

int64_t TFastFile::WriteRaw(const void* Buffer, int64_t Count) {
    int64_t written = 0;
    // Taken before the counters are cleared below. The descriptor may stand past the read-ahead,
    // hence the seek to this position before writing.
    const int64_t at = Position();
    if (Count > 0) {
        if (MemoryMode) {
            const int64_t end = at + Count;
            if (end > static_cast<int64_t>(Stream.size())) Stream.resize(static_cast<size_t>(end));
            std::memcpy(Stream.data() + at, Buffer, static_cast<size_t>(Count));
            StreamPos = end;
            written = Count;
        } else if (Fd >= 0 && ::lseek(Fd, at, SEEK_SET) == at) {
            const auto* p = static_cast<const uint8_t*>(Buffer);
            while (written < Count) {
                const ssize_t n = ::write(Fd, p + written, static_cast<size_t>(Count - written));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                written += n;
            }
        }
    }
    if (written < Count) LastIOResult = -1;
    // The read-ahead no longer matches the position, and the write buffer is emptied whatever the
    // outcome: bytes that failed to go out are not retried.
    Unread = 0;
    ReadPos = 0;
    WriteCount = 0;
    return written;
}

void TFastFile::FlushWriteBuffer() {
    if (WriteCount > 0) WriteRaw(WriteBuffer, WriteCount);
}

int64_t TFastFile::Seek(int64_t Offset, int32_t Origin) {
    int64_t target;
    if (Origin == 1)
        target = Position() + Offset;
    else if (Origin == 2)
        target = GetSize() + Offset;
    else
        target = Offset;
    // Bytes still waiting to be written belong at the old position: they go out before the
    // position moves, which also drops the read-ahead.
    FlushWriteBuffer();
    const int64_t raw = RawPosition();
    // A target inside the last block is served without a system call. With raw 300 and FillCount
    // 100 the block covers 200 to 299, so target 250 gives ReadPos 50 and Unread 50. The last test
    // rejects a dropped block, whose FillCount is stale.
    if (target < raw && target >= raw - FillCount && (Unread != 0 || ReadPos != 0)) {
        LastIOResult = 0;
        ReadPos = static_cast<uint16_t>(target - (raw - FillCount));
        Unread = FillCount - ReadPos;
        return target;
    }
    if (target < 0) target = 0;
    SeekAbsolute(target);
    return target;
}

// Moves the raw position and always drops the read-ahead. Success sets LastIOResult to 0, clearing
// an earlier end of data.
void TFastFile::SeekAbsolute(int64_t Target) {
    FlushWriteBuffer();
    if (Target < 0) Target = 0;
    if (MemoryMode) {
        StreamPos = Target;
        LastIOResult = 0;
    } else if (Fd < 0) {
        LastIOResult = EBADF;
    } else {
        LastIOResult = ::lseek(Fd, Target, SEEK_SET) == Target ? 0 : (errno != 0 ? errno : -1);
    }
    Unread = 0;
    ReadPos = 0;
}

// Unlike SeekAbsolute, does not record the outcome of the move in LastIOResult.
void TFastFile::RawSeek(int64_t Offset) {
    FlushWriteBuffer();
    if (MemoryMode)
        StreamPos = Offset < 0 ? 0 : Offset;
    else if (Fd >= 0)
        ::lseek(Fd, Offset < 0 ? 0 : Offset, SEEK_SET);
    ResetReadBuffer();
}

}  // namespace zv
