#include "benchutil.h"

#include "platform/system/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>
#include <sstream>

namespace zv::bench {

int RunPeer(const std::vector<std::string>& argv, const std::string& outFile) {
    return RunToFile(argv, outFile);
}

bool HavePeer(const std::string& name) {
    return !FindProgram(name).empty();
}

bool WritePhotoPpm(const std::string& path, int width, int height, unsigned seed) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::mt19937 rng(seed);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int grain = int(rng() % 17) - 8;
            const double s = std::sin(x * 0.003 + y * 0.002) * 90 + std::cos(x * 0.011) * 30;
            row[size_t(x) * 3] = uint8_t(std::clamp(120 + int(s) + grain, 0, 255));
            row[size_t(x) * 3 + 1] = uint8_t(std::clamp(110 + int(s * 0.6) + grain, 0, 255));
            row[size_t(x) * 3 + 2] = uint8_t(std::clamp(90 + (y * 120) / height + grain, 0, 255));
        }
        const bool ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
        if (!ok) {
            std::fclose(f);
            return false;
        }
    }
    return std::fclose(f) == 0;
}

void FaxPageRows(const std::function<void(int y, const std::vector<uint8_t>& black)>& row) {
    const int w = kFaxPageWidth, h = kFaxPageHeight;
    std::mt19937 rng(3);
    std::vector<uint8_t> bits(size_t((w + 7) / 8));
    std::vector<int> words;
    for (int y = 0; y < h; ++y) {
        std::fill(bits.begin(), bits.end(), 0);
        const int line = (y - 200) / 50;
        const bool inText = y > 200 && y < h - 200 && (y - 200) % 50 < 32;
        if (inText && (y - 200) % 50 == 0) {
            words.clear();
            std::mt19937 lr(static_cast<unsigned>(line));
            for (int x = 150; x < w - 150;) {
                const int len = 20 + int(lr() % 140);
                words.push_back(x);
                words.push_back(std::min(x + len, w - 150));
                x += len + 25;
            }
        }
        if (inText)
            for (size_t i = 0; i < words.size(); i += 2)
                for (int x = words[i]; x < words[i + 1]; ++x)
                    if ((x * 7 + y * 3 + int(rng() % 5)) % 6 != 0) bits[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        row(y, bits);
    }
}

namespace {

// The scratch folder's path for its removal at exit, which runs after the function's own static
// string is gone.
char scratchPath[32];

void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratchPath, ignored);
}

}  // namespace

std::string ScratchDir() {
    static std::string dir = [] {
        std::string p = "/tmp/zv-bench-XXXXXX";
        if (!::mkdtemp(p.data())) return std::string("/tmp/");
        // The fixtures (some hundreds of megabytes) go with the process that made them.
        std::snprintf(scratchPath, sizeof scratchPath, "%s", p.c_str());
        std::atexit(removeScratch);
        return p + "/";
    }();
    return dir;
}

}  // namespace zv::bench
