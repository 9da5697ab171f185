#pragma once
// TFastFile: a small buffered file. A file on disk is read through a 4096-byte read-ahead buffer
// and written through a 1024-byte write buffer; an object given an empty name is a file in memory.
// The camera RAW bridge builds its C-stdio style file routines on it.
//
// The logical position is the underlying position less the read-ahead bytes not yet consumed.
// Bytes waiting in the write buffer belong at the logical position and are written there when the
// buffer is flushed; Position and GetSize do not flush. No operation raises for an I/O failure:
// opening reports through its Error argument, the rest through IOResult and their results.

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// Open modes: access in bits 0-3 (0 read, 1 write, 2 read-write), sharing in bits 4-7 (kept, not
// enforced on Linux), 0x4000 create or truncate, 0x8000 forced read-only.
constexpr int32_t fmFastRead = 0x40;
constexpr int32_t fmFastReadWrite = 0x42;
constexpr int32_t fmFastCreate = 0x4042;

class TFastFile {
public:
    static constexpr int32_t kReadBufferSize = 4096;
    static constexpr int32_t kWriteBufferSize = 1024;

    TFastFile(const std::string& Name, int32_t Mode, int32_t& Error);
    ~TFastFile();
    TFastFile(const TFastFile&) = delete;
    TFastFile& operator=(const TFastFile&) = delete;

    void Init(const std::string& Name, int32_t Mode, int32_t& Error);
    void Open(int32_t& Error);
    void Close(bool Force);

    int64_t Read(void* Buffer, int64_t Count);
    uint8_t ReadByte();
    int64_t Write(const void* Buffer, int64_t Count);
    int64_t WriteRaw(const void* Buffer, int64_t Count);
    void FlushWriteBuffer();
    void FillReadBuffer();
    void ResetReadBuffer();

    int64_t Seek(int64_t Offset, int32_t Origin);
    int64_t SeekFromStart(int64_t Offset) { return Seek(Offset, 0); }
    void SeekAbsolute(int64_t Target);
    void RawSeek(int64_t Offset);
    int64_t RawPosition() const;
    int64_t Position() const { return RawPosition() - Unread; }
    int64_t GetSize() const;
    int32_t IOResult() const { return LastIOResult; }

    int32_t Serial() const { return SerialNo; }
    bool IsMemory() const { return MemoryMode; }
    bool IsOpened() const { return Opened; }
    // The data of an in-memory file (empty in file mode).
    const std::vector<uint8_t>& MemoryData() const { return Stream; }

private:
    int Fd = -1;
    int32_t FillCount = 0;
    bool ZeroFill = false;
    bool MemoryMode = false;
    bool KeepStream = false;
    bool HaveStream = false;
    std::string Name;
    int32_t OpenMode = 0;
    bool Opened = false;
    bool ForceRead = false;
    bool CreateNew = false;
    int64_t Size = 0;
    int32_t Unread = 0;
    uint16_t ReadPos = 0;
    uint8_t ReadBuffer[kReadBufferSize] = {};
    uint8_t WriteBuffer[kWriteBufferSize] = {};
    int32_t WriteCount = 0;
    int32_t SerialNo = 0;
    int32_t LastIOResult = 0;
    std::vector<uint8_t> Stream;  // the data in memory mode
    int64_t StreamPos = 0;
};

}  // namespace zv
