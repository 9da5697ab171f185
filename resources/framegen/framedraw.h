#pragma once
// Our own theme frames, drawn by code: the skin pictures of the skin and Luxus frames, the frame
// pictures of the crystal frames, the torn-edge masks with their paper texture, and the writers of
// the frame files (skin ini, .NLF, .NLF2, BMP and PNG). The program framegen writes the set the
// viewer ships with; the tests make their fixtures with the same writers.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/bitmap32.h"

namespace zv::framegen {

// The geometry of a skin frame, as the skin ini and the Luxus record hold it. Pieces are the
// pairs upleft, upmid, upright, ctleft, ctright, btleft, btmid, btright.
struct TSkinGeometry {
    int32_t Trans = 0;
    int32_t DrawX = 0, DrawY = 0;
    int32_t ExtraX = 0, ExtraY = 0;
    int32_t Pieces[8][2] = {};
};

// A skin laid out as a small complete frame: border b on every side and edge tiles of length t,
// so the skin is (2b + t) square. overlap pixels of the border lie over the photo.
TSkinGeometry NineSliceGeometry(int32_t border, int32_t tile, int32_t overlap, int32_t trans);

// Skin pictures (2 * border + tile square).
TBitmap32 DrawWalnutSkin(int32_t border, int32_t tile);                   // opaque wood with a gold fillet
TBitmap32 DrawSilverSkin(int32_t border, int32_t tile, int32_t overlap);  // metal, mat, shadow
TBitmap32 DrawGoldSkin(int32_t border, int32_t tile, int32_t overlap);    // ornate gold, beads

// The same frames drawn around a picture of their own at any size, for thumbnails.
TBitmap32 DrawWalnutFrame(int32_t width, int32_t height, float scale);
TBitmap32 DrawSilverFrame(int32_t width, int32_t height, float scale);
TBitmap32 DrawGoldFrame(int32_t width, int32_t height, float scale);

// Crystal frame pictures: opaque outside the window, transparent inside it but for a soft shadow.
TBitmap32 DrawGalleryCrystal(int32_t width, int32_t height, const TRect& window);
TBitmap32 DrawInstantCrystal(int32_t width, int32_t height, const TRect& window);

// Torn-edge masks (grey, white keeps the photo) and the tileable paper texture.
TBitmap DrawTornMask(int32_t width, int32_t height, uint32_t seed);
TBitmap DrawDeckleMask(int32_t width, int32_t height, uint32_t seed);
TBitmap32 DrawPaperTexture(int32_t size);

// A small landscape of our own (sky, hills, lake) for thumbnails and samples.
TBitmap32 DrawScene(int32_t width, int32_t height);
// dst gets src blended over it at (x, y), src shrunk by area averaging to w by h first.
void PlaceShrunk(TBitmap32& dst, const TBitmap32& src, int32_t x, int32_t y, int32_t w, int32_t h);

// ---- Writers (every one raises on a write failure)

void WriteBmp(const std::string& path, const TBitmap32& bitmap, bool withAlpha);
void WriteBmp(const std::string& path, const TBitmap& bitmap);
void WritePng(const std::string& path, const TBitmap32& bitmap, bool withAlpha);
std::vector<uint8_t> PngBytes(const TBitmap32& bitmap, bool withAlpha);
std::vector<uint8_t> BmpBytes(const TBitmap32& bitmap, bool withAlpha);

// The skin ini; skinFile is written as "file" of section "Skin" when not empty.
void WriteSkinIni(const std::string& path, const TSkinGeometry& g, const std::string& skinFile);
// The 81-byte Luxus record, little-endian.
std::vector<uint8_t> LuxusRecord(const TSkinGeometry& g);
// <header><record><BMP of skin>.
void WriteLuxusFile(const std::string& path, const TSkinGeometry& g, const std::vector<uint8_t>& skinBmp);
// <header><ImageKind, PicLeft, PicTop, PicWidth, PicHeight, RotateMode><picture>.
void WriteCrystalFile(const std::string& path, const int32_t record[6], const std::vector<uint8_t>& picture);

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void MakeFolders(const std::string& path);

// Writes the whole shipped set: theme frames into <root>/Frame/主题相框/, masks and the texture
// into <root>/Mask/.
void WriteShippedFrames(const std::string& root);

}  // namespace zv::framegen
