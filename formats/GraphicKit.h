#pragma once
// The picture format library: picture classes that are bitmaps loading themselves from a stream,
// each with its own colour manager and the header record of the image last read.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/PicColor.h"
#include "platform/classes/bytereader.h"
#include "platform/graphics/bitmap.h"

namespace zv {

enum TImageOption : uint8_t { ioTiled = 1, ioBigEndian = 2, ioMinIsWhite = 4, ioReversed = 8, ioUseGamma = 16 };
using TImageOptions = uint8_t;

enum TCompressionScheme : uint8_t {
    cmUnknown,
    cmNone,
    cmRLE,
    cmPackBits,
    cmLZW,
    cmCCITTFax3,
    cmCCITTModifiedHuffman,
    cmCCITTFax4,
    cmCCITTRLEW,
    cmDeflate,
    cmJPEG,
    cmOldJPEG,
    cmThunderScan,
    cmNeXT,
    cmIT8CTPad,
    cmIT8LW,
    cmIT8MP,
    cmIT8BL,
    cmPixarFilm,
    cmPixarLog,
    cmKodakDCS,
    cmJBIG,
    cmPhotoCDHuffman
};

using TCardinalArray = std::vector<uint32_t>;
using TByteArray = std::vector<uint8_t>;
using TFloatArray = std::vector<float>;

// Header values of the image being read; each format class fills the fields it knows.
struct TImageProperties {
    uint32_t Version = 0;
    TImageOptions Options = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
    TColorScheme ColorScheme = csUnknown;
    uint8_t BitsPerSample = 0;
    uint8_t SamplesPerPixel = 0;
    uint8_t BitsPerPixel = 0;
    TCompressionScheme Compression = cmUnknown;
    float FileGamma = 1.0f;
    float XResolution = 0;
    float YResolution = 0;
    bool Interlaced = false;
    bool HasAlpha = false;
    // TIFF
    uint32_t FirstIFD = 0;
    uint32_t PlanarConfig = 0;
    uint32_t CurrentRow = 0;
    uint32_t TileWidth = 0;
    uint32_t TileLength = 0;
    uint32_t BytesPerLine = 0;
    TCardinalArray RowsPerStrip;
    TByteArray YCbCrSubSampling;
    TByteArray JPEGTables;
    uint32_t JPEGColorMode = 0;
    uint32_t JPEGTablesMode = 0;
    uint32_t CurrentStrip = 0;
    uint32_t StripCount = 0;
    uint32_t Predictor = 0;
    // Photo-CD
    bool Overview = false;
    uint8_t Rotate = 0;
    uint16_t ImageCount = 0;
    // GIF, RLA, Photoshop, PNG
    bool LocalColorTable = false;
    bool BottomUp = false;
    uint8_t Channels = 0;
    uint8_t FilterMode = 0;
};

class TGraphicKitGraphic;
// A loader's progress: the stage, the percentage done, whether the rows so far may be shown now,
// the rows that changed (ProgressRect) and a message for the starting stages.
using TGraphicProgressEvent = std::function<void(TGraphicKitGraphic& Sender, TProgressStage Stage, uint8_t PercentDone,
                                                 bool RedrawNow, const TRect& R, const std::string& Msg)>;

// Base of the format library's picture classes.
class TGraphicKitGraphic : public TBitmap {
public:
    TGraphicKitGraphic();
    ~TGraphicKitGraphic() override;
    TGraphicKitGraphic(TGraphicKitGraphic&&) noexcept;
    TGraphicKitGraphic& operator=(TGraphicKitGraphic&&) noexcept;
    const char* ClassName() const override { return "TGraphicKitGraphic"; }

    // From another picture of the library the header record comes along; then the bitmap's copy.
    void Assign(const TGraphic& source) override;

    // Whether the file holds a picture of this class (opened for reading, writers kept out).
    virtual bool CanLoadFile(const std::string& FileName);
    // Whether the stream holds one at its position; the position is left as found.
    virtual bool CanLoadStream(TStream& Stream);
    // Resets the header record; the format classes then read their header and return true for a
    // valid one. ImageIndex picks the image of multi-image files.
    virtual bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex);

    TColorManager& ColorManager() { return *colorManager_; }
    // Called by the loaders while they read (on the thread that loads).
    TGraphicProgressEvent OnProgress;
    const TColorManager& ColorManager() const { return *colorManager_; }
    TImageProperties ImageProperties;

protected:
    int64_t BasePosition = 0;   // where the image starts in the stream being read
    TStream* Stream = nullptr;  // not owned
    TRect ProgressRect;

    // Raises EInvalidGraphic "Cannot load image. Invalid or unexpected <name> image format."
    [[noreturn]] static void invalidFormat(const std::string& name);
    // The picture is kept with the rows the data gave: the file ended at position inside its pixel
    // data, which the picture's partial note says ("truncated in the pixel data at byte N").
    void KeepTruncatedPixels(int64_t position) { Context.KeepPartial("truncated in the pixel data", position); }
    // Calls OnProgress when it is set.
    void Progress(TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const TRect& R, const std::string& Msg);
    // Sets the bitmap's pixel format from the colour manager's target, a gray ramp or colour map
    // coming separately.
    void applyTargetPixelFormat();

private:
    std::unique_ptr<TColorManager> colorManager_;
};

// Raise EInvalidGraphic with the text, or with the text formatted with string arguments.
[[noreturn]] void GraphicKitError(const std::string& Msg);
[[noreturn]] void GraphicKitErrorFmt(const char* Msg, const std::string& Arg);
[[noreturn]] void GraphicKitErrorFmt(const char* Msg, const std::string& Arg1, const std::string& Arg2);

// Byte order.
void SwapShortArray(uint16_t* P, size_t Count);
void SwapLongArray(uint32_t* P, size_t Count);
constexpr uint32_t SwapLong(uint32_t v) {
    return ByteSwap32(v);
}

// Undo horizontal differencing of one row, for samples of one byte at a distance of 1, 3 or 4.
void ApplyHorizontalPredictor1(uint8_t* P, size_t Count);
void ApplyHorizontalPredictor3(uint8_t* P, size_t Count);
void ApplyHorizontalPredictor4(uint8_t* P, size_t Count);

// Doubles a plane of W x H one-byte samples in place (rows of LineSize bytes, room for 2H rows,
// LineSize >= 2W), by bilinear interpolation.
void UpsampleBilinear2x(uint32_t Width, uint32_t Height, uint32_t LineSize, uint8_t* Pixels);

// PBM, PGM and PPM pictures (plain and raw forms) from the stream's current position.
// Bitmaps come as 1-bit pictures (palette white, black), graymaps as 8-bit ones with a gray ramp and
// pixmaps as 24-bit ones; samples are scaled from the file's maximum value.
class TPPMGraphic : public TGraphicKitGraphic {
public:
    const char* ClassName() const override { return "TPPMGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& stream) override;
};

// TIFF pictures (the first page) from the stream's current position.
class TTIFFGraphic : public TGraphicKitGraphic {
public:
    TTIFFGraphic();
    ~TTIFFGraphic() override;
    const char* ClassName() const override { return "TTIFFGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    bool ReadImageProperties(TStream& Stream, uint32_t ImageIndex) override;
    void LoadFromStream(TStream& stream) override;
    // Pictures of this class are not written.
    void SaveToStream(TStream&) const override {}

    // Luma weights of a YCbCr image (red, green, blue).
    TFloatArray YCbCrCoefficients;
    // Set by a load when a JPEG strip ended before its image (the rest of the strip stays blank).
    bool DataTruncated = false;

    struct Directory;

private:
    // The palette of an indexed or grey page, or the YCbCr parameters, for the conversion from
    // source to target that the load set up.
    void setUpColours(TColorManager& cm, TColorScheme source, TColorScheme target, bool jpeg);
    std::unique_ptr<Directory> dir_;
    uint32_t photometric_ = 0;
    uint32_t t4Options_ = 0;
};

// Encapsulated PostScript: the TIFF preview of a DOS EPS file.
class TEPSGraphic : public TTIFFGraphic {
public:
    const char* ClassName() const override { return "TEPSGraphic"; }
    bool CanLoadStream(TStream& Stream) override;
    void LoadFromStream(TStream& stream) override;
};

}  // namespace zv
