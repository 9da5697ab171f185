#pragma once
// Writing GIF image data: the data sub-block writer and the two encoders, the engine's
// variable-width LZW encoder under this library's table policy, and a run-length encoder that sends
// only literal codes and codes for runs of one colour that every decoder's own table holds at that
// point, so any GIF decoder reads its output.

#include <cstdint>
#include <vector>

#include "formats/GIFTypes.h"

namespace zv {

// Collects bytes in data sub-blocks of at most 255 bytes (a length byte and the bytes) and hands
// every full block to its target at once.
class TGIFWriter {
public:
    explicit TGIFWriter(std::vector<uint8_t>& target) : target_(target) {}
    ~TGIFWriter() {
        if (dirty_) FlushBuffer();
    }
    TGIFWriter(const TGIFWriter&) = delete;
    TGIFWriter& operator=(const TGIFWriter&) = delete;
    void WriteByte(uint8_t b) {
        dirty_ = true;
        buffer_[count_++] = b;
        if (count_ == 256) FlushBuffer();
    }
    void FlushBuffer();

private:
    std::vector<uint8_t>& target_;
    uint8_t buffer_[256] = {};
    int32_t count_ = 1;  // the length byte comes first
    bool dirty_ = false;
};

using TGIFWarningHandler = std::function<void(const std::string& message)>;

// The code stream of one frame: the minimum code size byte, the data sub-blocks, the terminator.
class TGIFEncoder {
public:
    virtual ~TGIFEncoder() = default;
    TGIFEncoder() = default;
    TGIFEncoder(const TGIFEncoder&) = delete;
    TGIFEncoder& operator=(const TGIFEncoder&) = delete;
    // Appends the frame's compressed pixels to out. Pixels must lie below 2 ^ bitsPerPixel (a wider
    // code size is the caller's business; the LZW encoder cuts a pixel to it); a pixel at or above
    // maxColor is reported.
    void Compress(std::vector<uint8_t>& out, int32_t bitsPerPixel, int32_t maxColor, const uint8_t* data,
                  bool interlace, int32_t height, int32_t width);
    TGIFWarningHandler WarningHandler;

protected:
    // Writes the whole code stream of the frame Compress set up.
    virtual void Encode(std::vector<uint8_t>& out) = 0;
    // True when the frame has pixels to walk.
    bool HasPixels() const { return data_ != nullptr && width_ >= 1 && height_ >= 1; }
    // The next pixel in walking order; false after the last.
    bool NextPixel(uint8_t& pixel);
    // The next pixels that lie together in walking order: the whole frame, or one interlaced row.
    bool NextRun(const uint8_t*& run, int64_t& count);

    int32_t bitsPerPixel_ = 2;
    int32_t clearCode_ = 4, eofCode_ = 5, baseCode_ = 6;

private:
    bool startRow(int32_t row);
    void checkColor(uint8_t pixel);
    int32_t maxColor_ = 256;
    const uint8_t* data_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    bool interlace_ = false;
    bool colorReported_ = false;
    const uint8_t* pixel_ = nullptr;
    const uint8_t* rowEnd_ = nullptr;
    int32_t row_ = 0, pass_ = 0;
};

// LZW through the engine's encoder, clearing the table when code 4095 would be given, so that the
// last code stays unused, and holding only the end code when the frame has no pixels.
class TLZWEncoder : public TGIFEncoder {
protected:
    void Encode(std::vector<uint8_t>& out) override;
};

// Run-length coding within the LZW code space: a run of one colour is sent as the codes of the
// strings of that colour that the decoder's table will hold, building them after a clear code.
class TRLEEncoder : public TGIFEncoder {
protected:
    void Encode(std::vector<uint8_t>& out) override;

private:
    void Output(int32_t code);
    void Clear();
    void DoCompress();
    void outputPlain(int32_t code);
    void flushRun(int32_t count);
    void flushFromClear(int32_t count);
    void flushClearOrRepeat(int32_t count);
    void flushWithTable(int32_t count);
    void resetThreshold();
    TGIFWriter* writer_ = nullptr;
    uint32_t outputBucket_ = 0;
    int32_t outputBits_ = 0;
    bool justCleared_ = false;
    int32_t bitsPerCode_ = 3, initialBitsPerCode_ = 3;
    int32_t maxOutputCodes_ = 0, bumpInit_ = 0, clearInit_ = 0, currentPixel_ = -1;
    int32_t tableMax_ = 0, tablePixel_ = -1, outCount_ = 0, clearThreshold_ = 0, bumpThreshold_ = 0;
};

// The codes a run of count pixels costs when the table may hold strings up to maxLength long.
int32_t GifTriangleCount(int32_t count, int32_t maxLength);

// The image data of one frame, compressed with the chosen encoder.
void GifCompressFrame(std::vector<uint8_t>& out, TGIFEncoding encoding, int32_t bitsPerPixel, int32_t maxColor,
                      const uint8_t* data, bool interlace, int32_t height, int32_t width,
                      const TGIFWarningHandler& warning = nullptr);

}  // namespace zv
