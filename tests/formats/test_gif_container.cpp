// One damaged GIF container, three readers: the engine's reader, the animated GIF picture and the
// frame-skin GIF picture each read the same bytes with the same decode limits, and each names the
// same fault (the reason and the byte where its structure starts) on its decode context, whatever
// else it does with the file. Then the decode limits of a caller's context reach the frame-skin
// decoding and the ICC and annotation readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/GIFPicture.h"
#include "formats/SkinGIF.h"
#include "imageio/giffilter.h"
#include "imageio/gifcontainer.h"
#include "imageio/giflzw.h"
#include "imageio/ioparams.h"
#include "imageio/pxicc.h"
#include "imageio/pxmeta.h"
#include "platform/classes/streams.h"
#include "test_gif_support.h"

namespace zv {
namespace {

using namespace giftest;

// What a reader said of a file: the failure on its context, and the frames it took.
struct Verdict {
    std::string Reason;
    int64_t Position = -1;
    int32_t Frames = 0;
};

// The engine reads every frame in turn, as the dispatcher's frame composition does, on one context.
Verdict engineVerdict(const Bytes& file, const TDecodeLimits& limits) {
    TDecodeContext context(limits);
    Verdict v;
    for (int32_t index = 0;; ++index) {
        TBytesStream s(file.data(), int64_t(file.size()));
        bool aborted = false;
        TPXProgressRecord progress(aborted, context);
        TPXBitmap bitmap;
        TIOParamsVals params;
        params.GifLzwDecoder = GifLzwDecode;
        params.GifImageIndex = index;
        std::unique_ptr<TPXMask> mask;
        int32_t frames = 0;
        GIFReadStream(s, bitmap, frames, params, progress, mask, TPXReadOptions{});
        if (aborted || index + 1 >= frames) {
            v.Frames = aborted ? index : frames;
            break;
        }
    }
    v.Reason = context.Failure.Reason;
    v.Position = context.Failure.Position;
    return v;
}

// The animated picture with every frame's pixels asked for.
Verdict pictureVerdict(const Bytes& file, const TDecodeLimits& limits) {
    TGIFPicture gif;
    gif.Context.Limits = limits;
    TBytesStream s(file.data(), int64_t(file.size()));
    try {
        gif.LoadFromStream(s);
        for (int32_t i = 0; i < gif.Images().GetCount(); ++i) FramePixels(gif.Images().GetImage(i));
    } catch (const Exception&) {
        // Refusing the file is this picture's answer; the verdict is on its context.
    }
    return {gif.Context.Failure.Reason, gif.Context.Failure.Position, gif.Images().GetCount()};
}

// The frame-skin picture with every frame decoded.
Verdict skinVerdict(const Bytes& file, const TDecodeLimits& limits) {
    TSkinGIFImage gif;
    gif.Context.Limits = limits;
    TBytesStream s(file.data(), int64_t(file.size()));
    int32_t decoded = 0;
    try {
        gif.LoadFromStream(s);
        for (; decoded < gif.Count(); ++decoded) gif.Frames(decoded).GetBitmap();
    } catch (const Exception&) {
        // As above.
    }
    return {gif.Context.Failure.Reason, gif.Context.Failure.Position, decoded};
}

Bytes framePixels(int n) {
    return Pattern(n, 4, 3);
}

// Image data of an 8 x 8 frame in sub-blocks of 10 bytes.
Bytes smallBlocks() {
    return LzwEncode(framePixels(64), 2, true, 10);
}

struct Case {
    const char* Name;
    Bytes File;
    std::string Reason;  // empty: no fault
    int64_t Position;
    TDecodeLimits Limits;
    int32_t Frames;  // the frames every reader takes, or -1 when the readers part ways
};

TDecodeLimits frameCap(int64_t pixels) {
    TDecodeLimits l;
    l.MaxGifFramePixels = pixels;
    return l;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    const Bytes header = Header(8, 8);  // 13 bytes and 4 colours: frames start at byte 25
    const size_t at = header.size();
    const Bytes trailer = {';'};

    out.push_back({"whole", Cat({header, Gce(0, 5), Frame(0, 0, 8, 8, framePixels(64)), trailer}), "", -1, {}, 1});

    // The image data cut inside their second sub-block: the length byte of that block is named.
    {
        Bytes f = Cat({header, Descriptor(0, 0, 8, 8), smallBlocks()});
        const size_t data = at + 10;  // the code size byte
        const size_t second = data + 1 + 11;
        f.resize(second + 5);
        out.push_back({"image data cut in a sub-block", f, std::string(kGifSubBlocksCut), int64_t(second), {}, -1});
    }
    // The image data end where a length byte belongs: the end of the file is named.
    {
        Bytes f = Cat({header, Descriptor(0, 0, 8, 8), smallBlocks()});
        f.resize(f.size() - 1);  // the terminator
        out.push_back({"image data without terminator", f, std::string(kGifSubBlocksCut), int64_t(f.size()), {}, -1});
    }
    // A comment whose sub-block runs past the end of the file.
    {
        Bytes f = Cat({header, Frame(0, 0, 8, 8, framePixels(64)), {0x21, 0xFE, 40, 'a', 'b', 'c'}});
        const int64_t length = int64_t(f.size()) - 4;
        out.push_back({"comment cut in a sub-block", f, std::string(kGifSubBlocksCut), length, {}, -1});
    }
    // A frame beyond the logical screen is no fault: every reader takes it.
    out.push_back({"descriptor past the screen",
                   Cat({Header(4, 4), Frame(2, 3, 8, 8, framePixels(64)), trailer}),
                   "",
                   -1,
                   {},
                   1});
    // A graphic control extension whose block size says 5 bytes: the size byte is named.
    {
        const Bytes gce = {0x21, 0xF9, 5, 0, 5, 0, 0, 9, 0};
        const Bytes f = Cat({header, gce, Frame(0, 0, 8, 8, framePixels(64)), trailer});
        out.push_back(
            {"bad graphic control length", f, "graphic control extension of 5 bytes", int64_t(at + 2), {}, -1});
    }
    // The same before the second frame, which the engine reads only when that frame is asked for.
    {
        const Bytes gce = {0x21, 0xF9, 3, 0, 5, 0, 0};
        const Bytes first = Frame(0, 0, 8, 8, framePixels(64));
        const Bytes f = Cat({header, first, gce, Frame(0, 0, 8, 8, framePixels(64)), trailer});
        out.push_back({"bad graphic control length before frame 2",
                       f,
                       "graphic control extension of 3 bytes",
                       int64_t(at + first.size() + 2),
                       {},
                       -1});
    }
    // A global colour table of which the file holds nothing.
    out.push_back({"global table cut to nothing",
                   Bytes(header.begin(), header.begin() + 13),
                   std::string(kGifColorTableCut),
                   13,
                   {},
                   0});
    // A local colour table of which the file holds nothing.
    out.push_back({"local table cut to nothing",
                   Cat({header, Descriptor(0, 0, 8, 8, 0x81)}),
                   std::string(kGifColorTableCut),
                   int64_t(at + 10),
                   {},
                   -1});
    // A descriptor the file cuts short.
    out.push_back(
        {"descriptor cut", Cat({header, Bytes{',', 0, 0, 0}}), std::string(kGifDescriptorCut), int64_t(at), {}, -1});
    // Frames beyond the frame limit the caller set: the first such frame's separator is named.
    {
        const Bytes small = Frame(0, 0, 4, 4, framePixels(16));
        const Bytes f = Cat({header, small, Frame(0, 0, 8, 8, framePixels(64)), trailer});
        out.push_back({"second frame beyond the frame limit", f, "frame of 8 x 8 pixels beyond the frame limit",
                       int64_t(at + small.size()), frameCap(32), -1});
        out.push_back({"every frame within a frame limit", f, "", -1, frameCap(64), 2});
    }
    return out;
}

TEST(GifContainer, OneDamagedFileGetsOneVerdictFromEveryReader) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.Name);
        const Verdict engine = engineVerdict(c.File, c.Limits);
        const Verdict picture = pictureVerdict(c.File, c.Limits);
        const Verdict skin = skinVerdict(c.File, c.Limits);
        EXPECT_EQ(engine.Reason, c.Reason);
        EXPECT_EQ(engine.Position, c.Position);
        EXPECT_EQ(picture.Reason, c.Reason);
        EXPECT_EQ(picture.Position, c.Position);
        EXPECT_EQ(skin.Reason, c.Reason);
        EXPECT_EQ(skin.Position, c.Position);
        if (c.Frames >= 0) {
            EXPECT_EQ(engine.Frames, c.Frames);
            EXPECT_EQ(picture.Frames, c.Frames);
            EXPECT_EQ(skin.Frames, c.Frames);
        }
    }
}

TEST(GifContainer, SkinFramesAreDecodedWithinTheCallersLimits) {
    const Bytes header = Header(8, 8), first = Frame(0, 0, 4, 4, framePixels(16));
    const Bytes file = Cat({header, first, Frame(0, 0, 8, 8, framePixels(64)), Bytes{';'}});
    {
        TSkinGIFImage gif;
        TBytesStream s(file.data(), int64_t(file.size()));
        gif.LoadFromStream(s);
        ASSERT_EQ(gif.Count(), 2);
        EXPECT_EQ(gif.Frames(1).GetBitmap().Width(), 8);
        EXPECT_FALSE(gif.Context.Failed());
    }
    for (const bool budget : {false, true}) {
        SCOPED_TRACE(budget ? "pixel budget" : "frame limit");
        TSkinGIFImage gif;
        (budget ? gif.Context.Limits.PixelBudget : gif.Context.Limits.MaxGifFramePixels) = 63;
        TBytesStream s(file.data(), int64_t(file.size()));
        gif.LoadFromStream(s);  // frame 0 has 16 pixels
        ASSERT_EQ(gif.Count(), 2);
        EXPECT_THROW(gif.Frames(1).GetBitmap(), EOutOfMemory);
        EXPECT_EQ(gif.Context.Failure.Reason, "frame of 8 x 8 pixels beyond the frame limit");
        EXPECT_EQ(gif.Context.Failure.Position, int64_t(header.size() + first.size()));
    }
}

// A profile of 128 header bytes, a tag table and the tags: a copyright text and a description.
std::vector<uint8_t> profile(const std::string& copyright, const std::string& description) {
    std::vector<uint8_t> p(128, 0);
    const auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) p.push_back(uint8_t(v >> s));
    };
    const uint32_t tags = 128 + 4 + 2 * 12;
    const uint32_t cprtSize = uint32_t(8 + copyright.size() + 1), descSize = uint32_t(12 + description.size() + 1);
    put32(2);
    for (const char c : std::string("cprt")) p.push_back(uint8_t(c));
    put32(tags);
    put32(cprtSize);
    for (const char c : std::string("desc")) p.push_back(uint8_t(c));
    put32(tags + cprtSize);
    put32(descSize);
    const std::string cprt = std::string("text\0\0\0\0", 8) + copyright + '\0';
    p.insert(p.end(), cprt.begin(), cprt.end());
    const std::string desc = std::string("desc\0\0\0\0\0\0\0\0", 12) + description + '\0';
    p.insert(p.end(), desc.begin(), desc.end());
    return p;
}

TEST(IccProfile, TextsAreReadWithinTheCallersLimits) {
    const std::string longText(60, 'd');
    const std::vector<uint8_t> icc = profile("(c) us", longText);
    {
        TPXICC p;
        TDecodeContext context;
        p.LoadFromBuffer(icc.data(), int64_t(icc.size()), &context);
        EXPECT_EQ(p.Copyright, "(c) us");
        EXPECT_EQ(p.Description, longText);
        EXPECT_FALSE(context.Failed());
    }
    {
        // Texts of 40 bytes or more are not read: the description goes, the copyright stays.
        TDecodeLimits limits;
        limits.MaxIccText = 40;
        TDecodeContext context(limits);
        TPXICC p;
        p.LoadFromBuffer(icc.data(), int64_t(icc.size()), &context);
        EXPECT_EQ(p.Copyright, "(c) us");
        EXPECT_EQ(p.Description, "");
        EXPECT_EQ(context.Failure.Reason, "ICC text tag of 73 bytes beyond the text limit");
        EXPECT_EQ(context.Failure.Position, 128 + 4 + 24 + 15);
        EXPECT_EQ(p.RawLength(), int64_t(icc.size()));
    }
    {
        TDecodeLimits limits;
        limits.MaxIccTags = 1;
        TDecodeContext context(limits);
        TPXICC p;
        p.LoadFromBuffer(icc.data(), int64_t(icc.size()), &context);
        EXPECT_EQ(p.Copyright, "");
        EXPECT_EQ(p.Description, "");
        EXPECT_EQ(context.Failure.Text(), "ICC tag table of 2 tags beyond the limit at byte 128");
    }
}

TEST(Annotations, PointsAreReadWithinTheCallersLimits) {
    TPXImagingAnnot a(nullptr);
    auto line = std::make_unique<TPXImagingObject>();
    line->SetMarkType(3);
    line->Points = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    a.Objects.push_back(std::move(line));
    const std::vector<uint8_t> block = a.SaveToBuffer();

    TPXImagingAnnot whole(nullptr);
    TDecodeContext defaults;
    whole.LoadFromBuffer(block.data(), int64_t(block.size()), &defaults);
    ASSERT_EQ(whole.Objects.size(), 1u);
    EXPECT_EQ(whole.Objects[0]->PointCount(), 4);
    EXPECT_FALSE(defaults.Failed());

    TDecodeLimits limits;
    limits.MaxAnnotationPoints = 3;
    TDecodeContext context(limits);
    TPXImagingAnnot capped(nullptr);
    capped.LoadFromBuffer(block.data(), int64_t(block.size()), &context);
    ASSERT_EQ(capped.Objects.size(), 1u);
    EXPECT_EQ(capped.Objects[0]->Points, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(context.Failure.Reason, "annotation of 4 points beyond the limit");
    EXPECT_GT(context.Failure.Position, 8);
}

}  // namespace
}  // namespace zv
