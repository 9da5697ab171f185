#pragma once
// Helpers of the EXIF tests: the first APP1 payload of a JPEG file, and values out of exiftool's
// JSON output.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/jpegmarkers.h"
#include "testutil.h"

namespace zv::test {

// The payload (after the length) of the first APP1 segment before the image data; empty if none.
inline std::vector<uint8_t> FirstApp1(const std::vector<uint8_t>& jpeg) {
    TJpegSegmentWalk walk(jpeg);
    std::vector<uint8_t> payload;
    for (TJpegSegment s; walk.Next(s) && s.Marker != kJpegSOS && s.Marker != kJpegEOI;)
        if (s.Marker == kJpegAPP1) return walk.ReadPayload(payload) ? payload : std::vector<uint8_t>();
    return {};
}

// exiftool -n -j output of one file, searched by key.
class ExifToolJson {
public:
    explicit ExifToolJson(const std::string& path, const std::vector<std::string>& extra = {}) {
        TempDir dir;
        std::vector<std::string> argv = {"exiftool", "-n", "-j"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(path);
        RunTool(argv, dir.file("out.json"));
        const auto b = ReadFile(dir.file("out.json"));
        text_.assign(b.begin(), b.end());
    }
    bool Has(const std::string& key) const { return find(key) != std::string::npos; }
    // The raw value text (strings without their quotes).
    std::string Raw(const std::string& key) const {
        size_t p = find(key);
        if (p == std::string::npos) return "";
        p = text_.find(':', p) + 1;
        while (p < text_.size() && text_[p] == ' ') ++p;
        if (p < text_.size() && text_[p] == '"') {
            std::string out;
            for (++p; p < text_.size() && text_[p] != '"'; ++p) {
                if (text_[p] == '\\' && p + 1 < text_.size()) ++p;
                out.push_back(text_[p]);
            }
            return out;
        }
        const size_t e = text_.find_first_of(",\n}", p);
        return text_.substr(p, e - p);
    }
    double Num(const std::string& key) const { return std::strtod(Raw(key).c_str(), nullptr); }

private:
    size_t find(const std::string& key) const { return text_.find("\"" + key + "\":"); }
    std::string text_;
};

}  // namespace zv::test
