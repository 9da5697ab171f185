// Qt's clipboard under the clipboard front, offscreen: a bitmap and a registered format put on the
// clipboard together come back as they went, and replace what was there; a copied picture is
// offered as a PNG that decodes to its pixels.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/graphics/clipbrd.h"
#include "platform/qt/clipboard.h"
#include "platform/system/threads.h"
#include "qtestapp.h"

namespace zv {
namespace {

// Puts pictures and bytes on the clipboard through the program's own front and checks them through
// QMimeData as well, so that an error made alike in writing and reading still shows. Each test
// makes the offscreen application and names its thread the main one before it touches the
// clipboard. The clipboard is shared by the whole process, so a test that reaches its end empties
// it. nicenessOf serves the last test, which polls the encoder's threads while a PNG is in the
// making.
TEST(QtClipboard, BitmapAndRegisteredFormatRoundTrip) {
    test::OffscreenApp();
    SetMainThread();
    InstallQtClipboard();
    // Without text there beforehand, the hasText check below would pass even if the new content
    // were merely added.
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
    // This is Qt's own spelling for a registered Windows format, so data filed under a name that
    // only the front can find would fail here.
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

TEST(QtClipboard, ACopiedPictureIsOfferedAsPngAndAsImage) {
    test::OffscreenApp();
    SetMainThread();
    // Wide enough to be deflated in several bands; 32-bit and paletted pictures go as RGB too.
    auto wide = std::make_shared<TBitmap>(2000, 1500, TPixelFormat::pf24bit);
    // The casts wrap at 256: at x = 100, y = 10 red is 710 - 512 = 198. Colours change along both
    // axes, so a row or column off by one shows.
    for (int y = 0; y < wide->Height(); ++y)
        for (int x = 0; x < wide->Width(); ++x)
            wide->PutPixel(x, y, RGB(uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t((x ^ y) & 0xFF)));
    auto deep = std::make_shared<TBitmap>(5, 4, TPixelFormat::pf32bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) deep->PutPixel(x, y, RGB(uint8_t(x * 50), 9, uint8_t(y * 60)));
    auto paletted = std::make_shared<TBitmap>();
    paletted->Assign(*deep);
    paletted->SetPixelFormat(TPixelFormat::pf8bit);
    for (const auto& bitmap : {wide, deep, std::shared_ptr<TBitmap>(paletted)}) {
        SCOPED_TRACE(bitmap->Width());
        ASSERT_TRUE(CopyBitmapToClipboard(bitmap));
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(mime, nullptr);
        EXPECT_TRUE(mime->formats().contains(QStringLiteral("image/png")));
        const QByteArray png = mime->data(QStringLiteral("image/png"));
        // Bytes that are no PNG give a null image of width 0, which the size check stops before
        // any pixel is read.
        const QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(decoded.width(), bitmap->Width());
        ASSERT_EQ(decoded.height(), bitmap->Height());
        // Counted rather than checked one by one, as the wide picture alone has 3,000,000 pixels
        // to report.
        int wrong = 0;
        for (int y = 0; y < decoded.height(); ++y)
            for (int x = 0; x < decoded.width(); ++x) {
                const QRgb p = decoded.pixel(x, y);
                wrong += RGB(uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))) != bitmap->GetPixel(x, y);
            }
        EXPECT_EQ(wrong, 0);
        ASSERT_TRUE(mime->hasImage());
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        ASSERT_EQ(image.size(), QSize(bitmap->Width(), bitmap->Height()));
        const QRgb last = image.pixel(image.width() - 1, image.height() - 1);
        EXPECT_EQ(RGB(uint8_t(qRed(last)), uint8_t(qGreen(last)), uint8_t(qBlue(last))),
                  bitmap->GetPixel(bitmap->Width() - 1, bitmap->Height() - 1));
    }
    // A copy that replaces one still being encoded lets it go.
    ASSERT_TRUE(CopyBitmapToClipboard(wide));
    ASSERT_TRUE(CopyBitmapToClipboard(deep));
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")).isEmpty());
    QGuiApplication::clipboard()->clear();
}

// The niceness of each of this process's threads that carries name.
std::vector<int> nicenessOf(const std::string& name) {
    std::vector<int> found;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return found;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        // Linux keeps at most 15 characters of a thread's name here, so a longer name would never
        // match. A thread that ended since readdir leaves comm empty and is passed over.
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        // Fields after the name in parentheses: state is the 3rd field, niceness the 19th.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        // The name may hold blanks and brackets, so counting starts after the last bracket: for 12
        // (a b) S 1 it starts at S. Seventeen reads, k = 3 to 19, leave the niceness in field.
        for (int k = 3; k <= 19 && rest >> field; ++k) {
        }
        found.push_back(std::stoi(field));
    }
    ::closedir(tasks);
    return found;
}

TEST(QtClipboard, ThePngOfABigCopyIsEncodedBelowTheWindowsPriority) {
    test::OffscreenApp();
    SetMainThread();
    // A photo large enough that its encoding is still under way when the threads are looked at.
    auto photo = std::make_shared<TBitmap>(6000, 4000, TPixelFormat::pf24bit);
    for (int32_t y = 0; y < photo->Height(); y += 7) photo->ScanLine(y)[y % 3] = uint8_t(y);
    ASSERT_TRUE(CopyBitmapToClipboard(photo));
    bool lowered = false;
    // The tick count wraps at 32 bits, so the loop takes the time left as a signed difference:
    // started at 0xFFFFFF00, end wraps to 9744, yet end minus now is still 10000.
    const uint32_t end = GetTickCount() + 10000;
    while (!lowered && static_cast<int32_t>(end - GetTickCount()) > 0)
        for (const int nice : nicenessOf(kClipboardEncoderName)) lowered = lowered || nice == 19;
    EXPECT_TRUE(lowered) << "no encoder thread below the GUI thread was seen";
    // On Linux this gives the calling thread's niceness, so it holds only if the test program was
    // started at 0.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), 0) << "the GUI thread keeps its own";
    QGuiApplication::clipboard()->clear();
}

}  // namespace
}  // namespace zv
