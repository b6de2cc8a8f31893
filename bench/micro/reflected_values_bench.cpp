// The reflected-value check at its bounds: the answer to a 1 MB form (a
// thousand values of path-like text, a "/" every few bytes) that offers two
// thousand links no page offered before, so that every link is compared
// with every way the values read. The reference is the same page answering
// a request that carried nothing. BM_BigFormAnswerKnownLinks: the same
// answer once its links are known, where the check compares nothing.
#include <cstdio>
#include <string>

#include "HTMLBlockList.h"
#include "HTMLDoc.h"
#include "bench_env.h"

namespace {

// A thousand fields of about a kilobyte each, URL-encoded.
const std::string& big_form() {
    static const std::string body = [] {
        std::string b;
        for (int f = 0; f < 1000; ++f) {
            b += (f ? "&f" : "f") + std::to_string(f) + "=";
            while (b.size() < static_cast<size_t>(f + 1) * 1048) b += "%2Fshop%2Fitem+" + std::to_string(f) + "%2F";
        }
        return b;
    }();
    return body;
}

// Two thousand links under one view's folder.
void links_page(std::string& out, uint64_t view) {
    out = "<html><body>\n";
    char link[96];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(link, sizeof link, "<a href=\"/catalogue/%llu/item%d.html\">item %d</a>\n",
                      static_cast<unsigned long long>(view), i, i);
        out += link;
    }
    out += "</body></html>\n";
}

bool relay(const std::string& text, bool carried, std::string& out) {
    HTMLDoc* doc = HTMLDoc_new();
    if (!doc || HTMLDoc_set_url_text(doc, "/order") != 1) {
        HTMLDoc_delete(doc);
        return false;
    }
    HTMLDoc_set_active(doc, 1);
    HTMLDoc_set_whole(doc, 1);
    if (carried) HTMLDoc_set_request(doc, "", big_form().data(), big_form().size(), "");
    bool ok = HTMLDoc_parse_chunk(doc, text.data(), static_cast<uint32_t>(text.size())) == 0 && HTMLDoc_finish(doc) == 0;
    out.clear();
    HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
    HTMLDoc_delete(doc);
    return ok;
}

void views(benchmark::State& state, bool carried, bool fresh) {
    std::string text, out;
    uint64_t view = carried ? 1u << 20 : 1u << 21;
    links_page(text, view);
    if (!relay(text, false, out)) return state.SkipWithError("the page did not parse");
    for (auto _ : state) {
        if (fresh) links_page(text, ++view);
        if (!relay(text, carried, out)) return state.SkipWithError("the page did not parse");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}

void BM_BigFormAnswerNewLinks(benchmark::State& state) { views(state, true, true); }
void BM_BigFormAnswerNewLinks_Reference(benchmark::State& state) { views(state, false, true); }
void BM_BigFormAnswerKnownLinks(benchmark::State& state) { views(state, true, false); }

}  // namespace

BENCHMARK(BM_BigFormAnswerNewLinks)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigFormAnswerNewLinks_Reference)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigFormAnswerKnownLinks)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

VL_BENCH_MAIN()
