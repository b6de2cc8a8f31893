// URL parsing and resolution: the generic parser with and without a base,
// the site's link URLs (local and link tests, resource text), dot-segment
// removal, and the canonical form of request targets.
//
// Input: up to the first newline is the base (a page's URL), the rest is the
// reference resolved against it; the whole input is also tried as a request
// target.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "CVURL.h"
#include "VLURL.h"
#include "fuzz_support.h"

namespace {

bool is_dot_segment_free(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg == "." || seg == "..") return false;
        start = end + 1;
    }
    return true;
}

void generic(const std::string& baseText, const std::string& ref) {
    CVURL* base = CVURL_new();
    CVURL* url = CVURL_new();
    FUZZ_CHECK(base && url);
    std::string b = baseText;
    FUZZ_CHECK(CVURL_parse(base, b.data()) == 1);
    CVURL_setBase(url, base);
    std::string r = ref;
    FUZZ_CHECK(CVURL_parse(url, r.data()) == 1);
    // Backslashes are turned only before the query.
    size_t q = ref.find('?');
    if (q != std::string::npos) FUZZ_CHECK(r.compare(q, std::string::npos, ref, q) == 0);
    const std::string path = CVURL_path(url);
    // Other schemes ("mailto:", "about:") keep their text as it stands.
    const char* scheme = CVURL_scheme(url);
    const bool web = !*scheme || strcasecmp(scheme, "http:") == 0 || strcasecmp(scheme, "https:") == 0;
    if (web && !path.empty() && path[0] == '/') FUZZ_CHECK(is_dot_segment_free(path));
    (void)strlen(CVURL_fullText(url));
    (void)strlen(CVURL_query(url));
    (void)strlen(CVURL_fragment(url));
    (void)strlen(CVURL_authority(url));
    (void)url_inherit_base(url);

    // Parsing again into a used record starts from its preset parts.
    std::string again = ref;
    FUZZ_CHECK(CVURL_parse(url, again.data()) == 1);
    FUZZ_CHECK(path == CVURL_path(url));
    CVURL_delete(url);
    CVURL_delete(base);

    std::string dots = url_remove_dot_segments(ref);
    FUZZ_CHECK(dots.size() <= ref.size());
    if (!ref.empty() && ref[0] == '/') FUZZ_CHECK(is_dot_segment_free(dots));
}

void site_link(const std::string& baseText, const std::string& ref) {
    VLURL* base = VLURL_new();
    VLURL* url = VLURL_new();
    FUZZ_CHECK(base && url);
    FUZZ_CHECK(VLURL_reset(base) == base);
    std::string b = baseText;
    FUZZ_CHECK(VLURL_parse(base, b.data()) == 1);
    FUZZ_CHECK(VLURL_reset(url) == url);
    VLURL_setBase(url, base);
    std::string r = ref;
    FUZZ_CHECK(VLURL_parse(url, r.data()) == 1);
    const std::string composed = VLURL_composed(url);
    const char* tail = VLURL_composedTail(url);
    FUZZ_CHECK(composed.empty() ? *tail == '\0' : composed.substr(1) == tail);
    // The resource text never carries the fragment.
    FUZZ_CHECK(composed.find('#') == std::string::npos);
    (void)VLURL_isLocal(url);
    (void)VLURL_isLink(ref.c_str());
    (void)strlen(VLURL_queryText(url));
    (void)strlen(VLURL_fullText(url));
    VLURL_delete(url);
    VLURL_delete(base);
}

void request_target(const std::string& target) {
    std::string out;
    const char* reason = nullptr;
    if (!VLURL_canonicalTarget(target.data(), target.size(), &out, &reason)) {
        FUZZ_CHECK(reason != nullptr);
        return;
    }
    FUZZ_CHECK(!out.empty() && out[0] == '/');
    for (unsigned char c : out) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    std::string path = out.substr(0, out.find('?'));
    FUZZ_CHECK(path.find('\\') == std::string::npos);
    FUZZ_CHECK_WHY(is_dot_segment_free(path), "dot segment in a canonical request target");

    // The canonical form is a fixed point.
    std::string again;
    FUZZ_CHECK(VLURL_canonicalTarget(out.data(), out.size(), &again, nullptr) == 1);
    FUZZ_CHECK_WHY(again == out, "canonical request target is not a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_process();
    std::string input(reinterpret_cast<const char*>(data), size);
    request_target(input);

    // The parsers read NUL-terminated text.
    std::string text(input.c_str());
    size_t nl = text.find('\n');
    std::string baseText = nl == std::string::npos ? "http://shop.example/dir/page.htm" : text.substr(0, nl);
    std::string ref = nl == std::string::npos ? text : text.substr(nl + 1);
    generic(baseText, ref);
    site_link(baseText, ref);
    return 0;
}
