// The HTML tokenizer and page learner, fed the way the response relay feeds
// it: in pieces of varying size, each piece in a buffer of its own that is
// freed once its blocks are written.
//
// Input: byte 0 holds the page flags (bit 0 elements handled, bit 1 text
// written by a script, bit 2 the page's request carried its middle third as
// a query value), bytes 1-4 the sizes of the pieces (1 to 256, used in
// turn), the rest is the page.
//
// Checked: the server's bytes come out whole and in order (the engine only
// inserts), a page fed in pieces rewrites to the same text as the page fed
// whole, and a page handed over whole the way the relay holds it rewrites
// the same when it is learned and when it is replayed the next time.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "HTMLBlock.h"
#include "HTMLBlockList.h"
#include "HTMLDoc.h"
#include "HTMLForm.h"
#include "fuzz_support.h"
#include "page_learning.h"

namespace {

const char kPage[] = "http://shop.example/shop/list.htm?page=2";

struct Output {
    std::string text;    // what the browser gets
    std::string server;  // the server's bytes among it
    int64_t next = 0;    // stream position the next server block must have
    std::string cookies;  // the cookies the page sets, one a line
};

void take_blocks(HTMLDoc* doc, Output& out) {
    HTMLBlockList* list = HTMLDoc_get_blocks(doc);
    FUZZ_CHECK(HTMLBlockList_appendTo(list, out.text) == 1);
    for (size_t i = 0; i < HTMLBlockList_count(list); ++i) {
        HTMLBlock* b = HTMLBlockList_at(list, i);
        if (b->offset < 0) continue;
        FUZZ_CHECK_WHY(b->offset == out.next, "server block out of place");
        out.server.append(HTMLBlock_data(b) ? HTMLBlock_data(b) : "", HTMLBlock_length(b));
        out.next += HTMLBlock_length(b);
    }
    HTMLBlockList_clear(list);
}

// The text with the value of every inserted form identifier blanked.
std::string without_form_ids(std::string text) {
    const char* key = HTMLForm_get_id_name();
    const std::string mark = "<input name=\"" + std::string(key, strlen(key) - 1) + "\" value=\"";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        size_t from = at + mark.size(), end = text.find('"', from);
        if (end == std::string::npos) break;
        text.erase(from, end - from);
    }
    return text;
}

// The page in pieces of the sizes given (none: whole), or handed over whole
// as the relay does with a page it holds (relayWhole).
Output rewrite(const std::string& page, unsigned flags, const uint8_t* sizes, size_t nsizes, bool relayWhole = false) {
    Output out;
    HTMLDoc* doc = HTMLDoc_new();
    FUZZ_CHECK(doc != nullptr);
    FUZZ_CHECK(HTMLDoc_set_url_text(doc, kPage) == 1);
    if (flags & 4) {
        // What the page then shows of its request is followed through it.
        std::string query = "q=";
        for (unsigned char c : page.substr(page.size() / 3, page.size() / 3)) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            query += hex;
        }
        HTMLDoc_set_request(doc, query.c_str(), nullptr, 0, nullptr);
    }
    HTMLDoc_set_active(doc, flags & 1);
    HTMLDoc_set_written(doc, (flags >> 1) & 1);
    if (relayWhole) {
        HTMLDoc_set_whole(doc, 1);
        std::unique_ptr<char[]> body(new char[page.size() + 1]);
        memcpy(body.get(), page.data(), page.size());
        FUZZ_CHECK(HTMLDoc_parse_chunk(doc, body.get(), static_cast<uint32_t>(page.size())) == 0);
        FUZZ_CHECK(HTMLDoc_finish(doc) == 0);
        take_blocks(doc, out);
        for (const char* c = HTMLDoc_first_cookie(doc); c; c = HTMLDoc_next_cookie(doc)) out.cookies += c + std::string("\n");
        HTMLDoc_delete(doc);
        return out;
    }
    size_t at = 0, turn = 0;
    while (at < page.size()) {
        size_t n = nsizes ? 1 + sizes[turn++ % nsizes] : page.size();
        if (n > page.size() - at) n = page.size() - at;
        // A buffer of exactly the piece, gone once the piece is written.
        std::unique_ptr<char[]> piece(new char[n]);
        memcpy(piece.get(), page.data() + at, n);
        FUZZ_CHECK(HTMLDoc_parse_chunk(doc, piece.get(), static_cast<uint32_t>(n)) == 0);
        take_blocks(doc, out);
        at += n;
    }
    FUZZ_CHECK(HTMLDoc_finish(doc) == 0);
    take_blocks(doc, out);
    for (const char* c = HTMLDoc_first_cookie(doc); c; c = HTMLDoc_next_cookie(doc)) out.cookies += c + std::string("\n");
    HTMLDoc_delete(doc);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        fuzz::start_page_learning();
        return true;
    }();
    (void)started;
    fuzz::renew_page_stores(4096);

    unsigned flags = fuzz::take_byte(data, size);
    uint8_t sizes[4] = {0, 0, 0, 0};
    for (uint8_t& s : sizes) s = static_cast<uint8_t>(fuzz::take_byte(data, size));
    std::string page(reinterpret_cast<const char*>(data), size);

    Output pieces = rewrite(page, flags, sizes, 4);
    FUZZ_CHECK_WHY(pieces.server == page, "server bytes lost or changed (pieces)");
    // Learned the first time, found the second: the same identifiers go in.
    Output whole = rewrite(page, flags, nullptr, 0);
    FUZZ_CHECK_WHY(whole.server == page, "server bytes lost or changed (whole)");
    // Every relayed form gets a fresh identifier: compare with those masked.
    FUZZ_CHECK_WHY(without_form_ids(whole.text) == without_form_ids(pieces.text),
                   "page in pieces rewrites differently from the page whole");
    // Learned when first held whole, replayed the next time.
    Output learned = rewrite(page, flags, nullptr, 0, true);
    Output replayed = rewrite(page, flags, nullptr, 0, true);
    FUZZ_CHECK_WHY(learned.server == page && replayed.server == page, "server bytes lost or changed (held)");
    FUZZ_CHECK_WHY(without_form_ids(learned.text) == without_form_ids(whole.text), "a held page rewrites differently");
    FUZZ_CHECK_WHY(without_form_ids(replayed.text) == without_form_ids(learned.text),
                   "a replayed page rewrites differently from when it was learned");
    FUZZ_CHECK_WHY(replayed.cookies == learned.cookies && learned.cookies == whole.cookies,
                   "a replayed page sets other cookies");
    return 0;
}
