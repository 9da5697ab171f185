// libFuzzer target: the RAW decoder process's answering code, which zalvisoma-raw runs on every
// request, on the input as a RAW file: its size, its preview and, for a small picture, the whole
// decode. Every answer must keep to what it announced. Without libFuzzer (ZV_FUZZ_REPRODUCER) it is
// a plain program that replays the files named on its command line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/raw/helper/rawanswer.h"
#include "platform/raw/rawlib.h"

#include "fuzzutil.h"

namespace {

// Pictures up to this size are decoded whole: enough for every path, quick enough for fuzzing.
constexpr int64_t kDecodePixels = int64_t(1) << 20;

class Checker : public zv::TRawAnswerSink {
public:
    explicit Checker(const zv::TRawRequest& request) : request_(request) {}
    void Progress(int32_t, int32_t, int32_t) override {}
    bool Begin(const zv::TRawAnswer& a, std::string_view make, std::string_view model,
               std::string_view message) override {
        if (++begun_ != 1 || a.Magic != zv::kRawWireMagic || a.Frame != zv::TRawFrame::Answer) __builtin_trap();
        for (size_t n : {make.size(), model.size(), message.size()})
            if (n > zv::kRawMaxAnswerText) __builtin_trap();
        if (a.Result != 0 && a.PayloadBytes != 0) __builtin_trap();
        if (a.Result == 0) {
            if (request_.Ask == zv::TRawAsk::Info && (a.PayloadBytes != 0 || a.Width <= 0 || a.Height <= 0))
                __builtin_trap();
            if (request_.Ask == zv::TRawAsk::InfoPreview &&
                (a.Width <= 0 || a.Height <= 0 || (a.PreviewKind == 0 && a.PayloadBytes != 0) ||
                 (a.PreviewKind != 0 && a.PreviewKind != zv::kRawPreviewJpeg && a.PreviewKind != zv::kRawPreviewPpm) ||
                 (a.PreviewKind != 0 &&
                  (a.PayloadBytes == 0 || a.PayloadBytes > zv::RawMaxPreviewBytes(request_.Limits.MaxPreviewPixels)))))
                __builtin_trap();
            if (request_.Ask == zv::TRawAsk::Preview &&
                ((a.PreviewKind != zv::kRawPreviewJpeg && a.PreviewKind != zv::kRawPreviewPpm) || a.PayloadBytes == 0 ||
                 a.PayloadBytes > zv::RawMaxPreviewBytes(request_.Limits.MaxPreviewPixels)))
                __builtin_trap();
            if (request_.Ask == zv::TRawAsk::Decode &&
                (a.Width <= 0 || a.Height <= 0 || a.Width > request_.RoomWidth || a.Height > request_.RoomHeight ||
                 a.PayloadBytes != uint64_t(a.Width) * uint64_t(a.Height) * zv::kRawDecodePixelBytes))
                __builtin_trap();
        }
        answer = a;
        return true;
    }
    bool Payload(const uint8_t* bytes, size_t count) override {
        got_ += count;
        if (begun_ != 1 || got_ > answer.PayloadBytes) __builtin_trap();
        volatile uint8_t sink = 0;
        if (count > 0) sink = sink ^ bytes[0] ^ bytes[count - 1];
        return true;
    }
    // Every request gets one answer; a whole one, unless memory ran out on the way.
    void checkEnd(bool whole) const {
        if (begun_ != 1 || (whole && got_ != answer.PayloadBytes)) __builtin_trap();
    }
    zv::TRawAnswer answer;

private:
    zv::TRawRequest request_;
    int begun_ = 0;
    uint64_t got_ = 0;
};

zv::TRawAnswer ask(zv::TRawAsk what, const uint8_t* data, size_t size, int32_t roomW = 0, int32_t roomH = 0) {
    zv::TRawRequest request;
    request.Ask = what;
    request.FileBytes = size;
    request.RoomWidth = roomW;
    request.RoomHeight = roomH;
    request.CameraWB = 1;
    request.AutoBright = 1;
    Checker checker(request);
    checker.checkEnd(zv::RawAnswerRequest(request, data, size, checker));
    return checker.answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (size_t(8) << 20)) return 0;
    const zv::TRawAnswer info = ask(zv::TRawAsk::Info, data, size);
    ask(zv::TRawAsk::Preview, data, size);
    // The size and the preview together must say what the two requests say alone.
    const zv::TRawAnswer both = ask(zv::TRawAsk::InfoPreview, data, size);
    if (both.Result != info.Result || (info.Result == 0 && (both.Width != info.Width || both.Height != info.Height)))
        __builtin_trap();
    if (info.Result == 0 && int64_t(info.Width) * info.Height <= kDecodePixels)
        ask(zv::TRawAsk::Decode, data, size, info.Width, info.Height);
    return 0;
}
