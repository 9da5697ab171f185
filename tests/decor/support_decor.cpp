/*
 * Paints plain and nine-colour pictures for pixel comparisons and swaps the dialog service for one
 * that records messages. RecordingDialogs keeps only a pointer to that service and uninstalls it
 * on destruction, so messages are read while the object lives.
 */
#include "support_decor.h"

#include <memory>

namespace zv::test {

TBitmap Solid(int32_t w, int32_t h, TColor c) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    b.Canvas().Brush.Color = c;
    b.Canvas().FillRect(Rect(0, 0, w, h));
    return b;
}

TBitmap32 Solid32(int32_t w, int32_t h, TColor32 c) {
    TBitmap32 b(w, h);
    b.Clear(c);
    return b;
}

TColor RegionColor(int col, int row) {
    // Column 2, row 1 gives RGB(200, 120, 100); the nine colours differ and each channel stays
    // within 40 to 200.
    return RGB(uint8_t(40 + 80 * col), uint8_t(40 + 80 * row), uint8_t(200 - 20 * (3 * row + col)));
}

TBitmap SkinOfRegions(int32_t cell) {
    TBitmap b(3 * cell, 3 * cell, TPixelFormat::pf24bit);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            b.Canvas().Brush.Color = RegionColor(col, row);
            b.Canvas().FillRect(Bounds(col * cell, row * cell, cell, cell));
        }
    return b;
}

RecordingDialogs::RecordingDialogs() : dialogs_(&InstallRecordingDialogs(mrYes)) {}

RecordingDialogs::~RecordingDialogs() {
    SetDialogService(nullptr);
}

const std::vector<std::string>& RecordingDialogs::Texts() const {
    return dialogs_->Messages;
}

}  // namespace zv::test
