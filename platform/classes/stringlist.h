#pragma once
// The class library's string list: an ordered list of UTF-8 strings with an optional object tag per
// entry, name=value access, sorting and text file loading.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

class TStringList {
public:
    TStringList() = default;

    int32_t Count() const { return static_cast<int32_t>(strs_.size()); }
    bool Empty() const { return strs_.empty(); }
    // Raises EListError "List index out of bounds (%d)" outside 0..Count-1.
    const std::string& Strings(int32_t index) const;
    void SetStrings(int32_t index, const std::string& s);
    const std::string& operator[](int32_t index) const { return Strings(index); }
    intptr_t Objects(int32_t index) const;
    void SetObjects(int32_t index, intptr_t obj);

    int32_t Add(const std::string& s);
    int32_t AddObject(const std::string& s, intptr_t obj);
    void Insert(int32_t index, const std::string& s);
    void Delete(int32_t index);
    void Clear() {
        strs_.clear();
        objs_.clear();
    }
    void Exchange(int32_t a, int32_t b);

    // Exact lookup (byte for byte); -1 when absent.
    int32_t IndexOf(std::string_view s) const;
    // Case-insensitive (ASCII) lookup; -1 when absent.
    int32_t IndexOfText(std::string_view s) const;

    // Sorts case-insensitively, ties broken by the exact bytes, so the order is stable and total.
    void Sort();

    // name=value entries.
    std::string Names(int32_t index) const;
    std::string ValueFromIndex(int32_t index) const;
    std::string Values(std::string_view name) const;
    int32_t IndexOfName(std::string_view name) const;

    // Lines joined with '\n' after each; SetText splits on "\n", "\r\n" or "\r".
    std::string Text() const;
    void SetText(std::string_view text);
    // Reads a text file (UTF-8, else GBK); raises EFOpenError.
    void LoadFromFile(const std::string& fileName);
    // Writes the lines as UTF-8, replacing the file atomically.
    void SaveToFile(const std::string& fileName) const;

    std::vector<std::string>::const_iterator begin() const { return strs_.begin(); }
    std::vector<std::string>::const_iterator end() const { return strs_.end(); }
    const std::vector<std::string>& Items() const { return strs_; }

private:
    std::vector<std::string> strs_;
    std::vector<intptr_t> objs_;  // one per string
};

}  // namespace zv
