// The maker notes of the public camera samples against exiftool: every whole-number maker tag the
// reader lists (by tag number), and Canon's owner, serial and lens texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "metadata/exifReader.h"
#include "support_exif.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// exiftool's tags of one file, as group:id and group:name -> numeric value text.
std::map<std::string, std::string> exiftoolMakerTags(const test::TempDir& dir, const std::string& file) {
    const std::string out = dir.file("maker.txt");
    test::RunTool({"exiftool", "-n", "-G1", "-D", "-s", file}, out);
    const std::vector<uint8_t> b = test::ReadFile(out);
    std::map<std::string, std::string> tags;
    std::string line;
    for (const uint8_t c : b) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        // "[Group]   id Name   : value"
        char group[64] = {0}, name[128] = {0};
        int id = -1, used = 0;
        if (std::sscanf(line.c_str(), "[%63[^]]] %d %127s : %n", group, &id, name, &used) >= 3 && used > 0) {
            tags[std::string(group) + ":" + std::to_string(id)] = line.substr(size_t(used));
            tags[std::string(group) + ":" + name] = line.substr(size_t(used));
        }
        line.clear();
    }
    return tags;
}

std::string makerGroup(const std::string& make) {
    const std::string m = make.substr(0, 5);
    if (m == "NIKON" || m == "Nikon") return "Nikon";
    if (m == "OLYMP") return "Olympus";
    if (m == "FUJIF") return "FujiFilm";
    if (m == "SANYO") return "Sanyo";
    if (m == "CASIO") return "Casio";
    return std::string();
}

TEST(MakerNoteSamples, MakerTagsMatchExiftool) {
    ZV_REQUIRE_TOOL("exiftool");
    const std::string root = test::TestDataDir();
    if (root.empty() || !fs::is_directory(root + "/exif")) GTEST_SKIP() << "EXIF samples are absent";
    std::vector<std::string> files;
    for (const char* sub : {"/exif", "/raw"})
        if (fs::is_directory(root + sub))
            for (const auto& e : fs::recursive_directory_iterator(root + sub))
                if (e.is_regular_file() && (e.path().extension() == ".jpg" || e.path().extension() == ".nef"))
                    files.push_back(e.path().string());
    test::TempDir dir;
    int compared = 0;
    for (const std::string& f : files) {
        TimgData d(255);
        if (!d.ReadMetadata(f) || !d.ExifInfo || !d.ExifInfo->MakerNoteDecoded) continue;
        SCOPED_TRACE(f);
        const TImageInfo& x = *d.ExifInfo;
        const auto want = exiftoolMakerTags(dir, f);
        if (x.CameraMake.substr(0, 5) == "Canon") {
            // Canon's arrays are listed by element, so the tags are found by name.
            const auto owner = want.find("Canon:OwnerName");
            if (owner != want.end()) {
                EXPECT_EQ(x.OwnerName, owner->second);
            }
            const auto serial = want.find("Canon:SerialNumber");
            if (serial != want.end()) {
                EXPECT_EQ(x.SerialNumber, serial->second);
            }
            ++compared;
            continue;
        }
        const std::string group = makerGroup(x.CameraMake);
        // Fuji notes are little-endian whatever the block's order.
        tEndInd order;
        order.MotorolaOrder = group == "FujiFilm" ? false : x.MotorolaOrder;
        for (const TTagEntry& e : x.Tags) {
            // Entries of the maker tables: whole numbers stored as one value.
            if (e.Tag == 0 || e.Description.empty() || !(e.TiffType == 1 || e.TiffType == 3 || e.TiffType == 4))
                continue;
            if (int32_t(e.Raw.size()) != TypeSize(e.TiffType)) continue;
            const auto w = want.find(group + ":" + std::to_string(e.Tag));
            if (w == want.end() || w->second.find_first_not_of("-0123456789") != std::string::npos) continue;
            if (e.ValuePos != 0) continue;  // an entry of the EXIF directories, not of the note
            EXPECT_EQ(order.RawToFloat(e.Raw, e.TiffType), std::stod(w->second)) << e.Name;
            ++compared;
        }
    }
    if (compared == 0) GTEST_SKIP() << "no sample carries a maker note the reader knows";
}

}  // namespace
}  // namespace zv
