#pragma once
// Small text utilities of the metadata reader, shared by the value formatters and the readers of
// camera makers' private directories.

#include <string>

namespace zv {

// The part of Text before the first Sep; all of Text when Sep does not occur.
std::string StrBefore(const std::string& Text, const std::string& Sep);
// The part after the first Sep; empty when Sep does not occur (all of Text when Sep is empty).
std::string StrAfter(const std::string& Text, const std::string& Sep);
// Field N (counted from 1) of Text split at Sep.
std::string StrField(const std::string& Text, const std::string& Sep, int N);
// How many times Sep occurs in Text.
int CountSeparators(const std::string& Text, const std::string& Sep);

}  // namespace zv
