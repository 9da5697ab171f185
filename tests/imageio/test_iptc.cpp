/*
 * Checks that IPTC datasets survive the way from bytes to a TPXIPTCInfoList and back.
 * ParseIPTCBlock accepts a Photoshop resource block or a bare run of datasets, replaces what the
 * list held and stops quietly at the first malformed dataset. BuildIPTCBlock writes either form,
 * and its output is parsed again to compare. The helpers build byte vectors from strings of
 * explicit length, because the data contain zero bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/iptc.h"
#include "platform/classes/bytereader.h"

using namespace zv;

namespace {

std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Lays out 14 bytes of signature with its zero, "8BIM", resource id 0x0404, two zero bytes for an
// empty name and a 4-byte size: 26 bytes before the datasets.
std::vector<uint8_t> photoshopBlock(const std::vector<uint8_t>& datasets) {
    std::vector<uint8_t> b = bytes(std::string("Photoshop 3.0\0008BIM\x04\x04\0\0", 22));
    const uint32_t n = static_cast<uint32_t>(datasets.size());
    // Writes the size high byte first, as Photoshop resources store it: 10 becomes 00 00 00 0A.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(n >> s));
    b.insert(b.end(), datasets.begin(), datasets.end());
    return b;
}

void parse(TPXIPTCInfoList& list, const std::vector<uint8_t>& b) {
    ParseIPTCBlock(list, b.data(), static_cast<int64_t>(b.size()));
}

}  // namespace

TEST(Iptc, ParsesPhotoshopBlockAndBareRuns) {
    TPXIPTCInfoList list;
    parse(list, photoshopBlock(bytes(std::string("\x1C\x02\x78\x00\x05"
                                                 "hello",
                                                 10))));
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetRecordNumber(0), 2);
    EXPECT_EQ(list.GetDataSet(0), 120);
    EXPECT_EQ(std::string(list.GetData(0).begin(), list.GetData(0).end()), "hello");
    // Parsing leaves Changed unset; AddRecord, used further down, sets it.
    EXPECT_FALSE(list.Changed);

    // Leading garbage and a run of tag bytes: the last tag of the run starts the dataset.
    parse(list, bytes(std::string("ab\x1C\x1C\x1C\x02\x05\x00\x02hi\x1C\x02\x19\x00\x01k!", 19)));
    // The count is 2 and not 3 because the parse dropped the dataset left from the first block.
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetDataSet(0), 5);
    EXPECT_EQ(list.GetDataSet(1), 25);
}

// Datasets read before the fault are kept. Garbage is skipped only ahead of the first dataset; a
// stray zero between two ends the parse, so the padding case yields 1.
TEST(Iptc, MalformedDataEndsTheParse) {
    struct Case {
        const char* name;
        std::string data;
        int count;
    };
    const Case cases[] = {
        {"length past the end", std::string("\x1C\x02\x05\x00\x02hi\x1C\x02\x78\x00\x09short!", 19), 1},
        {"extended length past the end", std::string("\x1C\x02\x05\x80\x04\xFF\xFF\xFF\xF0xx", 11), 0},
        {"extended header cut", std::string("\x1C\x02\x05\x80\x04\x00", 6), 0},
        {"header cut", std::string("\x1C\x02\x05\x00", 4), 0},
        {"padding between datasets", std::string("\x1C\x02\x05\x00\x01h\x00\x1C\x02\x05\x00\x01i", 13), 1},
        {"no tag at all", std::string("Photoshop 3.0\0nothing here", 26), 0},
    };
    for (const Case& c : cases) {
        TPXIPTCInfoList list;
        parse(list, bytes(c.data));
        EXPECT_EQ(list.GetCount(), c.count) << c.name;
    }
    TPXIPTCInfoList list;
    ParseIPTCBlock(list, nullptr, 0);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(Iptc, BuildsBothFormsAndRoundTripsExtendedLengths) {
    TPXIPTCInfoList list;
    list.AddRecord(2, 5, 3, "abc");
    list.AddRecord(2, 0, 2, "\x00\x02");  // the record version is written by the builder itself
    list.AddRecord(2, 120, 0, nullptr);   // empty datasets are skipped
    const std::string caption(40000, 'c');
    // 40000 is above 32767, the largest length the two-byte field can hold, so this dataset gets
    // the extended header of 5 + 4 bytes.
    list.AddRecord(2, 120, static_cast<int64_t>(caption.size()), caption.data());
    EXPECT_TRUE(list.Changed);

    const std::vector<uint8_t> bare = BuildIPTCBlock(list, false);
    ASSERT_GE(bare.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(bare.begin(), bare.begin() + 7), (std::vector<uint8_t>{0x1C, 2, 0, 0, 2, 0, 2}));
    // 8 + 40009 = 40017 bytes. The bare form adds 7 for the record version and is even at 40024;
    // the Photoshop form has 26 + 40017 = 40043 and needs a pad byte.
    const size_t payload = (5 + 3) + (9 + caption.size());
    EXPECT_EQ(bare.size(), 7 + payload + ((7 + payload) % 2));

    const std::vector<uint8_t> ps = BuildIPTCBlock(list, true);
    ASSERT_GE(ps.size(), 26u);
    EXPECT_EQ(std::string(ps.begin(), ps.begin() + 13), "Photoshop 3.0");
    const uint32_t size = LoadBE32(&ps[22]);
    EXPECT_EQ(size, payload);  // the pad byte is not counted
    EXPECT_EQ(ps.size() % 2, 0u);

    TPXIPTCInfoList back;
    parse(back, ps);
    // Only two datasets return, since the Photoshop form carries no record version.
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.GetDataSet(1), 120);
    EXPECT_EQ(back.GetData(1).size(), caption.size());
    TPXIPTCInfoList bareBack;
    parse(bareBack, bare);
    ASSERT_EQ(bareBack.GetCount(), 3);  // with the record version first
    EXPECT_EQ(bareBack.GetDataSet(0), 0);

    TPXIPTCInfoList empty;
    EXPECT_TRUE(BuildIPTCBlock(empty, true).empty());
}
