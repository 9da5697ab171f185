#pragma once
// The animated GIF picture (GIF87a and GIF89a): the logical screen with its global colour map, the
// frames with their extensions, local colour maps and pixels, frame bitmaps with transparency
// masks, and the painters that play an animation.
//
// Reading is tolerant: a damaged or truncated file loads with the frames and pixels read so far;
// non-fatal reports go to OnNotice. What raises is running out of memory (a frame over the pixel
// budget included) and stream errors; the stream is then left where the GIF began.
//
// Threads: the image is loaded and read from the GUI thread or a worker. A threaded painter keeps
// the timing and builds frame bitmaps on its own thread and paints and fires its events on the GUI
// thread through Synchronize. Clear, LoadFromStream, Assign and the destructor stop every painter
// first; on the GUI thread they serve pending synchronized calls while they wait.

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

enum class TProgressStage { psStarting, psRunning, psEnding };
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

// Animation timing: the file's delay unit is played as 12 ms (the standard's unit is 10 ms, so
// animations run at 10/12 of their nominal speed, as users of this viewer know them).
constexpr int32_t GifDelayUnitMs = 12;
constexpr int32_t GifDefaultDelay = 10;
constexpr int32_t GifMinimumDelay = 3;
constexpr int32_t GifMaximumDelay = 1000;

// True when the screen is a palette device (8 bits per pixel or fewer); never here.
constexpr bool PaletteDisplay = false;

// Pixel limits of the reader: one frame, and all frames of one image together. The fuzz target
// lowers them.
extern int64_t GIFFramePixelLimit;
extern int64_t GIFImagePixelLimit;

// The web palette of 216 colours, entry 36 r + 6 g + b = (51 r, 51 g, 51 b).
TGIFPalette GifCreateWebPalette();

// Registers this class with the picture registry as "GIF", "GIF Image". The frame-skin GIF codec
// registers the same extension later and wins the lookup, so the order belongs to the caller.
void RegisterGIFPictureFormat();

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

// ---- colour maps

struct TGIFColor {
    uint8_t Red = 0, Green = 0, Blue = 0;
    friend bool operator==(const TGIFColor&, const TGIFColor&) = default;
};
static_assert(sizeof(TGIFColor) == 3);

class TGIFColorMap {
public:
    TGIFColorMap() = default;
    virtual ~TGIFColorMap() = default;
    TGIFColorMap(const TGIFColorMap&) = delete;
    TGIFColorMap& operator=(const TGIFColorMap&) = delete;

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    bool Sorted = false;
    const TGIFColor* Triples() const { return triples_.data(); }

    static void ColorToTriple(TColor color, TGIFColor& triple);
    static TColor TripleToColor(const TGIFColor& triple);

    void Clear();
    // Grows only: 16 for up to 16 entries, else a multiple of 32, at most 256.
    void SetCapacity(int32_t size);
    // Reads n entries (a short read leaves the rest as allocated).
    void LoadFromStream(TStream& stream, int32_t n);
    // The entries, then black ones up to 2 ^ GetBitsPerPixel.
    void SaveToStream(TStream& stream) const;
    int32_t GetBitsPerPixel() const;
    // Exact match; -1 when absent. Sorted tables answer the first match, others the last.
    int32_t FindColor(TColor color) const;
    // Appends; a full table (256 entries) answers the nearest existing entry instead.
    int32_t Add(TColor color);
    int32_t AddIfAbsent(TColor color);
    // Bad indexes are ignored.
    void DeleteColor(int32_t index);
    // A bad index warns "Invalid color index" and answers entry 0; an empty table answers black.
    TColor ColorAt(int32_t index) const;
    void ImportPalette(const std::vector<TRGBQuad>& palette);
    void ImportQuads(const TRGBQuad* quads, int32_t n);
    // One entry per colour; nullptr for an empty table.
    TGIFPalette ExportPalette() const;
    void Assign(const TGIFColorMap& source);

    virtual void Warning(int32_t severity, const std::string& message) const = 0;
    virtual void ColorsChanged() = 0;

private:
    std::vector<TGIFColor> triples_;  // capacity_ entries
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader& header) : header_(header) {}
    void Warning(int32_t severity, const std::string& message) const override;
    void ColorsChanged() override;

private:
    TGIFHeader& header_;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage& frame) : frame_(frame) {}
    void Warning(int32_t severity, const std::string& message) const override;
    void ColorsChanged() override;

private:
    TGIFSubImage& frame_;
};

// ---- header

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFPicture* image) : TGIFItem(image), ColorMap(*this) {}
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PackedFields = 0;
    uint8_t BackgroundColorIndex = 0;
    uint8_t AspectRatio = 0;
    TGIFGlobalColorMap ColorMap;

    void Clear();
    // Packed byte worked out from the colour map.
    void UpdatePackedFields();
    void LoadFromStream(TStream& stream);
    void Assign(const TGIFHeader& source);
};

// ---- extensions

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage& frame);
    TGIFSubImage& Frame() const { return frame_; }
    virtual uint8_t BlockLabel() const = 0;
    int32_t GetVersion() const override { return 2; }
    void Warning(int32_t severity, const std::string& message) const override;
    // Reads the block from its "!" on.
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) const = 0;

protected:
    // Reads "!" and the label; reports a mismatch without stopping.
    void readIntroducer(TStream& stream);
    void writeIntroducer(TStream& stream) const;

private:
    TGIFSubImage& frame_;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    explicit TGIFGraphicControlExtension(TGIFSubImage& frame);
    ~TGIFGraphicControlExtension() override;
    uint8_t BlockLabel() const override { return 0xF9; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;

    bool GetTransparent() const { return (PackedFields & 0x01) != 0; }
    void SetTransparent(bool value);
    bool GetUserInput() const { return (PackedFields & 0x02) != 0; }
    TGIFDisposal GetDisposal() const { return static_cast<TGIFDisposal>((PackedFields & 0x1C) >> 2); }
    void SetDisposal(TGIFDisposal value);
    uint16_t GetDelay() const { return Delay; }
    void SetDelay(uint16_t value) { Delay = value; }
    uint8_t GetTransparentColorIndex() const { return TransparentColorIndex; }
    // An index outside the frame's active colour map warns "Invalid color index" and stores 0.
    void SetTransparentColorIndex(uint8_t value);

    // The block as in the file, after the label.
    uint8_t BlockSize = 4;
    uint8_t PackedFields = 0;
    uint16_t Delay = 0;
    uint8_t TransparentColorIndex = 0;
    uint8_t Terminator = 0;
};

class TGIFTextExtension : public TGIFExtension {
public:
    explicit TGIFTextExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    uint8_t BlockLabel() const override { return 0x01; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;

    TStringList Text;
    uint8_t BlockSize = 12;
    uint16_t GridLeft = 0, GridTop = 0, GridWidth = 0, GridHeight = 0;
    uint8_t CellWidth = 0, CellHeight = 0, TextForegroundIndex = 0, TextBackgroundIndex = 0;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    explicit TGIFCommentExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    uint8_t BlockLabel() const override { return 0xFE; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    TStringList Text;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    explicit TGIFApplicationExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    uint8_t BlockLabel() const override { return 0xFF; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    // 8 identifier bytes followed by the 3-byte authentication code.
    uint8_t Identifier[11] = {};

protected:
    virtual void ReadBody(TStream& stream) = 0;
    virtual void WriteBody(TStream& stream) const = 0;
};

// An application extension nobody interprets, kept block for block.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    explicit TGIFUnknownAppExtension(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {}
    std::vector<std::vector<uint8_t>> Blocks;

protected:
    void ReadBody(TStream& stream) override;
    void WriteBody(TStream& stream) const override;
};

// The loop extension "NETSCAPE2.0" (also read for "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage& frame);
    uint16_t LoopCount = 0;  // 0 = endless
    uint32_t BufferBytes = 0;

protected:
    void ReadBody(TStream& stream) override;
    void WriteBody(TStream& stream) const override;
};

// A block whose label no class handles, or an application block of unexpected size: the label
// and the data sub-blocks as they were, so the frame keeps them and the load goes on.
class TGIFUnknownExtension : public TGIFExtension {
public:
    TGIFUnknownExtension(TGIFSubImage& frame, uint8_t label) : TGIFExtension(frame), label_(label) {}
    uint8_t BlockLabel() const override { return label_; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    std::vector<std::vector<uint8_t>> Blocks;

private:
    uint8_t label_;
};

class TGIFExtensionList {
public:
    explicit TGIFExtensionList(TGIFSubImage& frame) : frame_(frame) {}
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // Raises EListError outside the list.
    TGIFExtension& Items(int32_t index) const;
    int32_t Add(std::unique_ptr<TGIFExtension> ext);
    void Delete(int32_t index);
    void Clear();
    // Reads "!" blocks until "," or ";" and steps back to it.
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;

private:
    TGIFSubImage& frame_;
    std::vector<std::unique_ptr<TGIFExtension>> items_;
};

// ---- frames

// The image descriptor as in the file (10 bytes, little-endian).
struct TImageDescriptor {
    uint8_t Separator = ',';
    uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
    uint8_t PackedFields = 0;
};

// A frame's pixel indices. Unlike a vector it can be allocated without being cleared, so that
// decoding touches the memory once, with the fill value.
class TGIFPixelBuffer {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    uint8_t operator[](size_t i) const { return data_[i]; }
    void clear() {
        data_.reset();
        size_ = 0;
    }
    // Uninitialised bytes; EOutOfMemory when they cannot be had.
    void allocate(size_t n);

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

// The transparency mask of a frame: 1 bit per pixel, most significant first, 1 = transparent,
// rows padded to 16 bits.
struct TGIFMask {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RowBytes = 0;
    std::vector<uint8_t> Bits;
    bool IsTransparent(int32_t x, int32_t y) const {
        return (Bits[size_t(y) * size_t(RowBytes) + size_t(x >> 3)] & (0x80 >> (x & 7))) != 0;
    }
};

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFPicture& owner);
    ~TGIFSubImage() override;

    TGIFPicture& Owner() const { return *image_; }

    // 1 left, 2 top, 3 width, 4 height of the image descriptor; 0 for any other index.
    uint16_t GetDescriptorValue(int32_t index) const;
    void SetDescriptorValue(int32_t index, uint16_t value);
    const TImageDescriptor& Descriptor() const { return descriptor_; }
    TRect GetBoundsRect() const;
    bool GetInterlaced() const { return (descriptor_.PackedFields & 0x40) != 0; }
    // The local map when it has entries, else the global one when it has, else the empty local.
    const TGIFColorMap& GetActiveColorMap() const;
    TGIFLocalColorMap& ColorMap() { return colorMap_; }
    const TGIFLocalColorMap& ColorMap() const { return colorMap_; }
    int32_t GetColorResolution() const { return colorMap_.GetBitsPerPixel() - 1; }
    int32_t GetBitsPerPixel() const { return colorMap_.GetBitsPerPixel(); }
    bool GetEmpty() const;

    TGIFExtensionList& Extensions() { return extensions_; }
    const TGIFExtensionList& Extensions() const { return extensions_; }
    TGIFGraphicControlExtension* GraphicControlExtension() const { return gce_; }
    bool Transparent() const { return transparent_; }

    // Pixels: Width x Height colour indices, top row first.
    const uint8_t* Data() const { return pixels_.empty() ? nullptr : pixels_.data(); }
    int64_t PixelBytes() const { return static_cast<int64_t>(pixels_.size()); }
    // Fresh zeroed pixels of the descriptor's size (none when it is 0); EOutOfMemory over the budget.
    void NewImage() { newImage(true); }
    void FreeImage();
    // Row of the pixels (allocated first when there are none); nullptr outside the frame.
    uint8_t* GetScanline(int32_t row);
    uint8_t PixelAt(int32_t x, int32_t y) const;

    void Clear();
    void Assign(const TGIFSubImage& source);
    void LoadFromStream(TStream& stream);

    // The frame as an 8-bit bitmap with its palette, made on first use and owned by the frame. An
    // empty frame answers a black bitmap of its size.
    TBitmap& GetBitmap();
    // The cached bitmap, nullptr when none is made (or the frame is empty).
    TBitmap* BitmapOrNull();
    void FreeBitmap();
    void FreeMask();
    const TGIFMask* Mask() const { return mask_.get(); }
    TGIFPalette GetPalette();
    void SetPalette(TGIFPalette palette);
    // Into a bitmap: a copy of GetBitmap.
    void AssignTo(TBitmap& dest);

    // Draws the frame into rect of the canvas: scaled (or tiled at its own size) and, with
    // doTransparent, through its transparency mask.
    void Draw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);
    // With doTile Draw as given, otherwise Draw into the frame's rectangle scaled into rect.
    void StretchDraw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);
    TRect ScaleRect(const TRect& dest) const;

private:
    friend class TGIFGraphicControlExtension;
    friend class TGIFExtensionList;
    friend class TGIFPicture;
    friend class TGIFPainter;
    friend class TGIFPictureList;
    void newImage(bool zero);
    void applyBounds(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
    void decodePixels(TStream& stream);
    bool ensureMask();
    TBitmap* makeBitmap();
    void plainConversion(TBitmap& bmp);
    void ditheredConversion(TBitmap& bmp);

    TImageDescriptor descriptor_;
    TGIFLocalColorMap colorMap_;
    TGIFExtensionList extensions_;
    TGIFPixelBuffer pixels_;
    std::unique_ptr<TBitmap> bitmap_;
    std::unique_ptr<TBitmap> emptyBitmap_;
    std::unique_ptr<TGIFMask> mask_;
    bool maskStale_ = true;
    TGIFPalette palette_;
    bool transparent_ = false;
    bool descriptorRead_ = false;
    TGIFGraphicControlExtension* gce_ = nullptr;
};

// The frame list of a picture.
class TGIFPictureList {
public:
    explicit TGIFPictureList(TGIFPicture* image = nullptr) : image_(image) {}
    int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
    int32_t Count() const { return GetCount(); }
    // Raises EListError "List index out of bounds (%d)" for an index outside the list.
    TGIFSubImage& GetImage(int32_t index) const;
    TGIFSubImage& operator[](int32_t index) const { return GetImage(index); }
    int32_t Add(std::unique_ptr<TGIFSubImage> image);
    void Delete(int32_t index);
    void Clear();
    void LoadFromStream(TStream& stream);

private:
    friend class TGIFSubImage;
    TGIFPicture* image_;
    std::vector<std::unique_ptr<TGIFSubImage>> items_;
};

// ---- painter clock

// Where painters take their time and wait; tests put in a clock of their own.
class TGIFPainterClock {
public:
    virtual ~TGIFPainterClock() = default;
    virtual uint32_t Now() = 0;
    // Waits up to ms (ms < 0: until woken) on wake; true when woken before the time ran out. With
    // no event it only sleeps and answers false.
    virtual bool Wait(TEvent* wake, int32_t ms) = 0;
};
// The system's millisecond clock.
TGIFPainterClock& SystemGIFPainterClock();

// ---- the picture

class TGIFPicture : public TGraphic {
public:
    TGIFPicture();
    ~TGIFPicture() override;

    const char* ClassName() const override { return "TGIFImage"; }
    int32_t Width() const override { return header_.Width; }
    int32_t Height() const override { return header_.Height; }
    // A new logical screen size; frames that stick out are reported, not changed.
    void SetWidth(int32_t value) override;
    void SetHeight(int32_t value) override;
    bool Empty() const override { return images_.GetCount() == 0; }
    bool Equals(const TGraphic& graphic) const { return &graphic == this; }

    // Stops the painters and drops every frame and the global colour map.
    void Clear();
    TGIFPictureList& Images() { return images_; }
    const TGIFPictureList& Images() const { return images_; }
    TGIFHeader& Header() { return header_; }
    const TGIFHeader& Header() const { return header_; }
    TGIFGlobalColorMap& GetGlobalColorMap() { return header_.ColorMap; }
    int32_t GetBitsPerPixel() const;

    TGIFPaintOptions PaintOptions() const { return paintOptions_; }
    // A different set stops the screen painter, resets the palettes and raises OnChange.
    void SetPaintOptions(TGIFPaintOptions value);
    void SetAnimate(bool value);
    bool Animate() const { return (paintOptions_ & poAnimate) != 0; }
    bool DoDither() const;

    // Asks every painter to stop and waits until the threaded ones are gone.
    void StopPainters();
    // Resumes painters still suspended.
    void RestartPainters();
    // The painter that Draw started, or nullptr.
    TGIFPainter* ScreenPainter() const;
    int32_t PainterCount() const;

    // Another TGIFPicture is copied frame by frame; other pictures raise EConvertError.
    void Assign(const TGraphic& source) override;
    // Into a bitmap: the whole-image bitmap.
    void AssignTo(TBitmap& dest);
    // Paints the still frame, or starts (or keeps) the animation painter for canvas and rect.
    void Draw(TCanvas& canvas, const TRect& rect) const override;
    // Reads a GIF; decoding errors are not raised: the frames read so far are kept.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;

    // The whole-image bitmap (the painter's target while an animation plays); nullptr when empty.
    TBitmap* GetBitmap();
    void FreeBitmap();
    TGIFPalette GetPalette();
    void SetPalette(TGIFPalette palette);
    // Drops every cached bitmap and palette.
    void ResetPalettes();

    // Calls OnNotice with the same values when it is assigned.
    virtual void Warning(const void* sender, int32_t severity, const std::string& message) const;
    void Progress(const void* sender, TProgressStage stage, int32_t percent, bool redraw, const TRect& rect,
                  const std::string& message) const;
    // Raises OnChange.
    void Changed(const void* sender) const;

    TGIFReduction Reduction = TGIFReduction::grWeb216;
    int32_t QuantizeBits = 8;
    TGIFDiffusion Diffusion = TGIFDiffusion::dfNearest;
    TGIFEncoding Encoding = TGIFEncoding::enLZW;
    int32_t ThreadPriority = 0;
    // Scales the frame delays; 0 means no timing (a threaded painter then waits to be stopped).
    int32_t SpeedPercent = 100;
    // The frame a still Draw shows; -1 = the first.
    int32_t StillFrame = -1;
    // Background colour of the painters instead of the GIF's own; clNone = none.
    TColor BackgroundOverride = clNone;
    // The painters' clock; nullptr = the system's. Not owned.
    TGIFPainterClock* PainterClock = nullptr;
    bool PaletteModified = false;

    // Non-fatal reports, on the thread that reads (a painter's failure: on the GUI thread).
    TGIFNoticeEvent OnNotice;
    TGIFProgressEvent OnProgress;
    // The picture changed; raised on the GUI thread after every frame a painter shows, so that
    // the control holding the picture repaints it (Draw then paints the whole-image bitmap).
    std::function<void(const void* sender)> OnChange;
    // Copied into each painter; run on the GUI thread with the painter as sender.
    TGIFPainterEvent OnAnimationStart, OnBeforeFrame, OnAfterFrame, OnLoop, OnAnimationEnd;

private:
    friend class TGIFPainter;
    friend class TGIFSubImage;
    friend class TGIFPictureList;
    void drawImpl(TCanvas& canvas, const TRect& rect);
    void stopDrawPainter();
    TGIFPainter* startPainter(TCanvas& canvas, TGIFPaintOptions options, const TRect& rect, bool screen);
    void paintCached(TCanvas& canvas, const TRect& rect);
    void newCachedBitmap();

    bool drawBusy_ = false;
    bool paletteBusy_ = false;
    TGIFPictureList images_;
    TGIFHeader header_;
    TGIFPalette imagePalette_;
    mutable std::recursive_mutex painterLock_;  // guards painters_ and screenPainter_
    std::vector<TGIFPainter*> painters_;
    TGIFPainter* screenPainter_ = nullptr;
    TGIFPaintOptions paintOptions_ = GIFDefaultPaintOptions;
    std::unique_ptr<TBitmap> cachedBitmap_;
    // Frame bitmaps are made on painter threads and on the caller's thread alike.
    std::recursive_mutex bitmapLock_;
    int64_t pixelsLoaded_ = 0;
};

// ---- the animation painter

class TGIFPainter {
public:
    TGIFPainter(TGIFPicture& image, TCanvas& canvas, const TRect& rect, TGIFPaintOptions options);
    ~TGIFPainter();
    TGIFPainter(const TGIFPainter&) = delete;
    TGIFPainter& operator=(const TGIFPainter&) = delete;

    // Asks the painter to end: wakes a waiting one and starts one still suspended.
    void Stop();
    // Resumes a threaded painter still suspended.
    void Restart();
    bool Threaded() const { return (PaintOptions & poThreaded) != 0; }
    bool Terminated() const { return terminated_.load(); }
    bool FirstShown() const { return firstShown_.load(); }
    TGIFPicture* Image() const { return image_; }
    TCanvas& Canvas() const { return canvas_; }
    const TRect& Rect() const { return rect_; }
    TGIFDisposal Disposal() const { return disposal_; }
    bool HasComposeBuffer() const { return composeBuffer_ != nullptr; }

    const TGIFPaintOptions PaintOptions;
    const int32_t SpeedPercent;
    // The frame shown; an OnAfterFrame handler may move it. -1 when finished.
    int32_t FrameIndex = -1;
    TGIFPainterEvent OnAnimationStart, OnBeforeFrame, OnAfterFrame, OnLoop, OnAnimationEnd;

private:
    friend class TGIFPicture;
    class Runner;
    void execute();
    void run();
    void doSynchronize(const std::function<void()>& fn);
    void fire(const TGIFPainterEvent& event);
    void paintDirect();
    void paintComposed();
    void restoreBackground(TBitmap& buffer, const TGIFSubImage& frame);
    // Termination: detaches from the image, reporting a kept exception through OnNotice.
    void painterEnded();

    TGIFPicture* image_;
    TCanvas& canvas_;
    TRect rect_;
    TGIFPainterClock& clock_;
    TGIFDisposal disposal_ = dsKeep;
    TGIFDisposal previousDisposal_ = dsKeep;
    TColor background_ = clWhite;
    std::unique_ptr<TBitmap> composeBuffer_, previousBuffer_, backgroundShot_;
    std::unique_ptr<TEvent> wakeEvent_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> firstShown_{false};
    std::string error_;  // message of an exception caught in the body
    bool failed_ = false;
    std::exception_ptr exception_;
    std::unique_ptr<Runner> runner_;
};

}  // namespace zv
