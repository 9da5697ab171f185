// The GIF picture on the clipboard: the whole-image bitmap for every program, and beside it the GIF
// file itself under "GIF Image", which is what a GIF picture reads back in preference to the
// bitmap, so that every frame survives the trip. The block the frame-skin codec writes (the file
// after its 32-bit size) reads as well.

#include "formats/GIFPicture.h"

#include "formats/GIFBlocks.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"

namespace zv {

TClipboardFormat GIFClipboardFormat() {
    static const TClipboardFormat format = RegisterClipboardFormat(GIFClipboardFormatName);
    return format;
}

void TGIFPicture::SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data) const {
    if (Empty()) return;
    auto bitmap = std::make_shared<TBitmap>();
    if (TBitmap* shown = const_cast<TGIFPicture*>(this)->GetBitmap()) bitmap->Assign(*shown);
    TMemoryStream gif;
    SaveToStream(gif);
    TClipboardData block;
    block.Bytes = gif.TakeBytes();
    try {
        Clipboard().SetData(GIFClipboardFormat(), block);
    } catch (const EClipboardError&) {
        // Outside an Open and Close of the caller the block goes to the desktop at once.
        throw EClipboardError("Failed to store GIF on clipboard");
    }
    Format = CF_BITMAP;
    Data.Bitmap = std::move(bitmap);
    Data.Bytes.clear();
}

void TGIFPicture::LoadFromClipboardFormat(TClipboardFormat Format, const TClipboardData& Data) {
    const bool given = Format == CF_BITMAP ? Data.Bitmap != nullptr : !Data.Bytes.empty();
    TClipboardData fetched;
    if (!given && (Format == CF_BITMAP || Format == GIFClipboardFormat()) && !Clipboard().GetData(Format, fetched))
        throw EInvalidGraphic("Unsupported clipboard format");
    const TClipboardData& data = given ? Data : fetched;
    if (Format == GIFClipboardFormat()) {
        if (data.Bytes.empty()) throw EInvalidGraphic("Unsupported clipboard format");
        const size_t at = gifio::gifClipboardFileOffset(data.Bytes) == 4 ? 4 : 0;
        TBytesStream in(data.Bytes.data() + at, int64_t(data.Bytes.size() - at));
        LoadFromStream(in);
    } else if (Format == CF_BITMAP && data.Bitmap) {
        Assign(*data.Bitmap);
    } else {
        throw EInvalidGraphic("Unsupported clipboard format");
    }
}

}  // namespace zv
