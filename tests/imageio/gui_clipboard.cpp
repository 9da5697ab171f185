// Qt's clipboard under the clipboard front, offscreen: a bitmap and a registered format put on the
// clipboard together come back as they went, and replace what was there.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include "platform/graphics/clipbrd.h"
#include "platform/qt/clipboard.h"
#include "platform/system/threads.h"
#include "qtestapp.h"

namespace zv {
namespace {

TEST(QtClipboard, BitmapAndRegisteredFormatRoundTrip) {
    test::OffscreenApp();
    SetMainThread();
    InstallQtClipboard();
    QGuiApplication::clipboard()->setText(QStringLiteral("old text"));
    const TClipboardFormat gif = RegisterClipboardFormat("GIF Image");
    auto bitmap = std::make_shared<TBitmap>(4, 3, TPixelFormat::pf24bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) bitmap->PutPixel(x, y, RGB(uint8_t(x * 60), uint8_t(y * 100), 7));
    TClipboard& c = Clipboard();
    c.Open();
    TClipboardData b;
    b.Bitmap = bitmap;
    c.SetData(CF_BITMAP, b);
    TClipboardData g;
    g.Bytes = {4, 0, 0, 0, 'G', 'I', 'F', '8'};
    c.SetData(gif, g);
    c.Close();

    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_FALSE(mime->hasText()) << "the new content replaced the text";
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("application/x-qt-windows-mime;value=\"GIF Image\"")));
    EXPECT_TRUE(c.HasFormat(gif));
    EXPECT_TRUE(c.HasFormat(CF_BITMAP));
    TClipboardData got;
    ASSERT_TRUE(c.GetData(gif, got));
    EXPECT_EQ(got.Bytes, g.Bytes);
    ASSERT_TRUE(c.GetData(CF_BITMAP, got));
    ASSERT_EQ(got.Bitmap->Width(), 4);
    ASSERT_EQ(got.Bitmap->Height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(got.Bitmap->GetPixel(x, y), bitmap->GetPixel(x, y));
    c.Clear();
    EXPECT_FALSE(c.HasFormat(gif));
    SetClipboardBackend(nullptr);
}

}  // namespace
}  // namespace zv
