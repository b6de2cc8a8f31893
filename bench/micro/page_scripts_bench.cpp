// What page scripts cost the page learner, in the process's CPU time (the
// scripts run on the script threads): a 2 KB page with links, images and a
// form but no script, with page scripts on (the default) against off (the
// reference; target: at most 1.5 times); and the 2.4 KB page with a small
// inline and external script of the proxy benchmark, warm (target: under
// 0.5 ms), and as the first page of a new relaying thread (target: under
// 2 ms); and that page as an application sends it, with a new token in its
// inline script, a hidden field and a link on every view. Each script row's
// reference is the same page with page scripts off.
#include <algorithm>
#include <string>
#include <thread>

#include "HTMLDoc.h"
#include "JVAScript.h"
#include "bench_env.h"
#include "bench_pages.h"

namespace {

const char kPage[] = "http://www.shop.test/shop/list.html";

std::string items(int n) {
    std::string out = "<ul>";
    for (int i = 0; i < n; ++i) {
        std::string k = std::to_string(i);
        out += "<li><a href=\"/shop/item" + k + ".html\">Item " + k + "</a> <img src=\"/img/i" + k + ".gif\" alt=\"\">";
    }
    return out + "</ul>";
}

const std::string& page_without_script() {
    static const std::string page =
        "<html><head><title>Shop</title><link rel=stylesheet href=\"/css/shop.css\"></head><body>" + items(22) +
        "<form action=\"/shop/search\" method=get><input name=q maxlength=40><select name=c><option value=1>one"
        "<option value=2>two</select><input type=submit value=Go></form></body></html>\n";
    return page;
}

const std::string& page_with_script() {
    static const std::string page = bench_script_page(false);
    return page;
}

std::string changing_page() {
    static unsigned long view = 0;
    const std::string token = std::to_string(++view * 2654435761ul);
    std::string p = page_with_script();
    p.replace(p.find("var base"), 8, "var token = \"" + token + "\"; var base");
    p.replace(p.find("<p class=\"footer\">"), 0,
              "<form action=\"/order\" method=post><input type=hidden name=csrf value=\"" + token +
                  "\"><input name=qty></form><a href=\"/cart?v=" + token + "\">Cart</a>\n");
    return p;
}

// The page through the learner as the relay feeds it, with a script context
// when scripts are on.
void relay(const std::string& text, bool scripts) {
    HTMLDoc* doc = HTMLDoc_new();
    JVAScript* js = scripts ? JVAScript_new() : nullptr;
    HTMLDoc_set_url_text(doc, kPage);
    if (js) {
        JVAScript_setURL(js, doc->url);
        JVAScript_setUserAgent(js, "Mozilla/5.0 (X11; Linux x86_64)");
        JVAScript_setFetcher(js, bench_fetch_script, nullptr);
    }
    HTMLDoc_set_active(doc, 1);
    HTMLDoc_set_script(doc, js);
    std::string buffer = text;
    HTMLDoc_parse_chunk(doc, buffer.data(), static_cast<uint32_t>(buffer.size()));
    HTMLDoc_finish(doc);
    HTMLDoc_delete(doc);
    JVAScript_delete(js);
}

struct Scripts {
    Scripts() {
        if (JVAScript_init() != 0) {
            std::fprintf(stderr, "the script engine did not start: nothing measured\n");
            std::exit(1);
        }
    }
};

void run_pages(benchmark::State& state, const std::string& page, bool scripts) {
    static Scripts engine;
    relay(page, scripts);  // warm
    for (auto _ : state) relay(page, scripts);
    state.SetItemsProcessed(state.iterations());
}

// One page on a thread made for it.
void run_new_thread(benchmark::State& state, const std::string& page, bool scripts) {
    static Scripts engine;
    relay(page, scripts);
    for (auto _ : state) std::thread([&] { relay(page, scripts); }).join();
    state.SetItemsProcessed(state.iterations());
}

void run_changing(benchmark::State& state, bool scripts) {
    static Scripts engine;
    relay(changing_page(), scripts);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string page = changing_page();
        state.ResumeTiming();
        relay(page, scripts);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PageWithoutScript(benchmark::State& state) { run_pages(state, page_without_script(), true); }
void BM_PageWithoutScript_Reference(benchmark::State& state) { run_pages(state, page_without_script(), false); }
void BM_PageWithScript(benchmark::State& state) { run_pages(state, page_with_script(), true); }
void BM_PageWithScript_Reference(benchmark::State& state) { run_pages(state, page_with_script(), false); }
void BM_PageWithScriptNewThread(benchmark::State& state) { run_new_thread(state, page_with_script(), true); }
void BM_PageWithScriptNewThread_Reference(benchmark::State& state) {
    run_new_thread(state, page_with_script(), false);
}

void BM_ChangingPageWithScript(benchmark::State& state) { run_changing(state, true); }
void BM_ChangingPageWithScript_Reference(benchmark::State& state) { run_changing(state, false); }

}  // namespace

BENCHMARK(BM_PageWithoutScript)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageWithoutScript_Reference)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageWithScript)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageWithScript_Reference)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageWithScriptNewThread)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageWithScriptNewThread_Reference)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ChangingPageWithScript)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangingPageWithScript_Reference)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

VL_BENCH_MAIN()
