#pragma once
// TPXIPTCInfoList: IPTC-NAA datasets (the Information Interchange Model) kept as raw bytes, and
// their two containers: a Photoshop image-resource block (JPEG APP13, PSD resource 1028) and a bare
// run of datasets (TIFF tag 33723).

#include <cstdint>
#include <functional>
#include <vector>

namespace zv {

class TPXIPTCInfoList {
public:
    struct Descriptor {
        int32_t RecordNumber = 0;
        int32_t DataSet = 0;
        int64_t Length = 0;
    };

    TPXIPTCInfoList() = default;

    int32_t GetCount() const { return static_cast<int32_t>(desc_.size()); }
    // The accessors raise EListError for an index outside 0..GetCount()-1.
    int32_t GetRecordNumber(int32_t index) const;
    int32_t GetDataSet(int32_t index) const;
    const std::vector<uint8_t>& GetData(int32_t index) const;
    // Appends a copy of length bytes; returns the new index.
    int32_t AddRecord(int32_t recordNumber, int32_t dataSet, int64_t length, const void* data);
    void Clear();
    // A copy of every dataset of source in order; a null source changes nothing.
    void Assign(const TPXIPTCInfoList* source);

    // Set by every change, cleared when a parse ends.
    bool Changed = false;

private:
    std::vector<Descriptor> desc_;
    std::vector<std::vector<uint8_t>> data_;
    void check(int32_t index) const;
};

// One dataset as found in a block: record, dataset number and its bytes inside the block.
struct TIPTCDataset {
    int32_t Record = 0;
    int32_t DataSet = 0;
    const uint8_t* Data = nullptr;
    uint64_t Length = 0;
    bool Truncated = false;  // its length ran past the end of the block: Data holds what is there
};

// The one IPTC parser: calls visit for each dataset of a Photoshop resource block ("Photoshop 3.0"
// ... "8BIM" 0x04 0x04) or of a bare run of datasets, standard and extended lengths alike. A
// dataset whose length runs past the end of the block is the last one visited.
void ForEachIPTCDataset(const uint8_t* data, int64_t length, const std::function<void(const TIPTCDataset&)>& visit);

// Fills list from a Photoshop resource block ("Photoshop 3.0" ... "8BIM" 0x04 0x04) or a bare run of
// datasets. Never raises: malformed or truncated data end the parse with the datasets read so far.
void ParseIPTCBlock(TPXIPTCInfoList& list, const uint8_t* data, int64_t length);

// The datasets as a block: with the 26-byte Photoshop resource header (the APP13 form) or bare,
// led by the record-version dataset (the TIFF form). An empty list gives an empty block.
std::vector<uint8_t> BuildIPTCBlock(const TPXIPTCInfoList& list, bool withPhotoshopHeader);

}  // namespace zv
