#pragma once
// TIPTCdata: the IPTC-NAA datasets (Information Interchange Model, records 2 and 8) of a JPEG's
// APP13 segment, which image editors store inside a Photoshop "8BIM" resource block. The metadata
// reader creates one for the first APP13 segment of a file and keeps the segment for rewriting;
// the datasets are parsed on request (ReadFile, ParseIptcSegment), and the list can be looked up and
// edited by dataset name.

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/exifTags.h"

namespace zv {

class TimgData;

// The known datasets: record, dataset number, name, description and maximum length.
const std::vector<TTagEntry>& IptcFieldTable();

class TIPTCdata {
public:
    explicit TIPTCdata(TimgData* Parent);
    virtual ~TIPTCdata() = default;
    TIPTCdata(const TIPTCdata&) = delete;
    TIPTCdata& operator=(const TIPTCdata&) = delete;

    TimgData* Parent = nullptr;
    std::vector<TTagEntry> Datasets;

    void Reset() { Datasets.clear(); }
    int32_t GetCount() const { return static_cast<int32_t>(Datasets.size()); }
    // Shortens the list, or lengthens it with empty entries.
    void SetCount(int32_t N);
    // A copy of entry N (0-based); an empty entry for an index outside the list.
    void GetTag(int32_t N, TTagEntry& Entry) const;
    bool HasData() const { return !Datasets.empty(); }
    // Index of the field-table row with that name (any case), -1 when none.
    static int32_t LookupField(const std::string& Name);
    // Appends entries whose dataset number is not 0; returns GetCount() - 1.
    int32_t AddTagEntry(const TTagEntry& Entry);

    virtual int32_t FindTag(const std::string& Name) const;
    virtual void RemoveTag(const std::string& Name);
    virtual int32_t AddTag(const std::string& Name, const std::string& Value);
    virtual int32_t AppendToTag(const std::string& Name, const std::string& Value);
    virtual int32_t AddOrAppend(const std::string& Name, const std::string& Value);
    virtual void GetTagValue(const std::string& Name, const std::string& Default, std::string& Value) const;
    // Reads FileName through the parent (which must exist) and parses its IPTC segment; true when
    // any dataset was found.
    virtual bool ReadFile(const std::string& FileName);

    // Parses the datasets of an APP13 segment's data with the engine's IPTC parser. Never raises;
    // reads stay inside the data.
    void ParseIptcSegment(const std::string& Data);

private:
    // The field-table row of a dataset of record 2 or 8; an empty entry for any other.
    static TTagEntry fieldEntry(int32_t record, int32_t dataset);
};

}  // namespace zv
