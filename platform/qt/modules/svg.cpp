// The SVG rasteriser's module, over Qt SVG: it paints onto the caller's 24-bit rows through a
// QImage that wraps them, without a copy. Loaded with the first metafile that is drawn, so that
// Qt SVG is not mapped at every start.

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstddef>
#include <cstdio>

// The header's declaration makes the compiler hold this definition to it.
#include "platform/qt/modules/svgmodule.h"

bool ZvRasterizeSvg(const char* svg, size_t length, unsigned char* bits, int width, int rows, long rowBytes, int top,
                    int height, char* error, size_t errorSize) {
    QSvgRenderer renderer(QByteArray(svg, qsizetype(length)));
    if (!renderer.isValid()) {
        std::snprintf(error, errorSize, "%s", "the drawing is not valid SVG");
        return false;
    }
    // The rows hold blue, green, red from the top, as Qt's BGR888 does. A band is the whole
    // picture's drawing moved up by its first row and clipped to its own rows.
    QImage image(bits, width, rows, qsizetype(rowBytes), QImage::Format_BGR888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    renderer.render(&painter, QRectF(0, -top, width, height));
    painter.end();
    return true;
}
