#pragma once
// What one render of the view stretches, and the best fits the viewer worker makes ahead of a
// step so that the step onto a picture only paints.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "viewer/globalUnit.h"

namespace zv {

// What one render stretches: the source rectangle of the picture and the destination size.
struct TRenderGeometry {
    TRect Source;
    int32_t DestWidth = 0;
    int32_t DestHeight = 0;
    // The best fit's percentage (at least 1); -1 for a zoom step, which leaves FitPercent alone.
    int32_t FitPercent = -1;
};
// A w by h picture in a vw by vh view at zoom z (0 = best fit), panned to scrollX, scrollY (view
// pixels at the zoom). The destination is never smaller than 1 by 1 and the source never leaves
// the picture. Pure, so that the tables can be checked without a window.
TRenderGeometry ComputeRenderGeometry(int32_t w, int32_t h, int32_t vw, int32_t vh, int32_t z, int32_t scrollX,
                                      int32_t scrollY);
// The bitmap the view paints 1:1 for g: only g's part of src, stretched once by HALFTONE to g's
// destination size (24-bit). Any thread: the window renders by it, and the worker fits ahead by it,
// so that a fit made ahead is the very render the window would make.
std::unique_ptr<TBitmap> RenderViewPart(const TBitmap& src, const TRenderGeometry& g);

// A copy of a 24-bit picture in 32 bits a pixel (blue, green, red, 255), the layout the screen's
// image has, so that the view paints it without a conversion.
std::unique_ptr<TBitmap> PaintCopyOf(const TBitmap& fitted);

// A best fit with the theme frame composed around it, as the window shows it; the window's own.
struct TFramedFit;

// One best fit: the render as the window makes it, and its copy for the screen (PaintCopyOf).
struct TFit {
    TCachedBitmap Fitted;
    TCachedBitmap Paint;
    explicit operator bool() const { return Fitted != nullptr; }
};

// The best fits made ahead of a step. The window says which view it fits pictures into (the size
// of the view at best fit, which changes only when the window does); the viewer worker, once it
// has decoded the next picture ahead, fits it into that view, so that a step onto it only takes
// the fit instead of stretching the picture on the GUI thread. A fit is found only for the very
// picture it was made from (the same shared, immutable bitmap, still alive) and the same view
// size, so a turned, reloaded or replaced picture, or a resized view, never gets a stale one. A few
// fits are kept, the oldest going first; a change of the view drops the fits made for the old one.
class TFitAhead {
public:
    // The fits kept: the next picture's, the one on view, and the one before for a step back.
    static constexpr size_t kMaxFits = 3;
    // GUI thread: the view that best fits are made for from now on (0 by 0: none). True when it
    // changed, so that the worker is woken to fit ahead for the new view.
    bool SetView(int32_t vw, int32_t vh);
    // The view best fits are made for; false when there is none.
    bool View(int32_t& vw, int32_t& vh) const;
    // How the worker frames a fit of the file named into a vw by vh view; nullptr when the frame
    // could not be composed cleanly (the window composes it then, and reports what went wrong).
    using TFrameAhead = std::function<std::shared_ptr<const TFramedFit>(
        const TBitmap& fitted, const std::string& fileName, const std::string& frameName, int32_t vw, int32_t vh)>;
    // GUI thread: the theme frame the next picture shown gets ('' for none), and how it is composed.
    // True when it changed, so that the worker is woken to frame ahead.
    bool SetFrame(const std::string& frameName, TFrameAhead compose);
    // The frame fits are framed by ahead; false when there is none.
    bool Frame(std::string& frameName, TFrameAhead& compose) const;
    // Adds framed, composed with frameName, to source's fit into a vw by vh view, when it is kept.
    void PutFramed(const TBitmap* source, int32_t vw, int32_t vh, const std::string& frameName,
                   std::shared_ptr<const TFramedFit> framed);
    // source's fit into a vw by vh view framed with frameName ahead, or nullptr.
    std::shared_ptr<const TFramedFit> Framed(const TBitmap* source, int32_t vw, int32_t vh,
                                             const std::string& frameName) const;
    // The fit of source into a vw by vh view made before, or none.
    TFit Find(const TBitmap* source, int32_t vw, int32_t vh) const;
    // As Find, for the view that shows the fit: its copy for the screen is handed over and not
    // kept here any longer, as the view lets go of it once painted.
    TFit Take(const TBitmap* source, int32_t vw, int32_t vh);
    // Keeps fit as source's best fit into a vw by vh view. A fit for another view than the
    // current one is not kept.
    void Put(const TCachedBitmap& source, int32_t vw, int32_t vh, TFit fit);
    size_t Count() const;
    void Clear();

private:
    struct TEntry {
        std::weak_ptr<const TBitmap> Source;
        const TBitmap* Key = nullptr;
        int32_t Width = 0;
        int32_t Height = 0;
        TFit Fit;
        std::shared_ptr<const TFramedFit> Framed;
        std::string FrameName;
    };
    // Under lock_: drops the fits whose picture has gone or whose view is not the current one.
    void dropStale();
    // Under lock_: the index of source's live entry for a vw by vh view, or entries_.size().
    size_t entryFor(const TBitmap* source, int32_t vw, int32_t vh) const;
    mutable std::mutex lock_;
    int32_t viewW_ = 0;
    int32_t viewH_ = 0;
    std::string frameName_;
    TFrameAhead compose_;
    std::vector<TEntry> entries_;
};

}  // namespace zv
