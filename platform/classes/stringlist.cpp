/*
 * Keeps an ordered string list as two parallel vectors, strings in one and integer tags in the
 * other, so whatever changes the length or the order changes both. Methods that take an index
 * check it first and raise EListError. The name=value methods have no storage of their own: they
 * split a stored line at its first '=' on each call. Loading passes the decoded file through
 * SetText, and saving writes the string that Text builds.
 */
#include "platform/classes/stringlist.h"

#include <algorithm>
#include <numeric>

#include "platform/classes/encoding.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"

namespace zv {

namespace {
[[noreturn]] void indexError(int32_t index) {
    throw EListError(Format("List index out of bounds (%d)", index));
}
}  // namespace

const std::string& TStringList::Strings(int32_t index) const {
    if (index < 0 || index >= Count()) indexError(index);
    return strs_[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int32_t index, const std::string& s) {
    if (index < 0 || index >= Count()) indexError(index);
    strs_[static_cast<size_t>(index)] = s;
}

intptr_t TStringList::Objects(int32_t index) const {
    if (index < 0 || index >= Count()) indexError(index);
    return objs_[static_cast<size_t>(index)];
}

void TStringList::SetObjects(int32_t index, intptr_t obj) {
    if (index < 0 || index >= Count()) indexError(index);
    objs_[static_cast<size_t>(index)] = obj;
}

int32_t TStringList::Add(const std::string& s) {
    return AddObject(s, 0);
}

int32_t TStringList::AddObject(const std::string& s, intptr_t obj) {
    strs_.push_back(s);
    objs_.push_back(obj);
    return Count() - 1;
}

void TStringList::Insert(int32_t index, const std::string& s) {
    // An index equal to Count is allowed here and appends; the other index checks reject it.
    if (index < 0 || index > Count()) indexError(index);
    strs_.insert(strs_.begin() + index, s);
    objs_.insert(objs_.begin() + index, 0);
}

void TStringList::Delete(int32_t index) {
    if (index < 0 || index >= Count()) indexError(index);
    strs_.erase(strs_.begin() + index);
    objs_.erase(objs_.begin() + index);
}

void TStringList::Exchange(int32_t a, int32_t b) {
    if (a < 0 || a >= Count()) indexError(a);
    if (b < 0 || b >= Count()) indexError(b);
    std::swap(strs_[static_cast<size_t>(a)], strs_[static_cast<size_t>(b)]);
    std::swap(objs_[static_cast<size_t>(a)], objs_[static_cast<size_t>(b)]);
}

int32_t TStringList::IndexOf(std::string_view s) const {
    for (size_t i = 0; i < strs_.size(); ++i)
        if (strs_[i] == s) return static_cast<int32_t>(i);
    return -1;
}

int32_t TStringList::IndexOfText(std::string_view s) const {
    for (size_t i = 0; i < strs_.size(); ++i)
        if (SameText(strs_[i], s)) return static_cast<int32_t>(i);
    return -1;
}

// Sorts a list of positions rather than the strings, so that one resulting order can be applied to
// strings and tags alike.
void TStringList::Sort() {
    std::vector<size_t> order(strs_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        const int c = CompareText(strs_[a], strs_[b]);
        if (c != 0) return c < 0;
        // Reached when only letter case differs: "A" (65) goes before "a" (97).
        return strs_[a] < strs_[b];
    });
    std::vector<std::string> s;
    std::vector<intptr_t> o;
    s.reserve(order.size());
    o.reserve(order.size());
    for (size_t i : order) {
        // Moving is left until the sort is over, because the comparison reads strs_. Each position
        // occurs once in order, so no string is moved twice.
        s.push_back(std::move(strs_[i]));
        o.push_back(objs_[i]);
    }
    strs_ = std::move(s);
    objs_ = std::move(o);
}

// For "a=b=c" this gives "a" and ValueFromIndex gives "b=c". A line without '=' gives an empty
// string from both.
std::string TStringList::Names(int32_t index) const {
    const std::string& s = Strings(index);
    const size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int32_t index) const {
    const std::string& s = Strings(index);
    const size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

// The first match wins when a name is repeated. A line without '=' is skipped, even if its whole
// text equals the name.
int32_t TStringList::IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < strs_.size(); ++i) {
        const std::string& s = strs_[i];
        const size_t eq = s.find('=');
        if (eq != std::string::npos && SameText(std::string_view(s).substr(0, eq), name))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// A missing name and a name with an empty value both give an empty string; IndexOfName tells them
// apart.
std::string TStringList::Values(std::string_view name) const {
    const int32_t i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

std::string TStringList::Text() const {
    std::string r;
    for (const auto& s : strs_) {
        r += s;
        r += '\n';
    }
    return r;
}

// "a\r\n\nb\n" gives "a", "" and "b": blank lines are kept, but a final line break adds no empty
// entry. The text must not view this list's own strings, since Clear runs before it is read.
void TStringList::SetText(std::string_view text) {
    Clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\n' && text[j] != '\r') ++j;
        Add(std::string(text.substr(i, j - i)));
        if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
        i = j + 1;
    }
}

// Reading and decoding finish before SetText clears the list, so an exception from either leaves
// the old lines in place.
void TStringList::LoadFromFile(const std::string& fileName) {
    const std::vector<uint8_t> bytes = ReadFileBytes(fileName);
    SetText(DecodeText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

void TStringList::SaveToFile(const std::string& fileName) const {
    WriteFileAtomic(fileName, Text());
}

}  // namespace zv
