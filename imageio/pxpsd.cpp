#include "imageio/pxpsd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "imageio/iptc.h"
#include "imageio/jpegfilt.h"
#include "imageio/pxicc.h"
#include "imageio/pxstreams.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/encoding.h"
#include "imageio/runlength.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

constexpr int64_t kHeaderSize = 26;
constexpr int32_t kMaxSide = 30000;  // the Photoshop file format's limit for version 1 files

// Colour modes of the Photoshop file format.
enum : int32_t {
    kModeBitmap = 0,
    kModeGray = 1,
    kModeIndexed = 2,
    kModeRGB = 3,
    kModeCMYK = 4,
    kModeMultichannel = 7,
    kModeDuotone = 8,
    kModeLab = 9
};

// The 26-byte file header, numbers in host order.
struct TPSDHeader {
    char Signature[4];
    uint16_t Version;
    uint16_t Channels;
    uint32_t Rows;
    uint32_t Columns;
    uint16_t Depth;
    uint16_t Mode;
};

TPSDHeader ParseHeader(const TBEByteReader& h) {
    TPSDHeader r{};
    h.Copy(0, r.Signature, 4);
    r.Version = h.U16(4);
    r.Channels = h.U16(12);
    r.Rows = h.U32(14);
    r.Columns = h.U32(18);
    r.Depth = h.U16(22);
    r.Mode = h.U16(24);
    return r;
}

bool HeaderValid(const TPSDHeader& h) {
    return std::memcmp(h.Signature, "8BPS", 4) == 0 && h.Version == 1 && h.Channels >= 1 && h.Channels <= 24 &&
           h.Depth >= 1 && h.Depth <= 16 && h.Mode <= 9;
}

// Why a header is not read: what the file is, and what of it the reader does not take.
std::string HeaderRefusal(const TPSDHeader& h) {
    char text[120];
    if (std::memcmp(h.Signature, "8BPS", 4) != 0) return "no \"8BPS\" signature";
    if (h.Version == 2)
        std::snprintf(text, sizeof text, "a large Photoshop document (PSB, version 2), which is not read");
    else if (h.Version != 1)
        std::snprintf(text, sizeof text, "a Photoshop document of version %u, which is not read", unsigned(h.Version));
    else if (h.Channels < 1 || h.Channels > 24)
        std::snprintf(text, sizeof text, "a Photoshop document of %u channels (1 to 24 are read)",
                      unsigned(h.Channels));
    else if (h.Depth < 1 || h.Depth > 16)
        std::snprintf(text, sizeof text, "a Photoshop document of %u bits per channel (1 to 16 are read)",
                      unsigned(h.Depth));
    else
        std::snprintf(text, sizeof text, "a Photoshop document of colour mode %u, which is not read", unsigned(h.Mode));
    return text;
}

struct TPSDReadContext {
    TStream* Stream = nullptr;
    TIOParamsVals* Params = nullptr;
    TPSDHeader Header{};
    std::vector<uint8_t> Palette;  // 768 bytes (256 red, 256 green, 256 blue) or empty
    int32_t TransparentIndex = -1;
    TPXLayerList* LayerList = nullptr;
    bool LoadLayers = false;
    TPXProgressRecord Progress;
    TPXBitmap* Target = nullptr;
    bool ThumbnailUsed = false;
    bool Decoded = false;  // some pixels (merged image, a layer or the thumbnail) were decoded
    // The one layer of a merged read lends only its transparency to the merged image: its colour
    // channels are sized but not decoded.
    bool LayerAlphaOnly = false;
    int64_t StreamSize = 0;
    // Where the stream first ended inside a record: the reason of a read that decodes nothing.
    std::string Truncation;

    // Reads a record of count bytes from the stream's position. Fields past the stream's end read
    // as zero; the first record the stream ends inside is noted, with what it was and where.
    bool Complete(const TBEStreamRecord& record, const char* what) {
        if (record.Complete()) return true;
        if (Truncation.empty())
            Truncation = std::string("truncated in ") + what + " at byte " + std::to_string(record.EndOffset());
        return false;
    }
};

// One layer record while the layer section is read.
struct TPSDLayerRecord {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    int16_t ChannelCount = 0;
    std::vector<int16_t> ChannelIds;
    std::vector<uint32_t> ChannelLengths;
    uint8_t Opacity = 255, Clipping = 0, Flags = 0;
    int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
    std::string Name;
};

int64_t RawRowBytes(int64_t width, int32_t depth) {
    return (width * depth + 7) / 8;
}

// The row lengths of rows rows (one table for every channel read from the same place): read from
// the stream for PackBits, the raw row length otherwise. False when the stream cannot hold the
// table or the rows it names.
bool PSDReadRowTable(TPSDReadContext& ctx, int32_t compression, int64_t rows, int64_t width, int32_t depth,
                     std::vector<uint32_t>& table) {
    TStream& s = *ctx.Stream;
    const int64_t left = ctx.StreamSize - s.GetPosition();
    if (compression == 1) {
        if (rows * 2 > left) return false;
        const TBEStreamRecord raw(s, uint64_t(rows) * 2);
        if (!ctx.Complete(raw, "the row lengths")) return false;
        table.resize(static_cast<size_t>(rows));
        int64_t total = 0;
        for (int64_t i = 0; i < rows; ++i) {
            table[static_cast<size_t>(i)] = raw.U16(uint64_t(i) * 2);
            total += table[static_cast<size_t>(i)];
        }
        // PackBits needs at least 2 bytes for every 128 bytes of a row: a table that promises more
        // output than that is damaged, and nothing is allocated for it.
        const int64_t rb = RawRowBytes(width, depth);
        if (CheckedMul(rows, 2 * ((rb + 127) / 128)) > total) return false;
        return total <= left - rows * 2;
    }
    const int64_t rb = RawRowBytes(width, depth);
    if (compression == 0 && CheckedMul(rb, rows) > left) return false;
    table.assign(static_cast<size_t>(rows), static_cast<uint32_t>(std::min<int64_t>(rb, UINT32_MAX)));
    return true;
}

// How one channel of a depth and mode pair is stored.
struct TPSDChannelPlan {
    TPXPixelFormat Format = pxNone;
    int32_t Colors = 0;      // colour channels of the mode
    int32_t Samples = 0;     // samples per buffer pixel
    bool Decodable = false;  // the pair is one that is decoded
};

TPSDChannelPlan PlanFor(int32_t depth, int32_t mode) {
    TPSDChannelPlan p;
    if (depth == 1 && mode == kModeBitmap)
        p = {px1Bit, 1, 1, true};
    else if (depth == 8 && (mode == kModeGray || mode == kModeDuotone))
        p = {px8Gray, 1, 1, true};
    else if (depth == 8 && mode == kModeIndexed)
        p = {px8Palette, 1, 1, true};
    else if (depth == 8 && mode == kModeRGB)
        p = {px24RGB, 3, 3, true};
    else if (depth == 8 && mode == kModeCMYK)
        p = {pxCMYK, 4, 4, true};
    else if (depth == 8 && mode == kModeLab)
        p = {pxCIELab, 3, 3, true};
    else if (depth == 16 && (mode == kModeGray || mode == kModeDuotone))
        p = {px16Gray, 1, 1, true};
    else if (depth == 16 && mode == kModeRGB)
        p = {pxRGB48, 3, 3, true};
    else if (depth == 16 && mode == kModeCMYK)
        p = {pxCMYK, 4, 4, true};
    else if (depth == 16 && mode == kModeLab)
        p = {pxCIELab, 3, 3, true};
    return p;
}

// Stores one decoded channel row src (file order, big-endian samples) into buffer row y.
void StoreRow(TPXBitmap& bmp, const TPSDChannelPlan& plan, int32_t depth, int32_t channel, bool alpha,
              int32_t transparentIndex, const uint8_t* src, int32_t y) {
    const int32_t w = bmp.Width();
    if (alpha) {
        if (depth != 8 && depth != 16) return;
        // Opaque rows are what a picture without a transparency plane reads, so the plane is made
        // only at the first row that is not opaque (the rows before it then read opaque too).
        if (!bmp.HasAlphaChannel()) {
            const int32_t step = depth == 8 ? 1 : 2;
            bool opaqueRow = true;
            for (int32_t x = 0; x < w && opaqueRow; ++x) opaqueRow = src[step * x] == 255;
            if (opaqueRow) return;
        }
        TPXBitmap& a = bmp.AlphaChannel();
        uint8_t* d = a.GetScanline(y);
        bool opaque = true;
        if (depth == 8) {
            std::memcpy(d, src, static_cast<size_t>(w));
        } else if (depth == 16) {
            for (int32_t x = 0; x < w; ++x) d[x] = src[2 * x];  // the high byte
        } else {
            return;
        }
        for (int32_t x = 0; x < w && opaque; ++x) opaque = d[x] == 255;
        if (!opaque) bmp.SetAlphaFull(false);
        return;
    }
    uint8_t* d = bmp.GetScanline(y);
    const int32_t step = plan.Samples;
    switch (plan.Format) {
        case px1Bit: {
            // In the file a set bit is black; in the buffer it is white.
            const int32_t n = (w + 7) / 8;
            for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(~src[i]);
            break;
        }
        case px8Gray:
            std::memcpy(d, src, static_cast<size_t>(w));
            break;
        case px8Palette: {
            std::memcpy(d, src, static_cast<size_t>(w));
            if (transparentIndex >= 0) {
                uint8_t* a = bmp.AlphaChannel().GetScanline(y);
                for (int32_t x = 0; x < w; ++x) a[x] = d[x] == transparentIndex ? 0 : 255;
                bmp.SetAlphaFull(false);
            }
            break;
        }
        case px24RGB: {
            // Buffer pixels are blue, green, red: red (channel 0) goes to byte 2.
            uint8_t* o = d + (2 - channel);
            for (int32_t x = 0; x < w; ++x, o += 3) *o = src[x];
            break;
        }
        case pxCMYK:
        case pxCIELab: {
            // CMYK is kept as stored, each ink inverted (255 means no ink). Lab keeps L as stored and
            // turns a and b, stored with an offset of 128, into signed bytes (the platform converts
            // CMYK to RGB by R = C' * K' / 255 on the inverted values, and CIE L*a*b* through XYZ with
            // the D65 white point to sRGB, IEC 61966-2-1).
            const uint8_t offset = (plan.Format == pxCIELab && channel > 0) ? 128 : 0;
            uint8_t* o = d + channel;
            if (depth == 8) {
                for (int32_t x = 0; x < w; ++x, o += step) *o = static_cast<uint8_t>(src[x] + offset);
            } else {
                for (int32_t x = 0; x < w; ++x, o += step) *o = static_cast<uint8_t>(src[2 * x] + offset);
            }
            break;
        }
        case px16Gray:
        case pxRGB48: {
            uint16_t* o = reinterpret_cast<uint16_t*>(d) + channel;
            for (int32_t x = 0; x < w; ++x, o += step) *o = LoadBE16(src + 2 * x);
            break;
        }
        default:
            break;
    }
}

// Decodes one channel of height rows into bmp. channel is the colour channel index, or -1 for the
// transparency; maskPlane decodes a user mask as an 8-bit gray plane whatever the depth. Returns
// true when the channel was stored; rowCounter moves past the channel's rows in any case. sizeOnly
// makes the same checks and sizes bmp, but leaves the rows unread (the caller steps over them).
bool PSDDecodeImageData(TPSDReadContext& ctx, TPXBitmap& bmp, int32_t width, int32_t height, int32_t depth,
                        int32_t mode, int32_t compression, const std::vector<uint32_t>& table, int64_t& rowCounter,
                        int32_t channel, bool maskPlane, bool sizeOnly = false) {
    TStream& s = *ctx.Stream;
    const int64_t firstRow = rowCounter;
    rowCounter += height;
    const TPSDChannelPlan plan =
        maskPlane ? TPSDChannelPlan{px8Gray, 1, 1, depth == 8 || depth == 16} : PlanFor(depth, mode);
    if (!plan.Decodable || compression > 1) return false;
    const bool alpha = channel < 0 || channel == plan.Colors;
    if (alpha && (plan.Format == px1Bit || plan.Format == px8Palette)) return false;
    if (!alpha && channel >= plan.Colors) return false;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        !WithinPixelBudget(width, height, ctx.Progress.Limits()))
        return false;
    if (firstRow + height > static_cast<int64_t>(table.size())) return false;
    bmp.Allocate(width, height, plan.Format, ctx.Progress.Limits());
    if (plan.Format == px8Palette) {
        if (ctx.Palette.size() == 768)
            for (int32_t i = 0; i < 256; ++i)
                bmp.SetPaletteColor(i, CreateRGB(ctx.Palette[i], ctx.Palette[256 + i], ctx.Palette[512 + i]));
        bmp.SetPaletteUsed(256);
    }
    if (sizeOnly) {
        ctx.Decoded = true;
        return true;
    }
    const int64_t rb = RawRowBytes(width, depth);
    std::vector<uint8_t> row = AllocateBytes(rb + 1);
    // The rows are read in chunks of about 4 MiB: one stream call per chunk.
    constexpr int64_t kChunk = int64_t(4) << 20;
    std::vector<uint8_t> chunk;
    int32_t y = 0;
    while (y < height) {
        int64_t bytes = 0;
        int32_t rows = 0;
        while (y + rows < height) {
            const int64_t len = table[static_cast<size_t>(firstRow + y + rows)];
            if (rows > 0 && bytes + len > kChunk) break;
            bytes += len;
            ++rows;
        }
        chunk.resize(static_cast<size_t>(bytes));
        const int64_t got = std::max<int64_t>(bytes > 0 ? s.Read(chunk.data(), bytes) : 0, 0);
        if (got < bytes) {
            // Rows the stream does not hold read as zero.
            std::memset(chunk.data() + got, 0, static_cast<size_t>(bytes - got));
            if (ctx.Truncation.empty())
                ctx.Truncation = "truncated in the image data of row " + std::to_string(y) + " at byte " +
                                 std::to_string(s.GetPosition());
        }
        const uint8_t* p = chunk.data();
        for (int32_t i = 0; i < rows; ++i, ++y) {
            const int64_t len = table[static_cast<size_t>(firstRow + y)];
            const uint8_t* src;
            if (compression == 1) {
                const int64_t n = UnpackBits(p, len, row.data(), rb, TRunLengthTail::Scratch).Written;
                if (n < rb) std::memset(row.data() + n, 0, static_cast<size_t>(rb - n));
                src = row.data();
            } else if (len >= rb) {
                src = p;
            } else {
                std::memset(row.data(), 0, static_cast<size_t>(rb));
                std::memcpy(row.data(), p, static_cast<size_t>(len));
                src = row.data();
            }
            p += len;
            if (maskPlane && depth == 16) {
                // A user mask of a 16-bit document keeps the high bytes in its 8-bit plane.
                uint8_t* d = bmp.GetScanline(y);
                for (int32_t x = 0; x < width; ++x) d[x] = src[2 * x];
            } else {
                StoreRow(bmp, plan, depth, channel, alpha, ctx.TransparentIndex, src, y);
            }
        }
    }
    ctx.Decoded = true;
    return true;
}

void PSDReadThumbnail(TPSDReadContext& ctx, const uint8_t* jpeg, int64_t length);

void PSDHandleResource(TPSDReadContext& ctx, int32_t id, const uint8_t* data, int64_t length) {
    TIOParamsVals& params = *ctx.Params;
    switch (id) {
        case 1005:  // ResolutionInfo: 16.16 fixed-point pixels per inch, horizontal then vertical
            if (length >= 12) {
                params.SetDpiX(static_cast<int32_t>(LoadBE32(data) / 65536));
                params.SetDpiY(static_cast<int32_t>(LoadBE32(data + 8) / 65536));
            }
            break;
        case 1028:  // IPTC-NAA records
            ParseIPTCBlock(params.IptcInfo, data, length);
            break;
        case 1036:  // thumbnail: a 28-byte header, then JPEG data
            if (length > 28) PSDReadThumbnail(ctx, data + 28, length - 28);
            break;
        case 1039:  // ICC profile
            if (!params.InputICCProfile) params.InputICCProfile = std::make_unique<TPXICC>();
            params.InputICCProfile->LoadFromBuffer(data, static_cast<int32_t>(length), ctx.Progress.Context);
            break;
        case 1047:  // transparency index
            if (length >= 2) ctx.TransparentIndex = LoadBE16(data);
            break;
        case 1060:  // XMP packet
            params.XmpInfo.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
            break;
        default:
            break;
    }
}

// A 32-bit length in front of a section.
int64_t PSDReadSectionLength(TPSDReadContext& ctx, const char* what) {
    const TBEStreamRecord length(*ctx.Stream, 4);
    ctx.Complete(length, what);
    return length.U32(0);
}

// One resource block after its signature: false when the walk ends at it.
bool PSDReadResourceBlock(TPSDReadContext& ctx) {
    TStream& s = *ctx.Stream;
    // The id and the name, a length byte and its characters padded to an even size.
    const TBEStreamRecord head(s, 3);
    ctx.Complete(head, "an image resource");
    const int32_t id = head.U16(0);
    const int32_t nameLen = head.U8(2);
    s.Seek(nameLen + ((nameLen + 1) & 1), soCurrent);
    const TBEStreamRecord length(s, 4);
    ctx.Complete(length, "an image resource");
    const int64_t dataLength = length.S32(0);
    if (dataLength < 0 || dataLength > ctx.StreamSize) return false;
    // A block without data is skipped; the walk goes on with the next one.
    if (dataLength > 0) {
        // The handler sees only the bytes that the stream holds.
        const int64_t avail = std::max<int64_t>(0, ctx.StreamSize - s.GetPosition());
        const TBEStreamRecord block(s, uint64_t(std::min(dataLength, avail)));
        if (int64_t(block.Size()) < dataLength && ctx.Truncation.empty())
            ctx.Truncation =
                "truncated in image resource " + std::to_string(id) + " at byte " + std::to_string(block.EndOffset());
        s.Seek(dataLength - int64_t(block.Size()), soCurrent);
        PSDHandleResource(ctx, id, block.Data(), int64_t(block.Size()));
    }
    return true;
}

void PSDReadImageResources(TPSDReadContext& ctx) {
    TStream& s = *ctx.Stream;
    int64_t remaining = PSDReadSectionLength(ctx, "the image resources' length");
    const int64_t sectionEnd = s.GetPosition() + remaining;
    while (remaining > 0) {
        if (s.GetPosition() & 1) {
            // Blocks start at even positions: a padding byte.
            const TBEStreamRecord pad(s, 1);
            if (--remaining == 0) break;
        }
        const TBEStreamRecord signature(s, 4);
        remaining -= 4;
        if (!ctx.Complete(signature, "an image resource") || signature.Text(0, 4) != "8BIM") break;
        const int64_t blockStart = s.GetPosition();
        const bool more = PSDReadResourceBlock(ctx);
        remaining -= s.GetPosition() - blockStart;
        if (!more || remaining < 1) break;
    }
    s.Seek(sectionEnd, soBeginning);
}

bool IsMaskLayer(const TPXLayerList& list, size_t i) {
    return i < list.size() && list[i]->IsMask;
}

// The extra data of a layer record: its user mask's rectangle, the blending ranges (passed over)
// and its name. False when the stream ends inside them.
bool PSDReadLayerExtra(TPSDReadContext& ctx, TPSDLayerRecord& r) {
    TStream& s = *ctx.Stream;
    const TBEStreamRecord maskLength(s, 4);
    if (!ctx.Complete(maskLength, "a layer record")) return false;
    const int64_t maskStart = s.GetPosition();
    if (maskLength.U32(0) > 0) {
        // The rectangle, then a default colour byte and a flags byte.
        const TBEStreamRecord mask(s, 18);
        if (!ctx.Complete(mask, "a layer mask")) return false;
        r.MaskTop = mask.S32(0);
        r.MaskLeft = mask.S32(4);
        r.MaskBottom = mask.S32(8);
        r.MaskRight = mask.S32(12);
        s.Seek(maskStart + int64_t(maskLength.U32(0)), soBeginning);
    }
    const TBEStreamRecord rangesLength(s, 4);
    if (!ctx.Complete(rangesLength, "a layer record")) return false;
    s.Seek(rangesLength.U32(0), soCurrent);
    const TBEStreamRecord nameLength(s, 1);
    if (!ctx.Complete(nameLength, "a layer name")) return false;
    const TBEStreamRecord name(s, nameLength.U8(0));
    if (!ctx.Complete(name, "a layer name")) return false;
    r.Name = DecodeText(name.Text(0, name.Size()));
    return true;
}

// Reads one layer record. False when its channel count says the record is damaged or the stream
// ends inside it (nothing more of it is read); pastEnd tells that the record reaches beyond the
// stream.
bool PSDReadLayerRecord(TPSDReadContext& ctx, TPSDLayerRecord& r, bool& pastEnd) {
    TStream& s = *ctx.Stream;
    const TBEStreamRecord head(s, 18);  // top, left, bottom, right, channel count
    if (!ctx.Complete(head, "a layer record")) return false;
    r.Top = head.S32(0);
    r.Left = head.S32(4);
    r.Bottom = head.S32(8);
    r.Right = head.S32(12);
    r.ChannelCount = head.S16(16);
    // Photoshop documents have at most 56 channels; more says the record is damaged.
    if (r.ChannelCount < 0 || r.ChannelCount > 56) return false;
    const TBEStreamRecord channels(s, uint64_t(r.ChannelCount) * 6);  // id, data length
    if (!ctx.Complete(channels, "a layer record")) return false;
    for (int32_t c = 0; c < r.ChannelCount; ++c) {
        r.ChannelIds.push_back(channels.S16(uint64_t(c) * 6));
        r.ChannelLengths.push_back(channels.U32(uint64_t(c) * 6 + 2));
    }
    // The blend mode signature "8BIM" and key, opacity, clipping, flags, a filler and the length
    // of the extra data.
    const TBEStreamRecord blend(s, 16);
    if (!ctx.Complete(blend, "a layer record")) return false;
    r.Opacity = blend.U8(8);
    r.Clipping = blend.U8(9);
    r.Flags = blend.U8(10);
    const int64_t extraLength = blend.U32(12);
    const int64_t extraStart = s.GetPosition();
    if (!PSDReadLayerExtra(ctx, r)) return false;
    s.Seek(extraStart + extraLength, soBeginning);
    pastEnd = s.GetPosition() > ctx.StreamSize;
    return true;
}

// The compression word in front of a channel's rows.
int32_t PSDReadCompression(TPSDReadContext& ctx) {
    const TBEStreamRecord compression(*ctx.Stream, 2);
    ctx.Complete(compression, "a channel's compression");
    return compression.U16(0);
}

// The layer a record describes, without its pixels.
std::unique_ptr<TPXLayer> PSDLayerOf(const TPSDLayerRecord& r) {
    auto layer = std::make_unique<TPXLayer>();
    layer->PosX = r.Left;
    layer->PosY = r.Top;
    layer->Transparency = r.Opacity;
    layer->Name = r.Name;
    layer->Visible = (r.Flags & 2) == 0;
    layer->Clipping = r.Clipping == 0;
    return layer;
}

// Reads one channel of a record into its layer, or into a mask layer put after it (channel -2);
// true when the channel's pixels were decoded.
bool PSDReadLayerChannel(TPSDReadContext& ctx, TPXLayerList& list, size_t listIndex, const TPSDLayerRecord& r,
                         int32_t id, std::vector<uint32_t>& table) {
    int64_t rowCounter = 0;
    if (id == -2) {
        auto mask = std::make_unique<TPXLayer>();
        mask->PosX = r.MaskLeft;
        mask->PosY = r.MaskTop;
        mask->IsMask = true;
        mask->Visible = false;
        TPXLayer* m = mask.get();
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(listIndex + 1, list.size())), std::move(mask));
        const int64_t w = int64_t(r.MaskRight) - r.MaskLeft, h = int64_t(r.MaskBottom) - r.MaskTop;
        const int32_t compression = PSDReadCompression(ctx);
        return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide &&
               PSDReadRowTable(ctx, compression, h, w, ctx.Header.Depth, table) &&
               PSDDecodeImageData(ctx, *m->Bitmap, static_cast<int32_t>(w), static_cast<int32_t>(h), ctx.Header.Depth,
                                  kModeGray, compression, table, rowCounter, 0, true);
    }
    if (listIndex >= list.size()) return false;
    TPXLayer& layer = *list[listIndex];
    const int64_t w = int64_t(r.Right) - r.Left, h = int64_t(r.Bottom) - r.Top;
    const int32_t compression = PSDReadCompression(ctx);
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide &&
           PSDReadRowTable(ctx, compression, h, w, ctx.Header.Depth, table) &&
           PSDDecodeImageData(ctx, *layer.Bitmap, static_cast<int32_t>(w), static_cast<int32_t>(h), ctx.Header.Depth,
                              ctx.Header.Mode, compression, table, rowCounter, id, false,
                              ctx.LayerAlphaOnly && id >= 0);
}

// Reads the channel data of every record, in record order, into the layers from firstLayer on.
void PSDReadLayerChannels(TPSDReadContext& ctx, TPXLayerList& list, size_t firstLayer,
                          const std::vector<TPSDLayerRecord>& records) {
    TStream& s = *ctx.Stream;
    size_t listIndex = firstLayer;
    std::vector<uint32_t> table;
    for (size_t li = 0; li < records.size(); ++li) {
        const TPSDLayerRecord& r = records[li];
        if (IsMaskLayer(list, listIndex)) ++listIndex;
        for (size_t c = 0; c < r.ChannelIds.size(); ++c) {
            const int64_t channelStart = s.GetPosition();
            const bool stored = PSDReadLayerChannel(ctx, list, listIndex, r, r.ChannelIds[c], table);
            // A channel that is not stored (or not all read) is stepped over by its recorded length.
            if (!stored || s.GetPosition() != channelStart + r.ChannelLengths[c])
                s.Seek(channelStart + r.ChannelLengths[c], soBeginning);
        }
        ++listIndex;
        ctx.Progress.Report(static_cast<int32_t>(double(li) / double(records.size()) * 100.0));
    }
}

// Layers without pixels go, and with them the masks that follow them; so do empty masks.
void PSDDropEmptyLayers(TPXLayerList& list) {
    for (size_t i = 0; i < list.size();) {
        if (!list[i]->IsMask && list[i]->Bitmap->Empty()) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            if (IsMaskLayer(list, i)) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (list[i]->Bitmap->Empty()) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void PSDReadLayerSection(TPSDReadContext& ctx) {
    TStream& s = *ctx.Stream;
    const int64_t sectionLength = PSDReadSectionLength(ctx, "the layer section's length");
    const int64_t sectionStart = s.GetPosition();
    if (sectionLength > 0) {
        // The layer info's length, then the count of layers.
        const TBEStreamRecord info(s, 6);
        ctx.Complete(info, "the layer info");
        const int32_t count = std::abs(int32_t(info.S16(4)));
        if (!ctx.LayerList || (count > 1 && !ctx.LoadLayers)) {
            s.Seek(sectionStart + sectionLength, soBeginning);
            return;
        }
        TPXLayerList& list = *ctx.LayerList;
        ctx.LayerAlphaOnly = count == 1 && !ctx.LoadLayers && ctx.Target != nullptr;
        const size_t firstLayer = list.size();
        std::vector<TPSDLayerRecord> records;
        bool broken = false;
        for (int32_t i = 0; i < count && !broken; ++i) {
            TPSDLayerRecord r;
            if (!PSDReadLayerRecord(ctx, r, broken)) {
                broken = true;
                break;
            }
            list.push_back(PSDLayerOf(r));
            records.push_back(std::move(r));
        }
        if (!broken)
            PSDReadLayerChannels(ctx, list, firstLayer, records);
        else
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(firstLayer), list.end());
        s.Seek(sectionStart + sectionLength, soBeginning);
    }
    if (ctx.LayerList) PSDDropEmptyLayers(*ctx.LayerList);
}

void PSDReadThumbnail(TPSDReadContext& ctx, const uint8_t* jpeg, int64_t length) {
    TIOParamsVals& params = *ctx.Params;
    if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TPXBitmap>();
    // A damaged thumbnail ends only its own decoding: it has an abort flag of its own.
    TPXMemStream in(jpeg, length);
    TIOParamsVals thumbParams;
    bool thumbAborted = false;
    TDecodeContext thumbContext(ctx.Progress.Limits());
    TPXProgressRecord thumbProgress(thumbAborted, thumbContext);
    JPEGReadStream(in, nullptr, *params.ExifThumbnail, thumbParams, thumbProgress, TJpegReadOptions{.ReadIcc = true});
    if (params.GetThumbnail && ctx.Target && params.ExifThumbnail && !params.ExifThumbnail->Empty()) {
        ctx.LoadLayers = false;
        ctx.Target->Assign(*params.ExifThumbnail);
        ctx.ThumbnailUsed = true;
        ctx.Decoded = true;
    }
}

// The 26-byte header: checked, then the picture's size, depth and channels into the parameter
// record. False (aborted) for a stream that holds no Photoshop document.
bool PSDReadHeader(TPSDReadContext& ctx, TPXProgressRecord& progress) {
    const TBEStreamRecord raw(*ctx.Stream, kHeaderSize);
    if (!raw.Complete()) {
        progress.Abortf("truncated in the header at byte %lld", static_cast<long long>(raw.EndOffset()));
        return false;
    }
    ctx.Header = ParseHeader(raw);
    const TPSDHeader& h = ctx.Header;
    if (!HeaderValid(h)) {
        progress.Abort(HeaderRefusal(h));
        return false;
    }
    // Version 1 documents are at most 30000 pixels on a side.
    if (h.Rows == 0 || h.Columns == 0 || h.Rows > kMaxSide || h.Columns > kMaxSide) {
        progress.Abortf("%u x %u pixels", unsigned(h.Columns), unsigned(h.Rows));
        return false;
    }
    TIOParamsVals& params = *ctx.Params;
    params.Width = static_cast<int32_t>(h.Columns);
    params.Height = static_cast<int32_t>(h.Rows);
    params.BitsPerSample = h.Depth;
    params.SamplesPerPixel = h.Channels;
    params.SetDpiX(96);
    params.SetDpiY(96);
    return true;
}

// The colour mode data: the palette of an indexed document when it is exactly 768 bytes.
void PSDReadColorModeData(TPSDReadContext& ctx) {
    TStream& s = *ctx.Stream;
    const int64_t modeLength = PSDReadSectionLength(ctx, "the colour mode data's length");
    if (modeLength == 768) {
        const TBEStreamRecord palette(s, 768);
        if (ctx.Complete(palette, "the colour mode data")) ctx.Palette.assign(palette.Data(), palette.Data() + 768);
    } else {
        s.Seek(modeLength, soCurrent);
    }
}

// The merged image, channel after channel; the channels after one that is not stored are not read
// either.
void PSDReadMergedImage(TPSDReadContext& ctx) {
    const TPSDHeader& h = ctx.Header;
    const int32_t compression = PSDReadCompression(ctx);
    std::vector<uint32_t> table;
    const int64_t rows = int64_t(h.Channels) * h.Rows;
    if (!WithinPixelBudget(h.Columns, h.Rows, ctx.Progress.Limits()) ||
        !PSDReadRowTable(ctx, compression, rows, h.Columns, h.Depth, table))
        return;
    int64_t rowCounter = 0;
    for (int32_t c = 0; c < h.Channels; ++c) {
        if (!PSDDecodeImageData(ctx, *ctx.Target, static_cast<int32_t>(h.Columns), static_cast<int32_t>(h.Rows),
                                h.Depth, h.Mode, compression, table, rowCounter, c, false))
            break;
        ctx.Progress.Report(static_cast<int32_t>((c + 1) * 100 / h.Channels));
    }
}

// Layers and the merged image in another pixel format than 24-bit RGB or 1 bit become 24-bit RGB
// (masks keep their gray plane).
void PSDConvertToRGB(TPSDReadContext& ctx) {
    auto convert = [](TPXBitmap& b) {
        if (!b.Empty() && b.PixelFormat() != px24RGB && b.PixelFormat() != px1Bit) b.ConvertTo(px24RGB);
    };
    if (ctx.LayerList && !ctx.LayerAlphaOnly)
        for (auto& layer : *ctx.LayerList)
            if (!layer->IsMask) convert(*layer->Bitmap);
    if (ctx.Target) convert(*ctx.Target);
}

}  // namespace

bool IsPSD(TStream& stream) {
    const int64_t pos = stream.GetPosition();
    const TBEStreamRecord raw(stream, kHeaderSize);
    stream.Seek(pos, soBeginning);
    return raw.Complete() && HeaderValid(ParseHeader(raw));
}

void PSDReadStream(TStream& stream, TPXBitmap* bitmap, TIOParamsVals& params, TPXProgressRecord& progress,
                   bool loadLayers, TPXLayerList* layerList) {
    TPSDReadContext ctx;
    ctx.Stream = &stream;
    ctx.Params = &params;
    ctx.LayerList = layerList;
    ctx.LoadLayers = loadLayers;
    ctx.Progress = progress;
    ctx.Target = bitmap;
    ctx.StreamSize = stream.GetSize();
    ctx.Progress.Report(0);
    if (!PSDReadHeader(ctx, progress)) return;
    PSDReadColorModeData(ctx);
    ctx.TransparentIndex = -1;
    PSDReadImageResources(ctx);
    PSDReadLayerSection(ctx);
    const bool layersInstead = ctx.LoadLayers && ctx.LayerList && !ctx.LayerList->empty();
    if (!layersInstead && ctx.Target && !(params.GetThumbnail && ctx.ThumbnailUsed)) PSDReadMergedImage(ctx);
    if (!params.IsNativePixelFormat) PSDConvertToRGB(ctx);
    // A document of which nothing could be decoded (an unsupported depth, mode or compression, or
    // row data that the file does not hold) is a failed load; where the stream ended early, that
    // says why.
    if (ctx.Target && !ctx.Decoded) {
        if (!ctx.Truncation.empty())
            progress.Abort(ctx.Truncation);
        else
            progress.Abortf("nothing decoded: depth %d, mode %d, or the image data are missing", int(ctx.Header.Depth),
                            int(ctx.Header.Mode));
    }
}

}  // namespace zv
