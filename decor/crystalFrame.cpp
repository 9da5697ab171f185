/*
 * Sets a photo into the window of a frame picture read from an .NLF2 file. The file's header and
 * record are read first, which leaves the stream at the frame picture that follows them, so the
 * picture must be loaded from that same open stream. The photo is cropped to the window's
 * proportions and keeps its own resolution, while the frame is stretched around it. Both meet on a
 * 32-bit canvas whose colours become the result.
 */
#include "decor/crystalFrame.h"

#include <algorithm>
#include <memory>

#include "decor/frameCommon.h"
#include "decor/lowerLayers.h"
#include "decor/luxusFrame.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

// Opens the file and reads header and record; false after the error box.
bool openCrystal(const std::string& frameFile, std::unique_ptr<TFileStream>& file, TCrystalFrameInfo& info) {
    const std::string wanted = ChangeFileExt(frameFile, ".NLF2");
    const std::string fileName = FindFrameFile(wanted);
    if (fileName.empty()) {
        ShowFrameError(kFrameFileError, wanted, kFrameMissing);
        return false;
    }
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    uint8_t r[kCrystalRecordSize];
    if (!ReadFrameHeader(*file, "ZalStudio Crystal Frame", kCrystalHeaderSize) ||
        file->Read(r, kCrystalRecordSize) != kCrystalRecordSize) {
        ShowFrameError(kFrameDataFileError, fileName, kFrameMalformed);
        return false;
    }
    // Six little-endian 32-bit values, read as signed. Nothing is range-checked here, so
    // DrawCrystalFrame tests the window before it divides by its size.
    info.ImageKind = int32_t(LoadLE32(r));
    info.PicLeft = int32_t(LoadLE32(r + 4));
    info.PicTop = int32_t(LoadLE32(r + 8));
    info.PicWidth = int32_t(LoadLE32(r + 12));
    info.PicHeight = int32_t(LoadLE32(r + 16));
    info.RotateMode = int32_t(LoadLE32(r + 20));
    return true;
}

void loadFramePicture(TStream& s, int32_t kind, TBitmap32& frame) {
    if (kind == 1) {
        bool hasAlpha = false;
        LoadBitmap32FromStream(frame, s, hasAlpha);
    } else if (kind == 0) {
        bool hasAlpha = false;
        LoadBitmap32FromStream(frame, s, hasAlpha);
        // Kind 0 has no see-through parts: the frame covers the whole canvas, so the photo has to
        // be drawn after it.
        frame.ResetAlpha(255);
    } else {
        frame.LoadFromStream(s);
    }
}

}  // namespace

// Info changes only on success. The window and the picture behind the record are not examined, so
// DrawCrystalFrame may still refuse a file that passes here.
bool CheckCrystalFrame(const std::string& FrameFile, TCrystalFrameInfo& Info) {
    std::unique_ptr<TFileStream> file;
    TCrystalFrameInfo read = Info;
    if (!openCrystal(FrameFile, file, read)) return false;
    Info = read;
    return true;
}

// Dest is written only after the last check, so a false return leaves it as it was.
bool DrawCrystalFrame(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, const TRect& PicRect,
                      const TDecodeLimits& Limits) {
    TCrystalFrameInfo info;
    TBitmap32 frame;
    std::string fileName;
    {
        std::unique_ptr<TFileStream> file;
        if (!openCrystal(FrameFile, file, info)) return false;
        fileName = file->FileName();
        loadFramePicture(*file, info.ImageKind, frame);
    }
    const int64_t fw = frame.Width(), fh = frame.Height();
    // A window that starts outside the frame picture leaves it no room: the file is refused.
    if (fw <= 0 || fh <= 0 || info.PicLeft < 0 || info.PicTop < 0 || info.PicLeft >= fw || info.PicTop >= fh) {
        ShowFrameError(kFrameDataFileError, fileName, kFrameMalformed);
        return false;
    }
    // A size of 1 or less means the whole frame, then cut at its edge: with fw 800, PicLeft 100
    // and PicWidth 0, w becomes 700. As PicLeft < fw, w stays at least 1.
    int64_t w = info.PicWidth <= 1 ? fw : info.PicWidth;
    int64_t h = info.PicHeight <= 1 ? fh : info.PicHeight;
    if (info.PicLeft + w > fw) w = fw - info.PicLeft;
    if (info.PicTop + h > fh) h = fh - info.PicTop;

    TBitmap p;
    if (!RectIsEmpty(PicRect)) {
        const TRect r = NormalizeRect(PicRect);
        p.SetPixelFormat(TPixelFormat::pf24bit);
        p.SetSize(r.Width(), r.Height());
        TBitmap src;
        src.Assign(Picture);
        src.SetPixelFormat(TPixelFormat::pf24bit);
        DrawBitmapAt(p, src, -r.Left, -r.Top);
    } else {
        p.Assign(Picture);
        p.SetPixelFormat(TPixelFormat::pf24bit);
    }
    CropBitmapToAspect(p, int32_t(std::max(w, h)), int32_t(std::min(w, h)), true);

    const bool landscapeWindow = h <= w;
    // Turns the photo when its orientation differs from the window's. A square window counts as
    // landscape; a square photo is turned only for a portrait window.
    const bool turn = info.RotateMode != 0 &&
                      ((landscapeWindow && p.Width() < p.Height()) || (!landscapeWindow && p.Width() >= p.Height()));
    const int64_t pw = turn ? p.Height() : p.Width();
    const int64_t ph = turn ? p.Width() : p.Height();
    // A photo 3000 wide in a window 600 wide of a frame 800 wide gives 3000 * 800 / 600 = 4000.
    const int64_t ow = pw * fw / w, oh = ph * fh / h;
    if (ow > Limits.MaxFramedSide || oh > Limits.MaxFramedSide || ow <= 0 || oh <= 0) {
        ShowFrameMessage("错误：该照片加边框以后的文件尺寸为\n" +
                         Format("%lld x %lld", static_cast<long long>(ow), static_cast<long long>(oh)) + "\n" +
                         "尺寸过大，无法完成边框。");
        return false;
    }
    if (turn) {
        if (info.RotateMode == 1)
            RotateBitmapCW(p);
        else
            RotateBitmapCCW(p);
    }
    // The window's corner at the same scale: PicLeft 100 gives 3000 * 100 / 600 = 500.
    const int32_t ox = int32_t(pw * info.PicLeft / w), oy = int32_t(ph * info.PicTop / h);
    TBitmap32 canvas{static_cast<int32_t>(ow), static_cast<int32_t>(oh)};
    TBitmap32 photo = Opaque32(p);
    photo.DrawMode = dmOpaque;
    // Other kinds lay the photo down first, so that it shows through the frame's alpha.
    if (info.ImageKind != 0) canvas.Draw(ox, oy, photo);
    frame.DrawMode = dmBlend;
    frame.CombineMode = cmBlend;
    frame.MasterAlpha = 255;
    frame.StretchFilter = sfLanczos;
    canvas.Draw(Rect(0, 0, int32_t(ow), int32_t(oh)), Rect(0, 0, int32_t(fw), int32_t(fh)), frame);
    if (info.ImageKind == 0) canvas.Draw(ox, oy, photo);
    CopyColours(canvas, Dest);
    // Turns the framed result back, so the photo regains its original orientation.
    if (turn) {
        if (info.RotateMode == 1)
            RotateBitmapCCW(Dest);
        else
            RotateBitmapCW(Dest);
    }
    return true;
}

}  // namespace zv
