#pragma once
// String, name and file helpers in the class library's manner. Paths use '/', and the name helpers
// split on '/' only. Case folding is ASCII: file extensions and ini names are ASCII in practice, and
// folding bytes of UTF-8 text would corrupt it.

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// Case-insensitive ASCII comparison: <0, 0, >0.
int CompareText(std::string_view a, std::string_view b);
std::string Trim(std::string_view s);

// The extension with its dot, from the last '.' of the name part; '' when the name has no dot.
std::string ExtractFileExt(std::string_view path);
// The folder part with its trailing '/', or '' for a bare name.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);

std::string IntToStr(int64_t v);
// Decimal (optionally signed) or $hex / 0x hex; the default when the whole text is not a number.
int64_t StrToInt64Def(std::string_view s, int64_t def);
int32_t StrToIntDef(std::string_view s, int32_t def);
bool TryStrToInt(std::string_view s, int32_t& out);

// printf-style formatting under the C locale.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

bool FileExists(const std::string& path);  // a regular file, after following links
bool DirectoryExists(const std::string& path);
bool DeleteFile(const std::string& path);
bool ForceDirectories(const std::string& path);       // creates every missing folder
int64_t FileSizeOf(const std::string& path);          // -1 when it does not exist
std::string ExpandFileName(const std::string& path);  // absolute, with "." and ".." resolved

// What tells one state of a file from another: the same name replaced by another file, or the
// same file rewritten, gives a different identity. All zero for a name that does not exist.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = -1;
    int64_t ModifiedNs = 0;
    bool operator==(const TFileIdentity&) const = default;
    bool Exists() const { return Size >= 0; }
};
TFileIdentity FileIdentityOf(const std::string& path);  // follows links, as opening the file does

}  // namespace zv
