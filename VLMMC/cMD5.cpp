/*
 * Produces the older password digest. Each 16-bit code is cut to its low byte and the bytes go to
 * VLPassword_legacyDigest. UTF-8 input is first turned into 16-bit codes by a hand-written decoder
 * that passes malformed bytes through unchanged.
 */
#include "cMD5.h"

#include <cstdint>

#include "VLPassword.h"

namespace {

// The 16-bit codes of UTF-8 text (characters beyond 0xFFFF as their two
// surrogates, so each contributes the low byte of each).
std::u16string utf16_of(std::string_view s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4;
        // a continuation byte, or 0xF8 and above, gives 0 and counts as invalid.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t cp = 0;
        bool ok = len > 0 && i + len <= s.size();
        if (ok) {
            cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (size_t k = 1; k < len; ++k) {
                unsigned char cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        if (!ok) {
            // For a bad or cut-off sequence this byte stands for itself, so a lone 0xE9 becomes
            // code 0xE9, and decoding goes on from the next byte.
            out.push_back(c);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

}  // namespace

std::string cMD5::MD5(std::u16string_view text) const {
    std::string bytes;
    bytes.reserve(text.size());
    for (char16_t c : text) bytes.push_back(static_cast<char>(c & 0xFF));
    return VLPassword_legacyDigest(bytes);
}

std::string cMD5::MD5(std::string_view utf8) const { return MD5(utf16_of(utf8)); }
