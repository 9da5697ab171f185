/*
 * Composes a photo with a frame whose geometry and skin picture sit in one stream. Header, record
 * and skin are read in that order, each starting where the last read stopped. One scale factor,
 * taken from the photo before any cropping, is applied to the skin and to the lengths in the
 * record. The slicing and tiling are those of the skin frames.
 */
#include "decor/luxusFrame.h"

#include <cstring>
#include <vector>

#include "decor/frameCommon.h"
#include "decor/lowerLayers.h"
#include "decor/skinFrame.h"
#include "platform/classes/sysutils.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {}  // namespace

// The size test comes before the compare, so memcmp stays inside the buffer. For the 21-character
// Luxus text, byte 0 must be 21 and bytes 1 to 21 must match; bytes 22 to 35 are read but ignored.
bool ReadFrameHeader(TStream& stream, const std::string& text, int32_t headerSize) {
    std::vector<uint8_t> h(static_cast<size_t>(headerSize));
    if (stream.Read(h.data(), headerSize) != headerSize) return false;
    if (text.size() + 1 > h.size() || h[0] != text.size()) return false;
    return std::memcmp(h.data() + 1, text.data(), text.size()) == 0;
}

// The caller must supply 81 bytes: the pairs start at 17 and take 8 bytes each, so the last one
// ends at 17 + 64 = 81.
TLuxusFrameInfo ParseLuxusRecord(const uint8_t* b) {
    TLuxusFrameInfo info;
    info.Trans = b[0];
    info.DrawX = int32_t(LoadLE32(b + 1));
    info.DrawY = int32_t(LoadLE32(b + 5));
    info.ExtraX = int32_t(LoadLE32(b + 9));
    info.ExtraY = int32_t(LoadLE32(b + 13));
    for (int k = 0; k < 8; ++k) {
        info.Pieces[k][0] = int32_t(LoadLE32(b + 17 + 8 * k));
        info.Pieces[k][1] = int32_t(LoadLE32(b + 21 + 8 * k));
    }
    return info;
}

bool DrawLuxusFrame(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, int32_t RefSize, bool KeepAspect,
                    const TDecodeLimits& Limits) {
    const float s = FrameScale(Picture.Width(), Picture.Height(), RefSize);
    const std::string wanted = ChangeFileExt(FrameFile, ".NLF");
    const std::string fileName = FindFrameFile(wanted);
    if (fileName.empty()) {
        ShowFrameError(kFrameDataFileError, wanted, kFrameMissing);
        return false;
    }
    TLuxusFrameInfo info;
    TBitmap32 skin;
    {
        TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
        uint8_t record[kLuxusRecordSize];
        if (!ReadFrameHeader(f, "ZalStudio Luxus Frame", kLuxusHeaderSize) ||
            f.Read(record, kLuxusRecordSize) != kLuxusRecordSize) {
            ShowFrameError(kFrameDataFileError, fileName, kFrameMalformed);
            return false;
        }
        info = ParseLuxusRecord(record);
        skin.LoadFromStream(f);
    }
    Dest.SetPixelFormat(TPixelFormat::pf24bit);
    // The factor is passed as a percentage, so 0.5 becomes 50.
    ScaleBitmap32(skin, int32_t(ScaleLength(100, s)));

    const int64_t ex = ScaleLength(info.ExtraX, s), ey = ScaleLength(info.ExtraY, s);
    if (KeepAspect) AdjustExtraSpace(Picture, int32_t(ex), int32_t(ey));
    // The size is taken after the possible crop, and in 64 bits so that a huge extra space reaches
    // the limit test without wrapping.
    const int64_t dw = int64_t(Picture.Width()) + ex, dh = int64_t(Picture.Height()) + ey;
    if (dw <= 0 || dh <= 0 || dw > Limits.MaxFramedSide || dh > Limits.MaxFramedSide) {
        ShowFrameError(kFrameDataFileError, fileName, kFrameMalformed);
        return false;
    }
    ResizeKeepingPixels(Dest, int32_t(dw), int32_t(dh));
    TBitmap32 canvas{static_cast<int32_t>(dw), static_cast<int32_t>(dh)};
    const int32_t px = int32_t(ScaleLength(info.DrawX, s)), py = int32_t(ScaleLength(info.DrawY, s));
    // With Trans set, the photo is on the canvas before the pieces blend over it; otherwise it is
    // drawn opaque after them and covers what they put there.
    if (info.Trans != 0) {
        DrawBitmapAt(Dest, Picture, px, py);
        canvas = Opaque32(Dest);
    }
    int64_t pairs[8][2];
    for (int k = 0; k < 8; ++k) {
        pairs[k][0] = ScaleLength(info.Pieces[k][0], s);
        pairs[k][1] = ScaleLength(info.Pieces[k][1], s);
    }
    BlendSkinPieces(canvas, skin, BuildSkinLayout(pairs, skin.Width(), skin.Height()));
    if (info.Trans == 0) {
        TBitmap32 photo = Opaque32(Picture);
        photo.DrawMode = dmOpaque;
        canvas.Draw(px, py, photo);
    }
    CopyColours(canvas, Dest);
    return true;
}

}  // namespace zv
