#include "platform/qt/svgraster.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "platform/metafile/metafile.h"

namespace zv {

bool RasterizeSvg(const std::string& svg, TBitmap& target, std::string& error) {
    if (target.PixelFormat() != TPixelFormat::pf24bit || target.Width() <= 0 || target.Height() <= 0) {
        error = "the target is not a 24-bit picture";
        return false;
    }
    QSvgRenderer renderer(QByteArray(svg.data(), qsizetype(svg.size())));
    if (!renderer.isValid()) {
        error = "the drawing is not valid SVG";
        return false;
    }
    // Our rows hold blue, green, red from the top, as Qt's BGR888 does.
    QImage image(target.Bits(), target.Width(), target.Height(), target.RowBytes(), QImage::Format_BGR888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    renderer.render(&painter, QRectF(0, 0, target.Width(), target.Height()));
    painter.end();
    return true;
}

void InstallSvgRasterizer() {
    SetSvgRasterizer(RasterizeSvg);
}

}  // namespace zv
