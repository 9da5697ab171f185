/*
 * Reads, writes and owns the extension blocks that stand before a frame's image descriptor. The
 * list load peeks at each label to choose a class, rewinds to the "!" and lets the new object read
 * its whole block, introducer included; saving runs the same layouts in reverse. Graphic control
 * objects also share state with their frame: constructing, loading, changing and destroying one
 * updates the frame's gce_ pointer and transparent_ flag. An extension holds a plain reference to
 * its frame, so the frame must outlive it.
 */
#include "formats/GIFPicture.h"

#include <cstring>

#include "formats/GIFBlocks.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/sysutils.h"

namespace zv {

using namespace gifio;

// ---- extensions

TGIFExtension::TGIFExtension(TGIFSubImage& frame) : TGIFItem(&frame.Owner()), frame_(frame) {}

// Passes the message to the picture that owns the frame, naming this extension as the sender.
void TGIFExtension::Warning(int32_t severity, const std::string& message) const {
    frame_.Owner().Warning(this, severity, message);
}

// Expects the stream at the "!", not after it. The bytes start as zero, so a missing "!" cannot
// match by chance.
void TGIFExtension::readIntroducer(TStream& stream) {
    uint8_t b[2] = {0, 0};
    readBytes(stream, b, 2);
    if (b[0] != '!') gifError("Invalid extension introducer");
    if (b[1] != BlockLabel()) gifError("Internal error: Extension Instance does not match Extension Label");
}

void TGIFExtension::writeIntroducer(TStream& stream) const {
    writeByte(stream, '!');
    writeByte(stream, BlockLabel());
}

// The first graphic control extension built for a frame becomes its gce_; a later one does not
// replace it. This happens on construction, before any field has been loaded.
TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage& frame) : TGIFExtension(frame) {
    if (!frame.gce_) frame.gce_ = this;
}

// Unhooks the object from its frame, so that no conversion reads a transparent index through a
// dangling pointer. No other graphic control extension in the list is promoted to gce_.
TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (GetTransparent()) Frame().transparent_ = false;
    if (Frame().gce_ == this) Frame().gce_ = nullptr;
}

// The mask and bitmap were built under the old flag, so both are dropped. FreeMask also marks the
// mask stale, and without that the next conversion would not build one.
void TGIFGraphicControlExtension::SetTransparent(bool value) {
    PackedFields = static_cast<uint8_t>(value ? (PackedFields | 0x01) : (PackedFields & ~0x01));
    Frame().transparent_ = value;
    Frame().FreeMask();
    Frame().FreeBitmap();
}

// The disposal sits in bits 2 to 4 and the other bits are kept: PackedFields 0x05 with value 2
// becomes 0x01 | 0x08 = 0x09.
void TGIFGraphicControlExtension::SetDisposal(TGIFDisposal value) {
    PackedFields = static_cast<uint8_t>((PackedFields & ~0x1C) | ((value << 2) & 0x1C));
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(uint8_t value) {
    const TGIFColorMap& map = Frame().GetActiveColorMap();
    // With an empty colour map there is nothing to check against, so any index is stored as given.
    if (map.Count() > 0 && value >= map.Count()) {
        Warning(1, "Invalid color index");
        value = 0;
    }
    TransparentColorIndex = value;
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    TGifItemReader gif(stream, *this);
    // The bytes that do not come keep the fields' values.
    uint8_t b[6] = {BlockSize,           PackedFields,          uint8_t(Delay & 0xFF),
                    uint8_t(Delay >> 8), TransparentColorIndex, Terminator};
    // Only the first Got bytes replace the prefilled ones. With Got = 3, the size, the flags and
    // the low delay byte come from the file, while the high delay byte and the index stay.
    const TGifGraphicControl gce = gif.ReadGraphicControl();
    const int32_t got = gce.Got;
    std::memcpy(b, gce.Bytes, size_t(got));
    BlockSize = b[0];
    PackedFields = b[1];
    Delay = LoadLE16(b + 2);
    TransparentColorIndex = b[4];
    Terminator = b[5];
    if (got < 6) {
        Warning(1, "Premature end of data");
        return;
    }
    // Reached only by a complete block. The flag is only ever raised here, so a later block
    // without it does not undo an earlier one.
    if (GetTransparent()) Frame().transparent_ = true;
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeByte(stream, BlockSize);
    writeByte(stream, PackedFields);
    writeWord(stream, Delay);
    writeByte(stream, TransparentColorIndex);
    writeByte(stream, Terminator);
}

void TGIFTextExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    uint8_t b[13] = {};
    // One length byte and twelve bytes of grid, cell and colour fields; the text follows as
    // sub-blocks.
    gifRead(stream, b, 13);
    BlockSize = b[0];
    GridLeft = LoadLE16(b + 1);
    GridTop = LoadLE16(b + 3);
    GridWidth = LoadLE16(b + 5);
    GridHeight = LoadLE16(b + 7);
    CellWidth = b[9];
    CellHeight = b[10];
    TextForegroundIndex = b[11];
    TextBackgroundIndex = b[12];
    TGifItemReader gif(stream, *this);
    readStrings(gif, Text);
}

void TGIFTextExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeByte(stream, BlockSize);
    writeWord(stream, GridLeft);
    writeWord(stream, GridTop);
    writeWord(stream, GridWidth);
    writeWord(stream, GridHeight);
    writeByte(stream, CellWidth);
    writeByte(stream, CellHeight);
    writeByte(stream, TextForegroundIndex);
    writeByte(stream, TextBackgroundIndex);
    writeStrings(stream, Text);
}

void TGIFCommentExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    TGifItemReader gif(stream, *this);
    readStrings(gif, Text);
}

void TGIFCommentExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeStrings(stream, Text);
}

// Reads the head common to application blocks and leaves the stream at the first sub-block length,
// where ReadBody starts. The seek is -1 for size 10, 0 for size 11 and +1 for size 12.
void TGIFApplicationExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    uint8_t size = 0;
    readByte(stream, size);
    if (size == 10) std::memset(Identifier, 0, sizeof Identifier);
    if (size < 10) gifError("Unsupported Application Extension block size");
    gifRead(stream, Identifier, 11);
    // A 10-byte block has no eleventh identifier byte: step back to the length byte after it.
    stream.Seek(int64_t(size) - 11, soCurrent);
    ReadBody(stream);
}

void TGIFApplicationExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeByte(stream, 11);
    stream.WriteBuffer(Identifier, 11);
    WriteBody(stream);
}

void TGIFUnknownAppExtension::ReadBody(TStream& stream) {
    TGifItemReader gif(stream, *this);
    readBlocks(gif, Blocks);
}

void TGIFUnknownAppExtension::WriteBody(TStream& stream) const {
    writeBlocks(stream, Blocks);
}

// A new object carries this identifier, but a load overwrites it with the file's, so a block read
// as "ANIMEXTS1.0" is saved under that name.
TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {
    std::memcpy(Identifier, "NETSCAPE2.0", 11);
}

// Walks sub-blocks until a zero length or the end of the data; n counts the bytes left in the
// current one. For 3, 1, 5, 0, 0 the length is 3, the id leaves n = 2, the two count bytes give
// LoopCount 5, and the final 0 ends the loop.
void TGIFAppExtNSLoop::ReadBody(TStream& stream) {
    uint8_t len = 0;
    if (!readByte(stream, len)) len = 0;
    int n = len;
    while (n != 0) {
        uint8_t id = 0;
        readByte(stream, id);
        --n;
        if ((id & 7) == 1) {
            if (n < 2) gifError("Invalid GIF data");
            // Prefilled with the current count, so bytes the stream cannot supply keep their old
            // value.
            uint8_t b[2] = {uint8_t(LoopCount & 0xFF), uint8_t(LoopCount >> 8)};
            readBytes(stream, b, 2);
            LoopCount = LoadLE16(b);
            n -= 2;
        } else if ((id & 7) == 2) {
            if (n < 4) gifError("Invalid GIF data");
            uint8_t b[4] = {};
            std::memcpy(b, &BufferBytes, 4);
            readBytes(stream, b, 4);
            BufferBytes = LoadLE32(b);
            n -= 4;
        }
        // Skips what is left of the sub-block, which for an unhandled id is its whole payload, to
        // land on the next length byte.
        if (n > 0) stream.Seek(n, soCurrent);
        if (!readByte(stream, len)) len = 0;
        n = len;
    }
}

// Each length counts the id byte too: 1 + 2 for the loop count, 1 + 4 for the buffer size. The
// buffer sub-block is left out when the size is zero.
void TGIFAppExtNSLoop::WriteBody(TStream& stream) const {
    writeByte(stream, 3);
    writeByte(stream, 1);
    writeWord(stream, LoopCount);
    if (BufferBytes > 0) {
        writeByte(stream, 5);
        writeByte(stream, 2);
        const uint8_t b[4] = {uint8_t(BufferBytes), uint8_t(BufferBytes >> 8), uint8_t(BufferBytes >> 16),
                              uint8_t(BufferBytes >> 24)};
        stream.WriteBuffer(b, 4);
    }
    writeByte(stream, 0);
}

void TGIFUnknownExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    TGifItemReader gif(stream, *this);
    readBlocks(gif, Blocks);
}

void TGIFUnknownExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeBlocks(stream, Blocks);
}

TGIFExtension& TGIFExtensionList::Items(int32_t index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return *items_[size_t(index)];
}

// Takes ownership and returns the index of the new last item.
int32_t TGIFExtensionList::Add(std::unique_ptr<TGIFExtension> ext) {
    items_.push_back(std::move(ext));
    return Count() - 1;
}

void TGIFExtensionList::Delete(int32_t index) {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    // The extension goes first, so that its destructor finds the list still whole.
    std::unique_ptr<TGIFExtension> gone = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
    gone.reset();
}

// Deleting from the back means no remaining item has to be shifted.
void TGIFExtensionList::Clear() {
    while (!items_.empty()) Delete(Count() - 1);
}

namespace {

// Compares exactly 11 bytes, since the identifier in the file has no terminating zero.
bool sameIdentifier(const uint8_t* id, const char* text) {
    return std::memcmp(id, text, 11) == 0;
}

// The class that reads the block at "!" (the stream is just after it); the stream is restored.
// Labels and application blocks that no class interprets are kept as opaque sub-block lists.
// nullptr when the label itself is missing.
std::unique_ptr<TGIFExtension> classForBlock(TStream& stream, TGIFSubImage& frame) {
    const int64_t at = stream.GetPosition();
    uint8_t label;
    if (!readByte(stream, label)) return nullptr;
    std::unique_ptr<TGIFExtension> ext;
    switch (label) {
        case 0x01:
            ext = std::make_unique<TGIFTextExtension>(frame);
            break;
        case 0xF9:
            ext = std::make_unique<TGIFGraphicControlExtension>(frame);
            break;
        case 0xFE:
            ext = std::make_unique<TGIFCommentExtension>(frame);
            break;
        case 0xFF: {
            uint8_t size = 0;
            uint8_t id[11] = {};
            if (readByte(stream, size) && (size == 10 || size == 11) && readBytes(stream, id, size) == size) {
                if (size == 11 && (sameIdentifier(id, "NETSCAPE2.0") || sameIdentifier(id, "ANIMEXTS1.0")))
                    ext = std::make_unique<TGIFAppExtNSLoop>(frame);
                else
                    ext = std::make_unique<TGIFUnknownAppExtension>(frame);
            } else {
                // The label 0xFF is passed on so that BlockLabel matches when the block is read
                // again; the odd-sized head is then kept as an ordinary sub-block.
                ext = std::make_unique<TGIFUnknownExtension>(frame, label);
            }
            break;
        }
        default:
            ext = std::make_unique<TGIFUnknownExtension>(frame, label);
            break;
    }
    stream.Seek(at, soBeginning);
    return ext;
}

}  // namespace

void TGIFExtensionList::LoadFromStream(TStream& stream) {
    uint8_t b;
    if (!readByte(stream, b)) return;
    while (b != ',' && b != ';') {
        if (b != '!') {
            frame_.Warning(1, "Invalid extension introducer");
            break;
        }
        // The position of the "!" itself, one byte back, because the object's own load reads the
        // introducer again.
        const int64_t bang = stream.GetPosition() - 1;
        std::unique_ptr<TGIFExtension> ext = classForBlock(stream, frame_);
        if (!ext) {
            // "!" with no label is the end of the data.
            stream.Seek(0, soEnd);
            return;
        }
        stream.Seek(bang, soBeginning);
        // The list takes the object only after its load succeeds. If the load throws, ext destroys
        // it, and a graphic control extension then detaches itself from the frame.
        ext->LoadFromStream(stream);
        Add(std::move(ext));
        if (!readByte(stream, b)) return;
    }
    // Gives back the byte that ended the loop, whether a separator, a trailer or an unexpected
    // value, so the frame's load can read it.
    stream.Seek(-1, soCurrent);
}

void TGIFExtensionList::SaveToStream(TStream& stream) const {
    for (const auto& e : items_) e->SaveToStream(stream);
}

}  // namespace zv
