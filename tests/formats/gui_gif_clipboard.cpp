// The GIF picture on Qt's clipboard, offscreen: an animation goes with every frame and comes back
// whole, other programs see it as image/gif, a GIF another program put there reads, the frame-skin
// GIF codec and the GIF picture paste what the other copied, and an empty or foreign clipboard is
// refused.

#include <gtest/gtest.h>

// Before Qt, whose "emit" keyword would take the GIF helpers' function of that name.
#include "test_gif_support.h"

#include <QClipboard>
#include <QMimeData>

#include "formats/GIFPicture.h"
#include "formats/SkinGIF.h"
#include "platform/classes/exceptions.h"
#include "platform/qt/clipboard.h"
#include "platform/system/threads.h"
#include "qtestapp.h"

namespace zv {
namespace {

using namespace giftest;

class GifQtClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::OffscreenApp();
        SetMainThread();
        InstallQtClipboard();
        LoadBytes(gif_, Cat({Header(6, 4),
                             Gce(0, 10),
                             Frame(0, 0, 6, 4, Pattern(24, 4)),
                             Gce(1, 20, 3),
                             Frame(1, 1, 3, 2, Pattern(6, 4, 5)),
                             {';'}}));
        ASSERT_EQ(gif_.Images().GetCount(), 2);
    }
    void TearDown() override { SetClipboardBackend(nullptr); }

    void expectFramesOfGif(const TGIFPicture& got) {
        ASSERT_EQ(got.Images().GetCount(), 2);
        for (int32_t i = 0; i < 2; ++i) {
            const TGIFSubImage& g = got.Images().GetImage(i);
            const TGIFSubImage& w = gif_.Images().GetImage(i);
            for (int v = 1; v <= 4; ++v) EXPECT_EQ(g.GetDescriptorValue(v), w.GetDescriptorValue(v)) << i;
            EXPECT_EQ(FramePixels(g), FramePixels(w)) << i;
            EXPECT_EQ(g.GraphicControlExtension()->Delay, w.GraphicControlExtension()->Delay) << i;
        }
    }
    TGIFPicture gif_;
};

TEST_F(GifQtClipboardTest, TwoFramesGoAndComeBack) {
    Clipboard().Assign(gif_);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasImage());
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("application/x-qt-windows-mime;value=\"GIF Image\"")));
    ASSERT_TRUE(mime->hasFormat(QStringLiteral("image/gif")));
    EXPECT_TRUE(mime->data(QStringLiteral("image/gif")).startsWith("GIF89a"));

    TGIFPicture back;
    ASSERT_TRUE(Clipboard().AssignTo(back));
    expectFramesOfGif(back);
    TGIFPicture direct;
    direct.LoadFromClipboardFormat(GIFClipboardFormat(), TClipboardData{});
    expectFramesOfGif(direct);
}

TEST_F(GifQtClipboardTest, GifOfAnotherProgramReads) {
    TMemoryStream file;
    gif_.SaveToStream(file);
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/gif"),
                  QByteArray(reinterpret_cast<const char*>(file.Bytes().data()), qsizetype(file.Bytes().size())));
    QGuiApplication::clipboard()->setMimeData(mime);
    TGIFPicture back;
    ASSERT_TRUE(Clipboard().AssignTo(back));
    expectFramesOfGif(back);
}

// The GIF picture puts the plain file under "GIF Image", the frame-skin codec its file after a 32-bit
// size: each reads both, with every frame, and other programs get the plain file either way.
TEST_F(GifQtClipboardTest, SkinCodecAndGifPicturePasteWhatTheOtherCopied) {
    const auto expectSkinFrames = [&](const TSkinGIFImage& skin) {
        ASSERT_EQ(skin.Count(), 2);
        for (int32_t i = 0; i < 2; ++i) {
            TGIFSubImage& w = gif_.Images().GetImage(i);
            TBitmap& got = skin.Frames(i).GetBitmap();
            ASSERT_EQ(got.Width(), w.GetDescriptorValue(3)) << i;
            ASSERT_EQ(got.Height(), w.GetDescriptorValue(4)) << i;
            for (int y = 0; y < got.Height(); ++y)
                for (int x = 0; x < got.Width(); ++x) EXPECT_EQ(got.GetPixel(x, y), FrameColor(w, x, y)) << i;
        }
    };
    const QString block = QStringLiteral("application/x-qt-windows-mime;value=\"GIF Image\"");

    Clipboard().Assign(gif_);
    ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->data(block).startsWith("GIF89a"));
    TSkinGIFImage skin;
    ASSERT_TRUE(Clipboard().AssignTo(skin));
    expectSkinFrames(skin);

    Clipboard().Assign(skin);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    ASSERT_FALSE(mime->data(block).startsWith("GIF8")) << "the skin codec writes its size first";
    EXPECT_TRUE(mime->data(QStringLiteral("image/gif")).startsWith("GIF8"));
    TGIFPicture back;
    ASSERT_TRUE(Clipboard().AssignTo(back));
    expectFramesOfGif(back);
    TSkinGIFImage again;
    ASSERT_TRUE(Clipboard().AssignTo(again));
    expectSkinFrames(again);
}

TEST_F(GifQtClipboardTest, EmptyOrForeignClipboardIsRefused) {
    for (const bool withText : {false, true}) {
        QGuiApplication::clipboard()->clear();
        if (withText) QGuiApplication::clipboard()->setText(QStringLiteral("not a picture"));
        EXPECT_FALSE(Clipboard().AssignTo(gif_)) << withText;
        EXPECT_THROW(gif_.LoadFromClipboardFormat(GIFClipboardFormat(), TClipboardData{}), EInvalidGraphic);
        EXPECT_THROW(gif_.LoadFromClipboardFormat(CF_BITMAP, TClipboardData{}), EInvalidGraphic);
        EXPECT_EQ(gif_.Images().GetCount(), 2) << "the picture is left as it was";
    }
}

}  // namespace
}  // namespace zv
