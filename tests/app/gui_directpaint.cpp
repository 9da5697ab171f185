// 24-bit rows written straight into a painter's 32-bit image: the same pixels as Qt's own drawing of
// them, at any offset and only inside the dirty region; refused, with nothing written, where the
// painter scales or paints on something else.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <vector>

#include "platform/qt/directpaint.h"
#include "qtestapp.h"

namespace zv {
namespace {

struct Rows {
    int32_t width, height, rowBytes;
    std::vector<uint8_t> bytes;
    Rows(int32_t w, int32_t h) : width(w), height(h), rowBytes((w * 3 + 3) & ~3), bytes(size_t(rowBytes) * h) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + i / 7);
    }
    QImage image() const { return QImage(bytes.data(), width, height, rowBytes, QImage::Format_BGR888); }
};

TEST(DirectPaint, MatchesQtsDrawingAtEveryOffsetInsideTheDirtyRegionOnly) {
    test::OffscreenApp();
    // Widths around the four-pixel steps and their tail, offsets inside and partly outside the image.
    struct Case {
        int w, h, x, y, tx, ty;
    };
    for (const Case c : {Case{1, 1, 0, 0, 0, 0}, Case{5, 3, 2, 1, 0, 0}, Case{6, 4, 0, 0, 3, 2},
                         Case{37, 11, -5, 3, 1, 0}, Case{64, 20, 30, 15, 7, 9}, Case{101, 33, 10, -4, 0, 5}}) {
        const Rows rows(c.w, c.h);
        // The dirty region: two separate rectangles, one of them across the picture's edge.
        const QRegion dirty = QRegion(0, 0, 20, 12) + QRegion(25, 8, 40, 30);
        QImage ours(80, 50, QImage::Format_RGB32), theirs(80, 50, QImage::Format_RGB32);
        ours.fill(0xFF102030);
        theirs.fill(0xFF102030);
        {
            QPainter p(&ours);
            p.translate(c.tx, c.ty);
            ASSERT_TRUE(PaintBgrRowsDirect(p, rows.bytes.data(), rows.width, rows.height, rows.rowBytes,
                                           QPoint(c.x, c.y), dirty));
        }
        {
            QPainter p(&theirs);
            p.translate(c.tx, c.ty);
            p.setClipRegion(dirty);
            p.drawImage(QPoint(c.x, c.y), rows.image());
        }
        EXPECT_EQ(ours, theirs) << c.w << "x" << c.h << " at " << c.x << "," << c.y << " moved " << c.tx << "," << c.ty;
    }
}

TEST(DirectPaint, RefusedWhereThePainterScalesOrPaintsNoImage) {
    test::OffscreenApp();
    const Rows rows(8, 8);
    const QRegion dirty(0, 0, 16, 16);
    QImage scaled(16, 16, QImage::Format_RGB32);
    scaled.fill(0xFF000000);
    const QImage before = scaled;
    {
        QPainter p(&scaled);
        p.scale(2, 2);
        EXPECT_FALSE(PaintBgrRowsDirect(p, rows.bytes.data(), 8, 8, rows.rowBytes, QPoint(0, 0), dirty));
    }
    EXPECT_EQ(scaled, before);
    QImage hiDpi(32, 32, QImage::Format_ARGB32_Premultiplied);
    hiDpi.setDevicePixelRatio(2);
    hiDpi.fill(0xFF000000);
    {
        QPainter p(&hiDpi);
        EXPECT_FALSE(PaintBgrRowsDirect(p, rows.bytes.data(), 8, 8, rows.rowBytes, QPoint(0, 0), dirty));
    }
    QImage otherLayout(16, 16, QImage::Format_RGB888);
    {
        QPainter p(&otherLayout);
        EXPECT_FALSE(PaintBgrRowsDirect(p, rows.bytes.data(), 8, 8, rows.rowBytes, QPoint(0, 0), dirty));
    }
}

}  // namespace
}  // namespace zv
