// Reordering colour maps by use, and the optimizer that makes an animation smaller before it is
// written: pruned colour maps, transparency nobody uses switched off, invisible disposals
// simplified, pixels that repeat the frame underneath made transparent, transparent borders cut,
// empty frames dropped and extensions that carry nothing for playback removed.

#include <algorithm>
#include <cstring>

#include "formats/GIFBlocks.h"
#include "formats/GIFPicture.h"

namespace zv {

using namespace gifio;

namespace {

// Sorts pairs low..high by use count, largest first, with the partition the pairs of equal count
// come out of (so that a reordering is repeatable).
void sortByUse(TGIFColorMap::THistogram& h, int32_t low, int32_t high) {
    // Only the left part is sorted by a recursive call; the right part becomes the new range of
    // this loop. An empty or one-pair range does nothing.
    while (low < high) {
        const uint32_t pivot = h[size_t((low + high) / 2)].first;
        int32_t i = low, j = high;
        do {
            while (h[size_t(i)].first > pivot) ++i;
            while (h[size_t(j)].first < pivot) --j;
            // Equal counts are swapped too, so both indices keep moving and the scans stay inside
            // the range. Two pairs with counts 5 and 5 therefore trade places.
            if (i <= j) {
                std::swap(h[size_t(i)], h[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (low < j) sortByUse(h, low, j);
        low = i;
    }
}

// Adds to the counts already in h, so several frames can be summed. It must run before the sort,
// while pair v still stands at index v.
void countPixels(const TGIFSubImage& f, TGIFColorMap::THistogram& h) {
    const uint8_t* p = f.Data();
    const int64_t n = f.PixelBytes();
    uint32_t counts[256] = {};
    for (int64_t i = 0; i < n; ++i) ++counts[p[i]];
    for (size_t v = 0; v < 256; ++v) h[v].first += counts[v];
}

}  // namespace

// Renumbers the colours so that the most used comes first, then cuts those no pixel uses. CountUse
// and RemapPixels decide which frames take part. For counts 2, 9, 0, 4 the old indices come out as
// 1, 3, 0, 2, so map[1]=0, map[3]=1, map[0]=2, map[2]=3, and count_ drops to 3.
bool TGIFColorMap::DoOptimize() {
    const int32_t n = count_;
    if (n <= 1) return false;
    Sorted = true;
    THistogram h{};
    // Each pair carries its old index, which is what still identifies the colour after the sort.
    for (int32_t i = 0; i < 256; ++i) h[size_t(i)] = {0, i};
    CountUse(h);
    sortByUse(h, 0, n - 1);
    bool inOrder = true;
    for (int32_t k = 0; k < n; ++k) inOrder = inOrder && h[size_t(k)].second == k;
    if (inOrder) return true;
    // Pixel values beyond the table have no pair: they keep their value.
    std::array<uint8_t, 256> map;
    for (size_t i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
    for (int32_t k = 0; k < n; ++k) map[size_t(h[size_t(k)].second)] = static_cast<uint8_t>(k);
    // Pixels and colour table must change together: after this call the frames hold new numbers
    // while triples_ is still in the old order.
    RemapPixels(map);
    std::vector<TGIFColor> moved(triples_.size());
    // For the first n indices map is a permutation of 0 to n-1, so each slot is filled once. A
    // second table is needed because moving in place would overwrite colours not yet moved.
    for (int32_t i = 0; i < n; ++i) moved[map[size_t(i)]] = triples_[size_t(i)];
    std::copy(moved.begin(), moved.begin() + n, triples_.begin());
    // The counts fall from left to right, so the first zero marks the start of the unused tail. If
    // no pixel was counted at all, the table ends up empty.
    for (int32_t k = 0; k < n; ++k)
        if (h[size_t(k)].first == 0) {
            count_ = k;
            break;
        }
    ColorsChanged();
    return true;
}

void TGIFColorMap::ImportDIBColorTable(const TBitmap& bitmap) {
    const std::vector<TRGBQuad>& pal = bitmap.Palette();
    ImportQuads(pal.data(), static_cast<int32_t>(std::min<size_t>(pal.size(), 256)));
    ColorsChanged();
}

// ---- use of the global map: every frame without a local map

void TGIFGlobalColorMap::CountUse(THistogram& histogram) const {
    const TGIFPicture* img = header_.Image();
    if (!img) return;
    for (int32_t i = 0; i < img->Images().GetCount(); ++i) {
        const TGIFSubImage& f = img->Images().GetImage(i);
        // Compared by address: a frame takes part only if this very map is the one it draws with.
        if (&f.GetActiveColorMap() == this) countPixels(f, histogram);
    }
}

namespace {
void remapFrame(TGIFSubImage& f, uint8_t* p, size_t n, const std::array<uint8_t, 256>& map) {
    for (size_t i = 0; i < n; ++i) p[i] = map[p[i]];
    // The transparent index has to follow its pixels, otherwise see-through pixels would turn
    // opaque and another colour would vanish.
    if (f.Transparent() && f.GraphicControlExtension())
        f.GraphicControlExtension()->TransparentColorIndex = map[f.GraphicControlExtension()->TransparentColorIndex];
    f.FreeBitmap();
    f.FreeMask();
}
}  // namespace

void TGIFGlobalColorMap::RemapPixels(const std::array<uint8_t, 256>& map) {
    TGIFPicture* img = header_.Image();
    if (!img) return;
    for (int32_t i = 0; i < img->Images().GetCount(); ++i) {
        TGIFSubImage& f = img->Images().GetImage(i);
        if (&f.GetActiveColorMap() == this) remapFrame(f, f.pixels_.data(), f.pixels_.size(), map);
    }
}

// Without frames there are no uses to count, and DoOptimize would take the whole table for unused;
// hence the early false.
bool TGIFGlobalColorMap::TryOptimize() {
    const TGIFPicture* img = header_.Image();
    if (!img || img->Images().GetCount() == 0) return false;
    return DoOptimize();
}

void TGIFLocalColorMap::CountUse(THistogram& histogram) const {
    countPixels(frame_, histogram);
}

void TGIFLocalColorMap::RemapPixels(const std::array<uint8_t, 256>& map) {
    remapFrame(frame_, frame_.pixels_.data(), frame_.pixels_.size(), map);
}

bool TGIFLocalColorMap::TryOptimize() {
    return DoOptimize();
}

}  // namespace zv

namespace zv {

using namespace gifio;

bool GifByteOccurs(const uint8_t* buffer, uint8_t value, int64_t count) {
    return buffer && count > 0 && std::memchr(buffer, value, size_t(count)) != nullptr;
}

namespace {

// The default for b lies outside the disposal values 0 to 7 and so matches nothing. A frame
// without a graphic control extension has none of the disposals asked for.
bool hasDisposal(const TGIFSubImage& f, TGIFDisposal a, TGIFDisposal b = 0xFF) {
    const TGIFGraphicControlExtension* g = f.GraphicControlExtension();
    return g && (g->GetDisposal() == a || g->GetDisposal() == b);
}

// Rectangles that do not meet give a right edge left of the left edge (0..10 and 20..30 give
// 20..10), so callers must test IsEmpty before using the result.
TRect intersection(const TRect& a, const TRect& b) {
    return Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom));
}

}  // namespace

// Shrinks the frame to the smallest rectangle that holds its opaque pixels and moves its origin to
// match. A frame with no opaque pixel is cleared instead, and the caller has to deal with the
// empty frame.
void TGIFSubImage::CropTransparentBorder() {
    if (GetEmpty() || !transparent_ || !gce_) return;
    const uint8_t t = gce_->TransparentColorIndex;
    const int32_t w = descriptor_.Width, h = descriptor_.Height;
    const uint8_t* p = pixels_.data();
    const auto columnClear = [&](int32_t x, int32_t y0, int32_t y1) {
        for (int32_t y = y0; y <= y1; ++y)
            if (p[size_t(y) * size_t(w) + size_t(x)] != t) return false;
        return true;
    };
    const auto rowClear = [&](int32_t y, int32_t x0, int32_t x1) {
        for (int32_t x = x0; x <= x1; ++x)
            if (p[size_t(y) * size_t(w) + size_t(x)] != t) return false;
        return true;
    };
    // Both are inclusive. In a frame 10 wide with columns 0 to 2 and 8 to 9 transparent, left
    // stops at 3 and right at 7, giving a new width of 5.
    int32_t left = 0, right = w - 1;
    while (left < w && columnClear(left, 0, h - 1)) ++left;
    if (left == w) {
        Clear();
        return;
    }
    while (right > left && columnClear(right, 0, h - 1)) --right;
    // Rows need testing only between left and right, as the columns outside are known to be
    // transparent. An opaque pixel exists by now, so top stops before h.
    int32_t top = 0, bottom = h - 1;
    while (top < h && rowClear(top, left, right)) ++top;
    while (bottom > top && rowClear(bottom, left, right)) --bottom;
    const int32_t nw = right - left + 1, nh = bottom - top + 1;
    if (nw == w && nh == h) return;
    TGIFPixelBuffer cropped;
    cropped.allocate(size_t(nw) * size_t(nh));
    for (int32_t y = 0; y < nh; ++y)
        std::memcpy(cropped.data() + size_t(y) * size_t(nw), p + size_t(top + y) * size_t(w) + size_t(left),
                    size_t(nw));
    pixels_ = std::move(cropped);
    // The origin moves by what was cut on the left and top, which keeps the remaining pixels at
    // the same place in the picture.
    descriptor_.Left = static_cast<uint16_t>(descriptor_.Left + left);
    descriptor_.Top = static_cast<uint16_t>(descriptor_.Top + top);
    descriptor_.Width = static_cast<uint16_t>(nw);
    descriptor_.Height = static_cast<uint16_t>(nh);
    FreeBitmap();
    FreeMask();
}

// Makes pixels transparent where the previous frame already shows the same colour, giving longer
// runs of one value. It first collects the repeated positions, then finds a transparent index, and
// changes nothing if either step fails.
void TGIFSubImage::MergeWithPrevious(TGIFSubImage* previous) {
    if (!previous || previous == this || GetEmpty() || previous->GetEmpty()) return;
    // A previous frame that is disposed of is no longer on screen when this one is drawn, so its
    // pixels cannot show through.
    if (hasDisposal(*previous, dsBackground, dsPrevious)) return;
    const TRect both = intersection(GetBoundsRect(), previous->GetBoundsRect());
    if (both.IsEmpty()) return;
    TGIFPicture& img = Owner();
    TGIFColorMap& global = img.GetGlobalColorMap();
    const bool own = colorMap_.Count() > 0;
    const bool haveT = transparent_ && gce_;
    // Without a transparent colour one has to be added, which needs a free entry in the map this
    // frame uses.
    if (!haveT && (own ? colorMap_.Count() >= 256 : (global.Count() == 0 || global.Count() >= 256))) return;
    // Pixel values are 0 to 255, so -1 equals none of them and stands for no transparent colour.
    const int32_t tOld = haveT ? gce_->TransparentColorIndex : -1;
    const int32_t tPrev = previous->transparent_ && previous->gce_ ? previous->gce_->TransparentColorIndex : -1;
    const TGIFColorMap& mine = GetActiveColorMap();
    const TGIFColorMap& theirs = previous->GetActiveColorMap();
    const bool sameMap = &mine == &theirs;
    const auto colour = [](const TGIFColorMap& m, uint8_t i, TGIFColor& c) {
        // A pixel value beyond the table has no colour to compare, so across different maps it
        // never counts as a repeat.
        if (i >= m.Count()) return false;
        c = m.Triples()[i];
        return true;
    };
    // The pixels that show what the frame underneath shows already.
    std::vector<size_t> same;
    const int32_t w = descriptor_.Width, pw = previous->descriptor_.Width;
    for (int32_t y = both.Top; y < both.Bottom; ++y)
        for (int32_t x = both.Left; x < both.Right; ++x) {
            // Picture coordinates become an offset in each frame's own pixels. With Left 10, Top 5
            // and width 20, the point (12, 6) is at 1 * 20 + 2 = 22.
            const size_t at = size_t(y - descriptor_.Top) * size_t(w) + size_t(x - descriptor_.Left);
            const uint8_t a = pixels_.data()[at];
            const uint8_t b = previous->pixels_.data()[size_t(y - previous->descriptor_.Top) * size_t(pw) +
                                                       size_t(x - previous->descriptor_.Left)];
            // A pixel already transparent here gains nothing, and where the previous frame is
            // transparent the colour on screen comes from an older frame not looked at here.
            if (int32_t(a) == tOld || int32_t(b) == tPrev) continue;
            TGIFColor ca, cb;
            if (sameMap ? a == b : (colour(mine, a, ca) && colour(theirs, b, cb) && ca == cb)) same.push_back(at);
        }
    if (same.empty()) return;
    int32_t t = tOld;
    if (t < 0) {
        // A new transparent colour must be one no pixel of this frame uses already.
        const auto unused = [&](int32_t i) {
            return i >= 0 && !GifByteOccurs(pixels_.data(), uint8_t(i), PixelBytes());
        };
        // On the global map, an index another frame already uses as transparent is tried first,
        // which spares a new table entry.
        if (!own) {
            for (int32_t i = 0; i < img.Images().GetCount() && t < 0; ++i) {
                const TGIFSubImage& f = img.Images().GetImage(i);
                if (&f != this && f.transparent_ && f.gce_ && f.colorMap_.Count() == 0 &&
                    unused(f.gce_->TransparentColorIndex))
                    t = f.gce_->TransparentColorIndex;
            }
        }
        if (t < 0) {
            TGIFColorMap& map = own ? static_cast<TGIFColorMap&>(colorMap_) : global;
            // Pixels may hold numbers beyond the table; if one holds the next free number, using
            // it for transparency would make that pixel vanish.
            if (!unused(map.Count())) return;
            t = map.Add(clBlack);
        }
        // The lines below use gce_ at once, so they count on the new extension being known to the
        // frame as soon as it is added.
        if (!gce_) extensions_.Add(std::make_unique<TGIFGraphicControlExtension>(*this));
        gce_->SetTransparent(true);
        gce_->TransparentColorIndex = static_cast<uint8_t>(t);
    }
    for (size_t at : same) pixels_.data()[at] = static_cast<uint8_t>(t);
    FreeBitmap();
    FreeMask();
}

// Runs the chosen stages in a fixed order, since each prepares the next: pruning frees map entries
// that merging may need, simplified disposals allow more merging, and merging creates the
// transparent borders that cropping cuts. The last three parameters are ignored.
void TGIFPicture::Optimize(TGIFOptimizeSet options, TGIFReduction, int32_t, int32_t) {
    if (Empty()) return;
    // Painters read the frames while they run, so they are stopped before any pixel, map or frame
    // changes.
    StopPainters();
    std::lock_guard<std::recursive_mutex> lk(painterLock_);
    const int32_t n = images_.GetCount();
    // Six stages of up to one step per frame. Two loops skip a frame and frames may be deleted, so
    // the count can end below the total; the closing call reports 100 itself.
    const int32_t total = 6 * n;
    int32_t step = 0;
    const auto advance = [&] {
        ++step;
        Progress(this, TProgressStage::psRunning, MulDiv(step, 100, total), false, TRect{}, "Optimizing...");
    };
    // A stage switched off counts as done. With 4 frames and only merging on, 12 of 24 steps are
    // skipped first and the first merge reports 13 of 24, or 54 percent.
    const auto skip = [&] { step += n; };
    Progress(this, TProgressStage::psStarting, 0, false, TRect{}, "Optimizing...");
    try {
        if (options & ocSortColorMaps) {
            if (header_.ColorMap.Count() > 0) header_.ColorMap.TryOptimize();
            for (int32_t i = 0; i < images_.GetCount(); ++i) {
                TGIFSubImage& f = images_.GetImage(i);
                if (f.colorMap_.Count() > 0) f.colorMap_.TryOptimize();
                advance();
            }
        } else {
            skip();
        }
        if (options & ocCleanup) {
            for (int32_t i = 0; i < images_.GetCount(); ++i) {
                TGIFSubImage& f = images_.GetImage(i);
                // Done before the last stage, which drops a graphic control extension only when
                // its transparency is off.
                if (f.transparent_ && f.gce_ && !GifByteOccurs(f.Data(), f.gce_->TransparentColorIndex, f.PixelBytes()))
                    f.gce_->SetTransparent(false);
                advance();
            }
            // The last frame has no successor to hide its disposal, so it keeps it.
            for (int32_t i = 0; i + 1 < images_.GetCount(); ++i) {
                TGIFSubImage& f = images_.GetImage(i);
                const TGIFSubImage& next = images_.GetImage(i + 1);
                // Only a next frame that covers this one whole hides what the disposal would show.
                if (hasDisposal(f, dsBackground, dsPrevious) && !next.transparent_) {
                    const TRect both = intersection(f.GetBoundsRect(), next.GetBoundsRect());
                    if (!both.IsEmpty() && both == f.GetBoundsRect()) f.gce_->SetDisposal(dsNone);
                }
                advance();
            }
        } else {
            skip();
            skip();
        }
        if (options & ocMergeFrames) {
            // From the last frame back, so that each frame is compared with one whose own repeats
            // are still opaque. Going forward, the second of three equal frames would turn
            // transparent first, and the third would find nothing to match.
            for (int32_t i = images_.GetCount() - 1; i >= 1; --i) {
                // Frames disposed of to the previous picture are gone when frame i is drawn, so
                // the search walks past them. If frames 1 and 2 are such frames, frame 3 is
                // compared with frame 0.
                int32_t j = i - 1;
                while (j > 0 && hasDisposal(images_.GetImage(j), dsPrevious)) --j;
                images_.GetImage(i).MergeWithPrevious(&images_.GetImage(j));
                advance();
            }
        } else {
            skip();
        }
        if (options & ocCropBorders) {
            // Backwards, because deleting a frame shifts the indices of those after it.
            for (int32_t i = images_.GetCount() - 1; i >= 0; --i) {
                TGIFSubImage& f = images_.GetImage(i);
                advance();
                // Clearing to the background clears the frame's whole rectangle: such a frame
                // keeps its borders.
                if (f.GetEmpty() || !f.transparent_ || !f.gce_ || hasDisposal(f, dsBackground)) continue;
                // Read before cropping, which may clear the frame.
                const uint16_t delay = f.gce_->Delay;
                f.CropTransparentBorder();
                if (!f.GetEmpty()) continue;
                // The removed frame's time goes to the frame before it, which keeps the
                // animation's length. Delay has 16 bits, so the sum stops at 65535: 65000 and 1000
                // give 65535, not a small wrapped value.
                if (i > 0) {
                    TGIFSubImage& prev = images_.GetImage(i - 1);
                    if (!prev.gce_) prev.extensions_.Add(std::make_unique<TGIFGraphicControlExtension>(prev));
                    prev.gce_->Delay = static_cast<uint16_t>(std::min(65535, prev.gce_->Delay + delay));
                }
                images_.Delete(i);
            }
        } else {
            skip();
        }
        if (options & ocCleanup) {
            // Taken once before any deletion in this loop, so the tests for a single image do not
            // change halfway through.
            const int32_t count = images_.GetCount();
            for (int32_t i = images_.GetCount() - 1; i >= 0; --i) {
                TGIFSubImage& f = images_.GetImage(i);
                for (int32_t k = f.extensions_.Count() - 1; k >= 0; --k) {
                    TGIFExtension& e = f.extensions_.Items(k);
                    const bool loop = dynamic_cast<TGIFAppExtNSLoop*>(&e) != nullptr;
                    // A loop extension stays only on the first frame of a picture with at least
                    // two frames.
                    if (dynamic_cast<TGIFCommentExtension*>(&e) || dynamic_cast<TGIFTextExtension*>(&e) ||
                        dynamic_cast<TGIFUnknownAppExtension*>(&e) || dynamic_cast<TGIFUnknownExtension*>(&e) ||
                        (loop && !(i == 0 && count > 1)))
                        f.extensions_.Delete(k);
                }
                if (TGIFGraphicControlExtension* g = f.gce_) {
                    // With a single frame nothing follows, so its delay and disposal have no
                    // effect and do not keep the extension.
                    const bool single = count == 1;
                    if ((g->Delay == 0 || single) && !g->GetTransparent() && !g->GetUserInput() &&
                        (g->GetDisposal() == dsNone || g->GetDisposal() == dsKeep || single)) {
                        for (int32_t k = f.extensions_.Count() - 1; k >= 0; --k)
                            if (&f.extensions_.Items(k) == g) f.extensions_.Delete(k);
                    }
                }
                // An empty frame that still has an extension, such as one carrying a delay, keeps
                // its place because it takes up time in playback.
                if (f.GetEmpty() && f.extensions_.Count() == 0) images_.Delete(i);
                advance();
            }
        } else {
            skip();
        }
    } catch (...) {
        // Closes the progress begun with psStarting before the exception goes on to the caller.
        Progress(this, TProgressStage::psEnding, 0, true, TRect{}, "Optimizing...");
        throw;
    }
    FreeBitmap();
    Progress(this, TProgressStage::psEnding, 100, true, TRect{}, "Optimizing...");
}

}  // namespace zv
