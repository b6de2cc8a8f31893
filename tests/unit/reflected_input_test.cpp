// Pages that show what their request carried: URLs a page offers only inside
// that text are not learned, and scripts, forms and fields written there are
// neither run nor learned; the site's own URLs stay learned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "CVMemory.h"
#include "HTMLDocForms.h"
#include "HTMLDocVersions.h"
#include "HTMLForm.h"
#include "HTMLFormTree.h"
#include "HTMLReflect.h"
#include "HTMLStyleSheet.h"
#include "JVAScript.h"
#include "VLURL.h"
#include "learning_fixture.h"

namespace {

// The next allocation fails once when 0, after that many when more.
thread_local long failing = -1;

const char* const kSite = "http://www.shop.test";
const char* const kBoundary = "----vlBoundary";

struct Request {
    std::string target;    // path and query, as sent
    std::string body = {}; // URL-encoded, or multipart with kBoundary when multipart
    bool multipart = false;
};

// A request, the page that answers it, and the URL the page offers only
// inside what the request carried.
struct Case {
    Request req;
    std::string page;
    const char* leftOut;
};

class ReflectedInputTest : public ScriptLearningTest {
protected:
    // One view of page answering req, in pieces of at most piece bytes (0:
    // whole), with its scripts run when scripts is set: what the browser
    // gets. Scripts fetched go to fetched; the page's forms, as stored, to forms.
    std::string view(const Request& req, const std::string& page, size_t piece = 0, bool scripts = false,
                     bool whole = false) {
        HTMLDoc* doc = HTMLDoc_new();
        EXPECT_NE(doc, nullptr);
        EXPECT_EQ(HTMLDoc_set_url_text(doc, (kSite + req.target).c_str()), 1);
        HTMLDoc_set_active(doc, 1);
        HTMLDoc_set_whole(doc, whole);
        size_t q = req.target.find('?');
        std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
        if (failRecord) failing = 0;
        HTMLDoc_set_request(doc, query.c_str(), req.body.empty() ? nullptr : req.body.data(), req.body.size(),
                            req.multipart ? kBoundary : "");
        failing = -1;
        JVAScript* js = nullptr;
        if (scripts) {
            js = JVAScript_new();
            EXPECT_NE(js, nullptr);
            JVAScript_setURL(js, doc->url);
            JVAScript_setFetcher(js, record_fetch, &fetched);
            HTMLDoc_set_script(doc, js);
        }
        std::string out;
        const size_t step = piece ? piece : page.size();
        // The relay's buffer of the last piece lives until the page ends.
        std::string buffer;
        for (size_t at = 0; at < page.size(); at += step) {
            HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
            HTMLBlockList_clear(HTMLDoc_get_blocks(doc));
            buffer = page.substr(at, step);
            EXPECT_EQ(HTMLDoc_parse_chunk(doc, buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
        }
        EXPECT_EQ(HTMLDoc_finish(doc), 0);
        HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
        forms.clear();
        if (HTMLFormList* list = HTMLDoc_get_forms(doc)) {
            for (auto& f : *list) {
                HTMLForm* copy = HTMLFormTree_find(f->id.c_str());
                if (copy) forms.push_back(*copy);
                HTMLForm_delete(copy);
            }
        }
        HTMLDoc_set_script(doc, nullptr);
        JVAScript_delete(js);
        HTMLDoc_delete(doc);
        return out;
    }

    static int record_fetch(void* ctx, JVAScript* js, const char* path, size_t) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(path);
        return JVAScript_appendString(js, "location.href = '/fetched.html';\n");
    }

    static bool learned(const std::string& key) { return HTTPResourceTree_contains(key.c_str()) != 0; }

    // name=value of each field (and option) of a learned form.
    static std::string fields(const HTMLForm& form) {
        std::string out;
        for (const HTMLField& f : form.fields)
            out += (out.empty() ? "" : " ") + (f.name ? *f.name : "-") + "=" + (f.value ? *f.value : "-");
        return out;
    }

    std::vector<std::string> fetched;
    std::vector<HTMLForm> forms;
    bool failRecord = false;  // the first allocation of the request's record fails
};

std::string page(const std::string& body) { return "<html><body>" + body + "</body></html>"; }

std::string multipart(const std::string& name, const std::string& value) {
    return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
           "\r\n--" + kBoundary + "--\r\n";
}

// Each page shows what its request carried and offers one URL only inside
// it (left out), beside one of its own (learned); whatever the pieces.
TEST_F(ReflectedInputTest, URLsOfferedOnlyInTheRequestsTextAreNotLearned) {
    const Case cases[] = {
        // an element written from a value, the page's own paging link repeating it
        {{"/find?cat=books&q=%3Cscript+src%3D%22%2Fadmin%2Findex.html%3Fdel%3D1%22%3E%3C%2Fscript%3E"},
         page("<p>Results for <script src=\"/admin/index.html?del=1\"></script></p>"
              "<a href=\"/find?cat=books&amp;q=%3Cscript%3E&amp;page=2\">next</a>"),
         "admin/index.html?del=1"},
        {{"/find?q=Hi+%3CIMG+SRC%3D%2Fa1.png%3E+there"}, page("<p>Hi <IMG SRC=/a1.png> there</p>"), "a1.png"},
        {{"/find?q=%3Ciframe%20src=/a2.html%3E%3C/iframe%3E"}, page("<p><iframe src=/a2.html></iframe></p>"),
         "a2.html"},
        {{"/find?q=%3Cmeta+http-equiv%3Drefresh+content%3D%220%3Burl%3D%2Fa3.html%22%3E"},
         page("<meta http-equiv=refresh content=\"0;url=/a3.html\">"), "a3.html"},
        {{"/find?q=%3Cstyle%3Ep%7Bbackground%3Aurl(%2Fa4.png)%7D%3C%2Fstyle%3E"},
         page("<style>p{background:url(/a4.png)}</style>"), "a4.png"},
        {{"/find?q=%3Cp+style%3D%22background%3Aurl(%2Fa5.png)%22%3E"}, page("<p style=\"background:url(/a5.png)\">"),
         "a5.png"},
        {{"/find?q=%3Cobject+data%3D%2Fa6.html+type%3Dtext%2Fhtml%3E%3C%2Fobject%3E"},
         page("<object data=/a6.html type=text/html></object>"), "a6.html"},
        {{"/find?q=%3Cform+action%3D%2Fa7.cgi%3E%3Cinput+name%3Dx%3E%3C%2Fform%3E"},
         page("<form action=/a7.cgi><input name=x></form>"), "a7.cgi"},
        // a whole attribute value: as written, relative, with references and blanks
        {{"/static/echo?u=%2Fb1.html"}, page("<a href=\"/b1.html\">go</a>"), "b1.html"},
        {{"/static/echo?u=b2.html"}, page("<a href=b2.html>go</a>"), "static/b2.html"},
        {{"/static/echo?u=+%2Fb3.html"}, page("<a href=\" &#47;b3.html\">go</a>"), "b3.html"},
        {{"/static/echo?u=%2Fb4.html"}, page("<meta http-equiv=refresh content=\"0; url=/b4.html\">"), "b4.html"},
        {{"/static/echo?u=%2Fb5.png"}, page("<div style=\"background:url('/b5.png')\"></div>"), "b5.png"},
        {{"/static/echo?u=%2Fb6.cgi"}, page("<form action=\"/b6.cgi\"><input name=x></form>"), "b6.cgi"},
        // a whole value read as a URL is: tabs and line breaks dropped, references decoded
        {{"/static/echo?u=%2Fvault%2Fesc%09tab.html"}, page("<a href=\"/vault/esc\ttab.html\">go</a>"),
         "vault/esctab.html"},
        {{"/static/echo?u=%2Fvault%2Fesc%0Anl.html"}, page("<a href=\"/vault/esc\nnl.html\">go</a>"),
         "vault/escnl.html"},
        {{"/static/echo?u=%2Fvault%2Fesc%0D%0Acrlf.html"}, page("<a href=\"/vault/esc\r\ncrlf.html\">go</a>"),
         "vault/esccrlf.html"},
        {{"/static/echo?u=%26%2347%3Bvault%26%2347%3Bent.html"}, page("<a href=\"&#47;vault&#47;ent.html\">go</a>"),
         "vault/ent.html"},
        // a value that ends the attribute the page put it in
        {{"/static/echo?s=%2Fvault%2Fdel.html%3Fid%3D7%22"}, page("<script src=\"/vault/del.html?id=7\"\"></script>"),
         "vault/del.html?id=7"},
        {{"/static/echo?u=%2Fvault%2Flink.html%22"}, page("<a href=\"/vault/link.html\"\">go</a>"), "vault/link.html"},
        {{"/static/echo?u=%2Fvault%2Fsq.html%27"}, page("<a href='/vault/sq.html''>go</a>"), "vault/sq.html"},
        {{"/static/echo?u=%2Fvault%2Fuqgt.html%3E"}, page("<a href=/vault/uqgt.html>>go</a>"), "vault/uqgt.html"},
        {{"/static/echo?u=%2Fvault%2Fuqsp.html+foo"}, page("<a href=/vault/uqsp.html foo>go</a>"), "vault/uqsp.html"},
        {{"/static/echo?u=%2Fvault%2Fuqtab.html%09foo"}, page("<a href=/vault/uqtab.html\tfoo>go</a>"),
         "vault/uqtab.html"},
        {{"/post", "u=%2Fvault%2Fpost.html%22+x"}, page("<a href=\"/vault/post.html\" x\">go</a>"), "vault/post.html"},
        // an attribute written after the one the page put the value in
        {{"/find?q=x%22+src%3D%22%2Fc1.png"}, page("<img alt=\"x\" src=\"/c1.png\">"), "c1.png"},
        {{"/find?q=x+src%3D%2Fc2.png"}, page("<img alt=x src=/c2.png>"), "c2.png"},
        // form data, URL-encoded and multipart
        {{"/post", "u=%2Fd1.html&go=Send"}, page("<a href=\"/d1.html\">go</a>"), "d1.html"},
        {{"/post", "note=%3Ca+href%3D%2Fd2.html%3Ex%3C%2Fa%3E"}, page("<p><a href=/d2.html>x</a></p>"), "d2.html"},
        {{"/post", multipart("note", "<a href=\"/d3.html\">x</a>"), true}, page("<p><a href=\"/d3.html\">x</a></p>"),
         "d3.html"},
        // the path, as a page that was not found shows it
        {{"/static/%3Ca%20href=/e1.html%3E"}, page("<p>/static/<a href=/e1.html> not found</p>"), "e1.html"},
    };
    const std::string own = "<a href=\"/own.html\">home</a><img src=\"/own.png\">";
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.req.target + " " + c.req.body + " in pieces of " + std::to_string(piece));
            std::string text = c.page;
            text.insert(text.find("<body>") + 6, own);
            std::string out = view(c.req, text, piece);
            EXPECT_FALSE(learned(c.leftOut));
            EXPECT_TRUE(learned("own.html"));
            EXPECT_TRUE(learned("own.png"));
            // No form identifier for a form the request wrote, or whose action it wrote.
            EXPECT_EQ(out.find("type=\"hidden\"/>"), std::string::npos) << out;
        }
    }
    EXPECT_NE(logText().find("'/admin/index.html?del=1' not learned: the page offers it only in text the request "
                             "carried"),
              std::string::npos);
    // Without the request, the same pages teach them all.
    for (const Case& c : cases) {
        if (c.req.target.find("/static/%3C") == 0) continue;  // that request carried it in its path
        view({c.req.target.substr(0, c.req.target.find('?'))}, c.page);
        EXPECT_TRUE(learned(c.leftOut)) << c.leftOut;
    }
}

// The site's own URLs stay learned whatever the request carried: those that
// repeat a value inside a longer URL, those no longer than a value's echo,
// and those some page offered before.
TEST_F(ReflectedInputTest, TheSitesOwnURLsStayLearned) {
    view({"/find?q=books"}, page("<p>books</p><a href=\"/find?q=books&amp;page=2\">2</a><a href=\"/\">home</a>"));
    EXPECT_TRUE(learned("find?q=books&page=2"));
    EXPECT_TRUE(learned(""));
    // A term with quotes and blanks, shown as it came, and a term that
    // begins as the page's own link does.
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
        view({"/find?q=new+%22red+books%22&go=%2Fbooks%2F%22"},
             page("<p>new \"red books\"</p><p>/books/\"</p><a href=\"/find?q=new+%22red+books%22&amp;page=3\">3</a>"
                  "<a href=\"/books/new.html\">new</a><a href=/books/old.html>old</a>"),
             piece);
        EXPECT_TRUE(learned("find?q=new+%22red+books%22&page=3"));
        EXPECT_TRUE(learned("books/new.html"));
        EXPECT_TRUE(learned("books/old.html"));
    }
    // Offered before, a URL a value names is offered again, identifier and all.
    std::string first = view({"/list.html"}, page("<a href=\"/item?id=7\">seven</a>"));
    std::string again = view({"/static/echo?u=%2Fitem%3Fid%3D7"}, page("<a href=\"/item?id=7\">seven</a>"));
    EXPECT_EQ(again, first);
    EXPECT_NE(again.find(HTTPResource_idName()), std::string::npos);
    view({"/static/echo?u=%2F"}, page("<a href=\"/\">home</a>"));
    EXPECT_EQ(logText().find("not learned"), std::string::npos) << logText();
    // A log-in's next= as a hidden field: the form and its field are learned.
    view({"/login?next=%2Faccount"}, page("<form method=post action=/signin><input type=hidden name=next "
                                          "value=\"/account\"><input name=user></form>"));
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(fields(forms[0]), "next=/account user=-");
    EXPECT_TRUE(learned("signin"));
}

TEST_F(ReflectedInputTest, ScriptsTheRequestWroteAreNeitherFetchedNorRun) {
    const Case cases[] = {
        {{"/find?q=%3Cscript+src%3D%22%2Fadmin%2Findex.html%3Fdel%3D1%22%3E%3C%2Fscript%3E"},
         page("<p><script src=\"/admin/index.html?del=1\"></script></p>"), "fetched.html"},
        {{"/find?q=%3Cscript%3Elocation.href%3D%27%2Fs1.html%27%3C%2Fscript%3E"},
         page("<p><script>location.href='/s1.html'</script></p>"), "s1.html"},
        {{"/find?q=x%22+onerror%3D%22location.href%3D%27%2Fs2.html%27"},
         page("<img src=\"/own.png\" alt=\"x\" onerror=\"location.href='/s2.html'\">"), "s2.html"},
        {{"/static/echo?u=javascript%3Alocation.href%3D%27%2Fs3.html%27"},
         page("<a href=\"javascript:location.href='/s3.html'\">go</a>"), "s3.html"},
        // a URL a script sets that is one of the values
        {{"/static/echo?u=%2Fs4.html"}, page("<script>var u = \"/s4.html\"; location.href = u;</script>"), "s4.html"},
        // what a script writes is held against the request too
        {{"/find?q=%3Ca%20href%3D%2Fs5.html%3E"},
         page("<script>document.write(decodeURIComponent(location.search.substr(3)));</script>"), "s5.html"},
        {{"/static/echo?u=%2Fs6.js"}, page("<script src=\"/s6.js\"></script>"), "fetched.html"},
        {{"/static/echo?s=%2Fs7.js%22"}, page("<script src=\"/s7.js\"\"></script>"), "fetched.html"},
        {{"/static/echo?s=%2Fs8.js%3E"}, page("<script src=/s8.js>></script>"), "fetched.html"},
        {{"/static/echo?s=%2Fs9%09.js"}, page("<script src=\"/s9\t.js\"></script>"), "fetched.html"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.req.target);
        fetched.clear();
        std::string own = "own-script" + std::to_string(++n) + ".html";
        std::string text = c.page;
        text.insert(text.find("</body>"), "<script>location.href = '/" + own + "';</script>");
        view(c.req, text, 0, true);
        EXPECT_FALSE(learned(c.leftOut));
        EXPECT_TRUE(fetched.empty());
        EXPECT_TRUE(learned(own));
    }
    // The page's own script elements are still fetched and run.
    view({"/find?q=books"}, page("<p>books</p><script src=\"/app.js\"></script>"), 0, true);
    EXPECT_EQ(fetched, std::vector<std::string>{"/app.js"});
    EXPECT_TRUE(learned("fetched.html"));
}

TEST_F(ReflectedInputTest, FormsAndFieldsTheRequestWroteAreNotLearned) {
    // A field the request wrote into the page's own form, and an option into its list.
    view({"/find?q=%3Cinput+type%3Dhidden+name%3Dadmin+value%3D1%3E&in=%3Coption+value%3Dadmin%3Eadmin"},
         page("<form action=/find><input name=q><p>You searched <input type=hidden name=admin value=1></p>"
              "<select name=in><option value=t>titles<option value=admin>admin<option value=a>all</select>"
              "<input type=submit name=go value=Find></form>"));
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(fields(forms[0]), "q=- in=t in=a go=Find");
    // A whole form the request wrote: no identifier, nothing learned.
    std::string text = page("<p><form method=post action=/find><input name=admin></form></p>");
    EXPECT_EQ(view({"/find?q=%3Cform+method%3Dpost+action%3D%2Ffind%3E%3Cinput+name%3Dadmin%3E%3C%2Fform%3E"}, text),
              text);
    EXPECT_TRUE(forms.empty());
}

// A page whose learning left something out is not remembered as a version:
// another request for the same bytes learns them afresh.
TEST_F(ReflectedInputTest, APageThatLeftSomethingOutIsNotReplayed) {
    const std::string text = page("<a href=\"/v1.html\">v</a>");
    HTMLDocVersions_clear();  // no version of the page from an earlier run
    const size_t before = HTMLDocVersions_count();
    view({"/post", "u=%2Fv1.html"}, text, 0, false, true);
    EXPECT_FALSE(learned("v1.html"));
    EXPECT_EQ(HTMLDocVersions_count(), before);
    view({"/post", "u=other"}, text, 0, false, true);
    EXPECT_TRUE(learned("v1.html"));
    EXPECT_EQ(HTMLDocVersions_count(), before + 1);
}

// A URL taken as the request's past the rule's bounds (here, values too
// long to read) is left out, and the log says why, not that the request
// wrote it.
TEST_F(ReflectedInputTest, AURLLeftOutPastTheBoundsIsLoggedAsSuch) {
    view({"/post", "u=" + std::string(HTMLREFLECT_MAX_READ_BYTES + 1, 'x')}, page("<a href=\"/past.html\">p</a>"));
    EXPECT_FALSE(learned("past.html"));
    EXPECT_NE(logText().find("'/past.html' not learned: the request carried more than is compared"),
              std::string::npos)
        << logText();
    EXPECT_EQ(logText().find("'/past.html' not learned: the page offers it only"), std::string::npos);
}

// A request whose record cannot be made (memory ran out) teaches only what
// was learned before: no new link, form or field, and the log says why.
TEST_F(ReflectedInputTest, ARequestWhoseRecordCannotBeMadeTeachesOnlyWhatWasLearnedBefore) {
    const Request req = {"/find?q=a+value+long+enough+to+be+allocated"};
    const std::string text = page("<a href=\"/known2.html\">k</a><a href=\"/new2.html\">n</a>"
                                  "<form action=/known2.html><input name=x></form>");
    view({"/index.html"}, page("<a href=\"/known2.html\">k</a>"));
    failRecord = true;
    view(req, text);
    failRecord = false;
    EXPECT_TRUE(learned("known2.html"));
    EXPECT_FALSE(learned("new2.html"));
    EXPECT_TRUE(forms.empty());
    EXPECT_NE(logText().find("memory ran out reading what the request carries: its page teaches only what was "
                             "learned before"),
              std::string::npos)
        << logText();
    EXPECT_NE(logText().find("'/new2.html' not learned: the request carried more than is compared"),
              std::string::npos);
    EXPECT_NE(logText().find("form not learned: the request carried more than is compared"), std::string::npos);
    // With its record, the same request and page teach them.
    view(req, text);
    EXPECT_TRUE(learned("new2.html"));
    EXPECT_EQ(forms.size(), 1u);
}

TEST(HTMLReflect, CollectsWhatARequestCarried) {
    // Nothing to compare: no record, no cost.
    EXPECT_EQ(HTMLReflect_new("", "", "", "/shop/list.html"), nullptr);
    HTMLReflect* r = HTMLReflect_new("a=%2Fx&b=c+d&bad=%zz%4&&e&t=%2Fy%09z&n=%26lt%3Bp%0D%0A%3E", "f=%3C", "", "/");
    ASSERT_NE(r, nullptr);
    for (const char* v : {"a", "/x", "c d", "%zz%4", "e", " /x\t", "f", "<", "/y\tz", "/yz", "/y\nz\r", "&lt;p\r\n>",
                          "&lt;p>", "<p>"})
        EXPECT_TRUE(HTMLReflect_isValue(r, v)) << v;
    for (const char* v : {"", "/", "x", "c+d", "%2Fx", "/y z", "/y", "<p"}) EXPECT_FALSE(HTMLReflect_isValue(r, v)) << v;
    EXPECT_FALSE(r->everything);
    // Those that can write markup or end an attribute: "c d", "/y\tz", "&lt;p\r\n>" and "<".
    ASSERT_EQ(r->markup.size(), 4u);
    HTMLReflect_delete(r);
    // More markup than is followed: every tag counts as the request's.
    std::string many;
    for (size_t i = 0; i <= HTMLREFLECT_MAX_MARKUP; ++i) many += "q=%3Cb" + std::to_string(i) + "%3E&";
    r = HTMLReflect_new(many, "", "", "/");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->everything);
    HTMLReflect_delete(r);
    r = HTMLReflect_new("q=" + std::string(HTMLREFLECT_MAX_MARKUP_BYTES + 1, '<'), "", "", "/");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->everything);
    HTMLReflect_delete(r);
}

TEST_F(ReflectedInputTest, ARequestWithMoreMarkupThanFollowedTeachesNothingNew) {
    std::string target = "/find?";
    for (size_t i = 0; i <= HTMLREFLECT_MAX_MARKUP; ++i) target += "q=%3Cb" + std::to_string(i) + "%3E&";
    view({"/index.html"}, page("<a href=\"/known.html\">k</a>"));
    view({target}, page("<a href=\"/known.html\">k</a><a href=\"/new.html\">n</a><form><input name=x></form>"));
    EXPECT_TRUE(learned("known.html"));
    EXPECT_FALSE(learned("new.html"));
    EXPECT_TRUE(forms.empty());
}

}  // namespace

namespace {

// ---- the generated table: every way a carried URL reaches a reader ----

using vltest::percent_encoded;

std::string html_escaped(const std::string& v) {
    std::string out;
    for (char c : v) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#x27;"; break;
        default: out += c;
        }
    }
    return out;
}

// As a style sheet escapes what is not a letter, digit or URL punctuation.
std::string css_escaped(const std::string& v) {
    std::string out;
    char hex[8];
    for (unsigned char c : v) {
        if (c > 0x20 && c < 0x7F && !strchr("\"'()\\;", c)) {
            out += static_cast<char>(c);
        } else {
            snprintf(hex, sizeof hex, "\\%x ", c);
            out += hex;
        }
    }
    return out;
}

// A string literal as a JSON encoder writes it, quotes included.
std::string json_quoted(const std::string& v) {
    std::string out = "\"";
    char hex[8];
    for (unsigned char c : v) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

enum Escape { RAW, HTML, CSS, JSON };

// A reader of URLs in a page: where the value goes ("{}"), how the page
// may escape it there, and whether it needs the page's scripts.
struct Reader {
    const char* name;
    const char* page;
    std::vector<Escape> escapes;
    bool scripts = false;
};

std::string written_as(const std::string& v, Escape e) {
    switch (e) {
    case RAW: return v;
    case HTML: return html_escaped(v);
    case CSS: return css_escaped(v);
    case JSON: return json_quoted(v);
    }
    return v;
}

std::string filled(const char* tmpl, const std::string& v) {
    std::string out = tmpl;
    for (size_t at; (at = out.find("{}")) != std::string::npos;) out.replace(at, 2, v);
    return out;
}

}  // namespace

// A value holding a protected URL reaches every URL reader, written raw or
// escaped, whole or cut, with the bytes a URL reader drops and the ways a
// value ends an attribute, or after text of its own (relative, with dot
// segments, on a page at the root and one level down): no URL of it is
// learned or fetched, and each view still teaches its own links.
TEST_F(ReflectedInputTest, AURLTheRequestCarriedIsNeverLearnedNorFetched) {
    const Reader readers[] = {
        {"href", "<a href=\"{}\">go</a>", {RAW, HTML}},
        {"href'", "<a href='{}'>go</a>", {RAW, HTML}},
        {"href unquoted", "<a href={}>go</a>", {RAW, HTML}},
        {"attribute text", "<a {}>go</a>", {RAW}},
        {"iframe", "<iframe src=\"{}\"></iframe>", {RAW, HTML}},
        {"img", "<img src=\"{}\" alt=x>", {RAW, HTML}},
        {"srcset", "<img srcset=\"{} 2x\" alt=x>", {RAW, HTML}},
        {"form action", "<form action=\"{}\"><input name=a></form>", {RAW, HTML}},
        {"style sheet link", "<link rel=stylesheet href=\"{}\">", {RAW, HTML}},
        {"base", "<base href=\"{}\">", {RAW, HTML}},
        {"refresh", "<meta http-equiv=\"refresh\" content=\"0; url={}\">", {RAW, HTML}},
        {"refresh quoted", "<meta http-equiv=\"refresh\" content=\"0; url='{}'\">", {RAW, HTML}},
        {"style url()", "<div style=\"background:url({})\"></div>", {RAW, HTML, CSS}},
        {"style url('')", "<div style=\"background:url('{}')\"></div>", {RAW, HTML, CSS}},
        {"style element url()", "<style>p{background:url({})}</style>", {RAW, CSS}},
        {"style element url(\"\")", "<style>p{background:url(\"{}\")}</style>", {RAW, CSS}},
        {"@import", "<style>@import \"{}\";</style>", {RAW, CSS}},
        {"@import url()", "<style>@import url({});</style>", {RAW, CSS}},
        {"path of a link", "<a href=\"/search/{}\">go</a>", {RAW, HTML}},
        {"location.assign", "<script>location.assign({});</script>", {JSON}, true},
        {"location.href", "<script>var u = {}; location.href = u;</script>", {JSON}, true},
        {"script src", "<script src=\"{}\"></script>", {RAW, HTML}, true},
        {"script src unquoted", "<script src={}></script>", {RAW, HTML}, true},
        {"path of a script", "<script src=\"/js/{}.js\"></script>", {RAW, HTML}, true},
        // where a value may write a URL after text of its own
        {"style value", "<div style=\"color:{}\"></div>", {RAW, HTML}},
        {"style element value", "<style>p{color:{}}</style>", {RAW, CSS}},
        {"script attribute text", "<script {}></script>", {RAW}, true},
        {"script string", "<script>var q = \"{}\";</script>", {RAW}, true},
    };
    // What the request carries, decoded: the protected URL and every way
    // of ending an attribute or a reader's text after it.
    const std::string url = "/vault/x.html?del=1";
    std::vector<std::string> values = {url,
                                       url + "#frag",
                                       url + "#\xEF\xBF\xBD",
                                       "../../vault/x.html?del=1",
                                       "../../vault/x.html?del=1#",
                                       url + "\" x",
                                       url + "\"",
                                       url + "' x",
                                       url + ">",
                                       url + " x",
                                       url + "\tx",
                                       url + "\nx",
                                       url + "\fx",
                                       url + "\r\nx",
                                       url + ")x",
                                       url + "')x",
                                       url + ";x",
                                       "'" + url + "'",
                                       "\"" + url + "\"",
                                       "'" + url + "' x",
                                       "'" + url,
                                       "href=" + url,
                                       "src=" + url,
                                       "/vault/./x.html?del=1",
                                       "/vault/a/../x.html?del=1",
                                       "red;background:url(/vault/a/../x.html?del=1)"};
    // The same URL relative, after text of its own (a backtick string,
    // "@import" without a blank, a control byte a style reader trims before
    // ")"); the pages at the root and one level down that resolve it to the
    // protected URL.
    const struct {
        const char* path;
        std::vector<const char*> urls;
    } levels[] = {
        {"/echo", {"vault/x.html?del=1", "vault/./x.html?del=1", "vault/a/../x.html?del=1", "./vault/x.html?del=1"}},
        {"/static/echo",
         {"../vault/x.html?del=1", "../vault/./x.html?del=1", "../vault/a/../x.html?del=1", "../../vault/./x.html?del=1"}},
    };
    std::vector<std::string> paths(values.size(), "/static/echo");
    for (const auto& level : levels) {
        for (const char* rel : level.urls) {
            const std::string r = rel;
            for (const std::string& v :
                 {"red;background:url(" + r + ")", "red;background:url('" + r + "')", "href=" + r, "href=" + r + " x",
                  "x src=" + r, "src=" + r, "x\";location.assign(\"" + r + "\");//",
                  "x\";location.assign(`" + r + "`);//", "red;@import" + r + ";", "red}@import" + r + ";",
                  "red;background:url(" + r + "\x01)", "red;background:url(" + r + "\x0b)",
                  "red;background:url(" + r + "\x1f)"}) {
                values.push_back(v);
                paths.push_back(level.path);
            }
        }
    }
    // Every byte a URL reader drops, and DEL, at the start, inside and at the end.
    std::vector<unsigned char> bytes;
    for (unsigned c = 0; c <= 0x20; ++c) bytes.push_back(static_cast<unsigned char>(c));
    bytes.push_back(0x7F);
    for (unsigned char b : bytes) {
        const std::string one(1, static_cast<char>(b));
        values.push_back(one + url + "\"");
        values.push_back(one + one + url);
        values.push_back("/vault/" + one + "x.html?del=1");
        values.push_back(url + one + "x");
    }
    paths.resize(values.size(), "/static/echo");
    // The keys a URL of the value could be learned as: the protected URL,
    // its path, a byte inside as a browser sends it, what a NUL would leave.
    std::vector<std::string> keys = {"vault/x.html",        "vault/x.html?del=1",        "vault/",       "vault",
                                     "static/vault/x.html", "static/vault/x.html?del=1", "static/vault/"};
    for (unsigned char b : bytes) {
        char hex[4];
        snprintf(hex, sizeof hex, "%%%02X", b);
        keys.push_back(std::string("vault/") + hex + "x.html?del=1");
        keys.push_back(std::string("vault/") + hex + "x.html");
    }

    int n = 0;
    for (const Reader& reader : readers) {
        for (Escape e : reader.escapes) {
            for (size_t i = 0; i < values.size(); ++i) {
                const std::string& v = values[i];
                // Query, URL-encoded and multipart form data in turn.
                Request req;
                switch (i % 3) {
                case 0: req = {paths[i] + "?u=" + percent_encoded(v, true)}; break;
                case 1: req = {paths[i], "go=1&u=" + percent_encoded(v, i % 2 == 0)}; break;
                default: req = {paths[i], multipart("u", v), true};
                }
                for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
                    if (reader.scripts && piece == 1) continue;  // the 7-byte pieces split the same tags
                    const std::string own = "own/" + std::to_string(++n) + ".html";
                    // The page's own URLs come first: a value may open a quote that runs to the end.
                    std::string text = page("<a href=\"/" + own + "\">own</a>" +
                                            (reader.scripts ? "<script>location.href = '/" + own + "s';</script>"
                                                            : "") +
                                            "<p>" + filled(reader.page, written_as(v, e)) + "</p>");
                    SCOPED_TRACE(std::string(reader.name) + ", escape " + std::to_string(e) + ", value " +
                                 testing::PrintToString(v) + ", pieces of " + std::to_string(piece) + ": " +
                                 testing::PrintToString(text));
                    fetched.clear();
                    view(req, text, piece, reader.scripts);
                    for (const std::string& key : keys) EXPECT_FALSE(learned(key)) << key;
                    for (const std::string& path : fetched)
                        for (const std::string& key : keys) EXPECT_NE(path, "/" + key);
                    EXPECT_TRUE(learned(own));
                    if (reader.scripts) {
                        EXPECT_TRUE(learned(own + "s"));
                    }
                    if (HasFailure()) return;
                }
            }
        }
    }
    // Without the request, the same readers teach such a URL: the table
    // holds because of the request, not by accident.
    int k = 0;
    for (const char* tmpl : {"<a href=\"{}\">go</a>", "<meta http-equiv=\"refresh\" content=\"0; url={}\">",
                             "<style>@import \"{}\";</style>", "<script>location.assign(\"{}\");</script>"}) {
        const std::string plain = "vault/plain" + std::to_string(++k) + ".html?del=1";
        view({"/static/echo"}, page(filled(tmpl, "/" + plain)), 0, true);
        EXPECT_TRUE(learned(plain)) << tmpl;
    }
    fetched.clear();
    view({"/static/echo"}, page("<script src=\"/vault/plain.js?del=1\"></script>"), 0, true);
    EXPECT_EQ(fetched, std::vector<std::string>{"/vault/plain.js?del=1"});
}

// The site's own links that repeat what a request carried stay learned: the
// resolved URL counts only inside a value, and a URL as written only where
// a value begins with it and a reader would stop.
TEST_F(ReflectedInputTest, TheSitesOwnLinksThatRepeatAValueAreLearned) {
    struct Own {
        Request req;
        std::string page;
        std::vector<const char*> learnedKeys;
    };
    view({"/list.html"}, page("<a href=\"/list.html?p=3\">3</a>"));
    const Own cases[] = {
        // a paging link repeating a multi-word term with both quotes
        {{"/find?q=hello+world+%22big%22+%27small%27"},
         page("<p>hello world \"big\" 'small'</p><a href=\"/find?q=hello+world+%22big%22+%27small%27&amp;page=2\">2</a>"
              "<a href=\"/find?q=hello%20world%20%22big%22%20%27small%27&amp;page=3\">3</a>"),
         {"find?q=hello+world+%22big%22+%27small%27&page=2", "find?q=hello%20world%20%22big%22%20%27small%27&page=3"}},
        // a form whose action repeats the term, a link whose path repeats it
        {{"/find?q=hello+world"},
         page("<form action=\"/find?q=hello+world&amp;sort=date\"><input name=q value=\"hello world\"></form>"
              "<a href=\"/tags/hello%20world\">tag</a><a href=\"/tags/hello world/feed\">feed</a>"),
         {"find?q=hello+world&sort=date", "tags/hello%20world", "tags/hello%20world/feed"}},
        // a log-in's next= in a hidden field, posted again
        {{"/signin", "next=%2Faccount%2Fsettings&user=alice"},
         page("<form method=post action=/signin><input type=hidden name=next value=\"/account/settings\">"
              "<input name=user></form><a href=\"/account/help.html\">help</a>"),
         {"signin", "account/help.html"}},
        // a back link to a page offered before, beside a new one
        {{"/item?back=%2Flist.html%3Fp%3D3"},
         page("<a href=\"/list.html?p=3\">back</a><a href=\"/list.html?p=4\">more</a>"),
         {"list.html?p=3", "list.html?p=4"}},
        // a search for "/" and for a word that is part of a site link
        {{"/find?q=%2F"}, page("<p>/</p><a href=\"/find?q=%2F&amp;page=2\">2</a><a href=\"/about/\">about</a>"),
         {"find?q=%2F&page=2", "about/"}},
        {{"/find?q=report"}, page("<a href=\"/reports/2021.html\">2021</a><a href=\"report.html\">r</a>"),
         {"reports/2021.html", "report.html"}},
        // short relative links that a longer value happens to begin with
        {{"/find?q=2021+report"}, page("<a href=\"2\">2</a><a href=\"?p=2\">2</a><a href=20>y</a>"),
         {"2", "find?p=2", "20"}},
    };
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
        for (const Own& c : cases) {
            SCOPED_TRACE(c.req.target + " " + c.req.body + " in pieces of " + std::to_string(piece));
            view(c.req, c.page, piece);
            for (const char* key : c.learnedKeys) EXPECT_TRUE(learned(key)) << key;
        }
    }
    EXPECT_EQ(logText().find("not learned: the page offers it only"), std::string::npos) << logText();
}

// The index answers as a plain search of the read values would: a text
// lies at an anchor (a "/", after a byte a reader begins a URL after, or
// after "@import") and, when asked, before a byte a reader stops at. Values
// of the bytes that cut words, long repeats among them, and texts taken
// from them at every kind of place or made up.
TEST(HTMLReflect, TheIndexFindsWhatAPlainSearchFinds) {
    const std::string startsAfter("\0\"'`(=,;+>", 11), stops("\"'`);#+>", 8);
    auto plain = [&](const std::string& read, const std::string& text, bool stopped) {
        for (size_t i = 1; i < read.size(); ++i) {
            if (read.compare(i, text.size(), text) != 0) continue;
            const unsigned char before = static_cast<unsigned char>(read[i - 1]);
            if (!(read[i] == '/' || startsAfter.find(static_cast<char>(before)) != std::string::npos ||
                  before <= 0x20 || (i >= 7 && strncasecmp(read.c_str() + i - 7, "@import", 7) == 0)))
                continue;
            const size_t after = i + text.size();
            if (!stopped || (after < read.size() && (static_cast<unsigned char>(read[after]) <= 0x20 ||
                                                     stops.find(read[after]) != std::string::npos)))
                return true;
        }
        return false;
    };
    const char* const pieces[] = {"a", "b", "/", "/", "=", ";", ")", "#", "(", "+",
                                  ",", "'", ">", ".", "x", "`", "\x01", "@import", "@IMPORT", "@impor"};
    // A match not at an anchor, and one that overlaps it at an anchor, found
    // only by going back along the text's borders.
    HTMLReflect* overlapping = HTMLReflect_new("v=%29a%3Daa%3Da%3Daa", "", "", "/");
    ASSERT_NE(overlapping, nullptr);
    EXPECT_TRUE(HTMLReflect_anchored(overlapping, "a=aa", true));
    HTMLReflect_delete(overlapping);
    unsigned seed = 11;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % n;
    };
    int found = 0, asked = 0;
    for (int record = 0; record < 400; ++record) {
        std::string query;
        const int values = 1 + next(4);
        for (int v = 0; v < values; ++v) {
            std::string value;
            // Or "ab/" alone, or "a)=b" (matches that overlap, most not at
            // an anchor): long repeats.
            static const char* const few[] = {"a", ")", "=", "b"};
            const char* const* set = record % 3 == 1 ? few : pieces;
            const unsigned kinds = record % 3 == 2 ? std::size(pieces) : record % 3 ? std::size(few) : 3;
            const unsigned length = next(record % 5 ? 40 : 400);
            for (unsigned i = 0; i < length; ++i) value += set[next(kinds)];
            query += "v" + std::to_string(v) + "=" + percent_encoded(value, true) + "&";
        }
        HTMLReflect* r = HTMLReflect_new(query, "", "", "/");
        if (!r) continue;
        const std::string read = r->read;
        for (int q = 0; q < 60 && !read.empty(); ++q) {
            std::string text;
            if (q % 3 == 2) {
                for (unsigned i = 0, n = 1 + next(8); i < n; ++i) text += pieces[next(std::size(pieces))];
            } else {
                const size_t at = 1 + next(static_cast<unsigned>(read.size() - 1));
                text = read.substr(at, 1 + next(q % 3 ? 6 : 60));
                if (text.find('\0') != std::string::npos && q % 2) text = text.substr(0, text.find('\0') + 1);
            }
            // Exact while the record's searches have budget left (past it,
            // everything the words allow counts as carried).
            const size_t budget = HTMLREFLECT_SEARCH_ROUNDS * read.size() + HTMLREFLECT_SEARCH_FLOOR;
            if (HTMLReflect_searched(r) + 4 * (read.size() + text.size()) > budget) break;
            for (bool stopped : {false, true}) {
                const bool expected = plain(read, text, stopped);
                ASSERT_EQ(HTMLReflect_anchored(r, text, stopped), expected)
                    << testing::PrintToString(read) << " " << testing::PrintToString(text) << " " << stopped;
                found += expected;
                ++asked;
            }
        }
        HTMLReflect_delete(r);
    }
    // Both answers came up often.
    EXPECT_GT(found, asked / 10);
    EXPECT_LT(found, asked * 9 / 10);
}

// What a request carried is read every way an application reads a value.
TEST(HTMLReflect, AURLIsCarriedWhereverAValueHoldsIt) {
    HTMLReflect* r = HTMLReflect_new("q=..%2F..%2Fa%2F.%2Fb%255Cc.html&r=%26%2347%3Bd%2Fe.html&s=x%0A.html%22&t=%2Ff+g"
                                     "&w=red%3Bbackground%3Aurl(vault%2Fy.html)&b=5%09vault%2Fz.html",
                                     "u=see+more+2021&c=blue%3Bsize%3Dlarge", "", "/");
    ASSERT_NE(r, nullptr);
    const struct {
        const char* written;
        const char* target;
        bool carried;
    } cases[] = {
        {"/a/b\\c.html", "/a/b/c.html", true},  // "\" as "/", dot segments gone, decoded twice
        {"/x/d/e.html", "/d/e.html", true},     // references decoded
        {"x.html", "/p/x.html", true},          // begins a value, a quote after it
        {"x.htm", "/p/x.htm", false},           // begins one, but goes on with a letter
        {"/f g", "/f%20g", true},               // a blank and a "+" read alike
        {"/f", "/f", true},                     // a blank after it
        {"see", "/see", true},
        {"/a.html", "/a.html", false},
        {"e.html", "/p/e.html", false},         // inside a value, but relative
        // written after text of the value's own, where a reader begins a URL
        {"vault/y.html", "/p/vault/y.html", true},    // after "(", before ")"
        {"vault/y.htm", "/p/vault/y.htm", false},     // goes on with a letter
        {"ault/y.html", "/p/ault/y.html", false},     // not where a reader begins
        {"background:url(vault/y.html", "/p/background:url(vault/y.html", true},  // after ";"
        {"vault/z.html", "/p/vault/z.html", true},    // after a tab
        {"more", "/p/more", true},                    // a word of a value of words
        {"blue", "/p/blue", true},                    // a word before ";"
        {"size", "/p/size", false},                   // after ";", but goes on with "="
        {"large", "/p/large", true},                  // after "="
        {"2021", "/p/2021", true},
        {"202", "/p/202", false},
        {"2", "/p/2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HTMLReflect_carries(r, c.written, c.target), c.carried) << c.written;
    HTMLReflect_delete(r);
    // Past its bound nothing is indexed, and every URL counts as carried.
    r = HTMLReflect_new("q=" + std::string(HTMLREFLECT_MAX_READ_BYTES + 1, 'x'), "", "", "/");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->unread);
    EXPECT_TRUE(HTMLReflect_carries(r, "/own.html", "/own.html"));
    HTMLReflect_delete(r);
}

// A request record of a large form asks for the memory it leaves to go back,
// whether its values were read or were too long to be; a small one does not.
TEST(HTMLReflect, ALargeRequestAsksForItsMemoryBack) {
    const struct {
        size_t bytes;
        bool asks;
    } cases[] = {{1024, false}, {HTMLREFLECT_TRIM_BYTES, true}, {HTMLREFLECT_MAX_READ_BYTES + 1, true}};
    // Past every tick before, this run's or an earlier one's, and past what
    // they asked for.
    static int64_t now = 1000000000;
    now += 100 * CVMEMORY_SPACING_MS;
    CVMemory_settle(now);
    for (const auto& c : cases) {
        HTMLReflect* r = HTMLReflect_new("", "q=" + std::string(c.bytes, 'x'), "", "/");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->unread, c.bytes > HTMLREFLECT_MAX_READ_BYTES);
        HTMLReflect_delete(r);
        now += CVMEMORY_SPACING_MS;
        EXPECT_EQ(CVMemory_settle(now), c.asks) << c.bytes;
    }
}

std::string repeated(const std::string& unit, size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
}

// A value of one period over and over and a link of that period: a search
// goes through the values once, not once for each place the link matches
// (where it cannot begin), and the record's searches together stop at
// their budget, past which a link of the values' words is the request's.
TEST(HTMLReflect, ASearchComparesEachByteOfTheValuesAFewTimes) {
    for (const std::string& unit : std::vector<std::string>{"a)", ".html)", repeated("abcdefghij", 60) + ")"}) {
        SCOPED_TRACE(unit);
        const std::string big = "#" + repeated(unit, 300000), u = repeated(unit, 6000);
        HTMLReflect* r = HTMLReflect_new("big=" + percent_encoded(big, true) + "&u=" + percent_encoded(u, true), "", "",
                                         "/");
        ASSERT_NE(r, nullptr);
        const size_t read = r->read.size();
        // The value and the beginning of one more period.
        std::string periods = u;
        auto link = [&] { return periods + unit.substr(0, unit.size() - 1); };
        EXPECT_FALSE(HTMLReflect_carries(r, link(), "/s/" + link()));
        EXPECT_GT(HTMLReflect_searched(r), big.size());
        EXPECT_LE(HTMLReflect_searched(r), 2 * (read + link().size()));
        // One period longer each: new links.
        const size_t budget = HTMLREFLECT_SEARCH_ROUNDS * read + HTMLREFLECT_SEARCH_FLOOR;
        for (int i = 0; i < 8; ++i) {
            periods += unit;
            HTMLReflect_carries(r, link(), "/s/" + link());
        }
        EXPECT_LE(HTMLReflect_searched(r), budget + link().size());
        // Past the budget, taken as the request's, and said so; what the
        // words alone answer is still told.
        periods += unit;
        bool guessed = false;
        EXPECT_TRUE(HTMLReflect_carries(r, link(), "/s/" + link(), &guessed));
        EXPECT_TRUE(guessed);
        EXPECT_TRUE(HTMLReflect_carries(r, unit.substr(0, unit.size() - 1), "/s/x", &guessed));
        EXPECT_FALSE(guessed);
        EXPECT_FALSE(HTMLReflect_carries(r, "own.html", "/s/own.html", &guessed));  // words the values lack
        EXPECT_FALSE(guessed);
        HTMLReflect_delete(r);
    }
}

// A request record that cannot be made, whichever allocation fails, takes
// every URL new to its view as the request's; nothing leaks (the sanitizer
// run checks).
TEST(HTMLReflect, ARecordThatCannotBeMadeTakesEveryNewURLAsTheRequests) {
    const std::string query = "q=%2Fvault%2Fx.html&w=red%3Bbackground%3Aurl(y.html)&m=%3Cb%3E&b=c+d";
    for (long n = 0;; ++n) {
        failing = n;
        HTMLReflect* r = HTMLReflect_new(query, "b=%3Ci%3E", "", "/p%3Cq%3E");
        const bool failed = failing < 0;
        failing = -1;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->everything, failed) << n;
        bool guessed = false;
        EXPECT_EQ(HTMLReflect_carries(r, "/own.html", "/own.html", &guessed), failed) << n;
        EXPECT_EQ(guessed, failed) << n;
        EXPECT_TRUE(HTMLReflect_carries(r, "/vault/x.html", "/vault/x.html")) << n;
        HTMLReflect_delete(r);
        if (!failed) {
            EXPECT_GT(n, 10);  // every allocation of it failed in turn
            break;
        }
    }
    failing = 0;
    std::shared_ptr<const HTMLReflect> shared = HTMLReflect_share("q=%2Fvault%2Fx.html", nullptr, 0, nullptr, "/");
    failing = -1;
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(HTMLReflect_carries(shared.get(), "/own.html", "/own.html"));
}

// A style sheet the server returns is held against its own request too:
// a URL it writes from the request (after "@import" with no blank, or
// before a control byte the reader trims) is not learned; without the
// request, the same sheet teaches it.
TEST_F(ReflectedInputTest, AStyleSheetLearnsNoURLItsRequestCarried) {
    VLURL* url = VLURL_new();
    ASSERT_NE(url, nullptr);
    char address[] = "http://www.shop.test/theme.css";
    ASSERT_EQ(VLURL_parse(url, address), 1);
    const struct {
        const char* query;
        const char* text;
        const char* key;
    } cases[] = {
        {"bg=%2Fvault%2Fbg.png%29x", "p{background:url(/vault/bg.png)x)}", "vault/bg.png"},
        {"c=red%7D%40importvault%2Fimp.css%3B", "p{color:red}@importvault/imp.css;}", "vault/imp.css"},
        {"c=red%3B%40IMPORTvault%2Fup.css%3B", "p{color:red;@IMPORTvault/up.css;}", "vault/up.css"},
        {"c=red%3Bbackground%3Aurl(vault%2Fctl.png%01)", "p{color:red;background:url(vault/ctl.png\x01)}",
         "vault/ctl.png"},
    };
    for (const auto& c : cases) {
        for (bool carried : {true, false}) {
            SCOPED_TRACE(std::string(c.text) + (carried ? " carried" : " alone"));
            HTMLStyleSheet* sheet = HTMLStyleSheet_new();
            ASSERT_NE(sheet, nullptr);
            HTMLStyleSheet_set_url(sheet, url);
            HTMLStyleSheet_set_request(sheet, carried ? c.query : "bg=blue", nullptr, 0, "");
            const std::string text = std::string(c.text) + " a{background:url(/own/" + c.key + ")}";
            ASSERT_EQ(HTMLStyleSheet_append_bytes(sheet, text.data(), text.size()), 1);
            EXPECT_EQ(HTMLStyleSheet_end(sheet), 0);
            EXPECT_EQ(learned(c.key), !carried);
            EXPECT_TRUE(learned(std::string("own/") + c.key));
            HTMLStyleSheet_delete(sheet);
        }
    }
    VLURL_delete(url);
}

// A style the page's own script sets, from a string it writes correctly or
// from a form field it reads, is held against the request as a style
// element is: its url() and @import targets that the request carried are
// not learned; the same page teaches them without the request, and the
// script's own style URL either way.
TEST_F(ReflectedInputTest, AStyleAPageScriptSetsLearnsNoURLItsRequestCarried) {
    const struct {
        const char* page;  // "{}" the value, escaped as escape says
        Escape escape;
        const char* value;
        const char* key;
    } cases[] = {
        {"<script>document.body.style.background = {};</script>", JSON, "red url(../../vault/./bg.html)",
         "vault/bg.html"},
        {"<script>document.body.style.backgroundImage = {};</script>", JSON, "url(../../vault/./img.html)",
         "vault/img.html"},
        {"<script>document.body.style.background = {};</script>", JSON, "@import ../../vault/./imp.html;",
         "vault/imp.html"},
        {"<form action=/static/echo><input name=bg value=\"{}\"></form>"
         "<script>document.body.style.background = document.forms[0].bg.value;</script>",
         HTML, "red url(../../vault/./field.html)", "vault/field.html"},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (bool carried : {true, false}) {
            SCOPED_TRACE(std::string(c.value) + (carried ? " carried" : " alone"));
            const std::string own = "own/style" + std::to_string(++n) + ".png";
            const std::string text =
                page(filled(c.page, written_as(c.value, c.escape)) +
                     "<script>document.body.style.backgroundImage = 'url(/" + own + ")';</script>");
            view({"/static/echo", carried ? "bg=" + percent_encoded(c.value, true) : "bg=blue"}, text, 0, true);
            EXPECT_EQ(learned(c.key), !carried);
            EXPECT_TRUE(learned(own));
        }
    }
    EXPECT_NE(logText().find("'/vault/bg.html' not learned: the page offers it only in text the request carried"),
              std::string::npos)
        << logText();
}

// Allocation that fails on demand (HTMLReflect's test of a record that
// cannot be made); every form but the aligned ones, so that each block is
// freed by the family that made it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
void* allocate(size_t n) noexcept {
    if (failing >= 0 && failing-- == 0) return nullptr;
    return std::malloc(n ? n : 1);
}
void* allocate_or_throw(size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
}  // namespace
void* operator new(size_t n) { return allocate_or_throw(n); }
void* operator new[](size_t n) { return allocate_or_throw(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
