// The camera RAW samples of the shared test data through the bridge: the embedded preview where
// the file has one, the full decode where it has none or when asked for, truncated copies, and
// copies whose preview does not fit what its directory declares, both in the decoder's own code
// and through the decoder process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/raw/helper/rawanswer.h"
#include "testutil.h"
#include "viewer/Global_FastIO.h"
#include "viewer/RawBridge.h"
#include "viewer/RawHostCallbacks.h"
#include "viewer/globalUnit.h"
#include "platform/classes/bytereader.h"

using namespace zv;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::TestDataDir;
using zv::test::WriteFile;

namespace {

struct Sample {
    const char* file;
    int32_t previewW, previewH;  // 0: the file has no preview
    int32_t fullW, fullH;        // LibRaw's output size (pixel aspect applied)
};

// Sizes as LibRaw's own identify tool reports them for these files.
const Sample kSamples[] = {
    {"CRW_0305.CRW", 640, 480, 2312, 1720}, {"Nikon_uncompressed.nef", 320, 218, 869, 593},
    {"P003908.KDC", 80, 60, 1301, 976},     {"DC0012L.KDC", 96, 64, 768, 512},
    {"Blackmagic.dng", 0, 0, 4128, 2176},
};

std::string samplePath(const char* name) {
    return TestDataDir() + "/raw/" + name;
}

// Mean of all channels: a blank (black) or blown-out (white) picture is no picture.
double meanLevel(const TBitmap& b) {
    double sum = 0;
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.ScanLine(y);
        for (int32_t x = 0; x < b.Width() * 3; ++x) sum += p[x];
    }
    return sum / (3.0 * b.Width() * b.Height());
}

// Grey means of an 8 by 8 grid of cells, less their average: the coarse look of a picture,
// whatever its size and brightness.
std::vector<double> coarseLook(const TBitmap& b) {
    std::vector<double> cells(64, 0.0);
    std::vector<int> counts(64, 0);
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.ScanLine(y);
        for (int32_t x = 0; x < b.Width(); ++x) {
            const int cell = (y * 8 / b.Height()) * 8 + x * 8 / b.Width();
            cells[cell] += p[3 * x] + p[3 * x + 1] + p[3 * x + 2];
            ++counts[cell];
        }
    }
    double avg = 0;
    for (int i = 0; i < 64; ++i) avg += (cells[i] /= counts[i] ? counts[i] : 1) / 64;
    for (double& c : cells) c -= avg;
    return cells;
}

double likeness(const std::vector<double>& a, const std::vector<double>& b, bool halfTurn) {
    double sum = 0;
    for (int i = 0; i < 64; ++i) sum += a[i] * b[halfTurn ? 63 - i : i];
    return sum;
}

// Keeps what the decoder answered in this process.
struct Recorder : TRawAnswerSink {
    void Progress(int32_t, int32_t, int32_t) override {}
    bool Begin(const TRawAnswer& a, std::string_view, std::string_view, std::string_view m) override {
        ++begun;
        answer = a;
        message = m;
        return true;
    }
    bool Payload(const uint8_t*, size_t n) override {
        payload += n;
        return true;
    }
    int begun = 0;
    TRawAnswer answer;
    std::string message;
    uint64_t payload = 0;
};

// The offset of the value of tag in the first directory of a little-endian TIFF file (the Nikon
// sample's directory describes its preview), or 0.
size_t firstDirectoryValue(const std::vector<uint8_t>& d, uint16_t tag) {
    auto u16 = [&](size_t at) { return size_t(LoadLE16(&d[at])); };
    const size_t ifd = LoadLE32(&d[4]);
    for (size_t i = 0, n = u16(ifd); i < n; ++i)
        if (u16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i + 8;
    return 0;
}

void put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    std::memcpy(d.data() + at, &v, 4);
}

bool haveSamples() {
    return !ReadFile(samplePath("DC0012L.KDC")).empty();
}

}  // namespace

TEST(RawSuite, PreviewFirstThenFullDecode) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    SetScreenSize(1920, 1080);
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.file);
        std::unique_ptr<TBitmap> bmp;
        LoadRawImage(bmp, samplePath(s.file), true, kDefaultDecodeLimits);
        ASSERT_NE(bmp, nullptr);
        const int32_t w = s.previewW ? s.previewW : s.fullW;
        const int32_t h = s.previewW ? s.previewH : s.fullH;
        EXPECT_EQ(bmp->Width(), w);
        EXPECT_EQ(bmp->Height(), h);
        if (bmp->Width() == 0) continue;
        EXPECT_EQ(bmp->PixelFormat(), TPixelFormat::pf24bit);
        const double mean = meanLevel(*bmp);
        EXPECT_GT(mean, 15.0);
        EXPECT_LT(mean, 235.0);
    }
}

TEST(RawSuite, ForcedFullDecode) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    for (const Sample& s : kSamples) {
        if (s.previewW == 0) continue;  // already decoded in full above
        SCOPED_TRACE(s.file);
        std::unique_ptr<TBitmap> bmp;
        LoadRawImage(bmp, samplePath(s.file), true, kDefaultDecodeLimits, false);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(bmp->Width(), s.fullW);
        EXPECT_EQ(bmp->Height(), s.fullH);
        if (bmp->Width() == 0) continue;
        const double mean = meanLevel(*bmp);
        EXPECT_GT(mean, 15.0);
        EXPECT_LT(mean, 235.0);  // the film scanner's NEF comes out almost white without care
    }
}

// The decoder's 16-bit picture of a file, asked for in this process.
struct Picture16 : TRawAnswerSink {
    void Progress(int32_t, int32_t, int32_t) override {}
    bool Begin(const TRawAnswer& a, std::string_view, std::string_view, std::string_view) override {
        answer = a;
        return true;
    }
    bool Payload(const uint8_t* b, size_t n) override {
        const size_t at = samples.size();
        samples.resize(at + n / 2);
        std::memcpy(samples.data() + at, b, n);
        return true;
    }
    TRawAnswer answer;
    std::vector<uint16_t> samples;  // four a pixel: red, green, blue, unused
};

// The display table for a white level, computed apart from the program's routines: the gamma curve
// y = M x^0.45 - K through the break point 0.018 with M - K = 1 solved in closed form.
std::vector<int> independentToneTable(uint16_t level) {
    const double g = 0.45;
    const double slope = 3 / g - 2;
    const double m = (1 - 0.018 * slope) / (1 - std::pow(0.018, g));
    const float white = static_cast<float>(level) * 8.0f / 1.0f;
    std::vector<int> table(65536);
    for (int i = 0; i < 65536; ++i) {
        const double x = static_cast<float>(i) / white;
        const double y = (m * std::pow(x, g) - (m - 1)) * 256;
        table[i] = static_cast<int>(std::nearbyint(std::clamp(y, 0.0, 255.0)));
    }
    return table;
}

// A full decode is the decoder's linear 16-bit picture shaped by the program's tone decisions: the
// white level from the histogram of the picture's middle (the largest sample of each pixel of the
// middle ninth, in bins of 8 values), and every sample through the gamma curve up to that white.
TEST(RawSuite, AFullDecodeIsTheLinearPictureThroughTheToneCurve) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    for (const char* name : {"Nikon_uncompressed.nef", "Blackmagic.dng", "CRW_0305.CRW"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ReadFile(samplePath(name));
        std::unique_ptr<TBitmap> bmp;
        LoadRawImage(bmp, samplePath(name), true, kDefaultDecodeLimits, false);
        ASSERT_NE(bmp, nullptr);
        ASSERT_GT(bmp->Width(), 0);
        TRawRequest rq;
        rq.Ask = TRawAsk::Decode;
        rq.RoomWidth = bmp->Width();
        rq.RoomHeight = bmp->Height();
        rq.CameraWB = 1;
        Picture16 pic;
        ASSERT_TRUE(RawAnswerRequest(rq, file.data(), file.size(), pic));
        const int32_t w = pic.answer.Width, h = pic.answer.Height;
        ASSERT_EQ(w, bmp->Width());
        ASSERT_EQ(h, bmp->Height());
        ASSERT_EQ(pic.samples.size(), size_t(w) * h * 4);
        std::vector<uint32_t> bins(kRawHistogramBins, 0);
        for (int32_t y = h / 3; y <= 2 * (h / 3); ++y)
            for (int32_t x = w / 3; x <= 2 * (w / 3); ++x) {
                const uint16_t* p = &pic.samples[(size_t(y) * w + x) * 4];
                ++bins[std::max({p[0], p[1], p[2]}) >> 3];
            }
        const uint16_t level = std::max<uint16_t>(HistogramClipLevels(bins.data(), 0.02f), 32);
        const std::vector<int> table = independentToneTable(level);
        // The two solutions of the curve may round a value that lies on a half the other way.
        int64_t off = 0;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = bmp->ScanLine(y);
            for (int32_t x = 0; x < w; ++x) {
                const uint16_t* p = &pic.samples[(size_t(y) * w + x) * 4];
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(row[3 * x + 2 - c] - table[p[c]]);
                    ASSERT_LE(d, 1) << x << "," << y << " channel " << c;
                    off += d;
                }
            }
        }
        EXPECT_LT(off, int64_t(w) * h * 3 / 1000);
        const double mean = meanLevel(*bmp);
        EXPECT_GT(mean, 15.0);
        EXPECT_LT(mean, 235.0);
    }
}

TEST(RawSuite, SizeMatchesExiftool) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    ZV_REQUIRE_TOOL("exiftool");
    // exiftool reads the stored size; the decode of these two keeps it (the Kodak and Canon files
    // are cropped or stretched by the decode, so their sizes are in the table above).
    for (const char* name : {"Nikon_uncompressed.nef", "Blackmagic.dng"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string out = dir.file("size.txt");
        ASSERT_EQ(zv::test::RunTool({"exiftool", "-n", "-s3", "-ImageWidth", "-ImageHeight", samplePath(name)}, out),
                  0);
        std::ifstream in(out);
        int32_t ew = 0;
        int32_t eh = 0;
        in >> ew >> eh;
        std::unique_ptr<TBitmap> bmp;
        LoadRawImage(bmp, samplePath(name), true, kDefaultDecodeLimits, false);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(bmp->Width(), ew);
        EXPECT_EQ(bmp->Height(), eh);
    }
}

TEST(RawSuite, ThroughTheDecodePipeline) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    SetScreenSize(1920, 1080);
    bool full = false;
    auto loaded = LoadImageFile(samplePath("CRW_0305.CRW"), full);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Width(), 640);
    EXPECT_EQ(loaded->Height(), 480);
}

TEST(RawSuite, TruncatedCopiesFailCleanly) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    TempDir dir;
    for (const Sample& s : kSamples) {
        const std::vector<uint8_t> whole = ReadFile(samplePath(s.file));
        ASSERT_FALSE(whole.empty());
        for (size_t keep : {size_t(2048), whole.size() / 2}) {
            SCOPED_TRACE(std::string(s.file) + " cut to " + std::to_string(keep));
            const std::string p = dir.file(std::string("cut_") + s.file);
            WriteFile(p, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
            for (bool previewFirst : {true, false}) {
                std::unique_ptr<TBitmap> bmp;
                LoadRawImage(bmp, p, true, kDefaultDecodeLimits, previewFirst);
                ASSERT_NE(bmp, nullptr);
                if (keep == 2048) {
                    EXPECT_EQ(bmp->Width(), 0);
                } else if (bmp->Width() != 0) {
                    // What survives the cut may still be shown, at the size of what it is.
                    const bool asPreview = s.previewW && bmp->Width() == s.previewW && bmp->Height() == s.previewH;
                    const bool asFull = bmp->Width() == s.fullW && bmp->Height() == s.fullH;
                    EXPECT_TRUE(asPreview || asFull) << bmp->Width() << "x" << bmp->Height();
                }
            }
        }
    }
}

TEST(RawSuite, PreviewTurnsLikeTheDecode) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    ZV_REQUIRE_TOOL("exiftool");
    TempDir dir;
    const std::string p = dir.file("turned.nef");
    WriteFile(p, ReadFile(samplePath("Nikon_uncompressed.nef")));
    // The camera held a quarter turn clockwise (TIFF orientation 6).
    ASSERT_EQ(zv::test::RunTool({"exiftool", "-q", "-n", "-Orientation=6", "-overwrite_original", p}), 0);
    std::unique_ptr<TBitmap> preview;
    std::unique_ptr<TBitmap> full;
    LoadRawImage(preview, p, true, kDefaultDecodeLimits);
    LoadRawImage(full, p, true, kDefaultDecodeLimits, false);
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(preview->Width(), 218);
    EXPECT_EQ(preview->Height(), 320);
    EXPECT_EQ(full->Width(), 593);
    EXPECT_EQ(full->Height(), 869);
    if (preview->Width() == 0 || full->Width() == 0) return;
    const std::vector<double> a = coarseLook(*preview);
    const std::vector<double> b = coarseLook(*full);
    EXPECT_GT(likeness(a, b, false), likeness(a, b, true));
}

TEST(RawSuite, TwoThreadsDecodeAtOnce) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    // The preload worker and the GUI thread may both reach the bridge; each gets its own picture.
    std::unique_ptr<TBitmap> a;
    std::unique_ptr<TBitmap> b;
    std::thread other([&] { LoadRawImage(a, samplePath("P003908.KDC"), true, kDefaultDecodeLimits, false); });
    LoadRawImage(b, samplePath("DC0012L.KDC"), true, kDefaultDecodeLimits);
    other.join();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Width(), 1301);
    EXPECT_EQ(a->Height(), 976);
    EXPECT_EQ(b->Width(), 96);
    EXPECT_EQ(b->Height(), 64);
}

TEST(RawSuite, APreviewThatDoesNotFitItsDirectoryIsRefusedAndTheFileStillDecodes) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    const std::vector<uint8_t> nef = ReadFile(samplePath("Nikon_uncompressed.nef"));
    // The preview: 320 by 218 pixels of three bytes, 209,280 bytes at 11,988.
    ASSERT_EQ(firstDirectoryValue(nef, 0x0117), 154u + 8);
    struct Mutation {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    const std::vector<Mutation> cases = {
        // One byte: the compression entry's tag (0x0103) becomes a second height entry of 1.
        {"one row high", [](std::vector<uint8_t>& d) { d[58] = 1; }},
        // Without its compression entry (the tag becomes 0xC003, which no one reads) the preview is
        // taken for three colour planes of the declared length each.
        {"three planes of its whole length", [](std::vector<uint8_t>& d) { d[59] = 0xC0; }},
        {"fewer rows than its bytes hold",
         [](std::vector<uint8_t>& d) { put32(d, firstDirectoryValue(d, 0x0101), 100); }},
        {"more bytes than its rows hold",
         [](std::vector<uint8_t>& d) { put32(d, firstDirectoryValue(d, 0x0117), 2 * 209280); }},
        {"past the end of the file",
         [](std::vector<uint8_t>& d) {
             put32(d, firstDirectoryValue(d, 0x0111), static_cast<uint32_t>(d.size() - 1000));
         }},
    };
    SetScreenSize(1920, 1080);
    TempDir dir;
    for (const Mutation& m : cases) {
        SCOPED_TRACE(m.name);
        std::vector<uint8_t> bytes = nef;
        m.apply(bytes);
        ASSERT_NE(bytes, nef);
        // The size stands; the preview is refused, alone or asked for with the size.
        for (TRawAsk ask : {TRawAsk::Info, TRawAsk::Preview, TRawAsk::InfoPreview}) {
            TRawRequest request;
            request.Ask = ask;
            request.FileBytes = bytes.size();
            Recorder r;
            EXPECT_TRUE(RawAnswerRequest(request, bytes.data(), bytes.size(), r));
            EXPECT_EQ(r.begun, 1);
            EXPECT_EQ(r.answer.Result, ask == TRawAsk::Preview ? -1 : 0) << r.message;
            EXPECT_EQ(r.answer.PreviewKind, 0);
            EXPECT_EQ(r.payload, 0u);
        }
        // The picture itself is sound: without a preview the bridge decodes it whole.
        const std::string p = dir.file("mutated.nef");
        WriteFile(p, bytes);
        std::unique_ptr<TBitmap> bmp;
        LoadRawImage(bmp, p, true, kDefaultDecodeLimits);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(bmp->Width(), 869);
        EXPECT_EQ(bmp->Height(), 593);
    }
}

// One process kept warm serves file after file, longer ones (which bring a new memory file) and
// shorter ones (which take the one it has) alike.
TEST(RawSuite, AKeptProcessServesEverySample) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    SetScreenSize(1920, 1080);
    KeepRawDecoderWarm(true);
    std::vector<Sample> order(std::begin(kSamples), std::end(kSamples));
    order.push_back(kSamples[1]);
    for (const Sample& s : order) {
        SCOPED_TRACE(s.file);
        std::unique_ptr<TBitmap> bmp;
        LoadRawImage(bmp, samplePath(s.file), true, kDefaultDecodeLimits);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(bmp->Width(), s.previewW ? s.previewW : s.fullW);
        EXPECT_EQ(bmp->Height(), s.previewW ? s.previewH : s.fullH);
    }
    KeepRawDecoderWarm(false);
}

// Each RAW share of the decode limits, lowered by the caller, reaches the decoder process and the
// preview's decode: one row per limit, each against the result under the defaults. The limits of
// the process itself (address space, processor time) and the answer's wait are shown by the
// stand-in tests of test_rawbridge.cpp, which set them the same way. A kept process serves the
// rows, so that each request carries its own limits to one process.
TEST(RawSuite, TheCallersRawLimitsReachTheDecoderAndThePreview) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    SetScreenSize(1920, 1080);
    const Sample& nef = kSamples[1];
    const Sample& crw = kSamples[0];
    const int64_t nefBytes = static_cast<int64_t>(ReadFile(samplePath(nef.file)).size());
    struct Case {
        const char* limit;
        const Sample* sample;
        bool previewFirst;
        std::function<void(TDecodeLimits&)> lower;
        int32_t width, height;  // of the result under the lowered limit; 0 by 0 for none
    };
    const std::vector<Case> cases = {
        {"none lowered", &nef, true, [](TDecodeLimits&) {}, nef.previewW, nef.previewH},
        // The process refuses the size; the host refuses it again.
        {"PixelBudget", &nef, true, [&](TDecodeLimits& l) { l.PixelBudget = int64_t(nef.fullW) * nef.fullH - 1; }, 0,
         0},
        {"MaxRawFileBytes", &nef, true, [&](TDecodeLimits& l) { l.MaxRawFileBytes = nefBytes - 1; }, 0, 0},
        // No preview under the limit: the whole picture is decoded instead.
        {"MaxRawPreviewPixels", &nef, true,
         [&](TDecodeLimits& l) { l.MaxRawPreviewPixels = int64_t(nef.previewW) * nef.previewH - 1; }, nef.fullW,
         nef.fullH},
        {"MaxRawPreviewPixels of a JPEG preview", &crw, true,
         [&](TDecodeLimits& l) { l.MaxRawPreviewPixels = int64_t(crw.previewW) * crw.previewH - 1; }, crw.fullW,
         crw.fullH},
        // LibRaw's raw data of the CRW take several megabytes.
        {"RawMemoryMb", &crw, false, [](TDecodeLimits& l) { l.RawMemoryMb = 1; }, 0, 0},
    };
    KeepRawDecoderWarm(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TDecodeLimits limits;
        c.lower(limits);
        std::unique_ptr<TBitmap> bmp;
        LoadRawImage(bmp, samplePath(c.sample->file), true, limits, c.previewFirst);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(bmp->Width(), c.width);
        EXPECT_EQ(bmp->Height(), c.height);
        // The same file under the defaults, in the same process, is whole again.
        std::unique_ptr<TBitmap> again;
        LoadRawImage(again, samplePath(c.sample->file), true, kDefaultDecodeLimits, c.previewFirst);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->Width(), c.previewFirst ? c.sample->previewW : c.sample->fullW);
    }
    KeepRawDecoderWarm(false);
}

// The preview that came with the size serves the preview call on the same file only: a file
// replaced in between, or another file, is asked for anew.
TEST(RawSuite, TheKeptPreviewServesOnlyTheFileItCameFrom) {
    if (!haveSamples()) GTEST_SKIP() << "no RAW samples";
    const std::vector<uint8_t> nef = ReadFile(samplePath("Nikon_uncompressed.nef"));
    const std::vector<uint8_t> crw = ReadFile(samplePath("CRW_0305.CRW"));
    std::vector<uint8_t> headless = nef;
    std::fill(headless.begin(), headless.begin() + 16, 0);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* replacement;  // null: the file stays
        bool otherName;
        uint8_t kind;  // of the preview the call gives
    };
    const std::vector<Case> cases = {
        {"the same file", nullptr, false, kRawPreviewPpm},
        {"replaced by another file", &crw, false, kRawPreviewJpeg},
        {"replaced by one of the same length that is no RAW file", &headless, false, 0},
        {"another file", &crw, true, kRawPreviewJpeg},
    };
    TempDir dir;
    TRawWork work;
    const TRawHostCallbacks host = MakeRawHostCallbacks(false, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = dir.file("first.nef");
        const std::string second = c.otherName ? dir.file("second.crw") : first;
        WriteFile(first, nef);
        std::vector<char> text(kRawTextSize);
        TRawStatus status;
        int32_t w = 0, h = 0, turn = 0, thumb = 0;
        TRawFileHandle* in = RawFOpen(first.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(CallRawInfo(MakeRawFileCallbacks(in, nullptr), status, &work, first, 1, w, h, turn, thumb,
                              text.data(), text.data(), text.data()),
                  0);
        RawFClose(in);
        EXPECT_EQ(w, 869);
        if (c.replacement) WriteFile(second, *c.replacement);

        in = RawFOpen(second.c_str(), "rb");
        TRawFileHandle* out = RawFOpen("", "wb");
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        TRawDecodeOptions options = RawPreviewOptions();
        std::vector<uint8_t*> scratch(kRawMaxRows);
        int32_t size = 0;
        CallFromRawToPSD(MakeRawFileCallbacks(in, out), status, &work, host, second, "", options, scratch.data(), size,
                         size, text.data(), text.data(), text.data());
        EXPECT_EQ(options.PreviewKind, c.kind);
        out->FastFile->FlushWriteBuffer();
        const std::vector<uint8_t>& bytes = out->FastFile->MemoryData();
        const std::vector<uint8_t> start(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 2));
        // A PPM starts with its mark, a JPEG with its start of image; no preview writes nothing.
        const std::vector<uint8_t> mark = c.kind == kRawPreviewPpm    ? std::vector<uint8_t>{'P', '6'}
                                          : c.kind == kRawPreviewJpeg ? std::vector<uint8_t>{0xFF, 0xD8}
                                                                      : std::vector<uint8_t>{};
        EXPECT_EQ(start, mark);
        RawFClose(in);
        RawFClose(out);
    }
}
