#pragma once
// Helpers for benchmarks that compare our routine with a peer program in the same run.

#include <string>
#include <vector>

namespace zv::bench {

// Runs argv (no shell), stdout to outFile or /dev/null; returns the exit status.
int RunPeer(const std::vector<std::string>& argv, const std::string& outFile = "");
bool HavePeer(const std::string& name);
// Writes a photo-like P6 picture (smooth shading with grain) for encoders to chew on; false when the
// file cannot be written.
bool WritePhotoPpm(const std::string& path, int width, int height, unsigned seed);
// A scratch folder for fixtures, made once per process.
std::string ScratchDir();

}  // namespace zv::bench
