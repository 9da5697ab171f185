/*
 * Serves reads from one block of the source held in memory, so small reads seldom touch the
 * source. Read and Seek share position_, the offset in the source, and bufferPos_, the offset in
 * the block; their difference is where the block starts. FillBuffer reloads at position_ when the
 * block runs out or a seek leaves it.
 */
#include "imageio/pxstreams.h"

#include <algorithm>
#include <cstring>

#include "platform/classes/allocgate.h"

namespace zv {

TPXBufferedReadStream::TPXBufferedReadStream(TStream& source, int32_t bufferSize) : source_(source) {
    sourceSize_ = source_.GetSize();
    position_ = source_.GetPosition();
    SetBufferSize(bufferSize);
}

void TPXBufferedReadStream::SetBufferSize(int32_t size) {
    buffer_ = AllocateBytes(std::max<int32_t>(size, 1));
    FillBuffer();
}

void TPXBufferedReadStream::FillBuffer() {
    bufferPos_ = 0;
    filled_ = 0;
    if (position_ >= sourceSize_) return;
    source_.SetPosition(position_);
    const int64_t n = source_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    filled_ = n > 0 ? n : 0;
}

int64_t TPXBufferedReadStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // A request larger than the block grows it, up to 1 GiB; the refill starts at position_, so
    // unread bytes are fetched again, not lost.
    if (count > static_cast<int64_t>(buffer_.size()) && count <= (int64_t(1) << 30))
        SetBufferSize(static_cast<int32_t>(count));
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count && position_ < sourceSize_) {
        if (bufferPos_ >= filled_) {
            FillBuffer();
            if (filled_ == 0) break;
        }
        const int64_t n = std::min({count - done, filled_ - bufferPos_, sourceSize_ - position_});
        std::memcpy(out + done, buffer_.data() + bufferPos_, static_cast<size_t>(n));
        done += n;
        bufferPos_ += n;
        position_ += n;
    }
    return done;
}

int64_t TPXBufferedReadStream::Write(const void*, int64_t) {
    throw EStreamError("TPXBufferedReadStream cannot write!");
}

int64_t TPXBufferedReadStream::Seek(int64_t offset, int32_t origin) {
    int64_t target = offset;
    if (origin == soCurrent)
        target = position_ + offset;
    else if (origin == soEnd)
        target = sourceSize_ + offset;
    if (target < 0) throw EStreamError("Invalid stream position");
    if (target == position_) return position_;
    // A move within the block already read needs no new read.
    const int64_t blockStart = position_ - bufferPos_;
    // With position_ 110, bufferPos_ 10 and filled_ 50 the block covers 100 to 149, so target 105
    // sets bufferPos_ to 5.
    if (target >= blockStart && target < blockStart + filled_) {
        bufferPos_ = target - blockStart;
        position_ = target;
        return position_;
    }
    // A target past the end is accepted: FillBuffer leaves the block empty and Read returns 0.
    position_ = target;
    FillBuffer();
    return position_;
}

}  // namespace zv
