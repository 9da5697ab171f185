#include "platform/qt/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

namespace zv {

bool CopyBitmapToClipboard(const TBitmap& bitmap) {
    if (bitmap.Empty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    // Our rows are blue, green, red; a bitmap of another format is brought to that first.
    const TBitmap* rows = &bitmap;
    TBitmap converted;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
        converted.Assign(bitmap);
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        rows = &converted;
    }
    // The clipboard keeps its own copy: the wrapped rows are copied before they go.
    const QImage image(rows->Bits(), rows->Width(), rows->Height(), rows->RowBytes(), QImage::Format_BGR888);
    clipboard->setImage(image.copy());
    return true;
}

}  // namespace zv
