/*
 * Builds a framed picture from a skin bitmap cut into corners and repeating edges, with the
 * geometry read from an ini file. DrawSkinFrame reads the ini and either composes opaquely or,
 * when trans is set, hands over to DrawSkinFrameAlpha. Both scale the skin and the ini lengths by
 * the same factor, let BuildSkinLayout find the source rectangles and LayOutPieces place them. The
 * opaque way lays the photo over the pieces, the alpha way blends the pieces over the photo. The
 * scale is taken before AdjustExtraSpace may crop the photo, and the framed size after it.
 */
#include "decor/skinFrame.h"

#include <algorithm>
#include <memory>

#include "decor/frameCommon.h"
#include "decor/lowerLayers.h"
#include "formats/GraphicKitFormats.h"
#include "formats/SkinGIF.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/picture.h"

namespace zv {

namespace {

// The position in this list is the piece index: readSkinIni stores key k in pairs[k], and
// BuildSkinLayout reads the pairs by the sp constants. Reordering the keys would swap pieces.
const char* const kPieceKeys[8] = {"upleft", "upmid", "upright", "ctleft", "ctright", "btleft", "btmid", "btright"};

// The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and count
// as blank.
bool isBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Takes 64-bit edges because sums of ini lengths may exceed 32 bits; after clipping they fit. A
// rectangle with nothing left becomes TRect{}, which the layout skips.
TRect clipToSkin(int64_t l, int64_t t, int64_t r, int64_t b, int32_t sw, int32_t sh) {
    l = std::max<int64_t>(l, 0);
    t = std::max<int64_t>(t, 0);
    r = std::min<int64_t>(r, sw);
    b = std::min<int64_t>(b, sh);
    if (r <= l || b <= t) return TRect{};
    return Rect(int32_t(l), int32_t(t), int32_t(r), int32_t(b));
}

// One run of tiles of a piece from start to limit along x (horizontal) or y.
void layRun(const TRect& piece, bool horizontal, int64_t start, int64_t limit, int32_t across, bool cut,
            const std::function<void(const TRect&, int32_t, int32_t)>& put) {
    // With a piece 50 wide, start 20 and limit 130, tiles land at 20, 70 and 120. With cut the
    // last one is trimmed to 10 pixels; without it the tile runs on to 170 and put has to clip it.
    // The test for a step of 0 keeps the loop from running forever.
    const int64_t step = horizontal ? piece.Width() : piece.Height();
    if (step <= 0 || piece.IsEmpty() || limit <= start) return;
    for (int64_t p = start; p < limit; p += step) {
        TRect src = piece;
        if (cut && p + step > limit) {
            if (horizontal)
                src.Right = src.Left + int32_t(limit - p);
            else
                src.Bottom = src.Top + int32_t(limit - p);
        }
        if (horizontal)
            put(src, int32_t(p), across);
        else
            put(src, across, int32_t(p));
    }
}

// The lengths as the ini gives them, before scaling; pairs holds width then height.
struct TSkinIni {
    int32_t trans = 0;
    int32_t extraX = 0, extraY = 0, drawX = 0, drawY = 0;
    int32_t pairs[8][2] = {};
};

// The default "0 0" is itself a valid pair, so a missing key gives zeros without a status message.
TSkinIni readSkinIni(const std::string& iniName) {
    const TIniFile ini(iniName);
    TSkinIni r;
    r.trans = ini.ReadInteger("Make", "trans", 0);
    ParseIntPair(ini.ReadString("Make", "extraspace", "0 0"), r.extraX, r.extraY);
    ParseIntPair(ini.ReadString("Make", "pic_drawpt", "0 0"), r.drawX, r.drawY);
    for (int k = 0; k < 8; ++k)
        ParseIntPair(ini.ReadString("Skin", kPieceKeys[k], "0 0"), r.pairs[k][0], r.pairs[k][1]);
    return r;
}

// The skin picture: <base>.bmp, else the picture the ini's "file" names in the ini's folder. The
// error box names the second when neither exists.
std::string findSkinPicture(const std::string& frameFile, const std::string& iniName, std::string& tried) {
    // When this first name is found, tried is left alone; it matters to the caller only if the
    // result is empty.
    const std::string bmp = FindFrameFile(ChangeFileExt(frameFile, ".bmp"));
    if (!bmp.empty()) return bmp;
    const TIniFile ini(iniName);
    tried = ExtractFilePath(iniName) + ini.ReadString("Skin", "file", "");
    return FindFrameFile(tried);
}

// The framed size, or false (after the format box) when it is empty or too large.
bool framedSize(const TBitmap& picture, int64_t extraX, int64_t extraY, const std::string& fileName,
                const TDecodeLimits& limits, int32_t& dw, int32_t& dh) {
    // Added in 64 bits so that a large extra space cannot wrap past the limit test. The output
    // sizes are written only on success.
    const int64_t w = int64_t(picture.Width()) + extraX;
    const int64_t h = int64_t(picture.Height()) + extraY;
    if (w <= 0 || h <= 0 || w > limits.MaxFramedSide || h > limits.MaxFramedSide) {
        ShowFrameError(kFrameDataFileError, fileName, kFrameMalformed);
        return false;
    }
    dw = int32_t(w);
    dh = int32_t(h);
    return true;
}

void scaledPairs(const TSkinIni& ini, float s, int64_t out[8][2]) {
    for (int k = 0; k < 8; ++k) {
        out[k][0] = ScaleLength(ini.pairs[k][0], s);
        out[k][1] = ScaleLength(ini.pairs[k][1], s);
    }
}

}  // namespace

// Blanks and control characters are trimmed from the ends, but the separator must be a space, so
// two numbers with just a tab between them fail. Text without a separator gives 0 and 0. If the
// first number parses and the second does not, X keeps the first although the result is false.
bool ParseIntPair(const std::string& text, int32_t& X, int32_t& Y) {
    X = 0;
    Y = 0;
    size_t b = 0, e = text.size();
    while (b < e && isBlankOrControl(text[b])) ++b;
    while (e > b && isBlankOrControl(text[e - 1])) --e;
    const std::string t = text.substr(b, e - b);
    const size_t blank = t.find(' ');
    if (blank == std::string::npos) {
        ShowStatusText("类型转换数据例外！");
        return false;
    }
    std::string second = t.substr(blank + 1);
    // Extra spaces before the second number turn into leading zeros: "12  5" gives "05" and so 5.
    // A space inside it becomes a digit: "12 3 4" gives 12 and 304.
    std::replace(second.begin(), second.end(), ' ', '0');
    if (!TryStrToInt(t.substr(0, blank), X) || !TryStrToInt(second, Y)) {
        ShowStatusText("类型转换时发生数据例外！");
        return false;
    }
    return true;
}

// Crops the photo so that photo plus extra space has the photo's old proportions. For 400x300 with
// 40 and 60 extra, d is 440 * 300 / 400 - 300 = 30; 60 exceeds it, so the height becomes 330 - 60
// = 270 and the framed size 440x330, again 4:3. With 80 and 30 extra, d is 60 and the width is cut
// to 360 instead. A result that is not positive or would enlarge the photo is dropped.
void AdjustExtraSpace(TBitmap& Picture, int32_t ExtraWidth, int32_t ExtraHeight) {
    const int64_t w = Picture.Width(), h = Picture.Height();
    if (w <= 0 || h <= 0) return;
    const int64_t a = ExtraWidth, b = ExtraHeight;
    const int64_t d = (a + w) * h / w - h;
    if (b <= d) {
        const int64_t nw = (b + h) * w / h - a;
        if (nw > 0 && nw <= w) CropBitmapCentered(Picture, int32_t(nw), int32_t(h));
    } else {
        const int64_t nh = (a + w) * h / w - b;
        if (nh > 0 && nh <= h) CropBitmapCentered(Picture, int32_t(w), int32_t(nh));
    }
}

// Left and top pieces are measured from the skin's origin, right and bottom ones back from its far
// edges. In a 100x80 skin with an upper left corner of 20x15 and an upper edge of 30x10, that edge
// is read from (20,0) to (50,10). The pairs and the skin size must be at the same scale.
TSkinLayout BuildSkinLayout(const int64_t p[8][2], int32_t sw, int32_t sh) {
    TSkinLayout l;
    const int64_t ulw = p[spUpLeft][0], ulh = p[spUpLeft][1];
    const int64_t urh = p[spUpRight][1], blw = p[spBtLeft][0];
    // The edges follow the corner before them; every rectangle is clipped to the skin.
    const int64_t ulW = std::min<int64_t>(ulw, sw), ulH = std::min<int64_t>(ulh, sh);
    const int64_t urH = std::min<int64_t>(urh, sh), blW = std::min<int64_t>(blw, sw);
    l.Source[spUpLeft] = clipToSkin(0, 0, ulW, ulH, sw, sh);
    l.Source[spUpMid] = clipToSkin(ulW, 0, ulW + p[spUpMid][0], p[spUpMid][1], sw, sh);
    l.Source[spUpRight] = clipToSkin(sw - p[spUpRight][0], 0, sw, urH, sw, sh);
    l.Source[spCtLeft] = clipToSkin(0, ulH, p[spCtLeft][0], ulH + p[spCtLeft][1], sw, sh);
    l.Source[spCtRight] = clipToSkin(sw - p[spCtRight][0], urH, sw, urH + p[spCtRight][1], sw, sh);
    l.Source[spBtLeft] = clipToSkin(0, sh - p[spBtLeft][1], blW, sh, sw, sh);
    l.Source[spBtMid] = clipToSkin(blW, sh - p[spBtMid][1], blW + p[spBtMid][0], sh, sw, sh);
    l.Source[spBtRight] = clipToSkin(sw - p[spBtRight][0], sh - p[spBtRight][1], sw, sh, sw, sh);
    return l;
}

// The order of the calls matters when cut is false: runs then go on to the far border, and the
// pieces laid later overwrite their ends, with the lower right corner last. With cut true, runs
// stop at the next corner, so a run does not reach under it.
void LayOutPieces(const TSkinLayout& l, int32_t dw, int32_t dh, bool cut,
                  const std::function<void(const TRect&, int32_t, int32_t)>& put) {
    const TRect* s = l.Source;
    auto corner = [&](const TRect& r, int64_t x, int64_t y) {
        if (!r.IsEmpty()) put(r, int32_t(x), int32_t(y));
    };
    corner(s[spUpLeft], 0, 0);
    // For a border 200 wide and a right corner of 30, the limit is 170 with cut and 200 without.
    layRun(s[spUpMid], true, s[spUpLeft].Width(), cut ? dw - s[spUpRight].Width() : dw, 0, cut, put);
    corner(s[spUpRight], dw - s[spUpRight].Width(), 0);
    ShowStatusText("");
    layRun(s[spCtLeft], false, s[spUpLeft].Height(), cut ? dh - s[spBtLeft].Height() : dh, 0, cut, put);
    layRun(s[spCtRight], false, s[spUpRight].Height(), cut ? dh - s[spBtRight].Height() : dh, dw - s[spCtRight].Width(),
           cut, put);
    ShowStatusText("");
    corner(s[spBtLeft], 0, dh - s[spBtLeft].Height());
    layRun(s[spBtMid], true, s[spBtLeft].Width(), cut ? dw - s[spBtRight].Width() : dw, dh - s[spBtMid].Height(), cut,
           put);
    corner(s[spBtRight], dw - s[spBtRight].Width(), dh - s[spBtRight].Height());
    ShowStatusText("");
}

// Changes the skin's draw settings, which stay set afterwards. A master alpha of 255 leaves the
// blending to the alpha of the skin's pixels. Cut is true because blending would let an overlapped
// piece show through. Target and source have the same size, so nothing is stretched here.
void BlendSkinPieces(TBitmap32& canvas, TBitmap32& skin, const TSkinLayout& layout) {
    skin.DrawMode = dmBlend;
    skin.CombineMode = cmBlend;
    skin.MasterAlpha = 255;
    LayOutPieces(layout, canvas.Width(), canvas.Height(), true, [&](const TRect& src, int32_t x, int32_t y) {
        canvas.Draw(Bounds(x, y, src.Width(), src.Height()), src, skin);
    });
}

bool DrawSkinFrame(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, int32_t RefSize, bool KeepAspect,
                   const TDecodeLimits& Limits) {
    const float s = FrameScale(Picture.Width(), Picture.Height(), RefSize);
    const std::string iniName = FindFrameFile(ChangeFileExt(FrameFile, ".ini"));
    if (iniName.empty()) {
        ShowFrameError(kFrameDataFileError, ChangeFileExt(FrameFile, ".ini"), kFrameMissing);
        return false;
    }
    const TSkinIni ini = readSkinIni(iniName);
    // The alpha composition starts afresh from FrameFile, so this hand-over comes before the skin
    // is loaded or either bitmap is touched.
    if (ini.trans != 0) return DrawSkinFrameAlpha(Picture, Dest, FrameFile, RefSize, KeepAspect, Limits);

    std::string tried;
    const std::string skinName = findSkinPicture(FrameFile, iniName, tried);
    if (skinName.empty()) {
        ShowFrameError(kFrameImageFileError, tried, kFrameMissing);
        return false;
    }
    // The opaque composition reads a Windows BMP whatever the skin is called.
    TBitmap skin;
    skin.LoadFromFile(skinName);
    skin.SetPixelFormat(TPixelFormat::pf24bit);
    if (s != 1.0f) {
        // A side that scales down to 0 is kept at 1, so the resize does not get an empty target.
        const int64_t w = std::max<int64_t>(1, ScaleLength(skin.Width(), s));
        const int64_t h = std::max<int64_t>(1, ScaleLength(skin.Height(), s));
        ResizeBitmap(skin, 4, 4, int32_t(w), int32_t(h), 0);
    }
    // Has to run before framedSize, which reads the cropped size of the photo.
    if (KeepAspect) AdjustExtraSpace(Picture, int32_t(ScaleLength(ini.extraX, s)), int32_t(ScaleLength(ini.extraY, s)));
    int32_t dw = 0, dh = 0;
    if (!framedSize(Picture, ScaleLength(ini.extraX, s), ScaleLength(ini.extraY, s), iniName, Limits, dw, dh))
        return false;
    ResizeKeepingPixels(Dest, dw, dh);

    int64_t pairs[8][2];
    scaledPairs(ini, s, pairs);
    const TSkinLayout layout = BuildSkinLayout(pairs, skin.Width(), skin.Height());
    LayOutPieces(layout, dw, dh, false, [&](const TRect& src, int32_t x, int32_t y) {
        // Each piece replaces what is under it, clipped by the border.
        for (int32_t row = 0; row < src.Height(); ++row) {
            const int64_t dy = int64_t(y) + row;
            if (dy < 0 || dy >= dh) continue;
            // For a piece 40 wide at x = 180 in a border of 200, x1 is 200 and 20 pixels are
            // copied. At x = -10, x0 is 0 and reading starts 10 pixels into the piece.
            const int64_t x0 = std::max<int64_t>(0, x), x1 = std::min<int64_t>(dw, int64_t(x) + src.Width());
            if (x1 <= x0) continue;
            const uint8_t* from = skin.ScanLine(src.Top + row) + 3 * (src.Left + (x0 - x));
            std::copy(from, from + 3 * (x1 - x0), Dest.ScanLine(int32_t(dy)) + 3 * x0);
        }
    });
    // Drawn last, so the photo covers any piece it overlaps. The offset goes through
    // ScaleLengthTrunc, whereas the alpha composition uses ScaleLength.
    DrawBitmapAt(Dest, Picture, int32_t(ScaleLengthTrunc(ini.drawX, s)), int32_t(ScaleLengthTrunc(ini.drawY, s)));
    return true;
}

// Does not look at trans, so a direct call blends whatever the ini says there. It finds the ini
// and the skin itself for the same reason.
bool DrawSkinFrameAlpha(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, int32_t RefSize, bool KeepAspect,
                        const TDecodeLimits& Limits) {
    const float s = FrameScale(Picture.Width(), Picture.Height(), RefSize);
    const std::string iniName = FindFrameFile(ChangeFileExt(FrameFile, ".ini"));
    if (iniName.empty()) {
        ShowFrameError(kFrameDataFileError, ChangeFileExt(FrameFile, ".ini"), kFrameMissing);
        return false;
    }
    std::string tried;
    const std::string skinName = findSkinPicture(FrameFile, iniName, tried);
    if (skinName.empty()) {
        ShowFrameError(kFrameImageFileError, tried, kFrameMissing);
        return false;
    }
    Dest.SetPixelFormat(TPixelFormat::pf24bit);
    TBitmap32 skin;
    // The extension picks the loader. The flag that the PNG and GIF loaders fill in is not used
    // further, as the blending goes by the alpha in the pixels.
    const int32_t format = FormatOfExt(ExtractFileExt(skinName));
    bool flag = false;
    if (format == ioPNG) {
        LoadBitmap32FromFile(skin, skinName, flag);
    } else if (format == ioGIF) {
        LoadBitmap32FromGIF(skin, skinName, flag);
    } else if (format == ioBMP) {
        // The class library's bitmap reader keeps the alpha channel of a 32-bit skin.
        skin.LoadFromFile(skinName);
    } else {
        // The registry holds the picture classes once the format library has started.
        StartGraphicKit();
        TPicture picture;
        picture.LoadFromFile(skinName);
        if (picture.Graphic() != nullptr) skin.Assign(*picture.Graphic());
    }
    // Must come before BuildSkinLayout, which matches the scaled pairs against the skin's size at
    // that point.
    ScaleBitmap32(skin, int32_t(ScaleLength(100, s)));

    const TSkinIni ini = readSkinIni(iniName);
    if (KeepAspect) AdjustExtraSpace(Picture, int32_t(ScaleLength(ini.extraX, s)), int32_t(ScaleLength(ini.extraY, s)));
    int32_t dw = 0, dh = 0;
    if (!framedSize(Picture, ScaleLength(ini.extraX, s), ScaleLength(ini.extraY, s), iniName, Limits, dw, dh))
        return false;
    ResizeKeepingPixels(Dest, dw, dh);
    // The photo goes into Dest first and the canvas is an opaque copy of that, so translucent skin
    // pixels mix with the photo. CopyColours then brings the blended result back to Dest.
    DrawBitmapAt(Dest, Picture, int32_t(ScaleLength(ini.drawX, s)), int32_t(ScaleLength(ini.drawY, s)));
    TBitmap32 canvas = Opaque32(Dest);

    int64_t pairs[8][2];
    scaledPairs(ini, s, pairs);
    BlendSkinPieces(canvas, skin, BuildSkinLayout(pairs, skin.Width(), skin.Height()));
    CopyColours(canvas, Dest);
    return true;
}

void LoadBitmap32FromGIFStream(TBitmap32& Bitmap32, TStream& Stream, bool& Transparent) {
    // The frame-skin GIF codec reads the skin; drawn without its transparency, every pixel keeps its
    // colour and the transparent one is keyed out here, keeping its colour bits.
    TSkinGIFImage gif;
    gif.LoadFromStream(Stream);
    // Read before transparency is switched off on the next line, so that the caller learns what
    // the file says.
    Transparent = gif.Transparent();
    gif.SetTransparent(false);
    Bitmap32.Assign(gif);
    // The comparison with the key covers the alpha byte too, so alpha is made uniform before it.
    Bitmap32.ResetAlpha(255);
    if (!Transparent) return;
    const TColor32 key = Color32(gif.GetTransparentColor());
    for (int32_t y = 0; y < Bitmap32.Height(); ++y) {
        TColor32* row = Bitmap32.ScanLine(y);
        for (int32_t x = 0; x < Bitmap32.Width(); ++x)
            if (row[x] == key) row[x] &= 0x00FFFFFFu;
    }
}

// Other programs may read the file meanwhile but not write to it; the stream closes on return,
// also when the codec raises.
void LoadBitmap32FromGIF(TBitmap32& Bitmap32, const std::string& FileName, bool& Transparent) {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadBitmap32FromGIFStream(Bitmap32, f, Transparent);
}

}  // namespace zv
