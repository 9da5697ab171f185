// The set of theme frames, masks and the texture that the viewer ships with.

#include "platform/classes/safefile.h"
#include "resources/framegen/framedraw.h"

namespace zv::framegen {

namespace {

// The scene with a frame drawn over it, for the frame's thumbnail.
TBitmap32 thumbnailOf(const TBitmap32& frame) {
    TBitmap32 t = DrawScene(frame.Width(), frame.Height());
    PlaceShrunk(t, frame, 0, 0, frame.Width(), frame.Height());
    return t;
}

TBitmap32 opaque32(const TBitmap& b) {
    TBitmap32 out;
    out.Assign(b);
    return out;
}

// A crystal frame's thumbnail: the scene in the window, the frame over it, shrunk to w by h.
TBitmap32 crystalThumbnail(const TBitmap32& frame, const TRect& window, int32_t w, int32_t h) {
    TBitmap32 full(frame.Width(), frame.Height());
    full.Clear(Color32(255, 255, 255));
    PlaceShrunk(full, DrawScene(window.Width(), window.Height()), window.Left, window.Top, window.Width(),
                window.Height());
    PlaceShrunk(full, frame, 0, 0, frame.Width(), frame.Height());
    TBitmap32 t(w, h);
    PlaceShrunk(t, full, 0, 0, w, h);
    return t;
}

// A skin frame also carries a Luxus file of the same frame: the frame list knows a theme frame by
// its .NLF or .NLF2 partner, and where the skin ini is present it is the one composed.
void writeSkinFrame(const std::string& dir, const std::string& name, const TSkinGeometry& g, const TBitmap32& skin,
                    bool alphaSkin, const TBitmap32& thumbnail) {
    const std::string skinFile = "skin/" + name + (alphaSkin ? ".png" : ".bmp");
    if (alphaSkin)
        WritePng(dir + skinFile, skin, true);
    else
        WriteBmp(dir + skinFile, skin, false);
    WriteSkinIni(dir + name + ".ini", g, skinFile);
    WriteLuxusFile(dir + name + ".NLF", g, BmpBytes(skin, true));
    WritePng(dir + name + ".png", thumbnail, false);
}

// A museum caption on the gallery frame's lower mat: the EXIF summary (shooting date, camera and
// exposure), which is empty for a photo without EXIF, so nothing is drawn then.
const char* const kGalleryLabels =
    "[TextLable1]\r\n"
    "LableEnable1=1\r\n"
    "UseBackground1=0\r\n"
    "Text1=#%exif#\r\n"
    "Location1=5\r\n"
    "VerMargin1=0\r\n"
    "HorMargin1=34\r\n"
    "BackgroundColor1=clBlack\r\n"
    "Transparency1=100\r\n"
    "Font1=宋体,11,,0,clBlack,134\r\n"
    "FontColor1=$00504A48\r\n"
    "\r\n"
    "[TextLable]\r\n"
    "PageIndex=0\r\n";

}  // namespace

void WriteShippedFrames(const std::string& root) {
    const std::string dir = root + "/Frame/主题相框/";
    const std::string maskDir = root + "/Mask/";
    MakeFolders(dir + "skin");
    MakeFolders(maskDir);

    {
        const TSkinGeometry g = NineSliceGeometry(40, 64, 0, 0);
        writeSkinFrame(dir, "胡桃木", g, DrawWalnutSkin(40, 64), false, thumbnailOf(DrawWalnutFrame(200, 150, 0.5f)));
    }
    {
        const TSkinGeometry g = NineSliceGeometry(36, 64, 10, 1);
        writeSkinFrame(dir, "银框白卡", g, DrawSilverSkin(36, 64, 10), true,
                       thumbnailOf(DrawSilverFrame(200, 150, 0.55f)));
    }
    {
        const TSkinGeometry g = NineSliceGeometry(44, 64, 6, 1);
        WriteLuxusFile(dir + "鎏金.NLF", g, BmpBytes(DrawGoldSkin(44, 64, 6), true));
        WritePng(dir + "鎏金.png", thumbnailOf(DrawGoldFrame(200, 150, 0.5f)), false);
    }
    {
        const TRect window = Rect(120, 90, 680, 510);
        const TBitmap32 frame = DrawGalleryCrystal(800, 600, window);
        const int32_t rec[6] = {1, window.Left, window.Top, window.Width(), window.Height(), 1};
        WriteCrystalFile(dir + "画廊白卡.NLF2", rec, PngBytes(frame, true));
        WritePng(dir + "画廊白卡.png", crystalThumbnail(frame, window, 200, 150), false);
        WriteFileAtomic(dir + "画廊白卡.LBL", kGalleryLabels);
    }
    {
        const TRect window = Rect(50, 50, 530, 690);
        const TBitmap32 frame = DrawInstantCrystal(580, 860, window);
        const int32_t rec[6] = {2, window.Left, window.Top, window.Width(), window.Height(), 1};
        WriteCrystalFile(dir + "拍立得.NLF2", rec, BmpBytes(frame, true));
        WritePng(dir + "拍立得.png", crystalThumbnail(frame, window, 116, 172), false);
    }
    WritePng(maskDir + "撕纸边.png", opaque32(DrawTornMask(640, 480, 3)), false);
    WritePng(maskDir + "毛边.png", opaque32(DrawDeckleMask(640, 480, 5)), false);
    WriteBmp(maskDir + "纸纹.bmp", DrawPaperTexture(128), false);
}

}  // namespace zv::framegen
