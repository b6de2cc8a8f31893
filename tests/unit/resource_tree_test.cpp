/*
 * Tests of resource records and of the store that holds them. The record tests check the
 * identifier-parameter stripper and the canonical key that a browser request maps to. The store
 * tests use the LearningTest fixture to insert, add, update and find records, to bound the store
 * by count and bytes with eviction of the least recently offered, to expire old records, and to
 * save and read back the data file in its older and current forms, including damaged files. The
 * saver thread, a failed save and many threads learning the same keys are also tested.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "learning_fixture.h"

namespace {

// Builds a record with the given key and identifier (the identifier may be nullptr); both setters
// must return 1.
HTTPResource* make(const char* key, const char* id, int hff = 0, int64_t created = 1000) {
    HTTPResource* r = HTTPResource_new();
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(HTTPResource_setKey(r, key), 1);
    EXPECT_EQ(HTTPResource_setID(r, id), 1);
    HTTPResource_setHff(r, hff);
    HTTPResource_setCreated(r, created);
    return r;
}

// Counts occurrences of word, overlapping ones included, since each search restarts one byte after
// the last match: "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// The store is given the record, then the record built here is deleted at once, so the store must
// not keep that pointer.
int insert(const char* key, const char* id, int hff = 0, int64_t created = 1000) {
    HTTPResource* r = make(key, id, hff, created);
    int result = HTTPResourceTree_insert(r);
    HTTPResource_delete(r);
    return result;
}

TEST(ResourceRecord, StripIDCutsTheEngineParameterAtItsName) {
    const std::string name = HTTPResource_idName();
    // The parameter name starts with '&' and ends with '=', so it can only follow another
    // parameter.
    ASSERT_EQ(name[0], '&');
    ASSERT_EQ(name.back(), '=');

    std::string query = "x=1" + name + "7";
    // The pointer form works on the buffer in place: afterwards the query reads "x=1", so the cut
    // is made at the '&', and the returned pointer is the text after the '='.
    const char* id = HTTPResource_stripID(query.data());
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id, "7");
    EXPECT_STREQ(query.c_str(), "x=1");

    struct Case {
        std::string query;
        bool found;
        std::string rest, id;
    } cases[] = {
        {"x=1" + name + "7", true, "x=1", "7"},
        {"?a=b" + name + "ab12", true, "?a=b", "ab12"},
        {name + "7", false, name + "7", ""},  // the name never stands first
        {"", false, "", ""},
        {"x=1&y=2", false, "x=1&y=2", ""},
    };
    for (const Case& c : cases) {
        std::string q = c.query, got;
        // The string form returns 1 or 0, shortens the query in place and puts the identifier into
        // got.
        EXPECT_EQ(HTTPResource_stripID(q, &got), c.found ? 1 : 0) << c.query;
        EXPECT_EQ(q, c.rest) << c.query;
        EXPECT_EQ(got, c.id) << c.query;
    }
}

// Dot segments are resolved, %7e is decoded, spaces, quotes, angle brackets and non-ASCII bytes
// are percent-encoded in upper case, tab and newline are dropped, and %25 stays encoded; an
// encoded slash or a malformed escape is refused.
TEST(ResourceRecord, CanonicalKeyIsWhatTheBrowserRequests) {
    struct Case {
        const char* target;
        const char* key;  // none: cannot be requested in that form
    } cases[] = {
        {"/a/b.html", "a/b.html"},
        {"/", ""},
        {"/a%7eb", "a~b"},
        {"/a/./c/../b.htm", "a/b.htm"},
        {"/p.htm?x=1&y=2", "p.htm?x=1&y=2"},
        {"/a b.htm?q=a b", "a%20b.htm?q=a%20b"},
        {"/x.htm?q='<>\"", "x.htm?q=%27%3C%3E%22"},
        {"/\xC3\xA9.htm", "%C3%A9.htm"},
        {"/a\tb\n.htm", "ab.htm"},
        {"/100%25.htm", "100%25.htm"},
        {"/a%2Fb", nullptr},
        {"/50%off", nullptr},
    };
    for (const auto& c : cases) {
        std::string key;
        int ok = HTTPResource_canonicalKey(c.target, &key);
        if (!c.key) {
            EXPECT_EQ(ok, 0) << c.target;
            continue;
        }
        EXPECT_EQ(ok, 1) << c.target;
        EXPECT_EQ(key, c.key) << c.target;
    }
    // A target one byte over HTTPRESOURCE_MAX_KEY after the leading slash has no key.
    std::string longTarget = "/" + std::string(HTTPRESOURCE_MAX_KEY + 1, 'a'), key;
    EXPECT_EQ(HTTPResource_canonicalKey(longTarget.c_str(), &key), 0);
}

class ResourceTreeTest : public LearningTest {};

TEST_F(ResourceTreeTest, InsertKeepsTheFirstRecordAndHandsOutCopies) {
    EXPECT_EQ(insert("a/b.html", "first"), 0);
    // A second insert of a known key still returns 0 but keeps the stored record; 8 is the length
    // of "a/b.html".
    EXPECT_EQ(insert("a/b.html", "second", 1), 0);
    EXPECT_EQ(HTTPResourceTree_count(), 1);
    EXPECT_EQ(HTTPResourceTree_maxResourceLen(), 8);

    HTTPResource* copy = HTTPResourceTree_find("a/b.html");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(HTTPResource_ID(copy), "first");
    EXPECT_EQ(HTTPResource_getHff(copy), 0);
    // A copy is private: changing it changes nothing stored.
    HTTPResource_setID(copy, "changed");
    HTTPResource_delete(copy);
    EXPECT_EQ(idOf("a/b.html"), "first");

    // Keys are taken as given: no other spelling finds the record.
    EXPECT_EQ(HTTPResourceTree_find("a%2Fb.html"), nullptr);
    EXPECT_EQ(HTTPResourceTree_find("A/b.html"), nullptr);
    EXPECT_EQ(HTTPResourceTree_contains("a/b.html"), 1);
}

TEST_F(ResourceTreeTest, AddGivesTheRecordTheStoreKeeps) {
    HTTPResource* mine = make("p.htm?x=1", "mine");
    int status = -1;
    // Unlike insert, add returns a copy of the record the store now holds, and the status reports
    // the outcome.
    HTTPResource* stored = HTTPResourceTree_add(mine, &status);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(HTTPResource_ID(stored), "mine");
    HTTPResource_delete(stored);

    // A second page learning the same URL gets the identifier stored first.
    HTTPResource* other = make("p.htm?x=1", "other");
    stored = HTTPResourceTree_add(other, &status);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(HTTPResource_ID(stored), "mine");
    HTTPResource_delete(stored);
    // The records passed to add stay the caller's to delete.
    HTTPResource_delete(other);
    HTTPResource_delete(mine);
}

TEST_F(ResourceTreeTest, UpdateReplacesOnlyAStoredRecord) {
    ASSERT_EQ(insert("page.htm", "X"), 0);
    HTTPResource* r = make("page.htm", "X", 1);
    // Update returns 0 and replaces a stored record; for a key not stored it returns -10 and adds
    // nothing.
    EXPECT_EQ(HTTPResourceTree_update(r), 0);
    HTTPResource_delete(r);
    HTTPResource* found = HTTPResourceTree_find("page.htm");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(HTTPResource_getHff(found), 1);
    HTTPResource_delete(found);

    HTTPResource* unknown = make("nowhere.htm", nullptr);
    EXPECT_EQ(HTTPResourceTree_update(unknown), -10);
    HTTPResource_delete(unknown);
    EXPECT_EQ(HTTPResourceTree_count(), 1);
}

TEST_F(ResourceTreeTest, FullStoreDropsTheLeastRecentlyOffered) {
    // Offered times come from the file, so the order is known.
    HTTPResourceTree_fini();
    // The file is a version line and two header lines, then a key line and a "100 <time>" line per
    // record, with times 1000 to 1015, so old0 is offered first.
    std::string file = "vX-3\n0\n0\n";
    for (int i = 0; i < 16; ++i) file += "old" + std::to_string(i) + ".htm\n100 " + std::to_string(1000 + i) + "\n";
    writeFile(dataFile(), file);
    HTTPResourceTree_setLimit(16);
    ASSERT_EQ(startStore(), 0);
    ASSERT_EQ(HTTPResourceTree_count(), 16);

    // A new key makes room: the two least recently offered (an eighth) go.
    EXPECT_EQ(insert("new.htm", nullptr), 0);
    EXPECT_EQ(HTTPResourceTree_count(), 15);
    EXPECT_EQ(HTTPResourceTree_contains("old0.htm"), 0);
    EXPECT_EQ(HTTPResourceTree_contains("old1.htm"), 0);
    EXPECT_EQ(HTTPResourceTree_contains("old2.htm"), 1);
    EXPECT_EQ(HTTPResourceTree_contains("new.htm"), 1);
    EXPECT_NE(logText().find("store limit of 16 reached: the 2 least recently offered resources were dropped"),
              std::string::npos);

    // Offering a known key again makes it the most recent.
    EXPECT_EQ(insert("old2.htm", nullptr), 0);
    EXPECT_EQ(insert("x1.htm", nullptr), 0);
    EXPECT_EQ(insert("x2.htm", nullptr), 0);
    EXPECT_EQ(HTTPResourceTree_contains("old2.htm"), 1);
    EXPECT_EQ(HTTPResourceTree_contains("old3.htm"), 0);

    std::string tooLong(HTTPRESOURCE_MAX_KEY + 1, 'k');
    // With no count limit, a key over HTTPRESOURCE_MAX_KEY is still refused.
    HTTPResourceTree_setLimit(0);
    EXPECT_EQ(insert(tooLong.c_str(), nullptr), HTTPRESOURCETREE_REFUSED);
    HTTPResourceTree_setLimit(100000);
}

TEST_F(ResourceTreeTest, StoreIsBoundedInBytesAndLinksInLength) {
    // A link as long as a learned link may be is learned; one byte more is not.
    EXPECT_EQ(insert(std::string(HTTPRESOURCE_MAX_LEARNED, 'a').c_str(), nullptr), 0);
    // The bound on learned links is separate from the count and byte limits, which are at their
    // large defaults here.
    EXPECT_EQ(insert(std::string(HTTPRESOURCE_MAX_LEARNED + 1, 'b').c_str(), nullptr), HTTPRESOURCETREE_REFUSED);
    EXPECT_EQ(HTTPResourceTree_count(), 1);

    // Long links learned in bulk fill the bytes, not the number, of the
    // store: the least recently offered go, and the bytes stay bounded.
    const size_t limit = 256 * 1024;
    HTTPResourceTree_setByteLimit(limit);
    ASSERT_EQ(insert("keep.htm", nullptr), 0);
    for (int i = 0; i < 400; ++i) {
        // Each key is over 2000 bytes, so 400 of them far exceed the 262144-byte limit.
        std::string key = "bulk/" + std::to_string(i) + "/" + std::string(2000, 'x');
        ASSERT_EQ(insert(key.c_str(), nullptr), 0) << i;
        // The byte bound must hold after every single insert, not just at the end.
        ASSERT_LE(HTTPResourceTree_bytes(), limit) << i;
        // A page keeps offering its own link.
        if (i % 16 == 0) {
            // The pauses put keep.htm's offered time apart from the bulk inserts on either side.
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            ASSERT_EQ(insert("keep.htm", nullptr), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
    }
    // 262144 bytes hold about 130 keys of just over 2000 bytes, so the count stays below that.
    EXPECT_LT(HTTPResourceTree_count(), 130);
    EXPECT_EQ(HTTPResourceTree_contains("keep.htm"), 1);
    EXPECT_EQ(HTTPResourceTree_contains(("bulk/399/" + std::string(2000, 'x')).c_str()), 1);
    EXPECT_EQ(HTTPResourceTree_contains(("bulk/0/" + std::string(2000, 'x')).c_str()), 0);
    EXPECT_NE(logText().find("store limit of 262144 bytes reached"), std::string::npos);

    // The file is as bounded as the store it came from.
    ASSERT_EQ(HTTPResourceTree_save_tree(), 1);
    // The saved file also stays under the byte limit.
    EXPECT_LT(readFile(dataFile()).size(), limit);
    // Restores the default so later tests are not bounded by 256 KiB.
    HTTPResourceTree_setByteLimit(HTTPRESOURCETREE_MAX_BYTES);
}

TEST_F(ResourceTreeTest, ResourcesNoPageOffersExpire) {
    HTTPResourceTree_fini();
    const int64_t now = static_cast<int64_t>(time(nullptr));
    // One record was offered 1000 seconds ago and one 10 seconds ago.
    writeFile(dataFile(), "vX-3\n2\n7\nold.htm\n100 " + std::to_string(now - 1000) + "\nnew.htm\n100 " +
                              std::to_string(now - 10) + "\n");
    ASSERT_EQ(startStore(), 0);
    HTTPResourceTree_setRetention(100);
    // With 100 seconds of retention only the older record expires, and expire returns the count
    // removed.
    EXPECT_EQ(HTTPResourceTree_expire(now), 1);
    EXPECT_EQ(HTTPResourceTree_contains("old.htm"), 0);
    EXPECT_EQ(HTTPResourceTree_contains("new.htm"), 1);
    ASSERT_EQ(HTTPResourceTree_save_if_changed(), 1);
    EXPECT_EQ(readFile(dataFile()).find("old.htm"), std::string::npos);
    // The offered time is kept across a restart.
    ASSERT_EQ(restartStore(), 0);
    // After a restart the saved time of new.htm is unchanged, so loading does not count as a new
    // offer.
    EXPECT_NE(readFile(dataFile()).find("new.htm\n100 " + std::to_string(now - 10) + "\n"), std::string::npos);
    // A retention of 0 turns expiry off: nothing expires even a million seconds later.
    HTTPResourceTree_setRetention(0);
    EXPECT_EQ(HTTPResourceTree_expire(now + 1000000), 0);
    HTTPResourceTree_setRetention(30 * 24 * 3600);
}

TEST_F(ResourceTreeTest, FileOverTheLimitKeepsTheRecentAndACopy) {
    HTTPResourceTree_fini();
    std::string file = "vX-3\n0\n0\n";
    // Nine records with times 5000 down to 4992, so p8 is the one offered longest ago.
    for (int i = 0; i < 9; ++i) file += "p" + std::to_string(i) + ".htm\n100 " + std::to_string(5000 - i) + "\n";
    writeFile(dataFile(), file);
    HTTPResourceTree_setLimit(8);
    ASSERT_EQ(startStore(), 0);
    EXPECT_EQ(HTTPResourceTree_count(), 8);
    EXPECT_EQ(HTTPResourceTree_contains("p8.htm"), 0);  // offered longest ago
    EXPECT_NE(logText().find("holds more than 8 resources"), std::string::npos);
    ASSERT_EQ(HTTPResourceTree_save_if_changed(), 1);
    // On the next save the file that was over the limit is kept unchanged beside the new one with
    // a .full suffix.
    EXPECT_EQ(readFile(dataFile() + ".full"), file);
    HTTPResourceTree_setLimit(100000);
}

TEST_F(ResourceTreeTest, SavedStoreReadsBackWhole) {
    // Keys whose text looks like the file's own separators, flags and escapes.
    ASSERT_EQ(insert("k", "X", 1, 111), 0);
    ASSERT_EQ(insert("x?a=hff=1,b,c", "Y", 0, 222), 0);
    ASSERT_EQ(insert("hff=1,%20tricky", nullptr, 0, 333), 0);
    ASSERT_EQ(insert("100%25.htm", nullptr, 1, 444), 0);
    ASSERT_EQ(insert("", "root", 0, 555), 0);
    ASSERT_EQ(insert("q?x=\\x41\\", "Z", 0, 666), 0);
    ASSERT_EQ(insert("hff=1", "W", 0, 777), 0);
    ASSERT_EQ(insert("hff=1x", "V", 1, 888), 0);
    ASSERT_EQ(HTTPResourceTree_save_tree(), 1);

    std::string file = readFile(dataFile());
    // The saved file starts with the current version line and the record count, 8.
    EXPECT_EQ(file.rfind("vX-3\n8\n", 0), 0u) << file;
    // A record with hff set is written as "hff=1, key, id", then its time line, which starts with
    // the created value 111.
    EXPECT_NE(file.find("\nhff=1, k, X\n111 "), std::string::npos) << file;
    // No temporary file is left after a successful save.
    EXPECT_FALSE(std::filesystem::exists(dataFile() + ".tmp"));

    ASSERT_EQ(restartStore(), 0);
    EXPECT_EQ(HTTPResourceTree_count(), 8);
    struct Expect {
        const char* key;
        const char* id;
        int hff;
        int64_t created;
    } expected[] = {
        {"k", "X", 1, 111},
        {"x?a=hff=1,b,c", "Y", 0, 222},
        {"hff=1,%20tricky", nullptr, 0, 333},
        {"100%25.htm", nullptr, 1, 444},
        {"", "root", 0, 555},
        {"q?x=\\x41\\", "Z", 0, 666},
        {"hff=1", "W", 0, 777},
        {"hff=1x", "V", 1, 888},
    };
    for (const Expect& e : expected) {
        HTTPResource* r = HTTPResourceTree_find(e.key);
        ASSERT_NE(r, nullptr) << e.key;
        if (e.id)
            EXPECT_STREQ(HTTPResource_ID(r), e.id) << e.key;
        else
            EXPECT_EQ(HTTPResource_ID(r), nullptr) << e.key;
        EXPECT_EQ(HTTPResource_getHff(r), e.hff) << e.key;
        EXPECT_EQ(HTTPResource_created(r), e.created) << e.key;
        // The kind flag belongs to the running engine only.
        EXPECT_EQ(HTTPResource_getFlag(r), 0) << e.key;
        HTTPResource_delete(r);
    }
}

TEST_F(ResourceTreeTest, DamagedFileIsReadUpToTheDamage) {
    // An older-form file with a valid first record; each case damages what follows it.
    const std::string good = "vX-2\n3\n10\nfirst.htm, aa11\n100\n";
    struct Case {
        const char* what;
        std::string rest;  // what follows the first record
    } cases[] = {
        {"bad escape", "bad\\q.htm\n200\nthird.htm\n300\n"},
        {"bad time", "second.htm\nnoon\nthird.htm\n300\n"},
        {"bad identifier", "second.htm, not-an-id!\n200\nthird.htm\n300\n"},
        {"record without time", "second.htm\n"},
        {"no line end", "second.htm\n200\nthird.h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HTTPResourceTree_fini();
        // Clears the copy made by the previous case, so each case checks its own copy.
        std::filesystem::remove(dataFile() + ".damaged");
        writeFile(dataFile(), good + c.rest);
        // Counted before the start so that exactly one new report per damaged start can be
        // checked.
        const size_t reported = count(logText(), "is damaged");
        ASSERT_EQ(startStore(), 0);
        EXPECT_EQ(idOf("first.htm"), "aa11");
        // Reading stops at the damage, so the record after it is not loaded.
        EXPECT_EQ(HTTPResourceTree_contains("third.htm"), 0);
        EXPECT_EQ(count(logText(), "is damaged"), reported + 1);

        // The next save keeps the damaged file beside the new one.
        ASSERT_EQ(HTTPResourceTree_save_if_changed(), 1);
        // The .damaged copy holds the file exactly as read, and the new file is written in the
        // current form.
        EXPECT_EQ(readFile(dataFile() + ".damaged"), good + c.rest);
        EXPECT_EQ(readFile(dataFile()).rfind("vX-3\n", 0), 0u);
    }
}

TEST_F(ResourceTreeTest, FileStartIsChecked) {
    // Only the version line: an empty store.
    HTTPResourceTree_fini();
    writeFile(dataFile(), "vX-2\n");
    ASSERT_EQ(startStore(), 0);
    EXPECT_EQ(HTTPResourceTree_count(), 0);

    // No readable version line: the start fails and the file stays as it is.
    for (const char* text : {"", "not a version\nk\n1\n", "vX-9\n0\n0\n"}) {
        SCOPED_TRACE(text);
        HTTPResourceTree_fini();
        writeFile(dataFile(), text);
        EXPECT_EQ(startStore(), -10);
        // The store is stopped before reading, so the check sees the file as the failed start left
        // it.
        HTTPResourceTree_fini();
        EXPECT_EQ(readFile(dataFile()), text);
    }
    EXPECT_NE(logText().find("read version failed"), std::string::npos);
}

TEST_F(ResourceTreeTest, OlderFileFormIsReadAndRewritten) {
    HTTPResourceTree_fini();
    // In the oldest form a key is written with a raw space and no time field.
    writeFile(dataFile(), "vX-1\n2\n12\nhff=1, a/b c.htm, abc123\n100\nx/y.htm\n200\n");
    ASSERT_EQ(startStore(), 0);
    // The raw space is found under its canonical, percent-encoded key.
    HTTPResource* r = HTTPResourceTree_find("a/b%20c.htm");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(HTTPResource_ID(r), "abc123");
    EXPECT_EQ(HTTPResource_getHff(r), 1);
    HTTPResource_delete(r);
    EXPECT_EQ(idOf("x/y.htm"), "");
    EXPECT_EQ(HTTPResourceTree_contains("x/y.htm"), 1);

    ASSERT_EQ(HTTPResourceTree_save_if_changed(), 1);
    // Resources of an older file count as offered when it was read.
    std::string file = readFile(dataFile());
    // Rewritten in the current form, the key is encoded and each time line gains a second field
    // after the old value.
    EXPECT_EQ(file.rfind("vX-3\n2\n12\nhff=1, a/b%20c.htm, abc123\n100 ", 0), 0u) << file;
    EXPECT_NE(file.find("\nx/y.htm\n200 "), std::string::npos) << file;
}

TEST_F(ResourceTreeTest, SaverThreadWritesWhatWasLearned) {
    // The restart makes the saver use the one-second interval.
    HTTPResourceTree_setSaveInterval(1);
    ASSERT_EQ(restartStore(), 0);
    ASSERT_EQ(insert("learned/late.htm", nullptr), 0);
    bool saved = false;
    // Polls for up to 200 times 50 ms, ten seconds in all.
    for (int i = 0; i < 200 && !saved; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        saved = readFile(dataFile()).find("learned/late.htm") != std::string::npos;
    }
    EXPECT_TRUE(saved);
    HTTPResourceTree_setSaveInterval(0);
}

TEST_F(ResourceTreeTest, FailedSaveLeavesTheOldFile) {
    ASSERT_EQ(insert("old.htm", nullptr), 0);
    ASSERT_EQ(HTTPResourceTree_save_tree(), 1);
    const std::string before = readFile(dataFile());
    ASSERT_EQ(insert("new.htm", nullptr), 0);
    // No descriptor left for the temporary file makes the write fail.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    struct rlimit tight = was;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int saved = HTTPResourceTree_save_tree();
    // The limit is restored before any assert, so a failing check cannot leave the process short
    // of descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(readFile(dataFile()), before);
    EXPECT_NE(logText().find("could not write"), std::string::npos);
    // The failed save leaves the change pending, so a later save-if-changed still writes new.htm.
    EXPECT_EQ(HTTPResourceTree_save_if_changed(), 1);
    EXPECT_NE(readFile(dataFile()).find("new.htm"), std::string::npos);
}

TEST_F(ResourceTreeTest, AddResourceFindsOrLearns) {
    HTTPResource* withQuery = VLCommon_addResource("p.htm?x=1", 0);
    ASSERT_NE(withQuery, nullptr);
    ASSERT_NE(HTTPResource_ID(withQuery), nullptr);
    const std::string id = HTTPResource_ID(withQuery);
    HTTPResource_delete(withQuery);

    // The second call passes noID 1 yet gets back the identifier already stored for that key.
    HTTPResource* again = VLCommon_addResource("p.htm?x=1", 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(id, HTTPResource_ID(again));
    HTTPResource_delete(again);

    // noID 1 gives no identifier, a key without a query gets none, and keys are stored in
    // canonical form; the one with a query gets an identifier.
    struct Case {
        const char* key;
        int noID;
        const char* stored;
        bool hasID;
    } cases[] = {
        {"q.htm?x=1", 1, "q.htm?x=1", false},
        {"plain.htm", 0, "plain.htm", false},
        {"a%7eb/./c.htm", 0, "a~b/c.htm", false},
        {"s p.htm?q=a b", 0, "s%20p.htm?q=a%20b", true},
    };
    for (const Case& c : cases) {
        HTTPResource* r = VLCommon_addResource(c.key, c.noID);
        ASSERT_NE(r, nullptr) << c.key;
        EXPECT_STREQ(HTTPResource_key(r), c.stored) << c.key;
        EXPECT_EQ(HTTPResource_ID(r) != nullptr, c.hasID) << c.key;
        HTTPResource_delete(r);
        EXPECT_EQ(HTTPResourceTree_contains(c.stored), 1) << c.key;
    }
    // A key with an encoded slash has no canonical form, so nothing is returned or learned.
    EXPECT_EQ(VLCommon_addResource("a%2Fb", 0), nullptr);
}

TEST_F(ResourceTreeTest, ConcurrentLearnersAgreeOnIdentifiers) {
    const int kThreads = 8, kKeys = 200;
    // Each thread writes only its own row, so the rows need no locking.
    std::vector<std::vector<std::string>> seen(kThreads, std::vector<std::string>(kKeys));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &seen] {
            for (int key = 0; key < kKeys; ++key) {
                // All threads walk the same keys at once, so they meet on each.
                std::string text = "page" + std::to_string(key) + ".htm?x=1";
                HTTPResource* r = VLCommon_addResource(text.c_str(), 0);
                if (r && HTTPResource_ID(r)) seen[t][key] = HTTPResource_ID(r);
                HTTPResource_delete(r);
            }
        });
    for (std::thread& th : threads) th.join();
    // Eight threads meeting on the same 200 keys must still store each key once.
    EXPECT_EQ(HTTPResourceTree_count(), kKeys);
    for (int k = 0; k < kKeys; ++k) {
        const std::string stored = idOf("page" + std::to_string(k) + ".htm?x=1");
        ASSERT_FALSE(stored.empty());
        // Every thread must have been handed the identifier the store kept, not one it made
        // itself.
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][k], stored) << "thread " << t << " key " << k;
    }
}

}  // namespace
