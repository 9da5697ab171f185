#pragma once
// Byte streams: the abstract TStream with the class library's semantics (Read returns a count,
// ReadBuffer raises EReadError on a short read), a growable memory stream, a file stream, and a
// read-only view over memory that someone else owns.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/exceptions.h"

namespace zv {

enum TSeekOrigin : int32_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };
// The class library's older spelling of the origins.
constexpr int32_t soFromBeginning = 0;
constexpr int32_t soFromCurrent = 1;
constexpr int32_t soFromEnd = 2;

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads at most count bytes; returns how many were read.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes at most count bytes; returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position; returns the new position. Positions past the end are allowed.
    virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
    virtual void SetSize(int64_t newSize);

    int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
    virtual int64_t GetSize();
    // Bytes from the position to the end, never negative.
    int64_t Remaining();

    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (count 0: the whole source from its start); returns count.
    int64_t CopyFrom(TStream& source, int64_t count);

    uint8_t ReadByte();
    uint16_t ReadWordLE();
    uint16_t ReadWordBE();
    uint32_t ReadDWordLE();
    uint32_t ReadDWordBE();
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetSize(int64_t newSize) override;
    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }

    void Clear();
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& source);
    void SaveToFile(const std::string& fileName) const;
    void SaveToStream(TStream& dest) const;

    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    std::vector<uint8_t> TakeBytes();

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

// A read-only stream over bytes owned by the caller, which must outlive it.
class TBytesStream : public TStream {
public:
    TBytesStream(const void* data, int64_t size);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    int64_t GetSize() override { return size_; }
    const uint8_t* Memory() const { return data_; }

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t pos_ = 0;
};

// File open modes (combine one access mode with fmCreate or not).
constexpr uint32_t fmOpenRead = 0x0000;
constexpr uint32_t fmOpenWrite = 0x0001;
constexpr uint32_t fmOpenReadWrite = 0x0002;
constexpr uint32_t fmShareDenyNone = 0x0040;
constexpr uint32_t fmShareDenyWrite = 0x0020;
constexpr uint32_t fmCreate = 0xFF00;

// A file opened for reading only is read through a buffer of its own, with its size taken once at
// the open: readers that ask for a few bytes at a time, seek and ask for the size cost no system
// call until the buffer is used up. Streams that write go straight to the file.
class TFileStream : public TStream {
public:
    // Raises EFOpenError or EFCreateError with the file name and the system's reason.
    TFileStream(const std::string& fileName, uint32_t mode);
    // Takes over an open descriptor, closed with the stream; fileName names it in messages.
    TFileStream(int handle, std::string fileName);
    ~TFileStream() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;
    const std::string& FileName() const { return fileName_; }
    int Handle() const { return fd_; }
    // Whether ReadAt may be used: a regular file opened for reading only.
    bool CanReadAt() const { return buffered_; }
    // Reads at most count bytes from offset at of the file, past the stream's buffer and without
    // moving its position, so that several threads may read at once; returns how many were read.
    // Only where CanReadAt.
    int64_t ReadAt(void* buffer, int64_t count, int64_t at) const;
    // The errno of the first write that came short; 0 while every write went through.
    int WriteError() const { return writeError_; }
    // Flushes the file's data to the disk; raises EWriteError when that fails.
    void Sync();

private:
    int64_t preadAll(void* buffer, int64_t count, int64_t at) const;

    std::string fileName_;
    int fd_ = -1;
    int writeError_ = 0;
    bool buffered_ = false;  // opened read-only: pos_, size_ and the buffer are in use
    int64_t pos_ = 0;
    int64_t size_ = 0;
    std::vector<uint8_t> buf_;
    int64_t bufStart_ = 0;  // file offset of buf_[0]
    int64_t bufLen_ = 0;    // valid bytes in buf_
};

// Reads a whole file; raises EFOpenError or EReadError.
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);

}  // namespace zv
