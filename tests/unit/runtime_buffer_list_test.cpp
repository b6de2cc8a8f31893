// Text buffer, text routines and the cursor list.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CVBuffer.h"
#include "CVList.h"

namespace {

// Routes unique_ptr destruction to CVBuffer_delete, so a buffer is released even when an ASSERT
// ends the test early.
struct BufferDeleter {
    void operator()(CVBuffer* b) const { CVBuffer_delete(b); }
};
using BufferPtr = std::unique_ptr<CVBuffer, BufferDeleter>;

// Returns a new buffer holding a copy of text; if CVBuffer_new yields null, the pointer comes back
// empty and the set is skipped.
BufferPtr bufferWith(const char* text) {
    BufferPtr b(CVBuffer_new());
    if (b) CVBuffer_set(b.get(), text);
    return b;
}

// A fresh buffer starts in text mode with 512 bytes of room and reads back as an empty string of
// length 0.
TEST(CVBufferTest, NewBufferIsEmptyText) {
    BufferPtr b(CVBuffer_new());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->capacity, 512u);
    EXPECT_EQ(b->isText, 1);
    EXPECT_STREQ(CVBuffer_text(b.get()), "");
    EXPECT_EQ(CVBuffer_length(b.get()), 0u);
}

// Growth adds room in one step instead of doubling: the test expects the step to be the appended
// string's size with its NUL when that is over 512, and 512 otherwise.
TEST(CVBufferTest, GrowsOnceByTheNeededSizeAndKeepsContent) {
    BufferPtr b(CVBuffer_new());
    ASSERT_TRUE(CVBuffer_append(b.get(), "head-"));
    std::string big(600, 'x');
    ASSERT_TRUE(CVBuffer_append(b.get(), big.c_str()));
    // "head-" fits, then 600 x plus the NUL need 601 bytes; 601 is over 512, so capacity becomes
    // 512 + 601 = 1113.
    EXPECT_EQ(b->capacity, 512u + 601u);
    EXPECT_EQ(std::string(CVBuffer_text(b.get())), "head-" + big);
    EXPECT_EQ(CVBuffer_length(b.get()), 605u);

    // A small overflow still grows by at least 512.
    BufferPtr s(CVBuffer_new());
    // 511 y plus the NUL fill the 512 bytes exactly, so there is no grow yet; "zz" then needs 3
    // more bytes and the 512 minimum gives 1024.
    std::string almost(511, 'y');
    ASSERT_TRUE(CVBuffer_append(s.get(), almost.c_str()));
    EXPECT_EQ(s->capacity, 512u);
    ASSERT_TRUE(CVBuffer_append(s.get(), "zz"));
    EXPECT_EQ(s->capacity, 1024u);
    EXPECT_EQ(std::string(CVBuffer_text(s.get())), almost + "zz");
}

TEST(CVBufferTest, LengthOfTextAndOfRawBytes) {
    BufferPtr b(CVBuffer_new());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(CVBuffer_append(b.get(), "abcde"));
    // CVBuffer_length reports the visible characters, 3 × 5 = 15, which is not the raw length
    // field.
    EXPECT_EQ(CVBuffer_length(b.get()), 15u);
    EXPECT_EQ(b->length, 18u);  // each string counted with its NUL
    EXPECT_STREQ(CVBuffer_text(b.get()), "abcdeabcdeabcde");

    // Embedded NULs: after appendBytes the buffer leaves text mode, and CVBuffer_length then
    // counts all 5 bytes instead of stopping at the first NUL.
    const char raw[] = {'a', '\0', 'b', '\0', 'c'};
    CVBuffer_clear(b.get());
    ASSERT_TRUE(CVBuffer_appendBytes(b.get(), raw, sizeof raw));
    EXPECT_EQ(b->isText, 0);
    EXPECT_EQ(CVBuffer_length(b.get()), 5u);
    EXPECT_EQ(memcmp(CVBuffer_text(b.get()), raw, sizeof raw), 0);

    // Raw bytes across a grow keep every byte.
    std::vector<char> block(1000);
    // i % 7 puts a zero byte at every seventh position, so a copy that stopped at a NUL would lose
    // data; 1000 bytes on top of 5 also force a grow past 512.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 7);
    ASSERT_TRUE(CVBuffer_appendBytes(b.get(), block.data(), block.size()));
    EXPECT_EQ(CVBuffer_length(b.get()), 1005u);
    EXPECT_EQ(memcmp(CVBuffer_text(b.get()) + 5, block.data(), block.size()), 0);
}

// Clearing a buffer that held a longer text and then appending characters must not expose the old
// bytes. Each appendChar adds 1 to the raw length with no NUL counted, and the next append ends
// the text after "abcd".
TEST(CVBufferTest, CharactersThenTerminatingString) {
    BufferPtr b = bufferWith("a long old text that is longer");
    CVBuffer_clear(b.get());
    for (char c : std::string("abc")) ASSERT_TRUE(CVBuffer_appendChar(b.get(), c));
    EXPECT_EQ(b->length, 3u);
    ASSERT_TRUE(CVBuffer_append(b.get(), "d"));
    EXPECT_STREQ(CVBuffer_text(b.get()), "abcd");
    EXPECT_EQ(CVBuffer_length(b.get()), 4u);

    // Filling the area with characters must not make the length run past it.
    BufferPtr full(CVBuffer_new());
    // 512 characters fill the first area exactly; the test expects no grow and a length of 512,
    // not one past the area.
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(CVBuffer_appendChar(full.get(), 'q'));
    EXPECT_EQ(full->capacity, 512u);
    EXPECT_EQ(CVBuffer_length(full.get()), 512u);
}

// set returns the buffer's own text; the raw length 4 is the 3 characters plus the NUL.
TEST(CVBufferTest, SetReplacesAndAcceptsItsOwnText) {
    BufferPtr b = bufferWith("first value");
    EXPECT_STREQ(CVBuffer_set(b.get(), "2nd"), "2nd");
    EXPECT_EQ(b->length, 4u);
    EXPECT_EQ(CVBuffer_length(b.get()), 3u);

    CVBuffer_set(b.get(), "prefix:tail");
    // The source lies inside the buffer's own storage: offset 7 of "prefix:tail" is "tail", so set
    // must cope with overlapping source and destination.
    EXPECT_STREQ(CVBuffer_set(b.get(), CVBuffer_text(b.get()) + 7), "tail");
    EXPECT_STREQ(CVBuffer_set(b.get(), CVBuffer_text(b.get())), "tail");

    // clear empties the text but keeps the allocated area for reuse.
    size_t capacity = b->capacity;
    CVBuffer_clear(b.get());
    EXPECT_STREQ(CVBuffer_text(b.get()), "");
    EXPECT_EQ(b->capacity, capacity);
}

// A grow that cannot be allocated returns 0 and leaves the pointer, capacity and content as they
// were, so the buffer stays usable.
TEST(CVBufferTest, FailedGrowKeepsTheOldBlock) {
    BufferPtr b = bufferWith("kept");
    char* before = CVBuffer_text(b.get());
    EXPECT_EQ(CVBuffer_adjust_buffer_size(b.get(), SIZE_MAX - 8), 0);
    EXPECT_EQ(CVBuffer_text(b.get()), before);
    EXPECT_EQ(b->capacity, 512u);
    EXPECT_STREQ(CVBuffer_text(b.get()), "kept");
    // A size this large is refused outright: the call returns 0 and the buffer is unchanged.
    EXPECT_EQ(CVBuffer_appendBytes(b.get(), "x", SIZE_MAX - 8), 0);
    ASSERT_TRUE(CVBuffer_append(b.get(), " and usable"));
    EXPECT_STREQ(CVBuffer_text(b.get()), "kept and usable");
}

// Each entry point treats a null buffer or a null source as a refusal, returning 0 or null; clear
// and delete on null simply return.
TEST(CVBufferTest, MissingArgumentsAreRefused) {
    BufferPtr b(CVBuffer_new());
    EXPECT_EQ(CVBuffer_append(nullptr, "x"), 0);
    EXPECT_EQ(CVBuffer_append(b.get(), nullptr), 0);
    EXPECT_EQ(CVBuffer_appendBytes(b.get(), nullptr, 3), 0);
    EXPECT_EQ(CVBuffer_appendChar(nullptr, 'x'), 0);
    EXPECT_EQ(CVBuffer_set(nullptr, "x"), nullptr);
    EXPECT_EQ(CVBuffer_text(nullptr), nullptr);
    EXPECT_EQ(CVBuffer_length(nullptr), 0u);
    EXPECT_EQ(CVBuffer_xmlEscape(nullptr), nullptr);
    CVBuffer_clear(nullptr);
    CVBuffer_delete(nullptr);
    EXPECT_EQ(b->length, 0u);
}

// <, > and & become entities, quotes pass unchanged, and tab, LF and CR become numeric character
// references; each output's length must equal strlen of the expected text.
TEST(CVBufferTest, XmlEscape) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<a title=\"x<y\">", "&lt;a title=\"x&lt;y\"&gt;"},
        {"Q&A 'quoted'", "Q&amp;A 'quoted'"},
        {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {"/caf\xc3\xa9/\xe2\x82\xac", "/caf\xc3\xa9/\xe2\x82\xac"},  // multi-byte characters pass
        {"", ""},
    };
    for (const Case& c : cases) {
        // A raw pointer, because ownership passes to CVBuffer_xmlEscape.
        CVBuffer* in = CVBuffer_new();
        ASSERT_TRUE(CVBuffer_set(in, c.in));
        BufferPtr out(CVBuffer_xmlEscape(in));  // frees the input on success
        ASSERT_TRUE(out) << c.in;
        EXPECT_STREQ(CVBuffer_text(out.get()), c.out) << c.in;
        EXPECT_EQ(CVBuffer_length(out.get()), strlen(c.out));
    }

    // A long text escapes across several grows.
    std::string longIn, longOut;
    // 400 copies of three characters give 1200 input bytes but 400 × 13 = 5200 output bytes, which
    // takes several grows of the output buffer.
    for (int i = 0; i < 400; ++i) {
        longIn += "<&>";
        longOut += "&lt;&amp;&gt;";
    }
    // release hands the input to CVBuffer_xmlEscape, which frees it on success.
    BufferPtr big(CVBuffer_xmlEscape(bufferWith(longIn.c_str()).release()));
    ASSERT_TRUE(big);
    EXPECT_EQ(std::string(CVBuffer_text(big.get())), longOut);
}

// Control characters other than tab, LF and CR, DEL (0x7f) included, make the escape fail with
// null; the caller keeps its input, so the BufferPtr still frees it.
TEST(CVBufferTest, XmlEscapeRefusesOtherControlCharacters) {
    for (const char* text : {"bell\x07", "\x01", "esc\x1b[0m", "x\x7f\x1fy"}) {
        BufferPtr in = bufferWith(text);
        EXPECT_EQ(CVBuffer_xmlEscape(in.get()), nullptr) << testing::PrintToString(std::string(text));
        EXPECT_STREQ(CVBuffer_text(in.get()), text);  // the input stays
    }
}

// Tokenizing works in place: leading delimiters are skipped, the delimiter ending a token is
// overwritten with NUL, and rest points just past it. "  a  b" thus gives "a" with rest " b",
// whose remaining space is skipped by the next call.
TEST(CVBufferTest, TokenizeInPlace) {
    char text[] = "  a  b";
    char* rest = nullptr;
    char* tok = CVBuffer_tokenize(text, " ", &rest);
    ASSERT_NE(tok, nullptr);
    EXPECT_STREQ(tok, "a");
    EXPECT_STREQ(rest, " b");
    tok = CVBuffer_tokenize(rest, " ", &rest);
    ASSERT_NE(tok, nullptr);
    EXPECT_STREQ(tok, "b");
    // After the last token, rest points at the terminating NUL and is not null, so the next call
    // sees an empty text.
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "");
    char* kept = rest;
    EXPECT_EQ(CVBuffer_tokenize(rest, " ", &rest), nullptr);
    EXPECT_EQ(rest, kept);  // an empty text leaves the rest alone

    char delims[] = " ,;";
    char onlyDelims[] = " ,; ;";
    // A text made only of delimiters yields no token, and rest is left at its end, 5 characters
    // in.
    EXPECT_EQ(CVBuffer_tokenize(onlyDelims, delims, &rest), nullptr);
    EXPECT_EQ(rest, onlyDelims + strlen(" ,; ;"));

    // Any character of the set ends a token, so "=" and ";" split "k=v;x" into three tokens.
    char mixed[] = "k=v;x";
    EXPECT_STREQ(CVBuffer_tokenize(mixed, "=;", &rest), "k");
    EXPECT_STREQ(CVBuffer_tokenize(rest, "=;", &rest), "v");
    EXPECT_STREQ(CVBuffer_tokenize(rest, "=;", &rest), "x");
    EXPECT_EQ(CVBuffer_tokenize(nullptr, " ", &rest), nullptr);
}

// Only the space character counts as a blank: trim_left returns a pointer past the leading spaces,
// trim_right cuts trailing spaces in place, and an all-space or empty text becomes "".
TEST(TextRoutinesTest, Trim) {
    struct Case {
        const char* in;
        const char* left;
        const char* right;
    } cases[] = {
        {"  ab c  ", "ab c  ", "  ab c"},
        {"   ", "", ""},
        {"", "", ""},
        {"\tx ", "\tx ", "\tx"},  // only the space character is a blank
    };
    for (const Case& c : cases) {
        // Separate writable copies, since trim_right writes a NUL into its argument.
        std::string l = c.in, r = c.in;
        EXPECT_STREQ(trim_left(l.data()), c.left) << '"' << c.in << '"';
        EXPECT_STREQ(trim_right(r.data()), c.right) << '"' << c.in << '"';
    }
    EXPECT_EQ(trim_left(nullptr), nullptr);
    EXPECT_EQ(trim_right(nullptr), nullptr);
}

// set_string_field replaces the string owned by *field and returns 1; an empty or null value
// leaves the field null instead of holding "", and a null field pointer gives 0.
TEST(TextRoutinesTest, StringFields) {
    char* field = nullptr;
    ASSERT_EQ(set_string_field(&field, "first"), 1);
    EXPECT_STREQ(field, "first");
    ASSERT_EQ(set_string_field(&field, "a much longer second value"), 1);
    EXPECT_STREQ(field, "a much longer second value");
    ASSERT_EQ(set_string_field(&field, field + 7), 1);  // part of its own value
    EXPECT_STREQ(field, "longer second value");
    ASSERT_EQ(set_string_field(&field, ""), 1);
    EXPECT_EQ(field, nullptr);
    ASSERT_EQ(set_string_field(&field, "x"), 1);
    ASSERT_EQ(set_string_field(&field, nullptr), 1);
    EXPECT_EQ(field, nullptr);
    EXPECT_EQ(set_string_field(nullptr, "x"), 0);

    // string_or_empty returns its argument itself, not a copy, and gives "" only for null.
    EXPECT_STREQ(string_or_empty(nullptr), "");
    const char* t = "t";
    EXPECT_EQ(string_or_empty(t), t);
}

// ---- CVList ----

struct ListDeleter {
    void operator()(CVList* l) const { CVList_delete(l); }
};
using ListPtr = std::unique_ptr<CVList, ListDeleter>;

// The list stores pointers into items, so the vector must outlive the list and must not reallocate
// while the list is in use.
ListPtr listOf(std::vector<int>& items) {
    ListPtr l(CVList_new());
    for (int& i : items) CVList_add(l.get(), &i);
    return l;
}

// Walks from the head with first and next and reads each node through get; afterwards the cursor
// rests on the last node.
std::vector<int> contents(CVList* l) {
    std::vector<int> out;
    if (CVList_first(l)) {
        do out.push_back(*static_cast<int*>(CVList_get(l)));
        while (CVList_next(l));
    }
    return out;
}

// Returns the difference of the two ints, so zero marks a match for CVList_find.
int compareInt(const void* data, const void* key) {
    return *static_cast<const int*>(data) - *static_cast<const int*>(key);
}

TEST(CVListTest, AddWalkAndCursor) {
    std::vector<int> items{1, 2, 3};
    ListPtr l = listOf(items);
    EXPECT_EQ(CVList_count(l.get()), 3);
    EXPECT_EQ(*static_cast<int*>(CVList_get(l.get())), 3);  // add moves the cursor to the new node
    EXPECT_EQ(contents(l.get()), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(CVList_next(l.get()), 0);  // at the end the cursor stays on the last node
    EXPECT_EQ(*static_cast<int*>(CVList_get(l.get())), 3);
    ASSERT_TRUE(CVList_first(l.get()));
    int other = 9;
    // set replaces the data of the node under the cursor, here the first.
    CVList_set(l.get(), &other);
    EXPECT_EQ(contents(l.get()), (std::vector<int>{9, 2, 3}));
    ASSERT_TRUE(CVList_last(l.get()));
    EXPECT_EQ(*static_cast<int*>(CVList_get(l.get())), 3);

    // On an empty list every cursor call reports failure with 0 or null.
    ListPtr empty(CVList_new());
    EXPECT_EQ(CVList_first(empty.get()), 0);
    EXPECT_EQ(CVList_last(empty.get()), 0);
    EXPECT_EQ(CVList_next(empty.get()), 0);
    EXPECT_EQ(CVList_get(empty.get()), nullptr);
    EXPECT_EQ(CVList_remove(empty.get()), nullptr);
}

// Removing the node under the cursor still lets next step to the node that followed it, so a walk
// that removes everything visits each of the three nodes once.
TEST(CVListTest, RemovingEveryElementDuringAWalkVisitsEachOnce) {
    std::vector<int> items{1, 2, 3};
    ListPtr l = listOf(items);
    std::vector<int> seen;
    if (CVList_first(l.get())) {
        do {
            seen.push_back(*static_cast<int*>(CVList_get(l.get())));
            // remove returns the stored data pointer; seen.size() - 1 indexes the item just
            // recorded.
            EXPECT_EQ(CVList_remove(l.get()), &items[seen.size() - 1]);
        } while (CVList_next(l.get()));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(CVList_count(l.get()), 0);
    EXPECT_EQ(CVList_first(l.get()), 0);
    // After the list has been emptied by removals, add must start it again from a cleared head and
    // tail.
    CVList_add(l.get(), &items[0]);
    EXPECT_EQ(contents(l.get()), (std::vector<int>{1}));
}

TEST(CVListTest, RemovingSomeElementsDuringAWalk) {
    // Remove the even ones, including the tail, and check the list stays whole.
    std::vector<int> items{2, 1, 4, 3, 6};
    ListPtr l = listOf(items);
    std::vector<int> seen;
    if (CVList_first(l.get())) {
        do {
            int v = *static_cast<int*>(CVList_get(l.get()));
            seen.push_back(v);
            // Removing 2, 4 and 6 drops the head, a middle node and the tail within one walk.
            if (v % 2 == 0) CVList_remove(l.get());
        } while (CVList_next(l.get()));
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 4, 3, 6}));
    EXPECT_EQ(contents(l.get()), (std::vector<int>{1, 3}));
    EXPECT_EQ(CVList_count(l.get()), 2);
    int seven = 7;
    ASSERT_TRUE(CVList_add(l.get(), &seven));  // the tail was kept right
    EXPECT_EQ(contents(l.get()), (std::vector<int>{1, 3, 7}));
}

TEST(CVListTest, Find) {
    std::vector<int> items{5, 6, 7};
    ListPtr l = listOf(items);
    ASSERT_TRUE(CVList_first(l.get()));
    ASSERT_TRUE(CVList_next(l.get()));
    int missing = 42;
    // A miss returns 0 and leaves the cursor where it was, on the second node.
    EXPECT_EQ(CVList_find(l.get(), &missing, compareInt), 0);
    EXPECT_EQ(CVList_get(l.get()), &items[1]);  // cursor unchanged

    int key = 7;
    ASSERT_EQ(CVList_find(l.get(), &key, compareInt), 1);
    EXPECT_EQ(CVList_get(l.get()), &items[2]);

    // A find after a removal lands on the match, and the walk goes on from it.
    ASSERT_TRUE(CVList_first(l.get()));
    // Removes the first node (5) while the cursor is on it; find must still reach 6 and leave a
    // cursor from which next reaches 7.
    CVList_remove(l.get());
    key = 6;
    ASSERT_EQ(CVList_find(l.get(), &key, compareInt), 1);
    ASSERT_TRUE(CVList_next(l.get()));
    EXPECT_EQ(CVList_get(l.get()), &items[2]);
    // Without a compare function, find returns 0.
    EXPECT_EQ(CVList_find(l.get(), &key, nullptr), 0);
}

// clear drops every node yet keeps the list usable for new adds, while reset zeroes head, tail and
// flags; each list call also accepts a null list.
TEST(CVListTest, ClearResetAndMissingList) {
    std::vector<int> items{1, 2};
    ListPtr l = listOf(items);
    CVList_clear(l.get());
    EXPECT_EQ(CVList_count(l.get()), 0);
    EXPECT_EQ(CVList_get(l.get()), nullptr);
    CVList_add(l.get(), &items[1]);
    EXPECT_EQ(contents(l.get()), (std::vector<int>{2}));
    CVList_reset(l.get());
    EXPECT_EQ(l->head, nullptr);
    EXPECT_EQ(l->tail, nullptr);
    EXPECT_EQ(l->flags, 0);

    CVList_clear(nullptr);
    CVList_reset(nullptr);
    CVList_delete(nullptr);
    EXPECT_EQ(CVList_add(nullptr, &items[0]), 0);
    EXPECT_EQ(CVList_count(nullptr), 0);
    EXPECT_EQ(CVList_first(nullptr), 0);
    EXPECT_EQ(CVList_get(nullptr), nullptr);
}

}  // namespace
