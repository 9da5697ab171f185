#pragma once
// The format library's stream decoders. A picture class picks one by the file's compression, hands
// it buffers of packed bytes it has read itself and drives every scheme the same way. Each Decode
// takes the sizes of both buffers and never reads or writes past either: data that asks for more
// ends the call at the limit.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/classes/exceptions.h"

struct z_stream_s;

namespace zv {

ZV_DECLARE_EXCEPTION(EPicCompression, Exception);

// Raises EPicCompression with the text.
[[noreturn]] void CompressionError(const char* Message);

class TDecoder {
public:
    virtual ~TDecoder() = default;
    // Source holds PackedSize bytes, Dest UnpackedSize bytes (pixels for the Targa decoder). The
    // decoders that say so move Source (and Dest) past what they used.
    virtual void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) = 0;
    virtual void DecodeInit() {}
    virtual void DecodeEnd() {}
    // Packs Count pixels into Dest (room for the worst case: Count pixels and a header per 128).
    virtual void Encode(const uint8_t* Source, uint8_t* Dest, uint32_t Count, uint32_t& BytesStored);
};

// Truevision run-length packets of 8, 15/16, 24 or 32-bit pixels; one row per call. Source moves on
// to the first byte after the last packet used.
class TTargaRLEDecoder : public TDecoder {
public:
    explicit TTargaRLEDecoder(uint32_t ColorDepth) : colorDepth_(ColorDepth) {}
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
    void Encode(const uint8_t* Source, uint8_t* Dest, uint32_t Count, uint32_t& BytesStored) override;

private:
    uint32_t colorDepth_;
};

// Apple PackBits (TIFF compression 32773, Photoshop).
class TPackbitsRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
};

// ZSoft PCX runs. Truncated() tells when the data ended before UnpackedSize bytes came.
class TPCXRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
    bool Truncated() const { return truncated_; }

private:
    bool truncated_ = false;
};

// SGI runs of 8-bit samples, or of 16-bit samples for any other sample size; one channel row per
// call, ended by a zero count.
class TSGIRLEDecoder : public TDecoder {
public:
    explicit TSGIRLEDecoder(uint8_t SampleSize) : sampleSize_(SampleSize) {}
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;

private:
    uint8_t sampleSize_;
};

// Dr. Halo CUT runs, one row per call; Source moves on past the row's end code.
class TCUTRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
};

// Paint Shop Pro runs.
class TPSPRLEDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
};

// Wavefront RLA runs (non-negative counts are runs, the opposite sense of PackBits).
class TRLADecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
};

// TIFF LZW (compression 5), one whole strip per call with a fresh table; the engine's codec.
// Truncated() tells when the strip's data gave fewer bytes than UnpackedSize (damaged or cut).
class TTIFFLZWDecoder : public TDecoder {
public:
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
    bool Truncated() const { return truncated_; }

private:
    bool truncated_ = false;
};

// Deflate through zlib (TIFF compressions 8 and 32946, Paint Shop Pro). With AutoReset every call
// inflates a stream of its own; without it a finished or broken stream decodes nothing more.
class TLZ77Decoder : public TDecoder {
public:
    TLZ77Decoder(int32_t FlushMode, bool AutoReset);
    ~TLZ77Decoder() override;
    void DecodeInit() override;
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
    void DecodeEnd() override;
    uint32_t AvailableInput() const;
    uint32_t AvailableOutput() const;

private:
    std::unique_ptr<z_stream_s> stream_;
    int32_t result_ = 0;
    int32_t flushMode_;
    bool autoReset_;
    bool initialised_ = false;
};

// ThunderScan 4-bit (TIFF compression 32809). Width is the row's pixel count; a row fills
// (Width + 1) div 2 output bytes, so rows stay aligned with the loader's BytesPerLine.
class TThunderDecoder : public TDecoder {
public:
    explicit TThunderDecoder(uint32_t Width) : width_(Width) {}
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;

private:
    uint32_t width_;
};

// What the TIFF-JPEG decoder checks a strip against.
struct TJPEGStripLayout {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t CurrentRow = 0;
    uint32_t RowsPerStrip = 0;
    uint32_t BytesPerLine = 0;
    uint8_t BitsPerSample = 8;
    uint8_t SamplesPerPixel = 3;
    uint32_t PlanarConfig = 1;
    uint32_t Photometric = 2;  // TIFF tag 262
    uint8_t HSampling = 1, VSampling = 1;
    std::vector<uint8_t> Tables;  // TIFF tag 347
};

// JPEG strips (TIFF compression 7) through libjpeg. Colour output is blue, green, red; gray strips
// stay one byte per pixel. A strip that ends before its image is closed at that point and marked:
// Truncated() tells the caller.
class TTIFFJPEGDecoder : public TDecoder {
public:
    explicit TTIFFJPEGDecoder(const TJPEGStripLayout& Layout);
    ~TTIFFJPEGDecoder() override;
    void DecodeInit() override;
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
    void DecodeEnd() override;
    // The layout's CurrentRow, which the loader moves on before each strip.
    TJPEGStripLayout& Layout() { return layout_; }
    bool Truncated() const { return truncated_; }

    struct State;

private:
    TJPEGStripLayout layout_;
    std::unique_ptr<State> state_;
    bool truncated_ = false;
};

// CCITT fax data for the TIFF loader: bilevel rows, most significant bit first, a set bit black,
// each row on a byte boundary; rows the data does not reach stay white. SwapBits reads the input
// least significant bit first (TIFF FillOrder 2); the input buffer is left as it is.
class TCCITTDecoder : public TDecoder {
public:
    TCCITTDecoder(bool SwapBits, bool WordAligned, uint32_t Width)
        : swapBits_(SwapBits), wordAligned_(WordAligned), width_(Width) {}

protected:
    bool swapBits_;
    bool wordAligned_;
    uint32_t width_;
    // Turns the engine's rows (a set bit white) into this library's sense and clears the padding.
    void finishRow(uint8_t* row) const;
    int64_t rowBytes() const { return (int64_t(width_) + 7) / 8; }
};

// Modified Huffman (TIFF compression 2); WordAligned (compression 32771) starts each row's codes on
// an even input byte.
class TCCITTMHDecoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
};

// Group 3 (TIFF compression 3): one-dimensional rows after end-of-line codes, or, with
// TwoDimensional (T4Options bit 0), rows coded against the previous one.
class TCCITTFax3Decoder : public TCCITTDecoder {
public:
    TCCITTFax3Decoder(bool SwapBits, bool WordAligned, uint32_t Width, bool TwoDimensional = false)
        : TCCITTDecoder(SwapBits, WordAligned, Width), twoDimensional_(TwoDimensional) {}
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;

private:
    bool twoDimensional_;
};

// Group 4 (TIFF compression 4): every row coded against the previous one.
class TCCITTFax4Decoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    void Decode(const uint8_t*& Source, uint8_t*& Dest, int64_t PackedSize, int64_t UnpackedSize) override;
};

}  // namespace zv
