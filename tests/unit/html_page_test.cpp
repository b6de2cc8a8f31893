/*
 * Tests for the HTML page rewriter, where an HTMLDoc reads a page in pieces, turns each tag into
 * an attribute list, learns the links it finds into the shared HTTPResourceTree store and emits
 * blocks in which some links carry an added identifier parameter. Tests drive it either through
 * the fixture's rewrite helper or directly: HTMLDoc_new, HTMLDoc_set_url_text, HTMLDoc_set_active,
 * any number of HTMLDoc_parse_chunk calls, then HTMLDoc_finish, reading output with
 * HTMLBlockList_appendTo and clearing blocks between pieces so nothing is emitted twice. Because
 * the store is shared across the cases of one test, cases use distinct file names or compare
 * counts before and after. Tests that lower the store limit raise it back to 100000 before they
 * end. HTMLPiecesTest reruns sample pages on a fresh store for every split point and compares
 * masked output and saved store text with the unsplit run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HTMLDoc.h"
#include "HTMLElements.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "learning_fixture.h"

namespace {

// Relative links resolve against this page's directory, so "p1.asp" is learned as "shop/p1.asp",
// "/abs/p11.htm" as "abs/p11.htm", "../up13.htm" as "up13.htm", and a same-host absolute link
// drops its host.
const char* const kPage = "http://www.shop.test/shop/index.htm";

// Adds helpers over the learning fixture; the rewrite, idOf, logText, dataFile and readFile
// helpers used below come from that fixture.
class HTMLPageTest : public LearningTest {
protected:
    // The attributes of the one tag in text, as "name=value" items: the
    // piece ends right after the tag's ">", so its handling is still pending
    // and the list still holds them.
    static std::vector<std::string> attributes(const std::string& text, std::string* tag = nullptr) {
        // Each call uses a fresh active document on kPage and parses the text as one piece, so
        // only the last tag's attributes can still be listed, as the "x=y" and "a/b" cases show.
        HTMLDoc* doc = HTMLDoc_new();
        HTMLDoc_set_url_text(doc, kPage);
        HTMLDoc_set_active(doc, 1);
        EXPECT_EQ(HTMLDoc_parse_chunk(doc, text.data(), static_cast<uint32_t>(text.size())), 0);
        std::vector<std::string> items;
        // A value-less attribute lists with an empty value, so "checked" appears as "checked=".
        for (HTMLAtt* a = HTMLAttList_first(doc->atts); a; a = HTMLAttList_next(doc->atts))
            items.push_back(std::string(HTMLAtt_getName(a)) + "=" + HTMLAtt_getValue(a));
        // The tag name is taken from the tokenizer state before the document is deleted.
        if (tag) *tag = doc->tok.tag_name;
        HTMLDoc_delete(doc);
        return items;
    }

    // expected with "{ID}" replaced by the parameter and key's identifier.
    static std::string withID(std::string expected, const std::string& key) {
        // Only the first "{ID}" is replaced, by the parameter name followed by the key's
        // identifier, so "p1.asp?x=1{ID}" expects the query with the identifier parameter
        // appended.
        size_t at = expected.find("{ID}");
        if (at != std::string::npos) expected.replace(at, 4, HTTPResource_idName() + idOf(key));
        return expected;
    }

    // Gives -1 when the key is not stored, else the stored flag; in the cases below 1 goes with
    // images, class files, jars and movies, 0 with pages, scripts and stylesheets.
    static int kindFlag(const std::string& key) {
        HTTPResource* r = HTTPResourceTree_find(key.c_str());
        int flag = r ? HTTPResource_getFlag(r) : -1;
        HTTPResource_delete(r);
        return flag;
    }
};

// Quotes are stripped, quotes inside an unquoted value vanish ("ab\"cd\"" gives "abcd"), entities
// decode ("&amp;" and "&lt;"), a newline inside a quoted value is dropped, and a ">" inside quotes
// does not end the tag.
TEST_F(HTMLPageTest, TagsBecomeAttributeLists) {
    struct Case {
        const char* text;
        std::vector<std::string> atts;
    } cases[] = {
        {"<input type=\"checkbox\" checked name=\"c\">", {"type=checkbox", "checked=", "name=c"}},
        {"x=y <input checked name=c>", {"checked=", "name=c"}},
        {"<a href='x' class=y>", {"href=x", "class=y"}},
        {"<input value=ab\"cd\">", {"value=abcd"}},
        {"<input value=it's>", {"value=it's"}},
        {"<input value=\"it's\" title='say \"hi\"'>", {"value=it's", "title=say \"hi\""}},
        {"<input value=\"a > b\">", {"value=a > b"}},
        {"<img src = \"s.gif\" alt>", {"src=s.gif", "alt="}},
        {"<p a=\"1\"b=\"2\">", {"a=1", "b=2"}},
        // Every kind of HTML white space separates.
        {"<form\naction=x\tmethod=post\r\fid=f>", {"action=x", "method=post", "id=f"}},
        {"<a href=\"a?x=1&amp;y=2&lt;\">", {"href=a?x=1&y=2<"}},
        {"<input\tdisabled>a/b<input name=x>", {"name=x"}},
        {"<a href=\"x\n.htm\">", {"href=x.htm"}},
    };
    for (const Case& c : cases) EXPECT_EQ(attributes(c.text), c.atts) << c.text;

    std::string tag;
    // Only the tag name matters here; the newline after "form" separates it from the first
    // attribute.
    attributes("<form\naction=x>", &tag);
    EXPECT_EQ(tag, "form");
}

// Each tag in, what is learned and what the browser gets.
TEST_F(HTMLPageTest, ElementsLearnResourcesAndMarkLinks) {
    // hasID records whether the store gave the key an identifier, kindFlag the flag kindFlag reads
    // back.
    struct Learned {
        const char* key;
        bool hasID;
        int kindFlag;
    };
    // From the cases, an identifier is added only to links, frames and scripts with a query; it
    // goes before any "#fragment" and before trailing blanks, entities stay encoded in the output
    // but decode in the key, blanks become "%20" in the key, and other hosts, script, mail,
    // fragment-only and "%2F" links are not learned.
    struct Case {
        const char* in;
        const char* out;  // "{ID}" stands for the identifier of the first learned key
        std::vector<Learned> learned;
    } cases[] = {
        {"<a href=\"p1.asp?x=1\">go</a>", "<a href=\"p1.asp?x=1{ID}\">go</a>", {{"shop/p1.asp?x=1", true, 0}}},
        {"<a href=p2.asp?x=1>go</a>", "<a href=p2.asp?x=1{ID}>go</a>", {{"shop/p2.asp?x=1", true, 0}}},
        {"<a href='p3.asp?x=1' class=c>", "<a href='p3.asp?x=1{ID}' class=c>", {{"shop/p3.asp?x=1", true, 0}}},
        {"<a href=\"p4.asp\">", nullptr, {{"shop/p4.asp", false, 0}}},
        {"<img src=\"a5.gif?x=1\">", nullptr, {{"shop/a5.gif?x=1", false, 1}}},
        {"<a href=\"http://other.test/x6?y\">", nullptr, {}},
        {"<a href=\"javascript:go()\"><a href=\"#top\"><a href=\"mailto:x@y\">", nullptr, {}},
        {"<a href=\"p7.htm?x=1#frag\">", "<a href=\"p7.htm?x=1{ID}#frag\">", {{"shop/p7.htm?x=1", true, 0}}},
        {"<a href=\"p8.htm?a=1&amp;b=2\">", "<a href=\"p8.htm?a=1&amp;b=2{ID}\">", {{"shop/p8.htm?a=1&b=2", true, 0}}},
        {"<a href=\"p9.htm?a=&#38;b#top\">", "<a href=\"p9.htm?a=&#38;b{ID}#top\">", {{"shop/p9.htm?a=&b", true, 0}}},
        {"<a href=\" p10.htm?x=1 \">", "<a href=\" p10.htm?x=1{ID} \">", {{"shop/p10.htm?x=1", true, 0}}},
        {"<a href=\"/abs/p11.htm?x=1\">", "<a href=\"/abs/p11.htm?x=1{ID}\">", {{"abs/p11.htm?x=1", true, 0}}},
        {"<a href=\"http://WWW.shop.test/p12.htm\">", nullptr, {{"p12.htm", false, 0}}},
        {"<a href=\"../up13.htm\">", nullptr, {{"up13.htm", false, 0}}},
        {"<a href=\"a%2Fb14.htm?x=1\">", nullptr, {}},
        {"<meta http-equiv=\"refresh\" content=\"5; URL=next15.asp?x=1\">", nullptr, {{"shop/next15.asp?x=1", false, 0}}},
        {"<meta http-equiv=\" Refresh \" content=\"0;url='next16.asp'\">", nullptr, {{"shop/next16.asp", false, 0}}},
        {"<meta http-equiv=\"refresh\" content=\"5\">", nullptr, {}},
        {"<meta http-equiv=\"refresh\" content=\"0; URL=http://other.test/x17\">", nullptr, {}},
        {"<param name=\"DataURL\" value=\"d18.htm\">", nullptr, {{"shop/d18.htm", false, 0}}},
        {"<param name=\"movie\" value=\"m19.swf\">", nullptr, {}},
        {"<object codebase=\"cls20\" code=\"A.class\">", nullptr, {{"shop/cls20/A.class", false, 1}}},
        {"<applet code=\"B21.class\" archive=\"b21.jar\">", nullptr,
         {{"shop/B21.class", false, 1}, {"shop/b21.jar", false, 1}}},
        {"<object data=\"x22.htm\" type=\"Text/HTML\">", nullptr, {{"shop/x22.htm", false, 0}}},
        {"<object data=\"m23.swf\">", nullptr, {{"shop/m23.swf", false, 1}}},
        {"<object codebase=\"cb24/\">", nullptr, {{"shop/cb24/", false, 1}}},
        {"<link rel=\"stylesheet\" href=\"s25.css?v=2\">", nullptr, {{"shop/s25.css?v=2", false, 0}}},
        {"<frame src=\"f26.htm?x=1\">", "<frame src=\"f26.htm?x=1{ID}\">", {{"shop/f26.htm?x=1", true, 0}}},
        {"<script src=\"j27.js?v=1\"></script>", "<script src=\"j27.js?v=1{ID}\"></script>",
         {{"shop/j27.js?v=1", true, 0}}},
        {"<td background=\"bg28.gif\">", nullptr, {{"shop/bg28.gif", false, 1}}},
        {"<blockquote cite=\"c29.htm\">", nullptr, {{"shop/c29.htm", false, 0}}},
        {"<embed pluginspage=\"pl30.htm\">", nullptr, {{"shop/pl30.htm", false, 0}}},
        {"<img lowsrc=\"low31.gif\" usemap=\"#m\">", nullptr, {{"shop/low31.gif", false, 1}}},
        {"<form action=\"mailto:a\"><input name=q value=\"/x32.htm\"></form>", nullptr, {}},
        {"<a href=\"sp33 x.htm?q=a b\">", "<a href=\"sp33 x.htm?q=a b{ID}\">", {{"shop/sp33%20x.htm?q=a%20b", true, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The count difference must equal the learned list, so a case that learns any extra key
        // fails even when its listed keys are present.
        const long before = HTTPResourceTree_count();
        std::string out = rewrite(kPage, c.in);
        EXPECT_EQ(HTTPResourceTree_count() - before, static_cast<long>(c.learned.size()));
        for (const Learned& l : c.learned) {
            EXPECT_EQ(HTTPResourceTree_contains(l.key), 1) << l.key;
            EXPECT_EQ(!idOf(l.key).empty(), l.hasID) << l.key;
            EXPECT_EQ(kindFlag(l.key), l.kindFlag) << l.key;
        }
        // A case with no expected output must come through byte for byte unchanged.
        std::string expected = c.out ? withID(c.out, c.learned.empty() ? "" : c.learned[0].key) : c.in;
        EXPECT_EQ(out, expected);
    }
}

// The same key from a second page reuses its record and identifier; the count of 1 also shows each
// test starts with an empty store.
TEST_F(HTMLPageTest, ALinkKeepsItsIdentifierAcrossPages) {
    std::string first = rewrite(kPage, "<a href=\"page.asp?x=1\">");
    std::string second = rewrite("http://www.shop.test/shop/other.htm", "<p><a href=\"page.asp?x=1\">");
    const std::string id = idOf("shop/page.asp?x=1");
    ASSERT_FALSE(id.empty());
    EXPECT_NE(first.find(id), std::string::npos);
    EXPECT_NE(second.find(id), std::string::npos);
    EXPECT_EQ(HTTPResourceTree_count(), 1);
}

TEST_F(HTMLPageTest, WrittenAndInactivePages) {
    // Text a page script wrote: learned, but nothing is inserted.
    std::string written = "<a href=\"w1.htm?x=1\">";
    // Script-written text is scanned for links but passed on unchanged, so w1 is stored without an
    // identifier.
    EXPECT_EQ(rewrite(kPage, {written}, true, true), written);
    EXPECT_EQ(HTTPResourceTree_contains("shop/w1.htm?x=1"), 1);
    EXPECT_EQ(idOf("shop/w1.htm?x=1"), "");

    // A plain-text answer is left alone until it turns out to be HTML.
    std::string plain = "see <a href=\"t1.htm?x=1\"> <html><a href=\"t2.htm\">";
    // t1 comes before "<html>" and is neither learned nor marked; t2 after it is learned, and
    // since it has no query the text still comes out unchanged.
    EXPECT_EQ(rewrite(kPage, plain, false), plain);
    EXPECT_EQ(HTTPResourceTree_contains("shop/t1.htm?x=1"), 0);
    EXPECT_EQ(HTTPResourceTree_contains("shop/t2.htm"), 1);
}

TEST_F(HTMLPageTest, CommentsScriptsAndStylesHideTheirContent) {
    struct Case {
        const char* page;
        std::vector<const char*> learned;
        std::vector<const char*> hidden;
    } cases[] = {
        {"<!-- <a href=\"c1.htm\"> --><a href=\"c2.htm\">", {"shop/c2.htm"}, {"shop/c1.htm"}},
        {"<!-- a > b <a href=\"c3.htm\"> --><a href=\"c4.htm\">", {"shop/c4.htm"}, {"shop/c3.htm"}},
        {"<!DOCTYPE html><a href=\"c5.htm\">", {"shop/c5.htm"}, {}},
        {"<script>if (a</b) x(); w('<a href=\"s1.htm\">');</script><a href=\"s2.htm\">", {"shop/s2.htm"},
         {"shop/s1.htm"}},
        {"<SCRIPT>x<a href=\"s3.htm\"></ScRiPt><a href=\"s4.htm\">", {"shop/s4.htm"}, {"shop/s3.htm"}},
        // Browsers end the element at an end tag with blanks before its ">".
        {"<script>x<a href=\"s5.htm\"></script ><a href=\"s6.htm\">", {"shop/s6.htm"}, {"shop/s5.htm"}},
        {"<script>x</scripts><a href=\"s7.htm\"></script><a href=\"s8.htm\">", {"shop/s8.htm"}, {"shop/s7.htm"}},
        {"<style>a{b:c}<a href=\"y1.htm\"></style><a href=\"y2.htm\">", {"shop/y2.htm"}, {"shop/y1.htm"}},
        // After a script, ">" is page text, not a tag end.
        {"<script>x</script>><a href=\"s9.htm\">", {"shop/s9.htm"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // No link here has a query, so the page always comes out unchanged; only the store shows
        // which parts were scanned.
        EXPECT_EQ(rewrite(kPage, c.page), c.page);
        for (const char* key : c.learned) EXPECT_EQ(HTTPResourceTree_contains(key), 1) << key;
        for (const char* key : c.hidden) EXPECT_EQ(HTTPResourceTree_contains(key), 0) << key;
    }
}

TEST_F(HTMLPageTest, PieceBoundariesAndPageEnd) {
    HTMLDoc* doc = HTMLDoc_new();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(HTMLDoc_set_url_text(doc, kPage), 1);
    HTMLDoc_set_active(doc, 1);
    // An empty piece gives one empty block.
    EXPECT_EQ(HTMLDoc_parse_chunk(doc, "", 0), 0);
    // Even an empty piece yields a block, of length zero.
    EXPECT_EQ(HTMLBlockList_count(HTMLDoc_get_blocks(doc)), 1u);
    EXPECT_EQ(HTMLBlockList_total_length(HTMLDoc_get_blocks(doc)), 0u);

    // A piece that ends inside a tag gives nothing yet: the tag goes out with
    // the next piece, whose blocks then also carry the identifier.
    std::string a = "<a href=\"late.htm?x=1";
    ASSERT_EQ(HTMLDoc_parse_chunk(doc, a.data(), static_cast<uint32_t>(a.size())), 0);
    // The unfinished tag is held back, so this piece emits nothing.
    EXPECT_EQ(HTMLBlockList_total_length(HTMLDoc_get_blocks(doc)), 0u);
    std::string b = "\">x";
    ASSERT_EQ(HTMLDoc_parse_chunk(doc, b.data(), static_cast<uint32_t>(b.size())), 0);
    std::string out;
    HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
    // The second piece completes the tag, which is emitted whole with the identifier before the
    // closing quote.
    EXPECT_EQ(out, withID("<a href=\"late.htm?x=1{ID}\">x", "shop/late.htm?x=1"));

    // A start tag that ends the page is still handled, and an unfinished tag
    // at the very end goes out as it stands.
    std::string c = "<meta http-equiv=refresh content=\"0;url=end.htm\"><a href=\"cut";
    ASSERT_EQ(HTMLDoc_parse_chunk(doc, c.data(), static_cast<uint32_t>(c.size())), 0);
    out.clear();
    HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
    // Blocks are cleared before finish so the text already collected is not appended a second
    // time.
    HTMLBlockList_clear(HTMLDoc_get_blocks(doc));
    EXPECT_EQ(HTMLDoc_finish(doc), 0);
    HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
    // end.htm has no query and the cut tag is emitted as it stands, so the collected output equals
    // the piece.
    EXPECT_EQ(out, c);
    EXPECT_EQ(HTTPResourceTree_contains("shop/end.htm"), 1);
    HTMLDoc_delete(doc);

    // Here the refresh tag is the last thing in the one piece rewrite passes, so it is handled
    // only at the page's end.
    std::string last = "<p><meta http-equiv=refresh content=\"0;url=last.htm\">";
    EXPECT_EQ(rewrite(kPage, last), last);
    EXPECT_EQ(HTTPResourceTree_contains("shop/last.htm"), 1);
}

TEST_F(HTMLPageTest, AttributesAreCappedPerTagAndPerPage) {
    // One tag with many attributes keeps the first ones only; a link after
    // them in the same tag is not learned, a later tag is.
    std::string tag = "<a";
    for (int i = 0; i < 5000; ++i) tag += " x" + std::to_string(i) + "=1";
    tag += " href=\"far.htm\">";
    // The list has exactly the cap, so the 5001 attributes exceed it and the href, which comes
    // last, is dropped.
    EXPECT_EQ(attributes(tag).size(), static_cast<size_t>(HTMLDOC_MAX_TAG_ATTS));

    HTMLDoc* doc = HTMLDoc_new();
    HTMLDoc_set_url_text(doc, kPage);
    HTMLDoc_set_active(doc, 1);
    std::string page = tag + "<a href=\"near.htm\">";
    ASSERT_EQ(HTMLDoc_parse_chunk(doc, page.data(), static_cast<uint32_t>(page.size())), 0);
    ASSERT_EQ(HTMLDoc_finish(doc), 0);
    EXPECT_EQ(HTTPResourceTree_contains("shop/far.htm"), 0);
    EXPECT_EQ(HTTPResourceTree_contains("shop/near.htm"), 1);
    // The page as a whole: once its budget is spent, no more are handled.
    doc->page_atts = HTMLDOC_MAX_PAGE_ATTS;
    std::string more = "<a href=\"late.htm\">";
    ASSERT_EQ(HTMLDoc_parse_chunk(doc, more.data(), static_cast<uint32_t>(more.size())), 0);
    ASSERT_EQ(HTMLDoc_finish(doc), 0);
    EXPECT_EQ(HTTPResourceTree_contains("shop/late.htm"), 0);
    HTMLDoc_delete(doc);
}

TEST_F(HTMLPageTest, TagInOneBytePiecesIsHeldAsOneBlock) {
    // Each piece adds its byte to one held copy: the work per piece does not
    // grow with the tag.
    const std::string name(2000, 'v');
    // The title is 32 KiB and the href name 2000 characters, so a held copy that grew per piece
    // would show in mostHeld.
    std::string page = "<p>x</p><a title=\"" + std::string(32 * 1024, 't') + "\" href=\"" + name + ".htm\">t</a>";
    HTMLDoc* doc = HTMLDoc_new();
    HTMLDoc_set_url_text(doc, kPage);
    HTMLDoc_set_active(doc, 1);
    std::string out;
    size_t mostHeld = 0;
    for (size_t at = 0; at < page.size(); ++at) {
        ASSERT_EQ(HTMLDoc_parse_chunk(doc, page.data() + at, 1), 0);
        HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
        HTMLBlockList_clear(HTMLDoc_get_blocks(doc));
        // held is checked after every one-byte piece; it must stay at two entries or fewer however
        // long the tag gets.
        mostHeld = std::max(mostHeld, doc->held.size());
    }
    ASSERT_EQ(HTMLDoc_finish(doc), 0);
    HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
    EXPECT_LE(mostHeld, 2u);
    // The first 40 bytes are the "<p>x</p>" prefix and the start of the title, which must come out
    // unaltered.
    EXPECT_EQ(out.substr(0, 40), page.substr(0, 40));
    // The link has no query, so it ends without an identifier.
    EXPECT_EQ(out.substr(out.size() - 7), "\">t</a>");
    EXPECT_EQ(HTTPResourceTree_contains(("shop/" + name + ".htm").c_str()), 1);
    HTMLDoc_delete(doc);
}

TEST_F(HTMLPageTest, OversizedTagsAreBoundedAndPassThrough) {
    // The long value has a query, yet the test expects it neither learned nor marked: only ok.htm
    // and ok2.htm end up stored.
    std::string longValue = "<a href=\"" + std::string(HTMLDOC_MAX_VALUE + 10, 'v') + "?x=1\">t</a><a href=\"ok.htm\">";
    std::string longName = "<" + std::string(10 * HTMLDOC_MAX_NAME, 'n') + " " +
                           std::string(10 * HTMLDOC_MAX_NAME, 'm') + "=1><a href=\"ok2.htm\">";
    for (const std::string& page : {longValue, longName}) {
        HTMLDoc* doc = HTMLDoc_new();
        HTMLDoc_set_url_text(doc, kPage);
        HTMLDoc_set_active(doc, 1);
        // In small pieces, so the unfinished tag is too long to hold back.
        std::string out;
        for (size_t at = 0; at < page.size(); at += 4096) {
            std::string piece = page.substr(at, 4096);
            ASSERT_EQ(HTMLDoc_parse_chunk(doc, piece.data(), static_cast<uint32_t>(piece.size())), 0);
            HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
            HTMLBlockList_clear(HTMLDoc_get_blocks(doc));
            // After every 4096-byte piece the tokenizer's value, tag name and attribute name
            // buffers must stay within their caps.
            EXPECT_LE(doc->tok.att_value.size(), static_cast<size_t>(HTMLDOC_MAX_VALUE));
            EXPECT_LE(doc->tok.tag_name.size(), static_cast<size_t>(HTMLDOC_MAX_NAME));
            EXPECT_LE(doc->tok.att_name.size(), static_cast<size_t>(HTMLDOC_MAX_NAME));
        }
        ASSERT_EQ(HTMLDoc_finish(doc), 0);
        HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
        EXPECT_EQ(out.size(), page.size());
        size_t differ = 0;
        while (differ < out.size() && differ < page.size() && out[differ] == page[differ]) ++differ;
        EXPECT_EQ(differ, page.size()) << out.substr(differ > 20 ? differ - 20 : 0, 60);
        HTMLDoc_delete(doc);
    }
    EXPECT_EQ(HTTPResourceTree_count(), 2);
    EXPECT_EQ(HTTPResourceTree_contains("shop/ok.htm"), 1);
    EXPECT_EQ(HTTPResourceTree_contains("shop/ok2.htm"), 1);
}

TEST_F(HTMLPageTest, FullStoreStillRelaysThePage) {
    // With room for one record, each new key has to make room by dropping another.
    HTTPResourceTree_setLimit(1);
    std::string page = "<a href=\"f1.htm?x=1\"><a href=\"f2.htm?x=1\">";
    std::string out = rewrite(kPage, page);
    // The second link makes room for itself; both links carry an identifier.
    EXPECT_EQ(HTTPResourceTree_count(), 1);
    EXPECT_EQ(HTTPResourceTree_contains("shop/f2.htm?x=1"), 1);
    size_t ids = 0;
    // Counts occurrences of the identifier parameter name, stepping one byte past each match.
    for (size_t at = out.find(HTTPResource_idName()); at != std::string::npos;
         at = out.find(HTTPResource_idName(), at + 1))
        ++ids;
    EXPECT_EQ(ids, 2u) << out;
    // The limit being reached is logged, not returned as a failure, so the page is still relayed.
    EXPECT_NE(logText().find("store limit of 1 reached"), std::string::npos);
    HTTPResourceTree_setLimit(100000);
}

// A form's action linked nowhere else is offered with every view of its
// form: a store full of one-off links lets it go only once no page offers it.
TEST_F(HTMLPageTest, FormActionOfferedWithEveryViewOutlivesOneOffLinks) {
    // A limit of 8 with the action, f1 to f5 and g1 to g5 means the g links push out older
    // records.
    HTTPResourceTree_setLimit(8);
    const std::string form = "<form method=post action=\"thanks.htm\"><input name=a></form>";
    // The pause gives each offer a later time than the one before, so the least recently offered
    // record is well defined.
    auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
    auto oneOff = [&](const std::string& name) {
        later();
        rewrite(kPage, "<a href=\"" + name + ".htm\">");
    };
    rewrite(kPage, form);
    ASSERT_EQ(HTTPResourceTree_contains("shop/thanks.htm"), 1);
    for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) oneOff(name);
    later();
    // The second view offers thanks.htm again, after f1 to f5, so those become older than it.
    rewrite(kPage, form);
    // Each link over the limit drops the least recently offered: the links
    // older than the second view, not the action it offered again.
    for (const char* name : {"g1", "g2", "g3", "g4", "g5"}) oneOff(name);
    EXPECT_EQ(HTTPResourceTree_contains("shop/thanks.htm"), 1);
    EXPECT_EQ(HTTPResourceTree_contains("shop/f1.htm"), 0);
    EXPECT_EQ(HTTPResourceTree_contains("shop/g5.htm"), 1);
    HTTPResourceTree_setLimit(100000);
}

// A blank before the ">" of "</form" makes it no end tag of form but a tag
// with an empty name: the form stays open until a real end tag, and fields
// after it still belong to it.
TEST_F(HTMLPageTest, FormEndTagWithABlankBeforeItsCloseLeavesTheFormOpen) {
    HTMLDoc* doc = HTMLDoc_new();
    ASSERT_EQ(HTMLDoc_set_url_text(doc, kPage), 1);
    HTMLDoc_set_active(doc, 1);
    struct Step {
        const char* text;
        bool formOpen;  // a field after it joins the form instead of being reported
    } steps[] = {
        {"<form action=\"post.asp\"><input name=a></form ><input name=b>", true},
        {"</FORM\t><input name=c>", true},
        {"</form><input name=late>", false},
    };
    for (const Step& s : steps) {
        // The trailing blank lets the piece end after the last tag's ">", so that tag is handled
        // within this piece instead of held.
        std::string text = std::string(s.text) + " ";
        ASSERT_EQ(HTMLDoc_parse_chunk(doc, text.data(), static_cast<uint32_t>(text.size())), 0);
        // The log accumulates, so once a field outside any form is reported, every later step also
        // sees the message.
        EXPECT_EQ(logText().find("malformed HTML doc") == std::string::npos, s.formOpen) << s.text;
    }
    HTMLDoc_finish(doc);
    HTMLDoc_delete(doc);
}

TEST_F(HTMLPageTest, FormsAndTheHasFormMark) {
    HTMLDoc* doc = HTMLDoc_new();
    ASSERT_EQ(HTMLDoc_set_url_text(doc, kPage), 1);
    HTMLDoc_set_active(doc, 1);
    struct Step {
        const char* text;
        bool inLearnedForm;
    } steps[] = {
        {"<form action=\"post.asp\"><input name=a>", true},
        {"</form><form action=\"http://other.test/p\">", false},
        {"</form><form>", true},
    };
    for (const Step& s : steps) {
        std::string text = std::string(s.text) + " ";
        ASSERT_EQ(HTMLDoc_parse_chunk(doc, text.data(), static_cast<uint32_t>(text.size())), 0);
        // The mark is set for a form whose action is learned, including a form with no action, and
        // cleared for one posting to another host.
        EXPECT_EQ((doc->tok.flags & HTMLTOK_IN_FORM) != 0, s.inLearnedForm) << s.text;
    }
    // A field after the learned form has ended is reported, not learned.
    std::string after = "</form><input name=late> ";
    ASSERT_EQ(HTMLDoc_parse_chunk(doc, after.data(), static_cast<uint32_t>(after.size())), 0);
    EXPECT_NE(logText().find("malformed HTML doc"), std::string::npos);

    // A form's action is learned without an identifier.
    EXPECT_EQ(HTMLDoc_add_form_resource(doc, "post.asp?step=2"), 1);
    EXPECT_EQ(HTTPResourceTree_contains("shop/post.asp?step=2"), 1);
    EXPECT_EQ(idOf("shop/post.asp?step=2"), "");
    EXPECT_EQ(HTMLDoc_add_form_resource(doc, "mailto:x"), 1);

    // The page's own resource is marked as holding a form, once.
    HTTPResource* self = HTTPResource_new();
    HTTPResource_setKey(self, "shop/index.htm");
    // The lookup below still finds the key after the local object is deleted.
    ASSERT_EQ(HTTPResourceTree_insert(self), 0);
    HTTPResource_delete(self);
    // (The forms above marked the page before its resource was stored.)
    HTMLDoc* fresh = HTMLDoc_new();
    ASSERT_EQ(HTMLDoc_set_url_text(fresh, kPage), 1);
    // Two calls both return 1 and the stored flag stays 1, so marking twice is harmless.
    EXPECT_EQ(HTMLDoc_set_has_form_flag(fresh), 1);
    EXPECT_EQ(HTMLDoc_set_has_form_flag(fresh), 1);
    HTMLDoc_delete(fresh);
    HTTPResource* found = HTTPResourceTree_find("shop/index.htm");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(HTTPResource_getHff(found), 1);
    HTTPResource_delete(found);
    HTMLDoc_finish(doc);
    HTMLDoc_delete(doc);
}

// A delay must come first and be a number; ";" or "," separates it, "URL=" is optional in any
// case, quotes and blanks around the address are dropped, and no address gives 0.
TEST(HTMLRefresh, ContentIsReadAsBrowsersReadIt) {
    struct Case {
        const char* content;
        const char* url;  // none: no other page
    } cases[] = {
        {"5; URL=next.asp", "next.asp"},
        {"5;Url=next.asp", "next.asp"},
        {"0; url = 'q.htm?a=1' ", "q.htm?a=1"},
        {"0, \"x.htm\"", "x.htm"},
        {"3;/direct.htm", "/direct.htm"},
        {"5", nullptr},
        {"5;", nullptr},
        {"soon; URL=x.htm", nullptr},
    };
    for (const auto& c : cases) {
        std::string url;
        EXPECT_EQ(HTMLDoc_refresh_url(c.content, &url), c.url ? 1 : 0) << c.content;
        if (c.url) {
            EXPECT_EQ(url, c.url) << c.content;
        }
    }
}

// ---- piece boundaries ----

class HTMLPiecesTest : public HTMLPageTest {
protected:
    // Runs page in the given pieces on a fresh store; gives the text the
    // browser gets and what the store then holds, identifiers written as ID.
    std::pair<std::string, std::string> run(const std::vector<std::string>& pieces) {
        // Stopping the store and removing its file makes every run start empty, so the saved file
        // holds only this run's records.
        HTTPResourceTree_fini();
        std::filesystem::remove(dataFile());
        EXPECT_EQ(HTTPResourceTree_init(), 0);
        std::string out = rewrite(kPage, pieces);
        // The store is stopped before its file is read and started again after, so each run leaves
        // it running as it found it.
        HTTPResourceTree_fini();
        std::string file = readFile(dataFile());
        EXPECT_EQ(HTTPResourceTree_init(), 0);
        return {mask(out), storeText(file)};
    }

    static std::string mask(std::string text) {
        const std::string name = HTTPResource_idName();
        // Hex digits after each identifier parameter name become "ID", so a name followed by
        // "3fa9" reads as the name followed by "ID".
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            size_t end = at + name.size();
            while (end < text.size() && isxdigit(static_cast<unsigned char>(text[end]))) ++end;
            text.replace(at + name.size(), end - at - name.size(), "ID");
        }
        // Form identifiers are random too.
        const std::string form = "type=\"hidden\"/>";
        for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
            // The quote two bytes before "type=\"hidden\"/>" closes the previous attribute's
            // value; that value, the form identifier, becomes "FORMID".
            size_t close = text.rfind('"', at - 2);
            size_t open = close == std::string::npos ? close : text.rfind('"', close - 1);
            if (open != std::string::npos) text.replace(open + 1, close - open - 1, "FORMID");
            at = text.find(form, open);
        }
        return text;
    }

    // The records of a saved store, without identifiers and times.
    static std::string storeText(const std::string& file) {
        std::istringstream in(file);
        std::string line, out;
        // The first three lines are kept whole; after them each record is two lines, the second a
        // time that is skipped.
        for (int i = 0; i < 3 && std::getline(in, line); ++i) out += line + "\n";
        while (std::getline(in, line)) {
            size_t comma = line.rfind(", ");
            // Text after the last ", " becomes "ID", so "k, 0, 9f3c" gives "k, 0, ID"; a line that
            // is exactly "hff=1, " plus one field keeps that field.
            if (comma != std::string::npos && line.compare(0, comma + 2, "hff=1, ") != 0) line = line.substr(0, comma) + ", ID";
            out += line + "\n";
            std::getline(in, line);  // the time
        }
        return out;
    }
};

// Each sample mixes tags from the cases above and must mark at least one link, since the test
// below checks for "ID" in the unsplit output.
const char* const kSamplePages[] = {
    "<!DOCTYPE html>\n<html><head><title>Shop &amp; more</title>\n"
    "<meta http-equiv=\"Refresh\" content=\"30; URL=index.htm?auto=1\">\n"
    "<link rel=stylesheet href=\"css/site.css?v=3\">\n"
    "<script>var a = 1; if (a</b) { document.write('<a href=\"x.htm\">'); }</script >\n"
    "<style>body { background: url(bg.gif) }</style></head>\n"
    "<body background=\"img/back.gif\"><!-- <a href=\"hidden.htm?x=1\"> -- > -->\n"
    "<a href=\"list.asp?page=2&amp;sort=name#results\">next</a> x > y = z\n"
    "<a href='detail.asp?id=7' class=item>seven</a><a href=item.asp?id=8>eight</a>\n"
    "<img src=\"img/logo.gif?size=2\" alt=\"Logo\"><a href=\" spaced.htm?q=1 \">s</a>\n"
    "<form action=\"search.asp\" method=post><input type=text name=q value=\"it's\">\n"
    "<select name=s><option value=1>One<option>Two</select></form>\n"
    "<object codebase=\"applets\" code=\"Clock.class\"><param name=dataURL value=\"feed.htm?live=1\"></object>\n"
    "<a href=\"http://other.test/away?x=1\">away</a><a href=\"#top\">top</a>\n"
    "<frame src=\"frame.htm?f=1\"><br/><p>end</p></body></html>\n",

    "<html><body><a\nhref=\"wrap.htm?x=1\"\n>w</a><a href=\"frag.htm?a=1&#38;b=2#here\">f</a>"
    "<a href=frag2.htm?x=1#t>g</a><p title=\"a<b\">q</p><script src=\"app.js?v=9\"></script>"
    "<iframe src=\"inner.htm?i=1\"></iframe><a href=\"last.htm?x=1\">",

    // A vertical tab ends a value-less attribute before the next name.
    "<p><a tab\vhref=\"vt.htm?x=1\">v</a><a href\v\xc0=\"no.htm\" href=ok.htm?y=2>o</a>",
};

TEST_F(HTMLPiecesTest, SameResultWhereverThePiecesBreak) {
    for (const char* sample : kSamplePages) {
        const std::string page = sample;
        // The unsplit run is the reference every split run must match in both output and saved
        // store.
        const auto whole = run({page});
        // The whole page learned something and marked links.
        EXPECT_NE(whole.first.find("ID"), std::string::npos);
        EXPECT_GT(whole.second.size(), 20u);
        // Cuts run from 0 to the page size, so an empty first or second piece is included; ASSERT
        // stops at the first cut that differs.
        for (size_t cut = 0; cut <= page.size(); ++cut) {
            const auto split = run({page.substr(0, cut), page.substr(cut)});
            ASSERT_EQ(split.first, whole.first) << "cut at " << cut;
            ASSERT_EQ(split.second, whole.second) << "cut at " << cut;
        }
        std::vector<std::string> bytes;
        for (char c : page) bytes.emplace_back(1, c);
        // One-byte pieces make every byte a boundary at once, ending inside every tag, entity and
        // quote.
        const auto tiny = run(bytes);
        EXPECT_EQ(tiny.first, whole.first);
        EXPECT_EQ(tiny.second, whole.second);
    }
}

}  // namespace
