#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CVDistinct.h"
#include "CVFloodTable.h"
#include "CVSlotTable.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t hash_of(const std::string& s) { return CVDistinct_hash(s.data(), s.size()); }

// Random adds and removes against a plain map: every key stays findable
// however removals shift the cells, and no slot is handed out twice.
TEST(SlotTable, FindsEveryKeyThroughAddsAndRemoves) {
    CVSlotTable t;
    CVSlotTable_init(&t, 64);
    std::map<std::string, int> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
        std::string key = "k" + std::to_string(rng() % 100);
        auto it = model.find(key);
        if (it != model.end() && rng() % 2) {
            CVSlotTable_remove(&t, it->second);
            model.erase(it);
        } else if (it == model.end()) {
            int slot = CVSlotTable_add(&t, hash_of(key), key);
            if (model.size() == 64) {
                ASSERT_EQ(slot, -1);
                continue;
            }
            ASSERT_GE(slot, 0);
            for (auto& [k, s] : model) ASSERT_NE(s, slot);
            model[key] = slot;
        }
        ASSERT_EQ(CVSlotTable_size(&t), model.size());
        for (auto& [k, s] : model) ASSERT_EQ(CVSlotTable_find(&t, hash_of(k), k), s) << k;
    }
    // The same text with another tag is another key.
    CVSlotTable_clear(&t);
    int a = CVSlotTable_add(&t, hash_of("x"), "x", 0);
    EXPECT_EQ(CVSlotTable_find(&t, hash_of("x"), "x", 1), -1);
    EXPECT_EQ(CVSlotTable_find(&t, hash_of("x"), "x", 0), a);
}

// A full table taken only by replacing gives up the oldest key each time.
TEST(SlotTable, ReplacingGivesUpTheOldest) {
    CVSlotTable t;
    CVSlotTable_init(&t, 3);
    for (const char* k : {"a", "b", "c"}) {
        EXPECT_EQ(CVSlotTable_oldest(&t), -1);
        CVSlotTable_replace(&t, hash_of(k), k);
    }
    for (const char* k : {"d", "e", "f", "g"}) {
        int oldest = CVSlotTable_oldest(&t);
        std::string gone = CVSlotTable_key(&t, oldest);
        EXPECT_EQ(CVSlotTable_replace(&t, hash_of(k), k), oldest);
        EXPECT_EQ(CVSlotTable_find(&t, hash_of(gone), gone), -1);
        EXPECT_EQ(CVSlotTable_size(&t), 3u);
    }
    EXPECT_EQ(CVSlotTable_key(&t, CVSlotTable_oldest(&t)), "e");
}

TEST(Distinct, ExactWhileSmallThenEstimatedClosely) {
    CVDistinct d;
    for (int round = 0; round < 3; ++round)  // repeats are not counted again
        for (int i = 0; i < CVDISTINCT_EXACT; ++i) CVDistinct_add(&d, hash_of("c" + std::to_string(i)));
    EXPECT_TRUE(CVDistinct_exact(d));
    EXPECT_EQ(CVDistinct_count(d), uint64_t(CVDISTINCT_EXACT));

    for (int n : {40, 1000, 10000, 200000}) {
        SCOPED_TRACE(n);
        CVDistinct e;
        for (int i = 0; i < n; ++i) CVDistinct_add(&e, hash_of("10." + std::to_string(i)));
        EXPECT_FALSE(CVDistinct_exact(e));
        EXPECT_NEAR(double(CVDistinct_count(e)), n, n * 0.25);
    }

    // Merging counts the union, exact or not.
    CVDistinct a, b, big;
    for (int i = 0; i < 10; ++i) CVDistinct_add(&a, hash_of("a" + std::to_string(i)));
    for (int i = 5; i < 20; ++i) CVDistinct_add(&b, hash_of("a" + std::to_string(i)));
    CVDistinct_merge(&a, b);
    EXPECT_TRUE(CVDistinct_exact(a));
    EXPECT_EQ(CVDistinct_count(a), 20u);
    for (int i = 0; i < 5000; ++i) CVDistinct_add(&big, hash_of("a" + std::to_string(i)));
    CVDistinct_merge(&a, big);
    EXPECT_NEAR(double(CVDistinct_count(a)), 5000, 5000 * 0.25);
    CVDistinct_clear(&a);
    EXPECT_EQ(CVDistinct_count(a), 0u);
    EXPECT_TRUE(CVDistinct_exact(a));
}

// One record per message across clients, naming the first and the last;
// classes have room of their own; what finds no record goes to the rest,
// which keeps the first message of each kind.
TEST(FloodTable, HoldsOneRecordPerMessageAcrossClients) {
    CVFloodTable t;
    const size_t room[CVFLOOD_CLASSES] = {2, 1};
    CVFloodTable_init(&t, room, std::chrono::milliseconds(1000));
    Clock::time_point now = Clock::now();
    auto hold = [&](int cls, int kind, const std::string& msg, const std::string& client, bool mayCreate = true) {
        return CVFloodTable_hold(&t, cls, kind, CVFloodTable_key(cls, msg), msg, client, hash_of(client), mayCreate,
                                 now);
    };
    CVFloodHeld a = hold(0, 403, "/a not allowed", "10.0.0.1");
    EXPECT_TRUE(a.created);
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(hold(0, 403, "/a not allowed", "10.0.0." + std::to_string(i)).slot, a.slot);
    EXPECT_EQ(hold(0, 403, "/a not allowed", "10.0.0.2").slot, a.slot);
    const CVFloodRecord& r = t.records[a.slot];
    EXPECT_EQ(r.count, 5u);
    EXPECT_EQ(CVDistinct_count(r.clients), 4u);
    EXPECT_EQ(r.first, "10.0.0.1");
    EXPECT_EQ(r.last, "10.0.0.2");
    EXPECT_EQ(CVFloodTable_message(&t, a.slot), "/a not allowed");
    EXPECT_EQ(CVFloodTable_countText(r.clients, "client", "clients"), "4 clients");

    // The same text as a routine event is another record, in its own room.
    CVFloodHeld routine = hold(1, 403, "/a not allowed", "10.0.0.1");
    EXPECT_TRUE(routine.created);
    EXPECT_NE(routine.slot, a.slot);
    EXPECT_EQ(hold(1, 403, "/favicon.ico not allowed", "10.0.0.1").slot, -1);  // routine room full
    // A caller that may not begin one (the client began its share) sums.
    EXPECT_EQ(hold(0, 403, "/b not allowed", "10.0.0.9", false).slot, -1);
    EXPECT_GE(hold(0, 403, "/c not allowed", "10.0.0.9").slot, 0);
    EXPECT_EQ(CVFloodTable_used(&t, 0), 2u);
    for (int i = 0; i < 10; ++i) hold(0, 403, "/d" + std::to_string(i) + " not allowed", "10.0.1.1");
    hold(0, 405, "invalid method 'X'", "10.0.2.2");
    hold(0, 405, "invalid method 'Y'", "10.0.2.3");

    const CVFloodRest& rest = t.rest;
    EXPECT_EQ(rest.count, 1u + 1u + 10u + 2u);
    EXPECT_EQ(CVDistinct_count(rest.messages), 14u);
    EXPECT_EQ(CVDistinct_count(rest.clients), 5u);
    ASSERT_EQ(rest.nFirsts, 3u);  // routine 403, violation 403, violation 405
    EXPECT_EQ(rest.firsts[0].text, "/favicon.ico not allowed");
    EXPECT_EQ(rest.firsts[1].text, "/b not allowed");
    EXPECT_EQ(rest.firsts[2].text, "invalid method 'X'");
    EXPECT_EQ(rest.firsts[2].client, "10.0.2.2");

    // A record the caller cannot write joins the rest with its clients.
    EXPECT_FALSE(CVFloodTable_sumIntoRest(&t, a.slot, now));
    EXPECT_EQ(t.rest.count, 14u + 5u);
    EXPECT_EQ(CVDistinct_count(t.rest.clients), 5u + 3u);
    EXPECT_EQ(CVFloodTable_used(&t, 0), 1u);

    // Records are due a window after their first line; all at the end.
    std::vector<int> due;
    CVFloodTable_due(&t, false, now, &due);
    EXPECT_TRUE(due.empty());
    EXPECT_FALSE(CVFloodTable_restDue(&t, false, now));
    CVFloodTable_due(&t, false, now + std::chrono::milliseconds(1000), &due);
    EXPECT_EQ(due.size(), 2u);
    for (int slot : due) CVFloodTable_free(&t, slot);
    EXPECT_TRUE(CVFloodTable_restDue(&t, true, now));
    CVFloodTable_clearRest(&t);
    EXPECT_EQ(t.rest.count, 0u);
    EXPECT_EQ(CVFloodTable_used(&t, 0) + CVFloodTable_used(&t, 1), 0u);
}

// The table's memory is fixed by count: 10,000 clients sending many
// distinct targets (and long texts) leave its records, their number and
// the rest's kept texts at the size they had.
TEST(FloodTable, KeepsItsSizeWhateverTheClientsAndTargets) {
    CVFloodTable t;
    const size_t room[CVFLOOD_CLASSES] = {1024, 256};
    CVFloodTable_init(&t, room, std::chrono::milliseconds(60000));
    const size_t records = t.records.size();
    const size_t cells = t.slots.cells.size();
    Clock::time_point now = Clock::now();
    std::string longTail(5000, 'x');
    uint64_t lines = 0;
    for (int c = 0; c < 10000; ++c) {
        std::string client = "10." + std::to_string(c / 65536) + "." + std::to_string(c / 256 % 256) + "." +
                             std::to_string(c % 256);
        for (int target = 0; target < 30; ++target) {
            std::string msg = "/t" + std::to_string((c * 7 + target) % 5000) + " not allowed";
            if (target == 0) msg += longTail;
            msg.resize(CVFloodTable_cut(msg, 1024));
            const int cls = target % 2;
            CVFloodTable_hold(&t, cls, 403, CVFloodTable_key(cls, msg), msg, client, hash_of(client), true, now);
            ++lines;
        }
    }
    EXPECT_EQ(t.records.size(), records);
    EXPECT_EQ(t.slots.cells.size(), cells);
    EXPECT_EQ(CVSlotTable_capacity(&t.slots), 1024u + 256u);
    EXPECT_EQ(CVFloodTable_used(&t, 0), 1024u);
    EXPECT_EQ(CVFloodTable_used(&t, 1), 256u);
    EXPECT_LE(t.rest.nFirsts, size_t(CVFLOOD_REST_KINDS));
    for (const CVFloodFirst& f : t.rest.firsts) EXPECT_LE(f.text.size(), CVFLOOD_REST_TEXT_MAX + 3);
    uint64_t counted = t.rest.count;
    for (int s = 0; s < static_cast<int>(records); ++s)
        if (CVSlotTable_used(&t.slots, s)) {
            counted += t.records[s].count;
            EXPECT_LE(CVFloodTable_message(&t, s).size(), 1024u);
        }
    EXPECT_EQ(counted, lines);
}

TEST(FloodTable, CapsTextsWithoutSplittingACharacter) {
    std::string out = "room";
    CVFloodTable_capTo(out, "short", 10);
    EXPECT_EQ(out, "short");
    CVFloodTable_capTo(out, "abcd\xC3\xA9xyz", 5);  // the cut would fall inside é
    EXPECT_EQ(out, "abcd...");
    EXPECT_EQ(CVFloodTable_cut("abcdef", 3), 3u);
}

}  // namespace
