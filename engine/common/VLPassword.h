// The stored form of the administration console's password. New passwords
// are kept as a salted, slow hash with a recognisable prefix:
//   "$pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>"
// (PBKDF2 with HMAC-SHA-256, 16 random salt bytes, 32 hash bytes, base64
// without padding). A stored text of exactly 32 hexadecimal digits is the
// older form, the MD5 digest of the password with one byte per character
// (the low eight bits of its code); it still logs in.
#pragma once
#include <string>
#include <string_view>

// The stored form of password (UTF-8); "" when no random salt could be had.
std::string VLPassword_hash(const char* password);
// 1 when password (UTF-8) matches the stored form, in either form; else 0.
int VLPassword_verify(const char* stored, const char* password);
// 1 when stored is the older MD5 form.
int VLPassword_isLegacy(const char* stored);
// The older form's digest of bytes (one byte per character): MD5 as 32
// lower-case hexadecimal digits; "" when the digest cannot be made.
std::string VLPassword_legacyDigest(std::string_view bytes);
