#pragma once
// TPXTagsHandler: one image file directory kept as a self-contained little-endian block, the way the
// parameter record holds the EXIF maker note (tag 37500): a 16-bit entry count, 12-byte entries, then
// the values that do not fit in an entry, with offsets counted from the start of Data.

#include <cstdint>
#include <vector>

#include "imageio/tiffdir.h"
#include "platform/classes/streams.h"

namespace zv {

class TPXTagsHandler {
public:
    TPXTagsHandler() = default;
    TPXTagsHandler(const TPXTagsHandler&) = delete;
    TPXTagsHandler& operator=(const TPXTagsHandler&) = delete;

    // Re-reads the entry table from Data: nothing is listed while Data is empty; a table cut short by
    // the end of Data lists its whole entries only.
    void ReadDirectory();
    int32_t EntryCount() const { return int32_t(Entries.size()); }
    // A reader over Data for the TIFF directory getters (tiffdir.h).
    TTIFFDirReader Reader();

    TMemoryStream Data;
    bool LittleEndian = true;
    std::vector<TTIFFDirEntry> Entries;
    int64_t Base = 0;
};

}  // namespace zv
