#pragma once
// Helpers of the frame tests: solid and region-coloured bitmaps, a recording message box and the
// program folder of a test.

#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/bitmap32.h"
#include "platform/system/dialogs.h"
#include "testutil.h"

namespace zv::test {

TBitmap Solid(int32_t w, int32_t h, TColor c);
TBitmap32 Solid32(int32_t w, int32_t h, TColor32 c);
// A skin of 3 by 3 regions of cell by cell pixels, each of its own colour: RegionColor(col, row).
TBitmap SkinOfRegions(int32_t cell);
TColor RegionColor(int col, int row);

// Installs the tests' recording dialogs (answering Yes) for its lifetime.
class RecordingDialogs {
public:
    RecordingDialogs();
    ~RecordingDialogs();
    const std::vector<std::string>& Texts() const;

private:
    TRecordingDialogs* dialogs_;
};

}  // namespace zv::test
