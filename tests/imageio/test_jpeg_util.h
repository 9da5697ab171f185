#pragma once
// Helpers of the JPEG tests: fixtures made by cjpeg and ImageMagick from a reproducible pattern,
// decodes through our reader, djpeg as the oracle, and byte-level JPEG surgery.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "imageio/jpegfilt.h"
#include "imageio/jpegmarkers.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/pictor/pxbitmap.h"
#include "testutil.h"

namespace zv::jpegtest {

// A smooth pattern with sharp edges, so that every colour channel and the chroma sampling matter.
inline std::vector<uint8_t> PatternPpm(int w, int h) {
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> d(head.begin(), head.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edge = ((x / 13) + (y / 11)) % 2 == 0;
            d.push_back(static_cast<uint8_t>((x * 255) / std::max(1, w - 1)));
            d.push_back(static_cast<uint8_t>(128 + 100 * std::sin(x * 0.21 + y * 0.13)));
            d.push_back(
                static_cast<uint8_t>(edge ? 230 - (y * 200) / std::max(1, h) : 20 + (y * 100) / std::max(1, h)));
        }
    return d;
}

// Makes dir/name by cjpeg with args from a w x h pattern; returns the path ("" on failure).
inline std::string MakeJpeg(const test::TempDir& dir, const std::string& name, int w, int h,
                            const std::vector<std::string>& args) {
    const std::string ppm = dir.file(name + ".ppm");
    test::WriteFile(ppm, PatternPpm(w, h));
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-outfile");
    argv.push_back(dir.file(name));
    argv.push_back(ppm);
    return test::RunTool(argv) == 0 ? dir.file(name) : std::string();
}

struct Decoded {
    TPXBitmap bitmap;
    TIOParamsVals params;
    bool aborted = false;
    TDecodeContext context;
};

// Reads a JPEG byte string the way the JPEG file loaders do.
inline void DecodeBytes(const std::vector<uint8_t>& bytes, Decoded& out, bool headerOnly = false) {
    TBytesStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    out.aborted = false;
    out.context = TDecodeContext();
    TPXProgressRecord progress(out.aborted);
    progress.Context = &out.context;
    JPEGReadStream(s, nullptr, out.bitmap, out.params, progress,
                   TJpegReadOptions{.HeaderOnly = headerOnly, .ReadMetadata = true, .ReadIcc = true});
}

inline void DecodeFile(const std::string& path, Decoded& out, bool headerOnly = false) {
    DecodeBytes(test::ReadFile(path), out, headerOnly);
}

// djpeg's decode of path as a 32-bit bitmap; empty when djpeg failed to write a picture.
inline TBitmap Djpeg(const test::TempDir& dir, const std::string& path, int denom) {
    const std::string out = dir.file("djpeg.pnm");
    std::remove(out.c_str());
    test::RunTool({"djpeg", "-dct", "int", "-scale", "1/" + std::to_string(denom), "-pnm", "-outfile", out, path});
    TBitmap b;
    if (!test::ReadPnm(out, b)) b.FreeImage();
    return b;
}

// Largest channel difference between our 24-bit (or 8-bit gray) buffer and the oracle; -1 when the
// sizes differ.
inline int MaxDiff(const TPXBitmap& ours, const TBitmap& oracle) {
    if (ours.Width() != oracle.Width() || ours.Height() != oracle.Height() || ours.Empty()) return -1;
    int worst = 0;
    for (int y = 0; y < ours.Height(); ++y)
        for (int x = 0; x < ours.Width(); ++x) {
            const TRGB a = ours.GetPixel(x, y);
            const TColor b = oracle.GetPixel(x, y);
            worst = std::max(
                {worst, std::abs(a.r - GetRValue(b)), std::abs(a.g - GetGValue(b)), std::abs(a.b - GetBValue(b))});
        }
    return worst;
}

// A JPEG segment FF <code> <length> <payload>.
inline std::vector<uint8_t> Segment(uint8_t code, const std::string& payload) {
    std::vector<uint8_t> s(4 + payload.size());
    s[0] = 0xFF;
    s[1] = code;
    StoreBE16(s.data() + 2, uint16_t(payload.size() + 2));
    std::copy(payload.begin(), payload.end(), s.begin() + 4);
    return s;
}

// The segments between SOI and the first SOS, as the engine's segment walk finds them.
inline std::vector<TJpegSegment> HeaderSegments(const std::vector<uint8_t>& j) {
    std::vector<TJpegSegment> segs;
    TJpegSegmentWalk walk(j);
    for (TJpegSegment s; walk.Next(s) && s.Marker != kJpegSOS;) segs.push_back(s);
    return segs;
}

// Inserts segments right after the JFIF APP0 (or after SOI when there is none).
inline std::vector<uint8_t> InsertAfterApp0(std::vector<uint8_t> jpeg, const std::vector<std::vector<uint8_t>>& segs) {
    size_t at = 2;
    const std::vector<TJpegSegment> head = HeaderSegments(jpeg);
    if (!head.empty() && head[0].Marker == kJpegAPP0 && head[0].Start == 2) at = size_t(head[0].End());
    for (auto it = segs.rbegin(); it != segs.rend(); ++it)
        jpeg.insert(jpeg.begin() + static_cast<long>(at), it->begin(), it->end());
    return jpeg;
}

// The marker codes of the segments between SOI and SOS.
inline std::vector<int> HeaderMarkers(const std::vector<uint8_t>& j) {
    std::vector<int> codes;
    for (const TJpegSegment& s : HeaderSegments(j)) codes.push_back(s.Marker);
    return codes;
}

}  // namespace zv::jpegtest
