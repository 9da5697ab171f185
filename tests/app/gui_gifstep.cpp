// Steps onto an animated GIF through the window's own keys, over the real preload worker and decode
// pipeline, offscreen: the picture left stays on view until the GIF's first frame is painted, from
// a GIF and from a JPEG alike, and the view is never hidden under the loading text meanwhile.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <chrono>
#include <string>

#include "platform/qt/guidispatcher.h"
#include "platform/system/threads.h"
#include "gui_fixture.h"
#include "testutil.h"
#include "viewer/ImagePreviewForm.h"
#include "viewer/globalUnit.h"
#include "viewer/mainfrm.h"
#include "qtestapp.h"

namespace zv {
namespace {

// The colour in the middle of the painted view: 'r', 'g', 'b', 'y' (the JPEG) or '?' (the window's
// background, an empty white canvas, anything else); 'h' while the view is hidden.
char shownColour(TVisomaMainForm& form) {
    if (form.rightImage->isHidden()) return 'h';
    const QImage view = form.rightImage->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor c = view.pixelColor(form.rightImage->width() / 2, form.rightImage->height() / 2);
    const auto hi = [](int v) { return v > 200; };
    const auto lo = [](int v) { return v < 60; };
    if (hi(c.red()) && lo(c.green()) && lo(c.blue())) return 'r';
    if (hi(c.green()) && lo(c.red()) && lo(c.blue())) return 'g';
    if (hi(c.blue()) && lo(c.red()) && lo(c.green())) return 'b';
    if (hi(c.red()) && hi(c.green()) && lo(c.blue())) return 'y';
    return '?';
}

class GifStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::OffscreenApp();
        InstallPreloadServices();
    }
    void TearDown() override { test::EndWindowTest(); }
    test::TempDir dir_;
};

TEST_F(GifStepTest, TheLastPictureStaysUntilTheGifsFirstFrameIsPainted) {
    ZV_REQUIRE_TOOL("convert");
    // Two animations of red, green and blue, 250 ms a frame, and a yellow photo after them.
    for (const char* name : {"a.gif", "b.gif"})
        ASSERT_EQ(test::RunTool({"convert", "-delay", "25", "-size", "60x40", "xc:red", "xc:lime", "xc:blue", "-loop",
                                 "0", dir_.file(name)}),
                  0);
    ASSERT_EQ(test::RunTool({"convert", "-size", "60x40", "xc:yellow", dir_.file("c.jpg")}), 0);
    TVisomaMainForm form;
    test::ShowPlainWindow(form);
    form.OpenFile(dir_.file("a.gif"));
    ASSERT_TRUE(test::pumpUntil([&] { return shownColour(form) == 'r'; }, 20000));
    // The worker has looked at the neighbours by now: it knows which of them are GIFs.
    test::pumpUntil([] { return false; }, 800);
    struct Step {
        const char* lands;
        const char* allowed;  // the colours of the picture left and of the one stepped onto
    } steps[] = {{"b.gif", "rgb"}, {"c.jpg", "rgby"}, {"a.gif", "rgby"}, {"b.gif", "rgb"}, {"a.gif", "rgb"}};
    for (const Step& s : steps) {
        if (std::string(s.lands) == "a.gif" && form.FileName == dir_.file("b.gif"))
            form.FormKeyDown(VK_LEFT, 0);
        else
            form.FormKeyDown(VK_RIGHT, 0);
        std::string seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
        while (std::chrono::steady_clock::now() < end) {
            seen.push_back(shownColour(form));
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            CheckSynchronizeWait(1);
        }
        EXPECT_EQ(form.FileName, dir_.file(s.lands));
        EXPECT_EQ(seen.find_first_not_of(s.allowed), std::string::npos) << s.lands << ": " << seen;
        EXPECT_NE(seen.back(), '?') << s.lands << ": " << seen;
    }
    form.close();
}

}  // namespace
}  // namespace zv
