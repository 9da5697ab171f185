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
#include <random>
#include <vector>
#include <sstream>

namespace zv::bench {

int RunPeer(const std::vector<std::string>& argv, const std::string& outFile) { return RunToFile(argv, outFile); }

bool HavePeer(const std::string& name) { return !FindProgram(name).empty(); }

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

std::string ScratchDir() {
    static std::string dir = [] {
        std::string p = "/tmp/zv-bench-XXXXXX";
        if (!::mkdtemp(p.data())) return std::string("/tmp/");
        return p + "/";
    }();
    return dir;
}

}  // namespace zv::bench
