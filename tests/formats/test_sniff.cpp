// The formats that both the engine and the format library read have one content test each: the
// engine's detection and the picture class answer alike for every header, the odd ones included.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/GraphicKit.h"
#include "formats/GraphicKitPaint.h"
#include "imageio/pxdetect.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/streams.h"
#include "testutil.h"

namespace zv {
namespace {

using Bytes = std::vector<uint8_t>;

// A TIFF of one directory at offset ifdAt that holds the given tags (SHORT, one value each).
Bytes tiffFile(bool little, uint16_t version, uint32_t ifdAt, const std::vector<uint16_t>& tags) {
    Bytes b(size_t(ifdAt) + 2 + 12 * tags.size() + 4, 0);
    auto put16 = [&](size_t at, uint16_t v) { little ? StoreLE16(&b[at], v) : StoreBE16(&b[at], v); };
    auto put32 = [&](size_t at, uint32_t v) { little ? StoreLE32(&b[at], v) : StoreBE32(&b[at], v); };
    b[0] = b[1] = little ? 'I' : 'M';
    put16(2, version);
    put32(4, ifdAt);
    put16(ifdAt, uint16_t(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        const size_t e = ifdAt + 2 + 12 * i;
        put16(e, tags[i]);
        put16(e + 2, 3);  // SHORT
        put32(e + 4, 1);
        put16(e + 8, 1);
    }
    return b;
}

const std::vector<uint16_t> kSize = {256, 257};

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A Photoshop header with its four section lengths (all empty) and a compression word.
Bytes psdFile(const char* signature, uint16_t version, uint16_t channels, uint16_t depth, uint16_t mode) {
    Bytes b(26 + 4 * 3 + 2, 0);
    std::memcpy(b.data(), signature, 4);
    StoreBE16(&b[4], version);
    StoreBE16(&b[12], channels);
    StoreBE32(&b[14], 1);
    StoreBE32(&b[18], 1);
    StoreBE16(&b[22], depth);
    StoreBE16(&b[24], mode);
    return b;
}

// A Targa header: image type, colour map type and entry size, size and pixel depth, and a few
// bytes of pixels.
Bytes tgaFile(uint8_t type, uint8_t mapType, uint8_t entrySize, uint16_t width, uint16_t height, uint8_t depth) {
    Bytes b(18 + 16, 0);
    b[1] = mapType;
    b[2] = type;
    b[7] = entrySize;
    StoreLE16(&b[12], width);
    StoreLE16(&b[14], height);
    b[16] = depth;
    return b;
}

struct Case {
    const char* what;
    Bytes bytes;
    int64_t at;  // where the picture starts in the stream
    bool accepted;
};

struct Format {
    const char* name;
    int32_t fileType;
    std::function<std::unique_ptr<TGraphicKitGraphic>()> make;
    std::vector<Case> cases;
};

Bytes after(int64_t junk, Bytes b) {
    b.insert(b.begin(), size_t(junk), 0);
    return b;
}

TEST(OneContentTest, TheEngineAndThePictureClassAnswerAlike) {
    Bytes mmBA = tiffFile(false, 42, 16, kSize);
    mmBA[8] = 0xBA;
    Bytes farIfd = tiffFile(true, 42, 8, kSize);
    StoreLE32(&farIfd[4], 0x80000000u);
    Bytes psdOf26 = psdFile("8BPS", 1, 3, 8, 3);
    psdOf26.resize(26);
    const std::vector<Format> formats = {
        {"TIFF",
         ioTIFF,
         [] { return std::make_unique<TTIFFGraphic>(); },
         {
             {"little-endian", tiffFile(true, 42, 8, kSize), 0, true},
             {"big-endian", tiffFile(false, 42, 8, kSize), 0, true},
             // The class took these by their header alone.
             {"version 43", tiffFile(true, 43, 8, kSize), 0, false},
             {"a first directory without width and length", tiffFile(true, 42, 8, {262}), 0, false},
             {"big-endian with 0xBA at byte 8", mmBA, 0, false},
             {"a first directory at 2^31", farIfd, 0, false},
             // Content detection counted the offsets from the stream's start.
             {"a TIFF 100 bytes into the stream", after(100, tiffFile(true, 42, 8, kSize)), 100, true},
         }},
        {"PNM",
         ioPXM,
         [] { return std::make_unique<TPPMGraphic>(); },
         {
             {"a pixmap", text("P6\n2 1\n255\nabcdef"), 0, true},
             // The class wanted more than 10 bytes and a P and a digit, and looked no further.
             {"a bitmap of 9 bytes", text("P1\n1 1\n0\n"), 0, true},
             {"a comment before the signature", text("# made by hand\nP3 2 2 255 1 2 3"), 0, true},
             {"width 0", text("P6\n0 1\n255\n......"), 0, false},
             {"no size", text("P5\nabc def ghi jkl"), 0, false},
             {"a signature of three characters", text("P65 1 1 255\nabc"), 0, false},
         }},
        {"PSD",
         ioPSD,
         [] { return std::make_unique<TPSDGraphic>(); },
         {
             {"RGB", psdFile("8BPS", 1, 3, 8, 3), 0, true},
             {"nothing after the header", psdOf26, 0, true},
             // The class tested the signature without case and the version only.
             {"a signature in small letters", psdFile("8bps", 1, 3, 8, 3), 0, false},
             {"25 channels", psdFile("8BPS", 1, 25, 8, 3), 0, false},
             {"depth 0", psdFile("8BPS", 1, 3, 0, 3), 0, false},
             {"depth 32", psdFile("8BPS", 1, 3, 32, 3), 0, false},
             {"mode 10", psdFile("8BPS", 1, 3, 8, 10), 0, false},
             {"version 2", psdFile("8BPS", 2, 3, 8, 3), 0, false},
         }},
        {"Targa",
         ioTGA,
         [] { return std::make_unique<TTargaGraphic>(); },
         {
             {"true colour with a map entry size", tgaFile(2, 0, 24, 2, 2, 24), 0, true},
             {"run-length gray", tgaFile(11, 0, 0, 2, 2, 8), 0, true},
             // The class wanted a colour map entry size even without a colour map, which most
             // writers leave at 0 for true colour.
             {"true colour without a map entry size", tgaFile(2, 0, 0, 2, 2, 24), 0, true},
             {"a colour-mapped picture", tgaFile(1, 1, 24, 2, 2, 8), 0, true},
             // The class took a header of no image data and sizes of 0.
             {"no image data", tgaFile(0, 0, 24, 2, 2, 24), 0, false},
             {"width 0", tgaFile(2, 0, 24, 0, 2, 24), 0, false},
             {"colour map type 2", tgaFile(2, 2, 24, 2, 2, 24), 0, false},
             {"depth 12", tgaFile(2, 0, 24, 2, 2, 12), 0, false},
             {"image type 5", tgaFile(5, 0, 24, 2, 2, 24), 0, false},
         }},
    };
    for (const Format& f : formats) {
        for (const Case& c : f.cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            TBytesStream s(c.bytes.data(), int64_t(c.bytes.size()));
            s.SetPosition(c.at);
            EXPECT_EQ(f.make()->CanLoadStream(s), c.accepted);
            EXPECT_EQ(s.GetPosition(), c.at);
            EXPECT_EQ(FindStreamFormat(s) == f.fileType, c.accepted);
            EXPECT_EQ(s.GetPosition(), c.at);
        }
    }
}

}  // namespace
}  // namespace zv
