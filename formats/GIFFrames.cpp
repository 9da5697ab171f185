#include "formats/GIFPicture.h"

#include <algorithm>
#include <cstring>

#include "formats/GIFBlocks.h"
#include "formats/GIFDither.h"
#include "imageio/giflzw.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"

namespace zv {

using namespace gifio;

namespace {

// Calls f(row) for the rows of an interlaced frame in GIF order (every 8th from 0, every 8th from
// 4, every 4th from 2, every 2nd from 1) until f answers false.
template <typename F>
void forEachInterlacedRow(int32_t height, F f) {
    static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t row = kStart[pass]; row < height; row += kStep[pass])
            if (!f(row)) return;
}

// Copies src (an 8-bit bitmap with palette) into destRect of dest, scaled by nearest pixel as the
// platform's stretch copy maps it; pixels whose mask bit is set keep the destination.
void blitFrame(TBitmap& dest, const TRect& destRect, const TBitmap& src, const TGIFMask* mask) {
    const int32_t dw = destRect.Width(), dh = destRect.Height();
    const int32_t sw = src.Width(), sh = src.Height();
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || dest.Empty()) return;
    if (mask && (mask->Width != sw || mask->Height != sh)) mask = nullptr;
    const int32_t x0 = std::max(0, destRect.Left), x1 = std::min(dest.Width(), destRect.Right);
    const int32_t y0 = std::max(0, destRect.Top), y1 = std::min(dest.Height(), destRect.Bottom);
    if (x0 >= x1 || y0 >= y1) return;
    if (src.PixelFormat() != TPixelFormat::pf8bit) {
        StretchBlt(dest, destRect, src, Rect(0, 0, sw, sh), COLORONCOLOR);
        return;
    }
    std::vector<int32_t> sxs(static_cast<size_t>(x1 - x0));
    for (int32_t x = x0; x < x1; ++x)
        sxs[size_t(x - x0)] = static_cast<int32_t>((int64_t(x - destRect.Left) * 2 + 1) * sw / (2 * int64_t(dw)));
    TColor colors[256];
    const auto& pal = src.Palette();
    for (size_t i = 0; i < 256; ++i)
        colors[i] = i < pal.size() ? RGB(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue) : clBlack;
    const TPixelFormat df = dest.PixelFormat();
    const int bpp = df == TPixelFormat::pf24bit                                     ? 3
                    : (df == TPixelFormat::pf32bit || df == TPixelFormat::pfDevice) ? 4
                                                                                    : 0;
    for (int32_t y = y0; y < y1; ++y) {
        const int32_t sy = static_cast<int32_t>((int64_t(y - destRect.Top) * 2 + 1) * sh / (2 * int64_t(dh)));
        const uint8_t* srow = src.ScanLine(sy);
        uint8_t* drow = dest.ScanLine(y);
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t sx = sxs[size_t(x - x0)];
            if (mask && mask->IsTransparent(sx, sy)) continue;
            const TColor c = colors[srow[sx]];
            if (bpp == 3) {
                uint8_t* p = drow + size_t(x) * 3;
                p[0] = GetBValue(c);
                p[1] = GetGValue(c);
                p[2] = GetRValue(c);
            } else if (bpp == 4) {
                uint8_t* p = drow + size_t(x) * 4;
                p[0] = GetBValue(c);
                p[1] = GetGValue(c);
                p[2] = GetRValue(c);
                p[3] = 255;
            } else {
                dest.PutPixel(x, y, c);
            }
        }
    }
}

std::vector<TRGBQuad> padded256(const TGIFPalette& pal) {
    std::vector<TRGBQuad> out(256);
    if (pal)
        for (size_t i = 0; i < pal->size() && i < 256; ++i) out[i] = (*pal)[i];
    return out;
}

}  // namespace

// ---- frames

TGIFSubImage::TGIFSubImage(TGIFPicture& owner) : TGIFItem(&owner), colorMap_(*this), extensions_(*this) {}

TGIFSubImage::~TGIFSubImage() {
    extensions_.Clear();
    colorMap_.Clear();
    pixels_.clear();
    bitmap_.reset();
    mask_.reset();
}

uint16_t TGIFSubImage::GetDescriptorValue(int32_t index) const {
    switch (index) {
        case 1:
            return descriptor_.Left;
        case 2:
            return descriptor_.Top;
        case 3:
            return descriptor_.Width;
        case 4:
            return descriptor_.Height;
        default:
            return 0;
    }
}

void TGIFSubImage::SetDescriptorValue(int32_t index, uint16_t value) {
    uint16_t l = descriptor_.Left, t = descriptor_.Top, w = descriptor_.Width, h = descriptor_.Height;
    switch (index) {
        case 1:
            l = value;
            break;
        case 2:
            t = value;
            break;
        case 3:
            w = value;
            break;
        case 4:
            h = value;
            break;
        default:
            return;
    }
    applyBounds(l, t, w, h);
}

void TGIFSubImage::applyBounds(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
    const bool resized = width != descriptor_.Width || height != descriptor_.Height;
    descriptor_.Left = left;
    descriptor_.Top = top;
    descriptor_.Width = width;
    descriptor_.Height = height;
    if (resized) {
        FreeBitmap();
        FreeMask();
        NewImage();
    }
    TGIFPicture& img = Owner();
    bool warned = false;
    if (img.Width() < int32_t(left) + width) {
        if (img.Width() > 0) {
            Warning(1, "Image width too small for contained frames");
            warned = true;
        }
        img.SetWidth(int32_t(left) + width);
    }
    if (img.Height() < int32_t(top) + height) {
        if (img.Height() > 0) {
            Warning(1, "Image height too small for contained frames");
            warned = true;
        }
        img.SetHeight(int32_t(top) + height);
    }
    if (warned) Warning(1, "Image exceeds Logical Screen size");
}

TRect TGIFSubImage::GetBoundsRect() const {
    return Rect(descriptor_.Left, descriptor_.Top, descriptor_.Left + descriptor_.Width,
                descriptor_.Top + descriptor_.Height);
}

const TGIFColorMap& TGIFSubImage::GetActiveColorMap() const {
    if (colorMap_.Count() > 0) return colorMap_;
    if (Owner().header_.ColorMap.Count() > 0) return Owner().header_.ColorMap;
    return colorMap_;
}

bool TGIFSubImage::GetEmpty() const {
    return pixels_.empty() || descriptor_.Width == 0 || descriptor_.Height == 0;
}

namespace {

// Places the pixels the decoder gives in the frame's row order into p (w x h bytes) and gives
// what the data do not reach the fill value; the decoder writes every other pixel, so nothing is
// cleared first. Answers the pixels the data gave.
int64_t decodeFrame(TGifLzwDecoder& dec, uint8_t* p, int32_t w, int32_t h, bool interlaced, uint8_t fill) {
    const int64_t count = int64_t(w) * h;
    if (count == 0) return 0;
    int64_t done = 0;
    if (dec.Start(1, 11)) {
        if (!interlaced) {
            done = dec.ReadPixels(p, count);
        } else {
            // The count is of rows in GIF order, so that the fill below knows which rows are left.
            forEachInterlacedRow(h, [&](int32_t row) {
                const int64_t n = dec.ReadPixels(p + size_t(row) * size_t(w), w);
                done += n;
                return n == w;
            });
        }
    }
    if (done >= count) return done;
    if (!interlaced) {
        std::memset(p + done, fill, size_t(count - done));
        return done;
    }
    int64_t k = 0;
    forEachInterlacedRow(h, [&](int32_t row) {
        uint8_t* r = p + size_t(row) * size_t(w);
        const int64_t start = std::clamp<int64_t>(done - k, 0, w);
        if (start < w) std::memset(r + start, fill, size_t(w - start));
        k += w;
        return true;
    });
    return done;
}

// Appends a frame's image data (the minimum code size byte, the data sub-blocks and the zero
// terminator) from the stream to block, which is replaced by a larger one (hint bytes or more) when
// they do not fit; false when the stream ends before the terminator. The data are read in large
// pieces straight into the block and their sub-block lengths walked in memory; what was read past
// the terminator is given back to the stream. On success offset and size say where they lie.
bool readImageData(TStream& stream, std::shared_ptr<TGIFDataBlock>& block, int64_t hint, size_t& offset, size_t& size) {
    // Pieces of up to 64 KiB, no larger than what the stream holds, so that a small file gets a
    // small block.
    const size_t piece = size_t(std::clamp<int64_t>(hint + 1, 256, int64_t(1) << 16));
    size_t have = 0;
    const auto room = [&](size_t need) {
        if (block && block->Capacity - block->Used >= need) return;
        const size_t capacity = std::max(need * 2, size_t(std::clamp<int64_t>(hint + 1, 1, int64_t(16) << 20)));
        auto fresh = std::make_shared<TGIFDataBlock>();
        fresh->Bytes = AllocateBytesUninit(int64_t(capacity));
        fresh->Capacity = capacity;
        if (have != 0) std::memcpy(fresh->Bytes.get(), block->Bytes.get() + block->Used, have);
        block = std::move(fresh);
    };
    const auto readMore = [&] {
        room(have + piece);
        uint8_t* at = block->Bytes.get() + block->Used + have;
        const int64_t n = std::max<int64_t>(stream.Read(at, int64_t(piece)), 0);
        have += size_t(n);
        return n > 0;
    };
    if (!readMore()) return false;
    size_t at = 1, last = 0;  // the length byte of the next sub-block, and of the last one
    while (!GifStepSubBlocks(block->Bytes.get() + block->Used, have, at, last))
        if (!readMore()) return false;
    const size_t end = at + 1;
    if (have > end) stream.Seek(-int64_t(have - end), soCurrent);
    offset = block->Used;
    size = end;
    block->Used += end;
    return true;
}

}  // namespace

TGIFPixelBuffer& TGIFPixelBuffer::operator=(TGIFPixelBuffer&& other) noexcept {
    if (&other == this) return *this;
    data_ = std::move(other.data_);
    packed_ = std::move(other.packed_);
    size_ = other.size_;
    deferred_.store(other.deferred_.load(std::memory_order_acquire), std::memory_order_release);
    other.size_ = 0;
    other.deferred_.store(false, std::memory_order_release);
    return *this;
}

void TGIFPixelBuffer::clear() {
    deferred_.store(false, std::memory_order_release);
    packed_.reset();
    data_.reset();
    size_ = 0;
}

void TGIFPixelBuffer::allocate(size_t n) {
    clear();
    if (n == 0) return;
    data_ = AllocateBytesUninit(int64_t(n));
    size_ = n;
}

void TGIFPixelBuffer::adopt(std::unique_ptr<uint8_t[]> bytes, size_t n) {
    clear();
    data_ = std::move(bytes);
    size_ = data_ ? n : 0;
}

size_t TGIFPixelBuffer::release(std::unique_ptr<uint8_t[]>& into) {
    if (deferred_.load(std::memory_order_acquire) || !data_) return 0;
    into = std::move(data_);
    const size_t n = size_;
    clear();
    return n;
}

void TGIFPixelBuffer::Defer(TPacked packed) {
    clear();
    size_ = size_t(packed.Width) * size_t(packed.Height);
    if (size_ == 0) return;
    packed_ = std::make_unique<TPacked>(std::move(packed));
    deferred_.store(true, std::memory_order_release);
}

void TGIFPixelBuffer::decodePacked(uint8_t* dest) const {
    const TPacked& pk = *packed_;
    TBytesStream in(pk.Block->Bytes.get() + pk.Offset, int64_t(pk.Size));
    TGifLzwDecoder dec(in);
    const int64_t got = decodeFrame(dec, dest, pk.Width, pk.Height, pk.Interlaced, pk.Fill);
    // Whole data whose codes end before the last pixel, or name no entry of the table: the picture
    // says what it lacks or guessed.
    if (!pk.Owner) return;
    const int64_t pixels = int64_t(pk.Width) * pk.Height;
    if (got < pixels)
        pk.Owner->keepShortFrame(got, pixels, pk.Separator);
    else
        pk.Owner->keepRepairedFrame(dec.RepairedAt(), pixels, pk.Separator);
}

void TGIFPixelBuffer::CopyTo(uint8_t* dest) const {
    if (size_ == 0) return;
    if (deferred_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(expandLock_);
        if (deferred_.load(std::memory_order_acquire)) {
            decodePacked(dest);
            return;
        }
    }
    std::memcpy(dest, data_.get(), size_);
}

void TGIFPixelBuffer::expandSlow() const {
    std::lock_guard<std::mutex> guard(expandLock_);
    if (!deferred_.load(std::memory_order_acquire)) return;
    std::unique_ptr<uint8_t[]> pixels = AllocateBytesUninit(int64_t(size_));
    decodePacked(pixels.get());
    data_ = std::move(pixels);
    packed_.reset();
    deferred_.store(false, std::memory_order_release);
}

void TGIFSubImage::newImage(bool zero) {
    const int64_t size = int64_t(descriptor_.Width) * descriptor_.Height;
    pixels_.clear();
    if (size == 0) return;
    if (size > Owner().Context.Limits.MaxGifFramePixels) throw EOutOfMemory();
    pixels_.allocate(static_cast<size_t>(size));
    if (zero) std::memset(pixels_.data(), 0, pixels_.size());
}

void TGIFSubImage::FreeImage() {
    pixels_.clear();
}

uint8_t* TGIFSubImage::GetScanline(int32_t row) {
    if (pixels_.empty()) NewImage();
    if (pixels_.empty()) {
        gifError("Image is empty");
        return nullptr;
    }
    if (row < 0 || row >= descriptor_.Height) {
        gifError("Invalid pixel coordinates");
        return nullptr;
    }
    return pixels_.data() + size_t(row) * descriptor_.Width;
}

uint8_t TGIFSubImage::PixelAt(int32_t x, int32_t y) const {
    if (pixels_.empty() || x < 0 || y < 0 || x >= descriptor_.Width || y >= descriptor_.Height) {
        gifError("Invalid pixel coordinates");
        return 0;
    }
    return pixels_[size_t(y) * descriptor_.Width + size_t(x)];
}

void TGIFSubImage::Clear() {
    extensions_.Clear();
    colorMap_.Clear();
    FreeImage();
    SetDescriptorValue(4, 0);
    SetDescriptorValue(3, 0);
    transparent_ = false;
    gce_ = nullptr;
    FreeBitmap();
    FreeMask();
}

void TGIFSubImage::Assign(const TGIFSubImage& source) {
    if (&source == this) return;
    Clear();
    if (source.GetEmpty()) return;
    descriptor_ = source.descriptor_;
    transparent_ = source.transparent_;
    // Copied without expanding the source's pixels when it holds only its compressed data.
    newImage(false);
    source.CopyPixels(pixels_.data());
    colorMap_.Assign(source.colorMap_);
    // The extensions are copied through their file form, so the copies are objects of this frame
    // (a copied graphic control extension becomes this frame's).
    TMemoryStream ms;
    source.extensions_.SaveToStream(ms);
    ms.SetPosition(0);
    extensions_.LoadFromStream(ms);
    transparent_ = source.transparent_;
    if (source.bitmap_) {
        bitmap_ = std::make_unique<TBitmap>();
        bitmap_->Assign(*source.bitmap_);
    }
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
    Clear();
    descriptorRead_ = false;
    extensions_.LoadFromStream(stream);
    TGifItemReader gif(stream, *this);
    const int32_t b = gif.ReadByte();
    if (b < 0) return;
    if (b == kGifTrailer || b == 0) {
        stream.Seek(-1, soCurrent);
        return;
    }
    const TGifDescriptor d = gif.ReadDescriptor();
    descriptorRead_ = true;
    descriptor_.Separator = uint8_t(b);
    descriptor_.Left = d.Left();
    descriptor_.Top = d.Top();
    descriptor_.Width = d.Width();
    descriptor_.Height = d.Height();
    descriptor_.PackedFields = d.Packed();
    if (d.HasLocalTable()) colorMap_.LoadFromStream(gif, d.LocalTableEntries());
    if (descriptor_.Width == 0 || descriptor_.Height == 0) {
        // A frame of no pixels draws nothing: whatever its data and colour table hold, the screen
        // stays as it was. Its data are passed over.
        gif.SkipImageData();
        return;
    }
    decodePixels(gif, d.Position);
}

void TGIFSubImage::decodePixels(TGifContainerReader& gif, int64_t position) {
    TStream& stream = gif.Stream();
    const int64_t count = int64_t(descriptor_.Width) * descriptor_.Height;
    TGIFPicture& img = Owner();
    const TGifFrameAdmission admission =
        gif.AdmitFrame(descriptor_.Width, descriptor_.Height, stream.Remaining(), position);
    if (admission == TGifFrameAdmission::BeyondData) {
        // A descriptor that claims more pixels than the data left could ever give lies about its size:
        // the frame is dropped before anything is allocated for it, and reading ends there.
        Warning(1, "Image exceeds data");
        sizeRefused_ = true;
        return;
    }
    if (admission != TGifFrameAdmission::Admitted ||
        !GifAdmitPicturePixels(gif.Limits(), gif.Context(), img.pixelsLoaded_ + count, position))
        throw EOutOfMemory();
    // Frames read one at a time without being kept do not add up.
    if (!img.frameSink_) img.pixelsLoaded_ += count;
    const uint8_t fill = transparent_ && gce_ ? gce_->TransparentColorIndex : 0;
    // Whole data are kept compressed and decoded when the pixels are first asked for; data cut by
    // the end of the file are decoded now, so that the cut is reported while the file is read.
    const int64_t start = stream.GetPosition();
    if (count > 0 && !img.frameSink_) {
        TGIFPixelBuffer::TPacked packed;
        if (readImageData(stream, img.dataBlock_, stream.Remaining(), packed.Offset, packed.Size)) {
            packed.Block = img.dataBlock_;
            packed.Width = descriptor_.Width;
            packed.Height = descriptor_.Height;
            packed.Interlaced = GetInterlaced();
            packed.Fill = fill;
            packed.Owner = &img;
            packed.Separator = position;
            pixels_.Defer(std::move(packed));
            return;
        }
        stream.SetPosition(start);
    }
    if (img.frameSink_ && img.spareSize_ == size_t(count)) {
        pixels_.adopt(std::move(img.sparePixels_), img.spareSize_);
        img.spareSize_ = 0;
    } else {
        newImage(false);
    }
    TGifLzwDecoder dec(stream);
    const int64_t got = decodeFrame(dec, pixels_.data(), descriptor_.Width, descriptor_.Height, GetInterlaced(), fill);
    dec.Finish();
    if (dec.Truncated()) Warning(1, "Premature end of data");
    if (got < count) {
        // The pixels the data did not reach keep the fill value, and the picture says what it lacks.
        std::lock_guard<std::mutex> lk(img.noteLock_);
        gif.KeepShortFrame(got, count, start, position);
    } else if (gif.CheckDecodedData(start) && dec.RepairedAt() >= 0) {
        std::lock_guard<std::mutex> lk(img.noteLock_);
        GifKeepRepairedFrame(gif.Context(), dec.RepairedAt(), count, position);
    }
}

TBitmap* TGIFSubImage::BitmapOrNull() {
    std::lock_guard<std::recursive_mutex> lk(Owner().bitmapLock_);
    if (!bitmap_ && !GetEmpty()) makeBitmap();
    return bitmap_.get();
}

TBitmap& TGIFSubImage::GetBitmap() {
    std::lock_guard<std::recursive_mutex> lk(Owner().bitmapLock_);
    if (bitmap_) return *bitmap_;
    if (!GetEmpty()) {
        makeBitmap();
        if (bitmap_) return *bitmap_;
    }
    // An empty frame, or one whose conversion was cancelled: a black bitmap of its size.
    if (!emptyBitmap_) emptyBitmap_ = std::make_unique<TBitmap>();
    emptyBitmap_->SetPixelFormat(TPixelFormat::pf8bit);
    emptyBitmap_->SetSize(descriptor_.Width, descriptor_.Height);
    emptyBitmap_->SetPalette(padded256(GetPalette()));
    return *emptyBitmap_;
}

void TGIFSubImage::FreeBitmap() {
    std::lock_guard<std::recursive_mutex> lk(Owner().bitmapLock_);
    bitmap_.reset();
}

void TGIFSubImage::FreeMask() {
    std::lock_guard<std::recursive_mutex> lk(Owner().bitmapLock_);
    mask_.reset();
    maskStale_ = true;
}

TGIFPalette TGIFSubImage::GetPalette() {
    if (palette_) return palette_;
    if (Owner().DoDither()) {
        palette_ = GifCreateWebPalette();
        return palette_;
    }
    if (colorMap_.Count() == 0) {
        // A frame without a colour table of its own in a file without a global one has no colours:
        // it is drawn black (a bitmap of no palette), as the engine's reader gives it, not in the
        // colours of whichever frame lent the picture its palette.
        if (Owner().header_.ColorMap.Count() == 0) return nullptr;
        return Owner().GetPalette();
    }
    palette_ = colorMap_.ExportPalette();
    return palette_;
}

void TGIFSubImage::SetPalette(TGIFPalette palette) {
    if (palette == palette_) return;
    palette_ = std::move(palette);
    std::lock_guard<std::recursive_mutex> lk(Owner().bitmapLock_);
    if (bitmap_) {
        bitmap_.reset();
        Owner().PaletteModified = true;
        Owner().Changed(this);
    }
}

void TGIFSubImage::AssignTo(TBitmap& dest) {
    dest.Assign(GetBitmap());
}

bool TGIFSubImage::ensureMask() {
    std::lock_guard<std::recursive_mutex> lk(Owner().bitmapLock_);
    if (maskStale_ && transparent_) {
        bitmap_.reset();
        makeBitmap();
    }
    return mask_ != nullptr;
}

TBitmap* TGIFSubImage::makeBitmap() {
    TGIFPicture& img = Owner();
    img.Progress(this, TProgressStage::psStarting, 0, false, TRect{}, "Rendering...");
    bool ok = false;
    try {
        auto bmp = std::make_unique<TBitmap>();
        if (img.DoDither())
            ditheredConversion(*bmp);
        else
            plainConversion(*bmp);
        bitmap_ = std::move(bmp);
        ok = true;
    } catch (const EAbort&) {
        // A progress handler cancelled the conversion: the frame stays without bitmap.
    } catch (...) {
        img.Progress(this, TProgressStage::psEnding, 0, img.PaletteModified, TRect{}, "Rendering...");
        throw;
    }
    img.Progress(this, TProgressStage::psEnding, ok ? 100 : 0, img.PaletteModified, TRect{}, "Rendering...");
    if (img.PaletteModified) img.Changed(this);
    return bitmap_.get();
}

const uint8_t* TGIFSubImage::conversionPixels() {
    if (!pixels_.Deferred()) return pixels_.data();
    // A frame that holds only its compressed data is decoded into the picture's conversion buffer,
    // reused from frame to frame, so that its bitmap is the only expanded copy it keeps.
    TGIFPicture& img = Owner();
    if (img.conversionCapacity_ < pixels_.size()) {
        img.conversionPixels_.reset();
        img.conversionPixels_ = AllocateBytesUninit(int64_t(pixels_.size()));
        img.conversionCapacity_ = pixels_.size();
    }
    pixels_.CopyTo(img.conversionPixels_.get());
    return img.conversionPixels_.get();
}

void TGIFSubImage::plainConversion(TBitmap& bmp) {
    const int32_t w = descriptor_.Width, h = descriptor_.Height;
    bmp.SetPixelFormat(TPixelFormat::pf8bit);
    bmp.SetSize(w, h);
    bmp.SetPalette(padded256(GetPalette()));
    if (GetEmpty()) return;
    const bool buildMask = maskStale_ && transparent_;
    maskStale_ = false;
    const uint8_t t = buildMask && gce_ ? gce_->TransparentColorIndex : 0;
    std::unique_ptr<TGIFMask> mask;
    if (buildMask) {
        mask = std::make_unique<TGIFMask>();
        mask->Width = w;
        mask->Height = h;
        mask->RowBytes = ((w + 15) / 16) * 2;
        mask->Bits = AllocateBytes(int64_t(mask->RowBytes) * h);
    }
    bool anyTransparent = false;
    const uint8_t* pixels = conversionPixels();
    for (int32_t y = 0; y < h; ++y) {
        if ((y & 31) == 0)
            Owner().Progress(this, TProgressStage::psRunning, MulDiv(y, 100, h), false, TRect{}, "Rendering...");
        const uint8_t* src = pixels + size_t(y) * size_t(w);
        std::memcpy(bmp.ScanLine(y), src, size_t(w));
        if (mask) {
            uint8_t* m = mask->Bits.data() + size_t(y) * size_t(mask->RowBytes);
            for (int32_t x = 0; x < w; ++x)
                if (src[x] == t) {
                    m[x >> 3] = static_cast<uint8_t>(m[x >> 3] | (0x80 >> (x & 7)));
                    anyTransparent = true;
                }
        }
    }
    if (buildMask) mask_ = anyTransparent ? std::move(mask) : nullptr;
}

void TGIFSubImage::ditheredConversion(TBitmap& bmp) {
    const int32_t w = descriptor_.Width, h = descriptor_.Height;
    bmp.SetPixelFormat(TPixelFormat::pf8bit);
    bmp.SetSize(w, h);
    bmp.SetPalette(padded256(GetPalette()));
    if (GetEmpty()) return;
    TWebColorLookup lookup;
    TFloydSteinbergDitherer ditherer(w, lookup);
    const TGIFColorMap& map = GetActiveColorMap();
    const bool buildMask = maskStale_ && transparent_;
    maskStale_ = false;
    const uint8_t t = buildMask && gce_ ? gce_->TransparentColorIndex : 0;
    uint8_t tw = 0;
    std::unique_ptr<TGIFMask> mask;
    if (buildMask) {
        const TGIFColor c = t < map.Count() ? map.Triples()[t] : TGIFColor{};
        tw = static_cast<uint8_t>(MulDiv(36, c.Red, 51) + MulDiv(6, c.Green, 51) + c.Blue / 51);
        mask = std::make_unique<TGIFMask>();
        mask->Width = w;
        mask->Height = h;
        mask->RowBytes = ((w + 15) / 16) * 2;
        mask->Bits = AllocateBytes(int64_t(mask->RowBytes) * h);
    }
    const TGIFColor* colors = map.Triples();
    const int32_t ncolors = map.Count();
    bool anyTransparent = false;
    const uint8_t* pixels = conversionPixels();
    for (int32_t y = 0; y < h; ++y) {
        if ((y & 31) == 0)
            Owner().Progress(this, TProgressStage::psRunning, MulDiv(y, 100, h), false, TRect{}, "Rendering...");
        const uint8_t* src = pixels + size_t(y) * size_t(w);
        uint8_t* dst = bmp.ScanLine(y);
        uint8_t* m = mask ? mask->Bits.data() + size_t(y) * size_t(mask->RowBytes) : nullptr;
        if (m) std::memset(dst, tw, size_t(w));
        while (ditherer.Column >= 0 && ditherer.Column < w) {
            const int32_t x = ditherer.Column;
            const uint8_t index = src[x];
            if (m && index == t) {
                m[x >> 3] = static_cast<uint8_t>(m[x >> 3] | (0x80 >> (x & 7)));
                anyTransparent = true;
                ditherer.NextColumn();
                continue;
            }
            const TGIFColor c = index < ncolors ? colors[index] : TGIFColor{};
            uint8_t r, g, b;
            dst[x] = ditherer.Dither(c.Red, c.Green, c.Blue, r, g, b);
        }
        ditherer.NextLine();
    }
    if (buildMask) mask_ = anyTransparent ? std::move(mask) : nullptr;
}

TRect TGIFSubImage::ScaleRect(const TRect& dest) const {
    const int32_t w = Owner().Width(), h = Owner().Height();
    const int32_t dw = dest.Width(), dh = dest.Height();
    return Rect(MulDiv(descriptor_.Left, dw, w) + dest.Left, MulDiv(descriptor_.Top, dh, h) + dest.Top,
                MulDiv(int32_t(descriptor_.Left) + descriptor_.Width, dw, w) + dest.Left,
                MulDiv(int32_t(descriptor_.Top) + descriptor_.Height, dh, h) + dest.Top);
}

void TGIFSubImage::StretchDraw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile) {
    if (doTile)
        Draw(canvas, rect, doTransparent, doTile);
    else
        Draw(canvas, ScaleRect(rect), doTransparent, doTile);
}

void TGIFSubImage::Draw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile) {
    if (GetEmpty()) return;
    const bool masked = doTransparent && transparent_ && ensureMask();
    std::lock_guard<std::recursive_mutex> lk(Owner().bitmapLock_);
    TBitmap* bmp = BitmapOrNull();
    if (!bmp) return;
    const TGIFMask* mask = masked ? mask_.get() : nullptr;
    TBitmap& dest = canvas.Bitmap();
    if (doTile) {
        forEachTile(
            rect, descriptor_.Left, descriptor_.Top, Owner().Width(), Owner().Height(),
            [&](int32_t x, int32_t y) { blitFrame(dest, Bounds(x, y, bmp->Width(), bmp->Height()), *bmp, mask); });
    } else {
        blitFrame(dest, rect, *bmp, mask);
    }
}

// ---- frame list

TGIFSubImage& TGIFPictureList::GetImage(int32_t index) const {
    if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return *items_[static_cast<size_t>(index)];
}

int32_t TGIFPictureList::Add(std::unique_ptr<TGIFSubImage> image) {
    items_.push_back(std::move(image));
    return GetCount() - 1;
}

void TGIFPictureList::Delete(int32_t index) {
    if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
    std::unique_ptr<TGIFSubImage> gone = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
}

void TGIFPictureList::Clear() {
    while (!items_.empty()) Delete(GetCount() - 1);
}

void TGIFPictureList::LoadFromStream(TStream& stream) {
    uint8_t b = 0;
    const auto skipZeros = [&] {
        do {
            if (!readByte(stream, b)) return false;
        } while (b == 0);
        return true;
    };
    if (!skipZeros()) return;
    const int64_t size = stream.GetSize();
    while (b != ';') {
        stream.Seek(-1, soCurrent);
        if (b != '!' && b != ',') {
            image_->Warning(this, 1, "Unknown GIF block type");
            return;
        }
        const int64_t before = stream.GetPosition();
        auto frame = std::make_unique<TGIFSubImage>(*image_);
        TGIFSubImage* f = frame.get();
        Add(std::move(frame));
        try {
            f->LoadFromStream(stream);
        } catch (...) {
            Delete(GetCount() - 1);
            throw;
        }
        if (f->sizeRefused_) {
            Delete(GetCount() - 1);
            return;
        }
        // A block that held neither extensions nor a descriptor (a lone "!" at the end) is no frame.
        if (f->Extensions().Count() == 0 && f->descriptorRead_ == false) {
            Delete(GetCount() - 1);
        } else if (image_->frameSink_) {
            (*image_->frameSink_)(*f);
            if (const size_t n = f->pixels_.release(image_->sparePixels_)) image_->spareSize_ = n;
            Delete(GetCount() - 1);
        }
        image_->Progress(this, TProgressStage::psRunning,
                         size > 0 ? static_cast<int32_t>(stream.GetPosition() * 100 / size) : 100, false, TRect{},
                         "Loading...");
        // A block that consumed nothing would be met again for ever.
        if (stream.GetPosition() <= before) return;
        if (!skipZeros()) return;
    }
    stream.Seek(-1, soCurrent);
}

}  // namespace zv
