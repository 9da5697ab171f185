/*
 * Exercises TPXMarkerList, which holds JPEG marker segments as a type byte plus a payload. One
 * test fills a list out of order and checks the sequence after SortMarkers; the other edits,
 * copies and overfills a list. Indexes shift when a marker is deleted, so the expected positions
 * depend on the order of the calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "imageio/markerlist.h"
#include "platform/classes/exceptions.h"

using namespace zv;

namespace {

void add(TPXMarkerList& list, uint8_t type, const std::string& payload) {
    list.AddMarker(type, payload.data(), static_cast<int32_t>(payload.size()));
}

std::string payloadOf(const TPXMarkerList& list, int32_t i) {
    return std::string(reinterpret_cast<const char*>(list.GetMarkerData(i)),
                       static_cast<size_t>(list.GetMarkerLength(i)));
}

}  // namespace

// The sort is by marker code and stable, with one exception: an EXIF payload moves ahead of other
// APP1 markers, here past the XMP block added before it.
TEST(MarkerList, SortPutsExifFirstAmongApp1AndOrdersByCode) {
    TPXMarkerList list;
    add(list, 0xFE, "comment");
    add(list, 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34));
    add(list, 0xED, "Photoshop 3.0");
    add(list, 0xE1, std::string("Exif\0\0II*\0", 10));
    add(list, 0xE0, "JFXX");
    add(list, 0xE0, "second APP0");
    list.SortMarkers();
    ASSERT_EQ(list.GetCount(), 6);
    const uint8_t types[] = {0xE0, 0xE0, 0xE1, 0xE1, 0xED, 0xFE};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(list.GetMarkerType(i), types[i]) << i;
    EXPECT_EQ(payloadOf(list, 0), "JFXX");  // same codes keep their order
    EXPECT_EQ(payloadOf(list, 1), "second APP0");
    EXPECT_TRUE(IsExifPayload(list.GetMarkerData(2), list.GetMarkerLength(2)));
    EXPECT_EQ(payloadOf(list, 3).substr(0, 4), "http");
}

TEST(MarkerList, EditingAndBounds) {
    TPXMarkerList list;
    add(list, 0xE2, "a");
    add(list, 0xFE, "bb");
    EXPECT_EQ(list.IndexOf(0xFE), 1);
    EXPECT_EQ(list.IndexOf(0xE1), -1);
    list.SetMarker(0, 0xE3, "ccc", 3);
    EXPECT_EQ(list.GetMarkerType(0), 0xE3);
    EXPECT_EQ(list.GetMarkerLength(0), 3);
    TPXMarkerList copy;
    // Assign copies the entries: the deletion from list below must leave both markers in copy.
    // Assigning nullptr empties the list.
    copy.Assign(&list);
    list.DeleteMarker(0);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(payloadOf(copy, 0), "ccc");
    copy.Assign(nullptr);
    EXPECT_EQ(copy.GetCount(), 0);
    EXPECT_THROW(list.GetMarkerType(1), EListError);
    EXPECT_THROW(list.DeleteMarker(-1), EListError);
    // A payload must fit a 16-bit segment length.
    std::string big(TPXMarkerList::kMaxPayload + 1, 'x');
    EXPECT_THROW(add(list, 0xE1, big), EListError);
    // One byte less is exactly the limit and must be accepted. The list held one marker, so the
    // new one is at index 1.
    big.pop_back();
    add(list, 0xE1, big);
    EXPECT_EQ(list.GetMarkerLength(1), TPXMarkerList::kMaxPayload);
}
