// The slideshow's controller on a test clock, with a folder in memory and a transition view that
// ends a transition when the script says so: what each sequence of events shows, loads, sets and
// leaves behind.

#include <gtest/gtest.h>

#include <sstream>

#include "platform/system/dialogs.h"
#include "platform/system/paths.h"
#include "slidefakes.h"
#include "testutil.h"

namespace zv {
namespace {

using test::TFakeSource;
using test::TFakeTransition;
using test::TFakeWindow;
using test::TRecordingSlideServices;
using test::TTestClock;

struct Rig {
    TTestClock clock;
    TFakeSource source;
    TFakeTransition view;
    TFakeWindow window;
    std::unique_ptr<TSlideTimer> stepTimer = clock.NewTimer(), barTimer = clock.NewTimer();
    std::vector<int32_t> counted;
    TRecordingSlideServices* services = nullptr;
    std::unique_ptr<TSlideShow> show;

    Rig(int32_t n, int32_t start) : source(n, start) {
        window.log = &view.log;
        auto s = std::make_shared<TRecordingSlideServices>(counted, view.log, [this](const std::string& f) {
            return !f.empty() && !source.deleted.count(std::stoi(f.substr(1)));
        });
        services = s.get();
        show = std::make_unique<TSlideShow>(source, view, window, *stepTimer, *barTimer, nullptr, s);
        show->Rand = TRandomGenerator(7);
        view.show = show.get();
    }

    void run(const std::string& script) {
        std::istringstream in(script);
        for (std::string cmd; std::getline(in, cmd, ';');) {
            cmd.erase(0, cmd.find_first_not_of(' '));
            std::istringstream words(cmd);
            std::string verb;
            int32_t arg = 0;
            words >> verb >> arg;
            SCOPED_TRACE(cmd);
            if (verb == "show") {
                const TSlidePicture current = test::PictureOf(source.index);
                show->Show(current.get());
            } else if (verb == "end") {
                view.Finish();
            } else if (verb == "tick") {
                clock.Advance(2000);
            } else if (verb == "wait") {
                clock.Advance(arg);
            } else if (verb == "next") {
                show->NextLabelClick();
            } else if (verb == "prev") {
                show->PreLabelClick();
            } else if (verb == "play") {
                show->PlayStopLabelClick();
            } else if (verb == "popup") {
                show->PopupMenuPopup();
            } else if (verb == "click") {
                show->TransViewMouseDown(true);
            } else if (verb == "wall") {
                show->mnSetWallPaperClick();
            } else if (verb == "editor") {
                show->OpenZALClick();
            } else if (verb == "noeditor") {
                services->editorMissing = true;
            } else if (verb == "esc") {
                show->FormKeyDown(TSlideKey::Escape);
            } else if (verb == "del") {
                source.deleted.insert(arg);
            } else {
                ADD_FAILURE() << "unknown step " << verb;
            }
        }
    }
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v) s += (s.empty() ? "" : ", ") + e;
    return s;
}

struct ShowCase {
    const char* name;
    int32_t count, start;
    std::vector<int32_t> failing;  // files that give no picture
    std::vector<int32_t> deleted;  // files gone from disk
    const char* script;
    const char* calls;  // transitions run, stopped, wallpaper, editor and closing, in order
    int32_t screen;     // the file on screen at the end
    int32_t index;      // the file last put into the view
    bool timer;         // the step timer at the end
    bool nextLoaded;
};

void PrintTo(const ShowCase& c, std::ostream* os) {
    *os << c.name;
}

class SlideShowSequences : public testing::TestWithParam<ShowCase> {};

TEST_P(SlideShowSequences, ShowLoadsAndTimesAsTheEventsSay) {
    const ShowCase& c = GetParam();
    Rig rig(c.count, c.start);
    rig.source.failing.insert(c.failing.begin(), c.failing.end());
    rig.source.deleted.insert(c.deleted.begin(), c.deleted.end());
    rig.run(c.script);
    EXPECT_EQ(joined(rig.view.log), c.calls);
    EXPECT_EQ(rig.show->ScreenIndex, c.screen);
    EXPECT_EQ(rig.show->PictureIndex, c.index);
    EXPECT_EQ(rig.stepTimer->Enabled(), c.timer);
    EXPECT_EQ(rig.show->NextLoaded, c.nextLoaded);
    // However the folder looks, one step of the show asks for each file at most once per lap.
    EXPECT_LE(rig.source.fetches, 2 * std::max(1, c.count) * 4);
}

const ShowCase kShowCases[] = {
    {"EmptyList",
     0,
     0,
     {},
     {},
     "show; end; tick; next; end; wall; editor",
     "exec auto 0, exec manual 0",
     0,
     0,
     false,
     false},
    // Nothing loads: each load stops after one lap and the show rests on the picture it has.
    {"EveryFileFailing",
     3,
     0,
     {0, 1, 2},
     {},
     "show; end; tick; tick; next; end; tick",
     "exec auto 0, exec manual 0",
     0,
     0,
     false,
     false},
    {"OneFile",
     1,
     0,
     {},
     {},
     "show; end; tick; end; tick",
     "exec auto 0, exec auto 0, exec auto 0",
     0,
     0,
     false,
     false},
    // A file that gives no picture is passed over; a wallpaper file gone from disk is skipped.
    {"DeletedFile",
     4,
     0,
     {1},
     {1},
     "show; end; tick; end; wall; del 2; wall",
     "exec auto 0, exec auto 2, wall f2",
     2,
     3,
     true,
     true},
    {"PauseAndResume",
     3,
     0,
     {},
     {},
     "show; end; play; tick; tick; play; end; popup; tick; next; end; tick",
     "exec auto 0, exec auto 1, exec manual 2, exec auto 0",
     0,
     0,
     false,
     false},
    // With the following picture loaded, previous lands on the one before the screen; the end of
    // its transition loads the one after it.
    {"PreviousAtTheFirstSlide", 3, 0, {}, {}, "show; end; prev; end", "exec auto 0, exec manual 2", 2, 0, true, true},
    {"PreviousDuringTheFirstTransition",
     3,
     0,
     {},
     {},
     "show; prev; end",
     "exec auto 0, stop, exec manual 2",
     2,
     0,
     true,
     true},
    {"NextDuringATransition", 3, 0, {}, {}, "show; next; end", "exec auto 0, stop, exec manual 1", 1, 2, true, true},
    // A step between transitions loads the following picture at its end: one interval later the
    // show moves on to it, not to the picture already on screen.
    {"NextBetweenTransitionsThenOneInterval",
     4,
     0,
     {},
     {},
     "show; end; tick; end; next; end; tick",
     "exec auto 0, exec auto 1, exec manual 2, exec auto 3",
     3,
     3,
     false,
     false},
    {"PreviousBetweenTransitionsThenOneInterval",
     4,
     0,
     {},
     {},
     "show; end; tick; end; prev; end; tick",
     "exec auto 0, exec auto 1, exec manual 0, exec auto 1",
     1,
     1,
     false,
     false},
    {"WallpaperWaitsForTheManualTransition",
     3,
     0,
     {},
     {},
     "show; end; next; wall; end",
     "exec auto 0, exec manual 1, wall f1",
     1,
     2,
     true,
     true},
    {"PopupPauseThenClickResumes",
     3,
     0,
     {},
     {},
     "show; end; popup; tick; click; tick",
     "exec auto 0, exec auto 1",
     1,
     1,
     false,
     false},
    // One press of the play button plays a show the popup menu paused, also after the menu's
    // editor command found no editor.
    {"PopupPauseThenOnePlayResumes",
     3,
     0,
     {},
     {},
     "show; end; popup; tick; play; tick",
     "exec auto 0, exec auto 1",
     1,
     1,
     false,
     false},
    {"PopupPauseEditorMissingThenOnePlayResumes",
     3,
     0,
     {},
     {},
     "show; end; popup; noeditor; editor; tick; play; tick",
     "exec auto 0, editor f0, exec auto 1",
     1,
     1,
     false,
     false},
    {"EditorTakesThePictureOnScreen",
     3,
     0,
     {},
     {},
     "show; end; editor; tick",
     "exec auto 0, editor f0, close",
     0,
     1,
     false,
     true},
    // No editor: the show, told so, goes on.
    {"EditorMissingKeepsTheShow",
     3,
     0,
     {},
     {},
     "show; end; noeditor; editor; tick; end",
     "exec auto 0, editor f0, exec auto 1",
     1,
     2,
     true,
     true},
    // However a transition started, its picture stays a whole interval after its end: a resume by
    // the play button, and one from a popup pause that caught a transition running.
    {"ResumeTimesFromTheEndOfItsTransition",
     3,
     0,
     {},
     {},
     "show; end; play; play; wait 1500; end; wait 1900",
     "exec auto 0, exec auto 1",
     1,
     2,
     true,
     true},
    {"PopupResumeTimesFromTheEndOfTheRunningTransition",
     3,
     0,
     {},
     {},
     "show; end; tick; popup; click; wait 1500; end; wait 1900",
     "exec auto 0, exec auto 1",
     1,
     2,
     true,
     true},
    {"EscapeStopsTheTransitionAndLoadsNothing",
     3,
     0,
     {},
     {},
     "show; esc; tick",
     "exec auto 0, stop, close",
     0,
     0,
     false,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SlideShowSequences, testing::ValuesIn(kShowCases),
                         [](const testing::TestParamInfo<ShowCase>& i) { return std::string(i.param.name); });

TEST(SlideShow, AutomaticStepsDrawTheirStylesFromTheTableAndBigPicturesAreShrunk) {
    Rig rig(3, 0);
    std::set<int32_t> styles;
    rig.run("show");
    for (int i = 0; i < 60; ++i) {
        styles.insert(rig.view.style);
        rig.run("end; tick");
    }
    for (int32_t s : styles)
        EXPECT_NE(std::find(TSlideShow::StyleTable.begin(), TSlideShow::StyleTable.end(), s),
                  TSlideShow::StyleTable.end())
            << s;
    EXPECT_GT(styles.size(), 8u);

    // Larger than the 800 by 600 screen: shrunk with its aspect kept, and stretched by the view.
    const TBitmap big(1610, 1200);
    Rig r2(3, 0);
    r2.show->Show(&big);
    EXPECT_EQ(r2.view.pictureWidth, 800);
    EXPECT_EQ(r2.view.pictureHeight, 596);
    EXPECT_FALSE(r2.view.stretch);
    // A picture smaller than the window keeps its size, centred.
    r2.view.Finish();
    EXPECT_EQ(r2.view.pictureWidth, 11);
    EXPECT_FALSE(r2.view.stretch);
}

TEST(SlideShow, SpaceResumesAPopupPauseAndTheButtonSaysWhatTheNextPressDoes) {
    Rig rig(3, 0);
    rig.run("show; end");
    const auto state = [&] {
        return std::make_pair(rig.window.frames[TSlideButton::PlayStop], rig.window.hints[TSlideButton::PlayStop]);
    };
    EXPECT_EQ(state(), std::make_pair(3, std::string("暂停幻灯片")));
    rig.counted.clear();
    rig.run("popup");
    EXPECT_EQ(state(), std::make_pair(0, std::string("开始幻灯片")));
    rig.show->FormKeyDown(TSlideKey::Space);
    EXPECT_EQ(state(), std::make_pair(3, std::string("暂停幻灯片")));
    EXPECT_EQ(rig.counted, (std::vector<int32_t>{1009, 1002}));
    rig.run("tick");
    EXPECT_EQ(joined(rig.view.log), "exec auto 0, exec auto 1");
    // The next Space pauses, as the button said.
    rig.show->FormKeyDown(TSlideKey::Space);
    EXPECT_EQ(state(), std::make_pair(0, std::string("开始幻灯片")));
    EXPECT_EQ(rig.counted.back(), 1003);
}

TEST(SlideShow, ButtonsShowTheFramesOfTheirStateAndCountTheirUse) {
    Rig rig(3, 0);
    rig.run("show");
    EXPECT_EQ(rig.window.frames[TSlideButton::PlayStop], 3) << "playing: the pause symbol";
    // A click is Down, the command, then Up: Up shows the state after the click.
    rig.show->ButtonMouse(TSlideButton::PlayStop, TButtonEvent::Down);
    EXPECT_EQ(rig.window.frames[TSlideButton::PlayStop], 5);
    rig.show->PlayStopLabelClick();
    rig.show->ButtonMouse(TSlideButton::PlayStop, TButtonEvent::Up);
    EXPECT_EQ(rig.window.frames[TSlideButton::PlayStop], 1);
    EXPECT_EQ(rig.window.hints[TSlideButton::PlayStop], "开始幻灯片");
    for (auto [b, frames] :
         std::vector<std::pair<TSlideButton, std::vector<int32_t>>>{{TSlideButton::Previous, {0, 1, 2, 1}},
                                                                    {TSlideButton::Next, {3, 4, 5, 4}},
                                                                    {TSlideButton::Cancel, {0, 1, 2, 1}},
                                                                    {TSlideButton::PlayStop, {0, 1, 2, 1}}}) {
        std::vector<int32_t> seen;
        for (TButtonEvent e : {TButtonEvent::Leave, TButtonEvent::Enter, TButtonEvent::Down, TButtonEvent::Up}) {
            rig.show->ButtonMouse(b, e);
            seen.push_back(rig.window.frames[b]);
        }
        EXPECT_EQ(seen, frames);
    }
    rig.run("end; next; prev; popup; wall");
    rig.show->PlayStopLabelClick();
    EXPECT_EQ(rig.counted, (std::vector<int32_t>{1003, 1005, 1004, 1009, 1008, 1002}));
}

TEST(SlideShow, TheProgramsServicesNameAMissingEditor) {
    // The show's menu item with no editor installed: the box the viewer's Enter shows, and a failure.
    test::TempDir program;
    SetProgramFolderForTesting(program.path());
    test::TRecordingDialogs& dialogs = test::InstallRecordingDialogs();
    EXPECT_FALSE(ProgramSlideServices()->OpenEditor("/photos/a.jpg"));
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_EQ(dialogs.Messages[0], "没有找到ZalStudio：\n" + program.path() + "ZalStudio");
    SetDialogService(nullptr);
    SetProgramFolderForTesting("");
}

}  // namespace
}  // namespace zv
