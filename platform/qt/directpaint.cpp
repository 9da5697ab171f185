#include "platform/qt/directpaint.h"

#include <QImage>
#include <QPaintEngine>
#include <cmath>

#include <immintrin.h>

namespace zv {

namespace {

// One row of blue-green-red pixels to blue-green-red-opaque words.
void rowToWordsPlain(const uint8_t* s, uint32_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3)
        d[i] = 0xFF000000u | uint32_t(s[0]) | (uint32_t(s[1]) << 8) | (uint32_t(s[2]) << 16);
}

// Four pixels a step: 16 bytes are read where 12 are used, so the last pixels of the row, whose
// read would pass the row's end, are left to the plain loop.
__attribute__((target("ssse3"))) void rowToWordsSsse3(const uint8_t* s, uint32_t* d, int32_t n) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    int32_t i = 0;
    for (; i + 6 <= n; i += 4, s += 12) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_shuffle_epi8(v, spread), opaque));
    }
    rowToWordsPlain(s, d + i, n - i);
}

}  // namespace

bool PaintBgrRowsDirect(QPainter& painter, const uint8_t* bits, int32_t width, int32_t height, int32_t rowBytes,
                        QPoint at, const QRegion& dirty) {
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image || bits == nullptr) return false;
    auto* target = static_cast<QImage*>(device);
    if ((target->format() != QImage::Format_RGB32 && target->format() != QImage::Format_ARGB32_Premultiplied) ||
        target->devicePixelRatio() != 1.0)
        return false;
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return false;
    const QPoint offset(int(t.dx()), int(t.dy()));
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    const QRect picture(at, QSize(width, height));
    for (const QRect& r : dirty) {
        const QRect part = (r & picture).translated(offset) & target->rect();
        if (part.isEmpty()) continue;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const int32_t sy = y - offset.y() - at.y();
            const uint8_t* s = bits + ptrdiff_t(sy) * rowBytes + ptrdiff_t(part.left() - offset.x() - at.x()) * 3;
            // The very buffer the painter paints into: scanLine() could detach the image from it.
            auto* d = reinterpret_cast<uint32_t*>(const_cast<uchar*>(target->constScanLine(y))) + part.left();
            if (ssse3)
                rowToWordsSsse3(s, d, part.width());
            else
                rowToWordsPlain(s, d, part.width());
        }
    }
    return true;
}

}  // namespace zv
