/*
 * Unit tests for URL parsing and link resolution, a dot-segment remover, and a canonicaliser for
 * raw request targets. The URLTest fixture writes a minimal properties file and installs a
 * properties record with a host name into the global vl_properties. It restores the earlier record
 * afterwards, so relative URLs take that host and are judged local against it. The
 * canonical-target tests cover both accepted rewrites and refusals. They also check that accepted
 * output stays the same after a second canonicalising pass and after URL parsing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CVURL.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLURL.h"
#include "vltest.h"

namespace {

// Installs a properties record with a host name for the test's lifetime.
class URLTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vltest::make_state_root("/tmp/vl_url_test.XXXXXX");
        ASSERT_FALSE(dir.empty());
        std::string file = dir + "/VLProperties.xml";
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("<?xml version=\"1.0\"?>\n<Veltra-properties></Veltra-properties>\n", f);
        fclose(f);

        // The global is saved before it is replaced, and in TearDown it is restored before props
        // is deleted, so it never points at a deleted record.
        saved = vl_properties;
        props = VLProperties_new(file.c_str());
        ASSERT_NE(props, nullptr);
        ASSERT_EQ(VLProperties_setHostName(props, "www.shop.test"), 1);
        vl_properties = props;
        base = VLURL_new();
        url = VLURL_new();
        ASSERT_NE(base, nullptr);
        ASSERT_NE(url, nullptr);
    }
    void TearDown() override {
        VLURL_delete(url);
        VLURL_delete(base);
        vl_properties = saved;
        VLProperties_delete(props);
        vltest::remove_tree(dir);
    }

    // Parses link against a page at baseText, the way the page learner does.
    void resolve(const char* baseText, const char* link) {
        // Both records are reset so that nothing from the last case survives. Parse may rewrite
        // its input in place, as the backslash test shows, so it is given a writable copy.
        ASSERT_NE(VLURL_reset(base), nullptr);
        std::string b(baseText);
        ASSERT_EQ(VLURL_parse(base, b.data()), 1);
        ASSERT_NE(VLURL_reset(url), nullptr);
        VLURL_setBase(url, base);
        std::string l(link);
        ASSERT_EQ(VLURL_parse(url, l.data()), 1);
    }

    std::string dir;
    VLProperties* saved = nullptr;
    VLProperties* props = nullptr;
    VLURL* base = nullptr;
    VLURL* url = nullptr;
};

TEST_F(URLTest, RelativeLinksResolveAgainstPage) {
    struct Case {
        const char* base;
        const char* link;
        const char* resource;  // path and query
        const char* fragment;
    };
    // Trace: "../../../d.htm" from /a/b/ climbs past the root and stops there, giving /d.htm. A
    // fragment may contain '?' without starting a query. "http:c.htm", with the same scheme and no
    // authority, is treated as relative.
    const std::vector<Case> cases = {
        {"/a/b/c.htm", "d.htm", "/a/b/d.htm", ""},
        {"/a/b/c.htm", "../d.htm", "/a/d.htm", ""},
        {"/a/b/c.htm", "../../../d.htm", "/d.htm", ""},
        {"/a/b/c.htm", "./d.htm", "/a/b/d.htm", ""},
        {"/a/b/c.htm", "/x/y.htm", "/x/y.htm", ""},
        {"/a/b/c.htm", "x/./y/../z.htm", "/a/b/x/z.htm", ""},
        {"/a/b/c.htm", "/p/q/../../r.htm", "/r.htm", ""},
        {"/a/b/c.htm", "..", "/a/", ""},
        // A query alone keeps the page's path, as browsers request it.
        {"/shop/list.htm", "?page=2", "/shop/list.htm?page=2", ""},
        // A fragment alone or nothing at all names the page itself.
        {"/shop/list.htm?page=2", "#top", "/shop/list.htm?page=2", "#top"},
        {"/shop/list.htm?page=2", "", "/shop/list.htm?page=2", ""},
        {"/a/b.htm", "c.htm#f?x", "/a/c.htm", "#f?x"},
        // A URL inside the query is not a scheme.
        {"/a/b.htm", "go.htm?to=http://x/y", "/a/go.htm?to=http://x/y", ""},
        {"/a/b.htm", "http:c.htm", "/a/c.htm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.link);
        resolve(c.base, c.link);
        EXPECT_STREQ(VLURL_composed(url), c.resource);
        EXPECT_STREQ(VLURL_fragment(url), c.fragment);
        // Every resolved relative link inherits the configured host and counts as local.
        EXPECT_STREQ(VLURL_host(url), "www.shop.test");
        EXPECT_EQ(VLURL_isLocal(url), 1);
    }
}

TEST_F(URLTest, AbsoluteLinksSplitIntoParts) {
    struct Case {
        const char* link;
        const char* host;
        const char* port;
        const char* authority;
        const char* path;
        const char* query;
        const char* fragment;
        int local;
    };
    const std::vector<Case> cases = {
        {"http://other:81/p?q#f", "other", "81", "other:81", "/p", "?q", "#f", 0},
        {"http://h?x", "h", "", "h", "/", "?x", "", 0},
        {"http://h#f", "h", "", "h", "/", "", "#f", 0},
        {"HTTP://WWW.Shop.Test/a", "WWW.Shop.Test", "", "WWW.Shop.Test", "/a", "", "", 1},
        {"http://www.shop.test:x@evil.test/p", "evil.test", "", "www.shop.test:x@evil.test", "/p", "", "", 0},
        {"http://[::1]:8080/v6", "[::1]", "8080", "[::1]:8080", "/v6", "", "", 0},
        {"https://www.shop.test/a/./b/../c", "www.shop.test", "", "www.shop.test", "/a/c", "", "", 1},
        {"//cdn/x.js", "cdn", "", "cdn", "/x.js", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        resolve("/page.htm", c.link);
        EXPECT_STREQ(VLURL_host(url), c.host);
        EXPECT_STREQ(VLURL_portText(url), c.port);
        EXPECT_STREQ(VLURL_authority(url), c.authority);
        EXPECT_STREQ(VLURL_path(url), c.path);
        EXPECT_STREQ(VLURL_query(url), c.query);
        EXPECT_STREQ(VLURL_fragment(url), c.fragment);
        EXPECT_EQ(VLURL_isLocal(url), c.local);
    }
    resolve("/page.htm", "//cdn/x.js");
    // A scheme-relative link is given "http:".
    EXPECT_STREQ(VLURL_scheme(url), "http:");
    EXPECT_STREQ(VLURL_fullText(url), "http://cdn/x.js");
}

TEST_F(URLTest, OtherSchemesAreNotLocal) {
    // mailto has no authority, so the host is empty even though the address contains the
    // configured name.
    resolve("/a/page.htm", "mailto:someone@www.shop.test");
    EXPECT_STREQ(VLURL_host(url), "");
    EXPECT_EQ(VLURL_isLocal(url), 0);
    resolve("/a/page.htm", "about:blank");
    EXPECT_EQ(VLURL_isLocal(url), 0);
    // A non-http URL keeps its text as written.
    EXPECT_STREQ(VLURL_fullText(url), "about:blank");
}

TEST_F(URLTest, DefaultsAndInheritedAuthority) {
    std::string text = "/a.htm";
    // With no base, a bare path takes the http scheme and the configured host.
    ASSERT_EQ(VLURL_parse(url, text.data()), 1);
    EXPECT_STREQ(VLURL_fullText(url), "http://www.shop.test/a.htm");

    // The page's port travels with its host.
    resolve("http://shop:81/a/b.htm", "c.htm?x=1");
    // The relative link takes the page's port along with its host. queryText drops the '?' and
    // composedTail drops the leading '/'.
    EXPECT_STREQ(VLURL_authority(url), "shop:81");
    EXPECT_STREQ(VLURL_fullText(url), "http://shop:81/a/c.htm?x=1");
    EXPECT_STREQ(VLURL_queryText(url), "x=1");
    EXPECT_STREQ(VLURL_composedTail(url), "a/c.htm?x=1");

    // Reset drops everything the last parse set.
    ASSERT_EQ(VLURL_reset(url), url);
    EXPECT_EQ(VLURL_base(url), nullptr);
    EXPECT_STREQ(VLURL_composed(url), "");
    EXPECT_STREQ(VLURL_query(url), "");
    // After reset the host reads as the configured one again.
    EXPECT_STREQ(VLURL_host(url), "www.shop.test");
}

TEST_F(URLTest, BackslashesBecomeSlashesBeforeTheQuery) {
    ASSERT_NE(VLURL_reset(base), nullptr);
    std::string b = "/dir/page.htm";
    ASSERT_EQ(VLURL_parse(base, b.data()), 1);
    VLURL_setBase(url, base);
    char link[] = "a\\b.htm?v=c\\d";
    ASSERT_EQ(VLURL_parse(url, link), 1);
    // The caller's buffer itself is rewritten; backslashes after '?' are kept.
    EXPECT_STREQ(link, "a/b.htm?v=c\\d");
    EXPECT_STREQ(VLURL_composed(url), "/dir/a/b.htm?v=c\\d");
}

TEST_F(URLTest, WithoutHostNameLinksStayLocal) {
    // With no properties record there is no host, and a URL with no host counts as local.
    vl_properties = nullptr;
    ASSERT_NE(VLURL_reset(url), nullptr);
    std::string text = "/a.htm";
    ASSERT_EQ(VLURL_parse(url, text.data()), 1);
    EXPECT_STREQ(VLURL_host(url), "");
    EXPECT_EQ(VLURL_isLocal(url), 1);
}

TEST(URLLinks, IsLink) {
    // Scheme checks ignore case. A fragment-only reference is not a link, and null gives 0.
    EXPECT_EQ(VLURL_isLink("JavaScript:void(0)"), 0);
    EXPECT_EQ(VLURL_isLink("mailto:a@b"), 0);
    EXPECT_EQ(VLURL_isLink("CLSID:1234"), 0);
    EXPECT_EQ(VLURL_isLink("#top"), 0);
    EXPECT_EQ(VLURL_isLink("page.htm"), 1);
    EXPECT_EQ(VLURL_isLink(nullptr), 0);
}

TEST(URLLinks, MissingRecordsReadEmpty) {
    // Null records read as empty strings, not null pointers.
    EXPECT_STREQ(VLURL_path(nullptr), "");
    EXPECT_STREQ(CVURL_fullText(nullptr), "");
    EXPECT_EQ(VLURL_isLocal(nullptr), 0);
    EXPECT_EQ(VLURL_parse(nullptr, nullptr), 0);
    CVURL* u = CVURL_new();
    ASSERT_NE(u, nullptr);
    // setScheme appends ':', and with no port the authority is just the host.
    EXPECT_STREQ(CVURL_setScheme(u, "https"), "https:");
    EXPECT_STREQ(CVURL_setHost(u, "h"), "h");
    EXPECT_STREQ(CVURL_authority(u), "h");
    CVURL_delete(u);
}

TEST(URLDotSegments, RemovesDotSegments) {
    // Trace "/a/b/c/./../../g": "." is dropped, and each ".." removes c and then b, giving "/a/g".
    // In "/a//../b", ".." removes the empty segment between the slashes. "..b" is an ordinary
    // name.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/a/b/c/./../../g", "/a/g"}, {"/..", "/"},       {"/a/..", "/"},       {"/a/.", "/a/"},
        {"/./a", "/a"},               {"/a/../../b", "/b"}, {"/a//../b", "/a/b"}, {"/a/..b/c", "/a/..b/c"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(url_remove_dot_segments(in), out) << in;
}

// ---- Canonical request targets ----

struct Canon {
    std::string target;
    // A null result means the target must be refused.
    const char* result;  // none: refused
};

TEST(CanonicalTarget, NormalisesOrRefuses) {
    // "%2e%2e" decodes to ".." before dot segments are removed. Unreserved escapes such as %41 and
    // %7e are decoded, while others are kept with upper-case hex. The query is left as written,
    // even "%zz". Refused: encoded or literal slash and backslash tricks, NUL, control bytes, bad
    // or cut-off escapes, a fragment, a relative target and the empty string.
    const std::vector<Canon> cases = {
        {"/a/b.htm", "/a/b.htm"},
        {"/images/../admin.asp", "/admin.asp"},
        {"/images/%2e%2e/admin.asp", "/admin.asp"},
        {"/images/%2E./admin.asp", "/admin.asp"},
        {"/public.htm&x;/../admin.asp", "/admin.asp"},
        {"/%41b%7e%2D", "/Ab~-"},
        {"/caf%c3%a9", "/caf%C3%A9"},
        {"/a%3f?x=%2e%2e/../%zz", "/a%3F?x=%2e%2e/../%zz"},
        {"/a/./b/../../c?", "/c?"},
        {"/..", "/"},
        {"/a%2fb", nullptr},
        {"/a%5Cb", nullptr},
        {"/a\\..\\admin.asp", nullptr},
        {"/a%00b", nullptr},
        {std::string("/a\0b", 4), nullptr},
        {"/a\tb", nullptr},
        {"/a?x=\x7f", nullptr},
        {"/a%zz", nullptr},
        {"/a%4", nullptr},
        {"/a%%32%65%%32%65/x", nullptr},
        {"/a#/../b", nullptr},
        {"a/b", nullptr},
        {"", nullptr},
    };
    for (const Canon& c : cases) {
        SCOPED_TRACE(c.target);
        // The sentinel proves that a refusal leaves the output untouched.
        std::string out = "unchanged";
        const char* reason = nullptr;
        // Pointer and length are passed, so the embedded NUL case really reaches the function.
        int ok = VLURL_canonicalTarget(c.target.data(), c.target.size(), &out, &reason);
        if (c.result) {
            ASSERT_EQ(ok, 1) << reason;
            EXPECT_EQ(out, c.result);
            // Canonical text is a fixed point.
            std::string again;
            // A null reason pointer is accepted when the caller does not need the text.
            ASSERT_EQ(VLURL_canonicalTarget(out.data(), out.size(), &again, nullptr), 1);
            EXPECT_EQ(again, out);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_NE(reason, nullptr);
            EXPECT_EQ(out, "unchanged");
        }
    }
}

// Paths that a server decoding twice, dropping ";" parameters, or reading
// overlong UTF-8 would resolve outside what the checks saw.
TEST(CanonicalTarget, RefusesWhatOtherServersReadAsDotSegments) {
    // "%252e" decodes once to "%2e" and is refused, while "%2525b" and "50%25off" pass unchanged.
    // A "." or ".." followed by ';', or by an encoded ';', is refused, but ordinary ';' parameters
    // stay. Overlong forms, surrogates, code points above U+10FFFF and cut-off UTF-8 are refused,
    // and valid sequences are upper-cased. The query is not checked.
    const std::vector<Canon> cases = {
        {"/static/%252e%252e/secret.html", nullptr},
        {"/static/%252E./secret.html", nullptr},
        {"/static/%252e/x", nullptr},
        {"/a%252fb", nullptr},
        {"/a%255Cb", nullptr},
        {"/a%2500b", nullptr},
        {"/images/..;/admin.asp", nullptr},
        {"/images/.;x/admin.asp", nullptr},
        {"/images/..;jsessionid=1", nullptr},
        {"/images/..%3bx/admin.asp", nullptr},
        {"/images/%c0%ae%c0%ae/admin.asp", nullptr},
        {"/a%c0%af", nullptr},
        {"/a%e0%80%ae", nullptr},
        {"/a%ed%a0%80", nullptr},
        {"/a%f4%90%80%80", nullptr},
        {"/a%c3", nullptr},
        {"/a%25c0%25ae", nullptr},
        {"/a%2525b", "/a%2525b"},
        {"/50%25off", "/50%25off"},
        {"/a;b=1/c", "/a;b=1/c"},
        {"/x/..a/.b;c", "/x/..a/.b;c"},
        {"/caf%c3%a9/%f0%9f%98%80", "/caf%C3%A9/%F0%9F%98%80"},
        {"/images/a.gif?x=..;/%c0%ae", "/images/a.gif?x=..;/%c0%ae"},
    };
    for (const Canon& c : cases) {
        SCOPED_TRACE(c.target);
        std::string out;
        const char* reason = nullptr;
        int ok = VLURL_canonicalTarget(c.target.data(), c.target.size(), &out, &reason);
        EXPECT_EQ(ok, c.result ? 1 : 0) << (reason ? reason : "");
        // Output is compared only for expected successes that succeeded, so a wrong refusal is
        // reported once.
        if (c.result && ok) {
            EXPECT_EQ(out, c.result);
        }
    }
}

TEST_F(URLTest, CanonicalTargetParsesToItself) {
    // The pipeline checks and forwards the same text: parsing it as a URL
    // must not change it any further.
    std::string out;
    // The path "/shop/%2e/x/../list.htm" becomes "/shop/list.htm". The backslash sits after '?',
    // so neither canonicalising nor parsing touches it.
    const char raw[] = "/shop/%2e/x/../list.htm?p=a\\b";
    ASSERT_EQ(VLURL_canonicalTarget(raw, sizeof raw - 1, &out, nullptr), 1);
    // The copy protects out, because parse may rewrite its buffer.
    std::string text = out;
    ASSERT_EQ(VLURL_parse(url, text.data()), 1);
    EXPECT_EQ(out, VLURL_composed(url));
}

}  // namespace
