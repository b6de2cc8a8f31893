// Learned cookies: how Set-Cookie texts are read, how the store merges and
// expires sets, and how the Cookie lines browsers send are checked and
// forwarded in every mode.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CVApp.h"
#include "HTTPClient.h"
#include "HTTPCookie.h"
#include "HTTPCookieData.h"
#include "HTTPCookieTree.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "VLAlertLog.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStats.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

// A set with the given ID and Set-Cookie header lines.
HTTPCookie* make_set(const char* id, const std::vector<const char*>& lines, int64_t created = 1000) {
    // The caller owns the returned set and must HTTPCookie_delete it; every line must be accepted
    // with 0.
    HTTPCookie* set = HTTPCookie_new();
    EXPECT_NE(set, nullptr);
    HTTPCookie_setID(set, id);
    HTTPCookie_setCreated(set, created);
    for (const char* line : lines) EXPECT_EQ(HTTPCookie_add_set_cookie(set, line), 0);
    return set;
}

// Returns the i-th parsed field, or null past the end, so callers can ASSERT_NE instead of
// indexing out of range; the set keeps ownership of the field.
const HTTPCookieField* field(const HTTPCookie* set, size_t i) {
    return i < set->fields.items.size() ? set->fields.items[i].get() : nullptr;
}

// Null becomes "(none)" so that an absent attribute and an empty one can be told apart in the
// table.
std::string text(const char* t) { return t ? t : "(none)"; }

TEST(SetCookie, TextsAreReadAsBrowsersReadThem) {
    // The table shows that only the first '=' splits name from value, that blanks around names,
    // values and attributes are trimmed, that a text without '=' gives an empty name with the
    // whole text as value, and that expires keeps the date without its trailing "GMT".
    struct Case {
        const char* text;
        const char* name;
        const char* value;
        const char* path;
        const char* domain;
        const char* expires;
        // -1 when the secure attribute was given and 0 otherwise, so true is -1 here, not 1.
        int secure;
        // 1 for texts without the Set-Cookie header name, which count as set by the page.
        int pageSet;
    } cases[] = {
        {"Set-Cookie: id=7; path=/; secure", "id", "7", "/", "(none)", "", -1, 0},
        // The header name in any case, with or without blanks after the colon.
        {"set-cookie:id=7", "id", "7", "(none)", "(none)", "", 0, 0},
        {"SET-COOKIE :  id=7", "id", "7", "(none)", "(none)", "", 0, 0},
        // Attributes other than path, domain, expires and secure change nothing.
        {"Set-Cookie: sid=abc; HttpOnly; Max-Age=60; SameSite=Lax; Domain=shop.example",
         "sid", "abc", "(none)", "shop.example", "", 0, 0},
        {"Set-Cookie: a=b=d", "a", "b=d", "(none)", "(none)", "", 0, 0},
        {"Set-Cookie:  a = b ; Path = /x ", "a", "b", "/x", "(none)", "", 0, 0},
        {"Set-Cookie: a=\"quoted\"", "a", "\"quoted\"", "(none)", "(none)", "", 0, 0},
        {"Set-Cookie: x", "", "x", "(none)", "(none)", "", 0, 0},
        {"Set-Cookie: a=1; expires=Wednesday, 09-Jun-2038 10:18:14 GMT", "a", "1", "(none)", "(none)",
         "Wednesday, 09-Jun-2038 10:18:14", 0, 0},
        // Texts without the header name were set by the page.
        {"a=b", "a", "b", "(none)", "(none)", "", 0, 1},
        {"Set-Cookiex: a=b", "Set-Cookiex: a", "b", "(none)", "(none)", "", 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // Each case parses into a fresh set, deleted at the end of the loop.
        HTTPCookie* set = make_set("s", {k.text});
        const HTTPCookieField* f = field(set, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(text(HTTPCookieField_name(f)), k.name);
        EXPECT_EQ(text(HTTPCookieField_value(f)), k.value);
        EXPECT_EQ(text(HTTPCookieField_path(f)), k.path);
        EXPECT_EQ(text(HTTPCookieField_domain(f)), k.domain);
        EXPECT_EQ(text(HTTPCookieField_expires(f)), k.expires);
        EXPECT_EQ(HTTPCookieField_secure(f), k.secure);
        EXPECT_EQ(HTTPCookieField_pageSet(f), k.pageSet);
        HTTPCookie_delete(set);
    }
}

class CookieStore : public ::testing::Test {
protected:
    // Every test starts from a freshly initialised store and closes it again in TearDown.
    void SetUp() override { ASSERT_EQ(HTTPCookieTree_init(), 0); }
    void TearDown() override { HTTPCookieTree_fini(); }
};

TEST_F(CookieStore, ALaterCookieOfTheSameNameReplacesEveryMember) {
    HTTPCookie* set = make_set("s1", {"Set-Cookie: a=b; path=/; secure"});
    // The store keeps a copy of its own: set is deleted further down and the store still answers
    // for "s1".
    ASSERT_EQ(HTTPCookieTree_insert(set), 0);
    // The later a=c carries no attributes and replaces the earlier a whole, so its path and secure
    // are gone rather than merged.
    ASSERT_EQ(HTTPCookie_add_set_cookie(set, "Set-Cookie: a=c"), 0);
    ASSERT_EQ(HTTPCookieTree_update(set), 0);
    // A new name is added as a further field after the replaced one.
    ASSERT_EQ(HTTPCookie_add_set_cookie(set, "Set-Cookie: z=1"), 0);
    ASSERT_EQ(HTTPCookieTree_update(set), 0);
    HTTPCookie_delete(set);

    // find hands back a copy that the caller must delete.
    HTTPCookie* got = HTTPCookieTree_find("s1");
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->fields.items.size(), 2u);
    EXPECT_STREQ(HTTPCookieField_value(field(got, 0)), "c");
    EXPECT_EQ(HTTPCookieField_path(field(got, 0)), nullptr);
    EXPECT_EQ(HTTPCookieField_secure(field(got, 0)), 0);
    EXPECT_STREQ(HTTPCookieField_name(field(got, 1)), "z");
    HTTPCookie_delete(got);

    // A set stored again under its identifier replaces the old one.
    HTTPCookie* again = make_set("s1", {"Set-Cookie: q=9"});
    // Inserting under an ID already stored replaces that set instead of adding a second one.
    ASSERT_EQ(HTTPCookieTree_insert(again), 0);
    EXPECT_EQ(HTTPCookieTree_count(), 1);
    got = HTTPCookieTree_find("s1");
    ASSERT_EQ(got->fields.items.size(), 1u);
    EXPECT_STREQ(HTTPCookieField_name(field(got, 0)), "q");
    HTTPCookie_delete(got);
    // An update of a set that expired meanwhile stores it whole again.
    EXPECT_EQ(HTTPCookieTree_remove(again), 1);
    EXPECT_EQ(HTTPCookieTree_remove(again), 0);
    // update on a set that is no longer stored puts it back whole, so the count returns to 1.
    EXPECT_EQ(HTTPCookieTree_update(again), 0);
    EXPECT_EQ(HTTPCookieTree_count(), 1);
    HTTPCookie_delete(again);
    EXPECT_EQ(HTTPCookieTree_find("nope"), nullptr);
}

TEST_F(CookieStore, ExpiryDropsOldSetsButNotSetsFromAClockSetBack) {
    const int64_t now = 1'000'000;
    struct {
        const char* id;
        int64_t created;
        bool kept;
    } sets[] = {{"a", now - 25 * 3600, false}, {"b", now - 23 * 3600, true}, {"c", now + 60, true}, {"d", now, true}};
    for (auto& s : sets) {
        HTTPCookie* set = make_set(s.id, {"Set-Cookie: k=v"}, s.created);
        ASSERT_EQ(HTTPCookieTree_insert(set), 0);
        HTTPCookie_delete(set);
    }
    // Static, so the lambda can use it without a capture.
    static std::vector<std::string> removed;
    removed.clear();
    // With a 24-hour limit only a is past it; expire reports each removed set to the callback and
    // returns how many it removed, and c, created after now, is kept.
    EXPECT_EQ(HTTPCookieTree_expire(now, 24 * 3600, [](const HTTPCookie* s) { removed.push_back(s->ID); }), 1);
    EXPECT_EQ(removed, (std::vector<std::string>{"a"}));
    EXPECT_EQ(HTTPCookieTree_count(), 3);
    for (const char* kept : {"b", "c", "d"}) {
        HTTPCookie* set = HTTPCookieTree_find(kept);
        EXPECT_NE(set, nullptr) << kept;
        HTTPCookie_delete(set);
    }
}

// ---- The file ----

class CookieFile : public vltest::LoggedRootTest {
protected:
    CookieFile() : LoggedRootTest("/tmp/vl-sbmc-XXXXXX") {}
    CVApp* app = nullptr;
    fs::path file;

    void SetUp() override {
        LoggedRootTest::SetUp();
        if (HasFatalFailure()) return;
        fs::path props = dir / "VLProperties.xml";
        // Writes a properties file without entries.
        std::ofstream(props) << "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">\n</Veltra-properties>\n";
        vl_properties = VLProperties_new(props.c_str());
        ASSERT_NE(vl_properties, nullptr);
        app = CVApp_new();
        // argv[0] lies under dir/bin, so the store's file lands in dir/bin/sbm.
        ASSERT_EQ(CVApp_parseArgv0(app, (dir / "bin" / "vl").c_str()), 1);
        vl_app = app;
        // The file the store reads on init and writes on fini.
        file = dir / "bin" / "sbm" / "sbmc.dat";
        fs::create_directories(file.parent_path());
    }
    void TearDown() override {
        // The store is closed first, because fini writes the file while vl_app and vl_properties
        // still exist; the globals are then cleared before the objects are deleted.
        HTTPCookieTree_fini();
        vl_app = nullptr;
        CVApp_delete(app);
        VLProperties_delete(vl_properties);
        vl_properties = nullptr;
        LoggedRootTest::TearDown();
    }
};

TEST_F(CookieFile, SetsSurviveARestartWhateverTheirText) {
    ASSERT_EQ(HTTPCookieTree_init(), 0);
    // Texts with no name, with a newline, comma and backslash in the value, and with an empty
    // value and an expiry date.
    HTTPCookie* set = make_set("abc123", {"Set-Cookie: x", "Set-Cookie: a=line\nbreak, comma\\; path=/p; secure",
                                          "Set-Cookie: b=; expires=Wednesday, 09-Jun-2038 10:18:14 GMT"});
    // true marks js=1 as set by the page.
    ASSERT_EQ(HTTPCookie_addCookieText(set, "js=1", true), 0);
    ASSERT_EQ(HTTPCookieTree_insert(set), 0);
    HTTPCookie_delete(set);
    // fini writes the store out; the lines read next are that file.
    HTTPCookieTree_fini();
    std::vector<std::string> lines = vltest::read_lines(file);
    ASSERT_GE(lines.size(), 5u);
    // The file opens with the version "vX-3", then the set count 1 and the ID, and the fifth line
    // holds the field count 4.
    EXPECT_EQ(lines[0], "vX-3");
    EXPECT_EQ(lines[1], "1");
    EXPECT_EQ(lines[2], "abc123");
    EXPECT_EQ(lines[4], "4");

    // A second init reads the file back as a restart would.
    ASSERT_EQ(HTTPCookieTree_init(), 0);
    HTTPCookie* got = HTTPCookieTree_find("abc123");
    ASSERT_NE(got, nullptr);
    // 1000 is make_set's default creation time, kept through the file.
    EXPECT_EQ(got->created, 1000);
    ASSERT_EQ(got->fields.items.size(), 4u);
    EXPECT_EQ(HTTPCookieField_name(field(got, 0)), nullptr);  // an empty name comes back absent
    EXPECT_STREQ(HTTPCookieField_value(field(got, 0)), "x");
    // The newline, comma and backslash survive the round trip unchanged.
    EXPECT_STREQ(HTTPCookieField_value(field(got, 1)), "line\nbreak, comma\\");
    EXPECT_STREQ(HTTPCookieField_path(field(got, 1)), "/p");
    EXPECT_EQ(HTTPCookieField_secure(field(got, 1)), -1);
    // The empty value of b= comes back as null.
    EXPECT_EQ(HTTPCookieField_value(field(got, 2)), nullptr);
    EXPECT_STREQ(HTTPCookieField_expires(field(got, 2)), "Wednesday, 09-Jun-2038 10:18:14");
    // Which cookies a page set is not kept: after a restart every value counts.
    EXPECT_EQ(HTTPCookieField_pageSet(field(got, 3)), 0);
    HTTPCookie_delete(got);
}

TEST_F(CookieFile, PlainFilesAreReadAndUnknownOnesStopTheStart) {
    // Version 1 and 2 files load, the second with two numbers on its time line; "vX-4" is newer
    // than the "vX-3" this code writes and makes init fail with -10 without loading anything. A
    // missing file gives an empty store, and a damaged set leaves the good one before it loaded.
    struct Case {
        const char* name;
        std::string text;
        int result;
        // How many sets the store must hold after init.
        long sets;
    } cases[] = {
        {"plain file", "vX-1\n1\nold1\n77\n1\nsid\nabc\n/\n\n\n-1\n", 0, 1},
        {"only version and count", "vX-1\n0\n", 0, 0},
        {"missing file", "", 0, 0},
        {"newer version", "vX-4\n0\n", -10, 0},
        {"former version", "vX-2\n1\nold2\n77 88\n1\nsid\nabc\n/\n\n\n0\n", 0, 1},
        {"damaged set", "vX-2\n2\ngood\n5 5\n0\nbad\nnot a time\n", 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts without a file, since the fini of the previous case writes one.
        fs::remove(file);
        if (!k.text.empty()) vltest::write_text(file, k.text);
        EXPECT_EQ(HTTPCookieTree_init(), k.result);
        EXPECT_EQ(HTTPCookieTree_count(), k.sets);
        HTTPCookieTree_fini();
    }
    // The version 1 file again, this time to look at what was loaded: its secure value -1 reads
    // back as -1.
    vltest::write_text(file, "vX-1\n1\nold1\n77\n1\nsid\nabc\n/\n\n\n-1\n");
    ASSERT_EQ(HTTPCookieTree_init(), 0);
    HTTPCookie* old = HTTPCookieTree_find("old1");
    ASSERT_NE(old, nullptr);
    EXPECT_STREQ(HTTPCookieField_value(field(old, 0)), "abc");
    EXPECT_EQ(HTTPCookieField_secure(field(old, 0)), -1);
    HTTPCookie_delete(old);
}

// ---- Cookie lines a browser sends ----

class CookieCheck : public vltest::LoggedRootTest {
protected:
    CookieCheck() : LoggedRootTest("/tmp/vl-cookie-XXXXXX") {}

    VLAlertLog* alerts = nullptr;
    VLStats* counters = nullptr;

    void SetUp() override {
        LoggedRootTest::SetUp();
        if (HasFatalFailure()) return;
        fs::path file = dir / "VLProperties.xml";
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">\n</Veltra-properties>\n";
        vl_properties = VLProperties_new(file.c_str());
        ASSERT_NE(vl_properties, nullptr);
        alerts = VLAlertLog_new((dir / "alert.xml").c_str());
        // Limits of 0, 0 are given so that no alert of a case is held back.
        VLAlertLog_setFloodLimits(alerts, 0, 0);  // each case's alert is looked for
        counters = VLStats_new();
        // The sets live in memory only: no file for this test.
        VLProperties_setValidateCookies(vl_properties, 0);
        ASSERT_EQ(HTTPCookieTree_init(), 0);
        // Validation is switched back on for the checks themselves.
        VLProperties_setValidateCookies(vl_properties, 1);
        // s1 holds sid=abc and theme=dark as learned from the server, plus js=first as set by the
        // page.
        HTTPCookie* mine = make_set("s1", {"Set-Cookie: sid=abc; path=/; HttpOnly", "Set-Cookie: theme=dark"});
        ASSERT_EQ(HTTPCookie_addCookieText(mine, "js=first", true), 0);
        // s2 is another browser's set with a different sid value.
        HTTPCookie* theirs = make_set("s2", {"Set-Cookie: sid=zzz"});
        ASSERT_EQ(HTTPCookieTree_insert(mine), 0);
        ASSERT_EQ(HTTPCookieTree_insert(theirs), 0);
        HTTPCookie_delete(mine);
        HTTPCookie_delete(theirs);
    }

    void TearDown() override {
        HTTPCookieTree_fini();
        VLStats_delete(counters);
        VLAlertLog_delete(alerts);
        VLProperties_delete(vl_properties);
        vl_properties = nullptr;
        LoggedRootTest::TearDown();
    }

    struct Outcome {
        // 0 when the request goes on, 400 when it is refused.
        int result;
        std::string forwarded;
        std::string set;  // the identifier of the set handed to the answer
    };

    // Runs the lines through the pipeline's Cookie step as one request.
    Outcome check(const std::vector<std::string>& lines) {
        // A fresh request and client for each call; the alert log and counters are shared across
        // calls so tests can compare them before and after.
        HTTPRequest* req = HTTPRequest_new();
        HTTPRequest_setAlertLog(req, alerts);
        HTTPRequest_setClientIp(req, "10.0.0.9");
        HTTPClient* c = HTTPClient_new();
        HTTPClient_setRequest(c, req);
        c->stats = counters;
        Outcome out{0, "", ""};
        // line is copied because process_cookie_from_client rewrites it: the rewritten text, or
        // empty when nothing is sent, is what the web server gets.
        for (std::string line : lines) {
            out.result = HTTPClient_process_cookie_from_client(c, line);
            // " | " joins only non-empty forwarded lines.
            if (!out.forwarded.empty() && !line.empty()) out.forwarded += " | ";
            out.forwarded += line;
            // Lines after a refused one are not processed.
            if (out.result != 0) break;
        }
        // The set the cookie check tied to the response, if any.
        HTTPCookie* set = HTTPResponse_cookie(HTTPRequest_response(req));
        if (set) out.set = set->ID;
        // The request's answer: reports of dropped cookies carry its status.
        if (out.result == 0) HTTPResponse_setStatus(HTTPRequest_response(req), 200);
        // end_request runs after the status is set, so the reports it produces can carry that
        // status.
        HTTPClient_end_request(c);
        HTTPClient_delete(c);
        HTTPRequest_delete(req);
        return out;
    }
};

TEST_F(CookieCheck, EveryLineIsCheckedAndForwardedAsEachModeSays) {
    const std::string I = std::string(VLCommon_cookieIDKey());  // ends with "="
    // One character longer than HTTPCOOKIEDATA_ID_MAX allows.
    const std::string longID(HTTPCOOKIEDATA_ID_MAX + 1, 'f');
    struct Case {
        std::string line;
        std::string forwarded;  // what the web server gets when the line passes (or in passive mode)
        // Null means the line passes; an empty text means it is refused with nothing written to
        // the alert file.
        const char* alert;      // the violation, none when the line passes
        std::string lenient;    // what goes on without strict cookies
    } cases[] = {
        {"Cookie: sid=abc; theme=dark; " + I + "s1", "Cookie: sid=abc; theme=dark", nullptr, ""},
        {"Cookie: " + I + "s1; sid=abc", "Cookie: sid=abc", nullptr, ""},
        {"Cookie: " + I + "s1", "", nullptr, ""},
        {"Cookie: sid=abc; " + I + "s1;", "Cookie: sid=abc", nullptr, ""},
        // Blanks around names and values, tabs, no blank at all.
        {"Cookie:sid=abc;" + I + "s1", "Cookie: sid=abc", nullptr, ""},
        {"cookie: \t sid = abc ;  " + I + "s1  ; theme=dark\t", "Cookie: sid=abc; theme=dark", nullptr, ""},
        // A cookie a page set passes with any value.
        {"Cookie: js=changed; " + I + "s1", "Cookie: js=changed", nullptr, ""},
        // Without strict cookies only the failing cookies are kept back
        // (last column: what goes on then, "" for no line).
        {"Cookie: sid=abd; " + I + "s1", "Cookie: sid=abd",
         "cookie 'sid' has been altered. Should be the learned value (3 characters) - now 'abd'.", ""},
        // The value is everything the web server would read, blanks and quotes included.
        {"Cookie: sid=abc 2; theme=dark; " + I + "s1", "Cookie: sid=abc 2; theme=dark", "cookie 'sid' has been altered",
         "Cookie: theme=dark"},
        {"Cookie: sid=\"abc\"; " + I + "s1", "Cookie: sid=\"abc\"", "cookie 'sid' has been altered", ""},
        {"Cookie: sid=abc; evil=1; " + I + "s1", "Cookie: sid=abc; evil=1", "attribute 'evil' not found - value '1'",
         "Cookie: sid=abc"},
        {"Cookie: sid=abc; sid=abc; " + I + "s1", "Cookie: sid=abc; sid=abc", "attribute 'sid' not found",
         "Cookie: sid=abc"},
        {"Cookie: sid=abc; " + I + "s1; stray", "Cookie: sid=abc; stray", "attribute '' not found - value 'stray'",
         "Cookie: sid=abc"},
        // No set to check against: nothing goes on.
        {"Cookie: sid=abc", "Cookie: sid=abc", "missing cookie id", ""},
        {"Cookie: x=" + I + "s1", "Cookie: x=" + I + "s1", "missing cookie id", ""},
        {"Cookie: sid=abc; " + I + "nope", "Cookie: sid=abc", "unknown cookie id", ""},
        // Another browser's identifier: its set holds another value.
        {"Cookie: sid=abc; " + I + "s2", "Cookie: sid=abc", "cookie 'sid' has been altered", ""},
        {"Cookie: " + I + "s1; " + I + "s2", "Cookie: " + I + "s2", "not found - value 's2'", ""},
        // An overlong identifier is only logged.
        {"Cookie: sid=abc; " + I + longID, "Cookie: sid=abc; " + I + longID, "", ""},
    };
    struct Mode {
        int strict, passive;
    } modes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const Mode& m : modes) {
        VLProperties_setStrictCookies(vl_properties, m.strict);
        VLProperties_setPassiveMode(vl_properties, m.passive);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.line + " strict " + std::to_string(m.strict) + " passive " + std::to_string(m.passive));
            int64_t before = VLStats_cookieTampering(counters);
            int64_t droppedBefore = VLStats_droppedCookies(counters);
            // The alert file only grows, so its size before the case marks where the case's alerts
            // start.
            size_t alertsBefore = vltest::read_text(dir / "alert.xml").size();
            Outcome o = check({k.line});
            std::string added = vltest::read_text(dir / "alert.xml").substr(alertsBefore);
            // A passing line behaves the same in every mode and is tied to s1.
            if (!k.alert) {
                EXPECT_EQ(o.result, 0);
                EXPECT_EQ(o.forwarded, k.forwarded);
                EXPECT_EQ(VLStats_cookieTampering(counters), before);
                EXPECT_TRUE(added.empty());
                EXPECT_EQ(o.set, "s1");
                continue;
            }
            // A cookie kept back while the request goes on is no attack:
            // alerted as dropped with the status the request got, and
            // counted as a dropped cookie, not as tampering.
            bool dropped = !m.passive && !m.strict;
            // Tampering is counted only when the request is refused or, in passive mode, would be.
            EXPECT_EQ(VLStats_cookieTampering(counters), before + (dropped ? 0 : 1));
            // Lines holding sid=abc must also raise the dropped-cookie count in lenient mode.
            if (dropped && k.line.find("sid=abc") != std::string::npos) {
                EXPECT_GT(VLStats_droppedCookies(counters), droppedBefore);
            }
            // The alert names the mode's action, with status 200 when only cookies were dropped
            // and 400 otherwise.
            if (*k.alert) {
                EXPECT_NE(added.find(k.alert), std::string::npos) << added;
                const char* action = m.passive ? "<action>Would Deny</action>"
                                     : dropped ? "<action>Dropped</action>"
                                               : "<action>Denied</action>";
                EXPECT_NE(added.find(action), std::string::npos) << added;
                EXPECT_NE(added.find(dropped ? "<status-code>200</status-code>" : "<status-code>400</status-code>"),
                          std::string::npos)
                    << added;
            } else {
                EXPECT_TRUE(added.empty());
            }
            // Passive mode reports 400 yet the forwarded line is the one a passing line would
            // give; strict mode refuses; lenient mode goes on with the lenient column.
            if (m.passive) {
                EXPECT_EQ(o.result, 400);
                EXPECT_EQ(o.forwarded, k.forwarded);
            } else if (m.strict) {
                EXPECT_EQ(o.result, 400);
            } else {
                EXPECT_EQ(o.result, 0);
                EXPECT_EQ(o.forwarded, k.lenient);
            }
        }
    }
}

TEST_F(CookieCheck, SetsAskedForByOneClientNeverPushOutAnotherBrowsersSet) {
    const std::string I = VLCommon_cookieIDKey();
    VLProperties_setStrictCookies(vl_properties, 1);
    // At most 60 sets in the store and 20 per client's share.
    HTTPCookieTree_setLimits(60, 20);
    // An answer to a request without the identifier cookie: a new set.
    auto answer = [&](const char* ip, const char* line) {
        HTTPRequest* req = HTTPRequest_new();
        HTTPRequest_setAlertLog(req, alerts);
        HTTPRequest_setClientIp(req, ip);
        HTTPClient* c = HTTPClient_new();
        HTTPClient_setRequest(c, req);
        c->stats = counters;
        // A Set-Cookie from the server on a request without an identifier makes a new set and ties
        // it to the response.
        EXPECT_EQ(HTTPClient_process_cookie_from_server(c, line), 0);
        HTTPCookie* set = HTTPResponse_cookie(HTTPRequest_response(req));
        std::string id = set ? set->ID : "";
        HTTPClient_delete(c);
        HTTPRequest_delete(req);
        return id;
    };
    // The first set is created before any of the flood.
    const std::string victim = answer("10.0.0.9", "Set-Cookie: session=v1; path=/");
    ASSERT_FALSE(victim.empty());
    // One client asks for fresh sets far beyond the store's size; then
    // clients of a whole network do, each up to its share.
    for (int i = 0; i < 300; ++i) answer("10.0.0.66", "Set-Cookie: junk=1");
    // Eight addresses of one network ask for 20 sets each, 160 in all.
    for (int net = 1; net <= 8; ++net)
        for (int i = 0; i < 20; ++i) answer(("10.1.0." + std::to_string(net)).c_str(), "Set-Cookie: junk=2");
    // However many sets are asked for, the store stays at or under 60.
    EXPECT_LE(HTTPCookieTree_count(), 60);

    // The victim's session cookie still passes, in strict mode too.
    Outcome o = check({"Cookie: session=v1; " + I + victim});
    // The first client's set survived the flood, so its cookie still passes in strict mode.
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.forwarded, "Cookie: session=v1");
    EXPECT_EQ(o.set, victim);
    // The client that asked for 300 sets is reported once it reaches its share.
    EXPECT_NE(activity().find("client 10.0.0.66 reached its share of 20 cookie sets"), std::string::npos);
    // The limits go back to 0, 0 before the fixture tears down.
    HTTPCookieTree_setLimits(0, 0);
}

TEST_F(CookieCheck, EveryCookieLineOfARequestNeedsTheIdentifier) {
    const std::string I = VLCommon_cookieIDKey();
    VLProperties_setStrictCookies(vl_properties, 0);
    // Both lines carry the identifier, so both are forwarded, joined by check's " | ".
    Outcome o = check({"Cookie: sid=abc; " + I + "s1", "Cookie: theme=dark; " + I + "s1"});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.forwarded, "Cookie: sid=abc | Cookie: theme=dark");
    EXPECT_EQ(o.set, "s1");

    // The second line has no identifier: in lenient mode it is not forwarded.
    o = check({"Cookie: sid=abc; " + I + "s1", "Cookie: theme=dark"});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.forwarded, "Cookie: sid=abc");  // the second line is not forwarded
    EXPECT_EQ(VLStats_cookieTampering(counters), 0);
    // The missing identifier counts as one dropped cookie, not as tampering; the counters are new
    // for each test.
    EXPECT_EQ(VLStats_droppedCookies(counters), 1);

    VLProperties_setStrictCookies(vl_properties, 1);
    // In strict mode the same lines are refused.
    o = check({"Cookie: sid=abc; " + I + "s1", "Cookie: theme=dark"});
    EXPECT_EQ(o.result, 400);
    // Without cookie validation lines pass untouched.
    VLProperties_setValidateCookies(vl_properties, 0);
    o = check({"Cookie: whatever=1"});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.forwarded, "Cookie: whatever=1");
}

}  // namespace
