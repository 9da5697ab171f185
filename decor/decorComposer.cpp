/*
 * Decorates a picture in place. ApplyDecoration takes the crystal frame when its file exists;
 * otherwise it cuts out the wanted part and lets DrawFrameByName choose between skin and Luxus
 * frame. The labels come last, so they lie over the framed result. The frame composers read a
 * scratch copy and write into the caller's bitmap, and FrameResult tells a decoration without
 * frame files from a frame that failed.
 */
#include "decor/decorComposer.h"

#include "decor/crystalFrame.h"
#include "decor/frameCommon.h"
#include "decor/frameSet.h"
#include "decor/lowerLayers.h"
#include "decor/luxusFrame.h"
#include "decor/skinFrame.h"
#include "decor/textLabel.h"
#include "platform/classes/sysutils.h"

namespace zv {

std::atomic<int32_t> FrameResult{0};

bool ApplyDecoration(TBitmap& Bitmap, const TFrame2Setting& Setting, bool ReloadFirst, const TMyExifInfo& ExifInfo) {
    const std::string& f = Setting.FrameName;
    // An index outside 0 to 2 is clamped, so 7 selects 1280; -1 makes FrameScale return 1.
    const int32_t refSize = Setting.UseRefSize ? ReferenceSizes[std::clamp(Setting.RefSizeIndex, 0, 2)] : -1;
    // The frame's files are named from the picture's path with its extension replaced, so a base
    // name holding a dot keeps it.
    const std::string labelFile = ChangeFileExt(f, ".LBL");
    const TDecodeLimits& limits = Setting.Limits ? *Setting.Limits : kDefaultDecodeLimits;
    TBitmap work;
    if (ReloadFirst) EnsureFullSizeImage();
    bool composed = true;
    if (!FindFrameFile(ChangeFileExt(f, ".NLF2")).empty()) {
        work.Assign(Bitmap);
        composed = DrawCrystalFrame(work, Bitmap, f, Setting.PicRect, limits);
    } else {
        if (!RectIsEmpty(Setting.PicRect)) {
            const TRect r = NormalizeRect(Setting.PicRect);
            work.SetPixelFormat(TPixelFormat::pf24bit);
            work.SetSize(r.Width(), r.Height());
            TBitmap src;
            src.Assign(Bitmap);
            // The negative offset brings the part's corner to the origin: with Left 100 and Top
            // 50, source pixel (100, 50) lands at (0, 0) of work, and clipping drops what lies
            // outside.
            DrawBitmapAt(work, src, -r.Left, -r.Top);
        } else {
            work.Assign(Bitmap);
        }
        // With neither file present the decoration is labels alone, so -1 turns the false result
        // into success.
        composed = DrawFrameByName(work, Bitmap, f, refSize, Setting.KeepAspect, limits) || FrameResult == -1;
    }
    const std::string labels = FindFrameFile(labelFile);
    if (!labels.empty()) ApplyTextLabels(Bitmap, labels, ExifInfo, refSize);
    ShowStatusText("花样边框完成");
    return composed;
}

bool DrawFrameByName(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, int32_t RefSize, bool KeepAspect,
                     const TDecodeLimits& Limits) {
    const bool hasIni = !FindFrameFile(ChangeFileExt(FrameFile, ".ini")).empty();
    const bool hasNlf = !FindFrameFile(ChangeFileExt(FrameFile, ".NLF")).empty();
    if (!hasIni && !hasNlf) {
        FrameResult = -1;
        return false;
    }
    if (hasIni) return DrawSkinFrame(Picture, Dest, FrameFile, RefSize, KeepAspect, Limits);
    return DrawLuxusFrame(Picture, Dest, FrameFile, RefSize, KeepAspect, Limits);
}

void ApplyTextLabels(TBitmap& Bitmap, const std::string& LabelFile, const TMyExifInfo& ExifInfo, int32_t RefSize) {
    // The label settings are the form's defaults with the label file's keys laid over them.
    TLabelSet set;
    LoadLabelSet(LabelFile, set);
    for (const TLabelSettings& label : set.Labels) DrawTextLabel(Bitmap, label, ExifInfo, RefSize, -1);
}

}  // namespace zv
