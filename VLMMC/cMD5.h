// The older stored form of the administration console's password: MD5 of
// one byte per character (the low eight bits of its 16-bit code) as 32
// lower-case hexadecimal digits (VLPassword_legacyDigest). The engine still
// logs in with it; the console now stores new passwords as the salted hash
// of VLPassword_hash.
#pragma once
#include <string>
#include <string_view>

class cMD5 {
public:
    std::string MD5(std::u16string_view text) const;
    // Text in UTF-8, taken as its 16-bit character codes; a byte that is no
    // part of a UTF-8 sequence counts as the character of that code.
    std::string MD5(std::string_view utf8) const;
};
