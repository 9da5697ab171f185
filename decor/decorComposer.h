#pragma once
// The decoration composer: applies one decoration to a picture bitmap, a theme frame composed
// around it, the text labels of a label set drawn onto it, or both. A decoration is named by the
// path of its frame picture; its files lie beside it under the same base name: <base>.NLF2
// (crystal frame, tried first), <base>.ini with its skin picture (skin frame), <base>.NLF (Luxus
// frame) and <base>.LBL (labels, drawn after the frame). Any thread; the frame errors follow ShowFrameMessage.

#include <atomic>
#include <cstdint>
#include <string>

#include "decor/labelText.h"
#include "platform/classes/decodecontext.h"
#include "platform/graphics/bitmap.h"

namespace zv {

struct TFrame2Setting {
    std::string Marker;     // "※Tazu※" from the writer; not tested
    std::string FrameName;  // full path of the frame picture
    TRect PicRect{};        // the part to decorate; an empty rectangle means the whole picture
    bool Reserved = false;
    bool UseRefSize = false;
    int32_t RefSizeIndex = 0;  // into ReferenceSizes
    bool KeepAspect = false;
    // What the composition may spend (the framed picture's longest side); nullptr: the defaults.
    const TDecodeLimits* Limits = nullptr;
};

// -1 when the last DrawFrameByName found neither a skin ini nor a .NLF file; the viewer resets it
// after every render. Frames are composed on workers too, hence atomic.
extern std::atomic<int32_t> FrameResult;

// Decorates Bitmap in place (same object, new size and pixels). True when a frame was composed or
// none was wanted; false when the frame's files were missing or broken (reported by the frame
// error box) and Bitmap holds the picture without the frame (labels are drawn all the same).
bool ApplyDecoration(TBitmap& Bitmap, const TFrame2Setting& Setting, bool ReloadFirst, const TMyExifInfo& ExifInfo);

// Adds the skin frame (a skin ini wins) or else the Luxus frame found for FrameFile. Neither file:
// FrameResult := -1, Dest unchanged, result false.
bool DrawFrameByName(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, int32_t RefSize, bool KeepAspect,
                     const TDecodeLimits& Limits);

// Draws the five labels of the label file onto Bitmap. The labels are read from the file itself:
// the process-wide LabelIniName, which the settings window reads, is left alone, since a worker
// may draw labels while that window is open.
void ApplyTextLabels(TBitmap& Bitmap, const std::string& LabelFile, const TMyExifInfo& ExifInfo, int32_t RefSize);

}  // namespace zv
