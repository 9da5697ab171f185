// Maker notes: a synthetic note for each maker the reader knows, built with that maker's layout
// and offset base inside an EXIF block; damaged notes; two threads reading at once.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "metadata/exifReader.h"
#include "metadata/makerNotes.h"
#include "platform/classes/streams.h"
#include "support_exif.h"

namespace zv {
namespace {

using test::TiffBuilder;

std::string le16(uint16_t v) {
    return std::string{char(v & 0xFF), char(v >> 8)};
}
std::string le32(uint32_t v) {
    return le16(uint16_t(v)) + le16(uint16_t(v >> 16));
}
std::string be16(uint16_t v) {
    return std::string{char(v >> 8), char(v & 0xFF)};
}
std::string be32(uint32_t v) {
    return be16(uint16_t(v >> 16)) + be16(uint16_t(v));
}

// One maker directory of entries (tag, type, count, value field given as 4 bytes in file order).
struct NoteEntry {
    uint16_t tag, type;
    uint32_t count;
    // Values shorter than four bytes must be padded by the caller, as in be16(2) + be16(0); a
    // shorter string would shift all the entries after it.
    std::string field;  // 4 bytes
};
// Lays out a directory as a 2-byte count, 12 bytes for each entry and a zero link to the next
// directory. Its size is therefore 2 + 12 * n + 4, the sum the notes below use to place the data
// that follows it.
std::string directory(bool motorola, const std::vector<NoteEntry>& entries) {
    const auto u16 = motorola ? be16 : le16;
    const auto u32 = motorola ? be32 : le32;
    std::string d = u16(uint16_t(entries.size()));
    for (const NoteEntry& e : entries) d += u16(e.tag) + u16(e.type) + u32(e.count) + e.field;
    return d + u32(0);
}

// An EXIF JPEG whose EXIF directory holds ExifVersion and the maker note; the note is made by
// build, which gets the TIFF offset the note will start at.
std::string exifJpeg(bool motorola, const std::string& make, const std::string& model, const std::string& version,
                     const std::function<std::string(uint32_t)>& build) {
    TiffBuilder b(motorola);
    const uint32_t makeAt = b.AddBytes(make + std::string(1, '\0'));
    const uint32_t modelAt = b.AddBytes(model + std::string(1, '\0'));
    // The EXIF directory goes at a known place: after IFD0 (3 entries: 2 + 36 + 4 bytes).
    const uint32_t ifd0 = b.Size();
    // Both offsets are worked out before anything is written there, because IFD0 must point at the
    // EXIF directory and that one at the note. The two AddIfd calls have to keep this order and
    // these entry counts, or the pointers go astray.
    const uint32_t exifAt = ifd0 + 2 + 3 * 12 + 4;
    const uint32_t noteAt = exifAt + 2 + 2 * 12 + 4;
    // The note is built ahead of the directories: it needs its own offset, and tag 37500 needs its
    // size.
    const std::string note = build(noteAt);
    b.AddIfd({{271, 2, uint32_t(make.size() + 1), makeAt},
              {272, 2, uint32_t(model.size() + 1), modelAt},
              {34665, 4, 1, exifAt}});
    // The four version characters travel as one number, packed so that they come out in reading
    // order once stored in the block's byte order. "0210" is 0x30323130 in a Motorola block and
    // 0x30313230 in an Intel one.
    uint32_t versionField = 0;
    for (size_t i = 0; i < 4 && i < version.size(); ++i)
        versionField |= uint32_t(uint8_t(version[i])) << (motorola ? 24 - 8 * i : 8 * i);
    b.AddIfd({{36864, 7, 4, versionField}, {37500, 7, uint32_t(note.size()), noteAt}});
    // Confirms the offset computed above; if a directory changed size, notes with TIFF-based
    // offsets would point at the wrong bytes.
    EXPECT_EQ(b.AddBytes(note), noteAt);
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, which here starts
    // behind the make and model texts and not right after the header.
    b.Put32At(4, ifd0);
    return b.Jpeg();
}

std::unique_ptr<TimgData> readJpeg(const std::string& jpeg) {
    auto d = std::make_unique<TimgData>(255);
    TBytesStream s(reinterpret_cast<const uint8_t*>(jpeg.data()), int64_t(jpeg.size()));
    d->ReadJpegSegments(s);
    return d;
}

std::string tagValue(const TImageInfo& x, const std::string& name) {
    std::string v;
    x.GetTagValue(name, v);
    return v;
}

// One maker's note and what the reader must make of it. The note is a function because some
// layouts count offsets from the TIFF header and need to know where they start, while others
// ignore the argument. The trace line is searched for within the whole trace, so further lines
// around it do no harm.
struct MakerCase {
    const char* what;
    bool motorola;
    const char* make;
    const char* model;
    const char* version;
    std::function<std::string(uint32_t)> note;  // from the note's TIFF offset
    const char* name;                           // a tag-list entry the note gives
    const char* value;                          // its value text
    const char* traceLine;                      // a line of MakerNoteTrace
};

TEST(MakerNotes, EachMakersLayoutAndOffsetBase) {
    const MakerCase cases[] = {
        {"Nikon type 3: own TIFF header, offsets from it", false, "NIKON CORPORATION", "NIKON D70", "0220",
         [](uint32_t) {
             // Lens information: four rationals behind the directory, at header offset 8 + 2 + 12 + 4.
             std::string n = std::string("Nikon\0\x02\x10\0\0", 10) + "II*" + std::string(1, '\0') + le32(8);
             // Offsets count from the note's own "II*" header, not from its 10-byte "Nikon"
             // prefix: the four rationals start at 26, whatever place the note has in the file.
             n += directory(false, {{132, 5, 4, le32(8 + 18)}});
             n += le32(18) + le32(1) + le32(70) + le32(1) + le32(35) + le32(10) + le32(45) + le32(10);
             return n;
         },
         "LensInformation", "18/1, 70/1, 35/10, 45/10", "Lens information = 18.0-70.0mm F3.5-F4.5"},
        {"Nikon type 1: values at TIFF offsets", true, "NIKON", "E900", "0210",
         [](uint32_t at) {
             // The text lies behind the 8-byte prefix and a directory of two entries, so at the
             // note's start plus 38. It is 8 bytes with its NUL, too long for the 4-byte value
             // field.
             const uint32_t text = at + 8 + 2 + 2 * 12 + 4;
             return std::string("Nikon\0\x01\0", 8) +
                    directory(true, {{3, 3, 1, be16(2) + be16(0)}, {8, 2, 8, be32(text)}}) + "AF-S   " +
                    std::string(1, '\0');
         },
         "Quality", "Vga Normal", "Focus = \"AF-S   \""},
        {"Olympus", false, "OLYMPUS OPTICAL CO.,LTD", "C960Z", "0210",
         [](uint32_t at) {
             const uint32_t text = at + 8 + 2 + 2 * 12 + 4;
             return std::string("OLYMP\0\x01\0", 8) +
                    directory(false, {{513, 3, 1, le16(2) + le16(0)}, {519, 2, 8, le32(text)}}) + "FW-1.23" +
                    std::string(1, '\0');
         },
         "JpegQual", "HQ", "Firmware = \"FW-1.23\""},
        {"Casio QVC", true, "CASIO COMPUTER CO.,LTD.", "EX-Z3", "0220",
         [](uint32_t) {
             return std::string("QVC\0\0\0", 6) + directory(true, {{8, 3, 1, be16(1) + be16(0)}});
         },
         "Quality", "Fine", "Quality = Fine"},
        {"Casio type 1", false, "CASIO", "QV-3000", "0210",
         [](uint32_t) {
             // This layout has no prefix; the directory starts at the first byte of the note.
             return directory(false, {{2, 3, 1, le16(3) + le16(0)}});
         },
         "Quality", "Fine", "Quality = Fine"},
        {"Fuji: little-endian in a big-endian block, offsets from the note", true, "FUJIFILM", "FinePix40i", "0210",
         [](uint32_t) {
             // The number after the name is the directory's offset from the start of the note, 8 +
             // 4 = 12. The text offset has the same base, 12 + 30 = 42, so the argument is not
             // needed.
             return std::string("FUJIFILM") + le32(12) +
                    directory(false, {{4097, 3, 1, le16(3) + le16(0)}, {4096, 2, 8, le32(12 + 2 + 2 * 12 + 4)}}) +
                    "NORMAL " + std::string(1, '\0');
         },
         "Sharpness", "Normal", "Quality = \"NORMAL \""},
        {"Canon", false, "Canon", "Canon DIGITAL IXUS", "0210",
         [](uint32_t at) {
             // The 26 camera-setting words take 52 bytes behind the three-entry directory, and the
             // owner's name follows them at settings + 52. The serial number is a single LONG and
             // fits in its value field.
             const uint32_t settings = at + 2 + 3 * 12 + 4;
             std::string words;
             // Words 23 and 24 are the long and short focal lengths, and word 25 is the number of
             // units per millimetre. Word 1 set to 2 gives the "Macro mode = Normal" line.
             for (int i = 0; i < 26; ++i) words += le16(i == 23 ? 70 : i == 24 ? 18 : i == 25 ? 1 : i == 1 ? 2 : 0);
             return directory(
                        false,
                        {{1, 3, 26, le32(settings)}, {9, 2, 10, le32(settings + 52)}, {12, 4, 1, le32(1234567)}}) +
                    words + "Ann Owner" + std::string(1, '\0');
         },
         "CameraSerialNumber", "1234567", "Macro mode = Normal"},
        {"Seiko", false, "SEIKO EPSON CORP.", "PhotoPC 3000Z", "0210",
         [](uint32_t) {
             return std::string("EPSON\0\x01\0", 8) + directory(false, {{513, 3, 1, le16(2) + le16(0)}});
         },
         "JpegQuality", "2", "JpegQuality = 2"},
        {"Sanyo", true, "SANYO Electric Co.,Ltd.", "SR6", "0210",
         [](uint32_t) {
             return std::string("SANYO\0\x01\0", 8) + directory(true, {{516, 3, 1, be16(3) + be16(0)}});
         },
         "DigiZoom", "3", "DigiZoom = 3"},
        {"Minolta", true, "MINOLTA CO.,LTD", "DiMAGE 7", "0220",
         [](uint32_t at) {
             // Eight bytes do not fit in the value field, so they sit behind the one-entry
             // directory, 2 + 12 + 4 = 18 bytes into the note.
             return directory(true, {{3584, 7, 8, be32(at + 2 + 12 + 4)}}) + std::string("PrintIM1");
         },
         "PIMdata", "\"PrintIM1\"", "PIMdata = \"PrintIM1\""},
    };
    for (const MakerCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = readJpeg(exifJpeg(c.motorola, c.make, c.model, c.version, c.note));
        // An assertion, not an expectation, because the next line dereferences the pointer.
        ASSERT_TRUE(d->ExifInfo);
        const TImageInfo& x = *d->ExifInfo;
        EXPECT_TRUE(x.MakerNoteDecoded);
        EXPECT_EQ(x.MotorolaOrder, c.motorola);  // a Fuji note leaves the block's order as it was
        EXPECT_EQ(tagValue(x, c.name), c.value) << x.MakerNoteTrace;
        EXPECT_NE(x.MakerNoteTrace.find(c.traceLine), std::string::npos) << x.MakerNoteTrace;
    }
}

TEST(MakerNotes, CanonGivesLensOwnerAndSerialWithDerivedEntries) {
    const auto d = readJpeg(exifJpeg(false, "Canon", "Canon EOS", "0220", [](uint32_t at) {
        const uint32_t settings = at + 2 + 3 * 12 + 4;
        std::string words;
        // With 10 units per millimetre, 700 and 180 become 70.0 and 18.0. With 1 unit the text has
        // no decimals, as the "18-70mm" of the thread test shows.
        for (int i = 0; i < 26; ++i) words += le16(i == 23 ? 700 : i == 24 ? 180 : i == 25 ? 10 : 0);
        return directory(false, {{1, 3, 26, le32(settings)}, {9, 2, 10, le32(settings + 52)}, {12, 4, 1, le32(42)}}) +
               words + "Ann Owner" + std::string(1, '\0');
    }));
    const TImageInfo& x = *d->ExifInfo;
    EXPECT_EQ(x.LensText, "18.0-70.0mm");
    EXPECT_EQ(x.OwnerName, "Ann Owner");
    EXPECT_EQ(x.SerialNumber, "42");
    // The camera-settings formatter adds its fields as text entries (field 1 decoded: 0 is no code).
    EXPECT_EQ(tagValue(x, "Self Timer"), "0");
    // The focal words end at byte 52, so a value of 51 bytes is one short of holding the units
    // word.
    EXPECT_EQ(CanonLensText(std::string(51, '\x01')), "");  // too short: nothing read past the value
}

TEST(MakerNotes, UnknownMakersAndDamagedNotesStayBounded) {
    const auto pentax = readJpeg(exifJpeg(false, "PENTAX Corporation", "K10D", "0220", [](uint32_t) {
        return std::string("AOC\0II", 6) + directory(false, {{1, 3, 1, le16(1) + le16(0)}});
    }));
    EXPECT_FALSE(pentax->ExifInfo->MakerNoteDecoded);
    EXPECT_TRUE(pentax->ExifInfo->MakerNoteTrace.empty());

    // A count far beyond the note, and offsets far outside it and the block.
    const std::string jpeg = exifJpeg(false, "Canon", "Canon", "0220", [](uint32_t) {
        // The directory claims 5000 entries but holds two. The first asks for 0x7FFFFFFF shorts
        // near the top of the 32-bit range, where adding count and offset in 32 bits would wrap
        // round.
        std::string n = le16(5000) + le16(1) + le16(3) + le32(0x7FFFFFFF) + le32(0xFFFFFFF0);
        return n + le16(9) + le16(2) + le32(64) + le32(0x80000000);
    });
    const auto bad = readJpeg(jpeg);
    // The flag tells that the maker was recognised and its note walked, not that the entries could
    // be read.
    EXPECT_TRUE(bad->ExifInfo->MakerNoteDecoded);

    // Every byte of a small EXIF block flipped in turn: the reader stays inside its data (ASan).
    const std::string canon = exifJpeg(false, "Canon", "Canon", "0220", [](uint32_t at) {
        // The owner's name fits in the value field: the length 4 takes in the literal's closing
        // NUL. The 52 bytes behind the directory are the 26 setting words.
        return directory(false, {{1, 3, 26, le32(at + 2 + 2 * 12 + 4)}, {9, 2, 4, std::string("Ann", 4)}}) +
               std::string(52, '\x05');
    });
    // The undamaged note must decode first, or the check for lost notes after the loop would pass
    // without the flips having done anything.
    ASSERT_TRUE(readJpeg(canon)->ExifInfo->MakerNoteDecoded);
    bool someNoteLost = false;
    // Starts behind the two bytes of the JPEG start marker, so each flipped file still opens as a
    // JPEG.
    for (size_t i = 2; i < canon.size(); ++i) {
        SCOPED_TRACE(i);
        std::string flipped = canon;
        flipped[i] = char(~flipped[i]);
        std::unique_ptr<TimgData> d;
        ASSERT_NO_THROW(d = readJpeg(flipped));
        // A flip in the segment or TIFF header can leave no EXIF data at all; that counts as a
        // lost note, and there is nothing more to check.
        if (!d->ExifInfo) {
            someNoteLost = true;
            continue;
        }
        const TImageInfo& x = *d->ExifInfo;
        someNoteLost |= !x.MakerNoteDecoded;
        // Whatever a flip makes of the note, its texts come from the block's own bytes.
        EXPECT_LE(x.LensText.size(), canon.size());
        EXPECT_LE(x.OwnerName.size(), canon.size());
        EXPECT_LE(x.SerialNumber.size(), canon.size());
    }
    // The flips reach the note's directory, not only bytes the reader skips.
    EXPECT_TRUE(someNoteLost);
}

TEST(MakerNotes, TwoThreadsReadTwoFilesAtOnce) {
    const std::string canon = exifJpeg(false, "Canon", "Canon", "0220", [](uint32_t at) {
        std::string words;
        for (int i = 0; i < 26; ++i) words += le16(i == 23 ? 70 : i == 24 ? 18 : i == 25 ? 1 : 0);
        return directory(false, {{1, 3, 26, le32(at + 2 + 12 + 4)}}) + words;
    });
    const std::string olympus = exifJpeg(false, "OLYMPUS", "C", "0210", [](uint32_t) {
        return std::string("OLYMP\0\x01\0", 8) + directory(false, {{513, 3, 1, le16(3) + le16(0)}});
    });
    std::string lens, quality;
    // Each thread builds its own reader and writes its own result string, while the two JPEG texts
    // are only read. State shared inside the reader could mix the Canon and Olympus results. The
    // strings are compared after both joins, when no thread can still write them.
    std::thread a([&] {
        for (int i = 0; i < 50; ++i) lens = readJpeg(canon)->ExifInfo->LensText;
    });
    std::thread b([&] {
        for (int i = 0; i < 50; ++i) quality = tagValue(*readJpeg(olympus)->ExifInfo, "JpegQual");
    });
    a.join();
    b.join();
    EXPECT_EQ(lens, "18-70mm");
    EXPECT_EQ(quality, "SHQ");
}

}  // namespace
}  // namespace zv
