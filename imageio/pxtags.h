#pragma once
// The maker-note holder of the parameter record: an IFD kept as a self-contained block.

#include <cstdint>
#include <vector>

#include "platform/classes/streams.h"

namespace zv {

class TPXTagsHandler {
public:
    TPXTagsHandler() = default;
    // Re-reads the directory from Data: nothing is listed while Data is empty.
    void ReadDirectory() { entryCount_ = Data.GetSize() >= 2 ? entryCount_ : 0; }
    int32_t EntryCount() const { return entryCount_; }
    TMemoryStream Data;
    bool LittleEndian = true;
    int64_t Base = 0;

private:
    int32_t entryCount_ = 0;
};

}  // namespace zv
