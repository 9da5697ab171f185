/*
 * Works out which part of a picture lands on how many pixels of the view, renders it, and keeps a
 * short list of best fits made in advance. A fit is made by ComputeRenderGeometry at zoom 0, then
 * RenderViewPart and PaintCopyOf. SetView has to name the view before Put accepts a fit, and
 * PutFramed can only add to a fit already put. The public methods of TFitAhead take lock_
 * themselves, while entryFor and dropStale rely on the caller holding it, since the mutex is not
 * recursive.
 */
#include "viewer/renderGeometry.h"

#include <algorithm>

#include "platform/graphics/stretch.h"

namespace zv {

TRenderGeometry ComputeRenderGeometry(int32_t w, int32_t h, int32_t vw, int32_t vh, int32_t z, int32_t scrollX,
                                      int32_t scrollY) {
    TRenderGeometry g;
    w = std::max(w, 1);
    h = std::max(h, 1);
    vw = std::max(vw, 1);
    vh = std::max(vh, 1);
    g.Source = TRect{0, 0, w, h};
    if (z <= 0) {
        // A picture smaller than the view both ways is not enlarged.
        if (w < vw && h < vh) {
            g.DestWidth = w;
            g.DestHeight = h;
            g.FitPercent = 100;
        } else if (static_cast<double>(vw) / vh > static_cast<double>(w) / h) {
            g.DestHeight = vh;
            g.DestWidth = static_cast<int32_t>(static_cast<int64_t>(w) * vh / h);
            g.FitPercent = static_cast<int32_t>(static_cast<int64_t>(vh) * 100 / h);
        } else {
            // The width binds: 4000 by 3000 in an 800 by 800 view gives 800 by 600 at 20 percent.
            g.DestWidth = vw;
            g.DestHeight = static_cast<int32_t>(static_cast<int64_t>(h) * vw / w);
            g.FitPercent = static_cast<int32_t>(static_cast<int64_t>(vw) * 100 / w);
        }
        // A sliver of a picture still shows as one pixel, and its percentage is never 0.
        g.FitPercent = std::max(g.FitPercent, 1);
    } else {
        // One axis: the whole side when the zoomed side fits the view, else the view's worth of
        // picture at the scroll position, kept inside the picture.
        auto axis = [z](int32_t side, int32_t view, int32_t scroll, int32_t& dest, int32_t& from, int32_t& to) {
            // Widened to 64 bits, since zoom times side can pass the 32-bit range.
            const int64_t zoomed = static_cast<int64_t>(z) * side / 100;
            if (zoomed < view) {
                dest = static_cast<int32_t>(zoomed);
                from = 0;
                to = side;
                return;
            }
            dest = view;
            // At zoom 200, a view of 800 over a side of 1000 shows 400 picture pixels; scroll 300
            // starts them at 150, giving 150 to 550. Keeping len within 1 to side also keeps the
            // upper bound of the next clamp from going negative.
            int64_t len = std::clamp<int64_t>(static_cast<int64_t>(view) * 100 / z, 1, side);
            int64_t start = std::clamp<int64_t>(static_cast<int64_t>(std::max(scroll, 0)) * 100 / z, 0, side - len);
            from = static_cast<int32_t>(start);
            to = static_cast<int32_t>(start + len);
        };
        axis(w, vw, scrollX, g.DestWidth, g.Source.Left, g.Source.Right);
        axis(h, vh, scrollY, g.DestHeight, g.Source.Top, g.Source.Bottom);
    }
    // Integer division can reach 0: a 10000 by 1 picture fitted into 100 by 100 gets height 0
    // before this.
    g.DestWidth = std::max(g.DestWidth, 1);
    g.DestHeight = std::max(g.DestHeight, 1);
    return g;
}

std::unique_ptr<TBitmap> RenderViewPart(const TBitmap& src, const TRenderGeometry& g) {
    auto n = std::make_unique<TBitmap>();
    n->SetPixelFormat(TPixelFormat::pf24bit);
    n->SetSize(g.DestWidth, g.DestHeight);
    StretchBlt(*n, TRect{0, 0, g.DestWidth, g.DestHeight}, src, g.Source, HALFTONE);
    return n;
}

std::unique_ptr<TBitmap> PaintCopyOf(const TBitmap& fitted) {
    auto paint = std::make_unique<TBitmap>();
    paint->SetPixelFormat(TPixelFormat::pf32bit);
    paint->SetSize(fitted.Width(), fitted.Height());
    const int32_t w = fitted.Width();
    for (int32_t y = 0; y < fitted.Height(); ++y) {
        // The source pointer advances 3 bytes a pixel, so fitted must be 24-bit. Both pointers are
        // fetched anew for each row, so nothing is assumed about row padding.
        const uint8_t* from = fitted.ScanLine(y);
        uint8_t* to = paint->ScanLine(y);
        for (int32_t x = 0; x < w; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }
    return paint;
}

bool TFitAhead::SetView(int32_t vw, int32_t vh) {
    std::lock_guard<std::mutex> hold(lock_);
    if (vw == viewW_ && vh == viewH_) return false;
    viewW_ = vw;
    viewH_ = vh;
    // Must follow the two assignments, because dropStale compares the entries with the new size.
    dropStale();
    return true;
}

bool TFitAhead::View(int32_t& vw, int32_t& vh) const {
    std::lock_guard<std::mutex> hold(lock_);
    vw = viewW_;
    vh = viewH_;
    return vw > 0 && vh > 0;
}

bool TFitAhead::SetFrame(const std::string& frameName, TFrameAhead compose) {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the name counts as a change: a different compose under the same name is stored, but the
    // result is false.
    const bool changed = frameName != frameName_;
    frameName_ = frameName;
    compose_ = frameName.empty() ? nullptr : std::move(compose);
    return changed;
}

bool TFitAhead::Frame(std::string& frameName, TFrameAhead& compose) const {
    std::lock_guard<std::mutex> hold(lock_);
    frameName = frameName_;
    // Handed out as a copy, so the caller can run it after the lock is released.
    compose = compose_;
    return !frameName.empty() && compose != nullptr;
}

void TFitAhead::PutFramed(const TBitmap* source, int32_t vw, int32_t vh, const std::string& frameName,
                          std::shared_ptr<const TFramedFit> framed) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t k = entryFor(source, vw, vh);
    // A null framed leaves an earlier framed fit in place.
    if (k == entries_.size() || !framed) return;
    entries_[k].Framed = std::move(framed);
    entries_[k].FrameName = frameName;
}

std::shared_ptr<const TFramedFit> TFitAhead::Framed(const TBitmap* source, int32_t vw, int32_t vh,
                                                    const std::string& frameName) const {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t k = entryFor(source, vw, vh);
    if (k == entries_.size() || frameName.empty() || entries_[k].FrameName != frameName) return nullptr;
    return entries_[k].Framed;
}

size_t TFitAhead::entryFor(const TBitmap* source, int32_t vw, int32_t vh) const {
    if (source)
        for (size_t k = 0; k < entries_.size(); ++k) {
            const TEntry& e = entries_[k];
            // The key is compared only while its picture lives: a new picture at a freed one's
            // address is another picture.
            if (e.Key == source && e.Width == vw && e.Height == vh && !e.Source.expired()) return k;
        }
    return entries_.size();
}

TFit TFitAhead::Find(const TBitmap* source, int32_t vw, int32_t vh) const {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t k = entryFor(source, vw, vh);
    return k < entries_.size() ? entries_[k].Fit : TFit{};
}

TFit TFitAhead::Take(const TBitmap* source, int32_t vw, int32_t vh) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t k = entryFor(source, vw, vh);
    if (k == entries_.size()) return {};
    TFit fit = entries_[k].Fit;
    // Only the kept entry lets go of Paint; the copy returned still holds it. A second Take
    // therefore returns Fitted with a null Paint.
    entries_[k].Fit.Paint.reset();
    return fit;
}

void TFitAhead::Put(const TCachedBitmap& source, int32_t vw, int32_t vh, TFit fit) {
    if (!source || !fit) return;
    std::lock_guard<std::mutex> hold(lock_);
    // The view may have changed while the fit was being made: one for 800 by 600 arriving after
    // SetView(1024, 768) is discarded.
    if (vw != viewW_ || vh != viewH_ || vw <= 0 || vh <= 0) return;
    dropStale();
    // One entry per picture: the new one goes to the end as the newest, and starts without a
    // framed fit.
    std::erase_if(entries_, [&](const TEntry& e) { return e.Key == source.get(); });
    entries_.push_back(TEntry{source, source.get(), vw, vh, std::move(fit), nullptr, {}});
    if (entries_.size() > kMaxFits) entries_.erase(entries_.begin(), entries_.end() - kMaxFits);
}

size_t TFitAhead::Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
}

void TFitAhead::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    // The view and the frame stay set, so later fits are still accepted.
    entries_.clear();
}

void TFitAhead::dropStale() {
    std::erase_if(entries_,
                  [this](const TEntry& e) { return e.Source.expired() || e.Width != viewW_ || e.Height != viewH_; });
}

}  // namespace zv
