#pragma once
// The common vocabulary of the GIF picture classes: palettes, events, paint options, reduction and
// dithering choices, disposal methods, animation timing, the reader's pixel limits and the base of
// every item of a GIF (header, colour maps, extensions, frames).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/classes/stringlist.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"
#include "platform/system/threads.h"

namespace zv {

class TGIFPicture;
class TGIFSubImage;
class TGIFPainter;
class TGIFHeader;

// A palette as the frames and the image cache it; nullptr is "no palette". Identity matters: a
// palette is replaced, never changed in place.
using TGIFPalette = std::shared_ptr<const std::vector<TRGBQuad>>;

using TGIFProgressEvent = std::function<void(const void* sender, TProgressStage stage, int32_t percent, bool redraw,
                                             const TRect& rect, const std::string& message)>;
// Non-fatal reports: sender is the item that reported (frame, colour map, extension, painter).
using TGIFNoticeEvent = std::function<void(const void* sender, int32_t severity, const std::string& message)>;
using TGIFPainterEvent = std::function<void(TGIFPainter& painter)>;

// ---- paint options (a 16-bit set; bit = ordinal)

using TGIFPaintOptions = uint16_t;
constexpr TGIFPaintOptions poThreaded = 0x0001;
constexpr TGIFPaintOptions poTransparent = 0x0002;
constexpr TGIFPaintOptions poAnimate = 0x0004;
constexpr TGIFPaintOptions poLoop = 0x0008;
constexpr TGIFPaintOptions poLoopForever = 0x0010;
constexpr TGIFPaintOptions poCheckCanvas = 0x0020;
constexpr TGIFPaintOptions poPaintOnCanvas = 0x0040;
constexpr TGIFPaintOptions poClearOnLoop = 0x0080;
constexpr TGIFPaintOptions poTile = 0x0100;
constexpr TGIFPaintOptions poDither = 0x0200;
constexpr TGIFPaintOptions poDitherOnPaletteDisplay = 0x0400;
constexpr TGIFPaintOptions GIFDefaultPaintOptions = 0x060F;

enum class TGIFReduction : uint8_t {
    grNone,
    grStatic20,
    grHalftone,
    grFourGrays,
    grMonochrome,
    grGrays256,
    grWeb216,
    grOptimized,
    grOptimizedWithStatic,
    grCustomPalette
};
enum class TGIFDiffusion : uint8_t {
    dfNearest,
    dfFloydSteinberg,
    dfStucki,
    dfSierra,
    dfJaJuNi,
    dfSteveArche,
    dfBurkes
};
enum class TGIFEncoding : uint8_t { enLZW, enRLE };

// The disposal method of a graphic control extension; 4 to 7 have no meaning.
using TGIFDisposal = uint8_t;
constexpr TGIFDisposal dsNone = 0;
constexpr TGIFDisposal dsKeep = 1;
constexpr TGIFDisposal dsBackground = 2;
constexpr TGIFDisposal dsPrevious = 3;

// What TGIFPicture::Optimize does (a set; ocReduceColors has no effect).
using TGIFOptimizeSet = uint8_t;
constexpr TGIFOptimizeSet ocCropBorders = 0x01;
constexpr TGIFOptimizeSet ocMergeFrames = 0x02;
constexpr TGIFOptimizeSet ocCleanup = 0x04;
constexpr TGIFOptimizeSet ocSortColorMaps = 0x08;
constexpr TGIFOptimizeSet ocReduceColors = 0x10;

// Whether value occurs among the first count bytes.
bool GifByteOccurs(const uint8_t* buffer, uint8_t value, int64_t count);

// Animation timing: the file's delay unit is played as 12 ms (the standard's unit is 10 ms, so
// animations run at 10/12 of their nominal speed, as users of this viewer know them).
constexpr int32_t GifDelayUnitMs = 12;
constexpr int32_t GifDefaultDelay = 10;
constexpr int32_t GifMinimumDelay = 3;
constexpr int32_t GifMaximumDelay = 1000;

// True when the screen is a palette device (8 bits per pixel or fewer); never here.
constexpr bool PaletteDisplay = false;

// The web palette of 216 colours, entry 36 r + 6 g + b = (51 r, 51 g, 51 b).
TGIFPalette GifCreateWebPalette();

// ---- items

class TGIFItem {
public:
    explicit TGIFItem(TGIFPicture* image) : image_(image) {}
    virtual ~TGIFItem() = default;
    TGIFItem(const TGIFItem&) = delete;
    TGIFItem& operator=(const TGIFItem&) = delete;
    TGIFPicture* Image() const { return image_; }
    // 1 for "87a", 2 for "89a".
    virtual int32_t GetVersion() const { return 1; }
    virtual void Warning(int32_t severity, const std::string& message) const;

protected:
    TGIFPicture* image_;
};

}  // namespace zv
