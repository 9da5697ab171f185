// The preload worker and the navigation over it, driven by a fake decoder (a table of latencies
// and failures that logs every decode) and a recording display, with this thread as the GUI thread
// pumping the worker's hand-overs. Each scenario is a short script of user steps and checks.

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/sysutils.h"
#include "testutil.h"
#include "viewer/ImagePreviewThread.h"

namespace zv {
namespace {

// Pictures are tagged by their width: 100 + index in the first folder, 200 + index in the second.
int32_t tagOf(const std::string& name) {
    const std::string base = ExtractFileName(name);
    const int32_t index = std::stoi(base.substr(1, 2));
    return (base[0] == 'q' ? 200 : 100) + index;
}

std::string indexText(const std::string& name) {
    const int32_t t = tagOf(name);
    return t >= 200 ? "b" + std::to_string(t - 200) : std::to_string(t - 100);
}

struct FakeDecoder {
    std::mutex m;
    std::vector<std::string> log;      // one entry per decode, by index ("b3" in the second folder)
    std::set<int32_t> failing;         // tags that decode to nothing
    std::set<int32_t> slow;            // tags that take slowMs
    std::set<int32_t> unreadable;      // tags whose type test reads the file itself (of one byte)
    std::map<std::string, int> typed;  // type tests by index
    int slowMs = 400;
    int fastMs = 3;
    int busy = 0;
    std::string current;  // the picture of the decode under way
    std::thread::id lastThread;

    std::unique_ptr<TBitmap> last;  // a copy of the last picture decoded, the GIF holder's frame

    std::unique_ptr<TBitmap> Load(const std::string& name, bool& full) {
        const int32_t tag = tagOf(name);
        bool fails = false;
        int ms = fastMs;
        {
            std::lock_guard<std::mutex> lk(m);
            log.push_back(indexText(name));
            ++busy;
            current = indexText(name);
            fails = failing.count(tag) != 0;
            if (slow.count(tag)) ms = slowMs;
        }
        auto picture = std::make_unique<TBitmap>();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (!fails) {
            picture->SetPixelFormat(TPixelFormat::pf24bit);
            picture->SetSize(tag, 1);
        } else {
            picture.reset();
        }
        full = true;
        std::lock_guard<std::mutex> lk(m);
        --busy;
        last.reset();
        if (picture) {
            last = std::make_unique<TBitmap>();
            last->Assign(*picture);
        }
        return picture;
    }
    std::string takeLog() {
        std::lock_guard<std::mutex> lk(m);
        std::string s;
        for (const std::string& e : log) s += (s.empty() ? "" : " ") + e;
        log.clear();
        return s.empty() ? "-" : s;
    }
    bool decoding(const std::string& which) {
        std::lock_guard<std::mutex> lk(m);
        return busy > 0 && (which.empty() || current == which);
    }
};

struct Recorder : TNavigationDisplay {
    std::vector<std::string>* events;
    explicit Recorder(std::vector<std::string>* e) : events(e) {}
    // A shown picture is checked against CurrentBitmap, which must hold that very picture.
    void shown(const std::string& what, const std::string& name) {
        std::string e = what + ":" + indexText(name);
        if (!Viewer().CurrentBitmap || Viewer().CurrentBitmap->Width() != tagOf(name)) e += "!";
        events->push_back(e);
    }
    void ShowCached(const std::string& n) override { shown("cached", n); }
    void ShowWaiting(const std::string& n) override { events->push_back("waiting:" + indexText(n)); }
    void ShowFailed(const std::string& n) override { events->push_back("failed:" + indexText(n)); }
    void ShowAllDeleted() override { events->push_back("alldeleted"); }
    void ShowEmptyNext() override { events->push_back("emptynext"); }
    void ShowEmptyPrevious() override { events->push_back("emptyprev"); }
    void ShowLoadingLabel() override { events->push_back("loadinglabel"); }
    void ShowLoaded() override {
        const int32_t w = Viewer().CurrentBitmap ? Viewer().CurrentBitmap->Width() : 0;
        events->push_back("loaded:" + (w >= 200 ? "b" + std::to_string(w - 200) : std::to_string(w - 100)));
    }
    void ShowLoadError() override { events->push_back("loaderror"); }
};

struct Scenario {
    const char* name;
    int files;  // in the first folder; the second always has 3
    int step;   // the memory rule's outcome: 1 or 3
    std::set<int> failing;
    std::set<int> slow;
    std::set<int> gifs;  // entries named .gif
    const char* script;
    std::set<int> unreadable = {};  // files whose type test reads them (every file holds one byte)
};

// Test names and failure messages show a scenario by its name.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// The fake decode as the workers see it, with a memory status that decides the window.
class InstalledDecoder : public TPreviewDecoder {
public:
    InstalledDecoder(FakeDecoder& decoder, uint64_t avail) : decoder_(decoder), avail_(avail) {}
    std::string ImageType(const std::string& n) override {
        bool sniff = false;
        {
            std::lock_guard<std::mutex> lk(decoder_.m);
            ++decoder_.typed[indexText(n)];
            sniff = decoder_.unreadable.count(tagOf(n)) != 0;
        }
        return sniff ? TPreviewDecoder::ImageType(n) : UpperCase(ExtractFileExt(n));
    }
    std::unique_ptr<TBitmap> Load(const std::string& n, bool& full) override { return decoder_.Load(n, full); }
    // The GIF holder's first frame: the picture the fake decode left.
    std::unique_ptr<TBitmap> GifFrame(bool) override {
        std::lock_guard<std::mutex> lk(decoder_.m);
        if (!decoder_.last || decoder_.last->Empty()) return nullptr;
        auto b = std::make_unique<TBitmap>();
        b->Assign(*decoder_.last);
        return b;
    }
    TMemoryStatus MemoryStatus() override {
        TMemoryStatus ms;
        ms.TotalVirtual = ms.TotalPhys = 8000000000ull;
        ms.AvailVirtual = ms.AvailPhys = avail_;
        return ms;
    }

private:
    FakeDecoder& decoder_;
    uint64_t avail_;
};

class PreviewTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        const Scenario& s = GetParam();
        for (int i = 0; i < s.files; ++i) test::WriteFile(name(i), "x");
        for (int i = 0; i < 3; ++i) test::WriteFile(dir2_.file("q0" + std::to_string(i) + ".jpg"), "x");
        for (int i : s.failing) decoder_.failing.insert(100 + i);
        for (int i : s.slow) decoder_.slow.insert(100 + i);
        for (int i : s.unreadable) decoder_.unreadable.insert(100 + i);
        const uint64_t avail = s.step == 3 ? 4000000000ull : 100000000ull;
        Viewer().SetDecoder(std::make_unique<InstalledDecoder>(decoder_, avail));
        Viewer().SetDisplay(std::make_unique<Recorder>(&events_));
        Viewer().CurrentBitmap = std::make_unique<TBitmap>();
    }
    void TearDown() override {
        WaitViewerPreload();
        Viewer().FileList.reset();
        Viewer().PreviewLock.reset();
        Viewer().ImageCache.Clear();
        Viewer().SlideCache.Clear();
        Viewer().CurrentBitmap.reset();
        Viewer().SetDisplay(nullptr);
        Viewer().SetDecoder(nullptr);
    }

    std::string name(int i) const {
        const bool gif = GetParam().gifs.count(i) != 0;
        char b[16];
        std::snprintf(b, sizeof b, "p%02d.%s", i, gif ? "gif" : "jpg");
        return dir_.file(b);
    }

    // Serves hand-overs until the viewer worker has nothing left to do: asleep with no wake-up
    // pending, parked at a pause it asked for, ended, or not started at all.
    void settle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            CheckSynchronizeWait(2);
            TImagePreviewThread* t = Viewer().PreviewThread.get();
            const bool notStarted = t && t->IsPaused() && !t->Suspended();
            if (!t || t->Finished() || notStarted || (t->Suspended() && t->Parked()) || t->Sleeping()) {
                CheckSynchronize();
                return;
            }
        }
        ADD_FAILURE() << "the preview worker did not settle";
    }
    std::string takeEvents() {
        std::string s;
        for (const std::string& e : events_) s += (s.empty() ? "" : ",") + e;
        events_.clear();
        return s.empty() ? "-" : s;
    }
    std::string cached() const {
        std::string s;
        for (int32_t i = 0; i < Viewer().ImageCache.Length(); ++i)
            if (TCachedBitmap b = Viewer().ImageCache.Get(i)) s += (s.empty() ? "" : " ") + std::to_string(i);
        return s.empty() ? "-" : s;
    }
    static std::string rest(std::istringstream& in) {
        std::string r;
        std::getline(in, r);
        const size_t a = r.find_first_not_of(' ');
        return a == std::string::npos ? "" : r.substr(a);
    }

    void run(const std::string& script) {
        std::istringstream all(script);
        std::string cmdText;
        while (std::getline(all, cmdText, ';')) {
            std::istringstream in(cmdText);
            std::string cmd;
            in >> cmd;
            if (cmd.empty()) continue;
            SCOPED_TRACE("at '" + cmdText + "'");
            if (cmd == "open") {
                int i = 0;
                in >> i;
                if (!Viewer().FileList)
                    InitFileList(name(i));
                else
                    ChangeFolder(name(i));
                DisplayCurrentFile(name(i));
            } else if (cmd == "openname") {
                // A file of the folder that the list does not hold (a text file, say).
                const std::string other = dir_.file(rest(in));
                test::WriteFile(other, "x");
                if (!Viewer().FileList)
                    InitFileList(other);
                else
                    ChangeFolder(other);
                DisplayCurrentFile(other);
            } else if (cmd == "folder") {
                // Another folder, opened while whatever runs goes on.
                const std::string other = dir2_.file("q00.jpg");
                ASSERT_TRUE(ChangeFolder(other));
                DisplayCurrentFile(other);
            } else if (cmd == "next") {
                ViewerNext();
            } else if (cmd == "prev") {
                ViewerPrevious();
            } else if (cmd == "delete") {
                int i = 0;
                in >> i;
                MarkFileDeleted(name(i));
            } else if (cmd == "refresh") {
                int i = 0;
                in >> i;
                RefreshCachedImage(name(i));
            } else if (cmd == "busy") {
                // Waits until a decode is under way, of the given picture when one is named.
                const std::string which = rest(in);
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!decoder_.decoding(which) && std::chrono::steady_clock::now() < end) CheckSynchronizeWait(1);
                ASSERT_TRUE(decoder_.decoding(which));
            } else if (cmd == "idle") {
                // A settled worker sleeps: a short while adds at most a lap or two of passes.
                ASSERT_TRUE(Viewer().PreviewThread);
                const uint64_t before = Viewer().PreviewThread->Passes;
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                while (std::chrono::steady_clock::now() < end) CheckSynchronizeWait(5);
                EXPECT_LE(Viewer().PreviewThread->Passes - before, 4u * static_cast<uint64_t>(GetParam().files) + 8u);
            } else if (cmd == "settle") {
                settle();
            } else if (cmd == "done") {
                // Waits until no decode is under way, then settles.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (decoder_.decoding("") && std::chrono::steady_clock::now() < end) CheckSynchronizeWait(1);
                settle();
            } else if (cmd == "decodes") {
                EXPECT_EQ(decoder_.takeLog(), rest(in));
            } else if (cmd == "shows") {
                EXPECT_EQ(takeEvents(), rest(in));
            } else if (cmd == "typed") {
                // How often the type of a picture was tested.
                std::string i;
                int n = 0;
                in >> i >> n;
                std::lock_guard<std::mutex> lk(decoder_.m);
                EXPECT_EQ(decoder_.typed[i], n) << "picture " << i;
            } else if (cmd == "cached") {
                EXPECT_EQ(cached(), rest(in));
            } else if (cmd == "status") {
                int i = 0;
                int st = 0;
                in >> i >> st;
                ASSERT_TRUE(Viewer().FileList);
                EXPECT_EQ(Viewer().FileList->GetStatus(i), st);
            } else if (cmd == "current") {
                int i = 0;
                in >> i;
                ASSERT_TRUE(Viewer().FileList);
                EXPECT_EQ(Viewer().FileList->GetCurrentIndex(), i);
            } else if (cmd == "close") {
                StopViewerPreload();
                WaitViewerPreload();
                EXPECT_FALSE(Viewer().PreviewThread);
                EXPECT_FALSE(Viewer().FileList);
                EXPECT_FALSE(Viewer().PreviewLock);
                EXPECT_EQ(Viewer().ImageCache.Length(), 0);
            } else if (cmd == "slide") {
                EXPECT_TRUE(BeginSlideshowPreload());
            } else if (cmd == "slidenext" || cmd == "slideprev") {
                const TCachedBitmap b = cmd == "slidenext" ? SlideNext(false) : SlidePrevious();
                const std::string want = rest(in);
                EXPECT_EQ(b ? std::to_string(b->Width() - 100) : "null", want);
            } else if (cmd == "slideend") {
                EndSlideshowPreload();
                EXPECT_FALSE(Viewer().SlidePreviewThread);
                EXPECT_EQ(Viewer().SlideCache.Length(), 0);
            } else {
                FAIL() << "unknown command " << cmd;
            }
        }
    }

    test::TempDir dir_;
    test::TempDir dir2_;
    FakeDecoder decoder_;
    std::vector<std::string> events_;
};

TEST_P(PreviewTest, Script) {
    run(GetParam().script);
}

// Statuses: 0 not decoded, 1 GIF, 2 failed, -2 deleted.
const Scenario kScenarios[] = {
    {"ThreeWindowForward",
     10,
     3,
     {},
     {},
     {},
     "open 5; settle; decodes 5 6 7; shows loadinglabel,loaded:5; cached 5 6 7; idle;"
     "next; settle; shows cached:6; decodes -; cached 5 6 7;"
     "next; settle; shows cached:7; decodes 8; cached 6 7 8"},
    {"ThreeWindowBackward",
     10,
     3,
     {},
     {},
     {},
     "open 5; settle; decodes 5 6 7; shows loadinglabel,loaded:5;"
     "prev; settle; shows waiting:4,loaded:4; decodes 4 3; cached 3 4 5 7"},
    {"OneWindowSettles",
     5,
     1,
     {},
     {},
     {},
     "open 0; settle; decodes 0 1; shows loadinglabel,loaded:0; cached 0 1; next; settle; shows cached:1; decodes 2; "
     "cached 1 2;"
     "next; settle; decodes 3; cached 2 3; idle"},
    {"WrapBothWays",
     3,
     3,
     {},
     {},
     {},
     "open 2; settle; decodes 2 0 1; shows loadinglabel,loaded:2;"
     "next; shows cached:0; prev; shows cached:2; prev; shows cached:1; settle; decodes -"},
    {"OneFile",
     1,
     3,
     {},
     {},
     {},
     "open 0; settle; decodes 0; next; current 0; shows loadinglabel,loaded:0,cached:0;"
     "prev; settle; decodes -; shows cached:0"},
    {"EmptyFolder", 0, 3, {}, {}, {}, "open 0; settle; decodes -; next; prev; shows emptynext,emptyprev"},
    {"AwaitedPictureFails",
     4,
     3,
     {1},
     {},
     {},
     "open 1; settle; decodes 1 2 3; shows loadinglabel,loaderror; status 1 2;"
     "next; prev; settle; shows cached:2,failed:1; decodes 0; cached 0 2"},
    // A file of one byte cannot even have its type tested: it fails as a decode does, is shown as
    // one that cannot be viewed, and is not read again however long the worker runs.
    {"AwaitedPictureUnreadable",
     3,
     3,
     {},
     {},
     {},
     "open 1; settle; decodes 2 0; shows loadinglabel,loaderror; status 1 2; idle; typed 1 1;"
     "next; prev; settle; shows cached:2,failed:1; typed 1 1",
     {1}},
    // Failed pictures count against the window without a slot in the cache: after a lap the walk
    // ahead comes round to the picture freed behind the current one, which is not decoded again
    // while the current picture stays.
    {"FailuresDoNotChurnThePictureBehind",
     6,
     3,
     {1, 2, 3, 5},
     {},
     {},
     "open 0; settle; next; settle; next; settle; next; settle; next; settle; next; settle; next; settle; next; settle;"
     "current 1; decodes 0 1 2 3 4 5 0 4; next; settle; current 2; idle; decodes -"},
    {"NeighbourFailsQuietly",
     4,
     3,
     {2},
     {},
     {},
     "open 1; settle; decodes 1 2 3; shows loadinglabel,loaded:1; status 2 2;"
     "next; settle; shows failed:2; decodes -; next; shows cached:3"},
    {"GifWaitsUntilCurrent",
     5,
     3,
     {},
     {},
     {2},
     "open 0; settle; decodes 0 1 3; status 2 1; next; shows loadinglabel,loaded:0,cached:1;"
     "next; settle; shows waiting:2,loaded:2; decodes 2"},
    {"GifShownAgainIsDecodedAgain",
     4,
     3,
     {},
     {},
     {1},
     "open 1; settle; decodes 1 2 3; shows loadinglabel,loaded:1; cached 1 2 3;"
     "open 2; shows cached:2; open 1; settle; shows loadinglabel,loaded:1; decodes 1; refresh 1; cached 1 2 3"},
    {"DeletedSkippedAndNeverReturnedTo",
     4,
     3,
     {},
     {},
     {},
     "open 0; settle; decodes 0 1 2; delete 0; cached 1 2; next; shows loadinglabel,loaded:0,cached:1;"
     "next; next; next; settle; current 1; status 0 -2; shows cached:2,waiting:3,cached:1"},
    {"AllDeleted",
     2,
     3,
     {},
     {},
     {},
     "open 0; settle; delete 0; delete 1; next; shows loadinglabel,loaded:0,alldeleted"},
    {"SameFolderKeepsCacheOtherFolderRebuilds",
     6,
     3,
     {},
     {},
     {},
     "open 2; settle; decodes 2 3 4; open 3; shows loadinglabel,loaded:2,cached:3; cached 2 3 4;"
     "folder; settle; shows loadinglabel,loaded:b0; decodes b0 b1 b2; cached 0 1 2"},
    {"FolderChangeMidDecode",
     3,
     3,
     {},
     {0},
     {},
     "open 0; busy; folder; settle; decodes 0 b0 b1 b2; shows loadinglabel,loadinglabel,loaded:b0"},
    {"CloseMidDecode", 3, 3, {}, {0}, {}, "open 0; busy; close; decodes 0; shows loadinglabel"},
    // A step from a name the list does not hold goes to its neighbours in the folder's order,
    // wrapping at either end.
    {"StepsFromAnUnlistedName",
     5,
     3,
     {},
     {},
     {},
     "openname p02x.txt; settle; decodes 3 4 0; shows -; next; current 3; shows cached:3;"
     "openname p02x.txt; prev; current 2; settle;"
     "openname a.txt; next; current 0; openname a.txt; prev; current 4; settle;"
     "openname z.txt; next; current 0; openname z.txt; prev; current 4; next; current 0"},
    // The user steps onto the picture the worker is decoding ahead: it is shown once decoded.
    {"StepOntoPictureBeingDecodedAhead",
     4,
     3,
     {},
     {1},
     {},
     "open 0; busy 1; decodes 0 1; next; done; shows loadinglabel,loaded:0,waiting:1,loaded:1"},
    {"SlideshowFromCache",
     6,
     3,
     {},
     {},
     {},
     "open 1; settle; decodes 1 2 3; slide; slidenext 2; slidenext 3; slideprev 2; slideend; settle;"
     // The slideshow took the request: the viewer worker hands the current picture over again.
     "next; shows loadinglabel,loaded:1,loaded:1,cached:2"},
    {"SlideshowAllFailing",
     4,
     3,
     {0, 1, 2, 3},
     {},
     {},
     "open 0; settle; slide; slidenext null; slideprev null; slideend"},
    {"SlideshowSkipsFailedAndLoadsOnDemand",
     8,
     1,
     {3},
     {},
     {},
     "open 0; settle; decodes 0 1; slide; slidenext 1; slidenext 2; slidenext 4; slideend"},
};

// The fits kept for steps: found only for the same living picture and the same view, dropped when
// the view changes or their picture goes, and never more than kMaxFits of them.
TEST(FitAhead, FoundOnlyForItsPictureAndViewAndBounded) {
    auto picture = [](int32_t w) {
        auto b = std::make_shared<TBitmap>();
        b->SetPixelFormat(TPixelFormat::pf24bit);
        b->SetSize(w, 10);
        return TCachedBitmap(std::move(b));
    };
    auto fitOf = [&](int32_t w) { return TFit{picture(w), nullptr}; };
    TFitAhead fits;
    const TCachedBitmap a = picture(100);
    const TFit fitA = fitOf(50);
    // Without a view nothing is kept.
    fits.Put(a, 640, 480, fitA);
    EXPECT_FALSE(fits.Find(a.get(), 640, 480));
    EXPECT_TRUE(fits.SetView(640, 480));
    EXPECT_FALSE(fits.SetView(640, 480));
    fits.Put(a, 640, 480, fitA);
    EXPECT_EQ(fits.Find(a.get(), 640, 480).Fitted, fitA.Fitted);
    EXPECT_FALSE(fits.Find(a.get(), 640, 479));
    // A copy of the picture is another picture: it may be changed, the shared one never is.
    const TCachedBitmap copy = picture(100);
    EXPECT_FALSE(fits.Find(copy.get(), 640, 480));
    // A fit for a view that is not the current one is not kept.
    fits.Put(copy, 600, 400, fitOf(40));
    EXPECT_FALSE(fits.Find(copy.get(), 600, 400));
    // The oldest fits go beyond the bound; a picture fitted again keeps one fit only.
    std::vector<TCachedBitmap> more;
    for (size_t i = 0; i < TFitAhead::kMaxFits; ++i) {
        more.push_back(picture(200 + static_cast<int32_t>(i)));
        fits.Put(more.back(), 640, 480, fitOf(60));
        fits.Put(more.back(), 640, 480, fitOf(61));
    }
    EXPECT_EQ(fits.Count(), TFitAhead::kMaxFits);
    EXPECT_FALSE(fits.Find(a.get(), 640, 480));
    const TFit last = fits.Find(more.back().get(), 640, 480);
    ASSERT_TRUE(last);
    EXPECT_EQ(last.Fitted->Width(), 61);
    // A picture that has gone has no fit, and its fit goes with the next change.
    const TBitmap* gone = more.front().get();
    more.front().reset();
    EXPECT_FALSE(fits.Find(gone, 640, 480));
    fits.Put(a, 640, 480, fitA);
    EXPECT_EQ(fits.Count(), TFitAhead::kMaxFits);
    // Taken for the view, a fit hands its copy for the screen over and keeps the render.
    const TCachedBitmap b = picture(300);
    fits.Put(b, 640, 480, TFit{picture(70), picture(70)});
    EXPECT_TRUE(fits.Take(b.get(), 640, 480).Paint);
    EXPECT_FALSE(fits.Take(b.get(), 640, 480).Paint);
    EXPECT_TRUE(fits.Find(b.get(), 640, 480));
    // A new view drops every fit made for the old one.
    EXPECT_TRUE(fits.SetView(800, 600));
    EXPECT_EQ(fits.Count(), 0u);
    EXPECT_FALSE(fits.Find(a.get(), 640, 480));
}

// The copy for the screen has the fit's pixels, in blue, green, red and an opaque fourth byte.
TEST(FitAhead, PaintCopyHasTheFitsPixels) {
    const TBitmap fitted = test::NoiseBitmap(37, 5, TPixelFormat::pf24bit, 3);
    const std::unique_ptr<TBitmap> paint = PaintCopyOf(fitted);
    ASSERT_EQ(paint->PixelFormat(), TPixelFormat::pf32bit);
    ASSERT_EQ(paint->Width(), 37);
    ASSERT_EQ(paint->Height(), 5);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 37; ++x) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(paint->ScanLine(y)[x * 4 + c], fitted.ScanLine(y)[x * 3 + c]);
            ASSERT_EQ(paint->ScanLine(y)[x * 4 + 3], 255);
        }
}

INSTANTIATE_TEST_SUITE_P(Edge, PreviewTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zv
