/*
 * Holds a JPEG's marker segments in two parallel vectors: entry i of types_ is the code and entry
 * i of data_ its payload, so an edit must change both alike. A payload passes the length check
 * before the list is touched, so a refused one leaves the list as it was. The EXIF block's index
 * is not stored but found by a scan at each request, since edits and sorting can move it.
 */
#include "imageio/markerlist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "platform/classes/exceptions.h"

namespace zv {

namespace {

constexpr uint8_t kApp1 = 0xE1;

std::vector<uint8_t> copyPayload(const void* data, int32_t length) {
    if (length < 0 || length > TPXMarkerList::kMaxPayload)
        throw EListError("Marker payload too long for a JPEG segment");
    // Tested before the pointer, so an empty payload may come with a null pointer; null with a
    // length above zero raises.
    if (length == 0) return {};
    if (data == nullptr) throw EListError("Marker payload missing");
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + length);
}

}  // namespace

// The zero byte is part of the comparison, which is why memcmp is used: a string compare would
// stop at it.
bool IsExifPayload(const uint8_t* data, int64_t length) {
    return data != nullptr && length >= 5 && std::memcmp(data, "Exif\0", 5) == 0;
}

bool IsJpegExifBlock(uint8_t marker, const uint8_t* payload, int64_t length) {
    return marker == kApp1 && IsExifPayload(payload, length);
}

int32_t TPXMarkerList::ExifBlockIndex() const {
    // A new finder for each call, because one answers true at most once in its life.
    TJpegExifBlockFinder finder;
    for (size_t i = 0; i < types_.size(); ++i)
        if (finder.Take(types_[i], data_[i].data(), static_cast<int64_t>(data_[i].size())))
            return static_cast<int32_t>(i);
    return -1;
}

void TPXMarkerList::check(int32_t index) const {
    if (index < 0 || index >= GetCount()) {
        char text[64];
        std::snprintf(text, sizeof text, "List index out of bounds (%d)", index);
        throw EListError(text);
    }
}

uint8_t TPXMarkerList::GetMarkerType(int32_t index) const {
    check(index);
    return types_[static_cast<size_t>(index)];
}

const uint8_t* TPXMarkerList::GetMarkerData(int32_t index) const {
    check(index);
    return data_[static_cast<size_t>(index)].data();
}

int32_t TPXMarkerList::GetMarkerLength(int32_t index) const {
    check(index);
    return static_cast<int32_t>(data_[static_cast<size_t>(index)].size());
}

const std::vector<uint8_t>& TPXMarkerList::GetMarkerBytes(int32_t index) const {
    check(index);
    return data_[static_cast<size_t>(index)];
}

int32_t TPXMarkerList::IndexOf(uint8_t type) const {
    for (size_t i = 0; i < types_.size(); ++i)
        if (types_[i] == type) return static_cast<int32_t>(i);
    return -1;
}

int32_t TPXMarkerList::AddMarker(uint8_t type, const void* data, int32_t length) {
    std::vector<uint8_t> bytes = copyPayload(data, length);
    data_.push_back(std::move(bytes));
    types_.push_back(type);
    return GetCount() - 1;
}

void TPXMarkerList::SetMarker(int32_t index, uint8_t type, const void* data, int32_t length) {
    check(index);
    data_[static_cast<size_t>(index)] = copyPayload(data, length);
    types_[static_cast<size_t>(index)] = type;
}

void TPXMarkerList::DeleteMarker(int32_t index) {
    check(index);
    data_.erase(data_.begin() + index);
    types_.erase(types_.begin() + index);
}

void TPXMarkerList::Clear() {
    data_.clear();
    types_.clear();
}

void TPXMarkerList::Assign(const TPXMarkerList* source) {
    // Without this test Clear would empty the source before it is copied.
    if (source == this) return;
    Clear();
    if (source == nullptr) return;
    types_ = source->types_;
    data_ = source->data_;
}

void TPXMarkerList::SortMarkers() {
    std::vector<size_t> order(types_.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Rank: the code, with the EXIF block just ahead of the other APP1 markers.
    const int32_t exif = ExifBlockIndex();
    // Doubling the code leaves a free rank below it: APP0 gives 449, the EXIF block 450, another
    // APP1 451 and COM 509. Both i and exif are positions before the sort.
    auto rank = [this, exif](size_t i) {
        int r = types_[i] * 2 + 1;
        if (static_cast<int32_t>(i) == exif) --r;
        return r;
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
    std::vector<uint8_t> types;
    std::vector<std::vector<uint8_t>> data;
    types.reserve(order.size());
    data.reserve(order.size());
    for (size_t i : order) {
        types.push_back(types_[i]);
        // Moving is possible because order holds each index once, so no payload is taken twice.
        data.push_back(std::move(data_[i]));
    }
    types_ = std::move(types);
    data_ = std::move(data);
}

}  // namespace zv
