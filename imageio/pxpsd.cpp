#include "imageio/pxpsd.h"

#include <algorithm>
#include <cstring>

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

TPSDHeader ParseHeader(const uint8_t* h) {
    TPSDHeader r{};
    std::memcpy(r.Signature, h, 4);
    r.Version = LoadBE16(h + 4);
    r.Channels = LoadBE16(h + 12);
    r.Rows = LoadBE32(h + 14);
    r.Columns = LoadBE32(h + 18);
    r.Depth = LoadBE16(h + 22);
    r.Mode = LoadBE16(h + 24);
    return r;
}

bool HeaderValid(const TPSDHeader& h) {
    return std::memcmp(h.Signature, "8BPS", 4) == 0 && h.Version == 1 && h.Channels >= 1 && h.Channels <= 24 &&
           h.Depth >= 1 && h.Depth <= 16 && h.Mode <= 9;
}

// Big-endian fields from the stream; past its end every field reads as 0.
uint8_t ReadByte(TStream& s) {
    uint8_t b = 0;
    return s.Read(&b, 1) == 1 ? b : 0;
}
uint16_t ReadBigEndianWord(TStream& s) {
    uint8_t b[2] = {0, 0};
    return s.Read(b, 2) == 2 ? LoadBE16(b) : 0;
}
uint32_t ReadBigEndianLong(TStream& s) {
    uint8_t b[4] = {0, 0, 0, 0};
    return s.Read(b, 4) == 4 ? LoadBE32(b) : 0;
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
        std::vector<uint8_t> raw = AllocateBytes(rows * 2);
        s.ReadBuffer(raw.data(), rows * 2);
        table.resize(static_cast<size_t>(rows));
        int64_t total = 0;
        for (int64_t i = 0; i < rows; ++i) {
            table[static_cast<size_t>(i)] = LoadBE16(raw.data() + i * 2);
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
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !WithinPixelBudget(width, height))
        return false;
    if (firstRow + height > static_cast<int64_t>(table.size())) return false;
    bmp.Allocate(width, height, plan.Format);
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
        const int64_t got = bytes > 0 ? s.Read(chunk.data(), bytes) : 0;
        if (got < bytes)
            std::memset(chunk.data() + std::max<int64_t>(got, 0), 0,
                        static_cast<size_t>(bytes - std::max<int64_t>(got, 0)));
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
            params.InputICCProfile->LoadFromBuffer(data, static_cast<int32_t>(length));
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

void PSDReadImageResources(TPSDReadContext& ctx) {
    TStream& s = *ctx.Stream;
    int64_t remaining = ReadBigEndianLong(s);
    const int64_t sectionEnd = s.GetPosition() + remaining;
    while (remaining > 0) {
        if (s.GetPosition() & 1) {
            ReadByte(s);
            if (--remaining == 0) break;
        }
        uint8_t sig[4] = {0, 0, 0, 0};
        s.Read(sig, 4);
        remaining -= 4;
        if (std::memcmp(sig, "8BIM", 4) != 0) break;
        const int64_t blockStart = s.GetPosition();
        const int32_t id = ReadBigEndianWord(s);
        // The name: a length byte and its characters, padded to an even size.
        const int32_t nameLen = ReadByte(s);
        s.Seek(nameLen + ((nameLen + 1) & 1), soCurrent);
        const int64_t dataLength = static_cast<int32_t>(ReadBigEndianLong(s));
        if (dataLength < 0 || dataLength > ctx.StreamSize) {
            remaining -= s.GetPosition() - blockStart;
            break;
        }
        // A block without data is skipped; the walk goes on with the next one.
        if (dataLength > 0) {
            const int64_t avail = std::max<int64_t>(0, ctx.StreamSize - s.GetPosition());
            // The handler sees only the bytes that were read.
            const int64_t want = std::min(dataLength, avail);
            const std::unique_ptr<uint8_t[]> block = AllocateBytesUninit(want);
            const int64_t got = s.Read(block.get(), want);
            s.Seek(dataLength - got, soCurrent);
            PSDHandleResource(ctx, id, block.get(), std::max<int64_t>(got, 0));
        }
        remaining -= s.GetPosition() - blockStart;
        if (remaining < 1) break;
    }
    s.Seek(sectionEnd, soBeginning);
}

bool IsMaskLayer(const TPXLayerList& list, size_t i) {
    return i < list.size() && list[i]->IsMask;
}

// Reads one layer record. False when its channel count says the record is damaged (nothing more
// of it is read); pastEnd tells that the record reaches beyond the stream.
bool PSDReadLayerRecord(TPSDReadContext& ctx, TPSDLayerRecord& r, bool& pastEnd) {
    TStream& s = *ctx.Stream;
    r.Top = static_cast<int32_t>(ReadBigEndianLong(s));
    r.Left = static_cast<int32_t>(ReadBigEndianLong(s));
    r.Bottom = static_cast<int32_t>(ReadBigEndianLong(s));
    r.Right = static_cast<int32_t>(ReadBigEndianLong(s));
    r.ChannelCount = static_cast<int16_t>(ReadBigEndianWord(s));
    // Photoshop documents have at most 56 channels; more says the record is damaged.
    if (r.ChannelCount < 0 || r.ChannelCount > 56 || s.GetPosition() > ctx.StreamSize) return false;
    for (int32_t c = 0; c < r.ChannelCount; ++c) {
        r.ChannelIds.push_back(static_cast<int16_t>(ReadBigEndianWord(s)));
        r.ChannelLengths.push_back(ReadBigEndianLong(s));
    }
    s.Seek(4, soCurrent);  // blend mode signature "8BIM"
    s.Seek(4, soCurrent);  // blend mode key
    r.Opacity = ReadByte(s);
    r.Clipping = ReadByte(s);
    r.Flags = ReadByte(s);
    ReadByte(s);  // filler
    const int64_t extraLength = ReadBigEndianLong(s);
    const int64_t extraStart = s.GetPosition();
    const int64_t maskLength = ReadBigEndianLong(s);
    const int64_t maskStart = s.GetPosition();
    if (maskLength > 0) {
        r.MaskTop = static_cast<int32_t>(ReadBigEndianLong(s));
        r.MaskLeft = static_cast<int32_t>(ReadBigEndianLong(s));
        r.MaskBottom = static_cast<int32_t>(ReadBigEndianLong(s));
        r.MaskRight = static_cast<int32_t>(ReadBigEndianLong(s));
        ReadByte(s);  // default colour
        ReadByte(s);  // flags
        s.Seek(maskStart + maskLength, soBeginning);
    }
    const int64_t rangesLength = ReadBigEndianLong(s);
    s.Seek(rangesLength, soCurrent);
    const int32_t nameLen = ReadByte(s);
    std::string name(static_cast<size_t>(nameLen), '\0');
    s.Read(name.data(), nameLen);
    r.Name = DecodeText(name);
    s.Seek(extraStart + extraLength, soBeginning);
    pastEnd = s.GetPosition() > ctx.StreamSize;
    return true;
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
    TStream& s = *ctx.Stream;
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
        const int32_t compression = ReadBigEndianWord(s);
        return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide &&
               PSDReadRowTable(ctx, compression, h, w, ctx.Header.Depth, table) &&
               PSDDecodeImageData(ctx, *m->Bitmap, static_cast<int32_t>(w), static_cast<int32_t>(h), ctx.Header.Depth,
                                  kModeGray, compression, table, rowCounter, 0, true);
    }
    if (listIndex >= list.size()) return false;
    TPXLayer& layer = *list[listIndex];
    const int64_t w = int64_t(r.Right) - r.Left, h = int64_t(r.Bottom) - r.Top;
    const int32_t compression = ReadBigEndianWord(s);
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
    const int64_t sectionLength = ReadBigEndianLong(s);
    const int64_t sectionStart = s.GetPosition();
    if (sectionLength > 0) {
        ReadBigEndianLong(s);  // length of the layer info
        const int32_t count = std::abs(static_cast<int16_t>(ReadBigEndianWord(s)));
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
    TPXProgressRecord thumbProgress(thumbAborted);
    JPEGReadStream(in, nullptr, *params.ExifThumbnail, thumbParams, thumbProgress, false, false, false, false, true,
                   -1);
    if (params.GetThumbnail && ctx.Target && params.ExifThumbnail && !params.ExifThumbnail->Empty()) {
        ctx.LoadLayers = false;
        ctx.Target->Assign(*params.ExifThumbnail);
        ctx.ThumbnailUsed = true;
        ctx.Decoded = true;
    }
}

}  // namespace

bool IsPSD(TStream& stream) {
    const int64_t pos = stream.GetPosition();
    uint8_t raw[kHeaderSize];
    const bool ok = stream.Read(raw, kHeaderSize) == kHeaderSize;
    stream.Seek(pos, soBeginning);
    return ok && HeaderValid(ParseHeader(raw));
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
    uint8_t raw[kHeaderSize];
    if (stream.Read(raw, kHeaderSize) != kHeaderSize) {
        progress.Abort("truncated in the header");
        return;
    }
    ctx.Header = ParseHeader(raw);
    const TPSDHeader& h = ctx.Header;
    // Version 1 documents are at most 30000 pixels on a side.
    if (!HeaderValid(h)) {
        progress.Abort("no valid Photoshop header");
        return;
    }
    if (h.Rows == 0 || h.Columns == 0 || h.Rows > kMaxSide || h.Columns > kMaxSide) {
        progress.Abortf("%u x %u pixels", unsigned(h.Columns), unsigned(h.Rows));
        return;
    }
    params.Width = static_cast<int32_t>(h.Columns);
    params.Height = static_cast<int32_t>(h.Rows);
    params.BitsPerSample = h.Depth;
    params.SamplesPerPixel = h.Channels;
    params.SetDpiX(96);
    params.SetDpiY(96);

    // Colour mode data: the palette of an indexed document when it is exactly 768 bytes.
    const int64_t modeLength = ReadBigEndianLong(stream);
    if (modeLength == 768) {
        ctx.Palette.resize(768);
        if (stream.Read(ctx.Palette.data(), 768) != 768) ctx.Palette.clear();
    } else {
        stream.Seek(modeLength, soCurrent);
    }
    ctx.TransparentIndex = -1;
    PSDReadImageResources(ctx);
    PSDReadLayerSection(ctx);

    const bool layersInstead = ctx.LoadLayers && ctx.LayerList && !ctx.LayerList->empty();
    if (!layersInstead && ctx.Target && !(params.GetThumbnail && ctx.ThumbnailUsed)) {
        const int32_t compression = ReadBigEndianWord(stream);
        std::vector<uint32_t> table;
        const int64_t rows = int64_t(h.Channels) * h.Rows;
        if (WithinPixelBudget(h.Columns, h.Rows) &&
            PSDReadRowTable(ctx, compression, rows, h.Columns, h.Depth, table)) {
            int64_t rowCounter = 0;
            for (int32_t c = 0; c < h.Channels; ++c) {
                if (!PSDDecodeImageData(ctx, *ctx.Target, static_cast<int32_t>(h.Columns), static_cast<int32_t>(h.Rows),
                                        h.Depth, h.Mode, compression, table, rowCounter, c, false))
                    break;  // the channels after one that is not stored are not read either
                ctx.Progress.Report(static_cast<int32_t>((c + 1) * 100 / h.Channels));
            }
        }
    }
    if (!params.IsNativePixelFormat) {
        if (ctx.LayerList && !ctx.LayerAlphaOnly)
            for (auto& layer : *ctx.LayerList) {
                const TPXPixelFormat pf = layer->Bitmap->PixelFormat();
                if (!layer->IsMask && pf != px24RGB && pf != px1Bit && !layer->Bitmap->Empty())
                    layer->Bitmap->ConvertTo(px24RGB);
            }
        if (ctx.Target && !ctx.Target->Empty() && ctx.Target->PixelFormat() != px24RGB &&
            ctx.Target->PixelFormat() != px1Bit)
            ctx.Target->ConvertTo(px24RGB);
    }
    // A document of which nothing could be decoded (an unsupported depth, mode or compression, or
    // row data that the file does not hold) is a failed load.
    if (ctx.Target && !ctx.Decoded)
        progress.Abortf("nothing decoded: depth %d, mode %d, or the image data are missing", int(h.Depth), int(h.Mode));
}

}  // namespace zv
