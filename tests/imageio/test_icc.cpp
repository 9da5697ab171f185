/*
 * Builds small ICC profiles byte by byte, loads them into TPXICC and checks the texts found, the
 * raw bytes kept and the stream form written back. Profiles come from textTag through profile;
 * some malformed cases then overwrite or cut single fields of such a result. The other tests check
 * two streams that refuse or ignore writes: one buffers a source stream, the other reads the
 * caller's memory. A read counter on the source shows when the buffering stream goes back to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imageio/pxicc.h"
#include "imageio/pxstreams.h"
#include "platform/classes/streams.h"

using namespace zv;

namespace {

// Stores v big-endian, as ICC numbers are: 0x7FFFFFF0 becomes 7F FF FF F0. The four bytes must
// already exist, since b is not grown.
void be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

struct Tag {
    std::string sig;
    std::vector<uint8_t> data;
};

// A profile: 128-byte header, the tag table, then the tag data.
std::vector<uint8_t> profile(const std::vector<Tag>& tags, uint32_t countOverride = 0xFFFFFFFF) {
    // The whole table is reserved first, so that data offsets are final: with one tag the data
    // starts at 132 + 12 = 144.
    std::vector<uint8_t> b(132 + 12 * tags.size(), 0);
    be32(b, 128, countOverride != 0xFFFFFFFF ? countOverride : uint32_t(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        const size_t e = 132 + 12 * i;
        for (size_t k = 0; k < 4; ++k) b[e + k] = uint8_t(tags[i].sig[k]);
        // b.size() is the tag's offset only because it is read before the tag's data is appended.
        be32(b, e + 4, uint32_t(b.size()));
        be32(b, e + 8, uint32_t(tags[i].data.size()));
        b.insert(b.end(), tags[i].data.begin(), tags[i].data.end());
    }
    be32(b, 0, uint32_t(b.size()));
    return b;
}

// The skipped bytes and the closing byte stay zero. In a profile the text stands after 12 bytes in
// "desc" (type, reserved, length) and after 8 in "cprt" (type, reserved).
Tag textTag(const std::string& sig, size_t skip, const std::string& text) {
    Tag t{sig, std::vector<uint8_t>(skip + text.size() + 1, 0)};
    std::copy(text.begin(), text.end(), t.data.begin() + ptrdiff_t(skip));
    return t;
}

}  // namespace

TEST(Icc, ReadsCopyrightAndDescriptionAndKeepsBytes) {
    const std::vector<uint8_t> p =
        profile({textTag("desc", 12, "sRGB IEC61966-2.1"), textTag("cprt", 8, "Copyright (c) test")});
    TPXICC icc;
    icc.LoadFromBuffer(p.data(), static_cast<int64_t>(p.size()));
    EXPECT_EQ(icc.Description, "sRGB IEC61966-2.1");
    EXPECT_EQ(icc.Copyright, "Copyright (c) test");
    EXPECT_EQ(icc.Raw(), p);
    EXPECT_FALSE(icc.IsValid());  // no colour-management library: nothing is opened

    TPXICC copy;
    copy.Assign(icc);
    EXPECT_EQ(copy.Description, icc.Description);
    TMemoryStream s;
    copy.SaveToStream(s, false);
    // Four bytes more than the profile: 213 becomes 217, and the first byte is the low byte of the
    // length, 213.
    EXPECT_EQ(s.GetSize(), static_cast<int64_t>(p.size() + 4));
    EXPECT_EQ(s.Memory()[0], uint8_t(p.size()));
    copy.Clear();
    EXPECT_EQ(copy.RawLength(), 0);
}

TEST(Icc, MalformedTagTablesGiveNoTexts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> pastEnd = profile({textTag("desc", 12, "x")});
    be32(pastEnd, 132 + 4, 0x7FFFFFF0);  // offset beyond the profile
    std::vector<uint8_t> negative = profile({textTag("cprt", 8, "x")});
    be32(negative, 132 + 8, 0xFFFFFFF0);  // negative size
    std::vector<uint8_t> cut = profile({textTag("desc", 12, "abc")});
    // 160 bytes become 154, while the table still gives the tag 16 bytes from offset 144.
    cut.resize(cut.size() - 6);  // the tag runs past the end of the bytes
    const Case cases[] = {
        {"128 bytes only", std::vector<uint8_t>(128, 0)},
        {"tag count above 1000", profile({textTag("desc", 12, "x")}, 1001)},
        {"long description", profile({textTag("desc", 12, std::string(1000, 'd'))})},
        {"offset past the end", pastEnd},
        {"negative size", negative},
        {"cut profile", cut},
    };
    for (const Case& c : cases) {
        TPXICC icc;
        icc.LoadFromBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        EXPECT_TRUE(icc.Description.empty()) << c.name;
        EXPECT_TRUE(icc.Copyright.empty()) << c.name;
        EXPECT_EQ(icc.RawLength(), static_cast<int64_t>(c.bytes.size())) << c.name;
    }
}

// Counts the source reads, to tell a buffered seek from one that reads again.
class CountingStream : public TMemoryStream {
public:
    int64_t Read(void* buffer, int64_t count) override {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
    int reads = 0;
};

TEST(PxStreams, BufferedReadStreamGrowsSeeksAndRefusesWrites) {
    CountingStream src;
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 8));
    src.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    // The buffered stream starts at the source's current position, hence the + 10 in the
    // comparison below.
    src.SetPosition(10);
    TPXBufferedReadStream s(src, 65536);
    std::vector<uint8_t> got(100 * 1024);
    EXPECT_EQ(s.Read(got.data(), static_cast<int64_t>(got.size())), static_cast<int64_t>(got.size()));
    EXPECT_EQ(s.BufferSize(), 100 * 1024);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 10));
    const int before = src.reads;
    // Both seeks go to the position already held, 10 + 102400 = 102410, so the source must not be
    // read again.
    s.Seek(0, soCurrent);
    s.Seek(s.GetPosition(), soBeginning);
    EXPECT_EQ(src.reads, before);
    EXPECT_EQ(s.Seek(-5, soEnd), static_cast<int64_t>(data.size()) - 5);
    uint8_t tail[10];
    EXPECT_EQ(s.Read(tail, 10), 5);
    EXPECT_EQ(tail[4], data.back());
    EXPECT_EQ(s.ReadByteOrEof(), -1);
    // Byte 3 lies before the place where buffering began: positions count from the start of the
    // source, not from 10.
    s.Seek(3, soBeginning);
    EXPECT_EQ(s.ReadByteOrEof(), data[3]);
    EXPECT_THROW(s.Write(tail, 1), EStreamError);
}

TEST(PxStreams, MemStreamReadsCallerMemoryAndWritesNothing) {
    const char text[] = "abcdef";
    TPXMemStream m(text, 6);
    char buf[8] = {};
    EXPECT_EQ(m.Write("zz", 2), 0);
    m.SetSize(0);
    EXPECT_EQ(m.GetSize(), 6);
    EXPECT_EQ(m.Read(buf, 8), 6);
    EXPECT_EQ(std::string(buf), "abcdef");
    EXPECT_EQ(m.Seek(-2, soEnd), 4);
    EXPECT_EQ(m.Read(buf, 8), 2);
}
