/*
 * Turns a bitmap of any pixel format into an 8-bit one with a palette of at most 256 entries. The
 * reduction first picks a palette, either a fixed one or one computed by sending every pixel
 * through an octree that folds its deepest nodes whenever it has too many leaves. It then reads
 * the picture row by row as blue, green, red bytes and lets a dither engine, working on a colour
 * lookup, choose the index of each pixel. Computed palettes therefore cost a complete pass over
 * the picture before the dithering pass. The octree keeps its nodes in one vector and links them
 * by index, with a free list for reuse.
 */
#include "formats/GIFQuantize.h"

#include <algorithm>
#include <cstring>

#include "formats/GIFDither.h"

namespace zv {

namespace {

// Rows of any bitmap as 24-bit pixels (blue, green, red): 24-bit rows as they are, 32-bit rows
// converted one at a time, other formats through a converted copy.
class BgrRows {
public:
    // Keeps a pointer to the bitmap unless a converted copy is made, so the bitmap must outlive
    // this object. The copy leaves the caller's bitmap in its own format.
    explicit BgrRows(const TBitmap& bitmap) : src_(&bitmap) {
        const TPixelFormat pf = bitmap.PixelFormat();
        if (pf == TPixelFormat::pf32bit || pf == TPixelFormat::pfDevice) {
            row_.resize(size_t(std::max(0, bitmap.Width())) * 3);
            fromQuads_ = true;
        } else if (pf != TPixelFormat::pf24bit) {
            copy_ = std::make_unique<TBitmap>();
            copy_->Assign(bitmap);
            copy_->SetPixelFormat(TPixelFormat::pf24bit);
            src_ = copy_.get();
        }
    }
    int32_t Width() const { return src_->Width(); }
    int32_t Height() const { return src_->Height(); }
    // For 32-bit sources each call overwrites the same buffer, so a returned row is valid only
    // until the next call. The fourth byte of each pixel is dropped.
    const uint8_t* Row(int32_t y) {
        const uint8_t* p = src_->ScanLine(y);
        if (!fromQuads_) return p;
        const int32_t w = Width();
        for (int32_t x = 0; x < w; ++x) std::memcpy(&row_[size_t(x) * 3], p + size_t(x) * 4, 3);
        return row_.data();
    }

private:
    const TBitmap* src_;
    std::unique_ptr<TBitmap> copy_;
    std::vector<uint8_t> row_;
    bool fromQuads_ = false;
};

TRGBQuad quad(uint8_t r, uint8_t g, uint8_t b) {
    TRGBQuad q;
    q.rgbRed = r;
    q.rgbGreen = g;
    q.rgbBlue = b;
    return q;
}

}  // namespace

// ---- the octree

// Sums are 64-bit: one leaf of a large picture can collect far more than 2^32 / 255 pixels.
struct TColorQuantizer::Node {
    bool IsLeaf = false;
    uint32_t PixelCount = 0;
    uint64_t RedSum = 0, GreenSum = 0, BlueSum = 0;
    int32_t Next = -1;  // next node of the same level in the reducible list
    // Links are indices into nodes_, not pointers, so they survive the vector's growth. Index 0 is
    // a real node, hence -1 for no child.
    int32_t Children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// The clamp to 8 bits keeps inner levels within 0..7, the size of reducible_. At least one colour
// must be allowed, because folding cannot go below a single leaf.
TColorQuantizer::TColorQuantizer(int32_t maxColors, int32_t colorBits)
    : maxColors_(std::max(1, maxColors)), colorBits_(std::clamp(colorBits, 1, 8)) {
    std::fill(std::begin(reducible_), std::end(reducible_), -1);
    nodes_.reserve(1024);
}

// Defined here because the header only declares Node, and destroying the vector needs the complete
// type.
TColorQuantizer::~TColorQuantizer() = default;

// Returns to the state after construction, keeping the colour and bit limits. The cached leaf has
// to go too, since its index would refer to a node that no longer exists.
void TColorQuantizer::DeleteTree() {
    nodes_.clear();
    free_.clear();
    tree_ = -1;
    leafCount_ = 0;
    std::fill(std::begin(reducible_), std::end(reducible_), -1);
    lastLeaf_ = -1;
    lastColor_ = 0xFFFFFFFFu;
}

int32_t TColorQuantizer::newNode(int32_t level) {
    int32_t n;
    if (!free_.empty()) {
        n = free_.back();
        free_.pop_back();
        // A recycled slot still holds its old sums and leaf flag, so it is reset before use.
        nodes_[size_t(n)] = Node{};
    } else {
        n = static_cast<int32_t>(nodes_.size());
        nodes_.emplace_back();
    }
    Node& node = nodes_[size_t(n)];
    // Only nodes at full depth start as leaves. Inner nodes go to the head of their level's list,
    // so the newest one is folded first.
    node.IsLeaf = level == colorBits_;
    if (node.IsLeaf) {
        ++leafCount_;
    } else {
        node.Next = reducible_[level];
        reducible_[level] = n;
    }
    return n;
}

// Releases the slots of a whole subtree without touching leafCount_; the caller corrects that.
void TColorQuantizer::freeNode(int32_t node) {
    for (int i = 7; i >= 0; --i) {
        const int32_t c = nodes_[size_t(node)].Children[i];
        if (c >= 0) freeNode(c);
    }
    free_.push_back(node);
}

void TColorQuantizer::AddColor(uint8_t red, uint8_t green, uint8_t blue) {
    // The key uses 24 bits, so it can never equal the initial 0xFFFFFFFF. Runs of one colour skip
    // the descent, but only while lastLeaf_ is valid, as a fold resets that and not the key.
    const uint32_t rgb = uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    int32_t n;
    if (rgb == lastColor_ && lastLeaf_ >= 0) {
        n = lastLeaf_;
    } else {
        if (tree_ < 0) tree_ = newNode(0);
        n = tree_;
        // The descent may end above full depth: a folded node is a leaf and absorbs all later
        // colours of its region.
        for (int32_t level = 0; !nodes_[size_t(n)].IsLeaf; ++level) {
            const int shift = 7 - level;
            // One bit of each channel forms the octant. For red 200, green 100, blue 50 the top
            // bits are 1, 0, 0, giving child 4; the next bits 1, 1, 0 give child 6.
            const int index = (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
            int32_t child = nodes_[size_t(n)].Children[index];
            if (child < 0) {
                child = newNode(level + 1);
                // newNode may have grown the vector and moved its nodes, so the parent is looked
                // up again by index.
                nodes_[size_t(n)].Children[index] = child;
            }
            n = child;
        }
        lastColor_ = rgb;
        lastLeaf_ = n;
    }
    Node& leaf = nodes_[size_t(n)];
    ++leaf.PixelCount;
    leaf.RedSum += red;
    leaf.GreenSum += green;
    leaf.BlueSum += blue;
}

// Folds one node of the deepest level that still has inner nodes. No inner node lies below that
// level, so all its children are leaves and adding up their sums loses no pixel.
void TColorQuantizer::mergeDeepestNode() {
    int32_t level = colorBits_ - 1;
    while (level > 0 && reducible_[level] < 0) --level;
    const int32_t n = reducible_[level];
    if (n < 0) return;
    reducible_[level] = nodes_[size_t(n)].Next;
    int32_t children = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t c = nodes_[size_t(n)].Children[i];
        if (c < 0) continue;
        Node& node = nodes_[size_t(n)];
        const Node& child = nodes_[size_t(c)];
        // An inner node's own sums are still zero here, since AddColor counts pixels only in
        // leaves.
        node.PixelCount += child.PixelCount;
        node.RedSum += child.RedSum;
        node.GreenSum += child.GreenSum;
        node.BlueSum += child.BlueSum;
        ++children;
    }
    for (int i = 7; i >= 0; --i) {
        const int32_t c = nodes_[size_t(n)].Children[i];
        if (c >= 0) freeNode(c);
        nodes_[size_t(n)].Children[i] = -1;
    }
    nodes_[size_t(n)].IsLeaf = true;
    // The children vanish and the node itself becomes a leaf: three children make two leaves
    // fewer. With a single child the count stays the same, which is why ScanRow folds in a loop.
    leafCount_ -= children - 1;
    // The cached leaf may be among the nodes just freed.
    lastLeaf_ = -1;
}

void TColorQuantizer::ScanRow(const uint8_t* bgr, int32_t count) {
    for (int32_t x = 0; x < count; ++x, bgr += 3) {
        AddColor(bgr[2], bgr[1], bgr[0]);
        while (leafCount_ > maxColors_) mergeDeepestNode();
    }
}

// Adds to whatever the tree already holds, so several pictures can share one palette; DeleteTree
// starts afresh.
bool TColorQuantizer::ScanImage(const TBitmap& bitmap) {
    BgrRows rows(bitmap);
    for (int32_t y = 0; y < rows.Height(); ++y) ScanRow(rows.Row(y), rows.Width());
    return true;
}

std::vector<TRGBQuad> TColorQuantizer::FillColorTable() const {
    std::vector<TRGBQuad> table;
    table.reserve(size_t(leafCount_));
    const auto walk = [&](const auto& self, int32_t n) -> void {
        const Node& node = nodes_[size_t(n)];
        if (node.IsLeaf) {
            TRGBQuad q;
            if (node.PixelCount > 0) {
                // The average is truncated: reds 10 and 11 in one leaf give 21 / 2 = 10.
                q.rgbRed = static_cast<uint8_t>(node.RedSum / node.PixelCount);
                q.rgbGreen = static_cast<uint8_t>(node.GreenSum / node.PixelCount);
                q.rgbBlue = static_cast<uint8_t>(node.BlueSum / node.PixelCount);
            }
            table.push_back(q);
            return;
        }
        for (int i = 0; i < 8; ++i)
            if (node.Children[i] >= 0) self(self, node.Children[i]);
    };
    // Without any colour added there is no root, and the table stays empty.
    if (tree_ >= 0) walk(walk, tree_);
    return table;
}

// ---- fixed palettes

const std::vector<TRGBQuad>& GifSystemDefaultPalette() {
    // The order matters: the halftone and optimized palettes put the first ten entries at 0..9 and
    // the last ten at 246..255.
    static const std::vector<TRGBQuad> pal = {
        quad(0, 0, 0),       quad(128, 0, 0),     quad(0, 128, 0),     quad(128, 128, 0),   quad(0, 0, 128),
        quad(128, 0, 128),   quad(0, 128, 128),   quad(192, 192, 192), quad(192, 220, 192), quad(166, 202, 240),
        quad(255, 251, 240), quad(160, 160, 164), quad(128, 128, 128), quad(255, 0, 0),     quad(0, 255, 0),
        quad(255, 255, 0),   quad(0, 0, 255),     quad(255, 0, 255),   quad(0, 255, 255),   quad(255, 255, 255)};
    return pal;
}

std::vector<TRGBQuad> GifCreateGrayPalette() {
    std::vector<TRGBQuad> p(256);
    for (int i = 0; i < 256; ++i) p[size_t(i)] = quad(uint8_t(i), uint8_t(i), uint8_t(i));
    return p;
}

std::vector<TRGBQuad> GifCreateMonochromePalette() {
    return {quad(0, 0, 0), quad(255, 255, 255)};
}

std::vector<TRGBQuad> GifCreateFourGrayPalette() {
    return {quad(0, 0, 0), quad(128, 128, 128), quad(192, 192, 192), quad(255, 255, 255)};
}

std::vector<TRGBQuad> GifCreateHalftonePalette() {
    const auto& sys = GifSystemDefaultPalette();
    std::vector<TRGBQuad> p(256);
    for (int i = 0; i < 10; ++i) {
        p[size_t(i)] = sys[size_t(i)];
        p[size_t(246 + i)] = sys[size_t(10 + i)];
    }
    // The cube fills 10..225 and the greys 226..245, which exactly closes the gap between the two
    // static halves.
    size_t at = 10;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) p[at++] = quad(uint8_t(51 * r), uint8_t(51 * g), uint8_t(51 * b));
    // Twenty greys between the cube's own six.
    for (int i = 0; i < 20; ++i) {
        // Runs from 255 / 21 = 12 to 20 * 255 / 21 = 242, so black and white are not repeated.
        const auto v = static_cast<uint8_t>((i + 1) * 255 / 21);
        p[at++] = quad(v, v, v);
    }
    return p;
}

std::vector<TRGBQuad> GifCreateOptimizedPalette(const TBitmap& bitmap, int32_t colors, int32_t colorBits,
                                                bool withStatic) {
    colors = std::clamp(colors, 1, 256);
    std::vector<TRGBQuad> pal(256);
    size_t offset = 0;
    if (withStatic) {
        const auto& sys = GifSystemDefaultPalette();
        for (int i = 0; i < 10; ++i) {
            pal[size_t(i)] = sys[size_t(i)];
            pal[size_t(246 + i)] = sys[size_t(10 + i)];
        }
        // Replaces the requested count: 256 entries less the 20 static ones.
        colors = 236;
        offset = 10;
    }
    TColorQuantizer q(colors, colorBits);
    q.ScanImage(bitmap);
    const std::vector<TRGBQuad> table = q.FillColorTable();
    for (size_t i = 0; i < table.size() && i < size_t(colors); ++i) pal[offset + i] = table[i];
    pal.resize(withStatic ? 256 : size_t(colors));
    return pal;
}

// Unlike GifCreateOptimizedPalette this does not pad, so a picture with few colours gives a
// shorter palette and one without pixels an empty one.
std::vector<TRGBQuad> GifOctreePalette(const TBitmap& bitmap, int32_t colors) {
    TColorQuantizer q(std::clamp(colors, 1, 256), 8);
    q.ScanImage(bitmap);
    return q.FillColorTable();
}

// ---- reduction

std::unique_ptr<TBitmap> GifReduceColors(const TBitmap& bitmap, TGIFReduction reduction, TGIFDiffusion diffusion,
                                         int32_t reductionBits, const std::vector<TRGBQuad>* customPalette) {
    // Stays empty on the early returns below, so callers must expect a bitmap without pixels.
    auto result = std::make_unique<TBitmap>();
    if (reduction == TGIFReduction::grNone) {
        result->Assign(bitmap);
        result->SetPixelFormat(TPixelFormat::pf24bit);
        return result;
    }
    std::vector<TRGBQuad> palette;
    std::unique_ptr<TColorLookup> lookup;
    switch (reduction) {
        case TGIFReduction::grStatic20:
            palette = GifSystemDefaultPalette();
            break;
        case TGIFReduction::grHalftone:
            palette = GifCreateHalftonePalette();
            break;
        case TGIFReduction::grFourGrays:
            palette = GifCreateFourGrayPalette();
            break;
        case TGIFReduction::grMonochrome:
            palette = GifCreateMonochromePalette();
            // The lookup's answers are stored as pixel values, so its numbering has to match the
            // order of the palette chosen beside it.
            lookup = std::make_unique<TMonochromeLookup>();
            break;
        case TGIFReduction::grGrays256:
            palette = GifCreateGrayPalette();
            lookup = std::make_unique<TGrayScaleLookup>();
            break;
        case TGIFReduction::grWeb216:
            palette = *GifCreateWebPalette();
            lookup = std::make_unique<TWebColorLookup>();
            break;
        case TGIFReduction::grOptimized:
            // Three reduction bits, for example, give 1 << 3 = 8 entries.
            palette = GifCreateOptimizedPalette(bitmap, 1 << std::clamp(reductionBits, 1, 8), 8, false);
            break;
        case TGIFReduction::grOptimizedWithStatic:
            palette = GifCreateOptimizedPalette(bitmap, 256, 8, true);
            break;
        case TGIFReduction::grCustomPalette:
            if (customPalette) palette = *customPalette;
            break;
        default:
            return result;
    }
    // Choices without a lookup of their own search the palette itself, which must therefore be
    // filled by now.
    if (!lookup) lookup = std::make_unique<TSlowColorLookup>(palette);
    if (lookup->ColorCount() == 0 || palette.empty()) return result;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    std::unique_ptr<TDitherEngine> engine = GifCreateDitherEngine(diffusion, w, *lookup);
    if (!engine) return result;
    if (palette.size() > 256) palette.resize(256);
    result->SetPixelFormat(TPixelFormat::pf8bit);
    result->SetSize(w, h);
    result->SetPalette(palette);
    BgrRows rows(bitmap);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = rows.Row(y);
        uint8_t* dst = result->ScanLine(y);
        uint8_t r, g, b;
        // The engine decides the order of the columns. Dither moves Column on, so x is taken
        // before the call, and the row ends when Column leaves 0..w-1.
        while (engine->Column >= 0 && engine->Column < w) {
            const int32_t x = engine->Column;
            const uint8_t* p = src + size_t(x) * 3;
            dst[x] = engine->Dither(p[2], p[1], p[0], r, g, b);
        }
        // Has to follow every row, as it puts Column back in range for the next one.
        engine->NextLine();
    }
    return result;
}

}  // namespace zv
