// The PNG object, the GIF picture and the frame-skin GIF codec on the clipboard, over an in-memory clipboard: what
// they put there, and what they load back.

#include <gtest/gtest.h>

#include "formats/SkinGIF.h"
#include "formats/GIFPicture.h"
#include "formats/pngpicture.h"
#include "platform/classes/exceptions.h"
#include "platform/system/threads.h"
#include "test_gif_support.h"
#include "testutil.h"
#include "platform/classes/bytereader.h"

namespace zv {
namespace {

// Sends pictures through Clipboard() to a clipboard held in memory and back. SetUp installs the
// backend and TearDown takes it away, so the tests can look behind Clipboard() at what was stored
// (Contents), how many updates were made (Changes), and can make it refuse data (Refuse). Assign
// puts a picture there and AssignTo loads one, answering false when nothing suits, whereas
// LoadFromClipboardFormat called directly raises an exception. googletest builds a new fixture for
// each test, so no contents carry over.
class PictureClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMainThread();
        // memory_ is created with the fixture, before SetUp runs, so it is ready here although it
        // is declared further down.
        SetClipboardBackend(memory_);
    }
    void TearDown() override { SetClipboardBackend(nullptr); }
    std::shared_ptr<TMemoryClipboard> memory_ = std::make_shared<TMemoryClipboard>();
};

TEST_F(PictureClipboardTest, PngGoesOverWhiteAndComesBackOpaque) {
    // An RGBA image: opaque red, fully transparent, half transparent black.
    TBitmap rgba(3, 1, TPixelFormat::pf32bit);
    uint8_t* p = rgba.ScanLine(0);
    // The bytes of a pixel run blue, green, red, alpha. The transparent pixel is green underneath,
    // so ignoring its alpha would show at once.
    const uint8_t pixels[12] = {0, 0, 255, 255, 0, 255, 0, 0, 0, 0, 0, 128};
    std::copy(pixels, pixels + 12, p);
    TPNGPicture png;
    png.AssignHandle(rgba, false, 0);
    // Mode 2 confirms that the alpha values were taken over. After the round trip the mode is 0,
    // because the bitmap on the clipboard carries no transparency.
    ASSERT_EQ(png.GetTransparencyMode(), 2);
    Clipboard().Assign(png);
    ASSERT_TRUE(memory_->Contents.Bitmap);
    const TBitmap& shown = *memory_->Contents.Bitmap;
    EXPECT_EQ(shown.GetPixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(shown.GetPixel(1, 0), RGB(255, 255, 255)) << "transparent pixels show the white bitmap";
    // The sum is 32640, and 32640 / 256 = 127.5 is cut to 127.
    EXPECT_EQ(shown.GetPixel(2, 0), RGB(127, 127, 127)) << "(0 * 128 + 255 + 127 * 255) div 256";
    // The PNG leaves no block of its own beside the bitmap, so the alpha cannot come back.
    EXPECT_TRUE(memory_->Contents.Data.empty());

    TPNGPicture back;
    ASSERT_TRUE(Clipboard().AssignTo(back));
    EXPECT_EQ(back.Width(), 3);
    EXPECT_EQ(back.GetTransparencyMode(), 0);
    EXPECT_EQ(back.GetPixel(2, 0), RGB(127, 127, 127));

    Clipboard().Clear();
    EXPECT_FALSE(Clipboard().AssignTo(back)) << "an empty clipboard leaves the picture";
    EXPECT_EQ(back.Width(), 3);
    // A format the picture does not read is an error when asked for directly, unlike the false
    // that AssignTo gives.
    EXPECT_THROW(back.LoadFromClipboardFormat(RegisterClipboardFormat("GIF Image"), TClipboardData{}), EInvalidGraphic);
}

TEST_F(PictureClipboardTest, SkinGifPutsItsFileBesideFrameZero) {
    if (!test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    test::TempDir dir;
    const std::string file = dir.file("two.gif");
    // The frames differ in colour, so red or blue tells which one is looked at.
    ASSERT_EQ(test::RunTool({"convert", "-size", "5x4", "xc:red", "-size", "5x4", "xc:blue", file}), 0);
    const std::vector<uint8_t> bytes = test::ReadFile(file);
    TSkinGIFImage gif;
    gif.LoadFromFile(file);
    ASSERT_EQ(gif.Count(), 2);
    Clipboard().Assign(gif);
    ASSERT_TRUE(memory_->Contents.Bitmap);
    EXPECT_EQ(memory_->Contents.Bitmap->GetPixel(2, 2), RGB(255, 0, 0)) << "frame 0 is the bitmap";
    ASSERT_EQ(memory_->Contents.Data.count(SkinGifClipboardFormat()), 1u);
    // The block is a four byte length, low byte first, followed by the GIF file. The length leaves
    // out its own four bytes.
    const std::vector<uint8_t>& block = memory_->Contents.Data[SkinGifClipboardFormat()];
    ASSERT_GT(block.size(), 4u);
    EXPECT_EQ(LoadLE32(block.data()), block.size() - 4);
    EXPECT_EQ(std::string(block.begin() + 4, block.begin() + 7), "GIF");
    // Two separate updates would leave a moment with only one of the formats present.
    EXPECT_EQ(memory_->Changes, 1) << "bitmap and GIF went on in one step";

    // Read back through the GIF block: both frames, frame 0 showing the clipboard's bitmap.
    TSkinGIFImage back;
    ASSERT_TRUE(Clipboard().AssignTo(back));
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.FrameIndex, 0);
    // The bitmap on the clipboard is red, so a blue second frame can only have come out of the GIF
    // block.
    EXPECT_EQ(back.Frames(1).GetBitmap().GetPixel(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(back.Frames(0).GetBitmap().GetPixel(0, 0), RGB(255, 0, 0));

    // A frame made from a bitmap has no compressed data yet: only the bitmap goes.
    TSkinGIFImage made;
    made.Assign(test::NoiseBitmap(6, 5, TPixelFormat::pf8bit, 3));
    Clipboard().Assign(made);
    EXPECT_TRUE(memory_->Contents.Data.empty());
    TSkinGIFImage fromBitmap;
    ASSERT_TRUE(Clipboard().AssignTo(fromBitmap));
    ASSERT_EQ(fromBitmap.Count(), 1);
    EXPECT_EQ(fromBitmap.Width(), 6);

    TSkinGIFImage none;
    // The clipboard still holds the bitmap of the previous step. It has to be cleared first, or
    // the check for no bitmap would say nothing about the empty image.
    Clipboard().Clear();
    Clipboard().Assign(none);
    EXPECT_EQ(memory_->Contents.Bitmap, nullptr) << "an image without frames puts nothing";
}

TEST_F(PictureClipboardTest, DamagedGifBlocksRaiseOrLoadWhatTheyHold) {
    TClipboardData block;
    block.Bytes = {200, 0, 0, 0, 'G', 'I', 'F'};  // a size the block does not hold
    Clipboard().SetData(SkinGifClipboardFormat(), block);
    TSkinGIFImage gif;
    TClipboardData none;
    // The damaged block is on the clipboard and the arguments are empty, so the load has to fetch
    // it by itself. The length claims 200 bytes where 3 follow.
    EXPECT_THROW(gif.LoadFromClipboardFormat(CF_BITMAP, none), EReadError);
    // Two bytes are fewer than the length field itself, so the read fails before any GIF data.
    block.Bytes = {1, 0};
    Clipboard().SetData(SkinGifClipboardFormat(), block);
    EXPECT_THROW(gif.LoadFromClipboardFormat(CF_BITMAP, none), EReadError);
}

// Two frames: a full one and a smaller one at (1, 1), each with a graphic control block.
giftest::Bytes TwoFrameGif() {
    using namespace giftest;
    // A graphic control block applies to the image after it, so each Gce stands before its Frame.
    // The patterns must fill their frames exactly, 6 * 4 = 24 and 3 * 2 = 6 pixels, and the
    // semicolon ends the file.
    return Cat({Header(6, 4),
                Gce(0, 10),
                Frame(0, 0, 6, 4, Pattern(24, 4)),
                Gce(1, 20, 3),
                Frame(1, 1, 3, 2, Pattern(6, 4, 5)),
                {';'}});
}

// The counts are compared first because the loop indexes both pictures by the wanted count. A
// mismatch there ends only this helper, and the calling test goes on. Each frame must have a
// graphic control block, since Delay is read through the pointer without a check.
void ExpectSameFrames(const TGIFPicture& got, const TGIFPicture& want) {
    ASSERT_EQ(got.Images().GetCount(), want.Images().GetCount());
    EXPECT_EQ(got.Width(), want.Width());
    for (int32_t i = 0; i < want.Images().GetCount(); ++i) {
        const TGIFSubImage& g = got.Images().GetImage(i);
        const TGIFSubImage& w = want.Images().GetImage(i);
        for (int v = 1; v <= 4; ++v) EXPECT_EQ(g.GetDescriptorValue(v), w.GetDescriptorValue(v)) << i;
        EXPECT_EQ(giftest::FramePixels(g), giftest::FramePixels(w)) << i;
        EXPECT_EQ(g.GraphicControlExtension()->Delay, w.GraphicControlExtension()->Delay) << i;
    }
}

TEST_F(PictureClipboardTest, GifGoesWithEveryFrameAndComesBackWhole) {
    TGIFPicture gif;
    giftest::LoadBytes(gif, TwoFrameGif());
    ASSERT_EQ(gif.Images().GetCount(), 2);
    Clipboard().Assign(gif);
    EXPECT_EQ(memory_->Changes, 1) << "bitmap and GIF went on in one step";
    ASSERT_TRUE(memory_->Contents.Bitmap);
    EXPECT_EQ(memory_->Contents.Bitmap->Width(), 6);
    // (5, 3) lies outside the second frame, which covers columns 1 to 3 and rows 1 to 2.
    EXPECT_EQ(memory_->Contents.Bitmap->GetPixel(5, 3), gif.GetBitmap()->GetPixel(5, 3));
    ASSERT_EQ(memory_->Contents.Data.count(GIFClipboardFormat()), 1u);
    // A copy and not a reference, because the block is used again below and must not depend on
    // what the clipboard holds by then.
    const std::vector<uint8_t> block = memory_->Contents.Data[GIFClipboardFormat()];
    EXPECT_EQ(std::string(block.begin(), block.begin() + 3), "GIF") << "the block is a GIF file";
    // Both codecs share this format although only one puts a length in front, so a reader has to
    // tell the two layouts apart by their first bytes.
    EXPECT_EQ(GIFClipboardFormat(), SkinGifClipboardFormat()) << "one registered format of that name";

    TGIFPicture back;
    ASSERT_TRUE(Clipboard().AssignTo(back)) << "the GIF is read before the bitmap";
    ExpectSameFrames(back, gif);

    // The frame-skin codec's block (its size in front of the file) reads as well.
    std::vector<uint8_t> sized = {uint8_t(block.size()), uint8_t(block.size() >> 8), 0, 0};
    // The length in front has just its two low bytes filled in, which is right while the file
    // stays below 65536 bytes.
    sized.insert(sized.end(), block.begin(), block.end());
    TClipboardData skin;
    skin.Bytes = sized;
    TGIFPicture fromSkin;
    fromSkin.LoadFromClipboardFormat(GIFClipboardFormat(), skin);
    ExpectSameFrames(fromSkin, gif);

    // A clipboard with a bitmap alone gives one converted frame.
    TClipboardData shown;
    shown.Bitmap = std::make_shared<TBitmap>(test::NoiseBitmap(5, 3, TPixelFormat::pf8bit, 9));
    Clipboard().SetData(CF_BITMAP, shown);
    TGIFPicture fromBitmap;
    ASSERT_TRUE(Clipboard().AssignTo(fromBitmap));
    // One frame and not two shows that the earlier GIF block no longer takes part.
    ASSERT_EQ(fromBitmap.Images().GetCount(), 1);
    // 5 x 3 pixels have at most 15 colours, so they fit a GIF palette and the conversion can be
    // compared exactly.
    EXPECT_EQ(giftest::FrameColor(fromBitmap.Images().GetImage(0), 4, 2), shown.Bitmap->GetPixel(4, 2));
}

TEST_F(PictureClipboardTest, GifRefusesEmptyAndForeignClipboards) {
    TGIFPicture gif;
    giftest::LoadBytes(gif, TwoFrameGif());
    Clipboard().Clear();
    EXPECT_FALSE(Clipboard().AssignTo(gif));
    const TClipboardData none;
    EXPECT_THROW(gif.LoadFromClipboardFormat(GIFClipboardFormat(), none), EInvalidGraphic);
    // The format is one the picture reads, but the data holds no bitmap, and that is refused as
    // well.
    EXPECT_THROW(gif.LoadFromClipboardFormat(CF_BITMAP, none), EInvalidGraphic);
    TClipboardData text;
    text.Bytes = {'G', 'I', 'F'};
    const TClipboardFormat foreign = RegisterClipboardFormat("Rich Text Format");
    // The bytes spell GIF under another format's number. The choice goes by the format and not by
    // the content, so they are not tried.
    Clipboard().SetData(foreign, text);
    EXPECT_FALSE(Clipboard().AssignTo(gif));
    EXPECT_THROW(gif.LoadFromClipboardFormat(foreign, text), EInvalidGraphic);
    EXPECT_EQ(gif.Images().GetCount(), 2) << "a refused load changes nothing";

    // An empty picture puts nothing; a desktop that refuses the GIF is an error, not silence.
    TGIFPicture empty;
    // Earlier steps have already changed the clipboard, so the count is compared with its value
    // here and not with zero.
    const int32_t before = memory_->Changes;
    Clipboard().Assign(empty);
    EXPECT_EQ(memory_->Changes, before);
    // Refusal is switched on only after the empty picture, which must not reach the backend. It
    // needs no reset, as memory_ ends with this test.
    memory_->Refuse = true;
    EXPECT_THROW(Clipboard().Assign(gif), EClipboardError);
    TClipboardFormat format = 0;
    TClipboardData data;
    try {
        // Called directly, the save must raise the same kind of error as Assign did, and here its
        // text is checked too.
        gif.SaveToClipboardFormat(format, data);
        ADD_FAILURE() << "a refused GIF raised nothing";
    } catch (const EClipboardError& e) {
        EXPECT_STREQ(e.what(), "Failed to store GIF on clipboard");
    }
}

}  // namespace
}  // namespace zv
