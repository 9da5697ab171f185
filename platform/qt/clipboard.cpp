#include "platform/qt/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QString>

#include <cstring>

namespace zv {

namespace {

// A 24-bit copy of bitmap as a QImage; our rows are blue, green, red, as Qt's BGR888.
QImage imageOf(const TBitmap& bitmap) {
    const TBitmap* rows = &bitmap;
    TBitmap converted;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
        converted.Assign(bitmap);
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        rows = &converted;
    }
    // The clipboard keeps its own copy: the wrapped rows are copied before they go.
    return QImage(rows->Bits(), rows->Width(), rows->Height(), rows->RowBytes(), QImage::Format_BGR888).copy();
}

QString mimeOf(TClipboardFormat format) {
    const std::string name = GetClipboardFormatName(format);
    if (name.empty()) return {};
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QString::fromStdString(name));
}

const QMimeData* current() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
}

}  // namespace

bool CopyBitmapToClipboard(const TBitmap& bitmap) {
    if (bitmap.Empty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setImage(imageOf(bitmap));
    return true;
}

bool TQtClipboard::HasFormat(TClipboardFormat format) {
    const QMimeData* mime = current();
    if (!mime) return false;
    if (format == CF_BITMAP) return mime->hasImage();
    const QString type = mimeOf(format);
    return !type.isEmpty() && mime->hasFormat(type);
}

bool TQtClipboard::GetBitmap(TBitmap& bitmap) {
    const QMimeData* mime = current();
    if (!mime || !mime->hasImage()) return false;
    const QImage image = qvariant_cast<QImage>(mime->imageData()).convertToFormat(QImage::Format_BGR888);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(bitmap.ScanLine(y), image.constScanLine(y), size_t(image.width()) * 3);
    return true;
}

bool TQtClipboard::GetData(TClipboardFormat format, std::vector<uint8_t>& data) {
    const QMimeData* mime = current();
    const QString type = mimeOf(format);
    if (!mime || type.isEmpty() || !mime->hasFormat(type)) return false;
    const QByteArray bytes = mime->data(type);
    data.assign(bytes.constBegin(), bytes.constEnd());
    return true;
}

bool TQtClipboard::SetContents(const TClipboardContents& contents) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    if (!contents.Bitmap && contents.Data.empty()) {
        clipboard->clear();
        return true;
    }
    auto* mime = new QMimeData;  // the clipboard takes it over
    if (contents.Bitmap && !contents.Bitmap->Empty()) mime->setImageData(imageOf(*contents.Bitmap));
    for (const auto& [format, bytes] : contents.Data) {
        const QString type = mimeOf(format);
        if (type.isEmpty()) continue;
        mime->setData(type, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    }
    clipboard->setMimeData(mime);
    return true;
}

void InstallQtClipboard() {
    SetClipboardBackend(std::make_shared<TQtClipboard>());
}

}  // namespace zv
