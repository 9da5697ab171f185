#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/classes/bytereader.h"

namespace zv {
namespace {

const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};

TEST(ByteReader, EachOrderReadsItsFields) {
    const TLEByteReader le(kBytes);
    const TBEByteReader be(kBytes);
    EXPECT_EQ(le.U16(0), 0x0201);
    EXPECT_EQ(be.U16(0), 0x0102);
    EXPECT_EQ(le.U32(1), 0x05040302u);
    EXPECT_EQ(be.U32(1), 0x02030405u);
    EXPECT_EQ(le.U64(0), 0x0807060504030201ull);
    EXPECT_EQ(be.S8(8), -1);
    for (const bool little : {true, false}) {
        const TTiffByteReader r(kBytes, little);
        EXPECT_EQ(r.U32(2), little ? le.U32(2) : be.U32(2));
        EXPECT_EQ(r.WithOrder(!little).U16(0), little ? be.U16(0) : le.U16(0));
    }
    EXPECT_FALSE(le.Failed());
}

TEST(ByteReader, FieldsOutsideTheSpanReadZeroAndStayFailed) {
    const TLEByteReader r(kBytes);
    EXPECT_EQ(r.U32(6), 0u);  // would end one byte past the span
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.U8(0), 1);  // a good read later does not clear the flag
    EXPECT_TRUE(r.Failed());
    // Offsets near the top of the range must not wrap round into the span.
    const TBEByteReader b(kBytes);
    EXPECT_EQ(b.U16(UINT64_MAX), 0);
    EXPECT_TRUE(b.Bytes(4, UINT64_MAX - 2).empty());
    EXPECT_FALSE(b.Has(UINT64_MAX, 2));
    EXPECT_TRUE(b.Has(9, 0));
    EXPECT_FALSE(b.Has(10, 0));
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_FALSE(b.Copy(7, out, 4));
    EXPECT_EQ(out[0], 9);
}

TEST(ByteReader, SubReadersAndTheCursorStayInsideTheirWindow) {
    const TBEByteReader r(kBytes);
    const TBEByteReader sub = r.Sub(2, 4);
    EXPECT_EQ(sub.Size(), 4u);
    EXPECT_EQ(sub.U32(0), 0x03040506u);
    EXPECT_EQ(sub.U16(3), 0);  // the byte after the window is not the sub-reader's
    EXPECT_TRUE(sub.Failed());
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.Sub(8, 2).Size(), 0u);

    TLEByteReader c(kBytes);
    EXPECT_EQ(c.ReadU16(), 0x0201);
    EXPECT_EQ(c.ReadU32(), 0x06050403u);
    EXPECT_EQ(c.Remaining(), 3u);
    EXPECT_EQ(c.ReadU32(), 0u);  // only three bytes left
    EXPECT_TRUE(c.Failed());
    EXPECT_TRUE(c.AtEnd());
    c.Skip(UINT64_MAX);
    EXPECT_TRUE(c.AtEnd());
    EXPECT_EQ(c.ReadU8(), 0);
}

TEST(ByteReader, FloatsAndStores) {
    uint8_t b[8] = {};
    StoreBE32(b, 0x3F800000u);  // 1.0f
    EXPECT_EQ(TBEByteReader(b, 4).F32(0), 1.0f);
    StoreLE32(b, 0xDEADBEEFu);
    EXPECT_EQ(LoadLE32(b), 0xDEADBEEFu);
    EXPECT_EQ(LoadBE32(b), 0xEFBEADDEu);
    StoreLE16(b + 4, 0x1234);
    StoreBE16(b + 6, 0x1234);
    EXPECT_EQ(LoadLE16(b + 4), LoadBE16(b + 6));
    EXPECT_TRUE(TLEByteReader(nullptr, 100).Bytes(0, 1).empty());
}

// A record read from a stream: whole, its fields are there; cut short, Complete() says so and the
// fields past the cut read as zero with Failed set, and the stream stands after what came.
TEST(ByteReader, StreamRecordsKnowWhenTheyAreCutShort) {
    TBytesStream s(kBytes.data(), int64_t(kBytes.size()));
    s.Seek(1, soBeginning);
    const TLEStreamRecord whole(s, 4);
    EXPECT_TRUE(whole.Complete());
    EXPECT_EQ(whole.U32(0), 0x05040302u);
    EXPECT_EQ(whole.Offset(), 1);
    EXPECT_FALSE(whole.Failed());
    const TBEStreamRecord cut(s, 8);
    EXPECT_FALSE(cut.Complete());
    EXPECT_EQ(cut.Size(), 4u);
    EXPECT_EQ(cut.EndOffset(), 9);
    EXPECT_EQ(cut.U16(0), 0x0607);
    EXPECT_EQ(cut.U32(2), 0u);
    EXPECT_TRUE(cut.Failed());
    EXPECT_EQ(s.GetPosition(), 9);
    const TStreamRecord<ByteOrder::Runtime> none(s, 2, false);
    EXPECT_FALSE(none.Complete());
    uint8_t out[2] = {7, 7};
    s.Seek(8, soBeginning);
    EXPECT_FALSE(ReadExactly(s, out, 2));
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_TRUE(ReadExactly(s, out, 0));
}

}  // namespace
}  // namespace zv
