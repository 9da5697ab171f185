#include "platform/qt/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QString>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/system/workpool.h"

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

namespace {

void putBigEndian(QByteArray& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void putChunk(QByteArray& out, const char type[4], const char* data, size_t size) {
    putBigEndian(out, static_cast<uint32_t>(size));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data, qsizetype(size));
    putBigEndian(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(size + 4))));
}

// One band of rows, filtered and deflated on its own: its raw deflate data ends on a byte boundary
// (a sync flush, or the final block for the last band), so the bands join into one stream.
struct PngBand {
    QByteArray deflated;
    uLong adler = 1;
    size_t filteredSize = 0;
};

void encodeBand(const TBitmap& bitmap, int32_t y0, int32_t y1, bool last, PngBand& band) {
    const int32_t width = bitmap.Width();
    const size_t rowSize = 1 + size_t(width) * 3;
    std::vector<uint8_t> filtered(rowSize * size_t(y1 - y0));
    const int step = bitmap.PixelFormat() == TPixelFormat::pf24bit ? 3 : 4;
    for (int32_t y = y0; y < y1; ++y) {
        // PNG's Sub filter over red, green, blue: cheap, and it halves a photo's deflated size.
        uint8_t* out = filtered.data() + rowSize * size_t(y - y0);
        const uint8_t* in = bitmap.ScanLine(y);
        *out++ = 1;
        uint8_t pr = 0, pg = 0, pb = 0;
        for (int32_t x = 0; x < width; ++x, in += step, out += 3) {
            out[0] = uint8_t(in[2] - pr);
            out[1] = uint8_t(in[1] - pg);
            out[2] = uint8_t(in[0] - pb);
            pr = in[2];
            pg = in[1];
            pb = in[0];
        }
    }
    band.filteredSize = filtered.size();
    band.adler = adler32(adler32(0, nullptr, 0), filtered.data(), uInt(filtered.size()));
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw EClipboardError("deflate");
    band.deflated.resize(qsizetype(deflateBound(&z, uLong(filtered.size())) + 16));
    z.next_in = filtered.data();
    z.avail_in = uInt(filtered.size());
    z.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
    z.avail_out = uInt(band.deflated.size());
    const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = (last ? r == Z_STREAM_END : r == Z_OK) && z.avail_in == 0;
    band.deflated.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    if (!ok) throw EClipboardError("deflate");
}

}  // namespace

namespace {

// The encoder's threads give way to the GUI thread: a key pressed while a big picture is encoded
// is answered at once, on one core too. (The niceness of a Linux thread is its own.)
void yieldToTheWindow() {
    [[maybe_unused]] const int r = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    pthread_setname_np(pthread_self(), kClipboardEncoderName);
}

// Runs fn(piece) for every piece in 0..count-1 on the calling thread and on helper threads of the
// encoder's own (as many as the work pool has), which run below the GUI thread; the first
// exception of a piece is raised again once all have stopped.
void encodeFor(int32_t count, const std::function<void(int32_t)>& fn) {
    std::atomic<int32_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
    const auto work = [&] {
        for (int32_t i; (i = next++) < count;) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> lk(lock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int32_t k = 1; k < std::min(count, WorkPoolSize()); ++k)
        helpers.emplace_back([&] {
            yieldToTheWindow();
            work();
        });
    work();
    for (std::thread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

QByteArray ClipboardPng(const TBitmap& source, const std::atomic<bool>* cancel) {
    if (source.Empty() || source.Width() <= 0 || source.Height() <= 0) return {};
    const TBitmap* rows = &source;
    TBitmap converted;
    const TPixelFormat pf = source.PixelFormat();
    if (pf != TPixelFormat::pf24bit && pf != TPixelFormat::pf32bit && pf != TPixelFormat::pfDevice) {
        converted.Assign(source);
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        rows = &converted;
    }
    const int32_t width = rows->Width(), height = rows->Height();
    // Bands of about 4 MB of pixels, deflated side by side at the fastest level: a 24-megapixel photo
    // is ready in well under a second, where the library's default takes many.
    const int32_t bandRows = std::max<int32_t>(16, int32_t((4 << 20) / (size_t(width) * 3 + 1)));
    const int32_t bands = (height + bandRows - 1) / bandRows;
    std::vector<PngBand> band(static_cast<size_t>(bands));
    encodeFor(bands, [&](int32_t i) {
        if (cancel && cancel->load()) return;
        encodeBand(*rows, i * bandRows, std::min(height, (i + 1) * bandRows), i == bands - 1, band[size_t(i)]);
    });
    if (cancel && cancel->load()) return {};

    QByteArray stream;
    stream.append("\x78\x01", 2);
    uLong adler = adler32(0, nullptr, 0);
    for (const PngBand& b : band) {
        stream.append(b.deflated);
        adler = adler32_combine(adler, b.adler, z_off_t(b.filteredSize));
    }
    putBigEndian(stream, uint32_t(adler));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    putBigEndian(header, uint32_t(width));
    putBigEndian(header, uint32_t(height));
    header.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, adaptive filters, no interlace
    putChunk(png, "IHDR", header.constData(), size_t(header.size()));
    constexpr qsizetype kChunk = 1 << 20;
    for (qsizetype at = 0; at < stream.size(); at += kChunk)
        putChunk(png, "IDAT", stream.constData() + at, size_t(std::min(kChunk, stream.size() - at)));
    putChunk(png, "IEND", nullptr, 0);
    return png;
}

namespace {

// The PNG of a copied picture, encoded on a thread of its own from the moment of the copy; a paste
// that asks before it is done waits for the rest. Leaving the clipboard cancels it.
class PngJob {
public:
    explicit PngJob(std::shared_ptr<const TBitmap> bitmap) : bitmap_(std::move(bitmap)) {
        thread_ = std::thread([this] {
            yieldToTheWindow();
            QByteArray png;
            try {
                png = ClipboardPng(*bitmap_, &cancel_);
            } catch (const std::exception& e) {
                qWarning("clipboard PNG: %s", e.what());
            }
            std::lock_guard<std::mutex> lk(lock_);
            png_ = std::move(png);
            done_ = true;
            doneChanged_.notify_all();
        });
    }
    ~PngJob() {
        cancel_ = true;
        thread_.join();
    }
    PngJob(const PngJob&) = delete;
    PngJob& operator=(const PngJob&) = delete;
    QByteArray Wait() {
        std::unique_lock<std::mutex> lk(lock_);
        doneChanged_.wait(lk, [this] { return done_; });
        return png_;
    }

private:
    std::shared_ptr<const TBitmap> bitmap_;
    std::atomic<bool> cancel_{false};
    std::mutex lock_;
    std::condition_variable doneChanged_;
    bool done_ = false;
    QByteArray png_;
    std::thread thread_;
};

// A copied picture as the clipboard offers it: image/png from the job, and Qt's image type (for Qt
// programs, ours included, and for the other image types Qt makes from it) built when first asked.
class PictureMimeData : public QMimeData {
public:
    explicit PictureMimeData(std::shared_ptr<const TBitmap> bitmap)
        : bitmap_(std::move(bitmap)), png_(std::make_unique<PngJob>(bitmap_)) {}
    QStringList formats() const override {
        return {QStringLiteral("image/png"), QStringLiteral("application/x-qt-image")};
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type == QLatin1String("image/png")) return png_->Wait();
        if (type == QLatin1String("application/x-qt-image")) {
            if (image_.isNull()) image_ = imageOf(*bitmap_);
            return image_;
        }
        return {};
    }

private:
    std::shared_ptr<const TBitmap> bitmap_;
    std::unique_ptr<PngJob> png_;
    mutable QImage image_;
};

}  // namespace

bool CopyBitmapToClipboard(std::shared_ptr<const TBitmap> bitmap) {
    if (!bitmap || bitmap->Empty() || bitmap->Width() <= 0 || bitmap->Height() <= 0) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setMimeData(new PictureMimeData(std::move(bitmap)));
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
