// What the window says when it is started on something other than a picture, offscreen: a folder
// (with or without its trailing slash) opens its first picture, an empty folder and a missing file
// say so in the status text, and a valid picture beyond the pixel budget says it is too large,
// with its size, instead of blaming the format.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QApplication>
#include <QLabel>
#include <string>
#include <vector>

#include "platform/classes/sysutils.h"
#include "platform/system/cmdline.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/cannotView.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"

namespace zv {
namespace {

void put32(std::vector<uint8_t>& d, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// A valid white-on-nothing 1-bit grey PNG of w by h: every row is a filter byte and zero bits,
// which deflate to a small file however large the picture is.
std::vector<uint8_t> blankPng(uint32_t w, uint32_t h) {
    const std::vector<uint8_t> row(1 + (w + 7) / 8, 0);
    std::vector<uint8_t> idat;
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> buf(1 << 16);
    for (uint32_t y = 0; y < h; ++y) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            rc = deflate(&z, flush);
            idat.insert(idat.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", {});
    return png;
}

class OpeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::OffscreenApp();
        test::WriteFile(dir_.file("b.png"), "x");
        test::WriteFile(dir_.file("A.jpg"), "x");
        test::WriteFile(dir_.file("notes.txt"), "x");
    }
    void TearDown() override {
        form_.reset();
        SetCommandLine(0, nullptr);
        Viewer().FileList.reset();
        Viewer().ImageCache.Clear();
    }
    // The window started as `zalvisoma arg`.
    void start(const std::string& arg) {
        const char* argv[] = {"zalvisoma", arg.c_str()};
        SetCommandLine(2, argv);
        form_ = std::make_unique<TVisomaMainForm>();
        form_->resize(640, 480);
        form_->show();
        QApplication::processEvents();
    }
    std::string status() const { return form_->LoadLabel->isHidden() ? "" : form_->LoadLabel->text().toStdString(); }

    test::TempDir dir_, empty_;
    std::unique_ptr<TVisomaMainForm> form_;
};

TEST_F(OpeningTest, AFolderOpensItsFirstPicture) {
    std::string folder = dir_.path();
    ASSERT_EQ(folder.back(), '/');
    for (const std::string& arg : {folder.substr(0, folder.size() - 1), folder}) {
        start(arg);
        EXPECT_EQ(form_->FileName, dir_.file("A.jpg")) << arg;
        EXPECT_EQ(form_->windowTitle().toStdString(), std::string("A.jpg - ") + kAppTitle) << arg;
        ASSERT_TRUE(Viewer().FileList) << arg;
        EXPECT_EQ(Viewer().FileList->Folder, folder) << arg;
        EXPECT_EQ(Viewer().FileList->GetCurrentIndex(), 0) << arg;
        EXPECT_EQ(status(), LoadingText) << arg;
        form_.reset();
    }
    // A folder without pictures says so; nothing is current.
    start(empty_.path());
    EXPECT_EQ(form_->FileName, "");
    EXPECT_EQ(status(), CannotViewEmptyFolderText + "\n" + empty_.path());
    EXPECT_EQ(form_->windowTitle().toStdString(), kAppTitle);
}

// As the program starts its window: the back buffer is prepared before the window shows, which
// leaves the command line's picture to be opened once the map request is out, in the same start.
TEST_F(OpeningTest, AStartedProgramOpensItsPictureOnceTheWindowIsOut) {
    const std::string picture = dir_.file("A.jpg");
    const char* argv[] = {"zalvisoma", picture.c_str()};
    SetCommandLine(2, argv);
    form_ = std::make_unique<TVisomaMainForm>();
    form_->PrepareBackingStore();
    form_->showMaximized();
    EXPECT_EQ(form_->FileName, "");
    form_->PrepareFirstPaint();
    EXPECT_EQ(form_->FileName, picture);
    ASSERT_TRUE(Viewer().FileList);
    EXPECT_EQ(Viewer().FileList->GetCurrentIndex(), 0);
    QApplication::processEvents();
    // Opened once: a second showing of the window opens nothing again.
    form_->hide();
    form_->show();
    form_->PrepareFirstPaint();
    EXPECT_EQ(Viewer().FileList->GetCurrentIndex(), 0);
    EXPECT_EQ(form_->FileName, picture);
}

TEST_F(OpeningTest, AMissingFileSaysItIsMissing) {
    for (const char* name : {"gone.jpg", "gone.txt", "Gone Photo.JPG"}) {
        start(dir_.file(name));
        // Not another picture of the folder: nothing is current and the status names the file.
        EXPECT_EQ(form_->FileName, "") << name;
        EXPECT_EQ(status(), CannotViewMissingText + "\n" + dir_.file(name)) << name;
        EXPECT_TRUE(form_->rightImage->isHidden()) << name;
        form_.reset();
    }
    // While a picture is shown, opening a missing one keeps the caption and the list.
    start(dir_.file("b.png"));
    const QString caption = form_->windowTitle();
    form_->OpenFile(dir_.file("vanished.png"));
    EXPECT_EQ(form_->FileName, dir_.file("b.png"));
    EXPECT_EQ(form_->windowTitle(), caption);
    EXPECT_EQ(status(), CannotViewMissingText + "\n" + dir_.file("vanished.png"));
}

TEST_F(OpeningTest, APictureBeyondThePixelBudgetSaysItIsTooLarge) {
    const std::string big = dir_.file("huge.png");
    test::WriteFile(big, blankPng(30000, 30000));
    test::WriteFile(dir_.file("small.png"), blankPng(300, 200));
    test::WriteFile(dir_.file("broken.png"), std::string("\x89PNG\r\n\x1A\n broken", 16));
    // The decode refuses it without allocating it, and the reason is its size, not its format.
    bool full = true;
    EXPECT_EQ(LoadImageFile(big, full), nullptr);
    EXPECT_EQ(CannotViewText(big), TooLargeText(30000, 30000));
    EXPECT_EQ(TooLargeText(30000, 30000), "无法查看图片，图片太大（30000 × 30000 像素），超出了可以显示的大小。");
    EXPECT_EQ(CannotViewText(dir_.file("small.png")), CannotViewFormatText);
    EXPECT_EQ(CannotViewText(dir_.file("broken.png")), CannotViewFormatText);
    EXPECT_EQ(CannotViewText(dir_.file("nothing.png")), CannotViewFormatText);

    // The window's failure displays say the same.
    start(big);
    TFormPreviewDisplay display;
    display.Bind(form_.get());
    display.ShowLoadError();
    EXPECT_EQ(status(), TooLargeText(30000, 30000));
    display.ShowFailed(dir_.file("broken.png"));
    EXPECT_EQ(status(), CannotViewFormatText);
    display.ShowFailed(big);
    EXPECT_EQ(status(), TooLargeText(30000, 30000));
}

}  // namespace
}  // namespace zv
