#pragma once
// TPXICC: an embedded ICC colour profile (JPEG APP2 chunks, TIFF tag 34675, a Photoshop resource).
// This system has no colour-management library, so a profile is never opened and no colour
// transform is built: the profile bytes are kept so that writers can embed them again, and its
// copyright and description texts are read from the tag table (ICC.1, section 7.3).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/bytereader.h"
#include "platform/classes/decodecontext.h"

namespace zv {

class TStream;

class TPXICC {
public:
    TPXICC() = default;

    // Keeps the profile and reads its texts within the limits of the decode it came with (the
    // defaults without one); what the limits refuse is recorded on that context, at the byte of
    // the profile where it stands.
    void LoadFromBuffer(const void* buffer, int64_t length, TDecodeContext* context = nullptr);
    void Assign(const TPXICC& source);
    // Reads the texts; with no colour-management library there is no profile handle to open.
    void OpenProfile(TDecodeContext* context = nullptr);
    // The built-in sRGB profile would come from the colour-management library: without it the
    // object is only cleared.
    void OpenSRGB();
    bool IsValid() const { return profile_ != 0; }
    bool HasTransform() const { return transform_ != 0; }
    void FreeTransform();
    void CloseProfile();
    void Clear();
    // rawOnly: the profile bytes; otherwise their 32-bit little-endian length first.
    void SaveToStream(TStream& stream, bool rawOnly) const;
    // Converting pixels needs an open profile on both sides; without a colour-management library
    // nothing is converted and the answer is false.
    bool Transform(TPXICC& destination, int32_t sourceFormat, int32_t count, void* dest, const void* source);

    const std::vector<uint8_t>& Raw() const { return raw_; }
    int64_t RawLength() const { return static_cast<int64_t>(raw_.size()); }
    bool Applied = false;
    std::string Copyright;
    std::string Description;

private:
    std::vector<uint8_t> raw_;
    uintptr_t profile_ = 0;
    uintptr_t transform_ = 0;
    // The tag table, then each text tag it names.
    void readProfileTexts(const TDecodeLimits& limits, TDecodeContext* context);
    void readTextTag(const TBEByteReader& tag, std::string_view signature, const TDecodeLimits& limits);
};

}  // namespace zv
