#pragma once
// The folders of the XDG Base Directory standard and the whole-file reading and writing that the
// association routines share. Internal to association/.

#include <cstddef>
#include <string>
#include <vector>

namespace zv::assoc {

// Text files we read are small; anything larger than this is not a file we wrote or can edit.
constexpr size_t kMaxListFileSize = 16u << 20;
constexpr size_t kMaxGlobFileSize = 32u << 20;

// Each folder ends with "/".
std::string configHome();
std::string dataHome();
std::vector<std::string> configDirs();
std::vector<std::string> dataDirs();
// The data folders in the order they are searched: the user's first.
std::vector<std::string> allDataDirs();

enum class ReadStatus { Ok, Missing, Failed };
// A regular file of at most cap bytes; a missing file is told from one that cannot be read.
ReadStatus readWhole(const std::string& path, std::string& out, size_t cap);
// Writes through a temporary file and a rename. A file that is a link to a file kept elsewhere (a
// dotfiles folder) is written at the link's target, so the link stays a link.
bool writeWhole(const std::string& path, const std::string& text);

// An extension we write into desktop files and MIME packages: lower-case letters and digits only.
bool isPlainExtension(const std::string& ext);

}  // namespace zv::assoc
