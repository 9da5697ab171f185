#include "metadata/makerNotes.h"

namespace zv {

std::string StrBefore(const std::string& Text, const std::string& Sep) {
    const size_t p = Sep.empty() ? std::string::npos : Text.find(Sep);
    return p == std::string::npos ? Text : Text.substr(0, p);
}

std::string StrAfter(const std::string& Text, const std::string& Sep) {
    if (Sep.empty()) return Text;
    const size_t p = Text.find(Sep);
    return p == std::string::npos ? std::string() : Text.substr(p + Sep.size());
}

std::string StrField(const std::string& Text, const std::string& Sep, int N) {
    std::string rest = Text;
    for (int i = 2; i <= N; ++i) rest = StrAfter(rest, Sep);
    return StrBefore(rest, Sep);
}

int CountSeparators(const std::string& Text, const std::string& Sep) {
    if (Sep.empty()) return 0;
    int n = 0;
    for (size_t p = Text.find(Sep); p != std::string::npos; p = Text.find(Sep, p + Sep.size())) ++n;
    return n;
}

}  // namespace zv
