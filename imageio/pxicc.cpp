#include "imageio/pxicc.h"

#include <cstring>

#include "platform/classes/streams.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

constexpr int64_t kHeaderSize = 128;
constexpr uint32_t kMaxTags = 1000;
constexpr int64_t kMaxTextTag = 1000;

// The NUL-terminated text at [from, end), or nothing when it is 1000 characters or longer.
std::string boundedText(const uint8_t* from, const uint8_t* end) {
    const uint8_t* p = from;
    while (p < end && *p != 0) ++p;
    if (p - from >= kMaxTextTag) return {};
    return std::string(reinterpret_cast<const char*>(from), static_cast<size_t>(p - from));
}

}  // namespace

void TPXICC::LoadFromBuffer(const void* buffer, int64_t length) {
    Clear();
    if (buffer != nullptr && length > 0) {
        const auto* p = static_cast<const uint8_t*>(buffer);
        raw_.assign(p, p + length);
    }
    OpenProfile();
}

void TPXICC::Assign(const TPXICC& source) {
    if (&source == this) return;
    const std::vector<uint8_t> bytes = source.raw_;
    LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TPXICC::OpenProfile() {
    readProfileTexts();
}

void TPXICC::OpenSRGB() {
    Clear();
}

void TPXICC::FreeTransform() {
    if (transform_ != 0) Applied = true;
    transform_ = 0;
}

void TPXICC::CloseProfile() {
    FreeTransform();
    profile_ = 0;
}

void TPXICC::Clear() {
    CloseProfile();
    raw_.clear();
    Applied = false;
}

void TPXICC::SaveToStream(TStream& stream, bool rawOnly) const {
    if (!rawOnly) {
        const uint32_t n = static_cast<uint32_t>(raw_.size());
        const uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        stream.WriteBuffer(len, 4);
    }
    if (!raw_.empty()) stream.WriteBuffer(raw_.data(), static_cast<int64_t>(raw_.size()));
}

bool TPXICC::Transform(TPXICC&, int32_t, int32_t, void*, const void*) {
    return false;
}

void TPXICC::readProfileTexts() {
    Copyright.clear();
    Description.clear();
    const int64_t size = RawLength();
    if (size <= kHeaderSize + 4) return;
    const uint8_t* base = raw_.data();
    const uint32_t count = LoadBE32(base + kHeaderSize);
    if (count > kMaxTags) return;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t entry = kHeaderSize + 4 + int64_t(i) * 12;
        if (entry + 12 > size) break;
        const uint8_t* e = base + entry;
        const int64_t offset = static_cast<int32_t>(LoadBE32(e + 4));
        const int64_t tagSize = static_cast<int32_t>(LoadBE32(e + 8));
        if (offset < 0 || tagSize < 0 || offset > size || tagSize > size - offset) break;
        if (tagSize >= kMaxTextTag) continue;
        const uint8_t* tagEnd = base + offset + tagSize;
        if (std::memcmp(e, "cprt", 4) == 0 && tagSize > 8) {
            Copyright = boundedText(base + offset + 8, tagEnd);
        } else if (std::memcmp(e, "desc", 4) == 0 && tagSize > 12) {
            Description = boundedText(base + offset + 12, tagEnd);
        }
    }
}

}  // namespace zv
