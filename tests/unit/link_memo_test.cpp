// Links a page learned on its last views, remembered by the relaying thread:
// the next views rewrite them the same without learning them again, and
// what left the store since is learned anew.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "HTMLLinkMemo.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "learning_fixture.h"

namespace {

const char* const kPage = "http://www.shop.test/shop/index.htm";

class LinkMemoTest : public LearningTest {
protected:
    void SetUp() override {
        LearningTest::SetUp();
        HTMLLinkMemo_clear();
    }
};

// Views of a page whose token link changes: the links it keeps carry the
// same identifier every time, and each new link is learned.
TEST_F(LinkMemoTest, ChangingPageKeepsItsLinksAndLearnsTheNewOnes) {
    const std::string fixed = "<a href=\"list.asp?page=2\">next</a><img src=\"/img/logo.gif\">";
    std::string firstID;
    for (int view = 1; view <= 3; ++view) {
        const std::string token = "tok" + std::to_string(view);
        std::string out = rewrite(kPage, fixed + "<a href=\"offer.asp?t=" + token + "\">offer</a>");
        const std::string id = idOf("shop/list.asp?page=2");
        ASSERT_FALSE(id.empty());
        if (firstID.empty()) firstID = id;
        EXPECT_EQ(id, firstID);
        EXPECT_NE(out.find("list.asp?page=2" + std::string(HTTPResource_idName()) + id), std::string::npos) << out;
        const std::string tokenID = idOf("shop/offer.asp?t=" + token);
        ASSERT_FALSE(tokenID.empty()) << "view " << view;
        EXPECT_NE(out.find(tokenID), std::string::npos) << out;
    }
    EXPECT_EQ(HTTPResourceTree_contains("img/logo.gif"), 1);
    EXPECT_EQ(HTTPResourceTree_count(), 5);

    // A link too long to remember is learned on every view all the same.
    const std::string longLink = "list.asp?q=" + std::string(HTMLLINKMEMO_MAX_KEY, 'x');
    for (int view = 1; view <= 2; ++view) {
        std::string out = rewrite(kPage, "<a href=\"" + longLink + "\">long</a>");
        const std::string id = idOf("shop/" + longLink);
        ASSERT_FALSE(id.empty());
        EXPECT_NE(out.find(id), std::string::npos);
    }
}

// A remembered link whose resource left the store is learned again on the
// next view, not taken as known.
TEST_F(LinkMemoTest, LinkThatLeftTheStoreIsLearnedAgain) {
    const std::string page = "<a href=\"list.asp?page=2\">next</a><img src=\"/img/logo.gif\">";
    rewrite(kPage, page);
    ASSERT_EQ(HTTPResourceTree_count(), 2);
    HTTPResourceTree_setRetention(1);
    EXPECT_EQ(HTTPResourceTree_expire(static_cast<int64_t>(time(nullptr)) + 100), 2);
    HTTPResourceTree_setRetention(30 * 24 * 3600);
    ASSERT_EQ(HTTPResourceTree_count(), 0);

    std::string out = rewrite(kPage, page);
    EXPECT_EQ(HTTPResourceTree_contains("img/logo.gif"), 1);
    const std::string id = idOf("shop/list.asp?page=2");
    ASSERT_FALSE(id.empty());
    EXPECT_NE(out.find(id), std::string::npos) << out;
}

// The same link text means another resource on a page of another folder or
// another server, and nothing on a page written by a script.
TEST_F(LinkMemoTest, OutcomeBelongsToTheBaseAndThePage) {
    rewrite(kPage, "<a href=\"item.asp?n=1\">one</a>");
    rewrite("http://www.shop.test/news/index.htm", "<a href=\"item.asp?n=1\">one</a>");
    EXPECT_FALSE(idOf("shop/item.asp?n=1").empty());
    EXPECT_FALSE(idOf("news/item.asp?n=1").empty());

    rewrite(kPage, "<base href=\"http://elsewhere.test/shop/\"><a href=\"away.asp?n=1\">away</a>");
    std::string out = rewrite(kPage, "<a href=\"away.asp?n=1\">here</a>");
    EXPECT_FALSE(idOf("shop/away.asp?n=1").empty());
    EXPECT_NE(out.find(idOf("shop/away.asp?n=1")), std::string::npos) << out;

    out = rewrite(kPage, std::vector<std::string>{"<a href=\"item.asp?n=1\">one</a>"}, true, true);
    EXPECT_EQ(out.find(HTTPResource_idName()), std::string::npos) << out;
}

// What pages keep offering stays remembered while one-off links stream
// through; one-off links leave.
TEST_F(LinkMemoTest, OfferedOutcomesOutliveOneOffLinks) {
    HTMLLinkMemo_setFreshness(10 * 60 * 1000);  // however slow the machine
    const uint64_t generation = HTTPResourceTree_generation();
    HTMLLinkMemo_put("http://www.shop.test/", "kept.htm", 2, generation, true, "abc");
    for (size_t i = 0; i < 3 * HTMLLINKMEMO_SIZE; ++i) {
        HTMLLinkMemo_put("http://www.shop.test/", "once" + std::to_string(i) + ".htm", 2, generation, true, "");
        if (i % (HTMLLINKMEMO_SIZE / 2) == 0) {
            ASSERT_NE(HTMLLinkMemo_find("http://www.shop.test/", "kept.htm", 2), nullptr);
        }
    }
    const HTMLLinkOutcome* kept = HTMLLinkMemo_find("http://www.shop.test/", "kept.htm", 2);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->learned);
    EXPECT_EQ(kept->id, "abc");
    EXPECT_EQ(HTMLLinkMemo_find("http://www.shop.test/", "once0.htm", 2), nullptr);
    EXPECT_EQ(HTMLLinkMemo_find("http://www.shop.test/", "kept.htm", 1), nullptr);
    EXPECT_EQ(HTMLLinkMemo_find("http://www.shop.test/x/", "kept.htm", 2), nullptr);
    HTMLLinkMemo_setFreshness(HTMLLINKMEMO_FRESH_MS);
}

}  // namespace
