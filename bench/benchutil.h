#pragma once
// Helpers for benchmarks that compare our routine with a peer program in the same run.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv::bench {

// Runs argv (no shell), stdout to outFile or /dev/null; returns the exit status.
int RunPeer(const std::vector<std::string>& argv, const std::string& outFile = "");
bool HavePeer(const std::string& name);
// Writes a photo-like P6 picture (smooth shading with grain) for encoders to chew on; false when the
// file cannot be written.
bool WritePhotoPpm(const std::string& path, int width, int height, unsigned seed);
// A text-like bilevel A4 page at 300 dpi (2480 by 3508): lines of word-sized black boxes with some
// noise, for fax codecs. Calls row once per row, top first, with the row packed 8 pixels a byte,
// most significant bit first, a set bit black.
constexpr int kFaxPageWidth = 2480;
constexpr int kFaxPageHeight = 3508;
void FaxPageRows(const std::function<void(int y, const std::vector<uint8_t>& black)>& row);
// A scratch folder for fixtures, made once per process.
std::string ScratchDir();

}  // namespace zv::bench
