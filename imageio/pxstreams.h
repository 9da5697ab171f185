#pragma once
// Two read-only streams the readers share: TPXMemStream over a memory block that the caller owns,
// and TPXBufferedReadStream, which reads its source in large blocks so that byte-at-a-time marker
// scans stay cheap.

#include <cstdint>
#include <vector>

#include "platform/classes/streams.h"

namespace zv {

// Setting the size does nothing and writing writes nothing (0 bytes).
class TPXMemStream : public TBytesStream {
public:
    TPXMemStream(const void* buffer, int64_t size) : TBytesStream(buffer, buffer != nullptr ? size : 0) {}
    void SetSize(int64_t) override {}
};

// Reads source from its position at creation; source must outlive this stream and must not be
// moved by anyone else meanwhile. Write raises EStreamError "TPXBufferedReadStream cannot write!".
class TPXBufferedReadStream : public TStream {
public:
    TPXBufferedReadStream(TStream& source, int32_t bufferSize);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // From the end the offset is added to the source's size, as for every other stream.
    int64_t Seek(int64_t offset, int32_t origin) override;
    int64_t GetSize() override { return sourceSize_; }
    void SetBufferSize(int32_t size);
    void FillBuffer();
    int32_t BufferSize() const { return static_cast<int32_t>(buffer_.size()); }
    // One byte, or -1 at the end: the marker scans' fast path.
    int ReadByteOrEof() {
        if (position_ >= sourceSize_) return -1;
        if (bufferPos_ >= filled_) {
            FillBuffer();
            if (filled_ == 0) return -1;
        }
        ++position_;
        return buffer_[bufferPos_++];
    }

private:
    TStream& source_;
    std::vector<uint8_t> buffer_;
    int64_t position_ = 0;
    int64_t bufferPos_ = 0;
    int64_t filled_ = 0;
    int64_t sourceSize_ = 0;
};

}  // namespace zv
