// The frame-skin GIF codec on the clipboard: the first frame as the clipboard's bitmap and, when
// every frame holds its compressed data, the whole GIF under the "GIF Image" format (its 32-bit
// size first), which is what is read back in preference to the bitmap. The plain GIF file that the
// GIF picture and other programs put under that format reads as well.

#include <algorithm>

#include "formats/SkinGIF.h"

#include "formats/GIFBlocks.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/exceptions.h"

namespace zv {

TClipboardFormat SkinGifClipboardFormat() {
    static const TClipboardFormat format = RegisterClipboardFormat("GIF Image");
    return format;
}

void TSkinGIFImage::SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data) const {
    if (frames_.empty()) return;
    Format = CF_BITMAP;
    Data.Bitmap = std::make_shared<TBitmap>();
    std::const_pointer_cast<TBitmap>(Data.Bitmap)->Assign(frames_[0]->GetBitmap());
    Data.Bytes.clear();
    const bool allCompressed =
        std::all_of(frames_.begin(), frames_.end(), [](const auto& f) { return !f->Item->CompressedData.empty(); });
    if (!allCompressed) return;
    TMemoryStream gif;
    WriteGIF(gif, true);
    TClipboardData block;
    block.Bytes = gif.TakeBytes();
    Clipboard().SetData(SkinGifClipboardFormat(), block);
}

void TSkinGIFImage::LoadFromClipboardFormat(TClipboardFormat Format, const TClipboardData& Data) {
    TClipboard& clipboard = Clipboard();
    TClipboardData block;
    if (clipboard.HasFormat(SkinGifClipboardFormat()) && clipboard.GetData(SkinGifClipboardFormat(), block)) {
        TBytesStream in(block.Bytes.data(), int64_t(block.Bytes.size()));
        int64_t size = int64_t(block.Bytes.size());
        if (gifio::gifClipboardFileOffset(block.Bytes) != 0) {
            // The sized form, or a block that is neither, whose size is then checked against it.
            uint8_t b[4];
            in.ReadBuffer(b, 4);
            size = int64_t(LoadLE32(b));
        }
        ReadGIF(size, in, false);
        if (!frames_.empty()) {
            FrameIndex = 0;
            TClipboardData bitmap;
            if (clipboard.GetData(CF_BITMAP, bitmap) && bitmap.Bitmap) {
                frames_[0]->bitmap_ = std::make_unique<TBitmap>();
                frames_[0]->bitmap_->Assign(*bitmap.Bitmap);
            }
        }
        return;
    }
    if (Format != CF_BITMAP || !Data.Bitmap) throw EInvalidGraphicOperation("Unsupported clipboard format");
    TBitmap bitmap;
    bitmap.Assign(*Data.Bitmap);
    Assign(bitmap);
}

}  // namespace zv
