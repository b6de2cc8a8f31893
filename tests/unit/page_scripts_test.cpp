#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "HTMLDoc.h"
#include "HTMLDocHooks.h"
#include "HTMLStyleSheet.h"
#include "HTTPScriptFetch.h"
#include "JVAScript.h"
#include "learning_fixture.h"

namespace {

const char* const kPage = "http://www.shop.test/dir/page.html";

class PageScriptTest : public ScriptLearningTest {
protected:
    // Relays page through the learner with scripts on, external scripts
    // served by fetcher (else from script); gives the cookie texts its
    // scripts set.
    static std::vector<std::string> relay_page(const std::string& page, const char* ua, std::string* script,
                                               bool* stopped, JVAScriptFetcher fetcher = nullptr,
                                               void* fetchCtx = nullptr) {
        HTMLDoc* doc = HTMLDoc_new();
        JVAScript* js = JVAScript_new();
        EXPECT_NE(js, nullptr);
        EXPECT_EQ(HTMLDoc_set_url_text(doc, kPage), 1);
        JVAScript_setURL(js, doc->url);
        if (ua) JVAScript_setUserAgent(js, ua);
        JVAScript_setFetcher(js, fetcher ? fetcher : serve, fetcher ? fetchCtx : script);
        HTMLDoc_set_active(doc, 1);
        HTMLDoc_set_script(doc, js);
        std::string buffer = page;
        EXPECT_EQ(HTMLDoc_parse_chunk(doc, buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
        EXPECT_EQ(HTMLDoc_finish(doc), 0);
        std::vector<std::string> cookies;
        for (const char* c = JVAScript_first_cookie(js); c; c = JVAScript_next_cookie(js)) cookies.push_back(c);
        *stopped = JVAScript_stopped(js);
        HTMLDoc_delete(doc);
        JVAScript_delete(js);
        return cookies;
    }

    std::vector<std::string> relay(const std::string& page, const char* ua = "Mozilla/5.0 (X11)",
                                   JVAScriptFetcher fetcher = nullptr, void* fetchCtx = nullptr) {
        return relay_page(page, ua, &external, &stopped, fetcher, fetchCtx);
    }

    // A page under the engine's own script time, for the tests of that budget.
    void relayOnTheBudget(const std::string& page) {
        JVAScript_test_budget(0);
        relay(page);
        JVAScript_test_budget(kRoomyBudgetMs);
    }

    static bool learned(const std::string& key) { return HTTPResourceTree_contains(key.c_str()) != 0; }

    // Serves external scripts: every path gets the text of external.
    static int serve(void* ctx, JVAScript* js, const char*, size_t) {
        return JVAScript_appendString(js, static_cast<std::string*>(ctx)->c_str()) && JVAScript_appendString(js, "\n");
    }

    bool stopped = false;
    std::string external;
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

// Hostile scripts cost their page its learning, never the engine: each is
// stopped by the page's budget, its later scripts not run, or fails with
// the failure logged.
TEST_F(PageScriptTest, HostileScriptsAreStoppedWithinTheBudget) {
    struct Case {
        const char* page;
        bool endless;  // only the budget ends it
    } cases[] = {
        {"<script>for(;;){}</script>", true},
        {"<script>function f(){ return f() + 1; } f();</script>", false},
        {"<script>var s = 'x'; while (true) s = s + s + s.length;</script>", false},
        {"<script>var s = 'x'.repeat(1 << 29); s = s + s; s.indexOf('y'); for(;;){}</script>", false},
        {"<script>for(;;) document.write('<a href=\"w' + Math.random() + '.html\">');</script>", true},
        {"<script>var a = []; for(;;) a.push({x: [1,2,3]});</script>", false},
        {"<script>while(1) { try { for(;;){} } catch (e) {} }</script>", true},
        {"<script>/(a+)+b/.test('a'.repeat(40));</script>", true},
        {"<script>async function f() { for (;;) await null; } f();</script>", true},
        {"<script>new RegExp('('.repeat(200000)); eval('['.repeat(200000)); for(;;){}</script>", false},
        {"<script>var a = []; a[0] = a; JSON.stringify({a: Array(1e5).fill(0).reduce((o) => ({o}), 0)});"
         "a.join(); new Array(2 ** 32 - 1).fill(0);</script>",
         false},
        // Built-ins the watchdog cannot interrupt get input they could not
        // finish in time.
        {"<script>JSON.parse('['.repeat(1e6) + ']'.repeat(1e6)); for(;;){}</script>", false},
        {"<script>JSON.parse('{\"a\":'.repeat(5e5) + '1' + '}'.repeat(5e5)); for(;;){}</script>", false},
        {"<script>for(;;) JSON.parse('['.repeat(999) + ']'.repeat(999));</script>", false},
        {"<script>var t = '[' + '[],'.repeat(3e6) + '[]]'; for(;;) JSON.parse(t);</script>", false},
        {"<script>var t = '[' + '{},'.repeat(1.3e6) + '[]]'; JSON.parse(t); for(;;){}</script>", false},
        // The compiler cannot be interrupted either.
        {"<script>try { eval('[' + '0,'.repeat(2e7) + ']'); } catch (e) {} for(;;){}</script>", true},
        {"<script>for(;;) try { Function('return [' + 'a,'.repeat(131072 - 10) + ']'); } catch (e) {}</script>", true},
        {"<script>var t = '[' + '[],'.repeat(99990) + '[]]'; var k = []; for(;;) k.push(JSON.parse(t));</script>", false},
        {"<script>function f() { Promise.resolve().then(f); } f();</script>", true},
        {"<script>for(;;) eval('var x' + Math.random().toString(36).slice(2) + ' = [1, {a: 2}];');</script>", false},
        {"<script>var k = []; for(;;) k.push(new Array(1e6).fill(1));</script>", false},
        {"<script>var b = 'ab'.repeat(1e6); for(;;) b.split('').reverse().join('').replace(/a/g, 'ba');</script>", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string after = "after" + std::to_string(++n) + ".html";
        const size_t logged = logText().size();
        relayOnTheBudget(std::string(c.page) + "<script>location.href='" + after + "'</script>");
        if (c.endless) {
            EXPECT_TRUE(stopped);
        }
        if (stopped) {
            EXPECT_FALSE(learned("dir/" + after));
        } else {
            EXPECT_GT(logText().size(), logged);
        }
    }
    EXPECT_NE(logText().find("script stopped: the page's script time (" + std::to_string(JVASCRIPT_PAGE_BUDGET_MS) +
                             " ms) is spent"),
              std::string::npos)
        << logText();
    // The next page runs as usual.
    relay("<script>location.href = 'fine.html';</script>");
    EXPECT_TRUE(learned("dir/fine.html"));
    EXPECT_FALSE(stopped);
}

// JSON.parse, eval and Function take what pages give them, and refuse what
// they could not finish within the page's budget, as an error the script
// can catch.
TEST_F(PageScriptTest, UninterruptibleBuiltInsBoundTheirInput) {
    struct Case {
        const char* page;
        const char* key;
    } cases[] = {
        {"<script>var o = JSON.parse('{\"a\": [1, {\"u\": \"json.html\"}]}'); location.href = o.a[1].u;</script>",
         "dir/json.html"},
        {"<script>var o = JSON.parse('[\"x\", 2]', (k, v) => v === 2 ? 'rev.html' : v); location.href = o[1];</script>",
         "dir/rev.html"},
        // Brackets and escaped quotes inside strings are no nesting.
        {"<script>var s = JSON.parse('[\"' + '[{\\\\\\\"'.repeat(3000) + '\", \"str.html\"]'); location.href = s[1];</script>",
         "dir/str.html"},
        {"<script>var d = '['.repeat(1000) + '\"deep.html\"' + ']'.repeat(1000); var v = JSON.parse(d);"
         "while (Array.isArray(v)) v = v[0]; location.href = v;</script>",
         "dir/deep.html"},
        {"<script>try { JSON.parse('['.repeat(1e6) + ']'.repeat(1e6)); } catch (e) { location.href = 'caught.html'; }"
         "</script>",
         "dir/caught.html"},
        {"<script>try { JSON.parse('[' + '0,'.repeat(3e6) + '0]'); } catch (e) { location.href = 'long.html'; }"
         "</script>",
         "dir/long.html"},
        {"<script>try { JSON.parse('[' + '[],'.repeat(1e6) + '[]]'); } catch (e) { location.href = 'many.html'; }"
         "</script>",
         "dir/many.html"},
        {"<script>try { JSON.parse('{'); } catch (e) { if (e instanceof SyntaxError) location.href = 'syn.html'; }"
         "</script>",
         "dir/syn.html"},
        {"<script>eval('location.href = \"ev.html\"');</script>", "dir/ev.html"},
        {"<script>location.href = new Function('a', 'return a + \".html\"')('fn');</script>", "dir/fn.html"},
        {"<script>try { eval('1;' + ' '.repeat(300000)); } catch (e) { location.href = 'evbig.html'; }</script>",
         "dir/evbig.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        relay(c.page);
        EXPECT_TRUE(learned(c.key)) << logText();
        EXPECT_FALSE(stopped);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// A page that worked hard gives its memory back when it ends (the
// sanitizer's allocator keeps freed memory on purpose).
TEST_F(PageScriptTest, HeavyPagesGiveTheirMemoryBack) {
    auto resident = [] {
        long pages = 0, rss = 0;
        FILE* f = fopen("/proc/self/statm", "r");
        if (f) {
            EXPECT_EQ(fscanf(f, "%ld %ld", &pages, &rss), 2);
            fclose(f);
        }
        return static_cast<long long>(rss) * sysconf(_SC_PAGESIZE);
    };
    const char* pages[] = {
        "<script>JSON.parse('['.repeat(1e6) + ']'.repeat(1e6));</script>",
        "<script>var k = []; for(;;) k.push(new Array(1e5).fill({a: 1}));</script>",
        "<script>var s = []; for(;;) s.push('x'.repeat(1e5) + Math.random());</script>",
    };
    relay("<script>location.href = 'warm.html';</script>");
    const long long before = resident();
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        relayOnTheBudget(page);
        relay("<script>location.href = 'next.html';</script>");
        EXPECT_LT(resident() - before, 96ll << 20);
    }
}
#endif

// Nothing one page's scripts do is seen by the next page's, whether they
// run inline or from an external script compiled once for both.
TEST_F(PageScriptTest, PagesDoNotSeeEachOthersScripts) {
    external = "var runs = (typeof runs === 'number' ? runs : 0) + 1; location.href = 'ext' + runs + '.html';";
    relay("<script src=/js/a.js></script><script>var leaked = 'global.html'; Array.prototype.leak = 'array.html';"
          "Object.prototype.polluted = 'object.html'; String.prototype.trim = () => 'trim.html';"
          "JSON.parse = () => 'json.html'; Math.max = () => 'max.html'; window.open = 1;"
          "document.mine = 'doc.html'; Image.prototype.x = 'img.html';</script>");
    EXPECT_TRUE(learned("dir/ext1.html"));
    for (int i = 0; i < 3; ++i)
        relay("<script src=/js/a.js></script><script>"
              "for (const v of [typeof leaked === 'string' && leaked, [].leak, ({}).polluted, ' a'.trim(),"
              "JSON.parse('1'), Math.max(1), document.mine, new Image().x]) if (v) location.href = v;</script>");
    for (const char* key : {"dir/ext2.html", "dir/global.html", "dir/array.html", "dir/object.html", "dir/trim.html",
                            "dir/json.html", "dir/max.html", "dir/doc.html", "dir/img.html"})
        EXPECT_FALSE(learned(key)) << key;
}

// An external script is compiled once per script thread however many pages
// run it; a changed text under the same address runs as changed, and inline
// scripts made for one view are not kept.
TEST_F(PageScriptTest, ExternalScriptsAreCompiledOnceForAllPages) {
    EXPECT_EQ(JVAScript_compiled_bytes(), 0u);
    external = "location.href = 'v1.html';";
    relay("<script src=/js/lib.js></script>");
    EXPECT_TRUE(learned("dir/v1.html"));
    const size_t one = JVAScript_compiled_bytes();
    EXPECT_GT(one, 0u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 5; ++i) {
                bool ended = false;
                relay_page("<script>var token = '" + std::to_string(t * 100 + i) +
                               "';</script><script src=/js/lib.js></script>",
                           "Mozilla/5.0 (X11)", &external, &ended);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(JVAScript_compiled_bytes(), one * JVAScript_script_threads());
    external = "location.href = 'v2.html';";
    relay("<script src=/js/lib.js></script>");
    EXPECT_TRUE(learned("dir/v2.html"));
    EXPECT_GT(JVAScript_compiled_bytes(), one);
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
    relayOnTheBudget("<script>function f() { Promise.resolve().then(f); } f();</script>"
                     "<script>location.href = 'after.html';</script>");
    EXPECT_TRUE(stopped);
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
    relayOnTheBudget(pages[2]);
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

// Nothing one page's scripts change is seen by the next page's, whether its
// scripts were compiled afresh or came from the thread's compiled scripts:
// globals, built-ins and their prototypes, the model's objects and kinds.
TEST_F(PageScriptTest, ChangesOfOnePageStayWithIt) {
    external =
        "var g = 1; window.w = 1; this.t = 1; Image = function () { return { fake: 1 }; };"
        "Object.prototype.op = 1; Array.prototype.ap = 1; Function.prototype.fp = 1; String.prototype.sp = 1;"
        "JSON.parse = function () { return 5; }; JSON.stringify = function () { return 'x'; };"
        "Math.max = function () { return -1; }; Object.freeze(Object.prototype);"
        "document.title = 'mine'; document.extra = 1; document.forms.extra = 1; document.body.style.extra = 1;"
        "Object.getPrototypeOf(new Option()).opp = 1; Object.getPrototypeOf(document.links[0]).lp = 1;"
        "Object.getPrototypeOf(document.forms[0]).fp2 = 1; Object.getPrototypeOf(document.forms[0].elements[0]).ep = 1;"
        "navigator.platform = 'mine'; history.length = 5; screen.width = 1; location.hash = '#mine';"
        "location.href = 'tampered.html';";
    const std::string tamper = "<html><body><form action=a.cgi><input name=x></form><a href=one.html>1</a>"
                               "<script src=t.js></script><script>" + external + "</script></body></html>";
    // Learns "<prefix><part>.html" for each part that shows another script's change.
    auto check = [](const std::string& prefix) {
        return "<html><body><form action=b.cgi><input name=y></form><a href=two.html>2</a><script>"
        "var seen = [];"
        "if (typeof g !== 'undefined' || 'w' in window || 't' in window) seen.push('globals');"
        "if (({}).op !== undefined || [].ap !== undefined || (function () {}).fp !== undefined ||"
        "    ''.sp !== undefined || Object.isFrozen(Object.prototype)) seen.push('builtins');"
        "if (JSON.parse('1') !== 1 || JSON.stringify(1) !== '1' || Math.max(1, 2) !== 2) seen.push('library');"
        "if (document.title === 'mine' || document.extra !== undefined || document.forms.extra !== undefined ||"
        "    document.body.style.extra !== undefined) seen.push('document');"
        "if (new Image().fake !== undefined || new Option().opp !== undefined || document.links[0].lp !== undefined ||"
        "    document.forms[0].fp2 !== undefined || document.forms[0].y.ep !== undefined) seen.push('model');"
        "if (navigator.platform === 'mine' || history.length !== 0 || screen.width !== undefined ||"
        "    location.hash === '#mine') seen.push('window');"
        "for (var i = 0; i < seen.length; i++) location.href = '" + prefix + "' + seen[i] + '.html';"
        "if (!seen.length) location.href = 'clean.html';"
        "</script></body></html>";
    };
    const char* const parts[] = {"globals", "builtins", "library", "document", "model", "window"};
    // Within one page the checks see every change.
    std::string same = check("same-");
    relay(same.insert(same.find("<script>"), "<script>" + external + "</script>"));
    for (const char* part : parts) EXPECT_TRUE(learned(std::string("dir/same-") + part + ".html")) << part;
    // Three rounds: the scripts come back from what the thread compiled.
    for (int round = 0; round < 3; ++round) {
        relay(tamper);
        relay(check("seen-"));
    }
    EXPECT_TRUE(learned("dir/tampered.html")) << logText();
    EXPECT_TRUE(learned("dir/clean.html")) << logText();
    for (const char* part : parts)
        EXPECT_FALSE(learned(std::string("dir/seen-") + part + ".html")) << part;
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

// The fetcher of these tests: records what it was asked for and gives a
// script that makes a browser request "fetched-N.html".
int record_fetch(void* ctx, JVAScript* js, const char* path, size_t) {
    auto* asked = static_cast<std::vector<std::string>*>(ctx);
    asked->push_back(path);
    std::string body = "location.href = '/fetched-" + std::to_string(asked->size()) + ".html';\n";
    return JVAScript_appendString(js, body.c_str());
}

// Only the script elements a browser runs are run (inline) or fetched (src),
// and a fetch asks for the path with its query, resolved against the page.
TEST_F(PageScriptTest, OnlyScriptsABrowserRunsAreRunOrFetched) {
    struct Case {
        const char* attributes;
        bool runs;
    } cases[] = {
        {"", true},
        {" type=\"\"", true},
        {" type=\" \"", true},
        {" type=\"text/javascript\"", true},
        {" type=\" TEXT/JavaScript ; charset=utf-8\"", true},
        {" type=\"application/x-javascript\"", true},
        {" type=\"text/ecmascript\"", true},
        {" type=\"text/html\"", false},
        {" type=\"text/x-template\"", false},
        {" type=\"application/ld+json\"", false},
        {" type=\"module\"", false},
        {" type=\"importmap\"", false},
        {" type=\"text/javascript2\"", false},
        {" language=\"JavaScript\"", true},
        {" language=\"javascript1.5\"", true},
        {" language=\"jscript\"", true},
        {" language=\"\"", true},
        {" language=\"vbscript\"", false},
        {" language=\"javascript1.8\"", false},
        // the type decides where there is one, even an empty one
        {" type=\"\" language=\"vbscript\"", true},
        {" type=\"text/javascript\" language=\"vbscript\"", true},
        {" type=\"text/html\" language=\"javascript\"", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ++n;
        std::string inlineKey = "dir/in" + std::to_string(n) + ".html";
        std::vector<std::string> asked;
        relay(std::string("<script") + c.attributes + ">location.href = 'in" + std::to_string(n) +
                  ".html';</script><script" + c.attributes + " src=\"ext.js?n=" + std::to_string(n) +
                  "&amp;v=1\"></script>",
              "Mozilla/5.0 (X11)", record_fetch, &asked);
        EXPECT_EQ(learned(inlineKey), c.runs);
        if (c.runs) {
            EXPECT_EQ(asked, std::vector<std::string>{"/dir/ext.js?n=" + std::to_string(n) + "&v=1"});
            EXPECT_TRUE(learned("fetched-1.html"));
        } else {
            EXPECT_TRUE(asked.empty());
        }
        EXPECT_EQ(HTMLDoc_script_type_runs(nullptr, nullptr), true);
    }
    // A skipped element's text is not run, nor the text of one with src
    // (fetched or not), and the script after them is.
    relay("<script type=\"text/html\"><a href=\"tpl.html\"><%= x %></a></script>"
          "<script src=\"http://elsewhere.test/x.js\">location.href = 'fallback.html';</script>"
          "<script>location.href = 'after-tpl.html';</script>");
    EXPECT_TRUE(learned("dir/after-tpl.html"));
    EXPECT_FALSE(learned("dir/fallback.html"));
    EXPECT_FALSE(stopped);
    EXPECT_EQ(logText().find("got '<'"), std::string::npos) << logText();
    // A query-only src is the page's own path with that query.
    std::vector<std::string> asked;
    relay("<script src=\"?file=functions.js&amp;version=4.8.1\"></script>"
          "<script src=\"../load.php?c=0&amp;load[]=core,utils\"></script>",
          "Mozilla/5.0 (X11)", record_fetch, &asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"/dir/page.html?file=functions.js&version=4.8.1",
                                               "/load.php?c=0&load[]=core,utils"}));
}

TEST(ScriptFetch, ChunkSizesAreChecked) {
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
}

// The target sent is the one the engine makes of a browser's request for the
// same link: encoded as browsers send it, unreserved escapes decoded, dot
// segments (encoded ones too) resolved; what it refuses is not fetched.
TEST(ScriptFetch, TargetsAreTheCanonicalFormOfTheBrowsersRequest) {
    struct Case {
        const char* path;
        const char* target;  // none: refused
    } cases[] = {
        {"/js/app.js", "/js/app.js"},
        {"/index.php?file=functions.js&version=4.8.1", "/index.php?file=functions.js&version=4.8.1"},
        {"/js/a b\".js?q=a b<", "/js/a%20b%22.js?q=a%20b%3C"},
        {"/static/%2e%2e/admin/index.html", "/admin/index.html"},
        {"/static/.%2e/admin/x.js?v=1", "/admin/x.js?v=1"},
        {"/static/%2E%2e/%2e/admin/x.js", "/admin/x.js"},
        {"/st%61tic/app.js", "/static/app.js"},
        {"/a/%2fetc/passwd", nullptr},
        {"/a/%5c..%5cadmin", nullptr},
        {"/a/%252e%252e/admin", nullptr},
    };
    for (const Case& c : cases) {
        std::string target = "unset";
        int ok = HTTPScriptFetch_target(c.path, &target);
        EXPECT_EQ(ok, c.target ? 1 : 0) << c.path << " -> " << target;
        if (c.target && ok) {
            EXPECT_EQ(target, c.target) << c.path;
        }
    }
}

HTTPScriptFetchHeaders H(const char* cacheControl = "", const char* pragma = "", const char* expires = "",
                         const char* date = "", const char* lastModified = "", const char* age = "") {
    return HTTPScriptFetchHeaders{cacheControl, pragma, expires, date, lastModified, age};
}

TEST(ScriptFetch, BodiesAreKeptAsABrowsersCacheKeepsThem) {
    const time_t now = 1781000000;  // Sat, 09 Jun 2026 10:13:20 GMT
    struct Case {
        HTTPScriptFetchHeaders h;
        long seconds;
    } cases[] = {
        {H(), HTTPSCRIPTFETCH_CACHE_SECONDS},
        {H("max-age=30"), 30},
        {H("public, max-age=\"45\""), 45},
        {H("max-age=31536000, immutable"), HTTPSCRIPTFETCH_CACHE_MAX_SECONDS},
        {H("max-age=0"), 0},
        {H("max-age=x"), 0},
        {H("no-store"), 0},
        {H("max-age=300, no-cache"), 0},
        {H("private,No-Cache=\"Set-Cookie\""), 0},
        {H("max-age=100", "", "", "", "", "40"), 60},
        {H("", "no-cache"), 0},
        {H("max-age=20", "no-cache"), 20},
        {H("", "", "Sat, 09 Jun 2026 10:13:50 GMT"), 30},
        {H("", "", "Sat, 09 Jun 2026 10:13:50 GMT", "Sat, 09 Jun 2026 10:13:40 GMT"), 10},
        {H("", "", "0"), 0},
        {H("", "", "Sat, 09 Jun 2026 10:13:00 GMT"), 0},
        {H("max-age=5", "", "Sat, 09 Jun 2026 11:13:50 GMT"), 5},
        {H("", "", "", "", "Sat, 09 Jun 2026 10:08:20 GMT"), HTTPSCRIPTFETCH_CACHE_SECONDS},
        {H("", "", "", "", "Sun, 10 Jun 2035 10:08:20 GMT"), HTTPSCRIPTFETCH_CACHE_SECONDS},
        {H("", "", "", "", "Fri, 09 Jan 2026 10:08:20 GMT"), HTTPSCRIPTFETCH_CACHE_MAX_SECONDS},
        {H("", "", "", "", "Tuesday, 09-Jun-26 09:13:20 GMT"), 360},
        {H("", "", "", "", "Tue Jun  9 09:13:20 2026"), 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h.cacheControl + " | " + c.h.pragma + " | " + c.h.expires + " | " + c.h.date + " | " +
                     c.h.lastModified + " | " + c.h.age);
        EXPECT_EQ(HTTPScriptFetch_keep_seconds(c.h, now), c.seconds);
    }
}

}  // namespace
