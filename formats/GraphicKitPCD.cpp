// Kodak Photo-CD picture class: resolutions up to 768 x 512 stored as plain luma and chroma planes
// in 2048-byte sectors, and the higher ones as Huffman-coded corrections of the one below, doubled.

#include <algorithm>
#include <cstring>

#include "formats/GraphicKitPaint.h"
#include "formats/PicStrings.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/exceptions.h"

namespace zv {

namespace {

constexpr const char* kPCDName = "PCD";
constexpr int64_t kSector = 2048;
constexpr int64_t kProbeSize = 3 * kSector;
constexpr uint32_t kPlainResolutions = 2;  // the highest resolution stored as plain planes

bool overviewPack(const uint8_t* b) {
    return std::memcmp(b, "PCD_OPA", 7) == 0;
}
bool imagePack(const uint8_t* b) {
    return std::memcmp(b + kSector, "PCD", 3) == 0;
}

// The sector of the first plane row of a resolution (an overview pack has only one).
int64_t firstSector(bool overview, uint32_t resolution) {
    if (overview) return 5;
    return resolution == 0 ? 4 : resolution == 1 ? 23 : 96;
}

}  // namespace

bool TPCDGraphic::CanLoadStream(TStream& S) {
    if (S.Remaining() <= kProbeSize) return false;
    const int64_t pos = S.GetPosition();
    uint8_t b[kSector + 3];
    S.ReadBuffer(b, sizeof b);
    S.SetPosition(pos);
    return overviewPack(b) || imagePack(b);
}

bool TPCDGraphic::ReadImageProperties(TStream& S, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(S, ImageIndex);
    std::vector<uint8_t> b = AllocateBytes(kProbeSize);
    S.ReadBuffer(b.data(), kProbeSize);
    auto& p = ImageProperties;
    p.Overview = overviewPack(b.data());
    if (!p.Overview && !imagePack(b.data())) return false;
    p.Rotate = b[3586] & 3;
    const uint32_t index = p.Overview ? 0 : std::min<uint32_t>(ImageIndex, 5);
    p.Width = 192u << index;
    p.Height = 128u << index;
    if (p.Rotate & 1) std::swap(p.Width, p.Height);
    p.ColorScheme = csPhotoYCC;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    p.BitsPerPixel = 24;
    p.Compression = index > 2 ? cmPhotoCDHuffman : cmNone;
    p.ImageCount = LoadBE16(&b[10]);
    return true;
}

namespace {

// One code of a correction table: its length, its bits at the top of a word, the mask of those
// bits, and the signed delta it adds to a sample.
struct TPCDCode {
    uint32_t length = 0, code = 0, mask = 0;
    int32_t key = 0;
};
using TPCDTable = std::vector<TPCDCode>;

// The bytes of the stream from its position, read in exact 2048-byte blocks (a short block is a
// read error): first the tables as whole bytes, then the codes as bits, the first at the top of a
// 32-bit accumulator that holds 25 to 32 of them. The blocks are the pack's sectors, so where a
// resolution's codes end the stream stands at the start of the sector after the last one read.
class TPCDBits {
public:
    explicit TPCDBits(TStream& s) : stream_(s) {}
    uint8_t Byte() {
        if (at_ == sizeof block_) {
            stream_.ReadBuffer(block_, sizeof block_);
            at_ = 0;
        }
        return block_[at_++];
    }
    // Starts reading codes at the next byte.
    void StartBits() { fill(); }
    uint32_t Bits() const { return acc_; }
    // Takes n bits, 1 to 16.
    void Take(uint32_t n) {
        acc_ <<= n;
        held_ -= int32_t(n);
        fill();
    }
    // Skips to the next sync header: whole bytes until twelve set bits show, then single bits until
    // the header's 23 set bits and a clear one lead the accumulator.
    void Sync() {
        while ((acc_ & 0xFFF000u) != 0xFFF000u) Take(8);
        while (!AtSync()) Take(1);
    }
    bool AtSync() const { return (acc_ & 0xFFFFFF00u) == 0xFFFFFE00u; }

private:
    void fill() {
        while (held_ <= 24) {
            acc_ |= uint32_t(Byte()) << (24 - held_);
            held_ += 8;
        }
    }
    TStream& stream_;
    uint8_t block_[2048] = {};
    size_t at_ = sizeof block_;
    uint32_t acc_ = 0;
    int32_t held_ = 0;
};

// Reads a table: a count byte (entries = count + 1), then per entry its length less one, 16 code
// bits and the key. False for a length above 16, which ends the corrections.
bool readTable(TPCDBits& s, TPCDTable& t) {
    const size_t entries = size_t(s.Byte()) + 1;
    t.clear();
    bool valid = true;
    for (size_t i = 0; i < entries; ++i) {
        uint8_t e[4];
        for (uint8_t& b : e) b = s.Byte();
        TPCDCode c;
        c.length = uint32_t(e[0]) + 1;
        if (c.length > 16) valid = false;
        if (!valid) continue;
        c.mask = ~0u << (32 - c.length);
        c.code = (uint32_t(LoadBE16(&e[1])) << 16) & c.mask;
        c.key = int8_t(e[3]);
        t.push_back(c);
    }
    return valid;
}

}  // namespace

void TPCDDecoder::Decode(const uint8_t*& Source, uint8_t*&, int64_t PackedSize, int64_t UnpackedSize) {
    if (PackedSize <= 0 || UnpackedSize <= 0 || PackedSize > 8192 || UnpackedSize > 8192) return;
    uint8_t* const* planes = reinterpret_cast<uint8_t* const*>(Source);
    DecodePlanes(planes, uint32_t(PackedSize), uint32_t(UnpackedSize), uint32_t(PackedSize));
}

void TPCDDecoder::DecodePlanes(uint8_t* const Planes[3], uint32_t Width, uint32_t Rows, uint32_t RowDistance) {
    // One table serves the luma of the narrower resolutions; the wider ones have one per plane.
    TPCDTable tables[3];
    const int tableCount = Width <= 1536 ? 1 : 3;
    TPCDBits bits(stream_);
    for (int i = 0; i < tableCount; ++i)
        if (!readTable(bits, tables[i])) return;
    bits.StartBits();
    bits.Sync();
    const TPCDTable* table = nullptr;
    uint8_t* row = nullptr;  // the samples corrected, nullptr for a row outside the planes
    uint32_t length = 0, x = 0;
    for (;;) {
        if (bits.AtSync()) {
            bits.Take(16);
            const uint32_t r = (bits.Bits() >> 9) & 8191;
            if (r == Rows) return;
            bits.Take(8);
            const uint32_t plane = bits.Bits() >> 30;
            bits.Take(16);
            if (plane == 1) throw EAbort();
            const uint32_t k = plane == 0 ? 0 : plane - 1;
            const uint32_t y = plane == 0 ? r : r / 2;
            length = plane == 0 ? Width : Width / 2;
            table = int(k) < tableCount ? &tables[k] : nullptr;
            row = y < (plane == 0 ? Rows : Rows / 2) ? Planes[k] + size_t(y) * RowDistance : nullptr;
            x = 0;
            continue;
        }
        const TPCDCode* found = nullptr;
        if (table)
            for (const TPCDCode& c : *table)
                if ((bits.Bits() & c.mask) == c.code) {
                    found = &c;
                    break;
                }
        if (!found) {
            bits.Sync();
            continue;
        }
        // Codes past the end of the row, or of a row outside the planes, change nothing.
        if (row && x < length) row[x] = uint8_t(std::clamp(int32_t(row[x]) + found->key, 0, 255));
        ++x;
        bits.Take(found->length);
    }
}

void TPCDGraphic::LoadResolution(TStream& S, uint32_t Resolution) {
    FreeImage();
    BasePosition = S.GetPosition();
    uint32_t resolution = std::min<uint32_t>(Resolution, 5);
    if (S.Remaining() < kProbeSize || !ReadImageProperties(S, resolution)) invalidFormat(kPCDName);
    const auto& p = ImageProperties;
    // An overview pack holds its pictures at one plain resolution only.
    if (p.Overview) resolution = std::min(resolution, kPlainResolutions);
    S.SetPosition(BasePosition);
    const uint32_t plain = std::min(resolution, kPlainResolutions);
    const uint32_t baseW = 192u << plain, baseH = 128u << plain;
    const uint32_t w = 192u << resolution, h = 128u << resolution;
    ProgressRect = Rect(0, 0, int32_t(w), 1);
    Progress(psStarting, 0, false, ProgressRect, "Preparing...");
    const size_t planeSize = size_t(w) * h;
    std::vector<uint8_t> luma = AllocateBytes(int64_t(planeSize));
    std::vector<uint8_t> chroma1 = AllocateBytes(int64_t(planeSize));
    std::vector<uint8_t> chroma2 = AllocateBytes(int64_t(planeSize));
    S.SetPosition(BasePosition + firstSector(p.Overview, plain) * kSector);

    TColorManager& cm = ColorManager();
    cm.SourceOptions = 0;
    cm.SetSourceColorScheme(csPhotoYCC);
    cm.SetSourceBitsPerSample(8);
    cm.SetSourceSamplesPerPixel(3);
    cm.SetTargetColorScheme(csBGR);
    cm.SetTargetBitsPerSample(8);
    cm.SetTargetSamplesPerPixel(3);
    static constexpr float kLuma[3] = {0.2125f, 0.7154f, 0.0721f};
    cm.SetYCbCrParameters(kLuma, 2, 2);

    Progress(psEnding, 0, false, ProgressRect, "");
    Progress(psStarting, 0, false, ProgressRect, "Loading data...");
    // Each pair of rows: two luma rows, then one row of each chroma plane at half the width. Every
    // plane's rows lie a full row of the loaded resolution apart, as the doublings below expect.
    for (uint32_t row = 0; row < baseH; row += 2) {
        S.ReadBuffer(luma.data() + size_t(row) * w, baseW);
        S.ReadBuffer(luma.data() + size_t(row + 1) * w, baseW);
        S.ReadBuffer(chroma1.data() + size_t(row / 2) * w, baseW / 2);
        S.ReadBuffer(chroma2.data() + size_t(row / 2) * w, baseW / 2);
        Progress(psRunning, uint8_t(row * 100 / baseH), false, ProgressRect, "");
    }
    Progress(psEnding, 0, false, ProgressRect, "");
    // Each higher resolution doubles the one below, luma and chroma alike, and corrects it.
    auto doubleAll = [&](uint32_t lw, uint32_t lh) {
        UpsampleBilinear2x(lw, lh, w, luma.data());
        UpsampleBilinear2x(lw / 2, lh / 2, w, chroma1.data());
        UpsampleBilinear2x(lw / 2, lh / 2, w, chroma2.data());
    };
    uint8_t* const planes[3] = {luma.data(), chroma1.data(), chroma2.data()};
    TPCDDecoder decoder(S);
    if (resolution >= 3) {
        Progress(psStarting, 0, false, ProgressRect, "Decoding...");
        doubleAll(768, 512);
        S.Seek(4 * kSector, soCurrent);
        decoder.DecodePlanes(planes, 1536, 1024, w);
        Progress(psRunning, 33, false, ProgressRect, "");
    }
    if (resolution >= 4) {
        doubleAll(1536, 1024);
        const int64_t sector = (S.GetPosition() - BasePosition) / kSector;
        S.SetPosition(BasePosition + (sector + 12) * kSector);
        decoder.DecodePlanes(planes, 3072, 2048, w);
        Progress(psRunning, 66, false, ProgressRect, "");
    }
    if (resolution >= 5) doubleAll(3072, 2048);
    if (resolution >= 3) Progress(psEnding, 100, false, ProgressRect, "");
    // The chroma planes are at half the luma's size until here, at every resolution.
    Progress(psStarting, 0, false, ProgressRect, "Upsampling...");
    UpsampleBilinear2x(w / 2, h / 2, w, chroma1.data());
    Progress(psRunning, 80, false, ProgressRect, "");
    UpsampleBilinear2x(w / 2, h / 2, w, chroma2.data());
    Progress(psRunning, 100, false, ProgressRect, "");
    Progress(psEnding, 100, false, ProgressRect, "");

    Progress(psStarting, 0, false, ProgressRect, "Transfering...");
    SetPixelFormat(TPixelFormat::pf24bit);
    const bool turned = (p.Rotate & 1) != 0;
    SetSize(static_cast<int32_t>(turned ? h : w), static_cast<int32_t>(turned ? w : h));
    std::vector<uint8_t> line = AllocateBytes(int64_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        const size_t at = size_t(y) * w;
        const void* rowPlanes[3] = {luma.data() + at, chroma1.data() + at, chroma2.data() + at};
        uint8_t* out = turned ? line.data() : ScanLine(static_cast<int32_t>(y));
        cm.ConvertRow(std::span<const void* const>(rowPlanes, 3), out, w, 0xFF);
        Progress(psRunning, uint8_t(uint64_t(y + 1) * 100 / h), true, ProgressRect, "");
        ProgressRect.Top += 1;
        ProgressRect.Bottom += 1;
        if (!turned) continue;
        // A quarter turn anticlockwise (1) or clockwise (3): row y becomes a column.
        for (uint32_t x = 0; x < w; ++x) {
            const bool anticlockwise = p.Rotate == 1;
            uint8_t* d = ScanLine(static_cast<int32_t>(anticlockwise ? w - 1 - x : x)) +
                         size_t(anticlockwise ? y : h - 1 - y) * 3;
            std::memcpy(d, line.data() + size_t(x) * 3, 3);
        }
    }
    Progress(psEnding, 100, false, ProgressRect, "");
}

}  // namespace zv
