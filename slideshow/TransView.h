#pragma once
// TTransView: a control that shows one picture and changes to the next by animating a transition
// from the picture shown before. The progress runs from 0 to 100 in steps of Step every Delay
// milliseconds, on an animation thread (Threaded) or in a loop on the GUI thread; each progress
// value composes one frame into Media: the old picture with part of the new one drawn over it by
// the effect of Style (slideshow/TVEffect.h), or by the host through OnCustomDraw for style 0.
//
// Threads: the animation thread composes into Media under Lock and queues a repaint of PicRect for
// the GUI thread (through the dispatcher's Queue, like its report of its end); it never paints
// itself. OnProgress, OnBeforeNewFrame, OnCustomDraw and
// OnAfterNewFrame run on the animation thread when threaded; OnStart, OnComplete and OnStop always
// on the GUI thread. Every transition ends exactly once: OnComplete (unless stopped), then OnStop.

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/graphics/framebitmap.h"
#include "platform/system/threads.h"
#include "slideshow/TVEffect.h"

namespace zv {

enum TBackgroundMode : uint8_t { bmNone, bmTiled, bmStretched, bmCentered };
// The side of its parent a control is laid along; alClient fills the parent.
enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TCustomTransView;
using TNotifyEvent = std::function<void(TCustomTransView&)>;
using TCustomDrawEvent = std::function<void(TCustomTransView&, const TFrameBitmap& Picture, TFrameBitmap& Screen)>;

class TAnimateThread : public TThread {
public:
    explicit TAnimateThread(TCustomTransView& view, uint32_t generation) : TransView(view), Generation(generation) {}
    ~TAnimateThread() override;
    TCustomTransView& TransView;
    const uint32_t Generation;
    std::atomic<bool> Started{false};

protected:
    void Execute() override;
};

class TCustomTransView : public QWidget {
    Q_OBJECT
public:
    explicit TCustomTransView(QWidget* parent = nullptr);
    ~TCustomTransView() override;

    // The picture to change to (copied); an empty one clears it.
    void SetPicture(const TBitmap32& picture);
    void SetPicture(const TBitmap& picture);
    const TBitmap32& Picture() const { return picture_; }
    void SetBgPicture(const TBitmap32& picture);
    TBackgroundMode BgMode() const { return bgMode_; }
    void SetBgMode(TBackgroundMode mode);

    int32_t Style() const { return style_.load(); }
    // Values above 172 are ignored.
    void SetStyle(int32_t value);
    std::string StyleName() const;
    void SetStyleName(const std::string& name);
    int32_t Step() const { return step_.load(); }
    void SetStep(int32_t value) { step_ = std::clamp(value, 1, 100); }
    int32_t Delay() const { return delay_.load(); }
    void SetDelay(int32_t value) { delay_ = std::clamp(value, 0, 65535); }
    bool Reverse = false;
    bool ExactTiming = false;
    bool Threaded = true;
    bool OverDraw = true;
    bool Manual() const { return manual_; }
    void SetManual(bool value);
    TColor32 Color = Color32(0, 0, 0);
    TColor32 FrameColor = Color32(0, 0, 128);
    int32_t FrameWidth() const { return frameWidth_; }
    void SetFrameWidth(int32_t value);
    // The parent's layout places the control by Align; auto-size leaves alone what Align sets
    // (both sides for alClient, the width along the top or bottom, the height at a side).
    TAlign Align = alNone;
    bool AutoSize() const { return autoSize_; }
    // Switching it on fits the control to Picture at once.
    void SetAutoSize(bool value);
    // The size that fits Picture and its frame; false when Picture is empty or the control
    // fills its parent, and NewWidth and NewHeight are then left alone.
    virtual bool CanAutoSize(int32_t& NewWidth, int32_t& NewHeight);
    bool Center() const { return center_; }
    bool Stretch() const { return stretch_; }
    bool Proportional() const { return proportional_; }
    void SetCenter(bool v) { setPlacement(center_, v); }
    void SetStretch(bool v) { setPlacement(stretch_, v); }
    void SetProportional(bool v) { setPlacement(proportional_, v); }

    bool Busy() const { return busy_.load(); }
    int32_t Progress() const { return progress_.load(); }
    // Values above 100 become 100; only a running transition changes.
    void SetProgress(int32_t value);
    TRect PicRect() const { return picRect_; }
    TRect MediaRect() const { return mediaRect_; }

    // Starts a transition to Picture; nothing when Picture is empty or a transition runs.
    virtual void Execute();
    // Ends the running transition at once: OnStop without OnComplete.
    virtual void Stop();
    // Forgets the shown picture (not while busy).
    virtual void Clear();

    // The composed frame; read it under Lock.
    const TFrameBitmap& Media() const { return media_; }
    std::recursive_mutex Lock;

    TNotifyEvent OnChange, OnProgress, OnComplete, OnStop, OnMouseEnter, OnMouseLeave;
    TCustomDrawEvent OnCustomDraw, OnBeforeNewFrame, OnAfterNewFrame, OnStart;

protected:
    virtual void PaintBackground(QPainter& painter, const QRect& rect);
    virtual void PaintControl(QPainter& painter);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class TAnimateThread;
    TBitmap32 picture_;
    TBitmap32 bgPicture_;
    TBackgroundMode bgMode_ = bmTiled;
    std::atomic<int32_t> style_{51};
    std::atomic<int32_t> step_{4};
    std::atomic<int32_t> delay_{40};
    std::atomic<int32_t> progress_{0};
    std::atomic<bool> busy_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> manual_{false};
    int32_t frameWidth_ = 0;
    bool autoSize_ = false;
    bool center_ = false, stretch_ = false, proportional_ = false;
    bool destroying_ = false;
    bool oldPicIsBackground_ = false;
    TFrameBitmap media_, oldPic_, newPic_;
    TRect picRect_, mediaRect_;
    TEffectRandom rand_;
    std::unique_ptr<TAnimateThread> thread_;
    // Counts transitions, so that the end of one can never finish the next.
    uint32_t generation_ = 0;
    // False once the control is gone; read on the GUI thread by the calls the animation thread
    // queues there through the dispatcher.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    void prepare();
    void animate();
    // One step of the animation: false when the progress has reached its end.
    bool nextStep(int32_t delta, int64_t& elapsedMs);
    void updateDisplay();
    void finish();
    bool stopAnimationThread();
    void animationDone(uint32_t generation);
    void calcPicRect();
    void paintOldPicBackground();
    void setPlacement(bool& field, bool value);
    // Resizes the control to what CanAutoSize gives when AutoSize is on.
    void autoSizeToPicture();
    int32_t catchUpStep(int64_t remaining) const;
};

// The control the slideshow places; it adds nothing to the base.
class TTransView : public TCustomTransView {
    Q_OBJECT
public:
    using TCustomTransView::TCustomTransView;
};

}  // namespace zv
