/*
 * Tests the lookup, walk, copy and removal rules of four proxy lists: allowed methods, logged
 * headers, entry points and unprotected directories. Small helpers build each list by creating one
 * entry per given text and adding it. The list's delete then frees the entries still in it, while
 * entries taken out with remove belong to the caller. Table-driven cases pin each list's matching
 * rule. The last test runs lookups on other threads while entries are added and removed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HTTPLogHeaderList.h"
#include "HTTPMethodList.h"
#include "HTTPOpenPathList.h"
#include "HTTPRootList.h"

namespace {

// Entries handed to add are never freed by the test itself, so the list takes them over; the other
// three builders work the same way.
HTTPMethodList* methods(std::initializer_list<const char*> names) {
    HTTPMethodList* l = HTTPMethodList_new();
    for (const char* n : names) {
        HTTPMethod* m = HTTPMethod_new();
        HTTPMethod_setName(m, n);
        HTTPMethodList_add(l, m);
    }
    return l;
}

HTTPRootList* roots(std::initializer_list<const char*> urls) {
    HTTPRootList* l = HTTPRootList_new();
    for (const char* u : urls) {
        HTTPRoot* r = HTTPRoot_new();
        HTTPRoot_setURL(r, u);
        HTTPRootList_add(l, r);
    }
    return l;
}

HTTPOpenPathList* dirs(std::initializer_list<const char*> paths) {
    HTTPOpenPathList* l = HTTPOpenPathList_new();
    for (const char* d : paths) {
        HTTPOpenPath* o = HTTPOpenPath_new();
        HTTPOpenPath_setDir(o, d);
        HTTPOpenPathList_add(l, o);
    }
    return l;
}

HTTPLogHeaderList* headers(std::initializer_list<const char*> names) {
    HTTPLogHeaderList* l = HTTPLogHeaderList_new();
    for (const char* n : names) {
        HTTPLogHeader* h = HTTPLogHeader_new();
        HTTPLogHeader_setName(h, n);
        HTTPLogHeaderList_add(l, h);
    }
    return l;
}

// One lookup case: entry is the list text expected to match key, and is left empty when found is
// false.
struct Lookup {
    const char* entry;
    const char* key;
    bool found;
};

// Method names match only in full, ignoring case: GETS and GE both miss GET, and an empty key
// finds nothing.
TEST(ProxyLists, MethodsMatchWholeNamesInAnyCase) {
    HTTPMethodList* l = methods({"GET", "HEAD", "POST"});
    const Lookup cases[] = {
        {"GET", "get", true}, {"POST", "Post", true}, {"", "PUT", false}, {"", "GETS", false}, {"", "GE", false},
        {"", "", false},
    };
    for (const Lookup& c : cases) {
        HTTPMethod* m = HTTPMethodList_find(l, c.key);
        EXPECT_EQ(m != nullptr, c.found) << c.key;
        if (m) {
            EXPECT_STREQ(m->name, c.entry);
        }
    }
    HTTPMethodList_delete(l);
}

// find takes a whole header line and matches an entry that begins it, ignoring case. Refer is
// shorter than Referer: and misses, and Referrer: differs from it at the sixth letter.
TEST(ProxyLists, LoggedHeadersMatchByNamePrefixInAnyCase) {
    HTTPLogHeaderList* l = headers({"Referer:", "Set-Cookie:"});
    const Lookup cases[] = {
        {"Referer:", "REFERER: http://a/", true},
        {"Referer:", "Referer:", true},
        {"", "Referrer: x", false},
        {"", "Refer", false},
        {"Set-Cookie:", "set-cookie: a=1", true},
        {"", "Cookie: a=1", false},
    };
    for (const Lookup& c : cases) {
        HTTPLogHeader* h = HTTPLogHeaderList_find(l, c.key);
        EXPECT_EQ(h != nullptr, c.found) << c.key;
        if (h) {
            EXPECT_STREQ(h->name, c.entry);
        }
    }
    // findText compares the whole entry text, ignoring case, rather than a prefix of a header
    // line.
    EXPECT_NE(HTTPLogHeaderList_findText(l, "referer:"), nullptr);
    EXPECT_EQ(HTTPLogHeaderList_findText(l, "Referer: x"), nullptr);
    HTTPLogHeaderList_delete(l);
}

TEST(ProxyLists, EntryPointsMatchWholeKeysAndKeepWildcardsOutOfTheQuery) {
    const Lookup cases[] = {
        {"/", "/", true},
        {"/", "/index.html", false},
        {"/", "/?x=1", false},
        {"/index*", "/index.html", true},
        {"/index*", "/index.html?x=1", true},
        {"/Index.html", "/index.html", false},
        {"/shop/*.htm", "/shop/list.htm", true},
        {"/shop/*.htm", "/shop/admin.asp?x=.htm", false},
        {"/shop/*.htm", "/shop/list.htm?x=1", false},
        {"/list.asp\\?page=#", "/list.asp?page=2", true},
        {"/list.asp\\?page=#", "/list.asp?page=x", false},
        {"/a?c", "/abc", true},
        {"/img##.gif", "/img12.gif", true},
        {"/img##.gif", "/img1a.gif", false},
        {"/img/*.gif", "/img/", false},
    };
    for (const Lookup& c : cases) {
        HTTPRootList* l = roots({c.entry});
        EXPECT_EQ(HTTPRootList_find(l, c.key) != nullptr, c.found) << c.entry << " / " << c.key;
        HTTPRootList_delete(l);
    }
}

// A directory covers itself and keys that continue it with / or ?, never a longer name such as
// /imagesX. An entry ending in / does not cover the bare directory, / covers every path and an
// empty entry covers none. A wildcard pattern still accepts a query after its match.
TEST(ProxyLists, UnprotectedDirsCoverTheirTreeOnly) {
    const Lookup cases[] = {
        {"/images", "/images", true},
        {"/images", "/images/", true},
        {"/images", "/images/logo.gif", true},
        {"/images", "/images/a/b.gif?v=2", true},
        {"/images", "/images?x=1", true},
        {"/images", "/imagesX", false},
        {"/images", "/imagesold/x", false},
        {"/images", "/Images/logo.gif", false},
        {"/images", "/img", false},
        {"/images/", "/images/x.gif", true},
        {"/images/", "/images", false},
        {"/", "/anything/at/all", true},
        {"/img*", "/img/a.gif", true},
        {"/img/*.gif", "/img/a.gif?v=1", true},
        {"/img/*.gif", "/img/a.png", false},
        {"", "/x", false},
    };
    for (const Lookup& c : cases) {
        HTTPOpenPathList* l = dirs({c.entry});
        EXPECT_EQ(HTTPOpenPathList_find(l, c.key) != nullptr, c.found) << c.entry << " / " << c.key;
        HTTPOpenPathList_delete(l);
    }
}

// Empty lists and null arguments give null or 0 instead of failing, and deleting a null list is
// allowed.
TEST(ProxyLists, EmptyAndMissingListsFindNothing) {
    HTTPMethodList* m = methods({});
    HTTPRootList* r = roots({});
    HTTPOpenPathList* o = dirs({});
    HTTPLogHeaderList* h = headers({});
    EXPECT_EQ(HTTPMethodList_find(m, "GET"), nullptr);
    EXPECT_EQ(HTTPRootList_find(r, "/"), nullptr);
    EXPECT_EQ(HTTPOpenPathList_find(o, "/"), nullptr);
    EXPECT_EQ(HTTPLogHeaderList_find(h, "Referer: x"), nullptr);
    EXPECT_EQ(HTTPRootList_first(r), nullptr);
    EXPECT_EQ(HTTPRootList_find(nullptr, "/"), nullptr);
    EXPECT_EQ(HTTPRootList_find(r, nullptr), nullptr);
    EXPECT_EQ(HTTPMethodList_add(nullptr, nullptr), 0);
    EXPECT_EQ(HTTPRootList_dup(nullptr), nullptr);
    HTTPMethodList_delete(m);
    HTTPRootList_delete(r);
    HTTPOpenPathList_delete(o);
    HTTPLogHeaderList_delete(h);
    HTTPRootList_delete(nullptr);
}

TEST(ProxyLists, RemoveTakesThatVeryEntryAndWalksGoOn) {
    HTTPRootList* l = roots({"/a", "/b", "/c"});
    HTTPRoot* other = HTTPRoot_new();
    HTTPRoot_setURL(other, "/b");
    // An equal text in another record removes nothing.
    EXPECT_EQ(HTTPRootList_remove(l, other), other);
    EXPECT_EQ(HTTPRootList_count(l), 3);
    HTTPRoot_delete(other);

    // Removing the current entry during a walk continues with the next one.
    std::vector<std::string> seen;
    // first and next share a cursor kept in the list; removing the entry under the cursor moves
    // the walk on to the following entry, so /c is still visited.
    for (HTTPRoot* r = HTTPRootList_first(l); r; r = HTTPRootList_next(l)) {
        seen.push_back(r->url);
        // remove hands the entry back to the caller, which deletes it.
        if (std::string(r->url) == "/b") HTTPRoot_delete(HTTPRootList_remove(l, r));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(HTTPRootList_count(l), 2);
    EXPECT_STREQ(HTTPRootList_last(l)->url, "/c");
    // Once the walk has passed the last entry, next keeps returning null.
    EXPECT_EQ(HTTPRootList_next(l), nullptr);
    EXPECT_STREQ(HTTPRootList_findText(l, "/c")->url, "/c");
    // Unlike the header list's findText, the root list's text comparison is case-sensitive.
    EXPECT_EQ(HTTPRootList_findText(l, "/C"), nullptr);
    HTTPRootList_delete(l);
}

// dup copies each entry and its URL string, so the copy shares no pointers with its source and
// survives its deletion; per-entry fields such as startPage and the image-dir flag are carried
// over.
TEST(ProxyLists, DupIsADeepCopyWithTheEntriesOtherFields) {
    HTTPRootList* r = roots({"/", "/index.html"});
    HTTPRoot_setStartPage(HTTPRootList_first(r), 1);
    HTTPRootList* rc = HTTPRootList_dup(r);
    ASSERT_NE(rc, nullptr);
    HTTPRoot* first = HTTPRootList_first(rc);
    EXPECT_NE(first, HTTPRootList_first(r));
    EXPECT_NE(first->url, HTTPRootList_first(r)->url);
    EXPECT_STREQ(first->url, "/");
    EXPECT_EQ(first->startPage, 1);
    // This next advances rc's own cursor, which the first call on rc above set.
    EXPECT_STREQ(HTTPRootList_next(rc)->url, "/index.html");
    HTTPRootList_delete(r);  // the copy outlives its source
    EXPECT_STREQ(HTTPRootList_first(rc)->url, "/");
    HTTPRootList_delete(rc);

    HTTPOpenPathList* o = dirs({"/images"});
    HTTPOpenPath_setImageDir(HTTPOpenPathList_first(o), 1);
    HTTPOpenPathList* oc = HTTPOpenPathList_dup(o);
    ASSERT_NE(oc, nullptr);
    EXPECT_TRUE(HTTPOpenPath_isImageDir(HTTPOpenPathList_first(oc)));
    HTTPOpenPathList_delete(o);
    HTTPOpenPathList_delete(oc);

    HTTPMethodList* m = methods({"GET", "POST"});
    HTTPMethodList* mc = HTTPMethodList_dup(m);
    ASSERT_EQ(HTTPMethodList_count(mc), 2);
    EXPECT_STREQ(HTTPMethodList_last(mc)->name, "POST");
    HTTPMethodList_delete(m);
    HTTPMethodList_delete(mc);
}

TEST(ProxyLists, ConsoleEditsNeverCorruptClientLookups) {
    HTTPOpenPathList* l = dirs({"/images"});
    std::atomic<int> misses{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                if (!HTTPOpenPathList_find(l, "/images/a.gif")) ++misses;
                // A miss walks every entry, so this lookup runs over the entries the console is
                // changing.
                HTTPOpenPathList_find(l, "/tmp/x");
            }
        });
    // The console adds and removes other entries meanwhile.
    for (int round = 0; round < 2000; ++round) {
        HTTPOpenPath* o = HTTPOpenPath_new();
        HTTPOpenPath_setDir(o, ("/tmp/" + std::to_string(round)).c_str());
        ASSERT_EQ(HTTPOpenPathList_add(l, o), 1);
        // An entry is kept only when round is a multiple of 50: rounds 0, 50, …, 1950, which is 40
        // entries alongside /images.
        if (round % 50) HTTPOpenPath_delete(HTTPOpenPathList_remove(l, o));
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(HTTPOpenPathList_count(l), 1 + 40);
    HTTPOpenPathList_delete(l);
}

}  // namespace
