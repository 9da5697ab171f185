/*
 * Makes tagged JPEG fixtures, queries exiftool and djpeg about files, and assembles EXIF blocks
 * byte by byte. The tool helpers send output to a file and read it back, so the calling tests
 * compare plain strings. ImageData and RewriteAsViewer serve rewrite tests: one cuts out the part
 * that must survive, the other performs the rewrite. TiffBuilder appends to a single byte string
 * in a fixed byte order; each Add call returns the offset that a later entry or patch can refer
 * to, and Jpeg wraps the result in marker segments.
 */
#include "support_exif.h"

#include <fstream>

#include "imageio/jpegmarkers.h"
#include "metadata/exifReader.h"

namespace zv::test {

std::string MakeTaggedJpeg(const TempDir& dir, const std::string& name, const std::vector<std::string>& args,
                           bool thumbnail) {
    const std::string file = dir.file(name);
    // The fixed seed makes the same picture on each call; the thumbnail uses another seed and so
    // shows a different one.
    if (RunTool({"convert", "-size", "320x240", "-seed", "7", "plasma:fractal", "-quality", "90", file}) != 0)
        return std::string();
    std::vector<std::string> argv = {"exiftool", "-q", "-q", "-overwrite_original"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (thumbnail) {
        const std::string thumb = dir.file(name + ".thumb.jpg");
        if (RunTool({"convert", "-size", "160x120", "-seed", "3", "plasma:fractal", "-quality", "95", thumb}) != 0)
            return std::string();
        // With "<=" exiftool takes the tag's value from the contents of the named file, so the
        // thumbnail must exist before the tagging run.
        argv.push_back("-ThumbnailImage<=" + thumb);
    }
    argv.push_back(file);
    return RunTool(argv) == 0 ? file : std::string();
}

std::string ExifToolValue(const std::string& file, const std::string& tag, bool numeric) {
    // The output lies beside the queried file, and each further query of that file overwrites it.
    const std::string out = file + ".exiftool.txt";
    std::vector<std::string> argv = {"exiftool", "-s", "-s", "-s"};
    if (numeric) argv.push_back("-n");
    argv.push_back("-" + tag);
    argv.push_back(file);
    RunTool(argv, out);
    const std::vector<uint8_t> b = ReadFile(out);
    std::string s(b.begin(), b.end());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::vector<std::vector<std::string>> ExifToolTable(const TempDir& dir, const std::vector<std::string>& files,
                                                    const std::vector<std::string>& tags, bool numeric) {
    std::vector<std::vector<std::string>> rows;
    // Without files there are no rows, and the tool is not run.
    if (files.empty()) return rows;
    // -T prints one tab-separated line per file, and -f prints "-" for an absent tag, which keeps
    // the columns in step with tags.
    std::vector<std::string> argv = {"exiftool", "-T", "-f"};
    if (numeric) argv.push_back("-n");
    for (const std::string& t : tags) argv.push_back("-" + t);
    argv.insert(argv.end(), files.begin(), files.end());
    const std::string out = dir.file("exiftool-table.txt");
    RunTool(argv, out);
    const std::vector<uint8_t> b = ReadFile(out);
    std::string line;
    // Splits the collected line into a row: "MM", tab, "-", tab, "D70" becomes {"MM", "", "D70"}.
    // A value that is itself "-" also counts as absent.
    const auto endLine = [&] {
        std::vector<std::string> row;
        size_t start = 0;
        while (true) {
            const size_t tab = line.find('\t', start);
            const std::string cell = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            row.push_back(cell == "-" ? std::string() : cell);
            // The last cell has no tab after it, so the loop ends only after storing it.
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(row);
        line.clear();
    };
    for (const uint8_t c : b) {
        if (c == '\n')
            endLine();
        else
            line += static_cast<char>(c);
    }
    return rows;
}

std::vector<uint8_t> ImageData(const std::vector<uint8_t>& j) {
    TJpegSegmentWalk walk(j);
    // Starts behind the two SOI bytes, which is also the answer if the walk finds no segment.
    size_t pos = 2;
    for (TJpegSegment s; walk.Next(s);) {
        // Fill bytes ahead of the marker count as image data. If only APPn and COM segments are
        // found, pos stays at the end of the last one.
        pos = size_t(s.Start - s.FillBytes);
        if (!((s.Marker >= kJpegAPP0 && s.Marker <= 0xEF) || s.Marker == kJpegCOM)) break;
        pos = size_t(s.End());
    }
    return pos < j.size() ? std::vector<uint8_t>(j.begin() + static_cast<long>(pos), j.end()) : std::vector<uint8_t>();
}

bool Decodes(const std::string& file) {
    const std::string err = file + ".djpeg.err";
    // Both a zero exit code and an empty error file are required, so a mere warning also counts as
    // a failure.
    const int rc = RunShell("djpeg -outfile /dev/null '" + file + "' 2>'" + err + "'");
    return rc == 0 && ReadFile(err).empty();
}

void RewriteAsViewer(const std::string& file) {
    TimgData d(255);
    // Files without an EXIF segment, unreadable ones and TIFF files return here and stay
    // untouched.
    if (!d.ReadMetadata(file) || !d.HasExifSegment() || d.ExifInfo->IsTiff) return;
    if (d.ExifInfo->HasThumbnail()) d.ExifInfo->RemoveThumbnail();
    d.ExifInfo->ReadThumbnailIfd();
    // Comes last, so that the file is written after the thumbnail has been removed from the block.
    d.RewriteJpegWithMetadata(file);
}

// 0x1234 becomes 12 34 in Motorola order and 34 12 otherwise.
void TiffBuilder::put16(uint16_t v) {
    if (mm_) {
        bytes_ += static_cast<char>(v >> 8);
        bytes_ += static_cast<char>(v & 0xFF);
    } else {
        bytes_ += static_cast<char>(v & 0xFF);
        bytes_ += static_cast<char>(v >> 8);
    }
}

// The order of the halves and the order within each half both follow mm_: 0x11223344 becomes 11 22
// 33 44 or 44 33 22 11.
void TiffBuilder::put32(uint32_t v) {
    if (mm_) {
        put16(static_cast<uint16_t>(v >> 16));
        put16(static_cast<uint16_t>(v & 0xFFFF));
    } else {
        put16(static_cast<uint16_t>(v & 0xFFFF));
        put16(static_cast<uint16_t>(v >> 16));
    }
}

// Takes 2 + 12 * entries + 4 bytes, so two entries need 30. Entries are written in the order
// given, without sorting. The constructor's header points to offset 8, so the first directory
// belongs there, before any AddBytes. The value field is written as a whole 32-bit number, which
// is why a SHORT has to go through Short().
uint32_t TiffBuilder::AddIfd(const std::vector<Entry>& entries, uint32_t next) {
    const uint32_t at = Size();
    put16(static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put32(e.value);
    }
    put32(next);
    return at;
}

// Nothing is padded: after 5 bytes added at offset 8, the next item starts at 13.
uint32_t TiffBuilder::AddBytes(const std::string& b) {
    const uint32_t at = Size();
    bytes_ += b;
    return at;
}

// Cuts the block at offset, appends the value with put32 and puts the tail back, so the size and
// all other offsets stay. The four bytes must already exist; this lets a link be filled in once
// its target's offset is known.
void TiffBuilder::Put32At(uint32_t offset, uint32_t v) {
    std::string saved = bytes_.substr(offset + 4);
    bytes_.resize(offset);
    put32(v);
    bytes_ += saved;
}

void TiffBuilder::Put16At(uint32_t offset, uint16_t v) {
    std::string saved = bytes_.substr(offset + 2);
    bytes_.resize(offset);
    put16(v);
    bytes_ += saved;
}

std::string TiffBuilder::Rational(uint32_t n, uint32_t d) const {
    std::string s;
    // The shifts run 24, 16, 8, 0 in Motorola order and 0, 8, 16, 24 otherwise, so 1/2 becomes 00
    // 00 00 01 00 00 00 02 in the former.
    for (const uint32_t v : {n, d})
        for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (mm_ ? 24 - 8 * i : 8 * i));
    return s;
}

std::string Segment(uint8_t marker, const std::string& payload) {
    // The length counts its own two bytes but not the marker: a 6-byte payload gives 00 08. It has
    // 16 bits, so a payload may have at most 65533 bytes.
    const size_t n = payload.size() + 2;
    std::string s;
    s += '\xFF';
    s += static_cast<char>(marker);
    s += static_cast<char>(n >> 8);
    s += static_cast<char>(n & 0xFF);
    return s + payload;
}

std::string TiffBuilder::Jpeg() const {
    std::string j("\xFF\xD8", 2);
    // The explicit lengths here keep the NULs inside the literals. The block's offset 0 lands at
    // byte 12 of the file: SOI 2, marker 2, length 2, identifier 6.
    j += Segment(0xE1, std::string("Exif\0\0", 6) + bytes_);
    // A frame header of 16x8 pixels, one component, then a scan header: enough for the readers.
    j += Segment(0xC0, std::string("\x08\x00\x08\x00\x10\x01\x01\x11\x00", 9));
    j += Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    // Two bytes stand in as scan data before EOI. There are no quantization or Huffman tables, so
    // the file suits segment parsing, not decoding.
    j += std::string("\x12\x34\xFF\xD9", 4);
    return j;
}

}  // namespace zv::test
