#pragma once
// The desktop's clipboard through Qt: the picture classes' clipboard backend, and putting a picture
// on the clipboard for the viewer.

#include <QByteArray>
#include <atomic>
#include <memory>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/clipbrd.h"

namespace zv {

// The name of the PNG encoder's threads (the copy's worker and its helpers), which run at the lowest
// priority, so that the window answers keys while a big picture is encoded.
constexpr const char* kClipboardEncoderName = "zv-clip-png";

// Places the picture on the clipboard as an image (any pixel format; shown as 24-bit colour),
// sharing it rather than copying it. Its PNG, which most programs ask for, is encoded on a worker
// from this moment, so the GUI thread never encodes a big photo when a paste asks. False when the
// bitmap is empty or there is no clipboard (no running application).
bool CopyBitmapToClipboard(std::shared_ptr<const TBitmap> bitmap);

// The picture as a 24-bit PNG made for speed (the fastest deflate level, bands deflated side by
// side by threads that run below the GUI thread); empty when the picture is empty or cancel was set
// meanwhile.
QByteArray ClipboardPng(const TBitmap& bitmap, const std::atomic<bool>* cancel = nullptr);

// The clipboard backend over QClipboard: the bitmap is the clipboard's image, a registered format
// travels under the MIME type Qt gives clipboard formats of that name
// (application/x-qt-windows-mime;value="<name>"), so Qt programs on every desktop see the same
// format. The "GIF Image" format also goes as image/gif (the GIF file it holds), and image/gif put
// there by another program reads as that format. Its calls run on the GUI thread (the clipboard
// front sees to it).
class TQtClipboard : public TClipboardBackend {
public:
    bool HasFormat(TClipboardFormat format) override;
    bool GetBitmap(TBitmap& bitmap) override;
    bool GetData(TClipboardFormat format, std::vector<uint8_t>& data) override;
    bool SetContents(const TClipboardContents& contents) override;
};

// Makes Qt's clipboard the one the picture classes use (after QApplication exists).
void InstallQtClipboard();

}  // namespace zv
