#include "imageio/pxtags.h"

#include <algorithm>

namespace zv {

void TPXTagsHandler::ReadDirectory() {
    Entries.clear();
    const int64_t size = Data.GetSize();
    if (size < 2) return;
    const uint8_t* p = Data.Memory();
    const int64_t count = Load16(p, true);
    const int64_t whole = std::min<int64_t>(count, (size - 2) / 12);
    Entries.resize(size_t(whole));
    for (int64_t i = 0; i < whole; ++i) {
        const uint8_t* e = p + 2 + i * 12;
        Entries[size_t(i)] = {Load16(e, true), Load16(e + 2, true), Load32(e + 4, true), Load32(e + 8, true)};
    }
}

TTIFFDirReader TPXTagsHandler::Reader() {
    TTIFFDirReader r;
    r.LittleEndian = true;
    r.Stream = &Data;
    r.Entries = Entries;
    r.EntryCount = uint16_t(Entries.size());
    r.BaseOffset = Base;
    return r;
}

}  // namespace zv
