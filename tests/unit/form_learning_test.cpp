// Forms learned from relayed pages, the form and document stores with their
// files, and the expiry of old pages with their forms.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "HTMLDocForms.h"
#include "HTMLDocID.h"
#include "HTMLDocIDTree.h"
#include "HTMLDocVersions.h"
#include "HTMLFormData.h"
#include "HTMLFormTree.h"
#include "HTTPClientInfo.h"
#include "HTTPResourceTree.h"
#include "CVTime.h"
#include "VLCleanupThread.h"
#include "VLStore.h"
#include "learning_fixture.h"

namespace {

const char* const kPage = "http://www.shop.test/shop/index.htm";

class FormLearningTest : public LearningTest {
protected:
    // Runs a page through the learner; the forms it learned, as stored.
    std::vector<HTMLForm> learn(const std::string& page, std::string* out = nullptr,
                                std::vector<std::string> pieces = {}, const char* headerCharset = "") {
        HTMLDoc* doc = HTMLDoc_new();
        EXPECT_EQ(HTMLDoc_set_url_text(doc, kPage), 1);
        HTMLDoc_set_active(doc, 1);
        HTMLDoc_set_charset(doc, headerCharset);
        HTTPClientInfo client;
        client.clientIp = clientIp;
        if (!clientIp.empty()) HTMLDoc_set_client(doc, &client);
        if (pieces.empty()) pieces.push_back(page);
        std::string text;
        for (std::string piece : pieces) {
            EXPECT_EQ(HTMLDoc_parse_chunk(doc, piece.data(), static_cast<uint32_t>(piece.size())), 0);
            HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), text);
            HTMLBlockList_clear(HTMLDoc_get_blocks(doc));
        }
        EXPECT_EQ(HTMLDoc_finish(doc), 0);
        HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), text);
        std::vector<HTMLForm> stored;
        if (HTMLFormList* forms = HTMLDoc_get_forms(doc)) {
            for (auto& f : *forms) {
                HTMLForm* copy = HTMLFormTree_find(f->id.c_str());
                if (copy) stored.push_back(*copy);
                HTMLForm_delete(copy);
            }
        }
        lastDocID = HTMLDoc_get_doc_id(doc);
        HTMLDoc_delete(doc);
        if (out) *out = text;
        return stored;
    }

    static std::string fields(const HTMLForm& form) {
        std::string out;
        for (const HTMLField& f : form.fields) {
            if (!out.empty()) out += " ";
            out += std::string(HTMLField_type_name(&f)) + ":" + (f.name ? *f.name : "-") + "=" +
                   (f.value ? *f.value : "-");
            if (f.maxlength) out += "/" + std::to_string(f.maxlength);
        }
        return out;
    }

    // One view of a page the relay holds whole: what the browser gets, and
    // the cookies the page sets.
    std::string view(const std::string& page, const char* url = kPage, std::vector<std::string>* cookies = nullptr) {
        HTMLDoc* doc = HTMLDoc_new();
        EXPECT_EQ(HTMLDoc_set_url_text(doc, url), 1);
        HTMLDoc_set_active(doc, 1);
        HTTPClientInfo client;
        client.clientIp = clientIp;
        HTMLDoc_set_client(doc, &client);
        HTMLDoc_set_whole(doc, 1);
        std::string body = page;  // the relay's buffer
        EXPECT_EQ(HTMLDoc_parse_chunk(doc, body.data(), static_cast<uint32_t>(body.size())), 0);
        EXPECT_EQ(HTMLDoc_finish(doc), 0);
        std::string out;
        HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
        if (cookies) {
            cookies->clear();
            for (const char* c = HTMLDoc_first_cookie(doc); c; c = HTMLDoc_next_cookie(doc)) cookies->push_back(c);
        }
        lastDocID = HTMLDoc_get_doc_id(doc);
        HTMLDoc_delete(doc);
        return out;
    }

    // The form identifiers in a rewritten page, in order.
    static std::vector<std::string> formIDs(const std::string& out) {
        std::vector<std::string> ids;
        const std::string key = HTMLForm_get_id_name();
        const std::string head = "<input name=\"" + key.substr(0, key.size() - 1) + "\" value=\"";
        for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1))
            ids.push_back(out.substr(at + head.size(), 32));
        return ids;
    }

    std::string lastDocID;
    std::string clientIp;  // the browser the pages go to ("" none)
};

TEST_F(FormLearningTest, FieldsAreLearnedAsBrowsersSubmitThem) {
    std::string out;
    auto forms = learn(
        "<html><body><form method=post action=\"order.asp?step=2\" name=o>"
        "<input type=text name=user maxlength=8><input type=hidden name=t value=\"a&amp;b\">"
        "<select name=s><option>  One\n &amp; <b>only</b> </option><option>\"Two\" > 1<option value=3>Three</select>"
        "<select><option value=x></select>"
        "<textarea name=note type=hidden>text</textarea><input type=checkbox name=c><input type=radio name=r>"
        "<input type=email name=mail><button name=go>Go</button><input type=submit>"
        "</form></body></html>",
        &out);
    ASSERT_EQ(forms.size(), 1u);
    const HTMLForm& f = forms[0];
    EXPECT_EQ(f.method, HTMLFORM_POST);
    EXPECT_EQ(*f.name, "o");
    EXPECT_EQ(*f.target, "shop/order.asp");
    EXPECT_EQ(*f.doc_id, lastDocID);
    EXPECT_EQ(fields(f),
              "TEXT:user=-/8 HIDDEN:t=a&b SELECT:s=One & only SELECT:s=\"Two\" > 1 SELECT:s=3 SELECT:zXy53a=x "
              "TEXTAREA:note=- CHECKBOX:c=on RADIO:r=on TEXT:mail=- SUBMIT:go= SUBMIT:-=-");
    // The identifier input follows the form's start tag.
    const std::string key = HTMLForm_get_id_name();
    EXPECT_NE(out.find("name=o><input name=\"" + key.substr(0, key.size() - 1) + "\" value=\"" + f.id +
                       "\" type=\"hidden\"/><input type=text"),
              std::string::npos)
        << out;
    EXPECT_EQ(f.id.size(), 32u);
}

// A form keeps the charset a browser submits it in: the form's own
// accept-charset, else the answer's header, else the page's first meta.
TEST_F(FormLearningTest, FormsKeepTheCharsetTheirPageIsSubmittedIn) {
    const std::string form = "<form method=post action=a.asp><input name=who></form>";
    struct Case {
        std::string head;
        const char* header;
        const char* charset;  // none: undeclared
    } cases[] = {
        {"", "", nullptr},
        {"", "ISO-8859-1", "iso-8859-1"},
        {"<meta charset=\" Windows-1252 \">", "", "windows-1252"},
        {"<meta http-equiv=Content-Type content=\"text/html; charset='latin1'\">", "", "latin1"},
        {"<meta charset=utf-8><meta charset=iso-8859-1>", "", "utf-8"},
        {"<meta charset=iso-8859-1>", "utf-8", "utf-8"},
        {"<meta charset=\"a b\">", "", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.head + " / " + k.header);
        auto forms = learn("<html><head>" + k.head + "</head><body>" + form + "</body></html>", nullptr, {}, k.header);
        ASSERT_EQ(forms.size(), 1u);
        EXPECT_EQ(forms[0].charset, k.charset ? std::optional<std::string>(k.charset) : std::nullopt);
    }
    auto forms = learn("<meta charset=iso-8859-1><form method=post action=a.asp accept-charset=\"UTF-8 latin1\">"
                       "<input name=who></form>");
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].charset, std::optional<std::string>("utf-8"));
}

// A value's line breaks stay as a browser reads them (CR LF and CR as LF,
// tabs kept); an address drops them, as URLs do.
TEST_F(FormLearningTest, ValuesKeepTheirLineBreaks) {
    auto forms = learn(
        "<html><body><form method=post action=\"save\r\n.asp\"><input type=hidden name=d value=\"17\r\n\">"
        "<input type=hidden name=e value='a\rb\nc\td'><input type=hidden name=f value=x\ny></form></body></html>");
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(*forms[0].target, "shop/save.asp");
    EXPECT_EQ(fields(forms[0]), "HIDDEN:d=17\n HIDDEN:e=a\nb\nc\td HIDDEN:f=x");
}

TEST_F(FormLearningTest, MethodsTargetsAndSeveralForms) {
    auto forms = learn(
        "<html><body><form action=search.asp><input name=q></form>"
        "<form method=PUT><input name=a><form method=get action=/x/y.asp?k=1><input name=b></form>"
        "<form action=\"http://elsewhere.test/p\"><input name=z></form>"
        "<form method=post><input name=late>");
    ASSERT_EQ(forms.size(), 3u);  // the form without an end before the next one is never stored
    EXPECT_EQ(forms[0].method, HTMLFORM_GET);
    EXPECT_EQ(*forms[0].target, "shop/search.asp");
    EXPECT_EQ(forms[1].method, HTMLFORM_GET);
    EXPECT_EQ(*forms[1].target, "x/y.asp");
    EXPECT_EQ(forms[2].method, HTMLFORM_POST);  // stored when the page ends
    EXPECT_EQ(*forms[2].target, "shop/index.htm");
    EXPECT_NE(forms[0].id, forms[2].id);

    HTMLDocID* rec = HTMLDocIDTree_find(lastDocID.c_str());
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->form_ids.size(), 4u);  // every identifier the page issued
    EXPECT_EQ(rec->form_ids[0], forms[0].id);
    EXPECT_EQ(rec->form_ids[3], forms[2].id);
    HTMLDocID_delete(rec);

    learn("<html><body><a href=x.htm>no form</a></body></html>");
    EXPECT_EQ(HTMLDocIDTree_find(lastDocID.c_str()), nullptr);
}

TEST_F(FormLearningTest, FormsAskedForByOneClientNeverPushOutAnotherClientsForms) {
    HTMLFormTree_setLimit(400);
    HTMLFormTree_setOwnerLimits(100, 0);
    HTMLDocIDTree_setLimit(400);
    HTMLDocIDTree_setOwnerLimits(100, 0);
    clientIp = "10.0.0.9";
    auto mine = learn("<html><body><form method=post><input name=user maxlength=8></form></body></html>");
    ASSERT_EQ(mine.size(), 1u);
    const std::string myPage = lastDocID;

    // One client fetches a page of many forms again and again, then the
    // clients of a whole network do, each up to its share.
    std::string many = "<html><body>";
    for (int i = 0; i < 50; ++i) many += "<form method=post><input name=f" + std::to_string(i) + "></form>";
    many += "</body></html>";
    clientIp = "10.0.0.66";
    for (int i = 0; i < 20; ++i) ASSERT_EQ(learn(many).size(), 50u);
    for (int net = 1; net <= 8; ++net) {
        clientIp = "2001:db8:0:" + std::to_string(net) + "::1";
        for (int i = 0; i < 2; ++i) learn(many);
        // Another address of the same /64 network shares its share.
        clientIp = "2001:db8:0:" + std::to_string(net) + "::2";
        learn(many);
    }
    EXPECT_LE(HTMLFormTree_count(), 400);

    // The first client's form and page are still there, and its submission passes.
    HTMLForm* form = HTMLFormTree_find(mine[0].id.c_str());
    ASSERT_NE(form, nullptr);
    HTMLDocID* page = HTMLDocIDTree_find(myPage.c_str());
    EXPECT_NE(page, nullptr);
    HTMLDocID_delete(page);
    HTMLFormData* fd = HTMLFormData_new();
    const std::string body = "user=bob&" + std::string(HTMLForm_get_id_name()) + mine[0].id;
    ASSERT_EQ(HTMLFormData_setData(fd, body.data(), body.size()), 1);
    std::string id;
    ASSERT_EQ(HTMLFormData_stripFormID(fd, &id), 1);
    EXPECT_EQ(id, mine[0].id);
    EXPECT_EQ(HTMLFormData_parse(fd), 0);
    EXPECT_EQ(HTMLFormData_validate(fd, form), 0);
    HTMLFormData_delete(fd);
    HTMLForm_delete(form);
    EXPECT_NE(logText().find("client 10.0.0.66 reached its share of 100 forms"), std::string::npos);
    EXPECT_NE(logText().find("of the clients holding the most were dropped"), std::string::npos);

    // One view learns at most so many forms; the rest are left as foreign.
    std::string huge = "<html><body>";
    for (int i = 0; i <= HTMLDOC_MAX_FORMS; ++i) huge += "<form method=post><input name=x></form>";
    HTMLFormTree_setLimit(0);
    HTMLFormTree_setOwnerLimits(0, 0);
    clientIp = "10.0.0.70";
    EXPECT_EQ(learn(huge + "</body></html>").size(), static_cast<size_t>(HTMLDOC_MAX_FORMS));
    HTMLFormTree_setLimit(200000);
    HTMLFormTree_setOwnerLimits(25000, 16u << 20);
    HTMLDocIDTree_setLimit(200000);
    HTMLDocIDTree_setOwnerLimits(25000, 8u << 20);
}

TEST_F(FormLearningTest, APageServedAgainIsReplayedWithFreshFormIdentifiers) {
    const std::string page =
        "<html><head><meta http-equiv=Set-Cookie content=\"seen=1\"></head><body>"
        "<a href=\"list.asp?p=2#top\">next</a><form method=post action=login.asp><input name=user maxlength=8>"
        "<select name=s><option>A</select></form><form><input name=q></form><a href=fresh.htm>f</a></body></html>";
    const uint64_t replayedBefore = HTMLDocVersions_replayed();
    std::vector<std::string> cookies, again;
    clientIp = "10.0.0.9";
    const std::string first = view(page, kPage, &cookies);
    clientIp = "10.0.0.10";
    const std::string second = view(page, kPage, &again);
    EXPECT_EQ(HTMLDocVersions_replayed(), replayedBefore + 1);

    // The same page with the same resource identifier, but new form identifiers.
    std::vector<std::string> ids1 = formIDs(first), ids2 = formIDs(second);
    ASSERT_EQ(ids1.size(), 2u);
    ASSERT_EQ(ids2.size(), 2u);
    EXPECT_NE(ids1[0], ids2[0]);
    EXPECT_NE(ids1[1], ids2[1]);
    std::string same = second;
    for (size_t i = 0; i < 2; ++i) same.replace(same.find(ids2[i]), 32, ids1[i]);
    EXPECT_EQ(same, first);
    EXPECT_NE(first.find("list.asp?p=2&"), std::string::npos) << first;
    EXPECT_EQ(again, cookies);
    EXPECT_EQ(cookies, std::vector<std::string>{"seen=1"});

    // The second view's forms are stored as the first view's, for its client.
    for (size_t i = 0; i < 2; ++i) {
        HTMLForm* a = HTMLFormTree_find(ids1[i].c_str());
        HTMLForm* b = HTMLFormTree_find(ids2[i].c_str());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(fields(*b), fields(*a));
        EXPECT_EQ(*b->target, *a->target);
        EXPECT_EQ(*b->doc_id, lastDocID);
        EXPECT_NE(*a->doc_id, *b->doc_id);
        EXPECT_EQ(b->owner, VLStore_ownerOf("10.0.0.10"));
        HTMLForm_delete(a);
        HTMLForm_delete(b);
    }
    HTMLDocID* rec = HTMLDocIDTree_find(lastDocID.c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->form_ids, ids2);
    EXPECT_EQ(rec->owner, VLStore_ownerOf("10.0.0.10"));
    HTMLDocID_delete(rec);

    // The same bytes at another URL are learned for that URL.
    view(page, "http://www.shop.test/other/index.htm");
    EXPECT_EQ(HTMLDocVersions_replayed(), replayedBefore + 1);
    EXPECT_EQ(HTTPResourceTree_contains("other/fresh.htm"), 1);

    // Once a learned resource has left the store, the page is learned again
    // (and its links with it).
    HTTPResourceTree_setRetention(1);
    EXPECT_GT(HTTPResourceTree_expire(time(nullptr) + 100), 0);
    EXPECT_EQ(HTTPResourceTree_contains("shop/fresh.htm"), 0);
    view(page);
    EXPECT_EQ(HTMLDocVersions_replayed(), replayedBefore + 1);
    EXPECT_EQ(HTTPResourceTree_contains("shop/fresh.htm"), 1);
    view(page);
    EXPECT_EQ(HTMLDocVersions_replayed(), replayedBefore + 2);
    HTTPResourceTree_setRetention(30 * 24 * 3600);
}

// A page that differs on every view (a token in it) is not remembered view
// after view; once it settles it is replayed again.
TEST_F(FormLearningTest, APageThatChangesOnEveryViewIsNotRememberedEachTime) {
    HTMLDocVersions_clear();
    const std::string head = "<html><body><a href=\"list.asp?p=2\">next</a><form><input name=q></form><!-- ";
    for (int i = 0; i < 40; ++i) {
        std::string out = view(head + std::to_string(i) + " --></body></html>");
        EXPECT_NE(out.find("list.asp?p=2&"), std::string::npos) << out;
        EXPECT_EQ(formIDs(out).size(), 1u);
    }
    EXPECT_LE(HTMLDocVersions_count(), 5u);

    const std::string settled = head + "settled --></body></html>";
    const uint64_t replayed = HTMLDocVersions_replayed();
    for (int i = 0; i < 100 && HTMLDocVersions_replayed() == replayed; ++i) view(settled);
    EXPECT_EQ(HTMLDocVersions_replayed(), replayed + 1);
}

TEST_F(FormLearningTest, SameFormWhereverThePiecesBreak) {
    const std::string page =
        "<html><body><form method=post><select name=s><option>A &amp; \"B\"</option><option value='v 2'>x"
        "</select><input name=n maxlength=3></form></body></html>";
    std::string expected = fields(learn(page)[0]);
    for (size_t cut = 1; cut < page.size(); cut += 7) {
        auto forms = learn("", nullptr, {page.substr(0, cut), page.substr(cut)});
        ASSERT_EQ(forms.size(), 1u) << cut;
        EXPECT_EQ(fields(forms[0]), expected) << cut;
    }
}

TEST_F(FormLearningTest, StoresRoundTripAndSurviveDamage) {
    HTMLForm form;
    form.id = "f1";
    form.name = "line\nbreak,comma";
    form.method = HTMLFORM_POST;
    form.created = 1000;
    form.target = "shop/a.asp";
    form.charset = "windows-1252";
    HTMLField nameless;
    nameless.type = HTMLFIELD_SUBMIT;
    nameless.value = "";
    form.fields.push_back(nameless);
    HTMLField opt;
    opt.name = "s";
    opt.type = HTMLFIELD_SELECT;
    opt.value = "x\r\ny\\z";
    opt.maxlength = 7;
    form.fields.push_back(opt);
    ASSERT_EQ(HTMLFormTree_insert(&form), 0);
    HTMLForm second = form;
    second.id = "f2";
    second.name.reset();
    ASSERT_EQ(HTMLFormTree_insert(&second), 0);
    // A form whose identifier is stored keeps the stored one.
    HTMLForm again = form;
    again.name = "other";
    ASSERT_EQ(HTMLFormTree_insert(&again), 0);

    HTMLDocID doc;
    doc.id = "d1";
    doc.created = 500;
    doc.form_ids = {"f1", "f2"};
    ASSERT_EQ(HTMLDocIDTree_insert(&doc), 0);

    HTMLDocIDTree_delete();
    HTMLFormTree_delete();
    const std::string forms = dir + "/bin/sbm/sbmf.dat";
    const std::string docs = dir + "/bin/sbm/sbmd.dat";
    std::string text = readFile(forms);
    // Two forms with two bodies: each body is written once, before the forms.
    EXPECT_EQ(text.compare(0, 9, "vX-4\n2\n2\n"), 0) << text;
    // One damaged line in the middle: the rest is still read.
    size_t second_line = text.find("\nf2,");
    ASSERT_NE(second_line, std::string::npos);
    writeFile(forms, text.substr(0, second_line + 1) + "f9,broken\n" + text.substr(second_line + 1));
    ASSERT_EQ(HTMLFormTree_new(), 0);
    ASSERT_EQ(HTMLDocIDTree_new(), 0);
    EXPECT_EQ(HTMLFormTree_count(), 2);
    HTMLForm* back = HTMLFormTree_find("f1");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back->name, "line\nbreak,comma");
    EXPECT_EQ(fields(*back), fields(form));
    EXPECT_EQ(*back->target, "shop/a.asp");
    EXPECT_EQ(back->charset, std::optional<std::string>("windows-1252"));
    EXPECT_EQ(back->created, 1000);
    HTMLForm_delete(back);
    back = HTMLFormTree_find("f2");
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->name);
    HTMLForm_delete(back);
    EXPECT_NE(logText().find("is damaged"), std::string::npos);

    HTMLDocID* d = HTMLDocIDTree_find("d1");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->created, 500);
    EXPECT_EQ(d->form_ids, (HTMLFormIDList{"f1", "f2"}));
    HTMLDocID_delete(d);

    // A file that is not ours stops the start and is left alone.
    HTMLDocIDTree_delete();
    writeFile(docs, "vX-9\n0\n");
    EXPECT_EQ(HTMLDocIDTree_new(), -10);
    EXPECT_EQ(readFile(docs), "vX-9\n0\n");
    std::filesystem::remove(docs);
    EXPECT_EQ(HTMLDocIDTree_new(), 0);
}

// Forms alike but for their hidden values (a fresh token on every view)
// share what is alike; each keeps its own values, also through a save.
TEST_F(FormLearningTest, HiddenValuesStayWithTheirOwnForm) {
    struct Case {
        const char* id;
        std::optional<std::string> token;  // the hidden field's value; none: no value attribute
        const char* text;                  // a visible field's value
    } cases[] = {
        {"f1", "aaa", "x"}, {"f2", "bbb", "x"}, {"f3", std::nullopt, "x"}, {"f4", "", "x"}, {"f5", "aaa", "y"},
    };
    std::vector<HTMLForm> forms;
    for (const Case& c : cases) {
        HTMLForm form;
        form.id = c.id;
        form.method = HTMLFORM_POST;
        form.action = "shop/a.asp";
        HTMLField item;
        item.name = "item";
        item.type = HTMLFIELD_HIDDEN;
        item.value = "42";
        HTMLField token = item;
        token.name = "token";
        token.value = c.token;
        HTMLField text;
        text.name = "t";
        text.type = HTMLFIELD_TEXT;
        text.value = c.text;
        form.fields = {item, text, token};
        ASSERT_EQ(HTMLFormTree_insert(&form), 0);
        forms.push_back(form);
    }
    for (int round = 0; round < 2; ++round) {
        for (const HTMLForm& form : forms) {
            HTMLForm* back = HTMLFormTree_find(form.id.c_str());
            ASSERT_NE(back, nullptr) << form.id;
            EXPECT_EQ(fields(*back), fields(form)) << form.id << " round " << round;
            HTMLForm_delete(back);
        }
        HTMLDocIDTree_delete();
        HTMLFormTree_delete();
        ASSERT_EQ(HTMLFormTree_new(), 0);
        ASSERT_EQ(HTMLDocIDTree_new(), 0);
    }
}

TEST_F(FormLearningTest, FilesOfTheFormerFormatAreRead) {
    HTMLDocIDTree_delete();
    HTMLFormTree_delete();
    const std::string forms = dir + "/bin/sbm/sbmf.dat";
    const std::string docs = dir + "/bin/sbm/sbmd.dat";
    // One whole form per line, and pages without their client.
    writeFile(forms,
              "vX-2\n2\n"
              "f1,=shop/a.asp,=login,POST,1000,2000,=d1,,=shop/a.asp,2,=user,TEXT,8,0,0,0,,,SUBMIT,0,0,0,0,=Go\n"
              "f2,=shop/a.asp,=login,POST,1001,2001,=d1,,=shop/a.asp,2,=user,TEXT,8,0,0,0,,,SUBMIT,0,0,0,0,=Go\n"
              "f3,,,GET,1002,2002,,,,0\n");
    writeFile(docs, "vX-2\n1\nd1,500,2,f1,f2\n");
    ASSERT_EQ(HTMLFormTree_new(), 0);
    ASSERT_EQ(HTMLDocIDTree_new(), 0);
    ASSERT_EQ(HTMLFormTree_count(), 3);
    HTMLForm* f = HTMLFormTree_find("f2");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fields(*f), "TEXT:user=-/8 SUBMIT:-=Go");
    EXPECT_EQ(f->method, HTMLFORM_POST);
    EXPECT_EQ(*f->doc_id, "d1");
    EXPECT_EQ(f->created, 1001);
    EXPECT_EQ(f->owner, 0u);
    HTMLForm_delete(f);
    HTMLDocID* d = HTMLDocIDTree_find("d1");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->form_ids, (HTMLFormIDList{"f1", "f2"}));
    HTMLDocID_delete(d);

    // Written again in the current form: the first two forms share one body.
    HTMLDocIDTree_delete();
    HTMLFormTree_delete();
    std::string text = readFile(forms);
    EXPECT_EQ(text.compare(0, 9, "vX-4\n3\n2\n"), 0) << text;
    EXPECT_NE(text.find("\nf2,1001,2001,=d1,0,1\n"), std::string::npos) << text;
    EXPECT_EQ(readFile(docs), "vX-3\n1\nd1,500,0,2,f1,f2\n");
    // Read back, the store saves the same file (the bodies go in text order).
    ASSERT_EQ(HTMLFormTree_new(), 0);
    ASSERT_EQ(HTMLDocIDTree_new(), 0);
    EXPECT_EQ(HTMLFormTree_count(), 3);
    ASSERT_EQ(HTMLFormTree_save_tree(), 1);
    EXPECT_EQ(readFile(forms), text);

    // Bodies of version 3 have no charset: their forms read as undeclared.
    HTMLDocIDTree_delete();
    HTMLFormTree_delete();
    writeFile(forms, "vX-3\n1\n1\nPOST,=shop/a.asp,=login,,=shop/a.asp,1,=user,TEXT,8,0,0,0,\nf1,1000,2000,=d1,0,0\n");
    ASSERT_EQ(HTMLFormTree_new(), 0);
    ASSERT_EQ(HTMLDocIDTree_new(), 0);
    f = HTMLFormTree_find("f1");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fields(*f), "TEXT:user=-/8");
    EXPECT_FALSE(f->charset);
    HTMLForm_delete(f);
}

TEST_F(FormLearningTest, CleanupRemovesOldPagesWithTheirFormsLineByLine) {
    const int64_t now = static_cast<int64_t>(time(nullptr));
    auto page = [](const std::string& id, int64_t created, int forms, const char* name = nullptr) {
        HTMLDocID rec;
        rec.id = id;
        rec.created = created;
        for (int i = 0; i < forms; ++i) {
            HTMLForm f;
            f.id = id + "-" + std::to_string(i);
            if (name) f.name = name;
            ASSERT_EQ(HTMLFormTree_insert(&f), 0);
            rec.form_ids.push_back(f.id);
        }
        ASSERT_EQ(HTMLDocIDTree_insert(&rec), 0);
    };
    page("old", now - 25 * 3600, 2, "login");
    page("new", now - 23 * 3600, 2);
    // The clock was set back: a page made "later" is not old.
    page("future", now + 3600, 2);

    CVTime* age = VLProperties_formCleanupAge(props);
    // An age of 0 removes nothing.
    VLCleanupThread_cleanup_docIDTree(nullptr);
    EXPECT_EQ(HTMLDocIDTree_count(), 3);
    CVTime_setDays(age, 1);
    VLCleanupThread_cleanup_docIDTree(nullptr);
    EXPECT_EQ(HTMLDocIDTree_count(), 2);
    EXPECT_EQ(HTMLFormTree_count(), 4);
    EXPECT_EQ(HTMLFormTree_find("old-0"), nullptr);
    const std::string log = logText();
    EXPECT_NE(log.find("removing old created "), std::string::npos) << log;
    EXPECT_NE(log.find(", 2 associated forms"), std::string::npos) << log;
    EXPECT_NE(log.find("removing old-0 login\n"), std::string::npos) << log;
    EXPECT_NE(log.find("removing old-1 login\n"), std::string::npos) << log;

    // Many pages at once: a line for each up to a bound, then one line that counts the rest.
    for (int i = 0; i < 1200; ++i) page("bulk" + std::to_string(10000 + i), now - 30 * 3600, 1);
    VLCleanupThread_cleanup_docIDTree(nullptr);
    EXPECT_EQ(HTMLDocIDTree_count(), 2);
    EXPECT_EQ(HTMLFormTree_count(), 4);
    const std::string more = logText().substr(log.size());
    size_t lines = 0;
    for (size_t at = more.find("removing bulk"); at != std::string::npos; at = more.find("removing bulk", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1000u);
    EXPECT_NE(more.find("removed 700 more documents and 700 more forms"), std::string::npos);
    CVTime_setDays(age, 0);
}

}  // namespace
