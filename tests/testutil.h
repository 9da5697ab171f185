#pragma once
// Helpers shared by the tests: scratch folders, running Debian tools, reading PNM/PAM output and
// finding the public test suites.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/system/dialogs.h"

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

// A PNM or PAM image with its samples as they are stored (maxval up to 65535). PBM bits become
// samples 0 (black) and 1 (white) with maxval 1.
struct PamImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;  // samples per pixel: 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
    int32_t maxval = 0;
    std::vector<uint16_t> samples;
    uint16_t At(int32_t x, int32_t y, int32_t c) const { return samples[(size_t(y) * width + x) * depth + c]; }
};

// Parses a binary PBM, PGM, PPM (P4, P5, P6) or PAM (P7); false when it is none or is cut short.
bool ParsePam(const std::vector<uint8_t>& data, PamImage& out);

// Reads a binary PPM/PGM (P5/P6, maxval 255) or PAM (RGB, RGB_ALPHA, GRAYSCALE) into a 32-bit
// bitmap (alpha 255 when the file has none).
bool ReadPnm(const std::string& path, TBitmap& out);
// Writes a 24-bit or 32-bit bitmap as P6 (the alpha byte is dropped).
void WritePpm(const std::string& path, const TBitmap& bmp);

// The tests' dialog service: keeps the text and type of every box (and the caption a box was given,
// "" for none, and whether it was asked on the GUI thread) and what every folder question asked,
// answers a confirmation with Answer and any other box with mrOk, and the folder chooser with Folder
// (empty: cancelled).
class TRecordingDialogs : public TDialogService {
public:
    int32_t MessageDlg(const std::string& text, TMsgDlgType type, uint32_t buttons) override;
    int32_t MessageBox(const std::string& text, const std::string& caption, TMsgDlgType type,
                       uint32_t buttons) override;
    bool SelectDirectory(const std::string& title, std::string& dir) override;
    int32_t Answer = mrYes;
    std::string Folder;
    std::vector<std::string> Messages, Captions, Titles, StartDirs;
    std::vector<TMsgDlgType> Types;
    std::vector<bool> OnGuiThread;
};
// Installs a new recording set as the dialog service and returns it; it lives until the service
// is replaced.
TRecordingDialogs& InstallRecordingDialogs(int32_t answer = mrYes);

// The public test suites folder, or '' when it is absent.
std::string TestDataDir();

// A bitmap of the given format filled with reproducible noise.
TBitmap NoiseBitmap(int32_t w, int32_t h, TPixelFormat pf, uint32_t seed);

// Runs body in a forked child and returns what it reports: a mount, a lost permission or a file
// size limit set there never reaches the test process.
std::string InChild(const std::function<std::string()>& body);
// In a child: mounts a private 256 KiB tmpfs on folder (in a user and mount namespace of its
// own), read-only when asked. False where the system allows none.
bool MountSmallTmpfs(const std::string& folder, bool readOnly);
// Fills the file system holding folder to its last byte.
void FillUp(const std::string& folder);
// In a child run by root: gives up root's right to pass over permission bits. False for anyone else.
bool DropFileOverride();
// In a child: leaves this process unable to write in folder (its write bits go, and root gives up
// its right to override them). False when that did not work.
bool DropWriteAccess(const std::string& folder);

}  // namespace zv::test

#define ZV_REQUIRE_TOOL(name)                                              \
    do {                                                                   \
        if (!zv::test::HaveTool(name)) GTEST_SKIP() << name " is missing"; \
    } while (0)
