// The EXIF reader and the rewrite over the public EXIF samples, with exiftool as the oracle.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "metadata/exifReader.h"
#include "support_exif.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Gives the sorted paths of every regular file below exif/<sub> whose extension equals ext
// exactly, dot and case included, so ".jpg" passes over "a.JPG". An unset data root or an absent
// folder gives an empty list, which the tests turn into a skip.
std::vector<std::string> samples(const std::string& sub, const std::string& ext) {
    std::vector<std::string> out;
    const std::string root = test::TestDataDir();
    if (root.empty() || !fs::is_directory(root + "/exif/" + sub)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root + "/exif/" + sub))
        if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path().string());
    // Directory iteration has no defined order; sorting keeps the file order, and with it the
    // numbering of the copies, the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

// Text values compared without the NULs (shown as ".") and blanks that pad them.
std::string unpadded(std::string s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    // A dot that really belongs to the text goes too ("Co. " becomes "Co"), so make and model pass
    // through here on both sides of their comparison.
    return s;
}

// Asks exiftool about all files in one run, then reads each file with TimgData and compares field
// by field. Row i of the table belongs to files[i].
TEST(ExifSamples, JpegFieldsMatchExiftool) {
    ZV_REQUIRE_TOOL("exiftool");
    const std::vector<std::string> files = samples("jpg", ".jpg");
    if (files.empty()) GTEST_SKIP() << "EXIF samples are absent";
    test::TempDir dir;
    // These are column numbers of the table below, so the order must follow its tag list. kIfd1 is
    // the first of three neighbouring columns: 7, 8 and 9.
    enum { kOrder, kMake, kModel, kOrientation, kOriginal, kModify, kWidth, kIfd1 };
    // IFD1 is there when any of its usual entries is.
    const auto table =
        test::ExifToolTable(dir, files,
                            {"ExifByteOrder", "Make", "Model", "Orientation", "DateTimeOriginal", "ModifyDate",
                             "ExifImageWidth", "IFD1:Compression", "IFD1:ThumbnailOffset", "IFD1:StripOffsets"},
                            true);
    // A missing row would shift or overrun table[i], so the test stops here instead of comparing
    // the wrong files.
    ASSERT_EQ(table.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& f = files[i];
        const std::vector<std::string>& want = table[i];
        SCOPED_TRACE(f);
        // Absent tags arrive as empty cells, so an empty byte order means that exiftool found no
        // EXIF block.
        const bool hasExif = !want[kOrder].empty();
        TimgData d(255);
        // The result is kept for later: it is only required to be true for files with EXIF, while
        // the segment check applies to every file.
        const bool read = d.ReadMetadata(f);
        // The XMP-only samples must not pass for EXIF.
        EXPECT_EQ(d.HasExifSegment(), hasExif);
        if (!hasExif) continue;
        ASSERT_TRUE(read) << d.ErrorText;
        const TImageInfo& x = *d.ExifInfo;
        EXPECT_EQ(unpadded(x.CameraMake), unpadded(want[kMake]));
        // The expected model is cut to 40 characters after its padding is removed, so a
        // 50-character model is compared by its first 40.
        EXPECT_EQ(unpadded(x.CameraModel), unpadded(want[kModel]).substr(0, 40));
        // The table is numeric, so orientation comes as a number such as "6"; a file without the
        // tag must read as 0.
        EXPECT_EQ(x.Orientation, want[kOrientation].empty() ? 0 : std::stod(want[kOrientation]));
        // The original date wins over the modify date; when both are absent, DateTime must be
        // empty.
        EXPECT_EQ(unpadded(x.DateTime), want[kOriginal].empty() ? want[kModify] : want[kOriginal]);
        // std::stoi throws on empty text, so files without this tag skip the width check.
        if (!want[kWidth].empty()) {
            EXPECT_EQ(x.Width, std::stoi(want[kWidth]));
        }
        // The joined text is empty only when all three cells are, so one entry of IFD1 is enough
        // to expect a thumbnail.
        EXPECT_EQ(x.HasThumbnail(), !(want[kIfd1] + want[kIfd1 + 1] + want[kIfd1 + 2]).empty());
    }
}

// Records image data, decodability and tags of copies, rewrites them, and compares the same facts
// afterwards.
TEST(ExifSamples, RewriteKeepsTagsAndImageData) {
    ZV_REQUIRE_TOOL("exiftool");
    ZV_REQUIRE_TOOL("djpeg");
    const std::vector<std::string> files = samples("jpg", ".jpg");
    if (files.empty()) GTEST_SKIP() << "EXIF samples are absent";
    test::TempDir dir;
    std::vector<std::string> copies;
    std::vector<std::vector<uint8_t>> before;
    std::vector<bool> decoded;
    for (size_t i = 0; i < files.size(); ++i) {
        // The rewrite works in place, so it gets copies. The index in the name keeps samples of
        // equal name from different folders apart.
        copies.push_back(dir.file("copy" + std::to_string(i) + ".jpg"));
        before.push_back(test::ReadFile(files[i]));
        test::WriteFile(copies.back(), before.back());
        // A sample need not decode without complaint; what counts later is that the answer stays
        // the same.
        decoded.push_back(test::Decodes(copies.back()));
    }
    const std::vector<std::string> tags = {"ExifByteOrder",
                                           "Make",
                                           "Model",
                                           "DateTimeOriginal",
                                           "Orientation",
                                           "GPSLatitude",
                                           "ExposureTime",
                                           "MakerNoteVersion",
                                           "Warning",
                                           "IFD1:Compression",
                                           "IFD1:ThumbnailOffset",
                                           "IFD1:StripOffsets"};
    // Positions in tags: columns 0 to 7 must stay equal, 8 is compared by its own rule, and 9 to
    // 11 describe the thumbnail directory.
    const size_t kWarning = 8, kIfd1 = 9;
    // Both tables go through the same output file in dir, so this one is taken completely into
    // memory before the second run replaces it.
    const auto was = test::ExifToolTable(dir, copies, tags, true);
    ASSERT_EQ(was.size(), files.size());

    for (const std::string& c : copies) test::RewriteAsViewer(c);

    const auto now = test::ExifToolTable(dir, copies, tags, true);
    ASSERT_EQ(now.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(test::ImageData(test::ReadFile(copies[i])), test::ImageData(before[i]));
        EXPECT_EQ(test::Decodes(copies[i]), decoded[i]);
        for (size_t t = 0; t < kWarning; ++t) EXPECT_EQ(now[i][t], was[i][t]) << tags[t];
        // Only a file with EXIF data is rewritten; its thumbnail directory is gone, and it has no
        // complaint that the original did not have.
        if (!was[i][0].empty()) {
            EXPECT_EQ(now[i][kIfd1] + now[i][kIfd1 + 1] + now[i][kIfd1 + 2], "");
        }
        if (!now[i][kWarning].empty()) {
            // A warning that disappears is accepted; a new or different one fails.
            EXPECT_EQ(now[i][kWarning], was[i][kWarning]);
        }
    }
}

// Little-endian TIFF files must be read with the size exiftool reports, and files of the other
// byte order must be refused.
TEST(ExifSamples, TiffFiles) {
    ZV_REQUIRE_TOOL("exiftool");
    const std::vector<std::string> files = samples("tiff", ".tiff");
    if (files.empty()) GTEST_SKIP() << "EXIF samples are absent";
    test::TempDir dir;
    const auto table = test::ExifToolTable(dir, files, {"ImageWidth", "ImageHeight"}, true);
    ASSERT_EQ(table.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& f = files[i];
        SCOPED_TRACE(f);
        const std::vector<uint8_t> head = test::ReadFile(f);
        const bool littleEndian = head.size() > 2 && head[0] == 'I' && head[1] == 'I';
        TimgData d(255);
        EXPECT_EQ(d.ReadMetadata(f), littleEndian) << d.ErrorText;
        if (!littleEndian) continue;
        // The checks below dereference ExifInfo, so a null one has to end the test here.
        ASSERT_TRUE(d.ExifInfo);
        EXPECT_TRUE(d.ExifInfo->IsTiff);
        EXPECT_FALSE(d.ExifInfo->HasThumbnail());
        EXPECT_EQ(d.ExifInfo->Width, std::stoi(table[i][0]));
        EXPECT_EQ(d.ExifInfo->Height, std::stoi(table[i][1]));
    }
}

}  // namespace
}  // namespace zv
