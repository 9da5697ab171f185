/*
 * Turns the IPTC datasets of an APP13 segment into a list of named entries that callers can look
 * up, add, join and remove by name. A fixed field table supplies the name, description and length
 * limit of an entry, and a dataset without a row there is left out. ReadFile has the parent load
 * the file and passes its IPTC segment to ParseIptcSegment, which empties the list before filling
 * it. Repeatable fields are gathered into one entry, while the others are appended as they come.
 * Edits change the list in memory only.
 */
#include "metadata/iptcReader.h"

#include <mutex>

#include "imageio/iptc.h"
#include "metadata/exifReader.h"
#include "platform/classes/sysutils.h"

namespace zv {

namespace {

struct FieldRow {
    uint16_t record, dataset;
    const char* name;
    const char* description;  // empty: the same as the name
    int32_t maxSize;
};

const FieldRow kFieldRows[] = {
    {2, 0, "SKIP", "Record Version", 64},
    {2, 5, "ObjectName", "Object name", 64},
    {2, 10, "Urgency", "", 1},
    {2, 12, "SubRef", "Subject Reference", 236},
    {2, 15, "Category", "", 3},
    {2, 20, "SuppCategory", "Supplemental category", 32},
    {2, 22, "FixtureID", "Fixture ID", 32},
    {2, 25, "Keywords", "", 32},
    {2, 40, "SpecialInstru", "Special Instructions", 256},
    {2, 55, "DateCreated", "Date created", 8},
    {2, 60, "TimeCreated", "Time created", 11},
    {2, 65, "OriginatingProgram", "Originating Program", 32},
    {2, 70, "ProgramVersion", "Program version", 10},
    {2, 80, "ByLine", "", 32},
    {2, 85, "ByLineTitle", "ByLine Title", 32},
    {2, 90, "City", "", 32},
    {2, 92, "SubLocation", "Sublocation", 32},
    {2, 95, "State", "Province/State", 32},
    {2, 100, "LocationCode", "Country/Primary Location Code", 3},
    {2, 101, "LocationName", "Country/Primary Location Name", 64},
    {2, 103, "TransmissionRef", "Original Transmission Reference", 32},
    {2, 105, "ImageHeadline", "Image headline", 256},
    {2, 110, "ImageCredit", "Image credit", 32},
    {2, 115, "Source", "", 32},
    {2, 116, "Copyright", "Copyright Notice", 128},
    {2, 118, "Contact", "", 128},
    {2, 120, "ImageCaption", "Image caption", 2000},
    {2, 122, "ImageCaptionWriter", "Image caption writer", 32},
    {2, 130, "ImageType", "Image type", 2},
    {2, 131, "Orientation", "Image Orientation", 1},
    {2, 135, "LangID", "Language ID", 2},
    {8, 10, "Subfile", "", 2},
};
// Adding or dropping a row means changing this count too, or the build stops.
static_assert(sizeof kFieldRows / sizeof kFieldRows[0] == 32);

// Supplemental categories and keywords may occur many times; their values are gathered into one
// entry.
bool isRepeatable(uint16_t dataset) {
    // Both numbers belong to record 2. AddOrAppend checks the record, while ParseIptcSegment needs
    // no check because the table's one record 8 row is dataset 10.
    return dataset == 20 || dataset == 25;
}

}  // namespace

const std::vector<TTagEntry>& IptcFieldTable() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // C++ runs this initialisation once even when several threads arrive together.
    static const std::vector<TTagEntry> table = [] {
        std::vector<TTagEntry> t;
        for (const FieldRow& r : kFieldRows) {
            TTagEntry e;
            e.IptcRecord = r.record;
            e.Tag = r.dataset;
            e.Name = r.name;
            e.Description = *r.description ? r.description : r.name;
            e.MaxSize = r.maxSize;
            t.push_back(e);
        }
        return t;
    }();
    return table;
}

TIPTCdata::TIPTCdata(TimgData* parent) : Parent(parent) {}

void TIPTCdata::SetCount(int32_t N) {
    // A negative N empties the list; cast straight to the unsigned size it would ask for a huge
    // one.
    Datasets.resize(static_cast<size_t>(std::max(0, N)));
}

void TIPTCdata::GetTag(int32_t N, TTagEntry& Entry) const {
    Entry = N >= 0 && N < GetCount() ? Datasets[N] : TTagEntry{};
}

int32_t TIPTCdata::LookupField(const std::string& Name) {
    const std::vector<TTagEntry>& t = IptcFieldTable();
    for (size_t i = 0; i < t.size(); ++i)
        if (SameText(t[i].Name, Name)) return static_cast<int32_t>(i);
    return -1;
}

int32_t TIPTCdata::AddTagEntry(const TTagEntry& Entry) {
    // When an entry with Tag 0 is dropped, the result is still the index of the last entry already
    // there, or -1 for an empty list.
    if (Entry.Tag != 0) Datasets.push_back(Entry);
    return GetCount() - 1;
}

int32_t TIPTCdata::FindTag(const std::string& Name) const {
    // A name can occur twice, because parsing appends non-repeatable datasets without searching.
    // Lookups, edits and removals then act on the first one.
    for (size_t i = 0; i < Datasets.size(); ++i)
        if (SameText(Datasets[i].Name, Name)) return static_cast<int32_t>(i);
    return -1;
}

void TIPTCdata::RemoveTag(const std::string& Name) {
    const int32_t i = FindTag(Name);
    if (i >= 0) Datasets.erase(Datasets.begin() + i);
}

int32_t TIPTCdata::AddTag(const std::string& Name, const std::string& Value) {
    const int32_t i = FindTag(Name);
    if (i >= 0) {
        // An empty Value keeps the existing text, so this cannot blank an entry. A name not yet in
        // the list is added even with an empty value.
        if (!Value.empty()) Datasets[i].Value = Value;
        return i;
    }
    const int32_t row = LookupField(Name);
    if (row < 0) return -1;
    TTagEntry e = IptcFieldTable()[row];
    e.Value = Value;
    Datasets.push_back(e);
    return GetCount() - 1;
}

int32_t TIPTCdata::AppendToTag(const std::string& Name, const std::string& Value) {
    const int32_t i = FindTag(Name);
    if (i < 0) return AddTag(Name, Value);
    // The joint is a bare comma: "sea" followed by "sun" becomes "sea,sun".
    if (!Value.empty()) Datasets[i].Value += "," + Value;
    return i;
}

int32_t TIPTCdata::AddOrAppend(const std::string& Name, const std::string& Value) {
    const int32_t row = LookupField(Name);
    if (row < 0) return -1;
    const TTagEntry& r = IptcFieldTable()[row];
    return r.IptcRecord == 2 && isRepeatable(r.Tag) ? AppendToTag(Name, Value) : AddTag(Name, Value);
}

void TIPTCdata::GetTagValue(const std::string& Name, const std::string& Default, std::string& Value) const {
    const int32_t i = FindTag(Name);
    Value = i >= 0 ? Datasets[i].Value : Default;
}

bool TIPTCdata::ReadFile(const std::string& FileName) {
    // Clearing first means that a missing parent or a file without an IPTC segment leaves an empty
    // list, not the entries of the file before.
    Reset();
    if (!Parent) return false;
    Parent->ReadMetadata(FileName);
    if (Parent->IptcSegment) ParseIptcSegment(Parent->IptcSegment->Data);
    return HasData();
}

// A result with Tag 0 tells the caller to pass over the dataset. Dataset 0 of record 2 ends the
// same way, since its row is named SKIP.
TTagEntry TIPTCdata::fieldEntry(int32_t record, int32_t dataset) {
    if (record == 2 || record == 8)
        for (const TTagEntry& row : IptcFieldTable())
            if (row.IptcRecord == record && row.Tag == dataset && row.Name != "SKIP") return row;
    return TTagEntry{};
}

void TIPTCdata::ParseIptcSegment(const std::string& Data) {
    Reset();
    // The segment's data starts with its two length bytes. The datasets are looked for from the
    // Photoshop header on, or behind the 12 bytes where that header would stand.
    const size_t ps = Data.find("Photoshop 3.0");
    // The cap matters for short data: 5 bytes give a start of 5 and a length of 0, where a fixed
    // 12 would make the length negative.
    const size_t from = ps == std::string::npos ? std::min<size_t>(12, Data.size()) : ps;
    const auto* bytes = reinterpret_cast<const uint8_t*>(Data.data());
    ForEachIPTCDataset(bytes + from, static_cast<int64_t>(Data.size() - from), [&](const TIPTCDataset& d) {
        TTagEntry e = fieldEntry(d.Record, d.DataSet);
        if (e.Tag == 0) return;
        // A value whose length runs past the segment keeps what the segment holds.
        e.Value.assign(reinterpret_cast<const char*>(d.Data), static_cast<size_t>(d.Length));
        if (isRepeatable(e.Tag))
            AppendToTag(e.Name, e.Value);
        else
            AddTagEntry(e);
    });
}

}  // namespace zv
