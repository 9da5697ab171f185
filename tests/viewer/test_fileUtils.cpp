/*
 * Checks the file helpers and the 32-bit bitmap loaders against the real file system, real child
 * processes and real image files. The deletion tests share one trash folder for the whole process
 * and swap in a recording dialog service, which they set back to null afterwards. The wallpaper
 * tests put a logging script first on PATH and compare the calls it wrote down. The bitmap tests
 * build pixels with known values, send them through a file or an engine buffer, and compare colour
 * and alpha after loading.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/dialogs.h"
#include "testutil.h"
#include "imageio/BitmapRoutines.h"
#include "platform/system/paths.h"
#include "viewer/fileUtils.h"

namespace zv {
namespace {

// lstat does not follow links, so a symbolic link counts as present even when its target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(MakeRelativePath, Table) {
    struct Case {
        const char* base;
        const char* target;
        const char* want;
    };
    // The base is a folder with or without its trailing slash: from "/A/B" to "/A/C/x.jpg" one
    // step up leaves B, giving "../C/x.jpg". A target that shares no first component, or is
    // already relative, comes back unchanged.
    const Case cases[] = {
        {"/A/B", "/A/C/x.jpg", "../C/x.jpg"},
        {"/A/", "/A/B/x.jpg", "B/x.jpg"},
        {"/A/B/C/", "/A/x.jpg", "../../x.jpg"},
        {"/A/B/", "/A/", ".."},
        {"/A/", "/A", "./"},
        {"/A/", "/D/x.jpg", "/D/x.jpg"},  // no common first component
        {"/A/", "/a/x.jpg", "/a/x.jpg"},  // names compare exactly
        {"/opt/zv/", "/opt/zv/frames/wood.png", "frames/wood.png"},
        {"/opt/zv/", "/opt/other/frames/wood.png", "../other/frames/wood.png"},
        {"/opt/zv/", "relative/x.jpg", "relative/x.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeRelativePath(c.base, c.target), c.want) << c.base << " " << c.target;
}

// GLib reads XDG_DATA_HOME once per process: one trash for every test here.
const std::string& dataHome() {
    static test::TempDir dir;
    // The initializer runs on the first call only, so a test must call this function before
    // anything makes GLib look up its data folder.
    static const std::string home = [] {
        ::setenv("XDG_DATA_HOME", (dir.path() + "data").c_str(), 1);
        return dir.path() + "data";
    }();
    return home;
}

TEST(DeleteToRecycleBin, ConfirmAnswerDecides) {
    const std::string home = dataHome();
    struct Case {
        bool confirm;
        int32_t answer;
        bool aborted;
        int questions;
    };
    // The last row pairs a "no" answer with confirm off: the file must still go and no question
    // may be counted, so the answer is never consulted.
    const Case cases[] = {
        {true, mrNo, true, 1}, {true, mrCancel, true, 1}, {true, mrYes, false, 1}, {false, mrNo, false, 0}};
    int n = 0;
    for (const Case& c : cases) {
        test::TempDir work;
        // Each row needs its own name because the trash outlives the loop. A second file of the
        // same name would be stored there under an altered one, and the lookup by name would miss
        // it.
        const std::string name = "del_" + std::to_string(n++) + ".jpg";
        test::WriteFile(work.file(name), "x");
        const test::TRecordingDialogs& dialogs = test::InstallRecordingDialogs(c.answer);
        // The return value is true when the file was not deleted, so the same flag also predicts
        // that the file is still in place and absent from the trash.
        EXPECT_EQ(DeleteToRecycleBin(work.file(name), c.confirm), c.aborted) << name;
        EXPECT_EQ(int(dialogs.Messages.size()), c.questions) << name;
        SetDialogService(nullptr);
        EXPECT_EQ(exists(work.file(name)), c.aborted) << name;
        EXPECT_EQ(exists(home + "/Trash/files/" + name), !c.aborted) << name;
    }
}

// Relies on no dialog service being installed, which is why tests that install one reset it to
// null.
TEST(DeleteToRecycleBin, WithoutADialogSetTheQuestionCountsAsNo) {
    dataHome();
    test::TempDir work;
    test::WriteFile(work.file("keep.jpg"), "x");
    EXPECT_TRUE(DeleteToRecycleBin(work.file("keep.jpg"), true));
    EXPECT_TRUE(exists(work.file("keep.jpg")));
}

TEST(DeleteToRecycleBin, FailedMoveIsShownAndReportedAsNotDeleted) {
    dataHome();
    test::TempDir work;
    const std::string mnt = work.file("mnt");
    ::mkdir(mnt.c_str(), 0755);
    // A read-only tmpfs offers no trash folder: the move must fail, visibly, with the file kept.
    if (test::RunTool({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt}) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // The file has to be written while the mount is still writable, before the remount below.
    test::WriteFile(mnt + "/locked.jpg", "x");
    const int ro = test::RunTool({"mount", "-o", "remount,ro", mnt});
    if (ro == 0) {
        const test::TRecordingDialogs& dialogs = test::InstallRecordingDialogs(mrYes);
        const TTrashOutcome outcome = DeleteToRecycleBinOutcome(mnt + "/locked.jpg", false);
        EXPECT_EQ(outcome.Result, TTrashResult::Failed);
        EXPECT_FALSE(outcome.Error.empty());
        EXPECT_TRUE(DeleteToRecycleBin(mnt + "/locked.jpg", false));
        // Two failed deletions ran under this recorder, yet one error box is expected: the outcome
        // variant hands its error text back to the caller, and the plain one shows it.
        EXPECT_EQ(dialogs.Types, std::vector<TMsgDlgType>{TMsgDlgType::mtError});
        SetDialogService(nullptr);
        EXPECT_TRUE(exists(mnt + "/locked.jpg"));
    }
    // Unmounting comes before the skip, which returns from the test, and while the folder holding
    // the mount point still exists.
    test::RunTool({"umount", "-l", mnt});
    if (ro != 0) GTEST_SKIP() << "cannot remount read-only";
}

// A gsettings stand-in on PATH that records its arguments, one call per line.
class FakeGsettings : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the pointer from getenv may become invalid once PATH is set
        // again.
        oldPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        log_ = dir_.file("calls.log");
        // The script answers list-keys without logging it, so the log holds only the calls that
        // change a setting.
        test::WriteFile(
            dir_.file("gsettings"),
            "#!/bin/sh\n"
            "if [ \"$1\" = list-keys ]; then printf 'picture-options\\npicture-uri\\npicture-uri-dark\\n'; exit 0; fi\n"
            "echo \"$*\" >> '" +
                log_ + "'\n");
        ::chmod(dir_.file("gsettings").c_str(), 0755);
        ::setenv("PATH", (dir_.path() + ":/usr/bin:/bin").c_str(), 1);
        // A GNOME session; the wallpaper copy goes to the test's own data folder.
        ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        ::setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("XDG_DATA_HOME");
    }
    test::TempDir dir_;
    std::string oldPath_;
    std::string log_;
};

TEST_F(FakeGsettings, StyleAndUriReachTheTool) {
    const std::string pic = dir_.file("my pic.jpg");
    test::WriteFile(pic, "x");
    // Styles 0, 1 and 2 have their own option; values outside that range, here 5 and -1, fall back
    // to "centered".
    const char* want[] = {"centered", "wallpaper", "stretched", "centered", "centered"};
    const int32_t styles[] = {0, 1, 2, 5, -1};
    // Deleting the log each time leaves one call's output to compare. The order of rounds matters,
    // as rounds 0, 2 and 4 expect the first copy name and rounds 1 and 3 the second.
    for (int i = 0; i < 5; ++i) {
        ::unlink(log_.c_str());
        SetWallpaper(pic, styles[i]);
        const auto bytes = test::ReadFile(log_);
        const std::string log(bytes.begin(), bytes.end());
        // The desktop is pointed at the per-user copy, two names taken in turn.
        const std::string uri =
            "file://" + dir_.file(i % 2 == 0 ? "data/ZalVisoma/wallpaper-1.jpg" : "data/ZalVisoma/wallpaper-2.jpg");
        EXPECT_EQ(log, std::string("set org.gnome.desktop.background picture-options ") + want[i] +
                           "\nset org.gnome.desktop.background picture-uri " + uri +
                           "\nset org.gnome.desktop.background picture-uri-dark " + uri + "\n")
            << styles[i];
    }
}

TEST_F(FakeGsettings, MissingToolOrPictureIsAnError) {
    EXPECT_THROW(SetWallpaper(dir_.file("absent.jpg"), 2), EWallpaperError);
    ::setenv("PATH", dir_.file("nothing-here").c_str(), 1);
    test::WriteFile(dir_.file("p.jpg"), "x");
    try {
        SetWallpaper(dir_.file("p.jpg"), 2);
        ADD_FAILURE() << "no error without a setting tool";
    } catch (const EWallpaperError& e) {
        EXPECT_NE(std::string(e.what()).find("不支持"), std::string::npos) << e.what();
    }
}

// The picture of a PAM with alpha, through PNG: colours and alpha must come back exactly.
TEST(LoadBitmap32, PngAlphaInTopByteJpegWithout) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const int w = 5, h = 3;
    std::string pam = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Samples follow in R, G, B, A order. Pixel (2,1) becomes 80, 80, 200 with alpha 123,
            // and pixel (0,0) has alpha 0 but blue 200, so a loader that drops the colour of
            // transparent pixels would fail.
            pam += char(40 * x);
            pam += char(80 * y);
            pam += char(200);
            pam += char(x * 60 + y * 3);
        }
    test::WriteFile(dir.file("a.pam"), pam);
    // The PNG32 prefix makes convert write full RGBA instead of choosing a smaller PNG type.
    ASSERT_EQ(test::RunTool({"convert", dir.file("a.pam"), "PNG32:" + dir.file("a.png")}), 0);
    TBitmap32 bmp;
    bool hasAlpha = false;
    LoadBitmap32FromFile(bmp, dir.file("a.png"), hasAlpha);
    EXPECT_TRUE(hasAlpha);
    ASSERT_EQ(bmp.Width(), w);
    ASSERT_EQ(bmp.Height(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(bmp.GetPixel(x, y), Color32(uint8_t(40 * x), uint8_t(80 * y), 200, uint8_t(x * 60 + y * 3)))
                << x << "," << y;

    ASSERT_EQ(test::RunTool({"convert", "-size", "8x6", "xc:rgb(10,20,240)", dir.file("b.jpg")}), 0);
    // The bitmap and flag are reused on purpose of the check: hasAlpha is still true from the PNG,
    // so the loader must clear it and also resize from 5 x 3.
    LoadBitmap32FromFile(bmp, dir.file("b.jpg"), hasAlpha);
    EXPECT_FALSE(hasAlpha);
    EXPECT_EQ(bmp.Width(), 8);
    EXPECT_EQ(bmp.Height(), 6);
    EXPECT_EQ(AlphaComponent(bmp.GetPixel(3, 3)), 255);
    // The low byte is blue. JPEG is lossy, hence the tolerance of 3, while swapped channels would
    // give about 10.
    EXPECT_NEAR(int(bmp.GetPixel(3, 3) & 0xFF), 240, 3);
}

// Every pixel format of the engine's buffer reaches the 32-bit bitmap as its colour, with the
// alpha plane (when there is one) in the top byte.
TEST(PictorViewToBitmap32, FormatsAndAlphaPlane) {
    for (TPXPixelFormat pf : {px24RGB, px8Gray, px8Palette, px1Bit}) {
        SCOPED_TRACE(int(pf));
        TPictorView view;
        TPXBitmap& px = view.PXBitmap();
        px.Allocate(3, 2, pf, kDefaultDecodeLimits);
        // A palette pixel stores an index, so entry 1 gets the colour and column 2 of row 1 then
        // points to it.
        if (pf == px8Palette) {
            px.SetPaletteColor(1, CreateRGB(10, 20, 30));
            px.Scanline(1)[2] = 1;
        } else {
            px.SetPixel(2, 1, CreateRGB(200, 100, 50));
        }
        // Read back because grey and 1-bit buffers cannot hold 200, 100, 50 exactly; the bitmap
        // must match what the buffer really stores.
        const TRGB set = px.GetPixel(2, 1);
        if (pf == px24RGB) {
            EXPECT_EQ(set, CreateRGB(200, 100, 50));
        }
        const bool withAlpha = pf != px1Bit;
        if (withAlpha) px.AlphaChannel().Scanline(1)[2] = 77;
        // Starts at 9 x 9 so that the size checks prove the conversion resizes its target.
        TBitmap32 bmp(9, 9);
        PictorViewToBitmap32(view, bmp);
        ASSERT_EQ(bmp.Width(), 3);
        ASSERT_EQ(bmp.Height(), 2);
        EXPECT_EQ(bmp.GetPixel(2, 1), Color32(set.r, set.g, set.b, withAlpha ? 77 : 255));
        const TRGB other = px.GetPixel(0, 0);
        // This pixel's alpha was never set, so it must be opaque even where an alpha plane exists.
        EXPECT_EQ(bmp.GetPixel(0, 0), Color32(other.r, other.g, other.b, 255));
    }
}

TEST(LoadBitmap32, BadFilesRaise) {
    test::TempDir dir;
    // The full eight-byte PNG signature is followed by text instead of a valid chunk, so
    // recognising the signature is not enough to load it.
    test::WriteFile(dir.file("junk.png"), "\x89PNG\r\n\x1a\n truncated");
    TBitmap32 bmp;
    bool hasAlpha = false;
    EXPECT_THROW(LoadBitmap32FromFile(bmp, dir.file("junk.png"), hasAlpha), Exception);
    EXPECT_THROW(LoadBitmap32FromFile(bmp, dir.file("missing.png"), hasAlpha), EFOpenError);
}

}  // namespace
}  // namespace zv
