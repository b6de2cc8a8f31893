/*
 * Implements the shared engine helpers declared in VLCommon.h: random identifiers and MD5-derived
 * names, a wildcard matcher, path builders, and decoders for URL escapes and HTML character
 * references. Each of the three name getters keeps its own lazily filled atomic slot, which
 * cached_key fills through generate_key. pattern_match turns a pattern into tokens once, then runs
 * them over the text as a set of live pattern positions: a 64-bit mask for short token lists, byte
 * arrays otherwise. url_decode_n is the one in-place decoder behind url_decode_string and
 * url_decode. VLCommon_referencesDecoded feeds NUL-free runs to decode_entities, which resolves
 * each reference through reference_at.
 */
#include "VLCommon.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "CVApp.h"
#include "CVBuffer.h"
#include "CVHex.h"
#include "CVLog.h"
#include "InstallLayout.h"
#include "VLProcess.h"
#include "VLRandom.h"

namespace {

const char* const kModule = "VLCommon";

// True only when the digest call succeeded and produced the full 16 bytes, so callers never print
// a short or unset digest.
bool md5(const char* text, unsigned char digest[16]) {
    unsigned int n = 0;
    return EVP_Digest(text, strlen(text), digest, &n, EVP_md5(), nullptr) == 1 && n == 16;
}

// The four 16-bit words that the key texts are printed from.
void key_words(const unsigned char d[16], unsigned w[4]) {
    // Each word is a byte pair read low byte first: w[0] is d[4] plus 256 times d[5], and so on
    // for the other three pairs; the remaining eight digest bytes are not used.
    w[0] = d[4] + 256u * d[5];
    w[1] = d[0] + 256u * d[1];
    w[2] = d[12] + 256u * d[13];
    w[3] = d[8] + 256u * d[9];
}

// A failed allocation is logged here, so callers only pass on the null.
char* copy_text(const char* text) {
    char* copy = strdup(text);
    if (!copy) CVLog_osError(__LINE__, ENOMEM, kModule, "copy", "allocation error");
    return copy;
}

// Computed on first use and kept; a failed computation is tried again on the
// next call.
const char* cached_key(std::atomic<char*>& slot, const char* word) {
    // The acquire load pairs with the release in the exchange below, so a thread that sees a
    // pointer also sees the finished text behind it.
    char* key = slot.load(std::memory_order_acquire);
    if (key) return key;
    char* made = generate_key(word);
    if (!made) return nullptr;
    // When two threads compute at once, only the first exchange stores its text; the loser frees
    // its own copy and returns the winner's, which the failed exchange has loaded into key.
    if (!slot.compare_exchange_strong(key, made, std::memory_order_acq_rel)) {
        free(made);
        return key;
    }
    return made;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digit's value 0 to 15 in either letter case, or -1, which every caller tests for before
// using the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---- Identifiers and digests ----

char* generate_id(int32_t /*counter*/) {
    // Identifiers guard forms, cookies and links, so they must not be
    // guessable from the clock or from earlier ones: take them from a
    // cryptographic generator.
    unsigned char bytes[8];
    // Anything but 1 from the generator counts as failure and yields no identifier at all, rather
    // than a weaker one.
    if (VLRandom_bytes(bytes, sizeof bytes) != 1) {
        CVLog_error(kModule, "generate_id", "random bytes failed");
        return nullptr;
    }
    char text[2 * sizeof bytes + 1];
    // 8 random bytes give 16 hex digits; the terminator is written separately because the hex
    // writer is given no room for one.
    CVHex_lower(bytes, sizeof bytes, text);
    text[2 * sizeof bytes] = '\0';
    return copy_text(text);
}

char* generate_key(const char* text) {
    if (!text) return nullptr;
    unsigned char d[16];
    if (!md5(text, d)) {
        CVLog_error(kModule, "generate_key", "digest failed");
        return nullptr;
    }
    unsigned w[4];
    key_words(d, w);
    char out[64];
    // Each word is at most four hex digits, so the text stays far below the 64 bytes of out.
    snprintf(out, sizeof out, "%x-%X_%x%X=", w[0], w[1], w[2], w[3]);
    return copy_text(out);
}

const char* VLCommon_formIDKey() {
    static std::atomic<char*> slot{nullptr};
    return cached_key(slot, VL_FORM_ID_WORD);
}

const char* VLCommon_cookieIDKey() {
    static std::atomic<char*> slot{nullptr};
    return cached_key(slot, VL_COOKIE_ID_WORD);
}

const char* VLCommon_resourceIDKey() {
    static std::atomic<char*> slot{nullptr};
    return cached_key(slot, VL_RESOURCE_ID_WORD);
}

// The same digest as generate_key, printed whole as 32 lowercase hex digits instead of as four
// words.
char* hashString(const char* text) {
    if (!text) return nullptr;
    unsigned char d[16];
    if (!md5(text, d)) {
        CVLog_error(kModule, "hashString", "digest failed");
        return nullptr;
    }
    char out[33];
    CVHex_lower(d, sizeof d, out);
    out[32] = '\0';
    return copy_text(out);
}

// Truncates time_t to 32 bits.
int32_t next_time_id() { return static_cast<int32_t>(time(nullptr) + 1); }

char* timestamp_text(char* buffer) {
    if (!buffer) return nullptr;
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) {
        buffer[0] = '\0';
        return buffer;
    }
    char text[80];
    // Four-digit years give exactly 14 digits; the wider scratch buffer keeps snprintf from
    // truncating, and only those 14 are copied into the caller's 15 bytes.
    snprintf(text, sizeof text, "%.4d%.2d%.2d%.2d%.2d%.2d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    memcpy(buffer, text, 14);
    buffer[14] = '\0';
    return buffer;
}

// ---- Matching ----

namespace {

// DIGIT_STAR is a "*" right after a "#", which matches only a run of digits; STAR matches any run.
enum TokenKind { LITERAL, ANY_ONE, DIGIT, STAR, DIGIT_STAR };

struct Token {
    TokenKind kind;
    // Only meaningful for LITERAL tokens; the wildcard kinds store 0.
    char c;
};

}  // namespace

namespace {

// Reads pattern into tokens (room for strlen(pattern) of them); the count.
size_t pattern_tokens(const char* pattern, Token* tokens) {
    // The token count never exceeds strlen(pattern): each character gives at most one token, an
    // escape pair gives one, and merged stars give none.
    size_t m = 0;
    bool afterDigit = false;  // the last token was "#" (or a digits-only run)
    for (const char* p = pattern; *p; ++p) {
        if (*p == '\\') {
            if (!p[1]) break;  // a lone trailing backslash escapes nothing
            // The escaped character becomes a literal even when it is a wildcard, so "\*" matches
            // only a "*" and "\?" is the only way to match the query mark outside a final star.
            tokens[m++] = {LITERAL, *++p};
            afterDigit = false;
        } else if (*p == '*') {
            // afterDigit is not cleared here, so "#**" still yields one DIGIT_STAR.
            TokenKind kind = afterDigit ? DIGIT_STAR : STAR;
            // Consecutive stars are one.
            if (m == 0 || tokens[m - 1].kind != kind) tokens[m++] = {kind, 0};
        } else if (*p == '?') {
            tokens[m++] = {ANY_ONE, 0};
            afterDigit = false;
        } else if (*p == '#') {
            tokens[m++] = {DIGIT, 0};
            afterDigit = true;
        } else {
            tokens[m++] = {LITERAL, *p};
            afterDigit = false;
        }
    }
    return m;
}

// Set simulation over pattern positions: linear in pattern times text, no
// backtracking blow-up whatever the pattern. cur and next hold m + 1 places.
int run_pattern(const Token* tokens, size_t m, const char* text, char* cur, char* next) {
    const bool trailingStar = m > 0 && tokens[m - 1].kind == STAR;
    // The query mark: wildcards do not match it (except a final "*").
    const char* mark = strchr(text, '?');
    // A star may match nothing, so a live star position also makes the position after it live; the
    // ascending loop carries this through a chain of stars in one pass.
    auto close = [&](char* set) {
        for (size_t i = 0; i < m; ++i)
            if (set[i] && (tokens[i].kind == STAR || tokens[i].kind == DIGIT_STAR)) set[i + 1] = 1;
    };
    // Before any text, only the start is live, plus whatever stars at the front allow to be
    // skipped.
    memset(cur, 0, m + 1);
    cur[0] = 1;
    close(cur);
    for (const char* t = text; *t; ++t) {
        const char c = *t;
        const bool isMark = (t == mark);
        memset(next, 0, m + 1);
        bool any = false;
        for (size_t i = 0; i < m; ++i) {
            if (!cur[i]) continue;
            const Token& tok = tokens[i];
            switch (tok.kind) {
            case LITERAL:
                // A consuming token moves its position forward by one; a star instead keeps its
                // own position live, matching one more character.
                if (c == tok.c) next[i + 1] = any = true;
                break;
            case ANY_ONE:
                if (!isMark) next[i + 1] = any = true;
                break;
            case DIGIT:
                if (is_digit(c)) next[i + 1] = any = true;
                break;
            case STAR:
                // Only the last token, when it is a STAR, may swallow the query mark; any other
                // wildcard fails there, so a path pattern cannot reach into the query.
                if (!isMark || (trailingStar && i == m - 1)) next[i] = any = true;
                break;
            case DIGIT_STAR:
                if (is_digit(c)) next[i] = any = true;
                break;
            }
        }
        // With no live position left no later character can revive one, so the rest of the text is
        // not read.
        if (!any) return 0;
        close(next);
        std::swap(cur, next);
    }
    // Place m is live only when the whole pattern has been consumed exactly at the end of the
    // text, which anchors both ends.
    return cur[m] ? 1 : 0;
}

// The same over a bit set, for patterns of fewer than 64 tokens: each text
// character costs as many steps as there are live pattern positions.
int run_pattern_bits(const Token* tokens, size_t m, const char* text) {
    // Bit i stands for pattern position i; with m below 64, bit m, the end of the pattern, also
    // fits.
    uint64_t stars = 0;  // positions that may be skipped (a star matches nothing)
    for (size_t i = 0; i < m; ++i)
        if (tokens[i].kind == STAR || tokens[i].kind == DIGIT_STAR) stars |= uint64_t{1} << i;
    auto close = [stars](uint64_t set) {
        // Each pass shifts live star bits one place; repeating until nothing new appears carries
        // the closure through any run of skippable positions. Example for "a*" after the text "a":
        // set 0b010 adds bit 2, giving 0b110.
        for (uint64_t more = (set & stars) << 1; (set | more) != set; more = (set & stars) << 1) set |= more;
        return set;
    };
    const bool trailingStar = m > 0 && tokens[m - 1].kind == STAR;
    const char* mark = strchr(text, '?');
    // Bit 0 is the start of the pattern; close adds the positions after leading stars.
    uint64_t cur = close(1);
    for (const char* t = text; *t; ++t) {
        const char c = *t;
        const bool isMark = (t == mark);
        uint64_t next = 0;
        for (uint64_t live = cur; live; live &= live - 1) {
            // The lowest live bit is taken and then cleared by live & live - 1, so the loop visits
            // only live positions.
            const size_t i = static_cast<size_t>(__builtin_ctzll(live));
            if (i == m) continue;  // the end of the pattern takes no more text
            const uint64_t here = uint64_t{1} << i;
            switch (tokens[i].kind) {
            case LITERAL:
                if (c == tokens[i].c) next |= here << 1;
                break;
            case ANY_ONE:
                if (!isMark) next |= here << 1;
                break;
            case DIGIT:
                if (is_digit(c)) next |= here << 1;
                break;
            case STAR:
                if (!isMark || (trailingStar && i == m - 1)) next |= here;
                break;
            case DIGIT_STAR:
                if (is_digit(c)) next |= here;
                break;
            }
        }
        if (!next) return 0;
        cur = close(next);
    }
    // Example "a*" against "ab": after "a" the set is 0b110, and "b" keeps bit 1 live, which close
    // widens again to 0b110, so bit 2 is set and the result is 1.
    return (cur >> m) & 1 ? 1 : 0;
}

}  // namespace

int pattern_match(const char* pattern, const char* text) {
    if (!pattern || !text) return 0;
    // A pattern without wildcards or escapes matches only itself.
    if (!pattern[strcspn(pattern, "\\*?#")]) return strcmp(pattern, text) == 0 ? 1 : 0;
    // Patterns come from the configuration and are short: their working
    // space lives on the stack, and only an unusually long one takes memory.
    constexpr size_t kInline = 256;
    const size_t n = strlen(pattern);
    // The token count is at most n, so up to 256 tokens and 257 places fit in the stack arrays.
    if (n <= kInline) {
        Token tokens[kInline];
        const size_t m = pattern_tokens(pattern, tokens);
        // Fewer than 64 tokens let the end position be one bit of the mask; longer lists use the
        // byte arrays.
        if (m < 64) return run_pattern_bits(tokens, m, text);
        char cur[kInline + 1], next[kInline + 1];
        return run_pattern(tokens, m, text, cur, next);
    }
    // A failed allocation for a long pattern counts as no match rather than an error.
    try {
        std::vector<Token> tokens(n);
        std::vector<char> cur(n + 1), next(n + 1);
        return run_pattern(tokens.data(), pattern_tokens(pattern, tokens.data()), text, cur.data(), next.data());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int matches_pattern(const char* text, const char* pattern) { return pattern_match(pattern, text); }

int matches_pattern_or_prefix(const char* text, const char* pattern) {
    if (!text || !pattern) return 0;
    // Directories hold paths: the query never decides whether a request
    // lies in one, for the pattern and the prefix alike.
    std::string path(text, strcspn(text, "?"));
    // The wildcard test gets the path without its query; that text lies before any "?", so no
    // query mark takes part.
    if (pattern_match(pattern, path.c_str())) return 1;
    size_t n = strlen(pattern);
    // An empty pattern covers no directory; otherwise the path must begin with every character of
    // the pattern.
    if (n == 0 || path.compare(0, n, pattern) != 0) return 0;
    // A directory covers what lies under it, not its namesakes ("/images"
    // covers "/images/a.gif", not "/imagesold/a.gif").
    return (pattern[n - 1] == '/' || path.size() == n || path[n] == '/') ? 1 : 0;
}

// ---- Paths ----

CVBuffer* buffer_with_prefix(const char* fileName) {
    if (!fileName) return nullptr;
    CVBuffer* b = CVBuffer_new();
    if (!b) return nullptr;
    // A missing program directory adds nothing, so the path starts at the instance or at "sbm/".
    // Example: directory "/opt/x", instance "B", file "f" give "/opt/x/B/sbm/f".
    const char* dir = CVApp_path(vl_app);
    const char* instance = CVApp_instance(vl_app);
    bool ok = CVBuffer_append(b, dir ? dir : "");
    if (ok && dir && *dir && dir[strlen(dir) - 1] != '/') ok = CVBuffer_append(b, "/");
    // The instance folder is left out both for an empty instance and for "VL" in any letter case.
    if (ok && instance && *instance && strcasecmp(instance, "VL") != 0)
        ok = CVBuffer_append(b, instance) && CVBuffer_append(b, "/");
    ok = ok && CVBuffer_append(b, "sbm/") && CVBuffer_append(b, fileName);
    // Any failed append discards the partly built buffer, so the caller gets a whole path or none.
    if (!ok) {
        CVBuffer_delete(b);
        return nullptr;
    }
    return b;
}

CVBuffer* page_file_path(CVBuffer* buffer, const char* folder, const char* file) {
    if (!buffer || !folder || !*folder || !file || !*file) return nullptr;
    // The file name may come from a request: it must name a file inside the
    // folder, never a path out of it.
    if (strchr(file, '/') || strchr(file, '\\') || strcmp(file, ".") == 0 || strcmp(file, "..") == 0)
        return nullptr;
    // The program directory's folder when it has one (-path may name a
    // folder with pages of its own), else the install folder's.
    std::string dir = CVApp_path(vl_app) ? CVApp_path(vl_app) : "";
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string sub(folder);
    for (char& c : sub)
        if (c == '\\') c = '/';
    struct stat st;
    // A missing entry, or one that is not a directory, sends the lookup to the install folder;
    // when that is empty too, the program directory stays.
    if (stat((dir + sub).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::string installed = InstallLayout_folder();
        if (!installed.empty()) dir = installed;
    }
    bool ok = CVBuffer_append(buffer, (dir + sub + "/").c_str()) && CVBuffer_append(buffer, file);
    // The buffer belongs to the caller and is not deleted here; after a failed second append it
    // may hold the folder part.
    if (!ok) return nullptr;
    return buffer;
}

// ---- Decoding ----

int url_decode_n(char* text, size_t* length) {
    if (!text || !length) return 0;
    const size_t n = *length;
    // r reads and w writes in the same array; w never passes r except by the one place the "|"
    // mark inserts, the room the existing comment below accounts for.
    size_t r = 0, w = 0;
    int result = 1;
    size_t nulAt = SIZE_MAX;  // where the "%" of the last escaped NUL went
    // The last written character decides protection: a "|" just written stops the next "+" or "%"
    // from being decoded, so "a|+b" stays as it is.
    auto previous = [&]() { return w > 0 ? text[w - 1] : '\0'; };
    while (r < n) {
        char c = text[r];
        if (c == '+' && previous() != '|') {
            text[w++] = ' ';
            ++r;
        } else if (c == '%' && previous() != '|' && r + 2 < n && hex_value(text[r + 1]) >= 0 &&
                   hex_value(text[r + 2]) >= 0) {
            // Example "%2B" gives "|+", and "%41" gives "A".
            int v = hex_value(text[r + 1]) * 16 + hex_value(text[r + 2]);
            if (v == 0) {
                // An escaped NUL stays visible and marks the text.
                result = 0;
                // Only the "%" is copied here; the "00" after it is copied on the next two passes
                // as plain characters, and nulAt keeps the check below from marking that "%00".
                nulAt = w;
                text[w++] = text[r++];
                continue;
            }
            // Two bytes replace three, so the added mark still fits behind the read position.
            if (v == '%' || v == '+') {
                text[w++] = '|';
                text[w++] = static_cast<char>(v);
            } else {
                text[w++] = static_cast<char>(v);
            }
            r += 3;
        } else {
            // Plain characters, and escapes that are not escapes, stay.
            text[w++] = c;
            ++r;
        }
        // A kept "%" that is no escape can become one with the characters
        // decoded after it ("%%341" gives "%41"); it is protected like a
        // decoded "%", so a second decoding changes nothing more. The escape
        // that made up one of the two digits left room for the mark.
        if (w >= 3 && text[w - 3] == '%' && hex_value(text[w - 2]) >= 0 && hex_value(text[w - 1]) >= 0 &&
            (w == 3 || text[w - 4] != '|') && w - 3 != nulAt) {
            // Moves the three characters one place right and puts "|" in front, so "%41" built
            // from "%%341" becomes "|%41".
            memmove(text + w - 2, text + w - 3, 3);
            text[w - 3] = '|';
            ++w;
        }
    }
    // Terminated only when the text shrank, because at full length the byte after it may not be
    // the caller's.
    if (w < n) text[w] = '\0';
    *length = w;
    return result;
}

std::string_view VLCommon_charsetParam(std::string_view t) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Every ";" starts a candidate parameter; the first named charset with an "=" wins, and others
    // are skipped.
    for (size_t semi = t.find(';'); semi != std::string_view::npos; semi = t.find(';', semi + 1)) {
        std::string_view p = t.substr(semi + 1);
        while (!p.empty() && blank(p.front())) p.remove_prefix(1);
        // "charset" plus at least one more character; a longer name such as "charsetx" fails the
        // "=" test below.
        if (p.size() < 8 || strncasecmp(p.data(), "charset", 7) != 0) continue;
        p.remove_prefix(7);
        while (!p.empty() && blank(p.front())) p.remove_prefix(1);
        if (p.empty() || p.front() != '=') continue;
        p.remove_prefix(1);
        while (!p.empty() && blank(p.front())) p.remove_prefix(1);
        // A quoted value runs to the next quote, or to the end when none closes it; blanks inside
        // the quotes are kept.
        if (!p.empty() && p.front() == '"') {
            p.remove_prefix(1);
            return p.substr(0, p.find('"'));
        }
        // An unquoted value ends at the next ";", without trailing blanks: "text/html; charset =
        // utf-8 ;x" gives "utf-8".
        p = p.substr(0, p.find(';'));
        while (!p.empty() && blank(p.back())) p.remove_suffix(1);
        return p;
    }
    return std::string_view();
}

bool VLCommon_isUTF8(const char* text, size_t length) {
    if (!text) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t n = length;
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        // Most second bytes may be any continuation byte; the narrowed ranges below rule out
        // overlong three- and four-byte forms (E0, F0), surrogates (ED) and values above U+10FFFF
        // (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) more = 1;
        else if (c == 0xE0) more = 2, lo = 0xA0;
        else if (c == 0xED) more = 2, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF) more = 2;
        else if (c == 0xF0) more = 3, lo = 0x90;
        else if (c == 0xF4) more = 3, hi = 0x8F;
        else if (c >= 0xF1 && c <= 0xF3) more = 3;
        else return false;
        // The whole sequence, lead byte at i and its continuation bytes, must lie inside the
        // length.
        if (i + more >= n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        // Continuation bytes after the second only need to be 0x80 to 0xBF.
        for (size_t k = 2; k <= more; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += more + 1;
    }
    return true;
}

int url_decode_string(std::string& text) {
    size_t n = text.size();
    int ok = url_decode_n(text.data(), &n);
    // Decoding only keeps or shrinks the length, apart from the marks that fit in the room left,
    // and NULs inside stay part of the string.
    text.resize(n);
    return ok;
}

char* url_decode(char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    // On "%00" the text is still decoded in place, but the caller gets none.
    return url_decode_n(text, &n) ? text : nullptr;
}

std::string VLCommon_referencesDecoded(std::string_view raw) {
    // A reference never holds a NUL: each run between NULs decodes alone.
    std::string text;
    text.reserve(raw.size());
    std::string run;
    while (true) {
        // decode_entities stops at a NUL, so each run is given to it separately in its own
        // NUL-terminated string.
        const size_t nul = raw.find('\0');
        run.assign(raw.substr(0, nul));
        decode_entities(run.data());
        // Decoding shortens the run in place, so c_str() appends only up to its new terminator.
        text.append(run.c_str());
        if (nul == std::string_view::npos) break;
        // The NUL that ended the run is put back, so the NULs stay where they were among the
        // decoded runs.
        text.push_back('\0');
        raw.remove_prefix(nul + 1);
    }
    return text;
}

std::string_view VLCommon_urlTrimmed(std::string_view v) {
    while (!v.empty() && VLCommon_urlEdgeByte(v.front())) v.remove_prefix(1);
    while (!v.empty() && VLCommon_urlEdgeByte(v.back())) v.remove_suffix(1);
    return v;
}

std::string VLCommon_percentDecoded(std::string_view s, bool plusIsBlank) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Unlike url_decode_n, no "|" protects anything and "%00" gives a real NUL byte; "%4" at
        // the end stays as sent.
        if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(plusIsBlank && c == '+' ? ' ' : c);
        }
    }
    return out;
}

namespace {

struct NamedRef {
    const char* name;
    unsigned code;
};

// Latin-1 names, from U+00A0 on, in code order.
const char* const kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
    "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Names outside Latin-1 that pages commonly use.
const NamedRef kOtherNames[] = {
    {"apos", 39},      {"OElig", 338},   {"oelig", 339},   {"Scaron", 352},  {"scaron", 353},
    {"Yuml", 376},     {"fnof", 402},    {"circ", 710},    {"tilde", 732},   {"ensp", 8194},
    {"emsp", 8195},    {"thinsp", 8201}, {"ndash", 8211},  {"mdash", 8212},  {"lsquo", 8216},
    {"rsquo", 8217},   {"sbquo", 8218},  {"ldquo", 8220},  {"rdquo", 8221},  {"bdquo", 8222},
    {"dagger", 8224},  {"Dagger", 8225}, {"bull", 8226},   {"hellip", 8230}, {"permil", 8240},
    {"lsaquo", 8249},  {"rsaquo", 8250}, {"euro", 8364},   {"trade", 8482}};

// The original four are also known in any letter case.
const NamedRef kBasicNames[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}};

// The basic four are tried first and in any case, so "&AMP;" gives "&"; the other names must match
// case exactly.
long named_code(const char* name, size_t n) {
    for (const NamedRef& r : kBasicNames)
        if (strlen(r.name) == n && strncasecmp(r.name, name, n) == 0) return r.code;
    for (const NamedRef& r : kOtherNames)
        if (strlen(r.name) == n && strncmp(r.name, name, n) == 0) return r.code;
    // A Latin-1 name's code is its place in the table plus 160, so "nbsp" at 0 gives 160.
    for (int i = 0; i < 96; ++i)
        if (strlen(kLatin1Names[i]) == n && strncmp(kLatin1Names[i], name, n) == 0) return 160 + i;
    return -1;
}

// Callers only pass codes up to U+10FFFF, which reference_at ensures, so four bytes always
// suffice.
size_t utf8_encode(unsigned long code, char out[4]) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// The code point of the reference that starts at s ("&..."), and the length
// of the whole reference, or -1 when s starts none that we decode.
long reference_at(const char* s, size_t* refLength) {
    // Starts after the "&"; a "&" at the end of the text meets the terminator and takes the name
    // branch, which rejects it.
    const char* p = s + 1;
    long code = -1;
    if (*p == '#') {
        ++p;
        bool hex = (*p == 'x' || *p == 'X');
        if (hex) ++p;
        const char* digits = p;
        unsigned long v = 0;
        for (;; ++p) {
            int d = hex ? hex_value(*p) : (is_digit(*p) ? *p - '0' : -1);
            if (d < 0) break;
            v = v * (hex ? 16 : 10) + d;
            // Stopping once the value passes U+10FFFF keeps a long digit run from overflowing.
            if (v > 0x10FFFF) return -1;
        }
        // At least one digit and a closing ";" are required: "&#65" and "&#x;" stay literal.
        if (p == digits || *p != ';') return -1;
        // A reference to NUL would end the C text early, and surrogates have no UTF-8 form.
        if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return -1;
        code = static_cast<long>(v);
    } else {
        const char* name = p;
        while (isalnum(static_cast<unsigned char>(*p))) ++p;
        // A name must begin with a letter and end with ";", so "Q&A;" is kept only when "A" is no
        // known name.
        if (p == name || *p != ';' || !isalpha(static_cast<unsigned char>(*name))) return -1;
        code = named_code(name, p - name);
        if (code < 0) return -1;
    }
    *refLength = (p + 1) - s;
    // The length counts from "&" through ";": "&#x41;" gives 65 and 6.
    return code;
}

}  // namespace

char* decode_entities(char* text) {
    if (!text) return nullptr;
    // Writing behind the read position is possible because every decoded reference gets shorter or
    // stays as long.
    char* w = text;
    for (const char* r = text; *r;) {
        if (*r == '&') {
            size_t refLength = 0;
            long code = reference_at(r, &refLength);
            if (code >= 0) {
                // Every reference is at least as long as its UTF-8 form.
                char bytes[4];
                size_t n = utf8_encode(static_cast<unsigned long>(code), bytes);
                memcpy(w, bytes, n);
                w += n;
                r += refLength;
                continue;
            }
        }
        *w++ = *r++;
    }
    *w = '\0';
    return text;
}

int hex_pair(const char* text) {
    if (!text) return 0;
    // One leading "%" is skipped, so "%4F" and "4F" both give 79.
    if (*text == '%') ++text;
    char two[3] = {0, 0, 0};
    // The second character is read only when the first is not the terminator; strtol then stops at
    // a non-hex one, so "4G" gives 4 and an empty text 0.
    two[0] = text[0];
    if (two[0]) two[1] = text[1];
    return static_cast<int>(strtol(two, nullptr, 16));
}

long number_after_dash(const char* text) {
    if (!text) return 0;
    // Only the first dash counts: "a-12-3" gives 12, and text after it that is no number gives 0.
    const char* dash = strchr(text, '-');
    return dash ? strtol(dash + 1, nullptr, 10) : 0;
}

const char* find_refresh_url(const char* text) {
    if (!text) return nullptr;
    // The uppercase form is searched for in the whole text first, so it wins even when a lowercase
    // one comes earlier.
    const char* at = strstr(text, "URL=");
    if (!at) at = strstr(text, "url=");
    return at ? at + 4 : nullptr;
}

int method_kind(const char* method) {
    static const char* const names[] = {"GET", "POST", "PUT", "HEAD", "TRACE", "OPTIONS"};
    if (!method) return METHOD_OTHER;
    // The codes follow the name order: GET at index 0 gives METHOD_GET, 1.
    for (int i = 0; i < 6; ++i)
        if (strcasecmp(method, names[i]) == 0) return i + 1;
    return METHOD_OTHER;
}

int has_query(const char* text) { return text && strchr(text, '?') ? 1 : 0; }

char* to_lower(char* text) {
    if (!text) return nullptr;
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

const char* bool_text(int flag) { return flag ? "True" : "False"; }

// The longest output, "&quot;" with its terminator, takes 7 of the 8 bytes.
char* html_escape_char(int c, char* out) {
    if (!out) return nullptr;
    unsigned char u = static_cast<unsigned char>(c);
    switch (u) {
    case '\t':
    case '\n':
    case '\r':
        snprintf(out, 8, "&#%d;", u);
        break;
    case '"':
        snprintf(out, 8, "&quot;");
        break;
    case '&':
        snprintf(out, 8, "&amp;");
        break;
    case '<':
        snprintf(out, 8, "&lt;");
        break;
    case '>':
        snprintf(out, 8, "&gt;");
        break;
    default:
        // Other control characters become a backslash and their decimal value, so 1 gives "\1";
        // bytes from 128 on are copied as they are.
        if (u < 32)
            snprintf(out, 8, "\\%d", u);
        else {
            out[0] = static_cast<char>(u);
            out[1] = '\0';
        }
    }
    return out;
}
