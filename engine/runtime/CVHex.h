// Bytes as lower-case hexadecimal text: identifiers, tokens and digests.
#pragma once
#include <cstddef>
#include <string>

// Writes 2 * n characters to out (no terminating NUL).
inline void CVHex_lower(const void* bytes, size_t n, char* out) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 15];
    }
}

inline std::string CVHex_lowerText(const void* bytes, size_t n) {
    std::string s(2 * n, '\0');
    CVHex_lower(bytes, n, s.data());
    return s;
}
