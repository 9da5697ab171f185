#pragma once
// TIFF image annotations (tag 32932) as the parameter record keeps them: the block's bytes, held
// for the writers. (A minimal holder until the annotation parser lands.)

#include <cstdint>
#include <vector>

namespace zv {

class TIOParamsVals;

class TPXImagingAnnot {
public:
    explicit TPXImagingAnnot(TIOParamsVals* owner) : Owner(owner) {}
    void Clear() { Raw.clear(); }
    void LoadFromBuffer(const void* buffer, int64_t length) {
        const auto* p = static_cast<const uint8_t*>(buffer);
        Raw.assign(p, p + (length > 0 ? length : 0));
    }
    TIOParamsVals* Owner;
    std::vector<uint8_t> Raw;
};

}  // namespace zv
