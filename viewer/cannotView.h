#pragma once
// The status texts of a picture that cannot be shown, beside the three of the shared state: a
// missing file, a folder without pictures, and a picture too large to decode, which says its size
// instead of blaming the format.

#include <cstdint>
#include <string>

namespace zv {

inline const std::string CannotViewMissingText = "无法查看图片，文件不存在：";
inline const std::string CannotViewEmptyFolderText = "无法查看图片，文件夹中没有可以查看的图片：";

// "无法查看图片，图片太大（W × H 像素），超出了可以显示的大小。"
std::string TooLargeText(int64_t width, int64_t height);

// Why fileName, whose decode failed, cannot be shown: the too-large text when its stored size is
// beyond the pixel budget, else CannotViewFormatText. Reads the file's header only.
std::string CannotViewText(const std::string& fileName);

}  // namespace zv
