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

// The standard MIME type that also carries a registered format, for other programs: a GIF block
// goes as image/gif as well, and a GIF copied by another program reads as our GIF block.
constexpr const char* kGifFormatName = "GIF Image";
const QString kGifMime = QStringLiteral("image/gif");

bool isGifFormat(TClipboardFormat format) {
    return format != CF_BITMAP && GetClipboardFormatName(format) == kGifFormatName;
}

// The GIF file in a block: the block itself, or what follows a 32-bit size in front of it.
QByteArray gifFileOf(const std::vector<uint8_t>& bytes) {
    const auto* p = reinterpret_cast<const char*>(bytes.data());
    if (bytes.size() >= 3 && std::memcmp(p, "GIF", 3) == 0) return QByteArray(p, qsizetype(bytes.size()));
    if (bytes.size() >= 7 && std::memcmp(p + 4, "GIF", 3) == 0) return QByteArray(p + 4, qsizetype(bytes.size() - 4));
    return {};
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
    if (!type.isEmpty() && mime->hasFormat(type)) return true;
    return isGifFormat(format) && mime->hasFormat(kGifMime);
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
    if (!mime) return false;
    QString type = mimeOf(format);
    if (!type.isEmpty() && !mime->hasFormat(type) && isGifFormat(format)) type = kGifMime;
    if (type.isEmpty() || !mime->hasFormat(type)) return false;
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
        if (isGifFormat(format)) {
            const QByteArray file = gifFileOf(bytes);
            if (!file.isEmpty()) mime->setData(kGifMime, file);
        }
    }
    clipboard->setMimeData(mime);
    return true;
}

void InstallQtClipboard() {
    SetClipboardBackend(std::make_shared<TQtClipboard>());
}

}  // namespace zv
