// Kodak Photo-CD picture class: the base resolution of 768 x 512, stored as plain luma and chroma
// planes in 2048-byte sectors.

#include <algorithm>
#include <cstring>

#include "formats/GraphicKitPaint.h"
#include "formats/PicStrings.h"
#include "platform/classes/allocgate.h"

namespace zv {

namespace {

constexpr const char* kPCDName = "PCD";
constexpr int64_t kSector = 2048;
constexpr int64_t kProbeSize = 3 * kSector;
constexpr uint32_t kLoadedResolution = 2;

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
    p.ImageCount = static_cast<uint16_t>((b[10] << 8) | b[11]);
    return true;
}

void TPCDGraphic::LoadFromStream(TStream& S) {
    FreeImage();
    BasePosition = S.GetPosition();
    if (S.Remaining() < kProbeSize || !ReadImageProperties(S, kLoadedResolution)) invalidFormat(kPCDName);
    const auto& p = ImageProperties;
    const uint32_t w = 192u << kLoadedResolution, h = 128u << kLoadedResolution;
    const size_t planeSize = size_t(w) * h;
    std::vector<uint8_t> luma = AllocateBytes(int64_t(planeSize));
    std::vector<uint8_t> chroma1 = AllocateBytes(int64_t(planeSize));
    std::vector<uint8_t> chroma2 = AllocateBytes(int64_t(planeSize));
    S.SetPosition(BasePosition + firstSector(p.Overview, kLoadedResolution) * kSector);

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

    // Each pair of rows: two luma rows, then one row of each chroma plane at half the width. The
    // chroma rows lie a full row apart, as the doubling below expects.
    for (uint32_t row = 0; row < h; row += 2) {
        S.ReadBuffer(luma.data() + size_t(row) * w, w);
        S.ReadBuffer(luma.data() + size_t(row + 1) * w, w);
        S.ReadBuffer(chroma1.data() + size_t(row / 2) * w, w / 2);
        S.ReadBuffer(chroma2.data() + size_t(row / 2) * w, w / 2);
    }
    UpsampleBilinear2x(w / 2, h / 2, w, chroma1.data());
    UpsampleBilinear2x(w / 2, h / 2, w, chroma2.data());

    SetPixelFormat(TPixelFormat::pf24bit);
    const bool turned = (p.Rotate & 1) != 0;
    SetSize(static_cast<int32_t>(turned ? h : w), static_cast<int32_t>(turned ? w : h));
    std::vector<uint8_t> line = AllocateBytes(int64_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        const size_t at = size_t(y) * w;
        const void* planes[3] = {luma.data() + at, chroma1.data() + at, chroma2.data() + at};
        uint8_t* out = turned ? line.data() : ScanLine(static_cast<int32_t>(y));
        cm.ConvertRow(std::span<const void* const>(planes, 3), out, w, 0xFF);
        if (!turned) continue;
        // A quarter turn anticlockwise (1) or clockwise (3): row y becomes a column.
        for (uint32_t x = 0; x < w; ++x) {
            const bool anticlockwise = p.Rotate == 1;
            uint8_t* d = ScanLine(static_cast<int32_t>(anticlockwise ? w - 1 - x : x)) +
                         size_t(anticlockwise ? y : h - 1 - y) * 3;
            std::memcpy(d, line.data() + size_t(x) * 3, 3);
        }
    }
}

}  // namespace zv
