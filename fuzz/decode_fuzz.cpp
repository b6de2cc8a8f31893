// The text decoders and the wildcard matcher: URL escapes (counted, string
// and text forms), HTML character references, and the entry-point and
// unprotected-directory patterns.
//
// Input: the whole input is one text for the decoders; for the matchers it
// splits at its first newline into pattern and text.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VLCommon.h"
#include "fuzz_support.h"

namespace {

bool has_any(const std::string& s, const char* chars) { return s.find_first_of(chars) != std::string::npos; }

void url_decoders(const std::string& input) {
    // Counted form, in a buffer of exactly the input's size.
    std::unique_ptr<char[]> buf(new char[input.size()]);
    memcpy(buf.get(), input.data(), input.size());
    size_t n = input.size();
    int ok = url_decode_n(buf.get(), &n);
    FUZZ_CHECK(n <= input.size());
    std::string once(buf.get(), n);

    // The string form gives the same.
    std::string s = input;
    FUZZ_CHECK(url_decode_string(s) == ok);
    FUZZ_CHECK(s == once);

    // Decoding twice changes nothing more.
    std::string twice = once;
    int ok2 = url_decode_string(twice);
    FUZZ_CHECK_WHY(twice == once, "a second URL decoding changed the text");
    FUZZ_CHECK_WHY(ok2 == ok, "a second URL decoding changed the result");

    // The text form stops at the first NUL and agrees on what it reads.
    std::string text(input.c_str());
    std::vector<char> z(text.begin(), text.end());
    z.push_back('\0');
    size_t tn = text.size();
    std::string t = text;
    int tok = url_decode_n(t.data(), &tn);
    char* r = url_decode(z.data());
    FUZZ_CHECK((r != nullptr) == (tok == 1));
    FUZZ_CHECK(std::string(z.data()) == std::string(t.data(), tn).c_str());
}

void entity_decoder(const std::string& input) {
    std::string text(input.c_str());
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    char* r = decode_entities(buf.data());
    FUZZ_CHECK(r == buf.data());
    FUZZ_CHECK(strlen(r) <= text.size());
    // Text without a reference mark is left as it is.
    if (text.find('&') == std::string::npos) FUZZ_CHECK(text == r);
}

void matchers(const std::string& input) {
    size_t nl = input.find('\n');
    std::string pattern(input.substr(0, nl).c_str());
    std::string text(nl == std::string::npos ? "" : input.substr(nl + 1).c_str());

    int m = pattern_match(pattern.c_str(), text.c_str());
    FUZZ_CHECK(m == 0 || m == 1);
    FUZZ_CHECK(matches_pattern(text.c_str(), pattern.c_str()) == m);
    // A pattern without wildcards matches only itself.
    if (!has_any(pattern, "*?#\\")) FUZZ_CHECK(m == (pattern == text ? 1 : 0));
    // A lone "*" matches everything.
    FUZZ_CHECK(pattern_match("*", text.c_str()) == 1);
    // A text matches its own escaped form.
    std::string escaped;
    for (char c : text) {
        if (strchr("*?#\\", c)) escaped += '\\';
        escaped += c;
    }
    FUZZ_CHECK(pattern_match(escaped.c_str(), text.c_str()) == 1);

    int p = matches_pattern_or_prefix(text.c_str(), pattern.c_str());
    FUZZ_CHECK(p == 0 || p == 1);
    // Directories hold paths: the query never decides.
    std::string path = text.substr(0, text.find('?'));
    FUZZ_CHECK(matches_pattern_or_prefix(path.c_str(), pattern.c_str()) == p);
    if (m && path == text) FUZZ_CHECK(p == 1);

    (void)hex_pair(text.c_str());
    (void)number_after_dash(text.c_str());
    (void)find_refresh_url(text.c_str());
    (void)method_kind(pattern.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_process();
    std::string input(reinterpret_cast<const char*>(data), size);
    url_decoders(input);
    entity_decoder(input);
    matchers(input);
    return 0;
}
