#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HTMLDoc.h"
#include "HTMLStyleSheet.h"
#include "HTTPScriptFetch.h"
#include "JVAScript.h"
#include "learning_fixture.h"

namespace {

const char* const kPage = "http://www.shop.test/dir/page.html";

class PageScriptTest : public LearningTest {
protected:
    void SetUp() override {
        LearningTest::SetUp();
        ASSERT_EQ(JVAScript_init(), 0);
    }
    void TearDown() override {
        JVAScript_fini();
        LearningTest::TearDown();
    }

    // Relays page through the learner with scripts on; gives the cookie texts
    // its scripts set.
    std::vector<std::string> relay(const std::string& page, const char* ua = "Mozilla/5.0 (X11)") {
        HTMLDoc* doc = HTMLDoc_new();
        JVAScript* js = JVAScript_new();
        EXPECT_NE(js, nullptr);
        EXPECT_EQ(HTMLDoc_set_url_text(doc, kPage), 1);
        JVAScript_setURL(js, doc->url);
        if (ua) JVAScript_setUserAgent(js, ua);
        HTMLDoc_set_active(doc, 1);
        HTMLDoc_set_script(doc, js);
        std::string buffer = page;
        EXPECT_EQ(HTMLDoc_parse_chunk(doc, buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
        EXPECT_EQ(HTMLDoc_finish(doc), 0);
        std::vector<std::string> cookies;
        for (const char* c = JVAScript_first_cookie(js); c; c = JVAScript_next_cookie(js)) cookies.push_back(c);
        stopped = JVAScript_stopped(js);
        HTMLDoc_delete(doc);
        JVAScript_delete(js);
        return cookies;
    }

    static bool learned(const std::string& key) { return HTTPResourceTree_contains(key.c_str()) != 0; }

    bool stopped = false;
};

// Each page makes a browser request one URL; a similar path stays unknown.
TEST_F(PageScriptTest, ScriptsTeachWhatTheyWouldRequest) {
    struct Case {
        const char* page;
        const char* key;
    } cases[] = {
        {"<script>location.href = 'loc.html';</script>", "dir/loc.html"},
        {"<script>location = '/top.html';</script>", "top.html"},
        {"<script>window.location = 'win.html?a=1#x';</script>", "dir/win.html?a=1"},
        {"<script>document.location = 'doc.html';</script>", "dir/doc.html"},
        {"<script>location.replace('rep.html');</script>", "dir/rep.html"},
        {"<script>var w = window.open('pop.html', 'w2'); w2.focus();</script>", "dir/pop.html"},
        {"<script>var i = new Image(); i.src = 'pre.gif';</script>", "dir/pre.gif"},
        {"<img name=logo src=a.gif><script>document.images.logo.src = 'b.gif';</script>", "dir/b.gif"},
        {"<script>document.write('<a href=\"written.html\">x</a>');</script>", "dir/written.html"},
        {"<script>document.write('<form name=wf action=\"/post.cgi\" method=post><input name=q></form>');"
         "document.wf.action = '/post2.cgi';</script>",
         "post2.cgi"},
        {"<form name=f action=a.cgi><input name=x></form><script>document.f.action = 'b.cgi';</script>",
         "dir/b.cgi"},
        {"<a href=x.html onclick=\"location.href='click.html'; return false;\">x</a>", "dir/click.html"},
        {"<a href=\"javascript:window.open('js.html')\">x</a>", "dir/js.html"},
        {"<a href=\"javascript:void(0)\" onclick=\"go(this)\">x</a><script>function go(a) { a.href = 'this.html'; }</script>",
         "dir/this.html"},
        {"<body onload=\"document.body.background='bg.gif'\"></body>", "dir/bg.gif"},
        // A script sees the elements before it, not those after it.
        {"<a href=x.html>x</a><script>location.href = 'n' + document.links.length + '.html';</script>"
         "<a href=y.html>y</a><script>location.href = 'm' + document.links.length + '.html';</script>",
         "dir/n1.html"},
        {"<a href=x.html>x</a><script>location.href = 'n' + document.links.length + '.html';</script>"
         "<a href=y.html>y</a><script>location.href = 'm' + document.links.length + '.html';</script>",
         "dir/m2.html"},
        // "this" is the element where it stands among the objects, written links included.
        {"<script>document.write('<a href=\"w.html\">w</a>');"
         "function go(a) { location.href = a.href.replace('x.html', 'went.html'); }</script>"
         "<a href=\"x.html\" onclick=\"go(this)\">x</a>",
         "dir/went.html"},
        {"<div style=\"background: url('/img/s.gif')\"></div>", "img/s.gif"},
        {"<style>@import \"print.css\";\n body { background: URL( 'img/bg.gif' ) }</style>", "dir/print.css"},
        {"<style>body { background: URL( 'img/bg.gif' ) }</style>", "dir/img/bg.gif"},
        // An import where no sheet is open (a style attribute) is learned; the page goes on.
        {"<div style=\"@import 'imp.css'\"></div><a href=after.html>x</a>", "dir/after.html"},
        {"<div style=\"@import 'imp.css'\"></div>", "dir/imp.css"},
        // A script that replaced a select list: its options are left out of the model.
        {"<form name=f action=a.cgi><select name=s><script>document.f.s = 5;</script><option value=1>x"
         "</select></form><a href=clobbered.html>x</a>",
         "dir/clobbered.html"},
        {"<script>Object.defineProperty(document, 'title', {set(v) { throw 1; }}); Object.freeze(document.all);"
         "Object.freeze(document);</script><title>t</title><div id=x></div><a href=frozen.html>x</a>",
         "dir/frozen.html"},
        {"<script>document.body.style.backgroundImage = 'url(st.gif)';</script>", "dir/st.gif"},
        {"<script>showModalDialog('dlg.html');</script>", "dir/dlg.html"},
        {"<script>document.URL = 'url.html';</script>", "dir/url.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        relay(c.page);
        EXPECT_TRUE(learned(c.key)) << logText();
        EXPECT_FALSE(stopped);
    }
    EXPECT_FALSE(learned("dir/other.html"));
}

TEST_F(PageScriptTest, NothingIsLearnedOutsideTheSiteOrWithoutARun) {
    relay("<script>location.href = 'http://elsewhere.test/x.html'; new Image().src = 'javascript:1';"
          "location.href = '#top';</script><img src=\"mirrored.gif\">");
    EXPECT_FALSE(learned("x.html"));
    // Mirroring the page's own image is not a script's doing; the tag itself
    // is learned by the page learner.
    EXPECT_TRUE(learned("dir/mirrored.gif"));
}

TEST_F(PageScriptTest, CookiesSetByScriptsGoToThePipelineInOrder) {
    auto cookies = relay("<script>document.cookie = 'a=1; path=/'; document.cookie = 'a=1; path=/';"
                         "if (document.cookie != 'a=1') throw 1; document.cookie = 'b=2';</script>");
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; path=/", "a=1; path=/", "b=2"}));
}

TEST_F(PageScriptTest, BrowserObjectsBehaveAsPagesExpect) {
    relay("<form name=f action=f.cgi><input type=hidden name=h value=1><input type=radio name=r value=a>"
          "<input type=radio name=r value=b><select name=s><option value=1>one<option value=2>two</select></form>"
          "<script>"
          "var f = document.forms[0];"
          "if (f.length != 4 || f.elements.length != 4 || f.r.length != 2) throw 'form';"
          "if (f.s.options.length != 2 || f.s.type != 'select-single' || f.s.options[0].selected !== 1) throw 's';"
          "if (confirm('x') !== 1 || alert('x') !== undefined) throw 'dialogs';"
          "if (window !== this || self !== window || top !== window) throw 'window';"
          "window.gx = 5; if (gx !== 5) throw 'global';"
          "if (location.pathname != '/dir/page.html' || location.hostname != 'www.shop.test') throw 'loc';"
          "if (navigator.appName != 'Netscape' || document.all !== undefined) throw 'nav';"
          "if (typeof ArrayBuffer != 'undefined' || typeof Uint8Array != 'undefined' || typeof WebAssembly != 'undefined'"
          "    || typeof SharedArrayBuffer != 'undefined' || typeof Atomics != 'undefined') throw 'buffers';"
          "setTimeout(\"location.href='timer.html'\", 1);"
          "try { new Option('a', 'b', 'c'); throw 'option'; } catch (e) { if (e === 'option') throw e; }"
          "if (document.createElement('OPTION').text === undefined || document.createElement('div') !== undefined) throw 'ce';"
          "location.href = 'ok.html';"
          "</script>");
    EXPECT_TRUE(learned("dir/ok.html")) << logText();
    EXPECT_FALSE(learned("dir/timer.html"));
}

TEST_F(PageScriptTest, InternetExplorerPagesHaveDocumentAll) {
    relay("<div id=menu onclick=\"toggle(this)\"></div><script>"
          "function toggle(d) { if (d === document.all.menu) location.href = 'all.html'; }"
          "if (navigator.appName != 'Microsoft Internet Explorer' || navigator.appVersion.indexOf('4.0') != 0) throw 1;"
          "</script>",
          "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
    EXPECT_TRUE(learned("dir/all.html")) << logText();
}

// Hostile scripts cost their page its learning, never the engine.
TEST_F(PageScriptTest, HostileScriptsAreStoppedWithinTheBudget) {
    const char* pages[] = {
        "<script>for(;;){}</script>",
        "<script>function f(){ return f() + 1; } f();</script>",
        "<script>var s = 'x'; while (true) s = s + s + s.length;</script>",
        "<script>var s = 'x'.repeat(1 << 29); s = s + s; s.indexOf('y'); for(;;){}</script>",
        "<script>for(;;) document.write('<a href=\"w' + Math.random() + '.html\">');</script>",
        "<script>var a = []; for(;;) a.push({x: [1,2,3]});</script>",
        "<script>while(1) { try { for(;;){} } catch (e) {} }</script>",
        "<script>/(a+)+b/.test('a'.repeat(40));</script>",
        "<script>async function f() { for (;;) await null; } f();</script>",
        "<script>new RegExp('('.repeat(200000)); eval('['.repeat(200000)); for(;;){}</script>",
        "<script>var a = []; a[0] = a; JSON.stringify({a: Array(1e5).fill(0).reduce((o) => ({o}), 0)});"
        "a.join(); new Array(2 ** 32 - 1).fill(0);</script>",
    };
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        auto start = std::chrono::steady_clock::now();
        relay(std::string(page) + "<script>location.href='after.html'</script>");
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(ms.count(), JVASCRIPT_PAGE_BUDGET_MS + 2000);
    }
    // The next page runs as usual.
    relay("<script>location.href = 'fine.html';</script>");
    EXPECT_TRUE(learned("dir/fine.html"));
    EXPECT_FALSE(stopped);
}

// Promise callbacks and async functions run once their script is done, as
// in a browser; none of today's language features takes the engine down.
TEST_F(PageScriptTest, TodaysLanguageFeaturesRunAndTeach) {
    struct Case {
        const char* page;
        const char* key;
    } cases[] = {
        {"<script>Promise.resolve(1).then(function () { location.href = 'then.html'; });</script>", "dir/then.html"},
        {"<script>async function go() { await null; location.href = 'await.html'; } go();</script>",
         "dir/await.html"},
        {"<script>class A { #p = 'cls.html'; get p() { return this.#p; } static make() { return new A(); } }"
         "location.href = A.make().p;</script>",
         "dir/cls.html"},
        {"<script>function* g() { yield 'gen'; } const [x] = g(); location.href = `${x}.html`;</script>",
         "dir/gen.html"},
        {"<script>async function* ag() { yield 'ag.html'; }"
         "(async () => { for await (const u of ag()) location.href = u; })();</script>",
         "dir/ag.html"},
        {"<script>const o = {a: {b: null}}; location.href = (o.a?.b ?? 'nc') + '.html';</script>", "dir/nc.html"},
        // Rejections, throwing callbacks and imports end their own chain only.
        {"<script>Promise.reject(new Error('no')); Promise.resolve().then(() => { throw 1; });"
         "import('./mod.js').catch(() => { location.href = 'imp.html'; });</script>",
         "dir/imp.html"},
        {"<script>new Promise((ok) => ok()).then(() => Promise.all([1, Promise.resolve(2)]))"
         ".then(([a, b]) => { location.href = 'all' + (a + b) + '.html'; });</script>",
         "dir/all3.html"},
        // A script that starts an async function and a later one that depends on it.
        {"<script>var ready = false; (async () => { await 1; ready = true; })();</script>"
         "<script>if (ready) location.href = 'order.html';</script>",
         "dir/order.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        relay(c.page);
        EXPECT_TRUE(learned(c.key)) << logText();
        EXPECT_FALSE(stopped);
    }
}

// A promise chain without end is stopped by the page's budget like a loop.
TEST_F(PageScriptTest, EndlessPromiseChainsAreStoppedWithinTheBudget) {
    auto start = std::chrono::steady_clock::now();
    relay("<script>function f() { Promise.resolve().then(f); } f();</script>"
          "<script>location.href = 'after.html';</script>");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(stopped);
    EXPECT_LT(ms.count(), JVASCRIPT_PAGE_BUDGET_MS + 2000);
    EXPECT_FALSE(learned("dir/after.html"));
    relay("<script>Promise.resolve().then(() => { location.href = 'next.html'; });</script>");
    EXPECT_TRUE(learned("dir/next.html"));
}

// A page without a script, event handler or "javascript:" link never starts
// a script thread; pages with scripts share a few, however many threads
// relay them.
TEST_F(PageScriptTest, ScriptThreadsOnlyForScriptsAndBounded) {
    relay("<html><body><a href=a.html>a</a><img src=i.gif><form action=f.cgi><input name=x>"
          "<select name=s><option>1</select></form><style>p { color: red }</style></body></html>");
    EXPECT_EQ(JVAScript_script_threads(), 0u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 4; ++i) {
                HTMLDoc* doc = HTMLDoc_new();
                JVAScript* js = JVAScript_new();
                HTMLDoc_set_url_text(doc, kPage);
                JVAScript_setURL(js, doc->url);
                HTMLDoc_set_active(doc, 1);
                HTMLDoc_set_script(doc, js);
                std::string page = "<a href=x.html onclick=\"location.href='t" + std::to_string(t) + ".html'\">x</a>";
                HTMLDoc_parse_chunk(doc, page.data(), static_cast<uint32_t>(page.size()));
                HTMLDoc_finish(doc);
                HTMLDoc_delete(doc);
                JVAScript_delete(js);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_GE(JVAScript_script_threads(), 1u);
    EXPECT_LE(JVAScript_script_threads(), std::max<size_t>(2, std::thread::hardware_concurrency()));
    for (int t = 0; t < 24; ++t) EXPECT_TRUE(learned("dir/t" + std::to_string(t) + ".html")) << t;
}

// A steady run of pages with and without scripts: what each page made goes
// with it (the sanitizer pass checks this loop for leaks).
TEST_F(PageScriptTest, PageLoopLeavesNothingBehind) {
    const char* pages[] = {
        "<html><body><a href=plain.html>x</a><form action=f.cgi><input name=a></form></body></html>",
        "<html><body><script>var x = {a: [1, 2, 3]}; location.href = 'loop.html';</script>"
        "<img name=i src=i.gif onclick=\"this.src='j.gif'\"><script>document.write('<a href=w.html>w</a>');"
        "Promise.resolve().then(() => { document.cookie = 'c=1'; });</script></body></html>",
        "<script>for(;;){}</script>",
    };
    for (int i = 0; i < 300; ++i) relay(pages[i % 2]);
    relay(pages[2]);
    for (int i = 0; i < 20; ++i) relay(pages[i % 2]);
    EXPECT_TRUE(learned("dir/loop.html"));
    EXPECT_TRUE(learned("dir/w.html"));
}

// The thread's next page starts from nothing of the last one, scripted or
// not: its scripts see only its own elements.
TEST_F(PageScriptTest, NextPageSeesNothingOfTheLast) {
    relay("<html><body><form action=a.cgi><input name=x></form><a href=one.html>1</a></body></html>");
    relay("<html><body><form action=b.cgi><input name=y></form><script>"
          "if (document.forms.length != 1 || document.forms[0].y === undefined) throw 'forms of another page';"
          "location.href = 'clean.html';</script></body></html>");
    EXPECT_TRUE(learned("dir/clean.html")) << logText();
}

// The page-scripts fuzz target's seeds (today's language features among
// them) run through the learner here too, under the sanitizers as well.
TEST_F(PageScriptTest, FuzzSeedsRunToTheirEnd) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VL_SOURCE_DIR "/fuzz/corpus/page_scripts")) {
        std::string page = readFile(entry.path().string());
        if (page.empty()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        relay(page.substr(1));
        ++seeds;
    }
    EXPECT_GE(seeds, 5u);
    for (const char* key : {"dir/p1.html", "dir/a.html", "dir/cls.html", "dir/m10.html", "dir/imp.html"})
        EXPECT_TRUE(learned(key)) << key << "\n" << logText();
    // The next page runs as usual.
    relay("<script>location.href = 'fine.html';</script>");
    EXPECT_TRUE(learned("dir/fine.html"));
}

TEST_F(PageScriptTest, ErrorsAreLoggedEscapedWithTheirLine) {
    relay("<script>\nvar a = 1;\nthrow 'bad\\x01\\nline';\n</script>");
    std::string log = logText();
    EXPECT_NE(log.find("line 2"), std::string::npos) << log;
    EXPECT_EQ(log.find("bad\x01"), std::string::npos);
    // A syntax error, also of a script compiled before (the same text again).
    for (int i = 0; i < 3; ++i) relay("<script>\nvar b = 1;\n\nvar = ;\n</script>");
    log = logText();
    size_t at = 0, found = 0;
    while ((at = log.find("SyntaxError", at)) != std::string::npos) {
        EXPECT_NE(log.find("line 3", at), std::string::npos) << log;
        ++found;
        ++at;
    }
    EXPECT_EQ(found, 3u) << log;
}

TEST(StyleSheetTargets, UrlAndImportTargetsAreFound) {
    auto t = HTMLStyleSheet_targets(
        "body { background: URL( 'img/bg.gif' ) } @import \"print.css\"; @import url(a.css) screen;"
        " button @media x { } .x { background: url(open");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].text, "img/bg.gif");
    EXPECT_FALSE(t[0].import);
    EXPECT_EQ(t[1].text, "print.css");
    EXPECT_TRUE(t[1].import);
    EXPECT_EQ(t[2].text, "a.css");
    EXPECT_TRUE(t[2].import);
    EXPECT_EQ(t[3].text, "open");
}

TEST(ScriptFetch, ChunkSizesAreCheckedAndPathsEncoded) {
    struct Case {
        const char* line;
        int ok;
        size_t size;
    } cases[] = {
        {"1a;name=value", 1, 26}, {"0", 1, 0}, {" F ", 1, 15}, {"ffffffffffffffff", 1, SIZE_MAX},
        {"10000000000000000", 0, 0}, {"-1", 0, 0}, {"", 0, 0}, {"12x", 0, 0},
    };
    for (const Case& c : cases) {
        size_t size = 7;
        EXPECT_EQ(HTTPScriptFetch_chunk_size(c.line, &size), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.line;
        }
    }
    EXPECT_EQ(HTTPScriptFetch_encode_path("/js/a b\"\r\n<x>%41\xe9.js"), "/js/a%20b%22%0D%0A%3Cx%3E%41%E9.js");
}

}  // namespace
