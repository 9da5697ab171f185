// Transition frames at 1920 x 1080.
//
// The slowest frame of every style: transition_frame_1080p/styleNNN/slowest composes the 99 frames
// of one transition (progress 1 to 99, the random state carried from frame to frame as the
// transition view does), times each on the thread's processor clock, and reports the slowest as
// the repetition's time, with the page faults that frame took (slowest_faults); goal_ms is the
// budget of one frame, which scripts/bench holds them to.
//
// Pairs for the 19 styles the slideshow picks from: ours is one composed frame (the old picture copied in, then the
// style's copy or clip-region copy of the new picture, with the region built for the frame); the peer is pixman doing
// the same composite: PIXMAN_OP_SRC of the old picture, then of the new picture moved or through the same region, given
// to it ready-made. The frames cycle through the progress values 1 to 99.

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "benchutil.h"
#include "platform/classes/allocgate.h"
#include "slideshow/TVEffect.h"

using namespace zv;

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr int32_t kStyles[] = {3, 21, 23, 39, 40, 45, 46, 54, 63, 64, 70, 85, 110, 112, 116, 124, 138, 143, 147};

void fillPhoto(TFrameBitmap& b, unsigned seed) {
    b.SetSize(kW, kH);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < kH; ++y) {
        TColor32* p = b.ScanLine(y);
        for (int32_t x = 0; x < kW; ++x)
            p[x] = Color32(uint8_t((x * 200) / kW + rng() % 9), uint8_t((y * 180) / kH + rng() % 9),
                           uint8_t(((x + y) * 90) / (kW + kH) + seed * 40));
    }
}

struct Pictures {
    TFrameBitmap oldPic, newPic, media;
    pixman_image_t *pOld = nullptr, *pNew = nullptr, *pMedia = nullptr;
    Pictures() {
        fillPhoto(oldPic, 1);
        fillPhoto(newPic, 2);
        // The transition view shows the old picture in its frame before the first frame is composed.
        media.SetSize(kW, kH);
        media.CopyRect(0, 0, oldPic, Rect(0, 0, kW, kH));
        auto wrap = [](TFrameBitmap& b) {
            return pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, reinterpret_cast<uint32_t*>(b.Bits()), kW * 4);
        };
        pOld = wrap(oldPic);
        pNew = wrap(newPic);
        pMedia = wrap(media);
    }
};

Pictures& pictures() {
    static Pictures p;
    return p;
}

// The slide styles move the whole new picture; the others show it in place through a region.
bool slides(int32_t style) {
    return style == 3 || style == 21 || style == 39 || style == 40;
}

// The region where a frame of the style shows the new picture, as pixman rectangles: taken from
// a frame of ours composed from a black old picture and a white new one.
pixman_region32_t* peerRegion(int32_t style, int32_t p) {
    static std::map<std::pair<int32_t, int32_t>, pixman_region32_t> cache;
    auto it = cache.find({style, p});
    if (it != cache.end()) return &it->second;
    static TFrameBitmap black, white, out;
    if (black.Empty()) {
        black.SetSize(kW, kH);
        black.Clear(0);
        white.SetSize(kW, kH);
        white.Clear(0xFFFFFFFFu);
        out.SetSize(kW, kH);
    }
    TEffectRandom rand;
    rand.Pattern = 77;
    ComposeTransitionFrame(out, black, white, style, p, rand);
    std::vector<pixman_box32_t> boxes;
    for (int32_t y = 0; y < kH; ++y) {
        const TColor32* row = out.ScanLine(y);
        for (int32_t x = 0; x < kW;) {
            if (row[x] == 0) {
                ++x;
                continue;
            }
            int32_t e = x;
            while (e < kW && row[e] != 0) ++e;
            boxes.push_back({x, y, e, y + 1});
            x = e;
        }
    }
    pixman_region32_t& r = cache[{style, p}];
    pixman_region32_init_rects(&r, boxes.data(), int(boxes.size()));
    return &r;
}

void oursFrame(benchmark::State& state, int32_t style) {
    Pictures& pic = pictures();
    TEffectRandom rand;
    rand.Pattern = 77;
    int32_t p = 0;
    for (auto _ : state) {
        p = p % 99 + 1;
        ComposeTransitionFrame(pic.media, pic.oldPic, pic.newPic, style, p, rand);
        benchmark::DoNotOptimize(pic.media.Bits());
    }
}

void peerFrame(benchmark::State& state, int32_t style) {
    Pictures& pic = pictures();
    for (int32_t p = 1; p <= 99; ++p)
        if (!slides(style)) peerRegion(style, p);
    int32_t p = 0;
    for (auto _ : state) {
        p = p % 99 + 1;
        pixman_image_set_clip_region32(pic.pMedia, nullptr);
        pixman_image_composite32(PIXMAN_OP_SRC, pic.pOld, nullptr, pic.pMedia, 0, 0, 0, 0, 0, 0, kW, kH);
        if (slides(style)) {
            int32_t X = 0, Y = 0;
            ProgressToPixels(kW, kH, p, X, Y);
            const int32_t dx = style == 21 ? 0 : kW - X, dy = style == 3 ? 0 : style == 39 ? kH - Y : Y - kH;
            const int32_t y0 = std::max(dy, 0), x0 = std::max(dx, 0);
            pixman_image_composite32(PIXMAN_OP_SRC, pic.pNew, nullptr, pic.pMedia, x0 - dx, y0 - dy, 0, 0, x0, y0,
                                     kW - x0 + std::min(dx, 0), kH - y0 + std::min(dy, 0));
        } else {
            pixman_image_set_clip_region32(pic.pMedia, peerRegion(style, p));
            pixman_image_composite32(PIXMAN_OP_SRC, pic.pNew, nullptr, pic.pMedia, 0, 0, 0, 0, 0, 0, kW, kH);
        }
        benchmark::DoNotOptimize(pic.media.Bits());
    }
}

// The page faults the calling thread has taken so far (minor and major).
long threadPageFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

void slowestFrame(benchmark::State& state, int32_t style) {
    Pictures& pic = pictures();
    for (auto _ : state) {
        TEffectRandom rand;
        rand.Fresh.Seed = 12345;
        rand.Pattern = 77;
        double slowest = 0;
        long faults = 0;
        for (int32_t p = 1; p <= 99; ++p) {
            const long faultsBefore = threadPageFaults();
            const double start = bench::ThreadCpuSeconds();
            ComposeTransitionFrame(pic.media, pic.oldPic, pic.newPic, style, p, rand);
            benchmark::DoNotOptimize(pic.media.Bits());
            const double took = bench::ThreadCpuSeconds() - start;
            if (took > slowest) {
                slowest = took;
                faults = threadPageFaults() - faultsBefore;
            }
        }
        state.SetIterationTime(slowest);
        state.counters["slowest_faults"] = double(faults);
    }
    state.counters["goal_ms"] = 8;
}

const bool registered = [] {
    // The heap as the program sets it up at its start.
    KeepFreedHeapMemory();
    for (int32_t s = 1; s <= kEffectCount; ++s) {
        char name[64];
        std::snprintf(name, sizeof name, "transition_frame_1080p/style%03d/slowest", s);
        benchmark::RegisterBenchmark(name, slowestFrame, s)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    for (int32_t s : kStyles) {
        char name[64];
        std::snprintf(name, sizeof name, "transition_style%03d/ours", s);
        benchmark::RegisterBenchmark(name, oursFrame, s)->UseRealTime()->Unit(benchmark::kMillisecond);
        std::snprintf(name, sizeof name, "transition_style%03d/peer", s);
        benchmark::RegisterBenchmark(name, peerFrame, s)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
BENCHMARK_MAIN();
