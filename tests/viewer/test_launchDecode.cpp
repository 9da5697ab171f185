#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "platform/classes/exceptions.h"
#include "testutil.h"
#include "viewer/globalUnit.h"
#include "viewer/launchDecode.h"

using namespace zv;
using zv::test::RunShell;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

class LaunchDecode : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_TOOL("cjpeg");
        GetScreenSize(oldW_, oldH_);
        ResetLaunchDecodeForTesting();
        // 640 by 480: a 200 by 200 screen takes it at half size, a 1000 by 1000 one whole.
        jpg_ = dir_.file("a.jpg");
        ASSERT_EQ(RunShell("pamgradient red blue green white 640 480 | pamtopnm | cjpeg > " + jpg_), 0);
    }
    void TearDown() override {
        ResetLaunchDecodeForTesting();
        SetScreenSize(oldW_, oldH_);
    }
    static TScreenGuess guess(int32_t w, int32_t h) {
        return [w, h](int32_t& gw, int32_t& gh) {
            gw = w;
            gh = h;
            return true;
        };
    }
    // What the worker decodes for the screen set now.
    std::unique_ptr<TBitmap> ownDecode(const std::string& file, bool& full) {
        return DecodeStillImage(file, DecodeRoadType(file), true, full);
    }
    static bool samePixels(const TBitmap& a, const TBitmap& b) {
        if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
        for (int32_t y = 0; y < a.Height(); ++y)
            if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0) return false;
        return true;
    }
    TempDir dir_;
    std::string jpg_;
    int32_t oldW_ = 0, oldH_ = 0;
};

}  // namespace

// The picture handed over is the one the worker would have decoded, for a guess and for the screen
// set later alike, and a guess that asks for another scale than the screen set is not used.
TEST_F(LaunchDecode, TakenOnlyWhenTheScaleHolds) {
    struct Case {
        const char* what;
        bool guessed;
        int32_t guessW, guessH;  // the screen guessed at the start
        int32_t setW, setH;      // the screen the program sets then
        bool taken;
    } cases[] = {
        {"guess right", true, 200, 200, 200, 200, true},
        {"guess of another size, same scale", true, 220, 210, 200, 200, true},
        {"guess of another scale", true, 1000, 1000, 200, 200, false},
        {"no guess: the screen set", false, 0, 0, 200, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLaunchDecodeForTesting();
        SetScreenSize(1920, 1080);
        StartLaunchDecode(jpg_, c.guessed ? guess(c.guessW, c.guessH) : TScreenGuess());
        SetScreenSize(c.setW, c.setH);
        LaunchScreenKnown();
        bool full = true, taken = false;
        std::unique_ptr<TBitmap> early = TakeLaunchDecode(jpg_, full, taken);
        EXPECT_EQ(taken, c.taken);
        if (!taken) continue;
        bool ownFull = true;
        const std::unique_ptr<TBitmap> own = ownDecode(jpg_, ownFull);
        ASSERT_TRUE(early && own);
        EXPECT_EQ(early->Width(), 320);
        EXPECT_TRUE(samePixels(*early, *own));
        EXPECT_EQ(full, ownFull);
        // One take per run: a second request decodes for itself.
        EXPECT_FALSE(TakeLaunchDecode(jpg_, full, taken));
        EXPECT_FALSE(taken);
    }
}

// A file rewritten while it was decoded, a request for another file, a kind of file the launch
// does not decode and a name that is no file all leave the decode to the worker.
TEST_F(LaunchDecode, LeftToTheWorker) {
    const std::string bmp = dir_.file("b.bmp");
    ASSERT_EQ(RunShell("pamgradient red blue green white 64 48 | pamtopnm | ppmtobmp > " + bmp), 0);
    const std::string other = dir_.file("c.jpg");
    ASSERT_EQ(RunShell("cp " + jpg_ + " " + other), 0);
    SetScreenSize(200, 200);
    // The guess is asked for after the file was looked at and before it is read.
    const std::string rewrite = "pamgradient red red red red 640 480 | pamtopnm | cjpeg > " + jpg_;
    const TScreenGuess rewriting = [&rewrite](int32_t& w, int32_t& h) {
        w = h = 200;
        return RunShell(rewrite) == 0;
    };
    struct Case {
        const char* what;
        std::string started, requested;
        TScreenGuess guess;
    } cases[] = {
        {"rewritten", jpg_, jpg_, rewriting},
        {"another file", other, jpg_, guess(200, 200)},
        {"no JPEG or PNG", bmp, bmp, guess(200, 200)},
        {"no file", dir_.file("missing.jpg"), dir_.file("missing.jpg"), guess(200, 200)},
        {"a folder", dir_.path(), dir_.path(), guess(200, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLaunchDecodeForTesting();
        StartLaunchDecode(c.started, c.guess);
        bool full = true, taken = false;
        EXPECT_FALSE(TakeLaunchDecode(c.requested, full, taken));
        EXPECT_FALSE(taken);
    }
}

// The launch decode opens its file once: the type tests of the worker and the window take the
// type from the bytes it read, as long as the file stays as it was.
TEST_F(LaunchDecode, TypeTestsShareTheLaunchRead) {
    ZV_REQUIRE_TOOL("pnmtopng");
    SetScreenSize(200, 200);
    StartLaunchDecode(jpg_, guess(200, 200));
    bool full = true, taken = false;
    EXPECT_TRUE(TakeLaunchDecode(jpg_, full, taken));
    ASSERT_TRUE(taken);
    std::string type;
    EXPECT_TRUE(LaunchFileType(jpg_, type));
    EXPECT_EQ(type, ".JPG");
    EXPECT_EQ(GetImageType(jpg_), ".JPG");
    EXPECT_FALSE(LaunchFileType(dir_.file("other.jpg"), type));
    // Rewritten as a PNG under the same name, the file is asked again.
    ASSERT_EQ(RunShell("pamgradient red blue green white 64 48 | pamtopnm | pnmtopng > " + jpg_), 0);
    EXPECT_FALSE(LaunchFileType(jpg_, type));
    EXPECT_EQ(GetImageType(jpg_), ".PNG");
}

// A picture of a road the launch decode does not decode (a BMP) is still opened by it once: the
// worker's open takes the file it left open, once, and decodes from it.
TEST_F(LaunchDecode, WorkerTakesTheOpenOfAFileLeftToIt) {
    const std::string bmp = dir_.file("b.bmp");
    ASSERT_EQ(RunShell("pamgradient red red red red 64 48 | pamtopnm | ppmtobmp > " + bmp), 0);
    // The descriptors of this process open on bmp.
    const auto opensOf = [&bmp] {
        int n = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(fd.path(), ec) == bmp) ++n;
        }
        return n;
    };
    StartLaunchDecode(bmp, guess(200, 200));
    bool full = true, taken = false;
    EXPECT_FALSE(TakeLaunchDecode(bmp, full, taken));  // waits for the launch decode to end
    EXPECT_EQ(opensOf(), 1);
    const TPictureRead first = ReadPictureFile(bmp);
    EXPECT_EQ(first.Type, ".BMP");
    ASSERT_TRUE(first.File);
    EXPECT_EQ(opensOf(), 1);
    std::unique_ptr<TBitmap> loaded = LoadImageFile(first, full);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Width(), 64);
    EXPECT_EQ(loaded->GetPixel(10, 10), RGB(255, 0, 0));
    // Taken once: a later open is the worker's own.
    const TPictureRead second = ReadPictureFile(bmp);
    ASSERT_TRUE(second.File);
    EXPECT_EQ(opensOf(), 2);
}

// A file that is no JPEG inside gives the failure the worker's own decode would give.
TEST_F(LaunchDecode, BrokenFileFailsAsTheWorkersDecode) {
    const std::string broken = dir_.file("broken.jpg");
    WriteFile(broken, std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, '\x11'));
    SetScreenSize(200, 200);
    StartLaunchDecode(broken, guess(200, 200));
    bool full = true, taken = false;
    std::unique_ptr<TBitmap> early;
    bool raised = false;
    try {
        early = TakeLaunchDecode(broken, full, taken);
    } catch (const Exception&) {
        raised = true;
    }
    bool ownRaised = false;
    std::unique_ptr<TBitmap> own;
    try {
        own = ownDecode(broken, full);
    } catch (const Exception&) {
        ownRaised = true;
    }
    EXPECT_TRUE(taken || raised);
    EXPECT_EQ(raised, ownRaised);
    EXPECT_EQ(early == nullptr, own == nullptr);
}

// A view predicted before the picture is asked for has the picture fitted on the launch thread;
// the fit is given once, for that picture unchanged and that view only. A picture asked for before
// any prediction does not wait for one.
TEST_F(LaunchDecode, FitsForThePredictedViewOnce) {
    SetScreenSize(200, 200);
    // The fit the window would make, standing in: a bitmap of the view's size that remembers
    // the picture's corner.
    std::atomic<int> fits{0};
    const TViewFit fit = [&fits](const TBitmap& picture, int32_t vw, int32_t vh) {
        ++fits;
        auto b = std::make_shared<TBitmap>();
        b->SetPixelFormat(TPixelFormat::pf24bit);
        b->SetSize(vw, vh);
        std::memcpy(b->ScanLine(0), picture.ScanLine(0), 3);
        return TViewFitted{std::move(b)};
    };
    struct Case {
        const char* what;
        bool predictFirst;   // the view is predicted before the picture is asked for
        int32_t vw, vh;      // the prediction (0: none)
        int32_t askW, askH;  // the view the first render has
        bool changed;        // the picture is changed before the render
        bool fitted;
    } cases[] = {
        {"predicted, same view", true, 150, 90, 150, 90, false, true},
        {"predicted, other view", true, 150, 90, 150, 91, false, false},
        {"predicted, picture changed", true, 150, 90, 150, 90, true, false},
        {"no prediction", true, 0, 0, 150, 90, false, false},
        {"asked before the prediction", false, 150, 90, 150, 90, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLaunchDecodeForTesting();
        fits = 0;
        StartLaunchDecode(jpg_, guess(200, 200));
        if (c.predictFirst) LaunchViewPredicted(c.vw, c.vh, c.vw > 0 ? fit : TViewFit());
        bool full = true, taken = false;
        std::unique_ptr<TBitmap> picture = TakeLaunchDecode(jpg_, full, taken);
        ASSERT_TRUE(taken);
        ASSERT_TRUE(picture);
        if (!c.predictFirst) LaunchViewPredicted(c.vw, c.vh, fit);
        if (c.changed) picture->ScanLine(picture->Height() / 2)[0] ^= 0xFF;
        const std::shared_ptr<const TBitmap> f = TakeLaunchFit(*picture, c.askW, c.askH).Fitted;
        EXPECT_EQ(f != nullptr, c.fitted);
        if (f) {
            EXPECT_EQ(f->Width(), c.vw);
            EXPECT_EQ(f->Height(), c.vh);
            EXPECT_EQ(std::memcmp(f->ScanLine(0), picture->ScanLine(0), 3), 0);
        }
        EXPECT_EQ(fits.load(), c.predictFirst && c.vw > 0 ? 1 : 0);
        // Only the first render can have it.
        EXPECT_FALSE(TakeLaunchFit(*picture, c.askW, c.askH).Fitted);
    }
}
