#include "viewer/toolbarArt.h"

#include <QPainter>

namespace zv {

namespace {

QImage blank(int w, int h, double dpr, QColor c) {
    QImage img(int(w * dpr + 0.5), int(h * dpr + 0.5), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(c);
    return img;
}

}  // namespace

TImageList ToolbarImageList(TToolbarArt which, double dpr) {
    TImageList list;
    int count = 6;
    list.Width = 33;
    list.Height = 31;
    switch (which) {
        case TToolbarArt::ZoomB: count = 8; break;
        case TToolbarArt::Copy: count = 3; break;
        case TToolbarArt::OpenZal: count = 3; list.Width = list.Height = 44; break;
        case TToolbarArt::FrameSet: count = 3; list.Width = 11; break;
        default: break;
    }
    for (int i = 0; i < count; ++i)
        list.Frames.push_back(blank(list.Width, list.Height, dpr, QColor::fromHsv((i * 40) % 360, 60, 230)));
    return list;
}

QImage ToolbarBackground(double dpr) { return blank(591, 57, dpr, QColor(236, 242, 253)); }
QImage ToolbarSeparator(double dpr) { return blank(2, 25, dpr, QColor(180, 190, 210)); }
QImage OpenZalMenuIcon(double dpr) { return blank(16, 16, dpr, QColor(60, 140, 90)); }

}  // namespace zv
