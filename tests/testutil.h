#pragma once
// Helpers shared by the tests: scratch folders, running Debian tools, reading PNM/PAM output and
// finding the public test suites.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"

namespace zv::test {

// A fresh folder under the build tree, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }  // ends with '/'
    std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Appends v to d in little-endian order, 2 or 4 bytes (file headers built by the tests).
inline void Put16(std::vector<uint8_t>& d, uint32_t v) {
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
}

// True when the program is on PATH.
bool HaveTool(const std::string& name);
// Runs argv (no shell) and returns its exit status; stdout goes to outFile when given.
int RunTool(const std::vector<std::string>& argv, const std::string& outFile = "");
// Runs a shell pipeline of trusted, test-made text (for tools that read stdin).
int RunShell(const std::string& command);

void WriteFile(const std::string& path, const std::string& data);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> ReadFile(const std::string& path);

// Reads a binary PPM/PGM (P5/P6, maxval 255) or PAM (RGB, RGB_ALPHA, GRAYSCALE) into a 32-bit
// bitmap (alpha 255 when the file has none).
bool ReadPnm(const std::string& path, TBitmap& out);
// Writes a 24-bit or 32-bit bitmap as P6 (the alpha byte is dropped).
void WritePpm(const std::string& path, const TBitmap& bmp);

// The public test suites folder, or '' when it is absent.
std::string TestDataDir();

// A bitmap of the given format filled with reproducible noise.
TBitmap NoiseBitmap(int32_t w, int32_t h, TPixelFormat pf, uint32_t seed);

}  // namespace zv::test

#define ZV_REQUIRE_TOOL(name)                                              \
    do {                                                                   \
        if (!zv::test::HaveTool(name)) GTEST_SKIP() << name " is missing"; \
    } while (0)
