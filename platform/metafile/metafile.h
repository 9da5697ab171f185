#pragma once
// Windows metafiles (WMF, with or without the placeable header) and enhanced metafiles (EMF).
// Loading checks the header and walks every record, so a file whose records run past its end or
// that has no size is refused before anything is drawn. Drawing turns the metafile into an SVG
// document (libwmf for WMF, libemf2svg for EMF, both in the converter process of metafilehelper.h,
// since either faults on some hostile files) and hands it to the program's SVG rasteriser, which
// paints it over a 24-bit bitmap; the engine itself stays free of any window system.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"

namespace zv {

// Where an SVG document is painted: the rows Top .. Top + Rows - 1 of a picture of Width x Height
// pixels, held at Bits with RowBytes from one row to the next, each pixel blue, green, red. A large
// picture can so be painted a band at a time, and into any holder's rows without a copy.
struct TSvgTarget {
    uint8_t* Bits = nullptr;
    int32_t Width = 0;
    int32_t Rows = 0;
    int64_t RowBytes = 0;
    int32_t Top = 0;
    int32_t Height = 0;
};

// The whole of a 24-bit bitmap as a target.
TSvgTarget SvgTargetOf(TBitmap& bitmap);

// Paints an SVG document over the target's rows, the document scaled to the picture's size.
// Returns false with a reason when it cannot.
using TSvgRasterizer = std::function<bool(const std::string& svg, const TSvgTarget& target, std::string& error)>;

// The rasteriser every metafile draws through; chosen once at start (the Qt side installs its own).
void SetSvgRasterizer(TSvgRasterizer rasterizer);
bool HaveSvgRasterizer();
// Paints svg (a metafile's, from TMetafile::ToSvg) through the rasteriser. Raises EInvalidGraphic
// when none is installed or it cannot paint.
void PaintSvg(const std::string& svg, const TSvgTarget& target);

// A metafile as a picture class: the picture registry loads .wmf and .emf files into it, and it
// draws itself stretched into a rectangle of a canvas like any other picture.
class TMetafile : public TGraphic {
public:
    const char* ClassName() const override { return "TMetafile"; }
    // Raises EFOpenError for a file that cannot be opened, EInvalidGraphic for one that is not a
    // well-formed metafile.
    void LoadFromStream(TStream& stream) override;
    void LoadFromBytes(std::vector<uint8_t> bytes);
    // Writes the metafile's bytes as they were loaded.
    void SaveToStream(TStream& stream) const override;

    bool Empty() const override { return bytes_.empty(); }
    bool Enhanced() const { return enhanced_; }
    // The size to draw at, in pixels; after a load the metafile's own size (at 96 dots per inch),
    // brought within the pixel budget when it is beyond it.
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    void SetWidth(int32_t w) override { width_ = w; }
    void SetHeight(int32_t h) override { height_ = h; }
    int32_t NativeWidth() const { return nativeWidth_; }
    int32_t NativeHeight() const { return nativeHeight_; }

    // The picture as an SVG document of Width x Height pixels. Raises EInvalidGraphic.
    std::string ToSvg() const;
    // Draws the metafile over target (24-bit) at (0, 0), scaled to the target's size. Raises
    // EInvalidGraphic when it cannot be drawn.
    void Play(TBitmap& target) const;
    // Draws the metafile stretched into rect of the canvas, over what the canvas holds there.
    void Draw(TCanvas& canvas, const TRect& rect) const override;

private:
    std::vector<uint8_t> bytes_;
    bool enhanced_ = false;
    int32_t width_ = 0, height_ = 0;
    int32_t nativeWidth_ = 0, nativeHeight_ = 0;
};

}  // namespace zv
