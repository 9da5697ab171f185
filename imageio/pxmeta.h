#pragma once
// TIFF image annotations (tag 32932, the Wang/eiStream "Imaging" annotation block) read into mark
// objects and written back. All numbers of the block are 32-bit little-endian: a header (4 reserved
// bytes, the format flag), then records (type, size, content): type 2 a named block for the whole
// image, type 5 the 164-byte attributes that start a new mark, type 6 a named block of that mark.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/classes/decodecontext.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

class TIOParamsVals;

class TPXImagingObject {
public:
    static constexpr size_t kAttributesSize = 164;
    TPXImagingObject() = default;
    TPXImagingObject(const TPXImagingObject& other);
    TPXImagingObject& operator=(const TPXImagingObject&) = delete;

    // The mark-attributes record as stored; its first 32-bit value is the mark type (1 image,
    // 3 and 4 lines, 7 to 10 texts ...), its font height is the 32-bit value at byte 48.
    std::array<uint8_t, kAttributesSize> Attributes{};
    std::vector<std::pair<int32_t, int32_t>> Points;  // PointCount pairs X, Y
    int32_t PointCount() const { return static_cast<int32_t>(Points.size()); }
    std::string Text;
    std::unique_ptr<TPXBitmap> Bitmap;

    int32_t MarkType() const;
    int32_t FontHeight() const;
    void SetMarkType(int32_t type);
    void SetFontHeight(int32_t height);
};

class TPXImagingAnnot {
public:
    explicit TPXImagingAnnot(TIOParamsVals* owner) : Owner(owner) {}

    void Clear();
    // A deep copy of every object of source (attributes, points, text, bitmap).
    void Assign(const TPXImagingAnnot& source);
    // Reads a tag-32932 block within the limits of the decode it came with (the defaults without
    // one). Malformed data end in the objects that were complete; a mark the limits cut short is
    // recorded on that context, at the byte of the block where its points stand.
    void LoadFromBuffer(const void* buffer, int64_t length, TDecodeContext* context = nullptr);
    // The block for the objects; empty without objects.
    std::vector<uint8_t> SaveToBuffer() const;

    TIOParamsVals* Owner;
    bool Modified = false;
    std::vector<std::unique_ptr<TPXImagingObject>> Objects;
};

}  // namespace zv
