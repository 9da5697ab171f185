#pragma once
// Stand-ins for the slideshow's surroundings: a test clock whose timers fire only when the test
// moves time on, a folder of pictures in memory, a transition view that records what it is asked
// and ends a transition when the test says so, a window that records the bar, the cursor and
// the buttons, and system services that record what the show asks of them.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "slideshow/slideControl.h"

namespace zv::test {

// Counts into counted and writes "wall FILE" and "editor FILE" into log; a file exists when exists
// says so (every file when it is empty).
class TRecordingSlideServices : public TSlideServices {
public:
    TRecordingSlideServices(std::vector<int32_t>& counted, std::vector<std::string>& log,
                            std::function<bool(const std::string&)> exists = {})
        : counted_(counted), log_(log), exists_(std::move(exists)) {}
    void Count(int32_t eventId) override { counted_.push_back(eventId); }
    void SetWallpaper(const std::string& fileName) override { log_.push_back("wall " + fileName); }
    bool OpenEditor(const std::string& fileName) override {
        log_.push_back("editor " + fileName);
        return !editorMissing;
    }
    bool FileExists(const std::string& fileName) override { return !exists_ || exists_(fileName); }
    // The editor is not there: OpenEditor fails (the program's services say so in a box).
    bool editorMissing = false;

private:
    std::vector<int32_t>& counted_;
    std::vector<std::string>& log_;
    std::function<bool(const std::string&)> exists_;
};

// Repeating timers on a clock the test moves.
class TTestClock {
public:
    class Timer : public TSlideTimer {
    public:
        explicit Timer(TTestClock& clock) : clock_(clock) {}
        void SetEnabled(bool on) override {
            // Switching on a running timer leaves its interval running.
            if (on && !on_) due_ = clock_.now + interval_;
            on_ = on;
        }
        bool Enabled() const override { return on_; }
        void SetInterval(int32_t ms) override { interval_ = ms; }
        int64_t Due() const { return due_; }

    private:
        friend class TTestClock;
        TTestClock& clock_;
        bool on_ = false;
        int32_t interval_ = 1000;
        int64_t due_ = 0;
    };

    std::unique_ptr<TSlideTimer> NewTimer() {
        auto t = std::make_unique<Timer>(*this);
        timers.push_back(t.get());
        return t;
    }
    // Moves time on by ms, firing every timer that falls due on the way, in order.
    void Advance(int64_t ms) {
        const int64_t end = now + ms;
        for (;;) {
            Timer* next = nullptr;
            for (Timer* t : timers)
                if (t->on_ && t->due_ <= end && (!next || t->due_ < next->due_)) next = t;
            if (!next) break;
            now = next->due_;
            next->due_ = now + next->interval_;
            if (next->OnTimer) next->OnTimer();
        }
        now = end;
    }
    int64_t now = 0;
    std::vector<Timer*> timers;
};

// A picture that says which file it is: index + 10 pixels wide.
inline TSlidePicture PictureOf(int32_t index, int32_t height = 10) {
    return std::make_shared<const TBitmap>(index + 10, height);
}
inline int32_t IndexOf(const TBitmap& b) {
    return b.Width() - 10;
}

// A folder of n files f0 .. f<n-1>; failing ones give nothing, deleted ones are gone from disk.
class TFakeSource : public TSlideSource {
public:
    TFakeSource(int32_t count, int32_t start) : n(count), index(start) {}
    TSlidePicture Next() override { return take(+1); }
    TSlidePicture Previous() override { return take(-1); }
    int32_t Index() const override { return index; }
    int32_t Count() const override { return n; }
    std::string FileName(int32_t i) const override { return i >= 0 && i < n ? "f" + std::to_string(i) : ""; }
    void End() override { ++ends; }

    int32_t n;
    int32_t index;
    std::set<int32_t> failing, deleted;
    int ends = 0;
    int fetches = 0;

private:
    TSlidePicture take(int32_t d) {
        ++fetches;
        if (n <= 0) return nullptr;
        index = ((index + d) % n + n) % n;
        return failing.count(index) ? nullptr : PictureOf(index);
    }
};

// Records the transitions; Execute raises the start notice, Finish and Stop the stop notice.
class TFakeTransition : public TSlideTransition {
public:
    bool Busy() const override { return busy; }
    void Execute() override {
        if (picture < 0 || busy) return;
        busy = true;
        log.push_back("exec " + std::string(style == 0 ? "manual " : "auto ") + std::to_string(picture));
        if (show) show->TransViewStart();
    }
    void Stop() override {
        if (!busy) return;
        log.push_back("stop");
        Finish();
    }
    // The running transition reaches its end.
    void Finish() {
        if (!busy) return;
        busy = false;
        if (show) show->TransViewStop();
    }
    void SetPicture(const TBitmap& p) override {
        picture = IndexOf(p);
        pictureWidth = p.Width();
        pictureHeight = p.Height();
    }
    void SetStyle(int32_t s) override { style = s; }
    void SetReverse(bool) override {}
    void SetStretch(bool s) override { stretch = s; }
    void SetEnabled(bool) override {}
    void SetThreaded(bool t) override { threaded = t; }

    TSlideShow* show = nullptr;
    bool busy = false;
    int32_t picture = -1;
    int32_t pictureWidth = 0, pictureHeight = 0;
    int32_t style = -1;
    bool stretch = false;
    bool threaded = true;
    std::vector<std::string> log;
};

class TFakeWindow : public TSlideView {
public:
    void SetBarVisible(bool v) override { bar = v; }
    void SetCursorVisible(bool v) override { cursor = v; }
    void SetButtonFrame(TSlideButton b, int32_t f) override { frames[b] = f; }
    void SetButtonHint(TSlideButton b, const std::string& h) override { hints[b] = h; }
    void SetButtonEnabled(TSlideButton b, bool e) override { enabled[b] = e; }
    void CursorPos(int32_t& x, int32_t& y) override {
        x = cursorX;
        y = cursorY;
    }
    // A bar of 350 by 75 in the middle of the bottom of an 800 by 600 window.
    TRect PanelArea() override { return Rect(225, 519, 575, 594); }
    void WindowSize(int32_t& w, int32_t& h) override {
        w = 800;
        h = 600;
    }
    void ScreenSize(int32_t& w, int32_t& h) override {
        w = 800;
        h = 600;
    }
    void CloseWindow() override {
        ++closes;
        if (log) log->push_back("close");
    }

    bool bar = false, cursor = true;
    int32_t cursorX = 0, cursorY = 0;
    int closes = 0;
    std::vector<std::string>* log = nullptr;
    std::map<TSlideButton, int32_t> frames;
    std::map<TSlideButton, std::string> hints;
    std::map<TSlideButton, bool> enabled;
};

}  // namespace zv::test
