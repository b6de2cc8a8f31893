// Pages that differ on every view, through the page learner alone as the
// relay feeds them (whole, one client address of a hundred in turn): the
// proxy benchmark's form page with a fresh token in a hidden field and a
// link's query, and its script page with the token in the inline script's
// text too. Each row with page scripts on has the same pages with page
// scripts off as its reference (target: at most 1.5 times on the page
// without a script); BM_ChangingPageReplay is the page's bytes unchanged
// (replayed), what a changing view costs beside a repeated one.
// BM_ChangingFormMemory: the resident memory each view of the changing form
// page keeps once the stores are at their steady state (target: 1 KB).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "HTMLBlockList.h"
#include "HTMLDoc.h"
#include "HTTPClientInfo.h"
#include "JVAScript.h"
#include "bench_env.h"
#include "bench_pages.h"

namespace {

const char kToken[] = "REQTOKEN";

// The proxy benchmark's form page, with the token in two places.
const std::string& form_page() {
    static const std::string page = [] {
        std::string p =
            "<!DOCTYPE html>\n<html>\n<head>\n<title>Catalogue</title>\n"
            "<link rel=\"stylesheet\" href=\"/styles/site.css\">\n</head>\n<body>\n"
            "<div class=\"banner\"><img src=\"/images/logo.png\" alt=\"logo\" width=\"48\" height=\"48\"></div>\n"
            "<form method=\"post\" action=\"/thanks.html\">\n<input type=\"text\" name=\"name\" maxlength=\"40\">\n"
            "<input type=\"text\" name=\"email\" maxlength=\"60\">\n<input type=\"hidden\" name=\"item\" value=\"42\">\n"
            "<input type=\"hidden\" name=\"token\" value=\"REQTOKEN\">\n"
            "<select name=\"size\"><option value=\"S\">Small</option><option value=\"M\">Medium</option>"
            "<option value=\"L\">Large</option></select>\n<textarea name=\"message\" rows=\"3\" cols=\"40\"></textarea>\n"
            "<input type=\"submit\" value=\"Order\">\n</form>\n";
        for (int i = 1; i <= 22; ++i) p += bench_item(i, bench_item_link(i));
        p += "<p><a href=\"/products.html?t=REQTOKEN\">Your offers</a></p>\n"
             "<p class=\"footer\"><a href=\"/index.html\">Home</a> <a href=\"/contact.html\">Contact</a> End of the "
             "catalogue.</p>\n</body>\n</html>\n";
        return p;
    }();
    return page;
}

const std::string& script_page() {
    static const std::string page = bench_script_page(true);
    return page;
}

// The page of one view: each token replaced by 32 hex digits of the view's
// number, as a request identifier would be.
void fill(std::string& out, const std::string& page, uint64_t view) {
    char token[33];
    std::snprintf(token, sizeof token, "%016llx%016llx", static_cast<unsigned long long>(view),
                  static_cast<unsigned long long>(view * 0x9e3779b97f4a7c15ull));
    out.clear();
    size_t from = 0, at;
    while ((at = page.find(kToken, from)) != std::string::npos) {
        out.append(page, from, at - from).append(token, 32);
        from = at + sizeof kToken - 1;
    }
    out.append(page, from, std::string::npos);
}

struct Scripts {
    Scripts() {
        if (JVAScript_init() != 0) {
            std::fprintf(stderr, "the script engine did not start: nothing measured\n");
            std::exit(1);
        }
    }
};

// A hundred client addresses, used in turn.
std::vector<HTTPClientInfo>& clients() {
    static std::vector<HTTPClientInfo> all = [] {
        std::vector<HTTPClientInfo> c(100);
        for (size_t i = 0; i < c.size(); ++i) c[i].clientIp = "10.0.0." + std::to_string(i + 1);
        return c;
    }();
    return all;
}

// One view through the learner as the relay feeds it; the rewritten page
// goes to out.
bool relay(const std::string& text, bool scripts, HTTPClientInfo* client, std::string& out) {
    static Scripts engine;
    HTMLDoc* doc = HTMLDoc_new();
    JVAScript* js = scripts ? JVAScript_new() : nullptr;
    if (!doc || HTMLDoc_set_url_text(doc, text.find("<script") == std::string::npos ? "/change.html" : "/cscript.html") != 1) {
        HTMLDoc_delete(doc);
        JVAScript_delete(js);
        return false;
    }
    if (js) {
        JVAScript_setURL(js, doc->url);
        JVAScript_setUserAgent(js, "Mozilla/5.0 (X11; Linux x86_64)");
        JVAScript_setFetcher(js, bench_fetch_script, nullptr);
    }
    HTMLDoc_set_client(doc, client);
    HTMLDoc_set_active(doc, 1);
    HTMLDoc_set_script(doc, js);
    HTMLDoc_set_whole(doc, 1);
    bool ok = HTMLDoc_parse_chunk(doc, text.data(), static_cast<uint32_t>(text.size())) == 0 && HTMLDoc_finish(doc) == 0;
    out.clear();
    HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
    HTMLDoc_delete(doc);
    JVAScript_delete(js);
    return ok;
}

// Views of the page, a fresh token each (changing) or the same bytes each.
void views(benchmark::State& state, const std::string& page, bool scripts, bool changing) {
    std::string text, out;
    uint64_t view = 1;
    fill(text, page, view);
    std::vector<HTTPClientInfo>& who = clients();
    for (int i = 0; i < 100; ++i)  // warm
        if (!relay(text, scripts, &who[i % who.size()], out)) return state.SkipWithError("the page did not parse");
    for (auto _ : state) {
        if (changing) fill(text, page, ++view);
        if (!relay(text, scripts, &who[view % who.size()], out)) return state.SkipWithError("the page did not parse");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ChangingPage(benchmark::State& state) { views(state, form_page(), true, true); }
void BM_ChangingPage_Reference(benchmark::State& state) { views(state, form_page(), false, true); }
void BM_ChangingScriptPage(benchmark::State& state) { views(state, script_page(), true, true); }
void BM_ChangingScriptPage_Reference(benchmark::State& state) { views(state, script_page(), false, true); }
void BM_ChangingPageReplay(benchmark::State& state) { views(state, form_page(), true, false); }

// Resident memory kept per view of the changing form page with page scripts
// on, over 20000 views after 20000 that bring the stores to their steady
// state (the resource store held to 10000 records, so that it is full).
void BM_ChangingFormMemory(benchmark::State& state) {
    const long limit = HTTPResourceTree_limit();
    HTTPResourceTree_setLimit(10000);
    std::string text, out;
    std::vector<HTTPClientInfo>& who = clients();
    uint64_t view = 0;
    for (int i = 0; i < 20000; ++i) {
        fill(text, form_page(), ++view);
        if (!relay(text, true, &who[view % who.size()], out)) return state.SkipWithError("the page did not parse");
    }
    const int64_t before = bench_resident_bytes();
    for (auto _ : state) {
        fill(text, form_page(), ++view);
        if (!relay(text, true, &who[view % who.size()], out)) return state.SkipWithError("the page did not parse");
    }
    state.counters["kept_per_view"] =
        static_cast<double>(bench_resident_bytes() - before) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    HTTPResourceTree_setLimit(limit);
}

}  // namespace

BENCHMARK(BM_ChangingPage)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangingPage_Reference)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangingScriptPage)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangingScriptPage_Reference)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangingPageReplay)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangingFormMemory)->Iterations(20000)->Unit(benchmark::kMicrosecond);

VL_BENCH_MAIN()
