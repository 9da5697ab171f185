// The writing half of the frame-skin GIF codec: frames read from a file keep their compressed data
// byte for byte; frames made from bitmaps are encoded with the engine's LZW encoder, true-colour
// ones after the GIF classes' octree colour reduction.

#include <algorithm>
#include <cstring>

#include "formats/GIFQuantize.h"
#include "formats/SkinGIF.h"
#include "imageio/giflzw.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/exceptions.h"

namespace zv {

namespace {

[[noreturn]] void skinGifError(const std::string& text) {
    throw EInvalidGraphicOperation(text);
}

void putByte(TStream& s, uint8_t b) {
    s.WriteBuffer(&b, 1);
}

// GIF stores 16-bit numbers low byte first, so 300 goes out as 0x2C 0x01. Bits above the sixteenth
// are dropped.
void putWord(TStream& s, uint32_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
    s.WriteBuffer(b, 2);
}

// Each string as one sub-block of at most 255 bytes (longer ones cut, empty ones skipped), then the
// zero-length block.
void writeDataBlocks(TStream& s, const std::vector<std::string>& blocks) {
    for (const std::string& b : blocks) {
        if (b.empty()) continue;
        // The length has to fit the single byte in front of the data, so a 300-byte string goes
        // out as its first 255 bytes.
        const size_t n = std::min<size_t>(b.size(), 255);
        putByte(s, static_cast<uint8_t>(n));
        s.WriteBuffer(b.data(), int64_t(n));
    }
    putByte(s, 0);
}

void writeExtensions(TStream& s, const std::vector<TExtension>& exts) {
    // Indexed by ExtensionType, so the order must follow the enum in TExtension: graphic control,
    // plain text, application, comment. The mask keeps the index inside the table.
    static const uint8_t kLabels[4] = {0xF9, 0x01, 0xFF, 0xFE};
    for (const TExtension& e : exts) {
        putByte(s, '!');
        putByte(s, kLabels[e.ExtensionType & 3]);
        switch (e.ExtensionType) {
            case TExtension::etGraphicControl:
                // These six bytes are the whole block body: size 4, flags, two delay bytes, the
                // transparent index and the closing zero. That is why no writeDataBlocks call
                // follows, unlike in the other cases.
                s.WriteBuffer(e.FixedPart, 6);
                break;
            case TExtension::etPlainText:
                // The size byte and the 12 bytes it announces; the text follows as sub-blocks. The
                // application case below works the same way with 1 + 11 bytes.
                s.WriteBuffer(e.FixedPart, 13);
                writeDataBlocks(s, e.SubBlocks);
                break;
            case TExtension::etApplication:
                s.WriteBuffer(e.FixedPart, 12);
                writeDataBlocks(s, e.SubBlocks);
                break;
            default:
                writeDataBlocks(s, e.SubBlocks);
                break;
        }
    }
}

// The smallest n >= 1 with 2^n >= count.
int32_t bitsFor(int32_t count) {
    // The result stays within 1..8, the range a GIF table size can express: a count of 5 gives 3,
    // a count of 0 gives 1.
    int32_t n = 1;
    while (n < 8 && (1 << n) < count) ++n;
    return n;
}

// Writes exactly entries colours, which may be more than the table has: with Count 5 and entries
// 8, the last three go out black. The padding is done on a copy, so the caller's table stays as it
// is; entries must not exceed 256.
void writeTable(TStream& s, const TSkinGifColorTable& table, int32_t entries) {
    TSkinGifColorTable padded = table;
    for (int32_t i = std::max(table.Count, 0); i < 256; ++i) std::memset(padded.Entries[i], 0, 3);
    s.WriteBuffer(padded.Entries, int64_t(entries) * 3);
}

// The colour indexes of an indexed bitmap, one byte per pixel, rows from the top.
std::vector<uint8_t> indexesOf(const TBitmap& bmp) {
    const int32_t w = bmp.Width(), h = bmp.Height();
    std::vector<uint8_t> out = AllocateBytes(int64_t(w) * h);
    const int32_t bits = bmp.BitsPerPixel();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        uint8_t* dst = out.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            // Packed pixels run from the high bits down: at 4 bits, pixel 3 is the low half of
            // byte 1; at 1 bit, pixel 10 is bit 5 of byte 1. The last branch takes every other
            // depth as 1 bit, so callers must pass only 1, 4 or 8 bits, which encodeIndexed checks
            // first.
            if (bits == 8)
                dst[x] = row[x];
            else if (bits == 4)
                dst[x] = static_cast<uint8_t>((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
            else
                dst[x] = static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
        }
    }
    return out;
}

// Reduces a bitmap deeper than 8 bits to 8 bits with the octree's palette of it (its own colours
// when there are at most 256), each pixel taking the nearest entry. A transparent colour keeps an
// entry of its own (the last), which only the pixels of that colour take, so the written frame can
// still name it.
std::unique_ptr<TBitmap> reduceTo8Bits(const TBitmap& src, TColor transparent) {
    const bool keyed = transparent != clNone;
    // One entry is held back for the transparent colour, so its index is at most 255 and still
    // fits a byte.
    std::vector<TRGBQuad> palette = GifOctreePalette(src, keyed ? 255 : 256);
    std::unique_ptr<TBitmap> out =
        GifReduceColors(src, TGIFReduction::grCustomPalette, TGIFDiffusion::dfNearest, 8, &palette);
    if (!keyed || !out || out->Empty()) return out;
    const auto keyIndex = static_cast<uint8_t>(palette.size());
    // The quad's fields run blue, green, red, reserved.
    palette.push_back({GetBValue(transparent), GetGValue(transparent), GetRValue(transparent), 0});
    out->SetPalette(palette);
    const TColor key = transparent & 0xFFFFFF;
    // The comparison reads the source, not the reduced bitmap, because there the nearest-entry
    // step may already have merged the transparent colour with a similar one.
    for (int32_t y = 0; y < src.Height(); ++y) {
        uint8_t* row = out->ScanLine(y);
        for (int32_t x = 0; x < src.Width(); ++x)
            if (src.GetPixel(x, y) == key) row[x] = keyIndex;
    }
    return out;
}

}  // namespace

// EncodeFrames calls this once the frame has its compressed data, because the transparent index is
// looked up in the item's colour table, and before WriteGIF picks the signature, because it may
// raise Version.
void TGIFFrame::UpdateExtensions() {
    // This only decides whether a missing block is added. A block that is already there is updated
    // below even when all three fields are at their defaults.
    const bool needed = AnimateInterval > 0 || TransparentColor != clNone || DisposalMethod != 0;
    auto gce = std::find_if(Extensions.begin(), Extensions.end(),
                            [](const TExtension& e) { return e.ExtensionType == TExtension::etGraphicControl; });
    if (needed && gce == Extensions.end()) {
        TExtension e;
        e.FixedPart[0] = 4;
        Extensions.push_back(e);
        // push_back may have moved the elements, so the iterator is taken again.
        gce = Extensions.end() - 1;
    }
    if (gce != Extensions.end()) {
        uint8_t* f = gce->FixedPart;
        // The file counts delays in hundredths of a second: 125 ms is stored as 12, and anything
        // under 10 ms as 0.
        const uint32_t delay = AnimateInterval / 10u;
        f[2] = static_cast<uint8_t>(delay & 0xFF);
        f[3] = static_cast<uint8_t>(delay >> 8);
        const int32_t index = SkinGifFindColorIndex(Item->ColorMap, TransparentColor);
        if (index >= 0) {
            f[4] = static_cast<uint8_t>(index);
            f[1] = static_cast<uint8_t>(f[1] | 1);
        } else {
            f[1] = static_cast<uint8_t>(f[1] & ~1);
        }
        // The mask clears bits 2 to 4, where the disposal method sits, and keeps the rest: flags
        // 0x01 with method 2 become 0x09.
        f[1] = static_cast<uint8_t>((f[1] & 0xE3) | ((DisposalMethod & 7) << 2));
    }
    // Must come before the version test below, or a frame left with nothing but an empty comment
    // would still turn the file into a GIF89a.
    Extensions.erase(std::remove_if(Extensions.begin(), Extensions.end(),
                                    [](const TExtension& e) {
                                        return e.ExtensionType == TExtension::etComment && e.SubBlocks.empty();
                                    }),
                     Extensions.end());
    if (!Extensions.empty() && owner_) owner_->Version = 2;
}

void TGIFFrame::EncodeBitmap() {
    if (!bitmap_ || bitmap_->Empty()) skinGifError("No GIF Data to write");
    const int32_t bits = bitmap_->BitsPerPixel();
    if (bits == 1 || bits == 4 || bits == 8) {
        encodeIndexed(*bitmap_);
    } else {
        // Only the reduced copy is encoded; the frame's own bitmap keeps its full colours.
        const std::unique_ptr<TBitmap> reduced = reduceTo8Bits(*bitmap_, TransparentColor);
        if (!reduced || reduced->Empty()) skinGifError("GIF image encoding error");
        encodeIndexed(*reduced);
    }
}

void TGIFFrame::encodeIndexed(const TBitmap& bmp) {
    const int32_t bits = bmp.BitsPerPixel();
    if (bits != 1 && bits != 4 && bits != 8) skinGifError("GIF image encoding error");
    const int32_t colors = 1 << bits;
    Interlaced = false;
    // A new item is built instead of changing the old one, because frames assigned from one
    // another share it and must keep their data.
    auto item = std::make_shared<TSkinGIFItem>();
    item->ColorMap.Count = std::min(256, colors);
    const std::vector<TRGBQuad>& pal = bmp.Palette();
    // A palette shorter than the table leaves the remaining entries black.
    for (int32_t i = 0; i < item->ColorMap.Count && size_t(i) < pal.size(); ++i) {
        item->ColorMap.Entries[i][0] = pal[size_t(i)].rgbRed;
        item->ColorMap.Entries[i][1] = pal[size_t(i)].rgbGreen;
        item->ColorMap.Entries[i][2] = pal[size_t(i)].rgbBlue;
    }
    const std::vector<uint8_t> indexes = indexesOf(bmp);
    TMemoryStream data;
    GifLzwEncode(data, bmp.Width(), bmp.Height(), bits, indexes.data());
    item->CompressedData = data.TakeBytes();
    item->BitsPerPixel = static_cast<uint8_t>(bitsFor(item->ColorMap.Count));
    item->FrameWidth = bmp.Width();
    item->FrameHeight = bmp.Height();
    TGIFData& shared = *owner_->SharedData;
    // The first frame encoded while the image has no global table supplies it. Every later one
    // gets a local table, even if its colours are the same.
    if (shared.ColorMap.Count == 0) {
        shared.ColorMap = item->ColorMap;
        shared.BitsPerPixel = item->BitsPerPixel;
        HasLocalColorTable = false;
    } else {
        HasLocalColorTable = true;
    }
    Item = std::move(item);
    // The screen only grows here: a 100-pixel-wide frame at Left 20 widens a 90-pixel screen to
    // 120. The cap is the largest value the 16-bit field holds.
    owner_->ScreenWidth =
        static_cast<uint16_t>(std::min(65535, std::max<int32_t>(owner_->ScreenWidth, bmp.Width() + Left)));
    owner_->ScreenHeight =
        static_cast<uint16_t>(std::min(65535, std::max<int32_t>(owner_->ScreenHeight, bmp.Height() + Top)));
}

void TSkinGIFImage::EncodeFrames(bool reloadBitmaps) const {
    for (const auto& f : frames_) {
        if (f->Item->CompressedData.empty()) {
            f->EncodeBitmap();
            // A bitmap without a palette was colour-reduced for encoding. Dropping it makes
            // GetBitmap decode the new data, so the frame shows the colours that were stored.
            if (reloadBitmaps && f->bitmap_ && f->bitmap_->Palette().empty()) {
                f->bitmap_.reset();
                f->GetBitmap();
            }
        }
        f->UpdateExtensions();
    }
}

void TSkinGIFImage::writeScreen(TStream& out) const {
    auto* self = const_cast<TSkinGIFImage*>(this);
    self->UpdateScreenSize();
    const TGIFData& data = *SharedData;
    putWord(out, ScreenWidth);
    putWord(out, ScreenHeight);
    uint8_t flags = 0, background = 0;
    if (data.ColorMap.Count > 0) {
        const int32_t b = SkinGifColorsToBits(data.ColorMap.Count);
        // Bit 7 announces the table, bits 4 to 6 hold the colour resolution and bits 0 to 2 the
        // table size, each less one: 256 colours at 8 bits give 0xF7. BitsPerPixel must match
        // ColorMap.Count, as readers work out the table's length from it; encodeIndexed sets both
        // together.
        flags = static_cast<uint8_t>(0x80 | ((b - 1) << 4) | ((std::clamp<int32_t>(data.BitsPerPixel, 1, 8) - 1) & 7));
        // A background colour that is not in the table falls back to entry 0.
        if (BackgroundColor != clNone)
            background = static_cast<uint8_t>(std::max(0, SkinGifFindColorIndex(data.ColorMap, BackgroundColor)));
    }
    putByte(out, flags);
    putByte(out, background);
    putByte(out, data.AspectRatio);
    if (data.ColorMap.Count > 0) writeTable(out, data.ColorMap, data.ColorMap.Count);
}

void TSkinGIFImage::writeFrame(TStream& out, TGIFFrame& frame) const {
    // Extensions come before the image descriptor because a graphic control block applies to the
    // image after it.
    writeExtensions(out, frame.Extensions);
    TSkinGIFItem& item = *frame.Item;
    putByte(out, ',');
    putWord(out, uint32_t(frame.Left));
    putWord(out, uint32_t(frame.Top));
    putWord(out, uint32_t(item.FrameWidth));
    putWord(out, uint32_t(item.FrameHeight));
    uint8_t flags = 0;
    int32_t n = 0;
    if (frame.HasLocalColorTable) {
        // The size field can only name powers of two, so a 5-colour table is announced as 8
        // entries (flags 0x82) and writeTable pads it to match.
        n = bitsFor(item.ColorMap.Count);
        item.BitsPerPixel = static_cast<uint8_t>(n);
        flags = static_cast<uint8_t>(0x80 | (n - 1));
    }
    if (frame.Interlaced) flags |= 0x40;
    putByte(out, flags);
    if (frame.HasLocalColorTable) writeTable(out, item.ColorMap, 1 << n);
    if (!item.CompressedData.empty()) out.WriteBuffer(item.CompressedData.data(), int64_t(item.CompressedData.size()));
}

void TSkinGIFImage::WriteGIF(TStream& stream, bool withSize) const {
    if (frames_.empty()) skinGifError("No GIF Data to write");
    // Has to run before anything is written: it can fill the global colour table and raise
    // Version, and both go into the first bytes of the file.
    EncodeFrames(false);
    auto* self = const_cast<TSkinGIFImage*>(this);
    const TGIFData& data = *SharedData;
    if (data.Comment.Count() > 0) self->Version = 2;
    TMemoryStream out;
    out.WriteBuffer(Version == 2 ? "GIF89a" : "GIF87a", 6);
    writeScreen(out);
    // The loop block belongs to the whole file, so it precedes the first frame. Its last sub-block
    // is length 3, the id 1 and the repeat count, low byte first.
    if (Looping && Count() >= 2) {
        const uint8_t loop[] = {'!',
                                0xFF,
                                11,
                                'N',
                                'E',
                                'T',
                                'S',
                                'C',
                                'A',
                                'P',
                                'E',
                                '2',
                                '.',
                                '0',
                                3,
                                1,
                                static_cast<uint8_t>(RepeatCount & 0xFF),
                                static_cast<uint8_t>(RepeatCount >> 8),
                                0};
        out.WriteBuffer(loop, sizeof loop);
    }
    for (const auto& f : frames_) writeFrame(out, *f);
    if (data.Comment.Count() > 0) {
        putByte(out, '!');
        putByte(out, 0xFE);
        writeDataBlocks(out, std::vector<std::string>(data.Comment.begin(), data.Comment.end()));
    }
    putByte(out, ';');
    // Nothing reaches the target before the whole file is built.
    if (withSize) {
        // The size covers the GIF alone, not these four bytes, and is stored low byte first, as
        // LoadFromClipboardFormat reads it back.
        const uint32_t size = static_cast<uint32_t>(out.GetSize());
        const uint8_t b[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
        stream.WriteBuffer(b, 4);
    }
    stream.WriteBuffer(out.Bytes().data(), out.GetSize());
}

// Frames encoded during a save keep their new compressed data, so the next save writes that data
// without encoding again.
void TSkinGIFImage::SaveToStream(TStream& stream) const {
    WriteGIF(stream, false);
}

void TSkinGIFImage::WriteData(TStream& stream) const {
    WriteGIF(stream, true);
}

}  // namespace zv
