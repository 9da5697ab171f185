#include "formats/GIFPicture.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "formats/GIFDither.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/stretch.h"

namespace zv {

int64_t GIFFramePixelLimit = kPixelBudget;
int64_t GIFImagePixelLimit = 4 * kPixelBudget;

namespace {

// The GIF classes report format problems through an error routine that does nothing: a damaged
// file loads with what could be read. The call sites keep the report's text for the reader.
inline void gifError(const char*) {}

bool readByte(TStream& s, uint8_t& b) {
    return s.Read(&b, 1) == 1;
}

int64_t readBytes(TStream& s, void* buffer, int64_t count) {
    const int64_t n = s.Read(buffer, count);
    return n > 0 ? n : 0;
}

// Reads count bytes; a short read is reported and leaves the rest of the buffer as it was.
bool gifRead(TStream& s, void* buffer, int64_t count) {
    if (readBytes(s, buffer, count) != count) {
        gifError("Premature end of data");
        return false;
    }
    return true;
}

void writeByte(TStream& s, uint8_t b) {
    s.WriteBuffer(&b, 1);
}
void writeWord(TStream& s, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    s.WriteBuffer(b, 2);
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Skips data sub-blocks up to and including the zero-length one; running out of data ends it.
void skipSubBlocks(TStream& s) {
    uint8_t n;
    while (readByte(s, n) && n != 0) s.Seek(n, soCurrent);
}

// Reads length-prefixed sub-blocks up to the zero-length one into blocks.
void readBlocks(TStream& s, std::vector<std::vector<uint8_t>>& blocks) {
    blocks.clear();
    uint8_t n;
    while (readByte(s, n) && n != 0) {
        std::vector<uint8_t> b(n);
        const int64_t got = readBytes(s, b.data(), n);
        b.resize(static_cast<size_t>(got));
        blocks.push_back(std::move(b));
        if (got < n) break;
    }
}

void writeBlocks(TStream& s, const std::vector<std::vector<uint8_t>>& blocks) {
    for (const auto& b : blocks) {
        for (size_t at = 0; at < b.size(); at += 255) {
            const size_t n = std::min<size_t>(255, b.size() - at);
            writeByte(s, static_cast<uint8_t>(n));
            s.WriteBuffer(b.data() + at, static_cast<int64_t>(n));
        }
    }
    writeByte(s, 0);
}

// Text as data sub-blocks: each block is one line, cut at its first zero byte.
void readStrings(TStream& s, TStringList& lines) {
    lines.Clear();
    uint8_t n;
    uint8_t buf[255];
    while (readByte(s, n) && n != 0) {
        const int64_t got = readBytes(s, buf, n);
        size_t len = 0;
        while (len < size_t(got) && buf[len] != 0) ++len;
        lines.Add(std::string(reinterpret_cast<const char*>(buf), len));
        if (got < n) break;
    }
}

void writeStrings(TStream& s, const TStringList& lines) {
    for (const std::string& line : lines) {
        for (size_t at = 0; at < line.size(); at += 255) {
            const size_t n = std::min<size_t>(255, line.size() - at);
            writeByte(s, static_cast<uint8_t>(n));
            s.WriteBuffer(line.data() + at, static_cast<int64_t>(n));
        }
    }
    writeByte(s, 0);
}

// a * b / c rounded to the nearest, half away from zero; -1 when c is 0 or the result does not fit.
int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return -1;
    const int64_t p = a * b;
    const bool negative = (p < 0) != (c < 0);
    const uint64_t ap = p < 0 ? uint64_t(-p) : uint64_t(p);
    const uint64_t ac = c < 0 ? uint64_t(-c) : uint64_t(c);
    const uint64_t q = (ap + ac / 2) / ac;
    if (q > uint64_t(INT32_MAX)) return -1;
    return negative ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

// A read buffer over the caller's stream, so that the byte-wise header and block parsing does not
// reach the file for every byte. The caller's stream is positioned once the parse is done.
class BufferedReader : public TStream {
public:
    explicit BufferedReader(TStream& source) : src_(source), buf_(64 * 1024) {
        base_ = source.GetPosition();
        size_ = source.GetSize();
    }
    int64_t Read(void* buffer, int64_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < count) {
            if (pos_ == len_) {
                base_ += static_cast<int64_t>(len_);
                pos_ = len_ = 0;
                if (base_ >= size_) break;
                src_.Seek(base_, soBeginning);
                const int64_t got = src_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
                if (got <= 0) break;
                len_ = static_cast<size_t>(got);
            }
            const size_t k = static_cast<size_t>(std::min<int64_t>(int64_t(len_ - pos_), count - done));
            std::memcpy(out + done, buf_.data() + pos_, k);
            pos_ += k;
            done += static_cast<int64_t>(k);
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { throw EStreamError("Stream write error"); }
    int64_t Seek(int64_t offset, int32_t origin) override {
        int64_t target = offset;
        if (origin == soCurrent)
            target = base_ + static_cast<int64_t>(pos_) + offset;
        else if (origin == soEnd)
            target = size_ + offset;
        if (target < 0) target = 0;
        if (target >= base_ && target <= base_ + static_cast<int64_t>(len_)) {
            pos_ = static_cast<size_t>(target - base_);
        } else {
            base_ = target;
            pos_ = len_ = 0;
        }
        return target;
    }
    int64_t GetSize() override { return size_; }

private:
    TStream& src_;
    std::vector<uint8_t> buf_;
    int64_t base_ = 0;  // source position of buf_[0]
    int64_t size_ = 0;
    size_t pos_ = 0, len_ = 0;
};

// The GIF LZW decoder (GIF89a appendix F): variable-length codes, least significant bit first,
// packed into data sub-blocks. Tables hold 4096 entries, so initial code sizes above 11 are
// refused and strings are bounded at 4096 bytes; a corrupt table ends the frame's data.
class LzwDecoder {
public:
    LzwDecoder(TStream& s, const TGIFItem& frame) : s_(s), frame_(frame) {}

    // Reads the initial code size; false when there is none or it is unusable.
    bool Start() {
        uint8_t ics;
        if (!readByte(s_, ics)) {
            ended_ = true;
            return false;
        }
        if (ics < 1 || ics > 11) {
            endData();
            return false;
        }
        initial_ = ics;
        clearCode_ = 1 << ics;
        endCode_ = clearCode_ + 1;
        codeSize_ = ics + 1;
        codeLimit_ = 2 * clearCode_;
        nextFree_ = clearCode_ + 2;
        clearPending_ = true;
        return true;
    }

    // Up to n pixels into out, a whole string at a time; fewer when the data ends.
    int64_t ReadPixels(uint8_t* out, int64_t n) {
        int64_t k = 0;
        for (;;) {
            while (sp_ > 0 && k < n) out[k++] = static_cast<uint8_t>(stack_[--sp_]);
            if (k == n || nextString() < 0) return k;
        }
    }

    // Leaves the stream after the frame's data: what is left of the sub-blocks is skipped unless
    // the data already ended (end code, zero block, or no data).
    void Finish() {
        sp_ = 0;
        if (!ended_) endData();
    }

private:
    void endData() {
        if (!zeroBlockSeen_ && !eof_) skipSubBlocks(s_);
        ended_ = zeroBlockSeen_ = true;
    }

    int fetchCode(int size) {
        if (clearPending_) {
            clearPending_ = false;
            return clearCode_;
        }
        while (nbits_ < size) {
            if (blockPos_ < blockLen_) {
                acc_ |= uint32_t(block_[blockPos_++]) << nbits_;
                nbits_ += 8;
                continue;
            }
            if (ended_) {
                frame_.Warning(1, "Decoder bit buffer under-run");
                return -1;
            }
            uint8_t n;
            if (!readByte(s_, n)) {
                ended_ = eof_ = true;
                return -1;
            }
            if (n == 0) {
                ended_ = zeroBlockSeen_ = true;
                return -1;
            }
            int64_t take = n;
            const int64_t left = s_.Remaining();
            if (take > left) {
                frame_.Warning(1, "Premature end of data");
                take = left;
            }
            if (take <= 0) {
                ended_ = eof_ = true;
                return -1;
            }
            blockLen_ = static_cast<int>(readBytes(s_, block_, take));
            blockPos_ = 0;
            if (blockLen_ < n) eof_ = true;
        }
        const int code = static_cast<int>(acc_ & ((1u << size) - 1));
        acc_ >>= size;
        nbits_ -= size;
        return code;
    }

    bool push(int v) {
        if (sp_ >= kStack) return false;
        stack_[sp_++] = static_cast<uint16_t>(v);
        return true;
    }

    // A broken table or string ends the frame's data as the end of data would.
    int corrupt() {
        sp_ = 0;
        endData();
        return -3;
    }

    // Decodes one code onto the output stack (its string in reverse); negative at the end.
    int nextString() {
        int code = fetchCode(codeSize_);
        if (code < 0) return code;
        if (code == clearCode_) {
            // The roots never change; of the rest only the entries filled since the last clear
            // are not 0 (entries are filled in order from ClearCode + 2).
            if (!rootsReady_) {
                for (int i = 0; i < clearCode_; ++i) suffix_[i] = static_cast<uint16_t>(i);
                rootsReady_ = true;
            }
            const size_t used = size_t(std::max(nextFree_, clearCode_) - clearCode_);
            std::memset(prefix_ + clearCode_, 0, sizeof(uint16_t) * used);
            std::memset(suffix_ + clearCode_, 0, sizeof(uint16_t) * used);
            codeSize_ = initial_ + 1;
            codeLimit_ = 2 * clearCode_;
            nextFree_ = clearCode_ + 2;
            sp_ = 0;
            do {
                leadByte_ = fetchCode(codeSize_);
                prevCode_ = leadByte_;
            } while (leadByte_ == clearCode_);
            // An end code straight after a clear is the end of the data, not a pixel.
            if (leadByte_ == endCode_) {
                endData();
                return -2;
            }
            if (leadByte_ < 0) return leadByte_;
            stack_[sp_++] = static_cast<uint16_t>(leadByte_);
            return 0;
        }
        if (code == endCode_) {
            endData();
            return -2;
        }
        const int inCode = code;
        if (code >= nextFree_) {
            if (!push(leadByte_)) return corrupt();
            code = prevCode_;
        }
        while (code >= clearCode_) {
            if (!push(suffix_[code])) return corrupt();
            if (prefix_[code] == code) gifError("Circular decoder table entry");
            code = prefix_[code];
        }
        leadByte_ = suffix_[code];
        if (!push(leadByte_)) return corrupt();
        if (nextFree_ <= 4095) {
            prefix_[nextFree_] = static_cast<uint16_t>(prevCode_);
            suffix_[nextFree_] = static_cast<uint16_t>(leadByte_);
            ++nextFree_;
            if (nextFree_ >= codeLimit_ && codeLimit_ <= 4095) {
                codeLimit_ *= 2;
                ++codeSize_;
            }
        }
        prevCode_ = inCode;
        return 0;
    }

    static constexpr int kStack = 4096;
    TStream& s_;
    const TGIFItem& frame_;
    uint16_t prefix_[4096] = {};
    uint16_t suffix_[4096] = {};
    uint16_t stack_[kStack] = {};
    int sp_ = 0;
    int initial_ = 0, codeSize_ = 0, clearCode_ = 0, endCode_ = 0, nextFree_ = 0, codeLimit_ = 0;
    int leadByte_ = 0, prevCode_ = 0;
    uint8_t block_[255] = {};
    int blockLen_ = 0, blockPos_ = 0;
    uint32_t acc_ = 0;
    int nbits_ = 0;
    bool clearPending_ = false, ended_ = false, zeroBlockSeen_ = false, eof_ = false, rootsReady_ = false;
};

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

// Tile positions: from start stepping by step while below end (a step of 0 counts as 1).
template <typename F>
void forEachTile(const TRect& area, int32_t left, int32_t top, int32_t stepX, int32_t stepY, F f) {
    stepX = std::max(1, stepX);
    stepY = std::max(1, stepY);
    for (int64_t y = int64_t(area.Top) + top; y < area.Bottom; y += stepY)
        for (int64_t x = int64_t(area.Left) + left; x < area.Right; x += stepX)
            f(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

std::vector<TRGBQuad> padded256(const TGIFPalette& pal) {
    std::vector<TRGBQuad> out(256);
    if (pal)
        for (size_t i = 0; i < pal->size() && i < 256; ++i) out[i] = (*pal)[i];
    return out;
}

// Waits on the GUI thread serving synchronized calls, elsewhere by sleeping briefly.
void serveOrYield() {
    if (IsMainThread()) {
        if (!CheckSynchronize()) CheckSynchronizeWait(5);
    } else {
        Sleep(1);
    }
}

class SystemClock : public TGIFPainterClock {
public:
    uint32_t Now() override { return GetTickCount(); }
    bool Wait(TEvent* wake, int32_t ms) override {
        if (wake) return wake->WaitFor(ms < 0 ? -1 : ms) == TWaitResult::wrSignaled;
        if (ms > 0) Sleep(ms);
        return false;
    }
};

}  // namespace

TGIFPainterClock& SystemGIFPainterClock() {
    static SystemClock clock;
    return clock;
}

TGIFPalette GifCreateWebPalette() {
    static const TGIFPalette web = [] {
        auto p = std::make_shared<std::vector<TRGBQuad>>(216);
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) {
                    TRGBQuad& q = (*p)[size_t(r * 36 + g * 6 + b)];
                    q.rgbRed = static_cast<uint8_t>(51 * r);
                    q.rgbGreen = static_cast<uint8_t>(51 * g);
                    q.rgbBlue = static_cast<uint8_t>(51 * b);
                }
        return TGIFPalette(std::move(p));
    }();
    return web;
}

void RegisterGIFPictureFormat() {
    RegisterFileFormat("GIF", "GIF Image", [] { return std::make_unique<TGIFPicture>(); });
}

// ---- items

void TGIFItem::Warning(int32_t severity, const std::string& message) const {
    if (image_) image_->Warning(this, severity, message);
}

// ---- colour maps

void TGIFColorMap::ColorToTriple(TColor color, TGIFColor& triple) {
    triple.Red = GetRValue(color);
    triple.Green = GetGValue(color);
    triple.Blue = GetBValue(color);
}

TColor TGIFColorMap::TripleToColor(const TGIFColor& t) {
    return RGB(t.Red, t.Green, t.Blue);
}

void TGIFColorMap::Clear() {
    triples_.clear();
    count_ = capacity_ = 0;
    Sorted = false;
}

void TGIFColorMap::SetCapacity(int32_t size) {
    if (size < capacity_) return;
    int32_t cap = size <= 16 ? 16 : ((size + 31) / 32) * 32;
    cap = std::min(cap, 256);
    triples_.resize(static_cast<size_t>(cap));
    capacity_ = cap;
}

void TGIFColorMap::LoadFromStream(TStream& stream, int32_t n) {
    Clear();
    n = std::clamp(n, 0, 256);
    SetCapacity(n);
    gifRead(stream, triples_.data(), int64_t(n) * 3);
    count_ = n;
}

void TGIFColorMap::SaveToStream(TStream& stream) const {
    if (count_ == 0) return;
    stream.WriteBuffer(triples_.data(), int64_t(count_) * 3);
    const int32_t total = 1 << GetBitsPerPixel();
    const uint8_t black[3] = {0, 0, 0};
    for (int32_t i = count_; i < total; ++i) stream.WriteBuffer(black, 3);
}

int32_t TGIFColorMap::GetBitsPerPixel() const {
    if (count_ == 0) return 0;
    int32_t b = 1;
    while ((1 << b) < count_) ++b;
    return b;
}

int32_t TGIFColorMap::FindColor(TColor color) const {
    TGIFColor t;
    ColorToTriple(color, t);
    if (Sorted) {
        for (int32_t i = 0; i < count_; ++i)
            if (triples_[size_t(i)] == t) return i;
    } else {
        for (int32_t i = count_ - 1; i >= 0; --i)
            if (triples_[size_t(i)] == t) return i;
    }
    return -1;
}

int32_t TGIFColorMap::Add(TColor color) {
    if (count_ >= 256) {
        // A full table cannot grow: the nearest colour it holds stands in.
        gifError("Color table overflow");
        std::vector<TRGBQuad> pal(256);
        for (size_t i = 0; i < 256; ++i) {
            pal[i].rgbRed = triples_[i].Red;
            pal[i].rgbGreen = triples_[i].Green;
            pal[i].rgbBlue = triples_[i].Blue;
        }
        return NearestPaletteIndex(pal, color);
    }
    if (count_ >= capacity_) SetCapacity(count_ + 1);
    ColorToTriple(color, triples_[size_t(count_)]);
    ++count_;
    Sorted = false;
    ColorsChanged();
    return count_ - 1;
}

int32_t TGIFColorMap::AddIfAbsent(TColor color) {
    const int32_t i = FindColor(color);
    return i >= 0 ? i : Add(color);
}

void TGIFColorMap::DeleteColor(int32_t index) {
    if (index < 0 || index >= count_) {
        gifError("Invalid color index");
        return;
    }
    triples_.erase(triples_.begin() + index);
    triples_.push_back(TGIFColor{});
    --count_;
    Sorted = false;
    ColorsChanged();
}

TColor TGIFColorMap::ColorAt(int32_t index) const {
    if (count_ == 0) {
        gifError("Color table is empty");
        return clBlack;
    }
    if (index < 0 || index >= count_) {
        Warning(1, "Invalid color index");
        index = 0;
    }
    return TripleToColor(triples_[size_t(index)]);
}

void TGIFColorMap::ImportPalette(const std::vector<TRGBQuad>& palette) {
    Clear();
    const int32_t n = static_cast<int32_t>(std::min<size_t>(palette.size(), 256));
    if (n == 0) return;
    SetCapacity(n);
    for (int32_t i = 0; i < n; ++i) {
        triples_[size_t(i)].Red = palette[size_t(i)].rgbRed;
        triples_[size_t(i)].Green = palette[size_t(i)].rgbGreen;
        triples_[size_t(i)].Blue = palette[size_t(i)].rgbBlue;
    }
    count_ = n;
    ColorsChanged();
}

void TGIFColorMap::ImportQuads(const TRGBQuad* quads, int32_t n) {
    Clear();
    n = std::clamp(n, 0, 256);
    if (n == 0 || !quads) return;
    SetCapacity(n);
    for (int32_t i = 0; i < n; ++i) {
        triples_[size_t(i)].Red = quads[i].rgbRed;
        triples_[size_t(i)].Green = quads[i].rgbGreen;
        triples_[size_t(i)].Blue = quads[i].rgbBlue;
    }
    count_ = n;
    ColorsChanged();
}

TGIFPalette TGIFColorMap::ExportPalette() const {
    if (count_ == 0) return nullptr;
    auto p = std::make_shared<std::vector<TRGBQuad>>(static_cast<size_t>(count_));
    for (int32_t i = 0; i < count_; ++i) {
        TRGBQuad& q = (*p)[size_t(i)];
        q.rgbRed = triples_[size_t(i)].Red;
        q.rgbGreen = triples_[size_t(i)].Green;
        q.rgbBlue = triples_[size_t(i)].Blue;
    }
    return p;
}

void TGIFColorMap::Assign(const TGIFColorMap& source) {
    if (&source == this) return;
    Clear();
    capacity_ = source.capacity_;
    count_ = source.count_;
    Sorted = source.Sorted;
    triples_.assign(static_cast<size_t>(capacity_), TGIFColor{});
    std::copy(source.triples_.begin(), source.triples_.begin() + count_, triples_.begin());
    ColorsChanged();
}

void TGIFGlobalColorMap::Warning(int32_t severity, const std::string& message) const {
    if (header_.Image()) header_.Image()->Warning(this, severity, message);
}

void TGIFGlobalColorMap::ColorsChanged() {
    if (header_.Image()) header_.Image()->SetPalette(nullptr);
}

void TGIFLocalColorMap::Warning(int32_t severity, const std::string& message) const {
    frame_.Owner().Warning(this, severity, message);
}

void TGIFLocalColorMap::ColorsChanged() {
    frame_.SetPalette(nullptr);
}

// ---- header

void TGIFHeader::Clear() {
    ColorMap.Clear();
    Width = Height = 0;
    PackedFields = BackgroundColorIndex = AspectRatio = 0;
}

void TGIFHeader::UpdatePackedFields() {
    if (ColorMap.Count() == 0) {
        PackedFields = 0;
        return;
    }
    const int bpp = std::max(1, ColorMap.GetBitsPerPixel());
    PackedFields = static_cast<uint8_t>(0x80 | ((bpp - 1) << 4) | (ColorMap.Sorted ? 0x08 : 0) | (bpp - 1));
}

void TGIFHeader::LoadFromStream(TStream& stream) {
    const int64_t start = stream.GetPosition();
    char sig[6] = {};
    const auto isGif = [&] {
        return std::toupper(static_cast<unsigned char>(sig[0])) == 'G' &&
               std::toupper(static_cast<unsigned char>(sig[1])) == 'I' &&
               std::toupper(static_cast<unsigned char>(sig[2])) == 'F';
    };
    gifRead(stream, sig, 6);
    if (!isGif()) {
        // Some writers put a four-byte prefix in front of the signature.
        stream.Seek(start + 4, soBeginning);
        std::memset(sig, 0, sizeof sig);
        gifRead(stream, sig, 6);
        if (!isGif()) gifError("Invalid GIF signature");
    }
    uint8_t d[7] = {};
    const int64_t got = readBytes(stream, d, 7);
    if (got >= 2) Width = le16(d);
    if (got >= 4) Height = le16(d + 2);
    if (got >= 5) PackedFields = d[4];
    if (got >= 6) BackgroundColorIndex = d[5];
    if (got >= 7) AspectRatio = d[6];
    if (PackedFields & 0x80)
        ColorMap.LoadFromStream(stream, 2 << (PackedFields & 7));
    else
        ColorMap.Clear();
}

void TGIFHeader::Assign(const TGIFHeader& source) {
    Width = source.Width;
    Height = source.Height;
    PackedFields = source.PackedFields;
    BackgroundColorIndex = source.BackgroundColorIndex;
    AspectRatio = source.AspectRatio;
    ColorMap.Assign(source.ColorMap);
}

// ---- extensions

TGIFExtension::TGIFExtension(TGIFSubImage& frame) : TGIFItem(&frame.Owner()), frame_(frame) {}

void TGIFExtension::Warning(int32_t severity, const std::string& message) const {
    frame_.Owner().Warning(this, severity, message);
}

void TGIFExtension::readIntroducer(TStream& stream) {
    uint8_t b[2] = {0, 0};
    readBytes(stream, b, 2);
    if (b[0] != '!') gifError("Invalid extension introducer");
    if (b[1] != BlockLabel()) gifError("Internal error: Extension Instance does not match Extension Label");
}

void TGIFExtension::writeIntroducer(TStream& stream) const {
    writeByte(stream, '!');
    writeByte(stream, BlockLabel());
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage& frame) : TGIFExtension(frame) {
    if (!frame.gce_) frame.gce_ = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (GetTransparent()) Frame().transparent_ = false;
    if (Frame().gce_ == this) Frame().gce_ = nullptr;
}

void TGIFGraphicControlExtension::SetTransparent(bool value) {
    PackedFields = static_cast<uint8_t>(value ? (PackedFields | 0x01) : (PackedFields & ~0x01));
    Frame().transparent_ = value;
    Frame().FreeMask();
    Frame().FreeBitmap();
}

void TGIFGraphicControlExtension::SetDisposal(TGIFDisposal value) {
    PackedFields = static_cast<uint8_t>((PackedFields & ~0x1C) | ((value << 2) & 0x1C));
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(uint8_t value) {
    const TGIFColorMap& map = Frame().GetActiveColorMap();
    if (map.Count() > 0 && value >= map.Count()) {
        Warning(1, "Invalid color index");
        value = 0;
    }
    TransparentColorIndex = value;
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    uint8_t b[6] = {BlockSize,           PackedFields,          uint8_t(Delay & 0xFF),
                    uint8_t(Delay >> 8), TransparentColorIndex, Terminator};
    const int64_t got = readBytes(stream, b, 6);
    BlockSize = b[0];
    PackedFields = b[1];
    Delay = le16(b + 2);
    TransparentColorIndex = b[4];
    Terminator = b[5];
    if (got < 6) {
        Warning(1, "Premature end of data");
        return;
    }
    if (GetTransparent()) Frame().transparent_ = true;
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeByte(stream, BlockSize);
    writeByte(stream, PackedFields);
    writeWord(stream, Delay);
    writeByte(stream, TransparentColorIndex);
    writeByte(stream, Terminator);
}

void TGIFTextExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    uint8_t b[13] = {};
    gifRead(stream, b, 13);
    BlockSize = b[0];
    GridLeft = le16(b + 1);
    GridTop = le16(b + 3);
    GridWidth = le16(b + 5);
    GridHeight = le16(b + 7);
    CellWidth = b[9];
    CellHeight = b[10];
    TextForegroundIndex = b[11];
    TextBackgroundIndex = b[12];
    readStrings(stream, Text);
}

void TGIFTextExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeByte(stream, BlockSize);
    writeWord(stream, GridLeft);
    writeWord(stream, GridTop);
    writeWord(stream, GridWidth);
    writeWord(stream, GridHeight);
    writeByte(stream, CellWidth);
    writeByte(stream, CellHeight);
    writeByte(stream, TextForegroundIndex);
    writeByte(stream, TextBackgroundIndex);
    writeStrings(stream, Text);
}

void TGIFCommentExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    readStrings(stream, Text);
}

void TGIFCommentExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeStrings(stream, Text);
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    uint8_t size = 0;
    readByte(stream, size);
    if (size == 10) std::memset(Identifier, 0, sizeof Identifier);
    if (size < 10) gifError("Unsupported Application Extension block size");
    gifRead(stream, Identifier, 11);
    // A 10-byte block has no eleventh identifier byte: step back to the length byte after it.
    stream.Seek(int64_t(size) - 11, soCurrent);
    ReadBody(stream);
}

void TGIFApplicationExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeByte(stream, 11);
    stream.WriteBuffer(Identifier, 11);
    WriteBody(stream);
}

void TGIFUnknownAppExtension::ReadBody(TStream& stream) {
    readBlocks(stream, Blocks);
}

void TGIFUnknownAppExtension::WriteBody(TStream& stream) const {
    writeBlocks(stream, Blocks);
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {
    std::memcpy(Identifier, "NETSCAPE2.0", 11);
}

void TGIFAppExtNSLoop::ReadBody(TStream& stream) {
    uint8_t len = 0;
    if (!readByte(stream, len)) len = 0;
    int n = len;
    while (n != 0) {
        uint8_t id = 0;
        readByte(stream, id);
        --n;
        if ((id & 7) == 1) {
            if (n < 2) gifError("Invalid GIF data");
            uint8_t b[2] = {uint8_t(LoopCount & 0xFF), uint8_t(LoopCount >> 8)};
            readBytes(stream, b, 2);
            LoopCount = le16(b);
            n -= 2;
        } else if ((id & 7) == 2) {
            if (n < 4) gifError("Invalid GIF data");
            uint8_t b[4] = {};
            std::memcpy(b, &BufferBytes, 4);
            readBytes(stream, b, 4);
            BufferBytes = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
            n -= 4;
        }
        if (n > 0) stream.Seek(n, soCurrent);
        if (!readByte(stream, len)) len = 0;
        n = len;
    }
}

void TGIFAppExtNSLoop::WriteBody(TStream& stream) const {
    writeByte(stream, 3);
    writeByte(stream, 1);
    writeWord(stream, LoopCount);
    if (BufferBytes > 0) {
        writeByte(stream, 5);
        writeByte(stream, 2);
        const uint8_t b[4] = {uint8_t(BufferBytes), uint8_t(BufferBytes >> 8), uint8_t(BufferBytes >> 16),
                              uint8_t(BufferBytes >> 24)};
        stream.WriteBuffer(b, 4);
    }
    writeByte(stream, 0);
}

void TGIFUnknownExtension::LoadFromStream(TStream& stream) {
    readIntroducer(stream);
    readBlocks(stream, Blocks);
}

void TGIFUnknownExtension::SaveToStream(TStream& stream) const {
    writeIntroducer(stream);
    writeBlocks(stream, Blocks);
}

TGIFExtension& TGIFExtensionList::Items(int32_t index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return *items_[size_t(index)];
}

int32_t TGIFExtensionList::Add(std::unique_ptr<TGIFExtension> ext) {
    items_.push_back(std::move(ext));
    return Count() - 1;
}

void TGIFExtensionList::Delete(int32_t index) {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    // The extension goes first, so that its destructor finds the list still whole.
    std::unique_ptr<TGIFExtension> gone = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
    gone.reset();
}

void TGIFExtensionList::Clear() {
    while (!items_.empty()) Delete(Count() - 1);
}

namespace {

bool sameIdentifier(const uint8_t* id, const char* text) {
    return std::memcmp(id, text, 11) == 0;
}

// The class that reads the block at "!" (the stream is just after it); the stream is restored.
// Labels and application blocks that no class interprets are kept as opaque sub-block lists.
// nullptr when the label itself is missing.
std::unique_ptr<TGIFExtension> classForBlock(TStream& stream, TGIFSubImage& frame) {
    const int64_t at = stream.GetPosition();
    uint8_t label;
    if (!readByte(stream, label)) return nullptr;
    std::unique_ptr<TGIFExtension> ext;
    switch (label) {
        case 0x01:
            ext = std::make_unique<TGIFTextExtension>(frame);
            break;
        case 0xF9:
            ext = std::make_unique<TGIFGraphicControlExtension>(frame);
            break;
        case 0xFE:
            ext = std::make_unique<TGIFCommentExtension>(frame);
            break;
        case 0xFF: {
            uint8_t size = 0;
            uint8_t id[11] = {};
            if (readByte(stream, size) && (size == 10 || size == 11) && readBytes(stream, id, size) == size) {
                if (size == 11 && (sameIdentifier(id, "NETSCAPE2.0") || sameIdentifier(id, "ANIMEXTS1.0")))
                    ext = std::make_unique<TGIFAppExtNSLoop>(frame);
                else
                    ext = std::make_unique<TGIFUnknownAppExtension>(frame);
            } else {
                ext = std::make_unique<TGIFUnknownExtension>(frame, label);
            }
            break;
        }
        default:
            ext = std::make_unique<TGIFUnknownExtension>(frame, label);
            break;
    }
    stream.Seek(at, soBeginning);
    return ext;
}

}  // namespace

void TGIFExtensionList::LoadFromStream(TStream& stream) {
    uint8_t b;
    if (!readByte(stream, b)) return;
    while (b != ',' && b != ';') {
        if (b != '!') {
            frame_.Warning(1, "Invalid extension introducer");
            break;
        }
        const int64_t bang = stream.GetPosition() - 1;
        std::unique_ptr<TGIFExtension> ext = classForBlock(stream, frame_);
        if (!ext) {
            // "!" with no label is the end of the data.
            stream.Seek(0, soEnd);
            return;
        }
        stream.Seek(bang, soBeginning);
        ext->LoadFromStream(stream);
        Add(std::move(ext));
        if (!readByte(stream, b)) return;
    }
    stream.Seek(-1, soCurrent);
}

void TGIFExtensionList::SaveToStream(TStream& stream) const {
    for (const auto& e : items_) e->SaveToStream(stream);
}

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

void TGIFPixelBuffer::allocate(size_t n) {
    clear();
    if (n == 0) return;
    data_.reset(new (std::nothrow) uint8_t[n]);
    if (!data_) throw EOutOfMemory();
    size_ = n;
}

void TGIFSubImage::newImage(bool zero) {
    const int64_t size = int64_t(descriptor_.Width) * descriptor_.Height;
    pixels_.clear();
    if (size == 0) return;
    if (size > GIFFramePixelLimit) throw EOutOfMemory();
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
    NewImage();
    std::memcpy(pixels_.data(), source.pixels_.data(), pixels_.size());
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
    uint8_t b;
    if (!readByte(stream, b)) return;
    stream.Seek(-1, soCurrent);
    if (b == ';' || b == 0) return;
    uint8_t d[10] = {};
    readBytes(stream, d, 10);
    descriptorRead_ = true;
    descriptor_.Separator = d[0];
    descriptor_.Left = le16(d + 1);
    descriptor_.Top = le16(d + 3);
    descriptor_.Width = le16(d + 5);
    descriptor_.Height = le16(d + 7);
    descriptor_.PackedFields = d[9];
    if (descriptor_.Width == 0 || descriptor_.Height == 0) {
        descriptor_.Width = Owner().header_.Width;
        descriptor_.Height = Owner().header_.Height;
        Warning(1, "Image exceeds Logical Screen size");
    }
    if (descriptor_.PackedFields & 0x80) colorMap_.LoadFromStream(stream, 2 << (descriptor_.PackedFields & 7));
    decodePixels(stream);
}

void TGIFSubImage::decodePixels(TStream& stream) {
    const int64_t count = int64_t(descriptor_.Width) * descriptor_.Height;
    TGIFPicture& img = Owner();
    if (count > GIFFramePixelLimit || img.pixelsLoaded_ + count > GIFImagePixelLimit) throw EOutOfMemory();
    newImage(false);
    img.pixelsLoaded_ += count;
    const uint8_t fill = transparent_ && gce_ ? gce_->TransparentColorIndex : 0;
    if (!pixels_.empty()) std::memset(pixels_.data(), fill, pixels_.size());
    LzwDecoder dec(stream, *this);
    if (!dec.Start()) return;
    const int32_t w = descriptor_.Width, h = descriptor_.Height;
    uint8_t* px = pixels_.data();
    if (!GetInterlaced()) {
        dec.ReadPixels(px, count);
    } else {
        // GIF interlace: rows 0, 8, 16, ... then 4, 12, ... then 2, 6, ... then 1, 3, 5, ...
        int32_t row = 0, step = 8, pass = 0;
        bool stop = false;
        for (int32_t n = 0; n < h && !stop; ++n) {
            if (dec.ReadPixels(px + size_t(row) * size_t(w), w) < w) stop = true;
            row += step;
            while (row >= h) {
                if (pass > 0) step /= 2;
                ++pass;
                row = step / 2;
            }
        }
    }
    dec.Finish();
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
    if (colorMap_.Count() == 0) return Owner().GetPalette();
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
    for (int32_t y = 0; y < h; ++y) {
        if ((y & 31) == 0)
            Owner().Progress(this, TProgressStage::psRunning, MulDiv(y, 100, h), false, TRect{}, "Rendering...");
        const uint8_t* src = pixels_.data() + size_t(y) * size_t(w);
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
    for (int32_t y = 0; y < h; ++y) {
        if ((y & 31) == 0)
            Owner().Progress(this, TProgressStage::psRunning, MulDiv(y, 100, h), false, TRect{}, "Rendering...");
        const uint8_t* src = pixels_.data() + size_t(y) * size_t(w);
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
        // A block that held neither extensions nor a descriptor (a lone "!" at the end) is no frame.
        if (f->Extensions().Count() == 0 && f->descriptorRead_ == false) Delete(GetCount() - 1);
        image_->Progress(this, TProgressStage::psRunning,
                         size > 0 ? static_cast<int32_t>(stream.GetPosition() * 100 / size) : 100, false, TRect{},
                         "Loading...");
        // A block that consumed nothing would be met again for ever.
        if (stream.GetPosition() <= before) return;
        if (!skipZeros()) return;
    }
    stream.Seek(-1, soCurrent);
}

// ---- the picture

TGIFPicture::TGIFPicture() : images_(this), header_(this) {}

TGIFPicture::~TGIFPicture() {
    StopPainters();
    {
        std::lock_guard<std::recursive_mutex> lk(painterLock_);
        for (TGIFPainter* p : painters_) p->image_ = nullptr;
        painters_.clear();
        screenPainter_ = nullptr;
    }
    Clear();
}

void TGIFPicture::Clear() {
    StopPainters();
    cachedBitmap_.reset();
    images_.Clear();
    header_.Clear();
    header_.UpdatePackedFields();
    SetPalette(nullptr);
    pixelsLoaded_ = 0;
}

void TGIFPicture::SetWidth(int32_t value) {
    value = std::clamp(value, 0, 65535);
    for (int32_t i = 0; i < images_.GetCount(); ++i) {
        const TGIFSubImage& f = images_.GetImage(i);
        if (int32_t(f.descriptor_.Left) + f.descriptor_.Width > value)
            gifError("Image width too small for contained frames");
    }
    if (value != header_.Width) {
        header_.Width = static_cast<uint16_t>(value);
        FreeBitmap();
        Changed(this);
    }
}

void TGIFPicture::SetHeight(int32_t value) {
    value = std::clamp(value, 0, 65535);
    for (int32_t i = 0; i < images_.GetCount(); ++i) {
        const TGIFSubImage& f = images_.GetImage(i);
        if (int32_t(f.descriptor_.Top) + f.descriptor_.Height > value)
            gifError("Image height too small for contained frames");
    }
    if (value != header_.Height) {
        header_.Height = static_cast<uint16_t>(value);
        FreeBitmap();
        Changed(this);
    }
}

int32_t TGIFPicture::GetBitsPerPixel() const {
    int32_t bpp = header_.ColorMap.GetBitsPerPixel();
    for (int32_t i = 0; i < images_.GetCount(); ++i) bpp = std::max(bpp, images_.GetImage(i).GetBitsPerPixel());
    return bpp;
}

void TGIFPicture::SetPaintOptions(TGIFPaintOptions value) {
    if (value == paintOptions_) return;
    stopDrawPainter();
    paintOptions_ = value;
    ResetPalettes();
    Changed(this);
}

void TGIFPicture::SetAnimate(bool value) {
    SetPaintOptions(value ? TGIFPaintOptions(paintOptions_ | poAnimate) : TGIFPaintOptions(paintOptions_ & ~poAnimate));
}

bool TGIFPicture::DoDither() const {
    return (paintOptions_ & poDither) && (!(paintOptions_ & poDitherOnPaletteDisplay) || PaletteDisplay);
}

void TGIFPicture::ResetPalettes() {
    FreeBitmap();
    {
        std::lock_guard<std::recursive_mutex> lk(bitmapLock_);
        imagePalette_ = nullptr;
        for (int32_t i = 0; i < images_.GetCount(); ++i) {
            TGIFSubImage& f = images_.GetImage(i);
            f.bitmap_.reset();
            f.palette_ = nullptr;
        }
    }
    if (header_.ColorMap.Count() == 0 && images_.GetCount() == 1) {
        TGIFSubImage& f = images_.GetImage(0);
        header_.ColorMap.Assign(f.colorMap_);
        f.colorMap_.Clear();
    }
}

TGIFPalette TGIFPicture::GetPalette() {
    std::lock_guard<std::recursive_mutex> lk(bitmapLock_);
    // A frame without a local map asks the image, which may ask that same frame again.
    if (paletteBusy_) return nullptr;
    paletteBusy_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{paletteBusy_};
    if (imagePalette_) return imagePalette_;
    if (DoDither()) {
        imagePalette_ = GifCreateWebPalette();
        return imagePalette_;
    }
    if (header_.ColorMap.Count() > 0) {
        imagePalette_ = header_.ColorMap.ExportPalette();
        return imagePalette_;
    }
    if (images_.GetCount() > 0) return images_.GetImage(0).GetPalette();
    return nullptr;
}

void TGIFPicture::SetPalette(TGIFPalette palette) {
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> lk(bitmapLock_);
        if (palette == imagePalette_) return;
        imagePalette_ = std::move(palette);
        // A whole-image bitmap that copied a frame's palette is out of date.
        changed = cachedBitmap_ && !cachedBitmap_->Palette().empty();
    }
    if (changed) {
        FreeBitmap();
        PaletteModified = true;
        Changed(this);
    }
}

TBitmap* TGIFPicture::GetBitmap() {
    if (Empty()) return nullptr;
    if (!cachedBitmap_) {
        auto bmp = std::make_unique<TBitmap>();
        TGIFSubImage& f = images_.GetImage(0);
        if (f.descriptor_.Left == 0 && f.descriptor_.Top == 0 && f.descriptor_.Width == header_.Width &&
            f.descriptor_.Height == header_.Height) {
            bmp->Assign(f.GetBitmap());
        } else {
            bmp->SetPixelFormat(TPixelFormat::pf24bit);
            bmp->SetSize(header_.Width, header_.Height);
            f.StretchDraw(bmp->Canvas(), Rect(0, 0, header_.Width, header_.Height), false, false);
        }
        cachedBitmap_ = std::move(bmp);
    }
    return cachedBitmap_.get();
}

void TGIFPicture::FreeBitmap() {
    if (ScreenPainter())
        stopDrawPainter();
    else
        cachedBitmap_.reset();
}

void TGIFPicture::AssignTo(TBitmap& dest) {
    if (TBitmap* b = GetBitmap())
        dest.Assign(*b);
    else
        dest.FreeImage();
}

void TGIFPicture::Warning(const void* sender, int32_t severity, const std::string& message) const {
    if (OnNotice) OnNotice(sender, severity, message);
}

void TGIFPicture::Progress(const void* sender, TProgressStage stage, int32_t percent, bool redraw, const TRect& rect,
                           const std::string& message) const {
    if (OnProgress) OnProgress(sender, stage, percent, redraw, rect, message);
}

void TGIFPicture::Changed(const void* sender) const {
    if (OnChange) OnChange(sender);
}

void TGIFPicture::Assign(const TGraphic& source) {
    if (&source == this) return;
    const auto* g = dynamic_cast<const TGIFPicture*>(&source);
    if (!g) {
        // Conversion of other pictures into frames is not part of this class here.
        TGraphic::Assign(source);
        return;
    }
    Clear();
    OnProgress = g->OnProgress;
    OnNotice = g->OnNotice;
    try {
        Progress(this, TProgressStage::psStarting, 0, false, TRect{}, "Copying...");
        header_.Assign(g->header_);
        ThreadPriority = g->ThreadPriority;
        BackgroundOverride = g->BackgroundOverride;
        paintOptions_ = g->paintOptions_;
        Reduction = g->Reduction;
        Diffusion = g->Diffusion;
        StillFrame = g->StillFrame;
        OnAnimationStart = g->OnAnimationStart;
        OnBeforeFrame = g->OnBeforeFrame;
        OnAfterFrame = g->OnAfterFrame;
        OnLoop = g->OnLoop;
        OnAnimationEnd = g->OnAnimationEnd;
        const int32_t n = g->images_.GetCount();
        for (int32_t i = 0; i < n; ++i) {
            auto f = std::make_unique<TGIFSubImage>(*this);
            f->Assign(g->images_.GetImage(i));
            images_.Add(std::move(f));
            Progress(this, TProgressStage::psRunning, (i + 1) * 100 / n, false, TRect{}, "Copying...");
        }
        FreeBitmap();
        Changed(this);
        Progress(this, TProgressStage::psEnding, 100, true, TRect{}, "Copying...");
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, TRect{}, "Copying...");
        OnProgress = nullptr;
        OnNotice = nullptr;
        throw;
    }
    OnProgress = nullptr;
    OnNotice = nullptr;
}

void TGIFPicture::LoadFromStream(TStream& stream) {
    Progress(this, TProgressStage::psStarting, 0, false, TRect{}, "Loading...");
    Clear();
    const int64_t start = stream.GetPosition();
    try {
        BufferedReader in(stream);
        header_.LoadFromStream(in);
        images_.LoadFromStream(in);
        uint8_t b;
        if (readByte(in, b) && b != ';') Warning(this, 1, "Invalid Image trailer");
        stream.Seek(in.GetPosition(), soBeginning);
    } catch (...) {
        stream.Seek(start, soBeginning);
        Progress(this, TProgressStage::psEnding, 0, true, TRect{}, "Loading...");
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, true, TRect{}, "Loading...");
}

void TGIFPicture::SaveToStream(TStream&) const {
    throw EInvalidGraphicOperation("GIF writing is not supported");
}

// ---- painting

void TGIFPicture::Draw(TCanvas& canvas, const TRect& rect) const {
    // Painting is an operation of the graphic interface, which takes the picture as constant; it
    // starts painters and keeps the whole-image bitmap, so it works on the object itself.
    const_cast<TGIFPicture*>(this)->drawImpl(canvas, rect);
}

void TGIFPicture::paintCached(TCanvas& canvas, const TRect& rect) {
    if (!cachedBitmap_ || cachedBitmap_->Empty()) return;
    const TBitmap& b = *cachedBitmap_;
    if (paintOptions_ & poTile) {
        forEachTile(rect, 0, 0, header_.Width, header_.Height, [&](int32_t x, int32_t y) {
            StretchBlt(canvas.Bitmap(), Bounds(x, y, b.Width(), b.Height()), b, Rect(0, 0, b.Width(), b.Height()),
                       COLORONCOLOR);
        });
    } else {
        StretchBlt(canvas.Bitmap(), rect, b, Rect(0, 0, b.Width(), b.Height()), canvas.StretchMode);
    }
}

void TGIFPicture::newCachedBitmap() {
    cachedBitmap_.reset();
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetPixelFormat(TPixelFormat::pf24bit);
    bmp->SetSize(header_.Width, header_.Height);
    cachedBitmap_ = std::move(bmp);
}

void TGIFPicture::drawImpl(TCanvas& canvas, const TRect& rect) {
    if (drawBusy_ || Empty()) return;
    drawBusy_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{drawBusy_};
    const TGIFPaintOptions opts = paintOptions_;
    if (images_.GetCount() == 1 || !(opts & poAnimate)) {
        const int32_t i = StillFrame >= 0 && StillFrame < images_.GetCount() ? StillFrame : 0;
        images_.GetImage(i).StretchDraw(canvas, rect, (opts & poTransparent) != 0, (opts & poTile) != 0);
        return;
    }
    if (cachedBitmap_ && !(opts & poPaintOnCanvas)) {
        paintCached(canvas, rect);
        return;
    }
    std::lock_guard<std::recursive_mutex> lk(painterLock_);
    if (screenPainter_ && &screenPainter_->Canvas() == &canvas && screenPainter_->Rect() == rect) return;
    stopDrawPainter();
    TCanvas* target = &canvas;
    TRect targetRect = rect;
    if (!(opts & poPaintOnCanvas)) {
        newCachedBitmap();
        StretchBlt(*cachedBitmap_, Rect(0, 0, header_.Width, header_.Height), canvas.Bitmap(), rect, COLORONCOLOR);
        target = &cachedBitmap_->Canvas();
        targetRect = Rect(0, 0, header_.Width, header_.Height);
    }
    if (TGIFPainter* p = startPainter(*target, opts, targetRect, true)) p->Restart();
    if (!(opts & poPaintOnCanvas)) {
        for (;;) {
            TGIFPainter* p = screenPainter_;
            if (!p || p->Terminated() || p->FirstShown()) break;
            serveOrYield();
        }
        paintCached(canvas, rect);
    }
}

TGIFPainter* TGIFPicture::startPainter(TCanvas& canvas, TGIFPaintOptions options, const TRect& rect, bool screen) {
    if (Empty() || rect.IsEmpty()) {
        if (screen) screenPainter_ = nullptr;
        return nullptr;
    }
    if (images_.GetCount() == 1) options = TGIFPaintOptions(options & ~(poThreaded | poAnimate));
    auto* p = new TGIFPainter(*this, canvas, rect, options);
    {
        std::lock_guard<std::recursive_mutex> lk(painterLock_);
        painters_.push_back(p);
        if (screen) screenPainter_ = p;
    }
    if (p->Threaded()) return p;
    // Without a thread the painter plays inside the caller and passes its exception on.
    p->run();
    p->painterEnded();
    std::exception_ptr error = p->exception_;
    delete p;
    if (error) std::rethrow_exception(error);
    return nullptr;
}

void TGIFPicture::stopDrawPainter() {
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lk(painterLock_);
            if (!screenPainter_) break;
            screenPainter_->Stop();
            if (!screenPainter_->Threaded()) break;
        }
        serveOrYield();
    }
    cachedBitmap_.reset();
}

void TGIFPicture::StopPainters() {
    for (;;) {
        int threaded = 0;
        {
            std::lock_guard<std::recursive_mutex> lk(painterLock_);
            if (painters_.empty()) break;
            for (auto it = painters_.rbegin(); it != painters_.rend(); ++it) {
                (*it)->Stop();
                if ((*it)->Threaded()) ++threaded;
            }
        }
        if (threaded == 0) break;
        serveOrYield();
    }
    FreeBitmap();
}

void TGIFPicture::RestartPainters() {
    std::lock_guard<std::recursive_mutex> lk(painterLock_);
    for (TGIFPainter* p : painters_) p->Restart();
}

TGIFPainter* TGIFPicture::ScreenPainter() const {
    std::lock_guard<std::recursive_mutex> lk(painterLock_);
    return screenPainter_;
}

int32_t TGIFPicture::PainterCount() const {
    std::lock_guard<std::recursive_mutex> lk(painterLock_);
    return static_cast<int32_t>(painters_.size());
}

// ---- the painter

class TGIFPainter::Runner : public TThread {
public:
    explicit Runner(TGIFPainter& painter) : painter_(painter) {}

protected:
    void Execute() override { painter_.run(); }

private:
    TGIFPainter& painter_;
};

TGIFPainter::TGIFPainter(TGIFPicture& image, TCanvas& canvas, const TRect& rect, TGIFPaintOptions options)
    : PaintOptions(options),
      SpeedPercent(image.SpeedPercent),
      OnAnimationStart(image.OnAnimationStart),
      OnBeforeFrame(image.OnBeforeFrame),
      OnAfterFrame(image.OnAfterFrame),
      OnLoop(image.OnLoop),
      OnAnimationEnd(image.OnAnimationEnd),
      image_(&image),
      canvas_(canvas),
      rect_(rect),
      clock_(image.PainterClock ? *image.PainterClock : SystemGIFPainterClock()) {
    if ((options & poThreaded) && (options & poAnimate) && image.images_.GetCount() >= 2 && SpeedPercent >= 0)
        wakeEvent_ = std::make_unique<TEvent>(false, false);
    if (image.BackgroundOverride != clNone)
        background_ = image.BackgroundOverride;
    else if (image.header_.ColorMap.Count() > 0)
        background_ = image.header_.ColorMap.ColorAt(image.header_.BackgroundColorIndex);
    else
        background_ = clWhite;

    bool usesBackground = (options & poClearOnLoop) != 0, usesPrevious = false;
    for (int32_t i = 0; i < image.images_.GetCount(); ++i)
        if (const TGIFGraphicControlExtension* g = image.images_.GetImage(i).GraphicControlExtension()) {
            usesBackground = usesBackground || g->GetDisposal() == dsBackground;
            usesPrevious = usesPrevious || g->GetDisposal() == dsPrevious;
        }
    const int32_t w = rect.Width(), h = rect.Height();
    const TRect whole = zv::Rect(0, 0, w, h);
    if (usesBackground && (options & poTransparent)) {
        backgroundShot_ = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
        StretchBlt(*backgroundShot_, whole, canvas.Bitmap(), rect, COLORONCOLOR);
    }
    if (usesBackground || usesPrevious) {
        composeBuffer_ = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
        composeBuffer_->Canvas().Brush.Color = background_;
        StretchBlt(*composeBuffer_, whole, canvas.Bitmap(), rect, COLORONCOLOR);
        previousBuffer_ = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
        previousBuffer_->Canvas().Brush.Color = background_;
    }
    if (options & poThreaded) runner_ = std::make_unique<Runner>(*this);
}

TGIFPainter::~TGIFPainter() {
    // A threaded painter is deleted on the GUI thread after its body has returned; the runner's
    // destructor joins the thread.
    runner_.reset();
}

void TGIFPainter::Stop() {
    terminated_ = true;
    if (Threaded()) {
        if (wakeEvent_) wakeEvent_->SetEvent();
        // A painter never started still has to run its (now empty) body to end.
        if (runner_) runner_->Resume();
    }
}

void TGIFPainter::Restart() {
    if (Threaded() && runner_) runner_->Resume();
}

void TGIFPainter::doSynchronize(const std::function<void()>& fn) {
    if (terminated_) return;
    if (Threaded())
        Synchronize(fn);
    else
        fn();
}

void TGIFPainter::fire(const TGIFPainterEvent& event) {
    if (event) doSynchronize([&] { event(*this); });
}

void TGIFPainter::run() {
    try {
        execute();
    } catch (const std::exception& e) {
        terminated_ = true;
        failed_ = true;
        error_ = e.what();
        exception_ = std::current_exception();
    } catch (...) {
        terminated_ = true;
        failed_ = true;
        error_ = "Unknown painter exception";
        exception_ = std::current_exception();
    }
    if (Threaded()) {
        // The GUI thread detaches and frees the painter; nothing here touches it afterwards.
        TGIFPainter* self = this;
        Queue([self] {
            self->painterEnded();
            delete self;
        });
    }
}

void TGIFPainter::execute() {
    TGIFPicture& img = *image_;
    const bool threaded = Threaded();
    FrameIndex = 0;
    fire(OnAnimationStart);
    firstShown_ = false;
    int32_t loops = 1;      // passes left; -1 endless
    int32_t loopStart = 0;  // where later passes start
    bool loopSeen = false;
    int64_t delay = threaded ? 0 : 1;
    previousDisposal_ = dsKeep;
    uint32_t t0 = clock_.Now();
    int64_t carried = 0;
    const int32_t count = img.images_.GetCount();
    while ((loops != 0 || (PaintOptions & poLoopForever)) && !terminated_) {
        FrameIndex = loopStart;
        if (firstShown_) fire(OnLoop);
        bool shown = false;
        while (FrameIndex < count && !terminated_) {
            TGIFSubImage& frame = img.images_.GetImage(FrameIndex);
            if (frame.GetEmpty()) break;
            if (delay > 0) {
                // The next bitmap is made here, off the GUI thread, before the wait.
                frame.BitmapOrNull();
                const uint32_t t1 = clock_.Now();
                int64_t wait;
                if (SpeedPercent > 0) {
                    // Half of the time spent outside the last wait is taken off this one.
                    const int64_t spent = int64_t(uint32_t(t1 - t0)) - carried;
                    const int64_t num = delay * GifDelayUnitMs - spent / 2;
                    const int64_t w = num * 100 / SpeedPercent;
                    if (w > INT32_MAX || w < INT32_MIN) {
                        wait = 12000;
                        carried = 0;
                    } else {
                        wait = MulDiv(num, 100, SpeedPercent);
                        carried = wait;
                    }
                } else {
                    wait = threaded ? -1 : 12000;
                }
                t0 = t1;
                if (threaded) {
                    if (wait > 0 || SpeedPercent == 0) {
                        const bool woken =
                            wakeEvent_ ? clock_.Wait(wakeEvent_.get(), static_cast<int32_t>(wait)) : true;
                        if (woken) {
                            carried = 0;
                            t0 = clock_.Now();
                        }
                    }
                } else {
                    int64_t remainder = std::max<int64_t>(wait, 1);
                    while (remainder > 0 && !terminated_) {
                        const uint32_t before = clock_.Now();
                        clock_.Wait(nullptr, static_cast<int32_t>(std::min<int64_t>(remainder, 100)));
                        remainder -= int64_t(uint32_t(clock_.Now() - before));
                        CheckSynchronize();
                    }
                }
            } else {
                std::this_thread::yield();
            }
            if (terminated_) break;
            fire(OnBeforeFrame);
            if (terminated_) break;
            disposal_ = dsKeep;
            for (int32_t e = 0; e < frame.Extensions().Count(); ++e) {
                TGIFExtension& ext = frame.Extensions().Items(e);
                if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(&ext)) {
                    if (!loopSeen) {
                        loopSeen = true;
                        loops = loop->LoopCount;
                        loopStart = FrameIndex;
                        if ((loops == 0 || (PaintOptions & poLoopForever)) && threaded) loops = -1;
                    }
                } else if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(&ext)) {
                    disposal_ = gce->GetDisposal();
                }
            }
            doSynchronize([this] {
                if (composeBuffer_)
                    paintComposed();
                else
                    paintDirect();
                if (image_) image_->Changed(this);
            });
            previousDisposal_ = disposal_;
            if (terminated_) break;
            delay = GifDefaultDelay;
            if (const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension(); gce && gce->Delay > 0) {
                delay = std::max<int64_t>(gce->Delay, GifMinimumDelay);
                if (!threaded) delay = std::min<int64_t>(delay, GifMaximumDelay);
            }
            const int32_t shownIndex = FrameIndex;
            shown = true;
            fire(OnAfterFrame);
            if (terminated_) break;
            if (FrameIndex == shownIndex) ++FrameIndex;
            if (!(PaintOptions & poAnimate)) break;
        }
        if (loops > 0) --loops;
        // A pass that shows nothing would spin without end.
        if (!shown) break;
        if (!((PaintOptions & poAnimate) && (PaintOptions & poLoop))) break;
    }
    FrameIndex = -1;
    fire(OnAnimationEnd);
}

void TGIFPainter::paintDirect() {
    TGIFSubImage& frame = image_->images_.GetImage(FrameIndex);
    frame.StretchDraw(canvas_, rect_, (PaintOptions & poTransparent) != 0, (PaintOptions & poTile) != 0);
    firstShown_ = true;
}

void TGIFPainter::restoreBackground(TBitmap& buffer, const TGIFSubImage& frame) {
    const TRect whole = zv::Rect(0, 0, buffer.Width(), buffer.Height());
    const int32_t iw = image_->Width(), ih = image_->Height();
    const TRect scaled = frame.ScaleRect(whole);
    TCanvas& c = buffer.Canvas();
    c.Brush.Color = background_;
    if ((PaintOptions & poTransparent) && backgroundShot_) {
        if (PaintOptions & poTile) {
            forEachTile(whole, frame.descriptor_.Left, frame.descriptor_.Top, iw, ih, [&](int32_t x, int32_t y) {
                const TRect r = Bounds(x, y, frame.descriptor_.Width, frame.descriptor_.Height);
                StretchBlt(buffer, r, *backgroundShot_, r, COLORONCOLOR);
            });
        } else {
            StretchBlt(buffer, scaled, *backgroundShot_, scaled, COLORONCOLOR);
        }
    } else if ((PaintOptions & poTile) && iw != frame.descriptor_.Width && ih != frame.descriptor_.Height) {
        if (image_->BackgroundOverride != clNone) c.Brush.Color = image_->BackgroundOverride;
        forEachTile(whole, frame.descriptor_.Left, frame.descriptor_.Top, iw, ih, [&](int32_t x, int32_t y) {
            c.FillRect(Bounds(x, y, frame.descriptor_.Width, frame.descriptor_.Height));
        });
    } else {
        c.FillRect(scaled);
    }
}

void TGIFPainter::paintComposed() {
    TGIFSubImage& frame = image_->images_.GetImage(FrameIndex);
    const bool transparent = (PaintOptions & poTransparent) != 0, tile = (PaintOptions & poTile) != 0;
    const bool clearFirst = (PaintOptions & poClearOnLoop) && FrameIndex == 0;
    const TRect whole = zv::Rect(0, 0, rect_.Width(), rect_.Height());
    TBitmap* dest = nullptr;
    TRect area = whole;
    bool copy = true, clearAfter = false;
    const bool prevKept = previousDisposal_ == dsNone || previousDisposal_ == dsKeep;
    const bool prevRestored = previousDisposal_ == dsBackground || previousDisposal_ == dsPrevious;
    if (disposal_ == dsNone || disposal_ == dsKeep) {
        dest = composeBuffer_.get();
    } else if (disposal_ == dsBackground) {
        dest = composeBuffer_.get();
        clearAfter = true;
    } else if (disposal_ == dsPrevious && prevKept) {
        // Drawn on the target only: the compose buffer keeps the picture before this frame, and
        // the next frame's copy brings it back.
        dest = &canvas_.Bitmap();
        area = rect_;
        copy = false;
    } else if (disposal_ == dsPrevious && prevRestored) {
        previousBuffer_->Assign(*composeBuffer_);
        dest = previousBuffer_.get();
    } else {
        // Disposal values 4 to 7 mean nothing: the frame is not drawn. It still counts as shown,
        // so that a Draw waiting for the first frame goes on.
        firstShown_ = true;
        return;
    }
    if (clearFirst) restoreBackground(*composeBuffer_, frame);
    frame.StretchDraw(dest->Canvas(), area, transparent, tile);
    if (copy) StretchBlt(canvas_.Bitmap(), rect_, *dest, whole, COLORONCOLOR);
    if (clearAfter) restoreBackground(*composeBuffer_, frame);
    firstShown_ = true;
}

void TGIFPainter::painterEnded() {
    if (image_) {
        TGIFPicture* img = image_;
        std::lock_guard<std::recursive_mutex> lk(img->painterLock_);
        if (img->screenPainter_ == this) img->screenPainter_ = nullptr;
        img->painters_.erase(std::remove(img->painters_.begin(), img->painters_.end(), this), img->painters_.end());
        image_ = nullptr;
        // A threaded painter has nobody to raise its exception to: it is reported as a notice.
        if (failed_ && Threaded()) img->Warning(this, 1, error_);
    }
    composeBuffer_.reset();
    previousBuffer_.reset();
    backgroundShot_.reset();
}

}  // namespace zv
