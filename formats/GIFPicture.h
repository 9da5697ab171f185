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

#include "formats/GIFColorMaps.h"
#include "formats/GIFExtensions.h"
#include "formats/GIFFrames.h"
#include "formats/GIFPainter.h"
#include "platform/graphics/clipbrd.h"
#include "platform/graphics/graphic.h"

namespace zv {

// Registers this class with the picture registry as "GIF", "GIF Image". The frame-skin GIF codec
// registers the same extension later and wins the lookup, so the order belongs to the caller.
void RegisterGIFPictureFormat();

// The clipboard format of GIF data, registered by its name: the block holds a GIF file.
inline constexpr const char* GIFClipboardFormatName = "GIF Image";
TClipboardFormat GIFClipboardFormat();

// ---- the picture

class TGIFPicture : public TGraphic, public TClipboardGraphic {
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
    // Some frame has pixels; a picture of frames without any (of no width or height) shows nothing.
    bool AnyFrameHasPixels() const;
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

    // Another TGIFPicture is copied frame by frame; any other picture becomes the one frame.
    void Assign(const TGraphic& source) override;
    // Appends a frame as it is, or another picture converted into a new frame; the new index.
    int32_t Add(std::unique_ptr<TGIFSubImage> frame);
    int32_t Add(const TGraphic& source);
    // The clipboard: the whole-image bitmap as the clipboard's bitmap (Format CF_BITMAP), and the GIF
    // itself under GIFClipboardFormat beside it; an empty picture puts nothing. Loading reads the
    // GIF format as a GIF stream and the bitmap format as a picture to convert, from Data or, when
    // Data holds nothing, from the clipboard; a format it does not know, or one the clipboard does
    // not hold, raises EInvalidGraphic "Unsupported clipboard format" and changes nothing.
    void SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data) const override;
    void LoadFromClipboardFormat(TClipboardFormat Format, const TClipboardData& Data) override;
    TClipboardFormat PreferredClipboardFormat() const override { return GIFClipboardFormat(); }
    // Into a bitmap: the whole-image bitmap.
    void AssignTo(TBitmap& dest);
    // Paints the still frame, or starts (or keeps) the animation painter for canvas and rect.
    void Draw(TCanvas& canvas, const TRect& rect) const override;
    // Reads a GIF; decoding errors are not raised: the frames read so far are kept.
    void LoadFromStream(TStream& stream) override;
    // Reads a GIF frame by frame without keeping the frames: each is handed to onFrame as soon as it
    // is read, with its pixels decoded (into one buffer that the next frame of the same size
    // reuses), and dropped after it; the header and the global colour map stay. For a caller that
    // needs every frame once, as a converter does; errors as LoadFromStream.
    void ReadFrames(TStream& stream, const std::function<void(const TGIFSubImage&)>& onFrame);
    // Writes the GIF: header, frames and trailer, encoded as Encoding says.
    void SaveToStream(TStream& stream) const override;
    // The form streaming of the picture container: SaveToStream, without optimizing.
    void WriteData(TStream& stream) const { SaveToStream(stream); }
    // Makes the animation smaller before writing (see TGIFOptimizeSet); the last three arguments
    // are accepted and not used. Nothing for an empty picture.
    void Optimize(TGIFOptimizeSet options, TGIFReduction reduction = TGIFReduction::grNone, int32_t colors = 0,
                  int32_t bits = 0);
    // The highest version any frame needs; 0 without frames.
    int32_t GetVersion() const;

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
    // What the frames decoded so far lack (a frame whose data end before its last pixel): the
    // partial note of Context, read under the lock frames decoding on other threads take to write it.
    TDecodeFailure PartialNote() const;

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
    // When set, a threaded painter draws each frame on its own thread instead of the GUI thread,
    // and hands the finished frame over here instead of drawing on its canvas; the canvas's owner
    // shows the latest frame. OnChange still comes on the GUI thread, the other events too. The
    // frames of a pass are kept, so later passes are not drawn again. Each painter shares the
    // hand-over it was made with.
    std::shared_ptr<TGIFFrameHandOver> OffThreadHandOver;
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
    friend class TGIFPixelBuffer;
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
    void readStream(TStream& stream, const std::function<void(const TGIFSubImage&)>* onFrame);
    // A frame decoded from whole data gave got of its pixels pixels; separator is its position.
    void keepShortFrame(int64_t got, int64_t pixels, int64_t separator);
    // A frame whose data gave every pixel, one code after at of them naming no table entry.
    void keepRepairedFrame(int64_t at, int64_t pixels, int64_t separator);
    // Guards Context's partial note: a frame held compressed is decoded on whichever thread first
    // asks for its pixels.
    mutable std::mutex noteLock_;
    // Set while ReadFrames reads: frames decode at once into the spare buffer, which they give back.
    const std::function<void(const TGIFSubImage&)>* frameSink_ = nullptr;
    std::unique_ptr<uint8_t[]> sparePixels_;
    size_t spareSize_ = 0;
    // The block that the frames being read append their compressed data to.
    std::shared_ptr<TGIFDataBlock> dataBlock_;
    // Where frames holding compressed data are decoded to be turned into bitmaps (under bitmapLock_).
    std::unique_ptr<uint8_t[]> conversionPixels_;
    size_t conversionCapacity_ = 0;
};

}  // namespace zv
