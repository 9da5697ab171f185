#pragma once
// Text encodings. Text files the program reads (ini files, lists) are UTF-8 when they are valid
// UTF-8; anything else is taken as GBK, the encoding older files of this program were written in.

#include <string>
#include <string_view>

namespace zv {

bool IsValidUtf8(std::string_view s);
// Converts GBK bytes to UTF-8; undecodable bytes become U+FFFD.
std::string GbkToUtf8(std::string_view s);
// UTF-8 as it is when valid, else decoded from GBK. A UTF-8 byte order mark is dropped.
std::string DecodeText(std::string_view s);

}  // namespace zv
