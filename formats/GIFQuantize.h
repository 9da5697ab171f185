#pragma once
// Colour reduction for GIF frames: fixed palettes (system colours, halftone, greys, black and
// white, web), an octree quantizer that computes a palette for a picture, and the reduction of a
// picture of any depth to an 8-bit bitmap through a colour lookup and a dither engine.
//
// The plain functions GifOctreePalette and GifReduceColors are what other picture classes use.

#include <memory>
#include <vector>

#include "formats/GIFTypes.h"

namespace zv {

// An octree of colours: every colour added walks one level per bit from the most significant;
// whenever there are more leaves than asked for, the deepest inner node met last is folded into
// a leaf. Leaves hold the sums of their colours, so a colour table of their averages results.
class TColorQuantizer {
public:
    TColorQuantizer(int32_t maxColors, int32_t colorBits = 8);
    ~TColorQuantizer();
    TColorQuantizer(const TColorQuantizer&) = delete;
    TColorQuantizer& operator=(const TColorQuantizer&) = delete;

    void AddColor(uint8_t red, uint8_t green, uint8_t blue);
    // Every pixel of the bitmap (any pixel format), rows from the top, reducing after each pixel.
    bool ScanImage(const TBitmap& bitmap);
    // Every pixel of count 24-bit pixels stored blue, green, red.
    void ScanRow(const uint8_t* bgr, int32_t count);
    int32_t LeafCount() const { return leafCount_; }
    // One entry (blue, green, red, 0) per leaf, in tree order (octants 0 to 7 depth first).
    std::vector<TRGBQuad> FillColorTable() const;
    void DeleteTree();

private:
    struct Node;
    int32_t newNode(int32_t level);
    void freeNode(int32_t node);
    void mergeDeepestNode();

    std::vector<Node> nodes_;
    std::vector<int32_t> free_;
    int32_t tree_ = -1;
    int32_t leafCount_ = 0;
    int32_t reducible_[8];
    int32_t maxColors_;
    int32_t colorBits_;
    // The leaf of the last colour added, while no fold has happened since.
    uint32_t lastColor_ = 0xFFFFFFFFu;
    int32_t lastLeaf_ = -1;
};

// The system's 20 static colours, in the order of its default palette.
const std::vector<TRGBQuad>& GifSystemDefaultPalette();
std::vector<TRGBQuad> GifCreateGrayPalette();
std::vector<TRGBQuad> GifCreateMonochromePalette();
std::vector<TRGBQuad> GifCreateFourGrayPalette();
// The 20 static colours at 0..9 and 246..255 around the 216-colour cube and 20 greys.
std::vector<TRGBQuad> GifCreateHalftonePalette();
// A palette of colors entries (the octree's colours, then black); withStatic: 256 entries with the
// 20 static colours at 0..9 and 246..255 and up to 236 computed ones between.
std::vector<TRGBQuad> GifCreateOptimizedPalette(const TBitmap& bitmap, int32_t colors, int32_t colorBits,
                                                bool withStatic);

// The octree's palette of a picture: at most colors (clamped to 1..256) entries, one per leaf.
std::vector<TRGBQuad> GifOctreePalette(const TBitmap& bitmap, int32_t colors);

// The picture as a new 8-bit bitmap with the palette reduction selects (grOptimized with
// 2 ^ reductionBits colours, reductionBits clamped to 1..8; grCustomPalette with customPalette),
// each pixel the lookup's answer through the dither engine of diffusion, rows in serpentine order.
// grNone answers a 24-bit copy; an unknown choice or a palette without entries an empty bitmap.
std::unique_ptr<TBitmap> GifReduceColors(const TBitmap& bitmap, TGIFReduction reduction, TGIFDiffusion diffusion,
                                         int32_t reductionBits, const std::vector<TRGBQuad>* customPalette = nullptr);

}  // namespace zv
