// The index of what a request carried, at its bounds: ordinary text fits its
// word table under any key, a stem followed by every stop takes one slot,
// past the searches' budget a link whose last word begins none of the
// values' is still told apart, and every byte a search passes is counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "HTMLReflect.h"
#include "vltest.h"

namespace {

struct Random {
    uint64_t state;
    uint32_t operator()(uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33) % n;
    }
};

// Keys spread over the 64 bits, as the process's own random one is.
uint64_t key_number(uint64_t i) {
    uint64_t z = i * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// About bytes of a wiki page as its editor writes it: headings, paragraphs
// of ordinary words, lists, emphasis, and the wiki's links ([[page3]],
// [[ns6:sub36]], [[newpage7|some words]]); the wiki's own address once.
std::string wiki_page(size_t bytes, uint64_t seed) {
    static const char* const words[] = {
        "the",     "of",      "and",     "to",       "in",      "is",      "for",     "that",     "with",
        "as",      "on",      "this",    "be",       "are",     "by",      "page",    "from",     "or",
        "can",     "it",      "an",      "not",      "you",     "all",     "which",   "when",     "more",
        "will",    "one",     "your",    "new",      "use",     "each",    "other",   "about",    "how",
        "there",   "their",   "some",    "these",    "many",    "then",    "them",    "would",    "like",
        "into",    "time",    "has",     "two",      "make",    "see",     "way",     "could",    "people",
        "first",   "been",    "call",    "who",      "its",     "now",     "find",    "long",     "down",
        "day",     "did",     "get",     "come",     "made",    "may",     "part",    "over",     "say",
        "set",     "great",   "where",   "help",     "through", "much",    "before",  "line",     "right",
        "too",     "means",   "old",     "any",      "same",    "tell",    "boy",     "follow",   "came",
        "want",    "show",    "also",    "around",   "form",    "three",   "small",   "end",      "does",
        "another", "well",    "large",   "must",     "big",     "even",    "such",    "because",  "turn",
        "here",    "why",     "ask",     "went",     "men",     "read",    "need",    "land",     "different",
        "home",    "move",    "try",     "kind",     "hand",    "picture", "again",   "change",   "off",
        "play",    "spell",   "air",     "away",     "animal",  "house",   "point",   "mother",   "world",
        "near",    "build",   "self",    "earth",    "father",  "head",    "stand",   "own",      "should",
        "country", "found",   "answer",  "school",   "grow",    "study",   "still",   "learn",    "plant",
        "cover",   "food",    "sun",     "four",     "between", "state",   "keep",    "eye",      "never",
        "last",    "let",     "thought", "city",     "tree",    "cross",   "farm",    "hard",     "start",
        "might",   "story",   "saw",     "far",      "sea",     "draw",    "left",    "late",     "run",
        "while",   "press",   "close",   "night",    "real",    "life",    "few",     "north",    "open",
        "seem",    "together", "next",   "white",    "children", "begin",  "got",     "walk",     "example",
        "ease",    "paper",   "group",   "always",   "music",   "those",   "both",    "mark",     "often",
        "letter",  "until",   "mile",    "river",    "car",     "feet",    "care",    "second",   "book",
        "carry",   "took",    "science", "eat",      "room",    "friend",  "began",   "idea",     "fish",
        "mountain", "stop",   "once",    "base",     "hear",    "horse",   "cut",     "sure",     "watch",
        "color",   "face",    "wood",    "main",     "enough",  "plain",   "girl",    "usual",    "young",
        "ready",   "above",   "ever",    "red",      "list",    "though",  "feel",    "talk",     "bird",
        "soon",    "body",    "dog",     "family",   "direct",  "pose",    "leave",   "song",     "measure",
        "door",    "product", "black",   "short",    "numeral", "class",   "wind",    "question", "happen",
        "complete", "ship",   "area",    "half",     "rock",    "order",   "fire",    "south",    "problem",
        "piece",   "told",    "knew",    "pass",     "since",   "top",     "whole",   "king",     "space",
        "heard",   "best",    "hour",    "better",   "true",    "during",  "hundred", "five",     "remember",
        "step",    "early",   "hold",    "west",     "ground",  "interest", "reach",  "fast",     "verb",
        "sing",    "listen",  "six",     "table",    "travel",  "less",    "morning", "ten",      "simple",
        "several", "vowel",   "toward",  "war",      "lay",     "against", "pattern", "slow",     "center",
        "love",    "person",  "money",   "serve",    "appear",  "road",    "map",     "rain",     "rule",
        "govern",  "pull",    "cold",    "notice",   "voice",   "unit",    "power",   "town",     "fine",
    };
    Random next{seed};
    auto word = [&] { return std::string(words[next(std::size(words))]); };
    auto link = [&]() -> std::string {
        switch (next(4)) {
        case 0: return "[[page" + std::to_string(next(120)) + "]]";
        case 1: return "[[ns" + std::to_string(next(10)) + ":sub" + std::to_string(next(60)) + "]]";
        case 2: return "[[newpage" + std::to_string(next(40)) + "|" + word() + " " + word() + "]]";
        default: return "[[wiki:" + word() + "]]";
        }
    };
    std::string out = "====== " + word() + " " + word() + " ======\n\nSee http://wiki.example.org/doku.php?id=start "
                      "for the " + word() + " of this wiki.\n\n";
    while (out.size() < bytes) {
        switch (next(6)) {
        case 0: out += "===== " + word() + " " + word() + " " + word() + " =====\n\n"; break;
        case 1:
            for (uint32_t i = 0, n = 2 + next(5); i < n; ++i)
                out += std::string(next(2) ? "  * " : "  - ") + word() + " " + word() + " " + link() + "\n";
            out += "\n";
            break;
        default:
            for (uint32_t s = 0, sentences = 2 + next(6); s < sentences; ++s) {
                std::string sentence = word();
                sentence[0] = static_cast<char>(toupper(sentence[0]));
                for (uint32_t i = 0, n = 5 + next(15); i < n; ++i) {
                    const uint32_t k = next(20);
                    sentence += " " + (k == 0 ? link() : k == 1 ? "**" + word() + "**" : k == 2 ? "//" + word() + "//"
                                                       : k == 3 ? "''" + word() + "''" : word());
                    if (k == 4) sentence += ",";
                }
                out += sentence + (next(5) ? ". " : "? ");
            }
            out += "\n\n";
        }
    }
    return out;
}

// The preview an editor posts: the page's text among the editor's fields.
std::string preview(const std::string& page) {
    return "sectok=5d41402abc4b2a76b9719d911017c592&id=playground%3Asandbox&rev=0&date=1765900000&prefix=.&suffix="
           "&changecheck=9e107d9d372bb6826bd81d3542a419d6&target=section&wikitext=" +
           vltest::percent_encoded(page) + "&summary=&do%5Bpreview%5D=Preview";
}

// A form of about bytes of random four-letter words, a field a kilobyte.
std::string four_letter_words(size_t bytes, uint64_t seed) {
    Random next{seed};
    std::string out;
    for (int f = 0; out.size() < bytes; ++f) {
        out += (f ? "&f" : "f") + std::to_string(f) + "=";
        for (int w = 0; w < 200; ++w) {
            if (w) out += '+';
            for (int i = 0; i < 4; ++i) out += static_cast<char>('a' + next(26));
        }
    }
    return out;
}

HTMLReflect* record(const std::string& body) { return HTMLReflect_new("", body, "", "/doku.php"); }

// The sanitizer run checks memory, not chance: a few keys do.
#ifdef __SANITIZE_ADDRESS__
constexpr int kFewerKeys = 40;
#else
constexpr int kFewerKeys = 1;
#endif

// A wiki's preview and a large form of short random words fit the word
// table whatever the key: no look-up could walk more than half as far as
// one may before the table gives up (a hash whose low bits followed the
// low bytes of short words alike walked that far now and then).
TEST(HTMLReflectIndex, OrdinaryTextFitsTheTableUnderAnyKey) {
    const struct {
        const char* what;
        std::string body;
        int keys;
    } texts[] = {
        {"preview", preview(wiki_page(150 << 10, 7)), 2000},
        {"four-letter words", four_letter_words(1800 << 10, 3), 40},
    };
    for (const auto& t : texts) {
        HTMLReflect* r = record(t.body);
        ASSERT_NE(r, nullptr);
        ASSERT_FALSE(r->read.empty());
        const int keys = std::max(1, t.keys / kFewerKeys);
        int gaveUp = 0;
        size_t longest = 0;
        std::set<uint64_t> tables;
        for (int i = 0; i < keys; ++i) {
            const HTMLReflectIndexWork work = HTMLReflect_indexWork(r, key_number(i), false);
            gaveUp += work.gaveUp;
            longest = std::max(longest, work.longestWalk);
            tables.insert(work.placed);
        }
        EXPECT_EQ(gaveUp, 0) << t.what << ", of " << keys << " keys";
        EXPECT_LE(longest, 128u) << t.what << ", of " << keys << " keys";
        // Each key files the words its own way: no table is another key's.
        EXPECT_EQ(tables.size(), static_cast<size_t>(keys)) << t.what;
        HTMLReflect_delete(r);
    }
}

// A value of stems, each followed by every byte a reader stops at: each
// stem takes one slot, so the table never fills a walk with them.
TEST(HTMLReflectIndex, AStemFollowedByEveryStopTakesOneSlot) {
    std::string stops;
    for (int c = 1; c <= 0x20; ++c) stops += static_cast<char>(c);
    stops += "\"'`);#+>";
    std::string value;
    for (int s = 0; s < 100; ++s)
        for (char stop : stops) value += "s" + std::to_string(s) + stop;
    HTMLReflect* r = HTMLReflect_new("v=" + vltest::percent_encoded(value), "", "", "/");
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 50; ++i) {
        const HTMLReflectIndexWork work = HTMLReflect_indexWork(r, key_number(i), false);
        EXPECT_FALSE(work.gaveUp) << i;
        EXPECT_LE(work.longestWalk, 32u) << i;
    }
    // Under the process's key, what the words tell is told.
    bool guessed = true;
    EXPECT_FALSE(HTMLReflect_carries(r, "/own.html", "/own.html", &guessed));
    EXPECT_FALSE(guessed);
    EXPECT_TRUE(HTMLReflect_carries(r, "s42", "/p/s42", &guessed));
    EXPECT_FALSE(guessed);
    EXPECT_FALSE(HTMLReflect_carries(r, "s100", "/p/s100", &guessed));
    EXPECT_FALSE(guessed);
    HTMLReflect_delete(r);
}

// The beginnings' sort does work within a logarithm of the values' bytes,
// on the most distinct short words the values hold and on words alike for
// hundreds of bytes, which it must compare past their first 8, and leaves
// them in byte order, each once.
TEST(HTMLReflectIndex, TheBeginningsSortWithinALogOfTheValues) {
    std::string alike;
    for (int k = 0; alike.size() < (900u << 10); ++k) alike += std::string(300, 'p') + std::to_string(k) + " ";
    const struct {
        const char* what;
        std::string body;
    } texts[] = {
        {"four-letter words", four_letter_words(1800 << 10, 5)},
        {"words alike for 300 bytes", "v=" + vltest::percent_encoded(alike)},
    };
    for (const auto& t : texts) {
        HTMLReflect* r = record(t.body);
        ASSERT_NE(r, nullptr);
        const HTMLReflectIndexWork work = HTMLReflect_indexWork(r, key_number(1), true);
        ASSERT_GT(work.words, 2000u) << t.what;
        const double bound = 4.0 * static_cast<double>(r->read.size()) * std::log2(static_cast<double>(work.words));
        EXPECT_LE(static_cast<double>(work.sortSteps), bound) << t.what << ": " << work.words << " words";
        const auto& b = work.beginnings;
        EXPECT_GT(b.size(), work.words / 2) << t.what;
        const auto disorder = std::adjacent_find(b.begin(), b.end(), std::greater_equal<std::string_view>());
        EXPECT_EQ(disorder, b.end()) << t.what << ": at " << (disorder - b.begin()) << " of " << b.size();
        HTMLReflect_delete(r);
    }
    // Two words alike in their first 8 bytes both begin links: past the
    // words' look-up, one whose last word begins the second is the values'.
    HTMLReflect* r = HTMLReflect_new("a=%2Fx%2Fabcdefghij&b=%2Fx%2Fabcdefghzz", "", "", "/");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(HTMLReflect_carries(r, "/x/abcdefghz", "/x/abcdefghz"));
    EXPECT_FALSE(HTMLReflect_carries(r, "/x/abcdefghy", "/x/abcdefghy"));
    HTMLReflect_delete(r);
}

// The key is the generator's; when the generator fails, it is still no
// number the source gives away (0, or the same in every process).
TEST(HTMLReflectIndex, AKeyIsDrawnEvenWhenTheGeneratorFails) {
    const auto sevens = [](void* out, size_t n) {
        memset(out, 7, n);
        return 1;
    };
    const auto fails = [](void* out, size_t n) {
        memset(out, 0, n);
        return 0;
    };
    EXPECT_EQ(HTMLReflect_drawKey(sevens), 0x0707070707070707ull);
    const uint64_t a = HTMLReflect_drawKey(fails), b = HTMLReflect_drawKey(fails);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
}

// 300 KB of "/ab", then "=q/ab/zz/ab)": a search for "q/ab/ab..." before a
// stop (its words are the values', "/ab" before ")") passes everything
// before the "q" at once, and finds nothing.
std::string ab_value() {
    std::string v;
    v.reserve(300020);
    while (v.size() < 300000) v += "/ab";
    return v + "=q/ab/zz/ab)";
}

// Every byte a search passes counts against the record's budget, those it
// skips to the next byte that could begin the link among them; a search the
// budget cuts off is taken as the request's, and says so.
TEST(HTMLReflectIndex, EveryByteASearchPassesCounts) {
    HTMLReflect* r = HTMLReflect_new("big=" + vltest::percent_encoded(ab_value()) + "&s=%2Fs%2Fx.htmlz&x=x.html&d=%2Fk%253Dz",
                                     "", "", "/");
    ASSERT_NE(r, nullptr);
    const size_t read = r->read.size(), budget = HTMLREFLECT_SEARCH_ROUNDS * read + HTMLREFLECT_SEARCH_FLOOR;
    ASSERT_GT(read, 300000u);
    ASSERT_LT(2 * read, budget);
    ASSERT_LT(budget, 3 * read);
    bool guessed = true;
    // Its words allow it ("q" after "=", "/ab", a beginning of "/ab"), but
    // the values hold "q/ab/zz": searched, all the way.
    EXPECT_FALSE(HTMLReflect_carries(r, "q/ab/ab", "/p/q/ab/ab", &guessed));
    EXPECT_FALSE(guessed);
    EXPECT_GE(HTMLReflect_searched(r), 300000u);
    EXPECT_LE(HTMLReflect_searched(r), 2 * (read + 20));
    EXPECT_FALSE(HTMLReflect_carries(r, "q/ab/ab/ab", "/p/q/ab/ab/ab", &guessed));
    EXPECT_FALSE(guessed);
    // The third fits no more: cut off part-way, it may have been there.
    const size_t before = HTMLReflect_searched(r);
    ASSERT_LT(before, budget);
    EXPECT_TRUE(HTMLReflect_carries(r, "q/ab/ab/ab/ab", "/p/q/ab/ab/ab/ab", &guessed));
    EXPECT_TRUE(guessed);
    EXPECT_LE(HTMLReflect_searched(r), budget);
    // A URL one form of which is found is not a guess, though another form
    // ("/s/x.html", which the words allow) is past the budget.
    EXPECT_TRUE(HTMLReflect_carries(r, "x.html", "/s/x.html", &guessed));
    EXPECT_FALSE(guessed);
    EXPECT_TRUE(HTMLReflect_carries(r, "/s/x.html", "/s/x.html", &guessed));
    EXPECT_TRUE(guessed);
    // Nor is one whose decoded form is found after the form as sent was past
    // the budget ("/k%3D" begins a word; "/k=" is one).
    EXPECT_TRUE(HTMLReflect_carries(r, "/k%3D", "/k%3D", &guessed));
    EXPECT_FALSE(guessed);
    HTMLReflect_delete(r);
}

// Past the searches' budget a link counts as the request's only when the
// values' words allow it: its last, partial word must begin one of theirs.
// Of many links of a wiki's preview whose last word begins none (short, or
// longer than a word's first 8 bytes), none is taken.
TEST(HTMLReflectIndex, PastTheBudgetALinkWhoseLastWordBeginsNoneIsNotTheRequests) {
    const std::string body = preview(wiki_page(150 << 10, 11)) + "&big=" + vltest::percent_encoded(ab_value());
    HTMLReflect* r = record(body);
    ASSERT_NE(r, nullptr);
    const size_t budget = HTMLREFLECT_SEARCH_ROUNDS * r->read.size() + HTMLREFLECT_SEARCH_FLOOR;
    bool guessed = false;
    std::string q = "q/ab/ab";
    while (HTMLReflect_searched(r) < budget) {
        HTMLReflect_carries(r, q, "/p/" + q);
        q += "/ab";
    }
    // Beginnings of its words, then a byte no value holds: a beginning of none.
    static const char* const beginnings[] = {"", "s", "st", "sta", "start", "playgrou", "playground", "playground:sa"};
    Random next{5};
    int asked = 0, taken = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string last = beginnings[next(std::size(beginnings))];
        last += "!~^"[next(3)];
        for (uint32_t k = 0, n = next(12); k < n; ++k) last += "abcdefghijklmnopqrstuvwxyz0123456789:"[next(37)];
        const std::string link = "/doku.php?id=" + last;
        taken += HTMLReflect_carries(r, link, link);
        ++asked;
    }
    EXPECT_EQ(taken, 0) << "of " << asked;
    // One whose words allow it is taken, and says so: the values were
    // searched too often to tell.
    for (const char* last : {"sta", "star", "playground:sand"}) {
        const std::string link = std::string("/doku.php?id=") + last;
        EXPECT_TRUE(HTMLReflect_carries(r, link, link, &guessed)) << last;
        EXPECT_TRUE(guessed) << last;
    }
    HTMLReflect_delete(r);
}

}  // namespace
