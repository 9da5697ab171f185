// The toolbar's painted pictures: every list has the frames the toolbar copies out of it, at the size
// the screen's pixel ratio asks for; a button's states are told apart; nothing is left blank.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qt/guidispatcher.h"
#include "viewer/toolbarArt.h"
#include "qtestapp.h"

namespace zv {
namespace {

// Called first in each test, so a test can run alone or in any order; repeated calls must
// therefore be harmless.
void ensureApp() {
    test::OffscreenApp();
}

// What one toolbar list must look like. Sizes are before scaling: 33 by 31 means 66 by 62 pixels
// at ratio 2.
struct ListCase {
    TToolbarArt which;
    const char* name;
    // The tests index Frames with the numbers in buttons, so those must stay below count.
    int width, height, count;
    // Frame numbers of each button's normal, hover and pressed states.
    std::vector<std::vector<int>> buttons;
};

// One table for all four tests, built on first use. Each inner list must start with the button's
// normal frame, which need not be the lowest number: the first Frame button rests at 1, hovers at
// 0 and is pressed at 5. ZoomB buttons have a fourth state, shown while their mode is active.
const std::vector<ListCase>& listCases() {
    static const std::vector<ListCase> cases = {
        {TToolbarArt::Zoom, "Zoom", 33, 31, 6, {{0, 1, 2}, {3, 4, 5}}},
        {TToolbarArt::ZoomB, "ZoomB", 33, 31, 8, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
        {TToolbarArt::GoFB, "GoFB", 33, 31, 6, {{0, 1, 2}, {3, 4, 5}}},
        {TToolbarArt::Rotate, "Rotate", 33, 31, 6, {{0, 1, 2}, {3, 4, 5}}},
        {TToolbarArt::Other, "Other", 33, 31, 6, {{0, 1, 2}, {3, 4, 5}}},
        {TToolbarArt::Frame, "Frame", 33, 31, 6, {{1, 0, 5}, {4, 3, 2}}},
        {TToolbarArt::Copy, "Copy", 33, 31, 3, {{0, 1, 2}}},
        {TToolbarArt::OpenZal, "OpenZal", 44, 44, 3, {{0, 1, 2}}},
        {TToolbarArt::FrameSet, "FrameSet", 11, 31, 3, {{0, 1, 2}}},
    };
    return cases;
}

// Only full alpha counts, so an image with nothing but translucent pixels is reported as blank, as
// is a null one.
bool hasOpaquePixel(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) == 255) return true;
    return false;
}

// Adding 0.5 before the cut to int rounds to the nearest pixel; a width of 11 at ratio 2 gives 22.
void expectShape(const QImage& img, int w, int h, double dpr, const std::string& what) {
    EXPECT_EQ(img.width(), int(w * dpr + 0.5)) << what;
    EXPECT_EQ(img.height(), int(h * dpr + 0.5)) << what;
    EXPECT_DOUBLE_EQ(img.devicePixelRatio(), dpr) << what;
    EXPECT_TRUE(hasOpaquePixel(img)) << what << " is blank";
}

TEST(ToolbarArt, ListsHaveTheirFramesAtEachPixelRatio) {
    ensureApp();
    for (double dpr : {1.0, 2.0}) {
        for (const ListCase& c : listCases()) {
            const std::string what = std::string(c.name) + " at " + std::to_string(dpr);
            const TImageList list = ToolbarImageList(c.which, dpr);
            EXPECT_EQ(list.Width, c.width) << what;
            EXPECT_EQ(list.Height, c.height) << what;
            // This has to stop the test, because the loop below would read past the end of a
            // shorter list.
            ASSERT_EQ(int(list.Frames.size()), c.count) << what;
            for (int i = 0; i < c.count; ++i)
                expectShape(list.Frames[i], c.width, c.height, dpr, what + " frame " + std::to_string(i));
        }
        expectShape(ToolbarBackground(dpr), 591, 57, dpr, "background");
        expectShape(ToolbarSeparator(dpr), 2, 25, dpr, "separator");
        expectShape(OpenZalMenuIcon(dpr), 16, 16, dpr, "menu icon");
    }
}

TEST(ToolbarArt, EachButtonsStatesDiffer) {
    ensureApp();
    for (double dpr : {1.0, 2.0}) {
        for (const ListCase& c : listCases()) {
            const TImageList list = ToolbarImageList(c.which, dpr);
            ASSERT_EQ(int(list.Frames.size()), c.count) << c.name;
            // Compares each pair of states within one button once: three pairs for three states,
            // six for four. Frames of different buttons are not compared here.
            for (const auto& states : c.buttons)
                for (size_t a = 0; a < states.size(); ++a)
                    for (size_t b = a + 1; b < states.size(); ++b)
                        EXPECT_NE(list.Frames[states[a]], list.Frames[states[b]])
                            << c.name << " frames " << states[a] << " and " << states[b] << " at " << dpr;
        }
        // The theme-frame button shows whether the frame is on before the mouse comes near it.
        const TImageList frame = ToolbarImageList(TToolbarArt::Frame, dpr);
        // Frames 1 and 4 are the normal frames of two different groups, so the loop above never
        // compares them.
        EXPECT_NE(frame.Frames[1], frame.Frames[4]) << "frame on and off at " << dpr;
    }
}

TEST(ToolbarArt, ListsForAWindowPaintHoverAndPressLaterWithTheSamePixels) {
    ensureApp();
    for (double dpr : {1.0, 2.0}) {
        for (const ListCase& c : listCases()) {
            const std::string what = std::string(c.name) + " at " + std::to_string(dpr);
            TImageList first = ToolbarImageList(c.which, dpr, TToolbarFrames::FirstShown);
            const TImageList whole = ToolbarImageList(c.which, dpr);
            ASSERT_EQ(first.Frames.size(), whole.Frames.size()) << what;
            for (const auto& states : c.buttons) EXPECT_FALSE(first.Frames[states[0]].isNull()) << what << " normal";
            int later = 0;
            for (size_t i = 0; i < whole.Frames.size(); ++i) {
                // Counted before Frame(i) is called, so the count shows what the list held when it
                // was built.
                later += first.Frames[i].isNull() ? 1 : 0;
                EXPECT_EQ(first.Frame(i), whole.Frames[i]) << what << " frame " << i;
            }
            // Without this check, a list that ignored FirstShown and painted everything would
            // still pass the comparisons above.
            EXPECT_GT(later, 0) << what << ": every frame was painted at once";
        }
    }
}

TEST(ToolbarArt, BackgroundIsOpaqueAndButtonsAreTransparentAroundTheGlyph) {
    ensureApp();
    // The strip is laid over the window and must cover it; a button's normal frame lets the strip
    // show through its corners.
    const QImage bg = ToolbarBackground(2.0);
    // Every seventh pixel each way is a sample of the strip; the assertion stops at the first hole
    // instead of reporting thousands.
    for (int y = 0; y < bg.height(); y += 7)
        for (int x = 0; x < bg.width(); x += 7) ASSERT_EQ(qAlpha(bg.pixel(x, y)), 255) << x << "," << y;
    for (const ListCase& c : listCases()) {
        const QImage normal = ToolbarImageList(c.which, 1.0).Frames[c.buttons[0][0]];
        EXPECT_EQ(qAlpha(normal.pixel(0, 0)), 0) << c.name;
        EXPECT_EQ(normal.format(), QImage::Format_ARGB32_Premultiplied) << c.name;
    }
}

}  // namespace
}  // namespace zv
