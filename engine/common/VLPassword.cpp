/*
 * Makes and checks the stored password text. Hashing draws 16 salt bytes from OpenSSL and derives
 * 32 bytes by PBKDF2-SHA-256 over 100000 iterations. It then joins prefix, count, salt and hash,
 * with salt and hash in base64 without padding. Verifying treats 32 hex digits as the older MD5
 * form; any other text must carry the prefix, and its own count, salt and hash length drive a
 * fresh derivation.
 */
#include "VLPassword.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include "CVHex.h"

static const char* const kPrefix = "$pbkdf2-sha256$";
static const int kIterations = 100000;
static const size_t kSaltBytes = 16;
static const size_t kHashBytes = 32;

static std::string base64(const unsigned char* data, size_t n) {
    // EVP_EncodeBlock writes four characters per started three bytes and then a closing NUL, so 16
    // bytes need 24 + 1.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<size_t>(len));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

static bool unbase64(std::string text, std::string& out) {
    while (text.size() % 4) text.push_back('=');
    std::string buf(text.size() / 4 * 3 + 1, '\0');
    int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                              reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (len < 0) return false;
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    buf.resize(static_cast<size_t>(len) - pad);
    out.swap(buf);
    return true;
}

static bool pbkdf2(const char* password, const std::string& salt, int iterations, size_t n, std::string& out) {
    out.assign(n, '\0');
    return PKCS5_PBKDF2_HMAC(password, static_cast<int>(strlen(password)),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             iterations, EVP_sha256(), static_cast<int>(n),
                             reinterpret_cast<unsigned char*>(out.data())) == 1;
}

std::string VLPassword_hash(const char* password) {
    if (!password) password = "";
    unsigned char salt[kSaltBytes];
    if (RAND_bytes(salt, sizeof salt) != 1) return std::string();
    std::string saltText(reinterpret_cast<char*>(salt), sizeof salt);
    std::string hash;
    // Any OpenSSL failure gives "", which verify rejects for every password.
    if (!pbkdf2(password, saltText, kIterations, kHashBytes, hash)) return std::string();
    return std::string(kPrefix) + std::to_string(kIterations) + "$" + base64(salt, sizeof salt) + "$" +
           base64(reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
}

int VLPassword_isLegacy(const char* stored) {
    if (!stored || strlen(stored) != 32) return 0;
    for (const char* c = stored; *c; ++c)
        if (!strchr("0123456789abcdefABCDEF", *c)) return 0;
    return 1;
}

// The older digest hashed one byte per character: a password typed as UTF-8
// is turned back into those bytes first (characters past U+00FF keep their
// low eight bits, as the digest always did).
static std::string latin1_of(const char* utf8) {
    std::string out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    // Example: "é" arrives as C3 A9; the lead byte keeps 0x03, the follow-up adds 0x29, giving
    // 0xE9.
    while (*s) {
        unsigned cp = *s;
        int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (extra) cp &= (0x3F >> extra);
        ++s;
        for (int i = 0; i < extra && (*s & 0xC0) == 0x80; ++i, ++s) cp = (cp << 6) | (*s & 0x3F);
        out.push_back(static_cast<char>(cp & 0xFF));
    }
    return out;
}

std::string VLPassword_legacyDigest(std::string_view bytes) {
    unsigned char d[16];
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr) != 1 || n != 16) return std::string();
    return CVHex_lowerText(d, sizeof d);
}

int VLPassword_verify(const char* stored, const char* password) {
    if (!stored || !password) return 0;
    if (VLPassword_isLegacy(stored)) {
        std::string hex = VLPassword_legacyDigest(latin1_of(password));
        // strcasecmp accepts stored upper-case hex, though legacyDigest gives lower-case.
        return !hex.empty() && strcasecmp(hex.c_str(), stored) == 0;
    }
    size_t n = strlen(kPrefix);
    if (strncmp(stored, kPrefix, n) != 0) return 0;
    std::string rest(stored + n);
    size_t a = rest.find('$');
    size_t b = a == std::string::npos ? a : rest.find('$', a + 1);
    if (b == std::string::npos) return 0;
    char* end = nullptr;
    long iterations = strtol(rest.c_str(), &end, 10);
    // The count must fill everything before the first '$' and lie in 1..10000000: "100000$"
    // passes, "1e5$" and "0$" do not.
    if (end != rest.c_str() + a || iterations < 1 || iterations > 10000000) return 0;
    std::string salt, want, got;
    if (!unbase64(rest.substr(a + 1, b - a - 1), salt) || !unbase64(rest.substr(b + 1), want) || want.empty())
        return 0;
    // The derived length follows the stored hash; CRYPTO_memcmp takes the same time wherever the
    // bytes differ.
    if (!pbkdf2(password, salt, static_cast<int>(iterations), want.size(), got)) return 0;
    return CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}
