/*
 * Unit tests for the records the HTML rewriting builds on. HTMLAtt holds one name and value, and
 * HTMLAttList keeps attributes in the order they were added, with a cursor that find, next and
 * last move. HTMLBlockList chains HTMLBlock spans: a span either points into page text the caller
 * owns or holds inserted text of its own. The tests cover case-folding lookup, cursor movement,
 * tolerance of null arguments, the summed length of a block list, and freeing blocks without
 * touching the text they point into.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HTMLAtt.h"
#include "HTMLAttList.h"
#include "HTMLBlock.h"
#include "HTMLBlockList.h"

namespace {

// Both setters are checked for a non-null return. The tests never delete these records themselves;
// each one goes into a list that is later cleared or deleted.
HTMLAtt* pair_of(const char* name, const char* value) {
    HTMLAtt* a = HTMLAtt_new();
    EXPECT_NE(HTMLAtt_setName(a, name), nullptr);
    EXPECT_NE(HTMLAtt_setValue(a, value), nullptr);
    return a;
}

TEST(HTMLAttList, FindTakesTheFirstNameInAnyLetterCase) {
    HTMLAttList* list = HTMLAttList_new();
    ASSERT_EQ(HTMLAttList_add(list, pair_of("HREF", "first")), 1);
    // Both adds return 1 although the names differ only in case, so a second entry is kept rather
    // than replacing the first.
    ASSERT_EQ(HTMLAttList_add(list, pair_of("href", "second")), 1);
    ASSERT_EQ(HTMLAttList_add(list, pair_of("", "unnamed")), 1);
    ASSERT_EQ(HTMLAttList_add(list, pair_of("name\xC3\x89", "accent")), 1);

    // All three spellings reach the entry added first, so lookup folds letter case and stops at
    // the earliest match.
    for (const char* asked : {"href", "HREF", "hReF"}) EXPECT_STREQ(HTMLAttList_value(list, asked), "first") << asked;
    EXPECT_STREQ(HTMLAttList_value(list, ""), "unnamed");
    // Only A to Z fold: other bytes compare as they are.
    EXPECT_EQ(HTMLAttList_find(list, "NAME\xC3\xA9"), nullptr);
    // A prefix of a stored name does not match, so names compare whole.
    EXPECT_EQ(HTMLAttList_find(list, "hre"), nullptr);
    EXPECT_EQ(HTMLAttList_find(list, nullptr), nullptr);
    EXPECT_EQ(HTMLAttList_find(nullptr, "href"), nullptr);

    // The cursor stays on what was found.
    HTMLAttList_find(list, "href");
    // Because find left the cursor on the HREF entry, next steps to the entry added right after
    // it.
    EXPECT_STREQ(HTMLAtt_getValue(HTMLAttList_next(list)), "second");
    EXPECT_STREQ(HTMLAtt_getValue(HTMLAttList_last(list)), "accent");
    // last moved the cursor to the final entry, so next past it gives null.
    EXPECT_EQ(HTMLAttList_next(list), nullptr);

    HTMLAttList_clear(list);
    EXPECT_EQ(HTMLAttList_first(list), nullptr);
    // Adding null is refused with 0, and the cleared list stays empty.
    EXPECT_EQ(HTMLAttList_add(list, nullptr), 0);
    ASSERT_EQ(HTMLAttList_add(list, pair_of("a", "b")), 1);
    EXPECT_EQ(HTMLAttList_count(list), 1);
    HTMLAttList_delete(list);
}

TEST(HTMLAtt, SettersReplaceAndToleratemissingRecords) {
    HTMLAtt* a = HTMLAtt_new();
    EXPECT_EQ(HTMLAtt_getName(a), nullptr);
    EXPECT_EQ(HTMLAtt_getValue(a), nullptr);
    HTMLAtt_setValue(a, "a long value that needs its own storage");
    // The empty value replaces the long one, and the getter then returns an empty string, not
    // null.
    HTMLAtt_setValue(a, "");
    EXPECT_STREQ(HTMLAtt_getValue(a), "");
    EXPECT_EQ(HTMLAtt_setName(a, nullptr), nullptr);
    EXPECT_EQ(HTMLAtt_setName(nullptr, "x"), nullptr);
    EXPECT_EQ(HTMLAtt_getName(nullptr), nullptr);
    HTMLAtt_delete(a);
    HTMLAtt_delete(nullptr);
}

TEST(HTMLBlockList, TotalLengthAndOwnership) {
    HTMLBlockList* list = HTMLBlockList_new();
    EXPECT_EQ(HTMLBlockList_total_length(list), 0u);
    EXPECT_EQ(HTMLBlockList_total_length(nullptr), 0u);

    char page[] = "0123456789abcde";
    HTMLBlock* server = HTMLBlock_new();
    // The block points into page rather than copying it. add_length grows its span and returns the
    // new length, so 10 covers the characters 0 to 9.
    HTMLBlock_setData(server, page);
    EXPECT_EQ(HTMLBlock_add_length(server, 10), 10u);
    HTMLBlock* empty = HTMLBlock_new();
    // new_text makes a block that carries its own five bytes and reports itself as inserted.
    HTMLBlock* inserted = HTMLBlock_new_text("INSRT", 5);
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(HTMLBlock_is_inserted(inserted), 1);
    ASSERT_EQ(HTMLBlockList_add(list, server), 1);
    ASSERT_EQ(HTMLBlockList_add(list, empty), 1);
    ASSERT_EQ(HTMLBlockList_add(list, inserted), 1);
    // 10 from the page block, 0 from the empty block and 5 from the inserted one make 15.
    EXPECT_EQ(HTMLBlockList_total_length(list), 15u);

    std::string out;
    // The spans are written in list order and the empty block adds nothing, giving the first ten
    // characters of page followed by the inserted text.
    ASSERT_EQ(HTMLBlockList_appendTo(list, out), 1);
    EXPECT_EQ(out, "0123456789INSRT");

    // Freeing blocks never touches the text they point into.
    HTMLBlockList_clear(list);
    EXPECT_EQ(HTMLBlockList_count(list), 0u);
    EXPECT_STREQ(page, "0123456789abcde");
    EXPECT_EQ(HTMLBlockList_add(list, nullptr), 0);
    // On a null block, add_length returns the amount it was asked to add and length returns 0.
    EXPECT_EQ(HTMLBlock_add_length(nullptr, 7), 7u);
    EXPECT_EQ(HTMLBlock_length(nullptr), 0u);
    HTMLBlockList_delete(list);
}

}  // namespace
