// Writing a GIF picture: signature and version, logical screen and global colour table, then per
// frame its extensions, image descriptor, local colour table and compressed pixels, and the
// trailer.
//
// Every pixel value reaches the stream as a code below the clear code and as an index into a
// colour table that holds it: a frame whose pixels go beyond its table's size gets a wider code
// size and a table padded with black up to that size.

#include <algorithm>
#include <cstring>

#include "formats/GIFBlocks.h"
#include "formats/GIFPicture.h"
#include "formats/GIFWriter.h"

namespace zv {

using namespace gifio;

namespace {

// Collects what is written and hands it to the target in large pieces, so that the byte-wise
// header and block writing does not reach the file for every byte.
class BufferedSink : public TStream {
public:
    explicit BufferedSink(TStream& target) : target_(target) { buf_.reserve(kChunk + 4096); }
    int64_t Read(void*, int64_t) override { throw EStreamError("Invalid stream operation"); }
    int64_t Seek(int64_t, int32_t) override { throw EStreamError("Invalid stream operation"); }
    int64_t Write(const void* buffer, int64_t count) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        buf_.insert(buf_.end(), p, p + count);
        if (buf_.size() >= kChunk) Flush();
        return count;
    }
    std::vector<uint8_t>& Bytes() { return buf_; }
    void Flush() {
        if (!buf_.empty()) target_.WriteBuffer(buf_.data(), static_cast<int64_t>(buf_.size()));
        buf_.clear();
    }

private:
    static constexpr size_t kChunk = 1 << 20;
    TStream& target_;
    std::vector<uint8_t> buf_;
};

int32_t bitsFor(int32_t maxValue) {
    int32_t b = 1;
    while ((1 << b) <= maxValue) ++b;
    return b;
}

}  // namespace

int32_t TGIFSubImage::PixelBits() const {
    if (GetEmpty()) return 0;
    const uint8_t* p = pixels_.data();
    return bitsFor(*std::max_element(p, p + pixels_.size()));
}

int32_t TGIFSubImage::GetVersion() const {
    return colorMap_.Sorted || extensions_.Count() > 0 ? 2 : 1;
}

int32_t TGIFPicture::GetVersion() const {
    int32_t v = 0;
    for (int32_t i = 0; i < images_.GetCount(); ++i) v = std::max(v, images_.GetImage(i).GetVersion());
    return v;
}

void TGIFHeader::Prepare(int32_t tableBits) {
    const TGIFPicture* img = Image();
    int32_t resolution = std::max(0, ColorMap.GetBitsPerPixel() - 1);
    if (img)
        for (int32_t i = 0; i < img->Images().GetCount(); ++i)
            resolution = std::max(resolution, img->Images().GetImage(i).GetBitsPerPixel() - 1);
    const bool hasMap = ColorMap.Count() > 0;
    const int32_t bits = hasMap ? std::max(ColorMap.GetBitsPerPixel(), tableBits) : (img ? img->GetBitsPerPixel() : 0);
    PackedFields = static_cast<uint8_t>((hasMap ? (0x80 | (ColorMap.Sorted ? 0x08 : 0)) : 0) |
                                        ((resolution << 4) & 0x70) | ((bits - 1) & 7));
}

void TGIFSubImage::SaveToStream(TStream& stream) {
    extensions_.SaveToStream(stream);
    if (GetEmpty()) return;
    TGIFPicture& img = Owner();
    const int32_t needed = PixelBits();
    const bool local = colorMap_.Count() > 0;
    int32_t bits, maxColor;
    if (local) {
        bits = std::max(colorMap_.GetBitsPerPixel(), needed);
        maxColor = colorMap_.Count();
        descriptor_.PackedFields = static_cast<uint8_t>(0x80 | (colorMap_.Sorted ? 0x20 : 0) | ((bits - 1) & 7));
    } else {
        bits = std::max(img.GetBitsPerPixel(), needed);
        maxColor = 1 << bits;
        descriptor_.PackedFields &= 0x40 | 0x18;
    }
    uint8_t d[10] = {descriptor_.Separator};
    const uint16_t v[4] = {descriptor_.Left, descriptor_.Top, descriptor_.Width, descriptor_.Height};
    for (int i = 0; i < 4; ++i) {
        d[1 + 2 * i] = static_cast<uint8_t>(v[i] & 0xFF);
        d[2 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
    }
    d[9] = descriptor_.PackedFields;
    stream.WriteBuffer(d, 10);
    if (local) colorMap_.SaveToStream(stream, bits);
    std::vector<uint8_t> data;
    data.reserve(pixels_.size() / 2 + 64);
    GifCompressFrame(data, img.Encoding, bits, maxColor, pixels_.data(), GetInterlaced(), descriptor_.Height,
                     descriptor_.Width, [this](const std::string& m) { Warning(1, m); });
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

void TGIFPicture::SaveToStream(TStream& stream) const {
    // Writing prepares the packed bytes of the header and the frames, which the picture keeps.
    auto& self = const_cast<TGIFPicture&>(*this);
    Progress(this, TProgressStage::psStarting, 0, false, TRect{}, "Saving...");
    try {
        BufferedSink out(stream);
        const int32_t version = GetVersion();
        if (version == 0) gifError("Unsupported GIF version");
        const char* sig = version >= 2 ? "GIF89a" : "GIF87a";
        out.WriteBuffer(sig, 6);
        // Frames that index the global table need it to hold their largest pixel value.
        int32_t globalBits = 0;
        for (int32_t i = 0; i < images_.GetCount(); ++i) {
            const TGIFSubImage& f = images_.GetImage(i);
            if (f.ColorMap().Count() == 0) globalBits = std::max(globalBits, f.PixelBits());
        }
        self.header_.Prepare(globalBits);
        uint8_t d[7] = {static_cast<uint8_t>(header_.Width & 0xFF),
                        static_cast<uint8_t>(header_.Width >> 8),
                        static_cast<uint8_t>(header_.Height & 0xFF),
                        static_cast<uint8_t>(header_.Height >> 8),
                        header_.PackedFields,
                        header_.BackgroundColorIndex,
                        header_.AspectRatio};
        out.WriteBuffer(d, 7);
        if (header_.PackedFields & 0x80) header_.ColorMap.SaveToStream(out, (header_.PackedFields & 7) + 1);
        const int32_t n = images_.GetCount();
        for (int32_t i = 0; i < n; ++i) {
            images_.GetImage(i).SaveToStream(out);
            Progress(this, TProgressStage::psRunning, MulDiv(i + 1, 100, n), false, TRect{}, "Saving...");
        }
        writeByte(out, ';');
        out.Flush();
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, TRect{}, "Saving...");
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, true, TRect{}, "Saving...");
}

}  // namespace zv
