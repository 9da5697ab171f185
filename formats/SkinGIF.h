#pragma once
// The frame-skin GIF codec: a second GIF picture class that reads GIF87a and GIF89a files into a list
// of frames, keeps each frame's image data LZW-compressed exactly as read and decodes a frame into a
// bitmap only when that frame's bitmap is first needed. It writes GIF files too: frames read from a
// file keep their data byte for byte, frames made from bitmaps are encoded anew. It plays no
// animation: delays, disposal and the loop count are kept and written back.
//
// It is the class the picture registry finds for ".gif" (it registers after the animated GIF class),
// and the skin frames load their GIF pictures through it.
//
// Errors raise EInvalidGraphicOperation with the texts below, or EReadError where the data is too
// short for a structure; damaged image data is tolerated (the frame is marked Corrupted).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/stringlist.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/clipbrd.h"
#include "platform/graphics/graphic.h"

namespace zv {

class TGifContainerReader;
class TSkinGIFImage;

// A colour table: Count entries of red, green, blue (Count 0 when absent).
struct TSkinGifColorTable {
    int32_t Count = 0;
    uint8_t Entries[256][3] = {};
};

// What images assigned from one another share: the comment not attached to a frame and the logical
// screen's colour settings with the global colour table.
struct TGIFData {
    TStringList Comment;
    uint8_t AspectRatio = 0;
    uint8_t BitsPerPixel = 0;
    uint8_t ColorResolution = 0;
    TSkinGifColorTable ColorMap;
};

// One frame's stored image, shared between frames assigned from one another: the LZW minimum code
// size byte followed by the data sub-blocks (and the terminator when the file had it).
struct TSkinGIFItem {
    std::vector<uint8_t> CompressedData;
    int32_t FrameWidth = 0;
    int32_t FrameHeight = 0;
    uint8_t PackedFields = 0;
    uint8_t BitsPerPixel = 0;  // 1..8: bits of the frame's colour table
    TSkinGifColorTable ColorMap;
    int64_t Position = -1;  // of the image descriptor in the stream read, where a refusal is named
};

// An extension block kept with a frame.
struct TExtension {
    enum : uint8_t { etGraphicControl = 0, etPlainText = 1, etApplication = 2, etComment = 3 };
    uint8_t ExtensionType = etGraphicControl;
    std::vector<std::string> SubBlocks;  // one string per data sub-block; empty for graphic control
    uint8_t FixedPart[14] = {};          // the fixed block as read (graphic control: size 4, flags, ...)
    bool IsLoopExtension() const;
};

class TGIFFrame {
public:
    explicit TGIFFrame(TSkinGIFImage* owner);
    TGIFFrame(const TGIFFrame&) = delete;
    TGIFFrame& operator=(const TGIFFrame&) = delete;

    TSkinGIFImage* Owner() const { return owner_; }
    void NewImage();
    // The decoded frame: decoded from the compressed data on first use and kept.
    TBitmap& GetBitmap();
    bool HasBitmap() const { return bitmap_ && !bitmap_->Empty(); }
    bool Decoded() const { return bitmap_ != nullptr; }
    int32_t GetWidth();
    int32_t GetHeight();
    // Stretches the frame into rect; with transparent and a transparent colour, pixels of that colour
    // keep what the canvas had.
    void Draw(TCanvas& canvas, const TRect& rect, bool transparent);
    void Assign(const TGIFFrame& source);
    void Assign(const TSkinGIFImage& source);
    void Assign(const TGraphic& source);
    void AssignTo(TBitmap& dest);
    // The lines of the frame's comment extension (the last one); empty when it has none.
    TStringList Comment() const;
    void SetComment(const TStringList& lines);

    // Reads the frame from the image descriptor on (its "," already read).
    void LoadFromStream(TStream& stream);
    // Makes the graphic control extension agree with the frame's fields.
    void UpdateExtensions();
    // Encodes the frame's bitmap into new compressed data.
    void EncodeBitmap();

    std::shared_ptr<TSkinGIFItem> Item;
    std::vector<TExtension> Extensions;
    int32_t Left = 0;
    int32_t Top = 0;
    bool Interlaced = false;
    bool Corrupted = false;
    TColor TransparentColor = clNone;
    uint16_t AnimateInterval = 0;  // milliseconds
    uint8_t DisposalMethod = 0;
    bool HasLocalColorTable = false;

private:
    friend class TSkinGIFImage;
    void decode();
    void encodeIndexed(const TBitmap& bmp);
    TSkinGIFImage* owner_;
    std::unique_ptr<TBitmap> bitmap_;
};

class TSkinGIFImage : public TGraphic, public TClipboardGraphic {
public:
    TSkinGIFImage();
    ~TSkinGIFImage() override;

    const char* ClassName() const override { return "TSkinGIFImage"; }
    // The current frame's size (decoding it when needed); 0 when empty or no frame is current.
    int32_t Width() const override;
    int32_t Height() const override;
    // Raise "Cannot change the Size of a GIF image".
    void SetWidth(int32_t value) override;
    void SetHeight(int32_t value) override;
    bool Empty() const override;
    // The Transparent flag and at least one frame with a transparent colour.
    bool Transparent() const override;
    void SetTransparent(bool value) { transparent_ = value; }
    TColor GetTransparentColor() const;
    bool Equals(const TGraphic& graphic) const;

    void Draw(TCanvas& canvas, const TRect& rect) const override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    // Property streaming: a 32-bit size, then the GIF.
    void ReadData(TStream& stream);
    void WriteData(TStream& stream) const;
    void Assign(const TGraphic& source) override;
    void Assign(const TGIFFrame& source);
    void AssignTo(TGraphic& dest) const;
    // Frame 0 as the clipboard's bitmap; with every frame's compressed data at hand, the GIF itself
    // goes on the clipboard too, under SkinGifClipboardFormat. Loading reads that GIF when the
    // clipboard holds one (frame 0 then shows the clipboard's bitmap), else the given bitmap.
    void SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data) const override;
    void LoadFromClipboardFormat(TClipboardFormat Format, const TClipboardData& Data) override;
    // Appends a frame assigned from graphic, which becomes current; answers its index.
    int32_t AddFrame(const TGraphic& graphic);

    int32_t Count() const { return static_cast<int32_t>(frames_.size()); }
    TGIFFrame& Frames(int32_t index) const;
    TBitmap& GetBitmap() const;
    std::vector<TRGBQuad> GetPalette() const;
    TGIFData& Data() const { return *SharedData; }
    // Screen size from the frames' sizes and positions (decodes every frame).
    void UpdateScreenSize();
    void NewImage();
    // Reads size bytes of GIF from the stream.
    void ReadGIF(int64_t size, TStream& stream, bool decodeFirstFrame);
    // Builds the whole file in memory, then writes it (with its 32-bit size first when withSize).
    void WriteGIF(TStream& stream, bool withSize) const;
    // Re-encodes frames that have a bitmap but no compressed data.
    void EncodeFrames(bool reloadBitmaps) const;

    std::shared_ptr<TGIFData> SharedData;
    uint8_t Version = 0;  // 0 unknown, 1 "87a", 2 "89a"
    int32_t FrameIndex = -1;
    uint16_t ScreenWidth = 0;
    uint16_t ScreenHeight = 0;
    TColor BackgroundColor = clNone;
    bool Looping = false;
    uint16_t RepeatCount = 1;

private:
    friend class TGIFFrame;
    void readBlocks(TStream& in);
    std::vector<TExtension> readExtensionBlocks(TGifContainerReader& gif, uint8_t& introducer);
    void writeScreen(TStream& out) const;
    void writeFrame(TStream& out, TGIFFrame& frame) const;
    std::vector<std::unique_ptr<TGIFFrame>> frames_;
    bool transparent_ = true;
    int64_t readOrigin_ = 0;  // where the GIF being read starts in the caller's stream
};

// The clipboard format "GIF Image": a 32-bit little-endian size, then a GIF file.
TClipboardFormat SkinGifClipboardFormat();

// Colour of a red, green, blue triple.
TColor SkinGifTripleToColor(const uint8_t* triple);
// First entry with the colour's RGB value; -1 for clNone or when absent.
int32_t SkinGifFindColorIndex(const TSkinGifColorTable& table, TColor color);
// 1..8 for 2, 4, ..., 256 entries; raises "Wrong number of colors; must be a power of 2" otherwise.
int32_t SkinGifColorsToBits(int32_t count);
// 256 entries, all bytes 128, then the table's entries (a count of 0 copies all 256).
std::vector<TRGBQuad> SkinGifColorTableToRGBQuads(const TSkinGifColorTable& table);

}  // namespace zv
