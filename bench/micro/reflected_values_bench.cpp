// The reflected-value check at its bounds: the answer to a 1 MB form (a
// thousand values of path-like text, a "/" every few bytes) that offers two
// thousand links no page offered before, so that every link is compared
// with every way the values read. The reference is the same page answering
// a request that carried nothing. BM_BigFormAnswerKnownLinks: the same
// answer once its links are known, where the check compares nothing.
//
// BM_FormAnswer: what the check adds to a large form's answer. A form of
// 100 KB, 300 KB or 1.9 MB (decoded), of letters and digits or of "/a"
// over and over, answered by a page of twenty links: new to every view,
// against its reference, the same form answered by the same page whose
// links are known, where nothing is compared. Bytes per second count the
// form's bytes, so the references say what a kilobyte of form costs.
//
// BM_PeriodicAnswer: a search page that writes one value of its request
// back as its own relative link, the value and the page shaped against the
// check: a form of one period over and over (behind a byte where no URL
// begins), a second value of 2,000 bytes of the same period, and
// the link that value and one more period's beginning make (or thirty,
// each a period longer). The links are the request's and never learned,
// so every view compares them; each view's page sits in a folder of its
// own, so they are new to every view. Reference: the same form answered by
// the same page whose links are known.
//
// BM_WordLinksAnswer: a form of words ("/w0" and "/w1", or "/w0" to "/w999",
// in random order) answered by thirty links of those words in an order the
// form mostly never has: every link is searched for, past the searches'
// budget. New to every view, against the same form answered by known links.
//
// BM_ForeignLinksAnswer: a form of random four-letter words (a wiki page's
// preview, say) that names the site's own address once, answered by thirty
// links of that address whose last word begins none of the form's words
// ("?id=" and a word and a number): each link's words are looked up and its
// last word among the distinct words in byte order, sorted once a view. New
// to every view, against the same form answered by known links.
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

// A URL-encoded form of fields of about a kilobyte each, kb kilobytes
// decoded: letters and digits (dense false) or "/a" over and over.
std::string form(size_t kb, bool dense) {
    std::string b;
    size_t decoded = 0;
    uint32_t seed = 12345;
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int f = 0; decoded < kb * 1024; ++f) {
        b += (f ? "&f" : "f") + std::to_string(f) + "=";
        const std::string tag = std::to_string(f);
        for (size_t n = 0; n < 1024 && decoded < kb * 1024; ++n, ++decoded) {
            if (dense) {
                b += n % 2 ? "a" : "%2F";
            } else {
                seed = seed * 1103515245 + 12345;
                b += alnum[(seed >> 16) % 62];
            }
        }
        b += tag;  // no two fields alike
        decoded += tag.size();
    }
    return b;
}

// Twenty links under one view's folder, among text.
void twenty_links(std::string& out, uint64_t view) {
    out = "<html><body><h1>Thank you</h1>\n";
    char link[96];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(link, sizeof link, "<p>Item %d: <a href=\"/orders/%llu/item%d.html\">details</a></p>\n", i,
                      static_cast<unsigned long long>(view), i);
        out += link;
    }
    out += "</body></html>\n";
}

bool relay(const std::string& text, const std::string* body, std::string& out, const char* url = "/order") {
    HTMLDoc* doc = HTMLDoc_new();
    if (!doc || HTMLDoc_set_url_text(doc, url) != 1) {
        HTMLDoc_delete(doc);
        return false;
    }
    HTMLDoc_set_active(doc, 1);
    HTMLDoc_set_whole(doc, 1);
    if (body) HTMLDoc_set_request(doc, "", body->data(), body->size(), "");
    bool ok = HTMLDoc_parse_chunk(doc, text.data(), static_cast<uint32_t>(text.size())) == 0 && HTMLDoc_finish(doc) == 0;
    out.clear();
    HTMLBlockList_appendTo(HTMLDoc_get_blocks(doc), out);
    HTMLDoc_delete(doc);
    return ok;
}

// Views of the page make(view) writes, each answering body (none: a
// request that carried nothing); fresh: a page of new links every view.
template <typename Make>
bool run_views(benchmark::State& state, Make make, const std::string* body, bool fresh) {
    std::string text, out;
    // Each run its own folders, repetitions too: no run meets links another learned.
    static uint64_t folder = 1u << 20;
    folder += 1u << 20;
    uint64_t view = folder;
    make(text, view);
    if (!relay(text, nullptr, out)) {
        state.SkipWithError("the page did not parse");
        return false;
    }
    for (auto _ : state) {
        if (fresh) make(text, ++view);
        if (!relay(text, body, out)) {
            state.SkipWithError("the page did not parse");
            return false;
        }
        benchmark::DoNotOptimize(out.data());
    }
    return true;
}

void views(benchmark::State& state, bool carried, bool fresh) {
    if (run_views(state, links_page, carried ? &big_form() : nullptr, fresh))
        state.SetItemsProcessed(state.iterations() * 2000);
}

void BM_BigFormAnswerNewLinks(benchmark::State& state) { views(state, true, true); }
void BM_BigFormAnswerNewLinks_Reference(benchmark::State& state) { views(state, false, true); }
void BM_BigFormAnswerKnownLinks(benchmark::State& state) { views(state, true, false); }

// range(0): the form's kilobytes; range(1): 1 for "/a" over and over.
void form_views(benchmark::State& state, bool fresh) {
    const std::string body = form(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    if (run_views(state, twenty_links, &body, fresh))
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(state.range(0)) * 1024);
}

void BM_FormAnswer(benchmark::State& state) { form_views(state, true); }
void BM_FormAnswer_Reference(benchmark::State& state) { form_views(state, false); }

std::string percent_encoded(const std::string& v) {
    std::string out;
    char hex[4];
    for (unsigned char c : v) {
        if (isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// range(0): the period (".html)", or letters and ")"); range(1): the
// form's kilobytes; range(2): the links, each a period longer than the one
// before. fresh: each view in a folder of its own.
void periodic_views(benchmark::State& state, bool fresh) {
    const size_t period = static_cast<size_t>(state.range(0));
    std::string unit = period == 6 ? ".html)" : "";
    while (unit.size() + 1 < period) unit += static_cast<char>('a' + unit.size() % 26);
    unit += ')';
    const size_t bytes = static_cast<size_t>(state.range(1)) * 1024;
    std::string big = "#", u;
    while (big.size() + unit.size() <= bytes) big += unit;
    while (u.size() + unit.size() <= 2000) u += unit;  // its links short enough to be learned
    const std::string body = "big=" + percent_encoded(big) + "&u=" + percent_encoded(u);
    std::string text = "<html><body><h1>Results</h1>\n";
    for (int64_t i = 0; i < state.range(2); ++i) {
        text += "<a href=\"" + u + unit.substr(0, unit.size() - 1) + "\">next</a>\n";
        u += unit;
    }
    text += "</body></html>\n";
    std::string out;
    // Each run its own folders, repetitions too.
    static uint64_t folder = 0;
    std::string url = "/s" + std::to_string(++folder) + "/find";
    if (!fresh && !relay(text, nullptr, out, url.c_str())) {
        state.SkipWithError("the page did not parse");
        return;
    }
    uint64_t view = 0;
    for (auto _ : state) {
        if (fresh) url = "/s" + std::to_string(folder) + "/" + std::to_string(++view) + "/find";
        if (!relay(text, &body, out, url.c_str())) {
            state.SkipWithError("the page did not parse");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_PeriodicAnswer(benchmark::State& state) { periodic_views(state, true); }
void BM_PeriodicAnswer_Reference(benchmark::State& state) { periodic_views(state, false); }

uint64_t word_seed = 4321;
unsigned next_word(unsigned words) {
    word_seed ^= word_seed << 13;
    word_seed ^= word_seed >> 7;
    word_seed ^= word_seed << 17;
    return static_cast<unsigned>((word_seed >> 20) % words);
}

// range(0): the form's kilobytes (decoded); range(1): its words, "/w0" on
// ("/w0" and "/w1", or a thousand), in random order. Thirty links, each of
// eight of those words (twenty-four of two), a page new to every view.
void word_views(benchmark::State& state, bool fresh) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    const unsigned words = static_cast<unsigned>(state.range(1));
    std::string body;
    for (size_t f = 0, decoded = 0; decoded < bytes; ++f) {
        body += (f ? "&f" : "f") + std::to_string(f) + "=";
        for (int n = 0; n < 200; ++n) {
            const std::string w = std::to_string(next_word(words));
            body += "%2Fw" + w;
            decoded += 2 + w.size();
        }
    }
    auto links = [words](std::string& out, uint64_t) {
        out = "<html><body><h1>Thank you</h1>\n";
        for (int i = 0; i < 30; ++i) {
            out += "<p><a href=\"";
            for (int w = 0; w < (words < 10 ? 24 : 8); ++w) out += "/w" + std::to_string(next_word(words));
            out += "\">more</a></p>\n";
        }
        out += "</body></html>\n";
    };
    if (run_views(state, links, &body, fresh))
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_WordLinksAnswer(benchmark::State& state) { word_views(state, true); }
void BM_WordLinksAnswer_Reference(benchmark::State& state) { word_views(state, false); }

// range(0): the form's kilobytes (decoded).
void foreign_views(benchmark::State& state, bool fresh) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    std::string body = "address=http%3A%2F%2Fwiki.example.org%2Fdoku.php%3Fid%3Dstart";
    uint32_t seed = 99;
    for (size_t f = 0, decoded = 0; decoded < bytes; ++f) {
        body += "&f" + std::to_string(f) + "=";
        for (int n = 0; n < 200; ++n, decoded += 5) {
            if (n) body += '+';
            for (int i = 0; i < 4; ++i) {
                seed = seed * 1103515245 + 12345;
                body += static_cast<char>('a' + (seed >> 16) % 26);
            }
        }
    }
    auto links = [](std::string& out, uint64_t view) {
        out = "<html><body><h1>Preview</h1>\n";
        for (int i = 0; i < 30; ++i)
            out += "<p><a href=\"/doku.php?id=ns" + std::to_string(i % 10) + ":sub" + std::to_string(view) + "x" +
                   std::to_string(i) + "\">more</a></p>\n";
        out += "</body></html>\n";
    };
    if (run_views(state, links, &body, fresh))
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_ForeignLinksAnswer(benchmark::State& state) { foreign_views(state, true); }
void BM_ForeignLinksAnswer_Reference(benchmark::State& state) { foreign_views(state, false); }

}  // namespace

BENCHMARK(BM_BigFormAnswerNewLinks)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigFormAnswerNewLinks_Reference)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigFormAnswerKnownLinks)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormAnswer)
    ->ArgsProduct({{100, 300, 1946}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormAnswer_Reference)
    ->ArgsProduct({{100, 300, 1946}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PeriodicAnswer)
    ->ArgsProduct({{2, 6, 61}, {100, 1946}, {1, 30}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeriodicAnswer_Reference)
    ->ArgsProduct({{2, 6, 61}, {100, 1946}, {1, 30}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordLinksAnswer)
    ->ArgsProduct({{100, 1946}, {2, 1000}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordLinksAnswer_Reference)
    ->ArgsProduct({{100, 1946}, {2, 1000}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForeignLinksAnswer)->Arg(150)->Arg(1946)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForeignLinksAnswer_Reference)->Arg(150)->Arg(1946)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

VL_BENCH_MAIN()
