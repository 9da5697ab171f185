#pragma once
// Helpers for benchmarks that compare our routine with a peer program in the same run.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zv::bench {

// Runs argv (no shell), stdout to outFile or /dev/null; returns the exit status.
int RunPeer(const std::vector<std::string>& argv, const std::string& outFile = "");
bool HavePeer(const std::string& name);
// One row y of a photo-like picture of width by height, red-green-blue(-alpha) bytes: smooth shading
// with grain of up to plus or minus grain, one draw of rng a pixel; with four channels the alpha is
// a soft ramp from left to right.
void PhotoRow(uint8_t* row, int width, int height, int y, int channels, int grain, std::mt19937& rng);
// The whole photo-like picture, rows top first.
std::vector<uint8_t> PhotoPixels(int width, int height, int channels, unsigned seed, int grain);
// Writes the photo-like picture as P6 for encoders to chew on; false when the file cannot be
// written.
bool WritePhotoPpm(const std::string& path, int width, int height, unsigned seed, int grain = 8);
// A text-like bilevel A4 page at 300 dpi (2480 by 3508): lines of word-sized black boxes with some
// noise, for fax codecs. Calls row once per row, top first, with the row packed 8 pixels a byte,
// most significant bit first, a set bit black.
constexpr int kFaxPageWidth = 2480;
constexpr int kFaxPageHeight = 3508;
void FaxPageRows(const std::function<void(int y, const std::vector<uint8_t>& black)>& row);
// A scratch folder for fixtures, made once per process.
std::string ScratchDir();
// The processor time the calling thread has used, in seconds: what other work on a busy machine
// disturbs least.
double ThreadCpuSeconds();
// The processor time of the whole process, every thread of it: the fair clock for a routine that
// shares its work out to other threads.
double ProcessCpuSeconds();
// The time on the monotonic clock, in seconds.
double WallSeconds();
// libpng's decode of a PNG held in memory into the given rows, as blue-green-red(-alpha) with
// interlacing undone; false when libpng failed.
bool LibpngDecodeBgr(const std::vector<uint8_t>& file, std::vector<uint8_t*>& rows);
// libpng's encode of rows of 8-bit pixels of 3 or 4 channels, top first, with the given interlace
// method; with subAtLevel7 every row is Sub filtered at zlib level 7 and the pixels are taken as
// blue-green-red, as the PNG picture class saves. Empty when libpng failed.
std::vector<uint8_t> LibpngEncode(const std::vector<uint8_t*>& rows, int width, int channels, int interlace,
                                  bool subAtLevel7 = false);
// Starts this program again with the arguments (argv[0] first) and reads what it prints; false when
// it could not start or did not end with status 0. peakKb receives its peak resident memory.
bool RunSelf(const std::vector<std::string>& argv, std::string& printed, long& peakKb);
// The row pointers of pixels packed without padding.
std::vector<uint8_t*> PackedRows(std::vector<uint8_t>& pixels, int width, int height, int channels);

}  // namespace zv::bench
