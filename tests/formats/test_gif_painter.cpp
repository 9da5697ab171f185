// The animation painter: timing with a clock of the test's own, loop counts, disposal methods
// against ImageMagick's coalesced frames, stop and restart, and failures inside a painter. The
// test thread is the GUI thread: it pumps the synchronized calls of the painters.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/graphics/stretch.h"
#include "test_gif_support.h"

using namespace zv;
using namespace zv::giftest;

namespace {

// Time moves only when the painter waits; every timed wait is recorded and ends at once.
class FakeClock : public TGIFPainterClock {
public:
    uint32_t Now() override { return now_.load(); }
    bool Wait(TEvent* wake, int32_t ms) override {
        if (ms < 0) {
            if (wake) wake->WaitFor(-1);
            return true;
        }
        {
            std::lock_guard<std::mutex> lk(m_);
            waits_.push_back(ms);
        }
        if (wake && wake->WaitFor(0) == TWaitResult::wrSignaled) return true;
        now_ += uint32_t(ms);
        return false;
    }
    std::vector<int32_t> Waits() {
        std::lock_guard<std::mutex> lk(m_);
        return waits_;
    }

private:
    std::atomic<uint32_t> now_{5000};
    std::mutex m_;
    std::vector<int32_t> waits_;
};

// Serves the painters' calls until done() or a few seconds have passed.
bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        CheckSynchronizeWait(10);
    }
    return true;
}

Bytes Loop(uint16_t count) {
    Bytes b = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1};
    put16(b, count);
    b.push_back(0);
    return b;
}

// Two frames with the given delays, optionally with a loop extension in front.
Bytes TwoFrames(uint16_t d0, uint16_t d1, int loops = -1) {
    return Cat({Header(4, 2), loops >= 0 ? Loop(uint16_t(loops)) : Bytes{}, Gce(1, d0),
                Frame(0, 0, 4, 2, Pattern(8, 4)), Gce(1, d1), Frame(0, 0, 4, 2, Pattern(8, 4, 1)), Bytes{';'}});
}

struct Player {
    // The picture goes first when the player goes: its destructor stops the painters that use
    // the clock.
    FakeClock clock;
    TBitmap target{4, 2, TPixelFormat::pf24bit};
    TGIFPicture gif;
    std::atomic<int> frames{0}, loops{0}, ends{0};
    int stopAfter = 1 << 30;
    explicit Player(const Bytes& file) {
        LoadBytes(gif, file);
        gif.PainterClock = &clock;
        gif.OnAfterFrame = [this](TGIFPainter& p) {
            if (++frames >= stopAfter) p.Stop();
        };
        gif.OnLoop = [this](TGIFPainter&) { ++loops; };
        gif.OnAnimationEnd = [this](TGIFPainter&) { ++ends; };
    }
    void Draw() { gif.Draw(target.Canvas(), Rect(0, 0, target.Width(), target.Height())); }
    bool PumpUntilGone() {
        return PumpUntil([this] { return gif.PainterCount() == 0; });
    }
};

}  // namespace

TEST(GIFPainter, DelaysAreTwelveMillisecondsPerUnit) {
    struct Case {
        uint16_t d0, d1;
        int speed;
        std::vector<int32_t> waits;
    };
    // Delay 0 plays as the default 10 units, 1 as the minimum 3.
    const std::vector<Case> cases = {
        {0, 1, 100, {120, 36, 120, 36}},
        {0, 1, 200, {60, 18, 60, 18}},
        {7, 25, 100, {84, 300, 84, 300}},
        {2000, 4, 50, {48000, 96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Player p(TwoFrames(c.d0, c.d1, 0));
        p.gif.SpeedPercent = c.speed;
        p.stopAfter = int(c.waits.size()) + 1;
        p.Draw();
        ASSERT_TRUE(p.PumpUntilGone());
        std::vector<int32_t> waits = p.clock.Waits();
        waits.resize(std::min(waits.size(), c.waits.size()));
        EXPECT_EQ(waits, c.waits);
    }
}

TEST(GIFPainter, SpeedZeroWaitsUntilStopped) {
    Player p(TwoFrames(5, 5, 0));
    p.gif.SpeedPercent = 0;
    p.Draw();
    ASSERT_TRUE(PumpUntil([&] { return p.frames.load() >= 1; }));
    // The painter now waits without end after its first frame.
    for (int i = 0; i < 5; ++i) CheckSynchronizeWait(5);
    EXPECT_EQ(p.frames.load(), 1);
    EXPECT_EQ(p.gif.PainterCount(), 1);
    p.gif.StopPainters();
    EXPECT_EQ(p.gif.PainterCount(), 0);
    EXPECT_EQ(p.gif.ScreenPainter(), nullptr);
    p.gif.RestartPainters();  // nothing left to resume
    EXPECT_EQ(p.gif.PainterCount(), 0);
    EXPECT_EQ(p.ends.load(), 0);  // a stopped painter fires no more events
}

TEST(GIFPainter, LoopCounts) {
    {
        // Count 3: three passes, then the painter ends by itself.
        Player p(TwoFrames(1, 1, 3));
        p.Draw();
        ASSERT_TRUE(p.PumpUntilGone());
        EXPECT_EQ(p.frames.load(), 6);
        EXPECT_EQ(p.loops.load(), 2);
        EXPECT_EQ(p.ends.load(), 1);
    }
    {
        // No loop extension: one pass.
        Player p(TwoFrames(1, 1));
        p.Draw();
        ASSERT_TRUE(p.PumpUntilGone());
        EXPECT_EQ(p.frames.load(), 2);
    }
    {
        // Count 0 loops for ever in a threaded painter...
        Player p(TwoFrames(1, 1, 0));
        p.stopAfter = 9;
        p.Draw();
        ASSERT_TRUE(p.PumpUntilGone());
        EXPECT_EQ(p.frames.load(), 9);
        EXPECT_EQ(p.ends.load(), 0);
    }
    {
        // ...and plays once in a painter without thread, which runs inside Draw.
        Player p(TwoFrames(0, 2000, 0));
        p.gif.SetPaintOptions(TGIFPaintOptions(p.gif.PaintOptions() & ~poThreaded));
        p.Draw();
        EXPECT_EQ(p.frames.load(), 2);
        EXPECT_EQ(p.ends.load(), 1);
        EXPECT_EQ(p.gif.PainterCount(), 0);
        // The first frame waits the start delay of 1 unit, the second the default 10 units, in
        // slices of at most 100 ms between which the painter serves the queue.
        EXPECT_EQ(p.clock.Waits(), (std::vector<int32_t>{12, 100, 20}));
    }
    {
        // poLoopForever plays on whatever the file says.
        Player p(TwoFrames(1, 1, 2));
        p.gif.SetPaintOptions(TGIFPaintOptions(p.gif.PaintOptions() | poLoopForever));
        p.stopAfter = 11;
        p.Draw();
        ASSERT_TRUE(p.PumpUntilGone());
        EXPECT_EQ(p.frames.load(), 11);
    }
}

TEST(GIFPainter, OneScreenPainterPerTarget) {
    Player p(TwoFrames(5, 5, 0));
    p.Draw();
    TGIFPainter* first = p.gif.ScreenPainter();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->FirstShown());
    p.Draw();  // the animation already plays into the whole-image bitmap
    EXPECT_EQ(p.gif.ScreenPainter(), first);
    EXPECT_EQ(p.gif.PainterCount(), 1);
    // Painting straight onto the canvas: the same rectangle keeps the painter, another replaces it.
    p.gif.SetPaintOptions(TGIFPaintOptions(p.gif.PaintOptions() | poPaintOnCanvas));
    EXPECT_EQ(p.gif.PainterCount(), 0);
    p.Draw();
    TGIFPainter* onCanvas = p.gif.ScreenPainter();
    ASSERT_NE(onCanvas, nullptr);
    p.Draw();
    EXPECT_EQ(p.gif.ScreenPainter(), onCanvas);
    p.gif.Draw(p.target.Canvas(), Rect(0, 0, 2, 2));
    ASSERT_TRUE(PumpUntil([&] { return p.gif.PainterCount() == 1; }));
    EXPECT_NE(p.gif.ScreenPainter(), nullptr);
    EXPECT_EQ(p.gif.ScreenPainter()->Rect(), Rect(0, 0, 2, 2));
    p.gif.StopPainters();
    EXPECT_EQ(p.gif.PainterCount(), 0);
    // Drawing again starts a new painter; destroying the image while it plays stops it.
    auto later = std::make_unique<Player>(TwoFrames(5, 5, 0));
    later->Draw();
    EXPECT_EQ(later->gif.PainterCount(), 1);
    later.reset();
}

TEST(GIFPainter, ExceptionsEndThePainterAndAreReported) {
    Player p(TwoFrames(2, 2, 0));
    std::vector<std::string> notices;
    std::vector<const void*> senders;
    p.gif.OnNotice = [&](const void* sender, int32_t severity, const std::string& m) {
        EXPECT_EQ(severity, 1);
        notices.push_back(m);
        senders.push_back(sender);
    };
    std::atomic<int> calls{0};
    p.gif.OnBeforeFrame = [&](TGIFPainter&) {
        if (++calls == 3) throw EInvalidGraphicOperation("frame handler failed");
    };
    p.Draw();
    TGIFPainter* painter = p.gif.ScreenPainter();
    ASSERT_TRUE(p.PumpUntilGone());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "frame handler failed");
    EXPECT_EQ(senders[0], painter);
    EXPECT_EQ(p.frames.load(), 2);
    EXPECT_EQ(p.ends.load(), 0);
}

TEST(GIFPainter, MeaninglessDisposalIsNotDrawn) {
    // Background disposal puts the painter on its buffers; a disposal value of 5 is not drawn.
    const Bytes file = Cat({Header(4, 2), Loop(0), Gce(2, 3), Frame(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Gce(5, 3),
                            Frame(0, 0, 4, 2, std::vector<uint8_t>(8, 2)), Bytes{';'}});
    Player p(file);
    std::vector<TColor> seen;
    p.gif.OnAfterFrame = [&](TGIFPainter& painter) {
        seen.push_back(p.gif.GetBitmap()->GetPixel(1, 1));
        if (seen.size() == 3) painter.Stop();
    };
    p.Draw();
    ASSERT_TRUE(p.PumpUntilGone());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], RGB(40, 235, 7));
    EXPECT_EQ(seen[1], RGB(40, 235, 7));
    EXPECT_EQ(seen[2], RGB(40, 235, 7));
}

TEST(GIFPainter, AFrameWithoutPixelsDrawsNothingAndTheAnimationGoesOn) {
    // Frame 1 is 0 x 0: the picture of frame 0 stays for frame 1's own delay, and frame 2 follows,
    // pass after pass; with background disposal the painter composes on its buffers.
    for (const int disposal : {1, 2}) {
        SCOPED_TRACE(disposal);
        Bytes empty = Descriptor(0, 0, 0, 0);
        const Bytes none = LzwEncode({}, 2);
        empty.insert(empty.end(), none.begin(), none.end());
        const Bytes file =
            Cat({Header(4, 2), Loop(0), Gce(1, 5), Frame(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Gce(disposal, 7),
                 empty, Gce(1, 9), Frame(0, 0, 4, 2, std::vector<uint8_t>(8, 2)), Bytes{';'}});
        Player p(file);
        ASSERT_EQ(p.gif.Images().GetCount(), 3);
        std::vector<int32_t> shown;
        std::vector<TColor> seen;
        p.gif.OnAfterFrame = [&](TGIFPainter& painter) {
            shown.push_back(painter.FrameIndex);
            seen.push_back(p.gif.GetBitmap()->GetPixel(1, 1));
            if (shown.size() == 6) painter.Stop();
        };
        p.Draw();
        ASSERT_TRUE(p.PumpUntilGone());
        EXPECT_EQ(shown, (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
        const TColor c1 = RGB(40, 235, 7), c2 = RGB(80, 215, 14);
        EXPECT_EQ(seen, (std::vector<TColor>{c1, c1, c2, c1, c1, c2}));
        // Each wait is the delay of the frame before it, the empty one's included.
        std::vector<int32_t> waits = p.clock.Waits();
        waits.resize(std::min<size_t>(waits.size(), 5));
        EXPECT_EQ(waits, (std::vector<int32_t>{60, 84, 108, 60, 84}));
    }
}

TEST(GIFPainter, ComposedFramesMatchImageMagickCoalesce) {
    ZV_REQUIRE_TOOL("gifbuild");
    ZV_REQUIRE_TOOL("convert");
    const char* description = R"(screen width 8
screen height 6
screen colors 4
screen background 0

screen map
	rgb 255 000 000 is a
	rgb 000 255 000 is b
	rgb 000 000 255 is c
	rgb 255 255 255 is d
end

netscape loop 0

graphics control
	disposal mode 1
	delay 4
	transparent index 3
end

image # 1
image left 0
image top 0
image bits 8 by 6
abcdabcd
bcdabcda
cdabcdab
dabcdabc
abcdabcd
bbbbbbbb

graphics control
	disposal mode 2
	delay 4
	transparent index -1
end

image # 2
image left 2
image top 1
image bits 4 by 3
cccc
cbbc
cccc

graphics control
	disposal mode 3
	delay 4
	transparent index 0
end

image # 3
image left 1
image top 2
image bits 5 by 3
abbba
bdadb
abbba

graphics control
	disposal mode 1
	delay 4
	transparent index -1
end

image # 4
image left 0
image top 0
image bits 3 by 3
ddd
dad
ddd

graphics control
	disposal mode 3
	delay 4
	transparent index -1
end

image # 5
image left 5
image top 3
image bits 3 by 3
aaa
aba
aaa

graphics control
	disposal mode 1
	delay 4
	transparent index -1
end

image # 6
image left 4
image top 0
image bits 2 by 2
cc
cc
)";
    test::TempDir dir;
    test::WriteFile(dir.file("d.txt"), std::string(description));
    ASSERT_EQ(test::RunTool({"gifbuild", dir.file("d.txt")}, dir.file("d.gif")), 0);
    ASSERT_EQ(test::RunTool({"convert", dir.file("d.gif"), "-coalesce", dir.file("c-%d.pam")}), 0);

    const TColor paper = RGB(255, 0, 255);
    TGIFPicture gif;
    gif.LoadFromFile(dir.file("d.gif"));
    ASSERT_EQ(gif.Images().GetCount(), 6);
    FakeClock clock;
    gif.PainterClock = &clock;
    std::vector<TBitmap> shots;
    gif.OnAfterFrame = [&](TGIFPainter& p) {
        TBitmap copy;
        copy.Assign(*gif.GetBitmap());
        shots.push_back(std::move(copy));
        if (shots.size() == 6) p.Stop();
    };
    TBitmap target = TBitmap(8, 6, TPixelFormat::pf24bit);
    target.Canvas().Brush.Color = paper;
    target.Canvas().FillRect(Rect(0, 0, 8, 6));
    gif.Draw(target.Canvas(), Rect(0, 0, 8, 6));
    ASSERT_TRUE(PumpUntil([&] { return gif.PainterCount() == 0; }));
    ASSERT_EQ(shots.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        TBitmap ref;
        ASSERT_TRUE(test::ReadPnm(dir.file("c-" + std::to_string(i) + ".pam"), ref)) << i;
        ASSERT_EQ(ref.Width(), 8);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const TColor want = ref.GetAlpha(x, y) == 0 ? paper : ref.GetPixel(x, y);
                ASSERT_EQ(shots[size_t(i)].GetPixel(x, y), want) << "frame " << i << " at " << x << "," << y;
            }
    }
    // The window shows what the painter composed.
    EXPECT_EQ(target.GetPixel(4, 0), shots[0].GetPixel(4, 0));
}

// Drawn reduced, every frame is the composed frame reduced: pieces stretched one by one onto
// rectangles of their own would round their edges each their own way, leaving seams and columns
// of earlier frames that the composed picture no longer holds.
TEST(GIFPainter, ReducedFramesAreTheComposedFramesReduced) {
    // Frame 0 is the whole background; frames 1 and 2 are opaque 120 by 20 pieces at +36+10 and
    // +45+10, each with a band of colour 1 in its columns 9 to 109.
    std::vector<uint8_t> piece(120 * 20, 2);
    for (int y = 0; y < 20; ++y)
        for (int x = 9; x <= 109; ++x) piece[size_t(y * 120 + x)] = 1;
    const Bytes file =
        Cat({Header(200, 40), Loop(0), Gce(1, 3), Frame(0, 0, 200, 40, std::vector<uint8_t>(8000, 0)), Gce(1, 3),
             Frame(36, 10, 120, 20, piece), Gce(1, 3), Frame(45, 10, 120, 20, piece), Bytes{';'}});
    // The frames as the target shows them after each one.
    auto play = [&](int32_t w, int32_t h) {
        Player p(file);
        // Drawn on the target itself, as the window's view has it drawn.
        p.gif.SetPaintOptions(TGIFPaintOptions(p.gif.PaintOptions() | poPaintOnCanvas));
        TBitmap target(w, h, TPixelFormat::pf24bit);
        std::vector<TBitmap> shots;
        p.gif.OnAfterFrame = [&](TGIFPainter& painter) {
            TBitmap copy;
            copy.Assign(target);
            shots.push_back(std::move(copy));
            if (shots.size() == 3) painter.Stop();
        };
        p.gif.Draw(target.Canvas(), Rect(0, 0, w, h));
        EXPECT_TRUE(p.PumpUntilGone());
        return shots;
    };
    const std::vector<TBitmap> own = play(200, 40);
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[1].GetPixel(50, 20), RGB(40, 235, 7));   // frame 1's band
    EXPECT_EQ(own[2].GetPixel(50, 20), RGB(80, 215, 14));  // frame 2's own colour over it
    const struct { int32_t w, h; } sizes[] = {{180, 36}, {133, 27}, {91, 40}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.w);
        const std::vector<TBitmap> reduced = play(size.w, size.h);
        ASSERT_EQ(reduced.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            TBitmap want(size.w, size.h, TPixelFormat::pf24bit);
            StretchBlt(want, Rect(0, 0, size.w, size.h), own[i], Rect(0, 0, 200, 40), COLORONCOLOR);
            for (int32_t y = 0; y < size.h; ++y)
                for (int32_t x = 0; x < size.w; ++x)
                    ASSERT_EQ(reduced[i].GetPixel(x, y), want.GetPixel(x, y))
                        << "frame " << i << " at " << x << "," << y;
        }
    }
}
