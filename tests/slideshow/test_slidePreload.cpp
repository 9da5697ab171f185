// The slideshow's steps through the folder over a store in memory: what each step hands out, what
// it decodes under the lock, when it wakes the preload worker, and that a folder where nothing
// loads ends a step after one lap.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "slidefakes.h"

namespace zv {
namespace {

// The lock here is only a counter: Lock and Unlock move depth, and several overrides check it. A
// step that moves the index, stores or decodes outside the lock, or marks a failure or wakes the
// worker inside it, fails its case. The log keeps the decode, hold and resume calls in the order
// they came.
struct FakeStore : TSlideStore {
    bool ready = true;
    int32_t n = 0, index = 0, direction = 0, lookAhead = 1;
    std::map<int32_t, int32_t> status;
    std::map<int32_t, TSlidePicture> cache;
    std::set<int32_t> failing, throwing;
    std::vector<std::string> log;
    int32_t depth = 0;

    bool Ready() override { return ready; }
    int32_t Count() override { return n; }
    // Counted from the status map rather than from n, so a case must keep its status keys within 0
    // to n - 1.
    int32_t DeletedCount() override {
        int32_t d = 0;
        for (auto [i, s] : status) d += s == kSlideDeleted;
        return d;
    }
    // A file without an entry is not decoded yet. Asking count first keeps operator[] from adding
    // an entry to the map.
    int32_t Status(int32_t i) override { return status.count(i) ? status[i] : kSlideNotDecoded; }
    void MarkFailed(int32_t i) override {
        EXPECT_EQ(depth, 0);
        status[i] = kSlideFailed;
    }
    void Lock() override { ++depth; }
    void Unlock() override { --depth; }
    int32_t Index() override { return index; }
    void SetIndex(int32_t i) override {
        EXPECT_EQ(depth, 1) << "the index moves under the lock";
        index = i;
    }
    void SetDirection(int32_t d) override { direction = d; }
    TSlidePicture Cached(int32_t i) override { return cache.count(i) ? cache[i] : nullptr; }
    void Store(int32_t i, TSlidePicture p) override {
        EXPECT_EQ(depth, 1);
        cache[i] = p;
    }
    std::unique_ptr<TBitmap> Decode(int32_t i) override {
        EXPECT_EQ(depth, 1) << "a step decodes under the lock";
        // Logged before the outcome is chosen, so a decode that throws or gives null still shows
        // as an attempt.
        log.push_back("decode " + std::to_string(i));
        if (throwing.count(i)) throw std::runtime_error("broken file");
        if (failing.count(i)) return nullptr;
        // The width differs from file to file: file 3 gives 13 by 10.
        return std::make_unique<TBitmap>(i + 10, 10);
    }
    int32_t LookAhead() override { return lookAhead; }
    void HoldWorker() override { log.push_back("hold"); }
    void ResumeWorker() override {
        EXPECT_EQ(depth, 0) << "the worker is woken after the lock is released";
        log.push_back("resume");
    }
    void TrimWhenFull() override {}
    void CountDecode() override {}
};

struct StepCase {
    const char* name;
    int32_t n, start, direction;
    std::map<int32_t, int32_t> status;
    // File indexes: failing ones decode to null, throwing ones raise an exception from Decode.
    std::vector<int32_t> cached, failing, throwing;
    int32_t result;  // the file whose picture comes back, -1 none
    int32_t index;   // the index afterwards
    const char* log;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StepCase.
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class SlideSteps : public testing::TestWithParam<StepCase> {};

TEST_P(SlideSteps, StepHandsOutDecodesAndWakesAsExpected) {
    const StepCase& c = GetParam();
    FakeStore s;
    s.n = c.n;
    // Set directly, since SetIndex expects the lock to be held.
    s.index = c.start;
    s.status = c.status;
    for (int32_t i : c.cached) s.cache[i] = test::PictureOf(i);
    s.failing.insert(c.failing.begin(), c.failing.end());
    s.throwing.insert(c.throwing.begin(), c.throwing.end());
    const TSlidePicture p = SlideStep(s, c.direction);
    EXPECT_EQ(p ? test::IndexOf(*p) : -1, c.result);
    EXPECT_EQ(s.index, c.index);
    std::string log;
    // Joined into one string, so a single comparison catches a missing call, an extra one and a
    // wrong order.
    for (const std::string& e : s.log) log += (log.empty() ? "" : ", ") + e;
    EXPECT_EQ(log, c.log);
    // A decode that threw must have given the lock back too.
    EXPECT_EQ(s.depth, 0);
    for (int32_t i : c.failing) EXPECT_EQ(s.Status(i), kSlideFailed) << i;
    for (int32_t i : c.throwing) EXPECT_EQ(s.Status(i), kSlideFailed) << i;
}

// In DeletedAndFailedArePassedOver files 1 and 2 already have their status, so they leave no trace
// in the log and only file 3 is decoded. In AFailedDecodeMovesOn they fail during the step, so
// each has its own hold, decode and resume.
const StepCase kStepCases[] = {
    // The slot one ahead is empty: the worker is woken to fill it.
    {"CachedWakesTheWorker", 4, 0, +1, {}, {1}, {}, {}, 1, 1, "resume"},
    {"CachedWithTheNextOneCached", 4, 0, +1, {}, {1, 2}, {}, {}, 1, 1, ""},
    {"DeletedAndFailedArePassedOver",
     5,
     0,
     +1,
     {{1, kSlideDeleted}, {2, kSlideFailed}},
     {},
     {},
     {},
     3,
     3,
     "hold, decode 3, resume"},
    {"PreviousFromTheFirstWraps", 3, 0, -1, {}, {}, {}, {}, 2, 2, "hold, decode 2, resume"},
    {"AFailedDecodeMovesOn",
     4,
     0,
     +1,
     {},
     {},
     {1},
     {2},
     3,
     3,
     "hold, decode 1, resume, hold, decode 2, resume, hold, decode 3, resume"},
    // One lap, each file decoded once, then nothing.
    {"EveryFileFailing",
     3,
     0,
     +1,
     {},
     {},
     {0, 1, 2},
     {},
     -1,
     0,
     "hold, decode 1, resume, hold, decode 2, resume, hold, decode 0, resume"},
    // A GIF is decoded for its first frame even when a frame is cached.
    {"GifDecodesAgain", 3, 0, +1, {{1, kSlideGif}}, {1}, {}, {}, 1, 1, "hold, decode 1, resume"},
    {"EveryFileDeleted", 2, 0, +1, {{0, kSlideDeleted}, {1, kSlideDeleted}}, {}, {}, {}, -1, 0, ""},
    {"EmptyList", 0, 0, +1, {}, {}, {}, {}, -1, 0, ""},
};

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SlideSteps, testing::ValuesIn(kStepCases),
                         [](const testing::TestParamInfo<StepCase>& i) { return std::string(i.param.name); });

// The store counts three files here, so only Ready can end the step, and it must do so before any
// hold or decode.
TEST(SlideSteps, NoListedFolderGivesNothing) {
    FakeStore s;
    s.ready = false;
    s.n = 3;
    EXPECT_EQ(SlideStep(s, +1), nullptr);
    EXPECT_TRUE(s.log.empty());
}

}  // namespace
}  // namespace zv
