#include "testutil.h"

#include "platform/system/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace zv::test {

TempDir::TempDir() {
    std::string base = std::string(ZV_BINARY_DIR) + "/testtmp/";
    ::mkdir(base.c_str(), 0700);
    std::string pattern = base + "t-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

bool HaveTool(const std::string& name) {
    return !FindProgram(name).empty();
}

int RunTool(const std::vector<std::string>& argv, const std::string& outFile) {
    return RunToFile(argv, outFile);
}

int RunShell(const std::string& command) {
    const int r = std::system(command.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    WriteFile(path, std::string(data.begin(), data.end()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

namespace {
bool token(const std::vector<uint8_t>& d, size_t& i, std::string& out) {
    out.clear();
    while (i < d.size()) {
        if (d[i] == '#') {
            while (i < d.size() && d[i] != '\n') ++i;
        } else if (std::isspace(d[i])) {
            ++i;
        } else {
            break;
        }
    }
    while (i < d.size() && !std::isspace(d[i])) out += static_cast<char>(d[i++]);
    return !out.empty();
}
}  // namespace

bool ReadPnm(const std::string& path, TBitmap& out) {
    const std::vector<uint8_t> d = ReadFile(path);
    size_t i = 0;
    std::string t;
    if (!token(d, i, t)) return false;
    int w = 0, h = 0, maxv = 0, depth = 0;
    if (t == "P6" || t == "P5") {
        depth = t == "P6" ? 3 : 1;
        std::string a, b, c;
        if (!token(d, i, a) || !token(d, i, b) || !token(d, i, c)) return false;
        w = std::stoi(a);
        h = std::stoi(b);
        maxv = std::stoi(c);
        ++i;
    } else if (t == "P7") {
        for (;;) {
            if (!token(d, i, t)) return false;
            std::string v;
            if (t == "ENDHDR") break;
            if (!token(d, i, v)) return false;
            if (t == "WIDTH")
                w = std::stoi(v);
            else if (t == "HEIGHT")
                h = std::stoi(v);
            else if (t == "DEPTH")
                depth = std::stoi(v);
            else if (t == "MAXVAL")
                maxv = std::stoi(v);
        }
        ++i;
    } else {
        return false;
    }
    if (maxv != 255 || w <= 0 || h <= 0 || depth < 1 || depth > 4) return false;
    if (d.size() < i + size_t(w) * h * depth) return false;
    out.SetPixelFormat(TPixelFormat::pf32bit);
    out.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = out.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &d[i + (size_t(y) * w + x) * depth];
            uint8_t r, g, b, a = 255;
            if (depth >= 3) {
                r = p[0];
                g = p[1];
                b = p[2];
                if (depth == 4) a = p[3];
            } else {
                r = g = b = p[0];
                if (depth == 2) a = p[1];
            }
            row[x * 4] = b;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = r;
            row[x * 4 + 3] = a;
        }
    }
    return true;
}

void WritePpm(const std::string& path, const TBitmap& bmp) {
    std::string s = "P6\n" + std::to_string(bmp.Width()) + " " + std::to_string(bmp.Height()) + "\n255\n";
    const int bpp = bmp.PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < bmp.Height(); ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            s += static_cast<char>(row[x * bpp + 2]);
            s += static_cast<char>(row[x * bpp + 1]);
            s += static_cast<char>(row[x * bpp]);
        }
    }
    WriteFile(path, s);
}

std::string TestDataDir() {
    std::vector<std::string> candidates;
    if (const char* e = std::getenv("ZV_TESTDATA")) candidates.emplace_back(e);
    candidates.emplace_back(ZV_TESTDATA_DIR);
    for (const auto& c : candidates) {
        struct stat st {};
        if (::stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return c + "/";
    }
    return {};
}

TBitmap NoiseBitmap(int32_t w, int32_t h, TPixelFormat pf, uint32_t seed) {
    TBitmap b;
    b.SetPixelFormat(pf);
    b.SetSize(w, h);
    std::mt19937 rng(seed);
    const int64_t used = (int64_t(w) * PixelFormatBits(pf) + 7) / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int64_t x = 0; x < used; ++x) row[x] = static_cast<uint8_t>(rng());
    }
    return b;
}

}  // namespace zv::test
