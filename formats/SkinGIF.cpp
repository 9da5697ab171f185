/*
 * Reads GIF data into an image made of frames, decodes frames to indexed bitmaps on demand, and
 * draws or copies them. Loading copies the source into memory, checks the signature, then
 * alternates between extension blocks and frames; each frame keeps its compressed bytes until a
 * bitmap is asked for. The image holds the global colour table and comment in SharedData, which
 * assigned images share, and frames share their compressed Item in the same way. A frame needs its
 * extensions and inherited bit depth set before it loads, because transparency, delay and disposal
 * are worked out at the end of that load.
 */
#include "formats/SkinGIF.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "imageio/gifcontainer.h"
#include "imageio/giflzw.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/sysutils.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

// Marked noreturn so that functions such as SkinGifColorsToBits may end in this call without
// returning a value.
[[noreturn]] void skinGifError(const std::string& text) {
    throw EInvalidGraphicOperation(text);
}

bool atEnd(TStream& in) {
    return in.Remaining() <= 0;
}

uint8_t readByte(TStream& in) {
    uint8_t b = 0;
    in.ReadBuffer(&b, 1);
    return b;
}

// Data sub-blocks, one string each, until a zero length or the end of the data; a block the data
// cut short raises the stream read error.
std::vector<std::string> readDataBlocks(TGifContainerReader& gif) {
    std::vector<std::string> blocks;
    // A sub-block's length is a single byte, so 255 bytes hold the longest one.
    uint8_t buf[255];
    for (;;) {
        const TGifSubBlock block = gif.ReadSubBlock(buf);
        if (block.Length <= 0) break;
        if (block.Got < block.Length) throw EReadError("Stream read error");
        blocks.emplace_back(reinterpret_cast<const char*>(buf), size_t(block.Length));
    }
    return blocks;
}

// Replaces the whole table before reading, so no colours of an earlier one remain. Each entry
// takes three bytes: 256 colours need 768, and getting fewer raises the read error.
void readTable(TGifContainerReader& gif, TSkinGifColorTable& table, int32_t count) {
    table = TSkinGifColorTable{};
    table.Count = count;
    if (gif.ReadColorTable(&table.Entries[0][0], count) < int64_t(count) * 3) throw EReadError("Stream read error");
}

// A loop count above this is taken as this (the encoder's limit).
constexpr uint16_t kMaxRepeatCount = 30000;

}  // namespace

// Table bytes stand in red, green, blue order.
TColor SkinGifTripleToColor(const uint8_t* t) {
    return RGB(t[0], t[1], t[2]);
}

// Returns the lowest index with this colour, so later duplicates are not found, and -1 for clNone
// or a colour not in the table. The top byte is masked off before comparing, since table colours
// have only the lower 24 bits.
int32_t SkinGifFindColorIndex(const TSkinGifColorTable& table, TColor color) {
    if (color == clNone) return -1;
    const TColor rgb = (color & 0xFFFFFF);
    for (int32_t i = 0; i < table.Count && i < 256; ++i)
        if (SkinGifTripleToColor(table.Entries[i]) == rgb) return i;
    return -1;
}

// The inverse of 1 << bits: 2 gives 1, 16 gives 4, 256 gives 8. Other counts, including 0, 1 and
// 3, raise an error.
int32_t SkinGifColorsToBits(int32_t count) {
    for (int32_t bits = 1; bits <= 8; ++bits)
        if (count == (1 << bits)) return bits;
    skinGifError("Wrong number of colors; must be a power of 2");
}

// Gives 256 entries whatever the table's size, which lets decode() cut the result to the bitmap's
// depth. With a count of 4, entries 0 to 3 come from the table and the rest stay at the filler
// value; a count of 0 copies all 256 stored entries.
std::vector<TRGBQuad> SkinGifColorTableToRGBQuads(const TSkinGifColorTable& table) {
    std::vector<TRGBQuad> quads(256, TRGBQuad{128, 128, 128, 128});
    const int32_t n = table.Count == 0 ? 256 : std::min(table.Count, 256);
    // TRGBQuad runs blue, green, red, so the table's bytes are swapped end for end.
    for (int32_t i = 0; i < n; ++i)
        quads[size_t(i)] = {table.Entries[i][2], table.Entries[i][1], table.Entries[i][0], 0};
    return quads;
}

// The first fixed byte is the identifier's length and the identifier follows it. The first
// sub-block must hold at least three bytes, the value 1 and a 16-bit count, because
// readExtensionBlocks reads that count without checking the size again.
bool TExtension::IsLoopExtension() const {
    if (ExtensionType != etApplication || SubBlocks.empty()) return false;
    const size_t n = std::min<size_t>(FixedPart[0], 11);
    const bool known =
        std::memcmp(FixedPart + 1, "NETSCAPE2.0", n) == 0 || std::memcmp(FixedPart + 1, "ANIMEXTS1.0", n) == 0;
    return known && SubBlocks[0].size() >= 3 && SubBlocks[0][0] == 1;
}

// ---- frames

TGIFFrame::TGIFFrame(TSkinGIFImage* owner) : owner_(owner) {
    NewImage();
}

// Makes a new Item instead of clearing the old one, which other frames may share after Assign.
// Extensions and bitmap_ are left as they are; Assign(const TGraphic&) replaces the bitmap itself
// right after this call.
void TGIFFrame::NewImage() {
    Item = std::make_shared<TSkinGIFItem>();
    TransparentColor = clNone;
    Left = Top = 0;
    Interlaced = Corrupted = false;
    AnimateInterval = 0;
    DisposalMethod = 0;
    HasLocalColorTable = false;
}

// Expects the stream just past the ',' introducer, with Extensions already filled and
// Item->BitsPerPixel set from the global table. The pixel data are only collected here, and
// decode() unpacks them later.
void TGIFFrame::LoadFromStream(TStream& in) {
    TGifContainerReader gif(in, owner_->Context, owner_->readOrigin_);
    // Built apart from Item, which still supplies the inherited bit depth below and is replaced
    // only once the data have been collected.
    auto item = std::make_shared<TSkinGIFItem>();
    const TGifDescriptor d = gif.ReadDescriptor();
    if (!d.Complete()) throw EReadError("Stream read error");
    const uint8_t flags = d.Packed();
    Interlaced = d.Interlaced();
    if (d.HasLocalTable()) {
        // The descriptor stores the depth less one: a field of 7 means 8 bits and 256 colours.
        item->BitsPerPixel = static_cast<uint8_t>(d.LocalTableBits() + 1);
        readTable(gif, item->ColorMap, d.LocalTableEntries());
        HasLocalColorTable = true;
    } else {
        item->BitsPerPixel = Item->BitsPerPixel;
        // The frame takes its own copy of the global table, so decode() needs only Item for its
        // colours, even after the frame is assigned to another image.
        item->ColorMap = owner_->SharedData->ColorMap;
        HasLocalColorTable = false;
    }
    // The code size byte and the sub-blocks as they stand; a block that runs past the data is left
    // out and marks the frame.
    std::vector<uint8_t>& data = item->CompressedData;
    data.push_back(readByte(in));
    uint8_t block[255];
    bool terminated = false;
    while (!atEnd(in)) {
        const TGifSubBlock b = gif.ReadSubBlock(block);
        if (b.Length == 0) {
            // The terminator is kept too, so the buffer reads like the original stream when
            // decode() runs the LZW decoder over it.
            data.push_back(0);
            terminated = true;
            break;
        }
        if (b.Got < b.Length) {
            Corrupted = true;
            // Moving to the end makes readBlocks see the end of the data and stop after this
            // frame, rather than take leftover bytes for an introducer.
            in.Seek(0, soEnd);
            break;
        }
        // Each block is stored with its length byte in front, so one of 5 bytes grows the buffer
        // by 6.
        const size_t at = data.size();
        data.resize(at + 1 + size_t(b.Length));
        data[at] = uint8_t(b.Length);
        std::memcpy(data.data() + at + 1, block, size_t(b.Length));
    }
    // Data that end where a length byte belongs simply end the frame's data, but still lack their
    // terminator.
    if (!terminated && !Corrupted) gif.Fail(kGifSubBlocksCut, gif.Position());
    item->Position = d.Position;
    const uint16_t w = d.Width(), h = d.Height();
    Left = d.Left();
    Top = d.Top();
    // A zero width or height in the descriptor falls back to the logical screen's size.
    item->FrameWidth = w != 0 ? w : owner_->ScreenWidth;
    item->FrameHeight = h != 0 ? h : owner_->ScreenHeight;
    item->PackedFields = flags;
    Item = std::move(item);
    AnimateInterval = 0;
    // Runs after Item is replaced, because the transparent index is looked up in the new table.
    // With several graphic controls the longest delay is kept, while the last one decides the
    // disposal method.
    for (const TExtension& e : Extensions) {
        if (e.ExtensionType != TExtension::etGraphicControl) continue;
        const uint8_t gflags = e.FixedPart[1];
        if (gflags & 1) {
            // The index is turned into a colour here, and Draw later compares by colour. An index
            // beyond the table leaves TransparentColor unchanged.
            if (e.FixedPart[4] < Item->ColorMap.Count)
                TransparentColor = SkinGifTripleToColor(Item->ColorMap.Entries[e.FixedPart[4]]);
        } else {
            TransparentColor = clNone;
        }
        // The file counts hundredths of a second: 10 becomes 100 ms. A value of 7000 would be
        // 70000 ms and is capped at 65535 to fit the 16-bit field.
        const int32_t ms = LoadLE16(e.FixedPart + 2) * 10;
        AnimateInterval = static_cast<uint16_t>(std::min(65535, std::max<int32_t>(ms, AnimateInterval)));
        // Bits 2 to 4 hold the disposal method: flags of 0x09 give method 2 with the transparency
        // bit set.
        DisposalMethod = static_cast<uint8_t>((gflags & 0x1C) >> 2);
    }
}

// Decodes the kept data into an indexed bitmap of 1, 4 or 8 bits. Damaged data are tolerated: the
// pixels decoded so far stay and the rest is colour 0.
void TGIFFrame::decode() {
    const TSkinGIFItem& item = *Item;
    const int32_t bits = item.BitsPerPixel;
    if (bits < 1 || bits > 8) skinGifError("Wrong number of colors; must be a power of 2");
    // Depths without a bitmap format of their own are rounded up: 3 bits use pf4bit and 5 bits use
    // pf8bit.
    const TPixelFormat pf = bits == 1 ? TPixelFormat::pf1bit : bits <= 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit;
    const int32_t dibBits = PixelFormatBits(pf);
    const int64_t w = item.FrameWidth, h = item.FrameHeight;
    auto bmp = std::make_unique<TBitmap>();
    // A frame without area gets an empty bitmap and no error.
    if (w <= 0 || h <= 0) {
        bitmap_ = std::move(bmp);
        return;
    }
    // A frame claiming more pixels than its data could give, or more than the image's decode limits
    // allow, is refused before anything is allocated.
    TDecodeContext* context = owner_ ? &owner_->Context : nullptr;
    const TDecodeLimits& limits = context ? context->Limits : kDefaultDecodeLimits;
    if (GifAdmitFrame(limits, context, w, h, int64_t(item.CompressedData.size()), item.Position) !=
        TGifFrameAdmission::Admitted)
        throw EOutOfMemory();
    // Fresh pages, so that rows the data do not reach read zero without a pass to clear them.
    TPixelStore indexes = AllocatePixels(w * h);
    TBytesStream data(item.CompressedData.data(), int64_t(item.CompressedData.size()));
    TGifLzwDecoder decoder(data);
    // If the decoder cannot start, the frame is marked but processing goes on: the index buffer is
    // still all zero, so the bitmap comes out entirely in colour 0.
    if (decoder.Start(2, 11))
        GifLzwReadRows(decoder, indexes.data(), int32_t(w), int32_t(h), Interlaced);
    else
        Corrupted = true;
    bmp->SetPixelFormat(pf);
    bmp->SetSize(int32_t(w), int32_t(h));
    std::vector<TRGBQuad> quads = SkinGifColorTableToRGBQuads(item.ColorMap);
    // The palette must match the bitmap's depth: 2, 16 or 256 entries, even when the frame's own
    // table is smaller.
    quads.resize(size_t(1) << dibBits);
    bmp->SetPalette(std::move(quads));
    // For 4-bit bitmaps this is 0x0F. It keeps an index above 15 from spilling into the
    // neighbouring pixel's half of the byte.
    const uint8_t mask = static_cast<uint8_t>((1 << dibBits) - 1);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = indexes.data() + size_t(y) * size_t(w);
        uint8_t* row = bmp->ScanLine(y);
        if (dibBits == 8) {
            std::memcpy(row, src, size_t(w));
        } else if (dibBits == 4) {
            // Pixels are merged in with OR, so the row must be cleared first. The even pixel takes
            // the high half of the byte; a width of 5 fills 3 bytes.
            std::memset(row, 0, size_t((w + 1) / 2));
            for (int32_t x = 0; x < w; ++x) row[x >> 1] |= uint8_t((src[x] & mask) << ((x & 1) ? 0 : 4));
        } else {
            // Eight pixels share a byte, leftmost in the top bit: pixel 0 sets 0x80 and pixel 9
            // sets 0x40 in the second byte.
            std::memset(row, 0, size_t((w + 7) / 8));
            for (int32_t x = 0; x < w; ++x)
                if (src[x] & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    bitmap_ = std::move(bmp);
}

// Decodes on first use and keeps the result for later calls. The placeholder is created before
// decode(), so if that throws, an empty bitmap remains and the next call tries again. A frame
// without compressed data returns the empty bitmap.
TBitmap& TGIFFrame::GetBitmap() {
    if (bitmap_ && !bitmap_->Empty()) return *bitmap_;
    bitmap_ = std::make_unique<TBitmap>();
    if (!Item->CompressedData.empty()) decode();
    return *bitmap_;
}

// Answers 0 early for a blank frame, because GetBitmap would create a bitmap and
// TSkinGIFImage::Empty would then report the image as filled. Otherwise the call may decode the
// frame.
int32_t TGIFFrame::GetWidth() {
    if (!bitmap_ && Item->CompressedData.empty()) return 0;
    return GetBitmap().Width();
}

int32_t TGIFFrame::GetHeight() {
    if (!bitmap_ && Item->CompressedData.empty()) return 0;
    return GetBitmap().Height();
}

void TGIFFrame::Draw(TCanvas& canvas, const TRect& rect, bool transparent) {
    TBitmap& b = GetBitmap();
    if (b.Empty()) return;
    if (TransparentColor == clNone || !transparent) {
        canvas.StretchDraw(rect, b);
        return;
    }
    // Nearest-pixel stretch that leaves the transparent colour out.
    TBitmap& dest = canvas.Bitmap();
    const int32_t dw = rect.Width(), dh = rect.Height();
    if (dw <= 0 || dh <= 0) return;
    const TColor key = (TransparentColor & 0xFFFFFF);
    // Only the loop bounds are clipped to the destination. Source positions are still measured
    // from the rectangle's own corner, so a partly hidden image keeps its scale and place.
    const int32_t x0 = std::max(0, rect.Left), x1 = std::min(dest.Width(), rect.Right);
    const int32_t y0 = std::max(0, rect.Top), y1 = std::min(dest.Height(), rect.Bottom);
    for (int32_t y = y0; y < y1; ++y) {
        // The product is formed in 64 bits to avoid overflow. Row 5 of a target 10 high, from a
        // bitmap 4 high, reads source row 2.
        const int32_t sy = static_cast<int32_t>(int64_t(y - rect.Top) * b.Height() / dh);
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t sx = static_cast<int32_t>(int64_t(x - rect.Left) * b.Width() / dw);
            const TColor c = b.GetPixel(sx, sy);
            if (c != key) dest.PutPixel(x, y, c);
        }
    }
}

// Shares the compressed Item but copies the decoded bitmap, so painting on one frame's bitmap does
// not alter the other. Of the source's extensions only the comment is carried over, and an empty
// comment leaves this frame's own in place.
void TGIFFrame::Assign(const TGIFFrame& source) {
    if (&source == this) return;
    Item = source.Item;
    // Under another owner the global table may differ, so the frame's colours count as local.
    // TSkinGIFImage::Assign sets the flag back when it also shares the global data.
    HasLocalColorTable = source.owner_ == owner_ ? source.HasLocalColorTable : true;
    Left = source.Left;
    Top = source.Top;
    Interlaced = source.Interlaced;
    bitmap_.reset();
    if (source.bitmap_) {
        bitmap_ = std::make_unique<TBitmap>();
        bitmap_->Assign(*source.bitmap_);
    }
    TransparentColor = source.TransparentColor;
    AnimateInterval = source.AnimateInterval;
    DisposalMethod = source.DisposalMethod;
    Corrupted = source.Corrupted;
    const TStringList lines = source.Comment();
    if (lines.Count() > 0) SetComment(lines);
    if (owner_) owner_->UpdateScreenSize();
}

// Takes the current frame, or the first if none is selected; an image without frames changes
// nothing.
void TGIFFrame::Assign(const TSkinGIFImage& source) {
    if (source.Count() == 0) return;
    Assign(source.Frames(std::max(source.FrameIndex, 0)));
}

// Turns another graphic into a frame that has a bitmap but no compressed data. GIF images go to
// the overload above, which keeps their compressed form, and an empty source leaves a blank frame.
void TGIFFrame::Assign(const TGraphic& source) {
    if (const auto* f = dynamic_cast<const TSkinGIFImage*>(&source)) {
        Assign(*f);
        return;
    }
    NewImage();
    bitmap_ = std::make_unique<TBitmap>();
    if (source.Empty()) {
        bitmap_.reset();
        if (owner_) owner_->UpdateScreenSize();
        return;
    }
    bitmap_->Assign(source);
    if (source.Transparent()) {
        // A bitmap's explicit transparent colour wins; otherwise the bottom left pixel supplies
        // it.
        const auto* b = dynamic_cast<const TBitmap*>(&source);
        TransparentColor =
            b && b->TransparentColor != clNone ? b->TransparentColor : bitmap_->GetPixel(0, bitmap_->Height() - 1);
    }
    if (owner_) owner_->UpdateScreenSize();
}

void TGIFFrame::AssignTo(TBitmap& dest) {
    dest.Assign(GetBitmap());
    if (TransparentColor != clNone) {
        dest.TransparentColor = TransparentColor;
        dest.SetTransparent(true);
    }
}

// Searches from the back, so the last comment extension is the one returned. SetComment picks its
// target in the same way, and the two must stay in step.
TStringList TGIFFrame::Comment() const {
    for (auto it = Extensions.rbegin(); it != Extensions.rend(); ++it)
        if (it->ExtensionType == TExtension::etComment) {
            TStringList lines;
            for (const std::string& b : it->SubBlocks) lines.Add(b);
            return lines;
        }
    return {};
}

void TGIFFrame::SetComment(const TStringList& lines) {
    TExtension* ext = nullptr;
    for (auto it = Extensions.rbegin(); it != Extensions.rend() && !ext; ++it)
        if (it->ExtensionType == TExtension::etComment) ext = &*it;
    if (!ext) {
        Extensions.emplace_back();
        ext = &Extensions.back();
        ext->ExtensionType = TExtension::etComment;
    }
    ext->SubBlocks.assign(lines.begin(), lines.end());
}

// ---- the image

TSkinGIFImage::TSkinGIFImage() {
    NewImage();
}

TSkinGIFImage::~TSkinGIFImage() = default;

// Allocates new shared data, since other images may still hold the old object after Assign. A
// FrameIndex of -1 means that no frame is selected.
void TSkinGIFImage::NewImage() {
    SharedData = std::make_shared<TGIFData>();
    frames_.clear();
    FrameIndex = -1;
    BackgroundColor = clNone;
    RepeatCount = 1;
    Looping = false;
    Version = 0;
}

TGIFFrame& TSkinGIFImage::Frames(int32_t index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return *frames_[size_t(index)];
}

// Gives the current frame's bitmap width, not ScreenWidth, and may decode that frame to find it.
int32_t TSkinGIFImage::Width() const {
    if (FrameIndex < 0 || FrameIndex >= Count()) return 0;
    return Frames(FrameIndex).GetBitmap().Width();
}

int32_t TSkinGIFImage::Height() const {
    if (FrameIndex < 0 || FrameIndex >= Count()) return 0;
    return Frames(FrameIndex).GetBitmap().Height();
}

void TSkinGIFImage::SetWidth(int32_t) {
    skinGifError("Cannot change the Size of a GIF image");
}

void TSkinGIFImage::SetHeight(int32_t) {
    skinGifError("Cannot change the Size of a GIF image");
}

// Looks at stored state without decoding: the selected frame, or the first, counts as filled once
// it has a bitmap object or compressed data.
bool TSkinGIFImage::Empty() const {
    if (frames_.empty()) return true;
    const TGIFFrame& f = Frames(std::max(FrameIndex, 0));
    if (f.bitmap_) return false;
    return f.Item->CompressedData.empty();
}

// One frame with a transparent colour is enough, whereas GetTransparentColor asks the selected
// frame alone.
bool TSkinGIFImage::Transparent() const {
    if (!transparent_) return false;
    return std::any_of(frames_.begin(), frames_.end(), [](const auto& f) { return f->TransparentColor != clNone; });
}

TColor TSkinGIFImage::GetTransparentColor() const {
    if (frames_.empty() || FrameIndex < 0 || FrameIndex >= Count()) return clNone;
    return Frames(FrameIndex).TransparentColor;
}

// Compares identity, not content: an image equals the one it was assigned from while both hold the
// same SharedData, but two separate loads of the same bytes differ.
bool TSkinGIFImage::Equals(const TGraphic& graphic) const {
    const auto* g = dynamic_cast<const TSkinGIFImage*>(&graphic);
    return g && g->SharedData == SharedData;
}

TBitmap& TSkinGIFImage::GetBitmap() const {
    auto* self = const_cast<TSkinGIFImage*>(this);
    if (frames_.empty()) {
        // Asking an empty image for its bitmap gives it one empty frame, as assigning a bitmap would.
        auto f = std::make_unique<TGIFFrame>(self);
        f->bitmap_ = std::make_unique<TBitmap>();
        self->frames_.push_back(std::move(f));
        self->FrameIndex = 0;
    }
    const int32_t i = FrameIndex >= 0 && FrameIndex < Count() ? FrameIndex : 0;
    return Frames(i).GetBitmap();
}

std::vector<TRGBQuad> TSkinGIFImage::GetPalette() const {
    // Checked first because GetBitmap would add a frame to an empty image.
    if (frames_.empty()) return {};
    return GetBitmap().Palette();
}

void TSkinGIFImage::Draw(TCanvas& canvas, const TRect& rect) const {
    if (FrameIndex >= 0 && FrameIndex < Count()) Frames(FrameIndex).Draw(canvas, rect, Transparent());
}

// The screen is the smallest size, measured from the origin, that covers the frames: one 100 wide
// at Left 20 needs 120. Measuring may decode frames not yet unpacked.
void TSkinGIFImage::UpdateScreenSize() {
    int32_t w = 0, h = 0;
    for (const auto& f : frames_) {
        w = std::max(w, f->GetWidth() + f->Left);
        h = std::max(h, f->GetHeight() + f->Top);
    }
    ScreenWidth = static_cast<uint16_t>(std::min(w, 65535));
    ScreenHeight = static_cast<uint16_t>(std::min(h, 65535));
}

int32_t TSkinGIFImage::AddFrame(const TGraphic& graphic) {
    // The frame joins the list before Assign, which calls UpdateScreenSize and must find it there
    // to count it.
    frames_.push_back(std::make_unique<TGIFFrame>(this));
    FrameIndex = Count() - 1;
    frames_.back()->Assign(graphic);
    if (Version == 0) Version = 1;
    // A second frame raises the version to 2, the value readBlocks uses for "89a".
    if (Count() > 1) Version = 2;
    return FrameIndex;
}

void TSkinGIFImage::Assign(const TGraphic& source) {
    if (&source == this) return;
    if (const auto* g = dynamic_cast<const TSkinGIFImage*>(&source)) {
        SharedData = g->SharedData;
        Version = g->Version;
        BackgroundColor = g->BackgroundColor;
        RepeatCount = g->RepeatCount;
        Looping = g->Looping;
        frames_.clear();
        // Frames are rebuilt because each points to its owner, but their compressed data are
        // shared, not copied.
        for (const auto& sf : g->frames_) {
            frames_.push_back(std::make_unique<TGIFFrame>(this));
            frames_.back()->Assign(*sf);
            frames_.back()->HasLocalColorTable = sf->HasLocalColorTable;
        }
        // Set after the loop, since each frame's Assign recomputes the screen size from the frames
        // alone and would overwrite the source's values.
        ScreenWidth = g->ScreenWidth;
        ScreenHeight = g->ScreenHeight;
        FrameIndex = g->FrameIndex;
        return;
    }
    if (dynamic_cast<const TBitmap*>(&source)) {
        NewImage();
        AddFrame(source);
        return;
    }
    TGraphic::Assign(source);
}

// Copies the global settings field by field into new shared data, so the source image's comment
// does not come along and the two images are not Equals.
void TSkinGIFImage::Assign(const TGIFFrame& source) {
    NewImage();
    if (source.owner_) {
        const TGIFData& from = *source.owner_->SharedData;
        SharedData->AspectRatio = from.AspectRatio;
        SharedData->BitsPerPixel = from.BitsPerPixel;
        SharedData->ColorResolution = from.ColorResolution;
        SharedData->ColorMap = from.ColorMap;
    }
    frames_.push_back(std::make_unique<TGIFFrame>(this));
    FrameIndex = Count() - 1;
    frames_.back()->Assign(source);
    if (Version == 0) Version = 1;
}

// Another GIF receives everything, a bitmap receives the frame with its transparent colour, and
// other graphics receive pixels only. An empty image leaves the destination untouched.
void TSkinGIFImage::AssignTo(TGraphic& dest) const {
    if (auto* g = dynamic_cast<TSkinGIFImage*>(&dest)) {
        g->Assign(*this);
        return;
    }
    if (Empty()) return;
    if (FrameIndex < 0) {
        dest.Assign(GetBitmap());
        return;
    }
    if (auto* b = dynamic_cast<TBitmap*>(&dest)) {
        Frames(FrameIndex).AssignTo(*b);
        return;
    }
    dest.Assign(Frames(FrameIndex).GetBitmap());
}

// ---- reading

void TSkinGIFImage::LoadFromStream(TStream& stream) {
    ReadGIF(stream.Remaining(), stream, true);
}

// Reads a four-byte little-endian length first, so the GIF may be followed by other data in the
// same stream.
void TSkinGIFImage::ReadData(TStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    const int64_t size = int64_t(LoadLE32(b));
    ReadGIF(size, stream, true);
}

void TSkinGIFImage::ReadGIF(int64_t size, TStream& stream, bool decodeFirstFrame) {
    NewImage();
    Context.Failure = TDecodeFailure();
    // A size the stream cannot hold is refused before anything is allocated for it.
    if (size < 0 || size > stream.Remaining()) throw EReadError("Stream read error");
    // Taken before the copy, because the readers work on a memory stream that starts at 0 and need
    // this offset as well.
    readOrigin_ = stream.GetPosition();
    if (size > 0) {
        TMemoryStream in;
        in.SetSize(size);
        stream.ReadBuffer(in.Memory(), size);
        in.SetPosition(0);
        readBlocks(in);
    }
    // Reached only if parsing did not throw. Data without frames leave FrameIndex at -1.
    if (!frames_.empty()) {
        FrameIndex = 0;
        if (decodeFirstFrame) frames_[0]->GetBitmap();
    }
}

// Collects the extensions in front of a frame. On entry introducer is the byte already read; on
// return it is the first one other than '!', or ';' if the data ended. Application extensions are
// not kept: a loop extension only sets Looping and RepeatCount.
std::vector<TExtension> TSkinGIFImage::readExtensionBlocks(TGifContainerReader& gif, uint8_t& introducer) {
    TStream& in = gif.Stream();
    std::vector<TExtension> kept;
    while (introducer == '!') {
        const uint8_t label = readByte(in);
        TExtension e;
        switch (label) {
            case kGifGraphicControlLabel: {
                e.ExtensionType = TExtension::etGraphicControl;
                const TGifGraphicControl gce = gif.ReadGraphicControl();
                std::memcpy(e.FixedPart, gce.Bytes, TGifGraphicControl::kSize);
                if (gce.Got < TGifGraphicControl::kSize) throw EReadError("Stream read error");
                kept.push_back(std::move(e));
                break;
            }
            case kGifCommentLabel:
                e.ExtensionType = TExtension::etComment;
                e.SubBlocks = readDataBlocks(gif);
                kept.push_back(std::move(e));
                break;
            case kGifPlainTextLabel:
                // Plain text replaces what was collected for the frame and is not kept itself.
                in.ReadBuffer(e.FixedPart, 13);
                readDataBlocks(gif);
                kept.clear();
                break;
            case kGifApplicationLabel:
                e.ExtensionType = TExtension::etApplication;
                // One length byte and the 11-byte identifier, laid out as IsLoopExtension expects.
                in.ReadBuffer(e.FixedPart, 12);
                e.SubBlocks = readDataBlocks(gif);
                if (e.IsLoopExtension()) {
                    Looping = true;
                    const auto* p = reinterpret_cast<const uint8_t*>(e.SubBlocks[0].data());
                    // Skips the leading 1, then reads the count: bytes 01 05 00 give 5, while 01
                    // FF FF is cut to 30000.
                    RepeatCount = std::min<uint16_t>(LoadLE16(p + 1), kMaxRepeatCount);
                }
                break;
            default: {
                char text[64];
                std::snprintf(text, sizeof text, "Unrecognized extension block: %.2x", label);
                skinGifError(text);
            }
        }
        introducer = atEnd(in) ? uint8_t(';') : readByte(in);
    }
    return kept;
}

// Parses header, global table and blocks in file order. A frame is added only after it has loaded,
// so one that throws never enters the list.
void TSkinGIFImage::readBlocks(TStream& in) {
    TGifContainerReader gif(in, Context, readOrigin_);
    const TGifScreen screen = gif.ReadScreen();
    if (screen.Got < 6) throw EReadError("Stream read error");
    const char* sig = reinterpret_cast<const char*>(screen.Bytes);
    auto same = [](const char* a, const char* b) {
        for (int i = 0; i < 3; ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    const auto unknownVersion = [&] {
        gif.Fail(kGifNoSignature, screen.Position);
        skinGifError("Unknown GIF version");
    };
    if (!same(sig, "GIF")) unknownVersion();
    if (same(sig + 3, "87a"))
        Version = 1;
    else if (same(sig + 3, "89a"))
        Version = 2;
    else
        unknownVersion();
    // Checked after the signature, so data that are not a GIF report an unknown version even when
    // they are also too short.
    if (!screen.Complete()) throw EReadError("Stream read error");
    ScreenWidth = screen.Width();
    ScreenHeight = screen.Height();
    TGIFData& data = *SharedData;
    data.BitsPerPixel = static_cast<uint8_t>(screen.GlobalTableBits() + 1);
    // Bits 4 to 6 store the resolution less one: a packed byte of 0xF7 gives 8.
    data.ColorResolution = static_cast<uint8_t>(((screen.Packed() & 0x70) >> 4) + 1);
    data.AspectRatio = screen.Aspect();
    if (screen.HasGlobalTable()) {
        readTable(gif, data.ColorMap, screen.GlobalTableEntries());
        // An index outside the table leaves the background at clNone, as NewImage set it.
        if (screen.Background() < data.ColorMap.Count)
            BackgroundColor = SkinGifTripleToColor(data.ColorMap.Entries[screen.Background()]);
    }
    uint8_t introducer = readByte(in);
    while (introducer != 0 && introducer != ';' && !atEnd(in)) {
        std::vector<TExtension> exts = readExtensionBlocks(gif, introducer);
        if (introducer != ',') {
            // Extensions with no frame after them belong to the image: their comments go to the
            // shared comment unless it already has text, with a blank line between blocks.
            if (data.Comment.Count() == 0 && !exts.empty()) {
                for (const TExtension& e : exts) {
                    if (e.ExtensionType != TExtension::etComment) continue;
                    if (data.Comment.Count() > 0) data.Comment.Add("\r\n\r\n");
                    for (const std::string& line : e.SubBlocks) data.Comment.Add(line);
                }
                continue;
            }
            if (introducer != 0 && introducer != ';') skinGifError("Stream read error");
            continue;
        }
        auto frame = std::make_unique<TGIFFrame>(this);
        // Seeds the depth that LoadFromStream inherits when the frame has no table of its own.
        if (data.ColorMap.Count > 0)
            frame->Item->BitsPerPixel = static_cast<uint8_t>(SkinGifColorsToBits(data.ColorMap.Count));
        frame->Extensions = std::move(exts);
        frame->LoadFromStream(in);
        frames_.push_back(std::move(frame));
        if (atEnd(in)) {
            introducer = ';';
        } else {
            // Skips zero bytes between blocks. Another unknown byte here ends reading quietly and
            // keeps the frames so far, whereas an unknown introducer before the first frame raises
            // an error.
            do {
                introducer = readByte(in);
            } while (introducer == 0 && !atEnd(in));
            if (introducer != '!' && introducer != ',' && introducer != ';') introducer = 0;
        }
    }
}

}  // namespace zv
