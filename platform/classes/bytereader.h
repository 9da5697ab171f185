#pragma once
// Bounded reading of file structures held in memory, with the byte order as part of the type.
//
// TByteReader<ByteOrder::Little> reads little-endian fields (BMP, icons, GIF, PCX, TGA),
// TByteReader<ByteOrder::Big> big-endian ones (JPEG segments, PSD, ICC, IPTC), and
// TByteReader<ByteOrder::Runtime> takes the order when it is made, for structures that say theirs
// in a header (TIFF and EXIF: "II" or "MM"). Every read is checked against the span: a field that
// does not lie wholly inside it reads as zero and sets a sticky Failed() flag, so a reader can parse
// a whole header and test once at the end. Positions and counts are 64-bit and unsigned, so an
// offset taken from a file can never wrap around into memory outside the span.
//
// TStreamRecord reads a header or record whole from a stream and reads its fields through the same
// bounded reader: Complete() is false when the stream ended first, so a short read is an error the
// caller reports, never a field read from bytes that were not there.
//
// The free Load* functions are the unchecked primitives for a caller that has already checked
// the bounds of a fixed-size record (a packed header read whole).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/classes/streams.h"

namespace zv {

enum class ByteOrder : uint8_t { Little, Big, Runtime };

// A value with its bytes in the other order: the one byte swap of the program.
constexpr uint16_t ByteSwap16(uint16_t v) {
    return uint16_t((v >> 8) | (v << 8));
}
constexpr uint32_t ByteSwap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

inline uint16_t LoadLE16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t LoadLE64(const uint8_t* p) {
    return uint64_t(LoadLE32(p)) | (uint64_t(LoadLE32(p + 4)) << 32);
}
inline uint16_t LoadBE16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t LoadBE64(const uint8_t* p) {
    return (uint64_t(LoadBE32(p)) << 32) | uint64_t(LoadBE32(p + 4));
}
inline uint16_t Load16(const uint8_t* p, bool littleEndian) {
    return littleEndian ? LoadLE16(p) : LoadBE16(p);
}
inline uint32_t Load32(const uint8_t* p, bool littleEndian) {
    return littleEndian ? LoadLE32(p) : LoadBE32(p);
}
inline uint64_t Load64(const uint8_t* p, bool littleEndian) {
    return littleEndian ? LoadLE64(p) : LoadBE64(p);
}

inline void StoreLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    StoreLE16(p, uint16_t(v));
    StoreLE16(p + 2, uint16_t(v >> 16));
}
inline void StoreBE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    StoreBE16(p, uint16_t(v >> 16));
    StoreBE16(p + 2, uint16_t(v));
}

template <ByteOrder Order>
class TByteReader {
public:
    TByteReader() = default;
    // Fixed orders only.
    TByteReader(const void* data, uint64_t size) requires(Order != ByteOrder::Runtime)
        : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}
    explicit TByteReader(std::span<const uint8_t> bytes) requires(Order != ByteOrder::Runtime)
        : TByteReader(bytes.data(), bytes.size()) {}
    // The order chosen at run time.
    TByteReader(const void* data, uint64_t size, bool littleEndian) requires(Order == ByteOrder::Runtime)
        : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0), little_(littleEndian) {}
    TByteReader(std::span<const uint8_t> bytes, bool littleEndian) requires(Order == ByteOrder::Runtime)
        : TByteReader(bytes.data(), bytes.size(), littleEndian) {}

    bool LittleEndian() const {
        if constexpr (Order == ByteOrder::Little) return true;
        if constexpr (Order == ByteOrder::Big) return false;
        return little_;
    }
    const uint8_t* Data() const { return data_; }
    uint64_t Size() const { return size_; }
    // True when count bytes from pos lie inside the span (no overflow for any pair of values).
    bool Has(uint64_t pos, uint64_t count) const { return pos <= size_ && count <= size_ - pos; }
    // Set by every read that fell outside the span; stays set.
    bool Failed() const { return failed_; }
    void ClearFailed() { failed_ = false; }

    // Reads at absolute positions; zero (and Failed) when the field is not wholly inside.
    uint8_t U8(uint64_t pos) const { return check(pos, 1) ? data_[pos] : 0; }
    uint16_t U16(uint64_t pos) const { return check(pos, 2) ? Load16(data_ + pos, LittleEndian()) : 0; }
    uint32_t U32(uint64_t pos) const { return check(pos, 4) ? Load32(data_ + pos, LittleEndian()) : 0; }
    uint64_t U64(uint64_t pos) const { return check(pos, 8) ? Load64(data_ + pos, LittleEndian()) : 0; }
    int8_t S8(uint64_t pos) const { return int8_t(U8(pos)); }
    int16_t S16(uint64_t pos) const { return int16_t(U16(pos)); }
    int32_t S32(uint64_t pos) const { return int32_t(U32(pos)); }
    float F32(uint64_t pos) const {
        const uint32_t bits = U32(pos);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    double F64(uint64_t pos) const {
        const uint64_t bits = U64(pos);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    // count bytes at pos; an empty span (and Failed) when they are not wholly inside.
    std::span<const uint8_t> Bytes(uint64_t pos, uint64_t count) const {
        if (!check(pos, count)) return {};
        return {data_ + pos, size_t(count)};
    }
    std::string_view Text(uint64_t pos, uint64_t count) const {
        const auto b = Bytes(pos, count);
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
    // Copies count bytes at pos into out; false (out untouched, Failed set) when not wholly inside.
    bool Copy(uint64_t pos, void* out, uint64_t count) const {
        if (!check(pos, count)) return false;
        if (count) std::memcpy(out, data_ + pos, size_t(count));
        return true;
    }
    // A reader over count bytes at pos, in the same order; empty (and Failed) when not inside.
    TByteReader Sub(uint64_t pos, uint64_t count) const {
        TByteReader r = *this;
        r.failed_ = false;
        r.pos_ = 0;
        if (!check(pos, count)) {
            r.data_ = nullptr;
            r.size_ = 0;
            return r;
        }
        r.data_ = data_ + pos;
        r.size_ = count;
        return r;
    }
    // The same bytes read in the other order (a maker note that is little-endian in a big-endian
    // block). Only for the run-time order.
    TByteReader WithOrder(bool littleEndian) const requires(Order == ByteOrder::Runtime) {
        TByteReader r = *this;
        r.little_ = littleEndian;
        return r;
    }

    // A cursor for sequential records.
    uint64_t Position() const { return pos_; }
    void Seek(uint64_t pos) { pos_ = pos; }
    void Skip(uint64_t count) { pos_ = count > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + count; }
    uint64_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
    bool AtEnd() const { return pos_ >= size_; }
    uint8_t ReadU8() { return advance(U8(pos_), 1); }
    uint16_t ReadU16() { return advance(U16(pos_), 2); }
    uint32_t ReadU32() { return advance(U32(pos_), 4); }
    int16_t ReadS16() { return int16_t(ReadU16()); }
    int32_t ReadS32() { return int32_t(ReadU32()); }
    std::span<const uint8_t> ReadBytes(uint64_t count) { return advance(Bytes(pos_, count), count); }

private:
    bool check(uint64_t pos, uint64_t count) const {
        if (Has(pos, count)) return true;
        failed_ = true;
        return false;
    }
    template <class T>
    T advance(T value, uint64_t count) {
        Skip(count);
        return value;
    }

    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    bool little_ = true;
    mutable bool failed_ = false;
};

// A record of count bytes read from a stream's position; the stream is left after what was read.
template <ByteOrder Order>
class TStreamRecord : public TByteReader<Order> {
public:
    TStreamRecord(TStream& stream, uint64_t count) requires(Order != ByteOrder::Runtime)
        : offset_(stream.GetPosition()), bytes_(fill(stream, count)) {
        TByteReader<Order>::operator=(TByteReader<Order>(bytes_.data(), bytes_.size()));
    }
    TStreamRecord(TStream& stream, uint64_t count, bool littleEndian) requires(Order == ByteOrder::Runtime)
        : offset_(stream.GetPosition()), bytes_(fill(stream, count)) {
        TByteReader<Order>::operator=(TByteReader<Order>(bytes_.data(), bytes_.size(), littleEndian));
    }
    TStreamRecord(const TStreamRecord&) = delete;
    TStreamRecord& operator=(const TStreamRecord&) = delete;

    // True when every byte of the record came.
    bool Complete() const { return bytes_.size() == wanted_; }
    // Where the record starts in the stream, and where the stream ended inside it.
    int64_t Offset() const { return offset_; }
    int64_t EndOffset() const { return offset_ + int64_t(bytes_.size()); }

private:
    std::vector<uint8_t> fill(TStream& stream, uint64_t count) {
        wanted_ = count;
        std::vector<uint8_t> b(static_cast<size_t>(count));
        const int64_t got = count ? stream.Read(b.data(), int64_t(count)) : 0;
        b.resize(size_t(got > 0 ? got : 0));
        return b;
    }

    uint64_t wanted_ = 0;
    int64_t offset_ = 0;
    std::vector<uint8_t> bytes_;
};

// Reads exactly count bytes of a stream into out; false when the stream ended first (the bytes that
// came are in out, the rest untouched).
inline bool ReadExactly(TStream& stream, void* out, int64_t count) {
    return count <= 0 || stream.Read(out, count) == count;
}

using TLEByteReader = TByteReader<ByteOrder::Little>;
using TBEByteReader = TByteReader<ByteOrder::Big>;
using TTiffByteReader = TByteReader<ByteOrder::Runtime>;
using TLEStreamRecord = TStreamRecord<ByteOrder::Little>;
using TBEStreamRecord = TStreamRecord<ByteOrder::Big>;

}  // namespace zv
