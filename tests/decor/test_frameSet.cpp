// The theme-frame state: the frame list's operations, the frame folder scan, the start-up load with
// its restore rules, the close-down save and the choice of the next frame.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>

#include "decor/frameCommon.h"
#include "decor/frameSet.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/sysutils.h"
#include "platform/system/paths.h"
#include "platform/system/settingsHome.h"
#include "platform/system/threads.h"
#include "support_decor.h"
#include "testutil.h"

namespace zv {
namespace {

// Returns the entries as a vector in list order, so a single EXPECT_EQ checks content, order and
// count together.
std::vector<std::string> names(const TFrameFileList& list) {
    return list.Names.Items();
}

// One list is walked through its whole life, so each check relies on the Index the step before it
// left behind.
TEST(FrameFileList, Operations) {
    TFrameFileList l;
    EXPECT_EQ(l.Index, -1);
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Current(), "");
    EXPECT_EQ(l.Next(), "") << "an empty list has no next entry";
    EXPECT_EQ(l.Index, -1);

    l.Add("/f/A.jpg");
    l.Add("/f/b.png");
    l.Add("/f/c.bmp");
    EXPECT_EQ(l.Index, -1) << "Add leaves the index";
    EXPECT_EQ(l.Current(), "");
    EXPECT_EQ(l.Next(), "/f/A.jpg") << "from none to the first";
    EXPECT_EQ(l.Next(), "/f/b.png");
    EXPECT_EQ(l.Next(), "/f/c.bmp");
    EXPECT_EQ(l.Next(), "/f/A.jpg") << "from the last to the first";
    EXPECT_EQ(l.IndexOfName("/F/a.JPG"), 0) << "lookup ignores letter case";
    EXPECT_EQ(l.IndexOfName("/f/d.jpg"), -1);

    l.SetIndex(2);
    EXPECT_EQ(l.Current(), "/f/c.bmp");
    // With three entries the valid positions are 0 to 2. Asking for 3 does not keep the earlier
    // choice of 2; it clears the index to -1.
    l.SetIndex(3);
    EXPECT_EQ(l.Index, -1) << "a position outside the list is none";
    EXPECT_EQ(l.Current(), "");

    // Index 2 is c.bmp. Delete(1) removes b.png and sets Index to 0, which is A.jpg, although
    // c.bmp is still in the list at position 1. A caller that wants to keep its current entry must
    // look it up again after a delete.
    l.SetIndex(2);
    l.Delete(1);
    EXPECT_EQ(names(l), (std::vector<std::string>{"/f/A.jpg", "/f/c.bmp"}));
    EXPECT_EQ(l.Index, 0) << "Delete(i) moves the index to i - 1";
    // Removing position 0 gives 0 - 1 = -1, the same value as no choice, so Next steps to 0 and
    // returns c.bmp without skipping it.
    l.Delete(0);
    EXPECT_EQ(l.Index, -1);
    EXPECT_EQ(l.Next(), "/f/c.bmp") << "after Delete(0) the next is the new first";
    l.Delete(5);
    EXPECT_EQ(l.Count(), 1) << "a position outside the list deletes nothing";

    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Index, -1);
    // SetIndex checks against the count, so 0 gets no special treatment when there are no entries.
    l.SetIndex(0);
    EXPECT_EQ(l.Index, -1) << "index 0 of an empty list is none";
}

// A program folder and a config folder of their own, with AppPath pointing at the program folder.
class FrameStateTest : public ::testing::Test {
protected:
    // Each test gets fresh temporary folders. The config subfolder is made here because tests
    // write the settings and list files straight into it. The frame folder is only named, not
    // made, so a test that never calls frame() runs without one.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ForceDirectories(config_.path() + "ZalVisoma/");
        SetProgramFolderForTesting(program_.path());
        savedAppPath_ = AppPath;
        AppPath = program_.path();
        folder_ = program_.path() + "Frame/主题相框/";
    }
    void TearDown() override {
        // FrameState() is shared by the tests in this program, so the list is dropped here. Its
        // other fields keep what the test left in them, and a test has to set or load the ones it
        // depends on.
        FrameState().FrameFileList.reset();
        AppPath = savedAppPath_;
        SetProgramFolderForTesting("");
    }
    void touch(const std::string& path) { test::WriteFile(path, std::string("x")); }
    // A frame picture with its frame data file.
    std::string frame(const std::string& name, const std::string& dataExt = ".NLF") {
        ForceDirectories(folder_);
        touch(folder_ + name);
        // The picture's extension is stripped before the data extension is added: a.jpg gets a.NLF
        // beside it, not a.jpg.NLF.
        touch(folder_ + ChangeFileExt(name, "") + dataExt);
        return folder_ + name;
    }
    // The settings folder of a program folder that is no portable install.
    std::string configPath() const { return config_.path() + "ZalVisoma/ZalVisomaConfig.ini"; }
    std::string listPath() const { return config_.path() + "ZalVisoma/ZalVisomaFrameList.txt"; }
    void writeConfig(const std::string& frameSection) {
        // Replaces the whole file, so keys from an earlier write are gone. The FileOption entry
        // stands for settings of other parts, which a save of the frame state has to leave in
        // place.
        test::WriteFile(configPath(), "[FileOption]\r\nLastCopyDir=/x/\r\n[Frame]\r\n" + frameSection);
    }
    std::string readConfig(const std::string& key) const {
        // The default text tells a key that is absent from one that is present but empty; the
        // tests expect both cases.
        return TIniFile(configPath()).ReadString("Frame", key, "<missing>");
    }
    std::string readList() const {
        // Hands back the raw bytes, so comparisons also cover the CR LF line ends.
        const auto b = test::ReadFile(listPath());
        return std::string(b.begin(), b.end());
    }

    // Paths are built by appending directly to path(), which therefore has to end in a slash.
    test::TempDir program_, config_;
    std::string folder_;
    std::string savedAppPath_;
};

// The expected order is a, B, c, d. A plain byte sort would put B.png first, since 'B' is 66 and
// 'a' is 97.
TEST_F(FrameStateTest, ListThemeFramesTakesPicturesWithFrameData) {
    const std::string a = frame("a.jpg", ".NLF");
    const std::string b = frame("B.png", ".nlf2");
    const std::string c = frame("c.bmp", ".Nlf");  // letter case of the data file does not matter
    const std::string d = frame("d.JPG", ".NLF2");
    touch(folder_ + "e.jpg");              // no frame data
    // f.NLF is made as well, so the picture extension alone keeps this one out.
    frame("f.txt");                        // not a picture
    touch(folder_ + "g.nlf");              // frame data without a picture
    ForceDirectories(folder_ + "h.jpg/");  // a folder named like a picture
    // With its data file present, h.jpg passes both the name and the data check; only being a
    // folder rules it out.
    touch(folder_ + "h.nlf");
    ListThemeFrames();
    ASSERT_TRUE(FrameState().FrameFileList);
    EXPECT_EQ(names(*FrameState().FrameFileList), (std::vector<std::string>{a, b, c, d}));
    EXPECT_EQ(FrameState().FrameFileList->Index, -1);
}

TEST_F(FrameStateTest, ListThemeFramesWithoutFolderIsEmpty) {
    // The old entry shows that a scan replaces the list and does not add to it, even when there is
    // no folder to read.
    FrameState().FrameFileList = std::make_unique<TFrameFileList>();
    FrameState().FrameFileList->Add("/old/frame.jpg");
    ListThemeFrames();
    EXPECT_EQ(FrameState().FrameFileList->Count(), 0);
}

TEST_F(FrameStateTest, FirstStartFillsListAndLeavesFramesOff) {
    const std::string a = frame("a.jpg");
    const std::string b = frame("b.png", ".nlf2");
    touch(folder_ + "c.jpg");
    // IsFirstTime is absent, which counts as a first start: the list then comes from the folder
    // scan and not from the list file.
    writeConfig("AutoUse=1\r\n");
    // Values left over from earlier use, so the checks below prove that the load resets them.
    FrameState().UseFrame = 1;
    FrameState().RenderReason = TRenderReason::ActualSize;
    FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 50;
    LoadFrameSettings();
    EXPECT_EQ(FrameState().UseFrame, 0) << "the first start leaves frames off even with AutoUse";
    EXPECT_EQ(FrameState().RenderReason, TRenderReason::NewPictureOrFit);
    EXPECT_EQ(FrameState().FramePreviewWidth, 0);
    EXPECT_EQ(FrameState().FramePreviewHeight, 0);
    EXPECT_TRUE(FrameState().AutoUseFrame);
    EXPECT_FALSE(FrameState().IsFirstTime);
    ASSERT_TRUE(FrameState().FrameFileList);
    EXPECT_EQ(names(*FrameState().FrameFileList), (std::vector<std::string>{a, b}));
    EXPECT_EQ(FrameState().FrameFileList->Index, -1);
    // The wait has to come before readList, or the file could be read while the other thread has
    // yet to write it.
    WaitFrameListWritten();
    EXPECT_EQ(readList(), a + "\r\n" + b + "\r\n") << "the list file is written on a thread of its own";
    EXPECT_EQ(readConfig("IsFirstTime"), "<missing>") << "IsFirstTime reaches the file at close";

    // Index is still -1 here, so Current() is empty and LastFrame is written as an empty value.
    // The save also releases the list.
    SaveFrameState();
    EXPECT_EQ(readConfig("IsFirstTime"), "0");
    EXPECT_EQ(readConfig("LastFrame"), "") << "a close before any choice writes an empty LastFrame";
    EXPECT_EQ(readConfig("BrowserMode"), "0");
    EXPECT_EQ(readConfig("AutoUse"), "1");
    EXPECT_FALSE(FrameState().FrameFileList);
}

TEST_F(FrameStateTest, FirstStartWithoutFrameFolderGivesEmptyList) {
    // There is no settings file either, so every option comes from its default.
    LoadFrameSettings();
    ASSERT_TRUE(FrameState().FrameFileList);
    EXPECT_EQ(FrameState().FrameFileList->Count(), 0);
    EXPECT_EQ(FrameState().UseFrame, 0);
    EXPECT_TRUE(FrameState().RandomFrame) << "random choice is the default";
    WaitFrameListWritten();
    EXPECT_EQ(readList(), "");
}

TEST_F(FrameStateTest, FirstStartListThatCannotBeWrittenIsToldOnce) {
    const std::string a = frame("a.jpg");
    // A folder where the list file should be: the write fails and the folder stays.
    ASSERT_TRUE(ForceDirectories(listPath() + "/"));
    // The recorder has to exist before the load, since the failed write may be reported at any
    // point after that.
    test::RecordingDialogs dialogs;
    // The report is made once only, so the memory of an earlier one is cleared first, and again at
    // the end for the tests that follow.
    ResetSettingReportForTesting();
    LoadFrameSettings();
    ASSERT_TRUE(FrameState().FrameFileList);
    EXPECT_EQ(names(*FrameState().FrameFileList), (std::vector<std::string>{a})) << "the list holds for this run";
    // The failure is told by the wait at the latest, and by no later call again.
    WaitFrameListWritten();
    // Runs the calls other threads have queued for the main thread, until none is left, so a
    // message still waiting is counted.
    while (CheckSynchronize()) {
    }
    ASSERT_EQ(dialogs.Texts().size(), 1u);
    EXPECT_NE(dialogs.Texts()[0].find("ZalVisomaFrameList.txt"), std::string::npos) << dialogs.Texts()[0];
    EXPECT_TRUE(DirectoryExists(listPath()));
    // Closing down after the failed write must not bring a second message; the count below stays
    // at 1.
    SaveFrameState();
    while (CheckSynchronize()) {
    }
    EXPECT_EQ(dialogs.Texts().size(), 1u);
    ResetSettingReportForTesting();
}

// With IsFirstTime=0 the load takes the list file as it stands and does not scan the folder: the
// first case lists only a.jpg and gets {a}, although b.jpg and c.jpg are there with their data.
TEST_F(FrameStateTest, RestoreRules) {
    const std::string a = frame("a.jpg");
    const std::string b = frame("b.jpg");
    const std::string c = frame("c.jpg");
    struct Case {
        const char* name;
        std::string config;
        std::string list;
        int32_t useFrame;
        std::vector<std::string> names;
        int32_t index;
    };
    // Never created, so an entry with this path has to be dropped at load.
    const std::string gone = folder_ + "gone.jpg";
    // A chosen frame whose data file went stays: only the picture is looked for at start.
    const std::string noData = frame("nodata.jpg");
    ::unlink((folder_ + "nodata.NLF").c_str());
    // In the last case the file holds gone, a, gone, an empty line and c. The missing files and
    // the empty line go, leaving {a, c}, and LastFrame is looked up afterwards, so c has index 1.
    // A LastFrame that is empty or not found gives 0, and an empty list gives -1.
    const Case cases[] = {
        {"AutoUse turns frames on", "IsFirstTime=0\r\nAutoUse=1\r\nBrowserMode=0\r\n", a + "\r\n", 1, {a}, 0},
        {"BrowserMode restores frames", "IsFirstTime=0\r\nBrowserMode=1\r\n", a + "\r\n" + b + "\r\n", 1, {a, b}, 0},
        {"no BrowserMode: off", "IsFirstTime=0\r\n", a + "\r\n", 0, {a}, 0},
        {"any other BrowserMode is on", "IsFirstTime=0\r\nBrowserMode=7\r\n", a + "\r\n", 1, {a}, 0},
        {"an empty list keeps frames off", "IsFirstTime=0\r\nBrowserMode=1\r\nAutoUse=1\r\n", "", 0, {}, -1},
        {"every file missing: empty and off",
         "IsFirstTime=0\r\nBrowserMode=1\r\n",
         gone + "\r\n" + gone + "x\r\n",
         0,
         {},
         -1},
        {"LastFrame in another letter case",
         "IsFirstTime=0\r\nLastFrame=" + UpperCase(b) + "\r\n",
         a + "\r\n" + b + "\r\n" + c + "\r\n",
         0,
         {a, b, c},
         1},
        {"LastFrame not in the list",
         "IsFirstTime=0\r\nLastFrame=" + gone + "\r\n",
         a + "\r\n" + b + "\r\n",
         0,
         {a, b},
         0},
        {"a frame without its data file stays", "IsFirstTime=0\r\n", noData + "\r\n", 0, {noData}, 0},
        {"missing entries dropped, LF lines read",
         "IsFirstTime=0\r\nLastFrame=" + c + "\r\n",
         gone + "\n" + a + "\n" + gone + "\n\n" + c + "\n",
         0,
         {a, c},
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        writeConfig(k.config);
        test::WriteFile(listPath(), k.list);
        LoadFrameSettings();
        EXPECT_EQ(FrameState().UseFrame, k.useFrame);
        ASSERT_TRUE(FrameState().FrameFileList);
        EXPECT_EQ(names(*FrameState().FrameFileList), k.names);
        EXPECT_EQ(FrameState().FrameFileList->Index, k.index);
        EXPECT_FALSE(FrameState().IsFirstTime);
        // Releases the list, so the next case starts without one. What this writes to the settings
        // file cannot leak over, as writeConfig replaces it.
        SaveFrameState();
    }
}

TEST_F(FrameStateTest, MissingEntriesMoveTheIndexBack) {
    // The walk deletes through Delete, which moves the index: after the drop the list and a
    // following sequential choice start from its first remaining entry.
    const std::string a = frame("a.jpg");
    const std::string b = frame("b.jpg");
    writeConfig("IsFirstTime=0\r\n");
    // Missing entries stand at both ends, so deletes happen before and after the ones that stay.
    test::WriteFile(listPath(), folder_ + "x.jpg\r\n" + a + "\r\n" + b + "\r\n" + folder_ + "y.jpg\r\n");
    LoadFrameSettings();
    EXPECT_EQ(names(*FrameState().FrameFileList), (std::vector<std::string>{a, b}));
    // Has to follow the load, which would set it back to true because the settings hold no Random
    // key.
    FrameState().RandomFrame = false;
    PickThemeFrame();
    EXPECT_EQ(FrameState().ActiveFrameName, b) << "LastFrame empty gives index 0, so the next is the second";
}

TEST_F(FrameStateTest, OptionsAndTheirDefaults) {
    // CurFrameName is filled in but UseCurFrame is 0, so the load has to give an empty name.
    writeConfig("Random=0\r\nAutoUse=2\r\nIsFirstTime=0\r\nUseCurFrame=0\r\nCurFrameName=/f/x.jpg\r\n");
    LoadFrameOptions();
    EXPECT_FALSE(FrameState().RandomFrame);
    EXPECT_TRUE(FrameState().AutoUseFrame) << "any non-zero value is on";
    EXPECT_FALSE(FrameState().IsFirstTime);
    EXPECT_FALSE(FrameState().UseCurFrame);
    EXPECT_EQ(FrameState().CurFrameName, "") << "the kept frame is read only while it is used";

    // IsFirstTime and AutoUse are now absent and must fall back to their defaults, replacing the
    // opposite values from the first load.
    writeConfig("UseCurFrame=1\r\nCurFrameName=/f/x.jpg\r\nRandom=junk\r\n");
    LoadFrameOptions();
    EXPECT_TRUE(FrameState().UseCurFrame);
    EXPECT_EQ(FrameState().CurFrameName, "/f/x.jpg");
    EXPECT_TRUE(FrameState().RandomFrame) << "an unparsable number gives the default";
    EXPECT_TRUE(FrameState().IsFirstTime);
    EXPECT_FALSE(FrameState().AutoUseFrame);
}

TEST_F(FrameStateTest, SaveFrameStateWritesTheKeys) {
    writeConfig("AutoUse=1\r\nLastFrame=/old.jpg\r\n");
    // The list is what marks the state as loaded; without one SaveFrameState writes nothing.
    FrameState().FrameFileList = std::make_unique<TFrameFileList>();
    FrameState().FrameFileList->Add("/f/a.jpg");
    FrameState().FrameFileList->Add("/f/b.jpg");
    // LastFrame is taken from the current entry, so index 1 must replace /old.jpg with /f/b.jpg.
    FrameState().FrameFileList->SetIndex(1);
    FrameState().UseFrame = 1;
    FrameState().IsFirstTime = false;
    FrameState().RandomFrame = false;
    FrameState().UseCurFrame = true;
    FrameState().CurFrameName = "/f/a.jpg";
    FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 7;
    SaveFrameState();
    EXPECT_EQ(readConfig("LastFrame"), "/f/b.jpg");
    EXPECT_EQ(readConfig("BrowserMode"), "1");
    EXPECT_EQ(readConfig("IsFirstTime"), "0");
    EXPECT_EQ(readConfig("Random"), "0");
    EXPECT_EQ(readConfig("UseCurFrame"), "1");
    EXPECT_EQ(readConfig("CurFrameName"), "/f/a.jpg");
    EXPECT_EQ(readConfig("AutoUse"), "1") << "AutoUse is the settings window's to write";
    EXPECT_EQ(TIniFile(configPath()).ReadString("FileOption", "LastCopyDir", ""), "/x/");
    EXPECT_FALSE(FrameState().FrameFileList);
    EXPECT_EQ(FrameState().FramePreviewWidth, 0);
    EXPECT_EQ(FrameState().FramePreviewHeight, 0);

    // An empty list leaves LastFrame alone; the kept frame is written empty while it is not used.
    FrameState().FrameFileList = std::make_unique<TFrameFileList>();
    FrameState().UseCurFrame = false;
    SaveFrameState();
    EXPECT_EQ(readConfig("LastFrame"), "/f/b.jpg");
    EXPECT_EQ(readConfig("CurFrameName"), "");
    EXPECT_EQ(readConfig("UseCurFrame"), "0");

    // Without a loaded state nothing is written.
    ::unlink(configPath().c_str());
    // The save before this one released the list, so this call must not create the file again.
    SaveFrameState();
    EXPECT_FALSE(FileExists(configPath()));
}

TEST_F(FrameStateTest, SaveFrameStateSwallowsWriteErrors) {
    // A folder where the settings file should be: reading finds nothing and the write fails.
    ASSERT_TRUE(ForceDirectories(configPath() + "/"));
    FrameState().FrameFileList = std::make_unique<TFrameFileList>();
    FrameState().FrameFileList->Add("/f/a.jpg");
    FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 7;
    // The list and the preview size are cleared even though the write fails, so the close-down
    // does not depend on the disk.
    EXPECT_NO_THROW(SaveFrameState());
    EXPECT_FALSE(FrameState().FrameFileList);
    EXPECT_EQ(FrameState().FramePreviewWidth, 0);
    EXPECT_TRUE(DirectoryExists(configPath()));
}

// The paths do not exist: choosing a frame works on the list alone and does not look for the file.
TEST(PickThemeFrame, InOrderWithWrap) {
    FrameState().FrameFileList = std::make_unique<TFrameFileList>();
    FrameState().RandomFrame = false;
    PickThemeFrame();
    EXPECT_EQ(FrameState().ActiveFrameName, "") << "an empty list chooses nothing";
    for (const char* n : {"/f/a.jpg", "/f/b.jpg", "/f/c.jpg"}) FrameState().FrameFileList->Add(n);
    std::vector<std::string> got;
    // Four picks from three entries starting at -1 give the indexes 0, 1, 2, 0.
    for (int i = 0; i < 4; ++i) {
        PickThemeFrame();
        got.push_back(FrameState().ActiveFrameName);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"/f/a.jpg", "/f/b.jpg", "/f/c.jpg", "/f/a.jpg"}));
    FrameState().FrameFileList->SetIndex(2);
    PickThemeFrame();
    EXPECT_EQ(FrameState().ActiveFrameName, "/f/a.jpg") << "the last entry is followed by the first";
    EXPECT_EQ(FrameState().FrameFileList->Index, 0);
    FrameState().FrameFileList.reset();
    // A name left from an earlier choice must be cleared, not kept, when there is no list.
    FrameState().ActiveFrameName = "/f/old.jpg";
    PickThemeFrame();
    EXPECT_EQ(FrameState().ActiveFrameName, "") << "no list chooses nothing";
}

TEST(PickThemeFrame, AtRandomWithinTheList) {
    FrameState().FrameFileList = std::make_unique<TFrameFileList>();
    FrameState().RandomFrame = true;
    FrameState().FrameFileList->Add("/f/only.jpg");
    // With one entry the only valid draw is 0, so any result outside the range shows up here.
    for (int i = 0; i < 20; ++i) {
        PickThemeFrame();
        EXPECT_EQ(FrameState().ActiveFrameName, "/f/only.jpg");
        EXPECT_EQ(FrameState().FrameFileList->Index, 0);
    }
    for (const char* n : {"/f/b.jpg", "/f/c.jpg", "/f/d.jpg"}) FrameState().FrameFileList->Add(n);
    std::set<std::string> seen;
    // If the four frames are equally likely, the chance that one is missing after 400 draws is at
    // most 4 x 0.75^400, about 4 in 10^50, so the size check below does not fail by bad luck.
    for (int i = 0; i < 400; ++i) {
        PickThemeFrame();
        ASSERT_GE(FrameState().FrameFileList->Index, 0);
        ASSERT_LT(FrameState().FrameFileList->Index, 4);
        EXPECT_EQ(FrameState().ActiveFrameName, FrameState().FrameFileList->Names[FrameState().FrameFileList->Index])
            << "the index follows the choice";
        seen.insert(FrameState().ActiveFrameName);
    }
    EXPECT_EQ(seen.size(), 4u) << "every frame comes up in 400 draws";
    FrameState().FrameFileList.reset();
}

TEST(ApplyThemeFrame, LeavesThePictureAsItIs) {
    // Noise makes neighbouring pixels differ, so a shifted or redrawn picture would show in the
    // comparison.
    TBitmap b = test::NoiseBitmap(20, 10, TPixelFormat::pf24bit, 3);
    TBitmap before;
    before.Assign(b);
    ApplyThemeFrame("/f/a.jpg", b);
    ASSERT_EQ(b.Width(), 20);
    ASSERT_EQ(b.Height(), 10);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(b.GetPixel(x, y), before.GetPixel(x, y));
}

// Each function is called three times: before a viewer is set, while it is set, and after it is
// removed. Only the middle call may count, hence 1 for both, and the other two must pass without a
// viewer.
TEST(FrameViewer, ReachesTheInstalledViewerOnly) {
    struct Recording : TFrameViewer {
        int reloads = 0, applied = 0;
        void EnsureFullSizeImage() override { ++reloads; }
        void FrameOptionsApplied() override { ++applied; }
    };
    auto viewer = std::make_shared<Recording>();
    FrameOptionsApplied();
    EnsureFullSizeImage();
    SetFrameViewer(viewer);
    FrameOptionsApplied();
    EnsureFullSizeImage();
    // The test keeps its own shared pointer, so the counters can still be read after the viewer is
    // removed.
    SetFrameViewer(nullptr);
    FrameOptionsApplied();
    EnsureFullSizeImage();
    EXPECT_EQ(viewer->applied, 1);
    EXPECT_EQ(viewer->reloads, 1);
}

}  // namespace
}  // namespace zv
