#pragma once
// TIPTCdata: the IPTC-NAA datasets (Information Interchange Model) of a JPEG's APP13 segment, which
// image editors store inside a Photoshop "8BIM" resource block. The metadata reader creates one for
// the first APP13 segment of a file and keeps the segment itself for rewriting.

#include <cstdint>
#include <vector>

#include "metadata/exifTags.h"

namespace zv {

class TimgData;

class TIPTCdata {
public:
    explicit TIPTCdata(TimgData* Parent) : Parent(Parent) {}
    virtual ~TIPTCdata() = default;
    TIPTCdata(const TIPTCdata&) = delete;
    TIPTCdata& operator=(const TIPTCdata&) = delete;

    TimgData* Parent = nullptr;
    std::vector<TTagEntry> Datasets;

    int32_t GetCount() const { return static_cast<int32_t>(Datasets.size()); }
    bool HasData() const { return !Datasets.empty(); }
    void Reset() { Datasets.clear(); }
};

}  // namespace zv
