/*
 * Decodes the little-endian TIFF directory in Data, a 16-bit count and then the entries, into
 * Entries, which Reader passes on, so ReadDirectory has to run first.
 */
#include "imageio/pxtags.h"

#include <algorithm>

namespace zv {

void TPXTagsHandler::ReadDirectory() {
    Entries.clear();
    const int64_t size = Data.GetSize();
    if (size < 2) return;
    const TTiffByteReader bytes(Data.Memory(), uint64_t(size), true);
    std::vector<TTiffWalkEntry> found;
    TTiffDirWalker::DecodeEntries(bytes, 2, bytes.U16(0), 0, found);
    Entries.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) Entries[i] = found[i].Entry;
}

TTIFFDirReader TPXTagsHandler::Reader() {
    TTIFFDirReader r;
    r.LittleEndian = true;
    // The reader points at Data itself, so this handler must outlive it.
    r.Stream = &Data;
    r.Entries = Entries;
    r.EntryCount = uint16_t(Entries.size());
    r.BaseOffset = Base;
    return r;
}

}  // namespace zv
