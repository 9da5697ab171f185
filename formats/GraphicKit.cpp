/*
 * Holds what the picture classes share: the base class with its colour manager, header record and
 * progress call, the error helpers, and routines that work on sample data in place. The base class
 * recognises no format itself; CanLoadFile opens the file and leaves the answer to the virtual
 * CanLoadStream. Errors leave as EInvalidGraphic, with their texts filled in by fillPlaceholders.
 */
#include "formats/GraphicKit.h"

#include <cstring>
#include <initializer_list>

#include "formats/PicStrings.h"

namespace zv {

TGraphicKitGraphic::TGraphicKitGraphic() : colorManager_(std::make_unique<TColorManager>()) {}
TGraphicKitGraphic::~TGraphicKitGraphic() = default;
// The move takes the colour manager along, so ColorManager() must not be called on the picture
// moved from.
TGraphicKitGraphic::TGraphicKitGraphic(TGraphicKitGraphic&&) noexcept = default;
TGraphicKitGraphic& TGraphicKitGraphic::operator=(TGraphicKitGraphic&&) noexcept = default;

void TGraphicKitGraphic::Assign(const TGraphic& source) {
    if (&source == this) return;
    // A source from outside the library has no header record, so the present ImageProperties stay
    // as they are.
    if (const auto* kit = dynamic_cast<const TGraphicKitGraphic*>(&source)) ImageProperties = kit->ImageProperties;
    TBitmap::Assign(source);
}

bool TGraphicKitGraphic::CanLoadFile(const std::string& FileName) {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    return CanLoadStream(f);
}

bool TGraphicKitGraphic::CanLoadStream(TStream&) {
    return false;
}

bool TGraphicKitGraphic::ReadImageProperties(TStream&, uint32_t) {
    // The reset comes even though the answer is false, so values of an earlier image do not
    // linger.
    ImageProperties = TImageProperties{};
    return false;
}

void TGraphicKitGraphic::Progress(TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const TRect& R,
                                  const std::string& Msg) {
    if (OnProgress) OnProgress(*this, Stage, PercentDone, RedrawNow, R, Msg);
}

void TGraphicKitGraphic::invalidFormat(const std::string& name) {
    GraphicKitErrorFmt(PicStrings::gesInvalidImage, name);
}

void TGraphicKitGraphic::applyTargetPixelFormat() {
    SetPixelFormat(ColorManager().GetPixelFormat(1));
}

void GraphicKitError(const std::string& Msg) {
    throw EInvalidGraphic(Msg);
}

namespace {
// The library's texts take only %s placeholders; each takes the next argument.
std::string fillPlaceholders(const char* msg, std::initializer_list<const std::string*> args) {
    std::string out;
    auto next = args.begin();
    for (const char* p = msg; *p; ++p) {
        // Inserted text is not searched again, so a %s inside an argument stays as it is.
        // Placeholders beyond the last argument are copied unchanged, and spare arguments are
        // dropped.
        if (p[0] == '%' && p[1] == 's' && next != args.end()) {
            out += **next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}
}  // namespace

void GraphicKitErrorFmt(const char* Msg, const std::string& Arg) {
    throw EInvalidGraphic(fillPlaceholders(Msg, {&Arg}));
}

void GraphicKitErrorFmt(const char* Msg, const std::string& Arg1, const std::string& Arg2) {
    throw EInvalidGraphic(fillPlaceholders(Msg, {&Arg1, &Arg2}));
}

void SwapShortArray(uint16_t* P, size_t Count) {
    for (size_t i = 0; i < Count; ++i) P[i] = ByteSwap16(P[i]);
}

void SwapLongArray(uint32_t* P, size_t Count) {
    for (size_t i = 0; i < Count; ++i) P[i] = SwapLong(P[i]);
}

namespace {
void predictor(uint8_t* p, size_t bytes, size_t distance) {
    // Must run upwards, because each sample adds a neighbour that is already restored. Sums wrap
    // at 256: with distance 1, the bytes 10, 5, 250 become 10, 15, 9.
    for (size_t i = distance; i < bytes; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - distance]);
}
}  // namespace

// Count + 1 bytes are touched: the first sample stays, each later one adds its left neighbour.
void ApplyHorizontalPredictor1(uint8_t* P, size_t Count) {
    predictor(P, Count + 1, 1);
}
void ApplyHorizontalPredictor3(uint8_t* P, size_t Count) {
    // Count is the number of pixels after the first: a Count of 3 covers four pixels, 12 bytes, of
    // which the first three stay.
    predictor(P, 3 * Count + 3, 3);
}
void ApplyHorizontalPredictor4(uint8_t* P, size_t Count) {
    predictor(P, 4 * Count + 4, 4);
}

void UpsampleBilinear2x(uint32_t W, uint32_t H, uint32_t L, uint8_t* Pixels) {
    if (W == 0 || H == 0) return;
    auto row = [&](uint32_t y) { return Pixels + size_t(y) * L; };
    // Widen each row from the last to the first, so that no unread row is overwritten; row 0 is
    // its own target, so the source row is read from a copy.
    std::vector<uint8_t> src(W);
    for (uint32_t y = H; y-- > 0;) {
        std::memcpy(src.data(), row(y), W);
        uint8_t* t = row(2 * y);
        const uint8_t last = src[W - 1];
        // The last sample has no right neighbour and is doubled: 10, 20 becomes 10, 15, 20, 20.
        t[2 * (W - 1)] = last;
        t[2 * (W - 1) + 1] = last;
        for (uint32_t x = W - 1; x-- > 0;) {
            t[2 * x] = src[x];
            t[2 * x + 1] = static_cast<uint8_t>((src[x] + src[x + 1] + 1) / 2);
        }
    }
    // The odd rows lie between two widened rows, so this needs all the even rows finished. With
    // 10, 20 above 30, 40 the row between becomes 20, 25, 30, 30.
    for (uint32_t y = 0; y + 1 < H; ++y) {
        const uint8_t* a = row(2 * y);
        uint8_t* m = row(2 * y + 1);
        const uint8_t* b = row(2 * y + 2);
        for (uint32_t x = 0; x + 1 < W; ++x) {
            m[2 * x] = static_cast<uint8_t>((a[2 * x] + b[2 * x] + 1) / 2);
            m[2 * x + 1] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 2] + b[2 * x] + b[2 * x + 2] + 2) / 4);
        }
        m[2 * (W - 1)] = static_cast<uint8_t>((a[2 * (W - 1)] + b[2 * (W - 1)] + 1) / 2);
        m[2 * (W - 1) + 1] = static_cast<uint8_t>((a[2 * (W - 1) + 1] + b[2 * (W - 1)] + 1) / 2);
    }
    // The last row has none below it to blend with and is repeated; with H = 1 this is the only
    // step that fills row 1.
    std::memcpy(row(2 * H - 1), row(2 * H - 2), size_t(2) * W);
}

}  // namespace zv
