/*
 * Tests bytes for UTF-8 by decoding them in full, and turns other text into UTF-8 through iconv.
 * DecodeText ties the two together: it drops a byte order mark first, so that check and conversion
 * both start after it, then copies valid text unchanged and hands the rest to GbkToUtf8. The
 * functions share no state.
 */
#include "platform/classes/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace zv {

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<uint8_t>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        // A sequence cut off by the end of the text is invalid; this test also keeps the loop
        // below from reading past the view.
        if (i + static_cast<size_t>(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

std::string GbkToUtf8(std::string_view s) {
    // GB18030 extends GBK, so GBK text decodes through it too.
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    // Without a converter the bytes come back unconverted, so the result need not be UTF-8.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(s);
    std::string out;
    out.reserve(s.size() * 3 / 2 + 4);
    std::vector<char> buf(4096);
    char* in = const_cast<char*>(s.data());
    size_t inLeft = s.size();
    while (inLeft > 0) {
        char* o = buf.data();
        size_t oLeft = buf.size();
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf.data(), static_cast<size_t>(o - buf.data()));
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means that buf is full: its content is already in out, and iconv has
            // moved in and inLeft past what it converted.
            if (errno == E2BIG) continue;
            // An invalid or incomplete sequence: replace one byte and go on.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
            // Puts the converter back in its initial state before the next byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

std::string DecodeText(std::string_view s) {
    if (s.size() >= 3 && static_cast<uint8_t>(s[0]) == 0xEF && static_cast<uint8_t>(s[1]) == 0xBB &&
        static_cast<uint8_t>(s[2]) == 0xBF)
        s.remove_prefix(3);
    if (IsValidUtf8(s)) return std::string(s);
    return GbkToUtf8(s);
}

}  // namespace zv
