/*
 * Decodes TIFF directories within fixed budgets. ReadDirectory enters an offset, charges its entry
 * count, decodes the records and reports the link to the next directory. The visited set and
 * remaining budgets last across calls, so a loop ends in a refusal.
 */
#include <algorithm>

#include "imageio/tiffdir.h"

namespace zv {

bool TTiffDirWalker::Visited(int64_t pos) const {
    return visited_.count(pos) != 0;
}

bool TTiffDirWalker::Enter(int64_t pos) {
    // The budget is tested first, so an offset refused for lack of it is not marked as visited.
    if (directoriesLeft_ <= 0 || !visited_.insert(pos).second) return false;
    --directoriesLeft_;
    return true;
}

bool TTiffDirWalker::TakeEntries(int64_t count) {
    if (count < 0 || count > entriesLeft_) return false;
    entriesLeft_ -= count;
    return true;
}

void TTiffDirWalker::DecodeEntries(const TTiffByteReader& bytes, uint64_t pos, uint32_t count, int64_t base,
                                   std::vector<TTiffWalkEntry>& out) {
    out.clear();
    if (!bytes.Has(pos, 0)) return;
    // Only whole records are decoded: 30 bytes left give 2, even if the directory declares 5.
    const uint64_t whole = std::min<uint64_t>(count, (bytes.Size() - pos) / 12);
    out.resize(size_t(whole));
    for (uint64_t i = 0; i < whole; ++i) {
        const uint64_t e = pos + 12 * i;
        TTiffWalkEntry& w = out[size_t(i)];
        w.Entry = {bytes.U16(e), bytes.U16(e + 2), bytes.U32(e + 4), bytes.U32(e + 8)};
        w.EntryPos = e;
        w.ByteCount = uint64_t(w.Entry.Count) * uint64_t(TiffTypeSize(w.Entry.DataType));
        // Three SHORTs make 6 bytes, so the field is an offset from base; two fit in place.
        w.ValuePos = w.ByteCount > 4 ? base + int64_t(w.Entry.Value) : int64_t(e + 8);
        w.Inside = w.ValuePos >= 0 && bytes.Has(uint64_t(w.ValuePos), w.ByteCount);
    }
}

bool TTiffDirWalker::ReadDirectory(const TTiffByteReader& bytes, uint64_t pos, int64_t base,
                                   std::vector<TTiffWalkEntry>& entries, uint32_t* next) {
    entries.clear();
    if (next) *next = 0;
    if (!bytes.Has(pos, 2) || !Enter(int64_t(pos))) return false;
    const uint16_t count = bytes.U16(pos);
    if (!TakeEntries(count)) return false;
    DecodeEntries(bytes, pos + 2, count, base, entries);
    const uint64_t link = pos + 2 + 12 * uint64_t(count);
    if (next && bytes.Has(link, 4)) *next = bytes.U32(link);
    return true;
}

}  // namespace zv
