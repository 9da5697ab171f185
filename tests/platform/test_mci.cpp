// The multimedia command layer through a recording backend: the slideshow's exact command strings,
// the notices, and a path with quotes and blanks that reaches the backend untouched.

#include <gtest/gtest.h>

#include <tuple>

#include "platform/system/mci.h"

namespace zv {
namespace {

// Logs each command it is given and plays nothing. The log belongs to the test, so it can still be
// read after the layer has closed the device.
struct Recording : TMciBackend {
    // With opens false, Open is still logged but reports failure, as for a file that cannot be
    // played.
    explicit Recording(std::vector<std::string>& log, bool opens = true) : log_(log), opens_(opens) {}
    bool Open(const std::string& f) override {
        log_.push_back("open " + f);
        return opens_;
    }
    bool Play() override {
        log_.push_back("play");
        playing_ = true;
        return true;
    }
    void Stop() override {
        log_.push_back("stop");
        playing_ = false;
    }
    void SeekToStart() override { log_.push_back("seek"); }
    // Only Play and Stop change the answer; an end reported through OnEnd leaves it as it was. The
    // query itself is not logged.
    std::string Mode() const override { return playing_ ? "playing" : "stopped"; }
    std::vector<std::string>& log_;
    bool opens_;
    bool playing_ = false;
};

TEST(Mci, TheSlideshowsCommandsReachTheBackend) {
    std::vector<std::string> log;
    Recording* dev = nullptr;
    TMciLayer mci([&] {
        auto r = std::make_unique<Recording>(log);
        // The layer gets the ownership; dev is only borrowed, to let the test report ends of play,
        // and must not be used after the close.
        dev = r.get();
        return r;
    });
    std::vector<std::tuple<std::string, int32_t, int32_t>> notices;
    mci.OnNotify = [&](const std::string& a, int32_t f, int32_t e) { notices.push_back({a, f, e}); };
    const std::string path = "/tmp/my \"music\"  alias   x.mp3";
    // The path travels apart from the command words, so the word alias and the blanks inside it
    // are not parsed.
    EXPECT_EQ(mci.Open(path, "  alias   mid"), 0);
    // The refusal comes before a backend is opened: the log below holds a single open.
    EXPECT_EQ(mci.Open(path, "alias mid"), MCIERR_DUPLICATE_ALIAS);
    EXPECT_EQ(mci.SendString("play   mid   notify"), 0);
    std::string mode;
    EXPECT_EQ(mci.SendString("status   mid   mode", &mode), 0);
    EXPECT_EQ(mode, "playing");
    // The end of the play is reported once.
    dev->OnEnd(TMciEnd::Played);
    // The first end used up the notify request of the play, so this one adds no notice.
    dev->OnEnd(TMciEnd::Played);
    EXPECT_EQ(mci.SendString("seek   mid   to   start"), 0);
    EXPECT_EQ(mci.SendString("play   mid   notify"), 0);
    // Stopping while a notice is still due delivers it as aborted, the second entry below.
    EXPECT_EQ(mci.SendString("stop   mid"), 0);
    dev->OnEnd(TMciEnd::Unreadable);  // after the stop: no second notice
    // A failure says why: the file, or the sound.
    EXPECT_EQ(mci.SendString("play   mid   notify"), 0);
    dev->OnEnd(TMciEnd::Unreadable);
    EXPECT_EQ(mci.SendString("play   mid   notify"), 0);
    dev->OnEnd(TMciEnd::NoSound);
    // Closing also stops the backend, which gives the last stop in the log, and adds no fifth
    // notice.
    EXPECT_EQ(mci.SendString("close   mid"), 0);
    EXPECT_FALSE(mci.IsOpen("mid"));
    EXPECT_EQ(log, (std::vector<std::string>{"open " + path, "play", "seek", "play", "stop", "play", "play", "stop"}));
    EXPECT_EQ(notices, (std::vector<std::tuple<std::string, int32_t, int32_t>>{
                           {"mid", MCI_NOTIFY_SUCCESSFUL, 0},
                           {"mid", MCI_NOTIFY_ABORTED, 0},
                           {"mid", MCI_NOTIFY_FAILURE, MCIERR_FILE_UNREADABLE},
                           {"mid", MCI_NOTIFY_FAILURE, MCIERR_NO_SOUND}}));
    EXPECT_EQ(mci.SendString("play   mid   notify"), MCIERR_INVALID_DEVICE_NAME);
}

TEST(Mci, BadCommandsAndUnplayableFilesFail) {
    std::vector<std::string> log;
    TMciLayer refusing([&] { return std::make_unique<Recording>(log, false); });
    EXPECT_EQ(refusing.Open("/x.wma", "alias mid"), MCIERR_CANNOT_LOAD_DRIVER);
    // A failed open must not leave the alias taken.
    EXPECT_FALSE(refusing.IsOpen("mid"));
    TMciLayer mci([&] { return std::make_unique<Recording>(log); });
    // The name alone is not enough; the word alias has to come before it.
    EXPECT_EQ(mci.Open("/x.mid", "mid"), MCIERR_UNRECOGNIZED_COMMAND);
    ASSERT_EQ(mci.Open("/x.mid", "alias mid"), 0);
    EXPECT_EQ(mci.SendString(""), MCIERR_UNRECOGNIZED_COMMAND);
    // The alias is open here, so the error is about the verb. In the next line the verb is known
    // and the alias is not, which gives a different error.
    EXPECT_EQ(mci.SendString("rewind mid"), MCIERR_UNRECOGNIZED_COMMAND);
    EXPECT_EQ(mci.SendString("play other"), MCIERR_INVALID_DEVICE_NAME);
    // Case is ignored in both the verb and the alias.
    EXPECT_EQ(mci.SendString("PLAY MID"), 0);
}

}  // namespace
}  // namespace zv
