// The slideshow's music: the exact command strings it sends through the command layer, over a
// backend that records what it is asked, from the first following picture to leaving the show.

#include <gtest/gtest.h>

#include "slidefakes.h"
#include "testutil.h"

namespace zv {
namespace {

using test::TFakeSource;
using test::TFakeTransition;
using test::TFakeWindow;
using test::TRecordingSlideServices;
using test::TTestClock;

struct RecordingBackend : TMciBackend {
    std::vector<std::string>* log = nullptr;
    bool openOk = true;
    // A play is heard as soon as it starts, as on a system that plays sound; else when heard().
    bool soundsAtOnce = true;
    bool Open(const std::string& f) override {
        log->push_back("backend open " + f);
        return openOk;
    }
    bool Play() override {
        if (soundsAtOnce && OnSounding) OnSounding();
        return true;
    }
    void Stop() override {}
    void SeekToStart() override {}
    std::string Mode() const override { return "playing"; }
};

// Records every command string, then hands it to the real layer.
struct RecordingDevice : TMciMusicDevice {
    using TMciMusicDevice::TMciMusicDevice;
    std::vector<std::string> sent;
    int32_t Open(const std::string& f, const std::string& rest) override {
        sent.push_back("open " + f + " | " + rest);
        return TMciMusicDevice::Open(f, rest);
    }
    int32_t Send(const std::string& c) override {
        sent.push_back(c);
        return TMciMusicDevice::Send(c);
    }
};

struct MusicRig {
    test::TempDir dir;
    std::vector<std::string> backendLog;
    RecordingBackend* backend = nullptr;
    bool openOk = true;
    bool soundsAtOnce = true;
    TMciLayer layer{[this] {
        auto b = std::make_unique<RecordingBackend>();
        b->log = &backendLog;
        b->openOk = openOk;
        b->soundsAtOnce = soundsAtOnce;
        backend = b.get();
        return b;
    }};
    RecordingDevice device{layer};
    TSlideMusic music{device};
    TTestClock clock;
    TFakeSource source{3, 0};
    TFakeTransition view;
    TFakeWindow window;
    std::unique_ptr<TSlideTimer> t1 = clock.NewTimer(), t2 = clock.NewTimer();
    std::vector<int32_t> counted;
    std::vector<std::string> logged;
    std::unique_ptr<TSlideShow> show;

    explicit MusicRig(std::vector<std::string> files) {
        for (const std::string& f : files) test::WriteFile(dir.file(f), "music");
        music.FindMusic(dir.path());
        auto s = std::make_shared<TRecordingSlideServices>(counted, logged);
        show = std::make_unique<TSlideShow>(source, view, window, *t1, *t2, &music, s);
        view.show = show.get();
    }
    void start() {
        const TSlidePicture current = test::PictureOf(0);
        show->Show(current.get());
        // The first following picture starts the music.
        view.Finish();
    }
};

TEST(SlideMusic, PlaysFromTheFirstFollowingPictureLoopsAfterAnEndAndSwitchesOffAndOn) {
    MusicRig rig({"Zal_music.mid", "Zal_music.mp3"});
    ASSERT_TRUE(rig.music.HasMusic);
    EXPECT_EQ(rig.music.MusicFile, rig.dir.file("Zal_music.mp3"));
    // Before the first following picture the button does nothing.
    EXPECT_FALSE(rig.window.enabled[TSlideButton::Music]);
    const TSlidePicture current = test::PictureOf(0);
    rig.show->Show(current.get());
    rig.show->MusicLabelClick();
    EXPECT_TRUE(rig.device.sent.empty());

    rig.view.Finish();
    EXPECT_EQ(rig.music.MusicState, 1);
    EXPECT_TRUE(rig.window.enabled[TSlideButton::Music]);
    EXPECT_EQ(rig.window.hints[TSlideButton::Music], "音乐暂停");
    // A later picture opens nothing again.
    rig.clock.Advance(2000);
    rig.view.Finish();

    rig.show->MusicLabelClick();
    EXPECT_EQ(rig.music.MusicState, 0);
    EXPECT_EQ(rig.window.hints[TSlideButton::Music], "音乐恢复");
    // The end notice of a stopped play starts nothing.
    rig.backend->OnEnd(TMciEnd::Played);
    rig.show->MusicLabelClick();
    EXPECT_EQ(rig.window.hints[TSlideButton::Music], "音乐暂停");
    // Played to its end: from the start again.
    rig.backend->OnEnd(TMciEnd::Played);
    rig.show->FormKeyDown(TSlideKey::Escape);

    const std::string file = rig.dir.file("Zal_music.mp3");
    EXPECT_EQ(rig.device.sent, (std::vector<std::string>{"open " + file + " | alias   mid", "play   mid   notify",
                                                         "stop   mid", "play   mid   notify", "seek   mid   to   start",
                                                         "play   mid   notify", "close   mid"}));
    EXPECT_EQ(rig.backendLog, (std::vector<std::string>{"backend open " + file}));
    EXPECT_EQ(rig.counted, (std::vector<int32_t>{1007, 1006}));
    EXPECT_FALSE(rig.layer.IsOpen("mid"));
}

TEST(SlideMusic, AFileThatCannotPlayDisablesTheButtonAndIsNeverRetried) {
    {
        MusicRig rig({"Zal_music.wma"});
        rig.openOk = false;
        rig.start();
        EXPECT_EQ(rig.music.MusicState, -1);
        EXPECT_FALSE(rig.window.enabled[TSlideButton::Music]);
        EXPECT_EQ(rig.window.hints[TSlideButton::Music], "音乐格式错误");
        rig.show->MusicLabelClick();
        EXPECT_EQ(rig.device.sent.size(), 1u) << "only the open was sent";
    }
    // Opened, but once it plays the backend finds it cannot decode it, or can play no sound: the
    // hint names the cause, and there is no restart loop.
    for (auto [end, hint] :
         {std::pair{TMciEnd::Unreadable, "音乐格式错误"}, std::pair{TMciEnd::NoSound, "无法播放声音"}}) {
        SCOPED_TRACE(hint);
        MusicRig rig({"Zal_music.mp3"});
        rig.start();
        ASSERT_EQ(rig.music.MusicState, 1);
        EXPECT_EQ(rig.window.frames[TSlideButton::Music], 0) << "sounding";
        rig.backend->OnEnd(end);
        EXPECT_EQ(rig.music.MusicState, -1);
        EXPECT_FALSE(rig.window.enabled[TSlideButton::Music]);
        EXPECT_EQ(rig.window.hints[TSlideButton::Music], hint);
        EXPECT_EQ(rig.window.frames[TSlideButton::Music], 3) << "switched off";
        rig.show->MusicLabelClick();
        EXPECT_EQ(rig.device.sent.size(), 2u) << "open and play, no rewind";
    }
    {
        // No music beside the program: nothing is sent, the button stays disabled without a hint.
        MusicRig rig({});
        EXPECT_FALSE(rig.music.HasMusic);
        rig.start();
        rig.show->MusicLabelClick();
        EXPECT_TRUE(rig.device.sent.empty());
        EXPECT_FALSE(rig.window.enabled[TSlideButton::Music]);
        EXPECT_EQ(rig.window.hints.count(TSlideButton::Music), 0u);
    }
}

// The button claims music only once it is heard: a play that fails for want of sound before that
// never shows the speaker sounding, and one heard late shows it from then on.
TEST(SlideMusic, TheButtonShowsMusicOnlyOnceItIsHeard) {
    for (const bool heard : {false, true}) {
        SCOPED_TRACE(heard ? "heard" : "never heard");
        MusicRig rig({"Zal_music.mp3"});
        rig.soundsAtOnce = false;
        rig.window.frames[TSlideButton::Music] = 3;
        rig.start();
        EXPECT_EQ(rig.music.MusicState, 1);
        EXPECT_FALSE(rig.window.enabled[TSlideButton::Music]);
        EXPECT_EQ(rig.window.frames[TSlideButton::Music], 3);
        EXPECT_EQ(rig.window.hints.count(TSlideButton::Music), 0u);
        if (heard) {
            rig.backend->OnSounding();
            EXPECT_TRUE(rig.window.enabled[TSlideButton::Music]);
            EXPECT_EQ(rig.window.frames[TSlideButton::Music], 0);
            EXPECT_EQ(rig.window.hints[TSlideButton::Music], "音乐暂停");
        } else {
            rig.backend->OnEnd(TMciEnd::NoSound);
            EXPECT_FALSE(rig.window.enabled[TSlideButton::Music]);
            EXPECT_EQ(rig.window.frames[TSlideButton::Music], 3);
            EXPECT_EQ(rig.window.hints[TSlideButton::Music], "无法播放声音");
            // A report that comes after the failure claims nothing.
            rig.backend->OnSounding();
            EXPECT_FALSE(rig.window.enabled[TSlideButton::Music]);
        }
    }
}

TEST(SlideMusic, APathWithQuotesAndBlanksReachesTheBackendAsItIs) {
    MusicRig rig({});
    const std::string odd = rig.dir.path() + "my \"best\" music  alias x.mp3";
    EXPECT_TRUE(rig.music.OpenMusic(odd));
    EXPECT_EQ(rig.backendLog, (std::vector<std::string>{"backend open " + odd}));
    EXPECT_TRUE(rig.layer.IsOpen("mid"));
}

}  // namespace
}  // namespace zv
