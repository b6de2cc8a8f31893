// URL work done for every request: decoding escapes, matching the configured
// entry-point and directory patterns, and the canonical form of a request
// target. Each engine routine runs beside a reference over the same inputs
// (a plain decoder, fnmatch(3), a bare copy) so the results read as ratios.
#include <fnmatch.h>

#include <cstring>
#include <string>
#include <vector>

#include "VLCommon.h"
#include "VLURL.h"
#include "bench_env.h"

namespace {

// ---- Decoding -------------------------------------------------------------

// Query and form texts as browsers send them: mostly plain, some escapes,
// blanks as "+".
const std::vector<std::string>& encodedTexts() {
    // The texts are built once, on the first call before any timed loop, and both decode
    // benchmarks share them so they see the same bytes. The last text keeps "%zz" and a trailing
    // "%" so that the edge paths run too.
    static const std::vector<std::string> texts = {
        "q=brass+fittings&sort=price&page=2&lang=en",
        "name=J%C3%B6rg+M%C3%BCller&email=joerg%40example.com&subject=order&message=Please+send+two+"
        "coils+of+rope+%2810+mm%29+and+a+brass+shackle.%0D%0AThanks%21&origin=contact",
        "path=%2Fshop%2Fcatalogue%2Frope%2Flist.html%3Fcat%3Dmarine%26page%3D3&ref=%23top",
        "token=4f2a9c1e7b3d8a6e5c0b1d2f3a4b5c6d&step=1&flag=on&empty=&x=%zz&y=100%",
    };
    return texts;
}

// The bytes of one iteration, summed over all texts. Multiplied by the iteration count, this gives
// the throughput that the library reports.
size_t totalBytes(const std::vector<std::string>& texts) {
    size_t n = 0;
    for (const std::string& t : texts) n += t.size();
    return n;
}

// The value of one hex digit in either letter case, or -1, which the decoder below treats as "not
// an escape".
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The textbook decoder: "%XX" and "+", nothing protected.
size_t plainDecode(char* text, size_t n) {
    // Decodes in place, and w never passes r because each step reads at least as many bytes as it
    // writes. Example: "a%41+b" with n 6 gives "aA b" and w 4. A "%" with fewer than two bytes
    // after it, as in "100%", or followed by a non-hex digit, as in "%zz", is copied unchanged.
    size_t w = 0;
    for (size_t r = 0; r < n;) {
        char c = text[r];
        if (c == '+') {
            text[w++] = ' ';
            ++r;
        } else if (c == '%' && r + 2 < n && hexDigit(text[r + 1]) >= 0 && hexDigit(text[r + 2]) >= 0) {
            text[w++] = static_cast<char>(hexDigit(text[r + 1]) * 16 + hexDigit(text[r + 2]));
            r += 3;
        } else {
            text[w++] = c;
            ++r;
        }
    }
    // w is at most n, and the caller's copy already holds a terminator at n, so this write stays
    // inside the copy.
    text[w] = '\0';
    return w;
}

template <typename Decode>
void runDecode(benchmark::State& state, Decode decode) {
    const auto& texts = encodedTexts();
    // 4096 bytes is room for each text above plus its terminator. Decoding writes into this buffer
    // and never into the shared strings.
    std::vector<char> work(4096);
    for (auto _ : state) {
        for (const std::string& t : texts) {
            // A fresh copy is made each pass, terminator included, since both decoders rewrite the
            // text in place and a second pass over decoded text would be different work. The
            // terminator also marks the end for url_decode, which is given no length.
            std::memcpy(work.data(), t.c_str(), t.size() + 1);
            benchmark::DoNotOptimize(decode(work.data(), t.size()));
            // Makes the writes into work observable, so the compiler cannot drop the decoding.
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes(texts)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void BM_UrlDecode(benchmark::State& state) {
    runDecode(state, [](char* text, size_t) { return url_decode(text); });
}
BENCHMARK(BM_UrlDecode);

void BM_UrlDecode_Reference(benchmark::State& state) {
    runDecode(state, [](char* text, size_t n) { return plainDecode(text, n); });
}
BENCHMARK(BM_UrlDecode_Reference);

// ---- Wildcard matching ----------------------------------------------------

struct Pair {
    const char* pattern;
    const char* text;
};

// Entry-point and directory patterns against request targets, matches and
// misses. No "#": the reference matcher has no digit wildcard.
const std::vector<Pair>& patternPairs() {
    // The reference runs fnmatch with no flags, so "*" also matches "/", as "*.gif" needs against
    // a six-level path, and the backslash makes the "?" after it a literal.
    static const std::vector<Pair> pairs = {
        {"/index.html", "/index.html"},
        {"/index.html", "/index.htm"},
        {"/shop/*.html", "/shop/catalogue/rope/marine/list.html"},
        {"/shop/*.html", "/shop/catalogue/rope/marine/list.htm"},
        {"/images/*", "/images/banner/2026/logo.png"},
        {"*.gif", "/a/b/c/d/e/f/spacer.gif"},
        {"/list.asp\\?page=1", "/list.asp?page=1"},
        {"/catalogue/item-???.html", "/catalogue/item-042.html"},
        {"/*/*/*/*.html", "/shop/catalogue/rope/list.html"},
        {"/search*", "/search?q=brass+fittings&sort=price"},
    };
    return pairs;
}

void BM_PatternMatch(benchmark::State& state) {
    const auto& pairs = patternPairs();
    for (auto _ : state)
        for (const Pair& p : pairs) benchmark::DoNotOptimize(pattern_match(p.pattern, p.text));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_PatternMatch);

void BM_PatternMatch_Reference(benchmark::State& state) {
    const auto& pairs = patternPairs();
    for (auto _ : state)
        for (const Pair& p : pairs) benchmark::DoNotOptimize(fnmatch(p.pattern, p.text, 0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_PatternMatch_Reference);

// ---- Canonical request targets --------------------------------------------

const std::vector<std::string>& requestTargets() {
    // The fourth target carries escapes and "." and ".." segments, and the last one is 210 bytes,
    // almost all of it query.
    static const std::vector<std::string> targets = {
        "/",
        "/index.html",
        "/shop/catalogue/rope/list.html?cat=marine&page=2&sort=price",
        "/shop/%7Euser/./catalogue/../rope/list%2Ehtml?q=brass%20fittings",
        "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/page.html",
        "/images/banner.png",
        "/search?q=" + std::string(200, 'x'),
    };
    return targets;
}

void BM_CanonicalTarget(benchmark::State& state) {
    const auto& targets = requestTargets();
    std::string out;
    for (auto _ : state) {
        for (const std::string& t : targets) {
            const char* reason = nullptr;
            benchmark::DoNotOptimize(VLURL_canonicalTarget(t.data(), t.size(), &out, &reason));
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes(targets)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * targets.size()));
}
BENCHMARK(BM_CanonicalTarget);

// The least any canonical form costs: find the query and copy the target.
void BM_CanonicalTarget_Reference(benchmark::State& state) {
    const auto& targets = requestTargets();
    // assign reuses this string's capacity, so after the first pass the copy needs no allocation.
    std::string out;
    for (auto _ : state) {
        for (const std::string& t : targets) {
            // Only the cost of the scan is kept; where the "?" falls is never used.
            const void* q = std::memchr(t.data(), '?', t.size());
            benchmark::DoNotOptimize(q);
            out.assign(t.data(), t.size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes(targets)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * targets.size()));
}
BENCHMARK(BM_CanonicalTarget_Reference);

}  // namespace

VL_BENCH_MAIN()
