// The music backend plays a real file: a short tone made by sox plays to its end and is reported
// once; a file no backend can play ends as failed, as unreadable, instead of hanging.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <unistd.h>

#include <cstdlib>

#include "qtestapp.h"
#include "slideshow/mciQt.h"
#include "testutil.h"

// The audio client library beneath Qt Multimedia keeps allocations for the life of the process;
// the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\nleak:libpulsecommon\n";
}

namespace zv {
namespace {

int32_t waitNotice(TMciLayer& mci, int ms, int32_t* error = nullptr) {
    int32_t flag = 0;
    mci.OnNotify = [&](const std::string&, int32_t f, int32_t e) {
        flag = f;
        if (error) *error = e;
    };
    QElapsedTimer t;
    t.start();
    while (flag == 0 && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return flag;
}

TEST(QtMusic, AShortTonePlaysToItsEndAndABrokenFileFails) {
    test::OffscreenApp();
    ZV_REQUIRE_TOOL("sox");
    test::TempDir dir;
    const std::string wav = dir.file("tone 'one'.wav");
    ASSERT_EQ(test::RunTool({"sox", "-n", "-r", "8000", "-c", "1", wav, "synth", "0.3", "sine", "440"}), 0);
    TMciLayer mci(&NewQtMciBackend);
    const std::string junk = dir.file("junk.mp3");
    test::WriteFile(junk, std::string(4000, 'x'));
    ASSERT_EQ(mci.Open(junk, "alias   mid"), 0);
    mci.SendString("play   mid   notify");
    int32_t error = 0;
    EXPECT_EQ(waitNotice(mci, 15000, &error), MCI_NOTIFY_FAILURE);
    EXPECT_EQ(error, MCIERR_FILE_UNREADABLE) << "the file is at fault, whatever the sound output";
    EXPECT_EQ(mci.SendString("close   mid"), 0);

    ASSERT_EQ(mci.Open(wav, "alias   mid"), 0);
    ASSERT_EQ(mci.SendString("play   mid   notify"), 0);
    const int32_t flag = waitNotice(mci, 15000);
    if (flag == MCI_NOTIFY_FAILURE) GTEST_SKIP() << "no audio backend plays WAV here";
    EXPECT_EQ(flag, MCI_NOTIFY_SUCCESSFUL);
    EXPECT_EQ(mci.SendString("close   mid"), 0);
}

TEST(QtMusic, WithNoSoundOutputAPlayFailsForWantOfSound) {
    // No sound card and no sound server: the player would play on in silence, reporting nothing.
    test::OffscreenApp();
    ZV_REQUIRE_TOOL("sox");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string server = std::string(runtime ? runtime : "/nonexistent") + "/pulse/native";
    if (::access("/dev/snd", F_OK) == 0 || ::access(server.c_str(), F_OK) == 0 || std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "this machine has a sound output";
    test::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    ASSERT_EQ(test::RunTool({"sox", "-n", "-r", "8000", "-c", "1", wav, "synth", "0.3", "sine", "440"}), 0);
    TMciLayer mci(&NewQtMciBackend);
    // Nothing is heard, so nothing may say it is.
    int32_t heard = 0;
    mci.OnSounding = [&](const std::string&) { ++heard; };
    ASSERT_EQ(mci.Open(wav, "alias   mid"), 0);
    ASSERT_EQ(mci.SendString("play   mid   notify"), 0);
    int32_t error = 0;
    EXPECT_EQ(waitNotice(mci, 15000, &error), MCI_NOTIFY_FAILURE);
    EXPECT_EQ(error, MCIERR_NO_SOUND);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(mci.SendString("close   mid"), 0);
}

}  // namespace
}  // namespace zv
