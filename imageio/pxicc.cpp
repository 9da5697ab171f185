#include "imageio/pxicc.h"

#include <string_view>

#include "platform/classes/streams.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/decodecontext.h"

namespace zv {

namespace {

constexpr int64_t kHeaderSize = 128;

// The NUL-terminated text of a tag from byte from to the tag's end, or nothing when it is as long
// as the limits' text or longer.
std::string boundedText(const TBEByteReader& tag, uint64_t from, const TDecodeLimits& limits) {
    // Callers must make sure that from lies within the tag, or the unsigned subtraction wraps.
    const std::string_view all = tag.Text(from, tag.Size() - from);
    const std::string_view text = all.substr(0, all.find('\0'));
    return text.size() >= size_t(limits.MaxIccText) ? std::string() : std::string(text);
}

// Records "ICC <what> <count> <unit>" on the context, when there is one.
void fail(TDecodeContext* context, const char* what, int64_t count, const char* unit, int64_t position) {
    if (context) context->Fail(std::string("ICC ") + what + " of " + std::to_string(count) + " " + unit, position);
}

}  // namespace

void TPXICC::LoadFromBuffer(const void* buffer, int64_t length, TDecodeContext* context) {
    Clear();
    if (buffer != nullptr && length > 0) {
        const auto* p = static_cast<const uint8_t*>(buffer);
        raw_.assign(p, p + length);
    }
    OpenProfile(context);
}

// Copies the bytes and parses them again without a context, so the default limits apply and
// failures go unrecorded.
void TPXICC::Assign(const TPXICC& source) {
    if (&source == this) return;
    const std::vector<uint8_t> bytes = source.raw_;
    LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TPXICC::OpenProfile(TDecodeContext* context) {
    readProfileTexts(context ? context->Limits : kDefaultDecodeLimits, context);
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
    // Must run before Applied is reset, because freeing a live transform sets Applied to true.
    CloseProfile();
    raw_.clear();
    Applied = false;
}

// Writes a 4-byte little-endian length and then the bytes; rawOnly leaves the length out. An empty
// profile writes four zero bytes, or nothing with rawOnly.
void TPXICC::SaveToStream(TStream& stream, bool rawOnly) const {
    if (!rawOnly) {
        uint8_t len[4];
        StoreLE32(len, static_cast<uint32_t>(raw_.size()));
        stream.WriteBuffer(len, 4);
    }
    if (!raw_.empty()) stream.WriteBuffer(raw_.data(), static_cast<int64_t>(raw_.size()));
}

bool TPXICC::Transform(TPXICC&, int32_t, int32_t, void*, const void*) {
    return false;
}

void TPXICC::readProfileTexts(const TDecodeLimits& limits, TDecodeContext* context) {
    Copyright.clear();
    Description.clear();
    // The count fills bytes 128 to 131, so a profile of 132 bytes or fewer has no room for a tag.
    if (RawLength() <= kHeaderSize + 4) return;
    // The tag table follows the 128-byte header: a count, then 12-byte entries of signature,
    // offset and size (ICC.1, section 7.3); offsets and sizes are taken as signed.
    const TBEByteReader icc(raw_.data(), raw_.size());
    const uint32_t count = icc.U32(kHeaderSize);
    if (count > limits.MaxIccTags) {
        fail(context, "tag table", count, "tags beyond the limit", kHeaderSize);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits so that a large index cannot wrap; entry 2 starts at 132 + 24 = 156.
        const uint64_t entry = kHeaderSize + 4 + uint64_t(i) * 12;
        if (!icc.Has(entry, 12)) {
            fail(context, "tag table", count, "tags cut", kHeaderSize);
            break;
        }
        const std::string_view signature = icc.Text(entry, 4);
        const int64_t offset = icc.S32(entry + 4);
        const int64_t tagSize = icc.S32(entry + 8);
        // The signs are tested first, since a negative value cast to unsigned would become a huge
        // offset. Texts read from earlier entries are kept.
        if (offset < 0 || tagSize < 0 || !icc.Has(uint64_t(offset), uint64_t(tagSize))) {
            fail(context, "tag", tagSize, "bytes beyond the profile", int64_t(entry));
            break;
        }
        const bool text = (signature == "cprt" && tagSize > 8) || (signature == "desc" && tagSize > 12);
        // An overlong tag is skipped and the walk goes on; only the two text tags are reported.
        if (tagSize >= limits.MaxIccText) {
            if (text) fail(context, "text tag", tagSize, "bytes beyond the text limit", offset);
            continue;
        }
        readTextTag(icc.Sub(uint64_t(offset), uint64_t(tagSize)), signature, limits);
    }
}

// The text starts at byte 8 of "cprt" and at byte 12 of "desc". A repeated tag replaces the
// earlier text.
void TPXICC::readTextTag(const TBEByteReader& tag, std::string_view signature, const TDecodeLimits& limits) {
    const uint64_t size = tag.Size();
    if (signature == "cprt" && size > 8) {
        Copyright = boundedText(tag, 8, limits);
    } else if (signature == "desc" && size > 12) {
        Description = boundedText(tag, 12, limits);
    }
}

}  // namespace zv
