// The page learner with page scripts on: the page (script elements, event
// handlers, "javascript:" links, style text, text the scripts write) runs in
// a page script context, fed in pieces the way the relay feeds it.
//
// Input: byte 0 the size of the pieces (1 to 256), the rest is the page.
//
// Checked: the server's bytes come out whole and in order whatever the
// scripts do, and the context is freed cleanly.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "HTMLBlock.h"
#include "HTMLBlockList.h"
#include "HTMLDoc.h"
#include "JVAScript.h"
#include "fuzz_support.h"
#include "page_learning.h"

namespace {

const char kPage[] = "http://shop.example/shop/list.htm?page=2";

void take_blocks(HTMLDoc* doc, std::string& server) {
    HTMLBlockList* list = HTMLDoc_get_blocks(doc);
    for (size_t i = 0; i < HTMLBlockList_count(list); ++i) {
        HTMLBlock* b = HTMLBlockList_at(list, i);
        if (b->offset < 0) continue;
        FUZZ_CHECK_WHY(b->offset == static_cast<int64_t>(server.size()), "server block out of place");
        server.append(HTMLBlock_data(b) ? HTMLBlock_data(b) : "", HTMLBlock_length(b));
    }
    HTMLBlockList_clear(list);
}

}  // namespace

// The script engine keeps its own allocations referenced from its collected
// heap, which the leak checker does not scan.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmozjs-102.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        fuzz::start_page_learning();
        FUZZ_CHECK(JVAScript_init() == 0);
        return true;
    }();
    (void)started;
    fuzz::renew_page_stores(1024);

    size_t piece = 1 + fuzz::take_byte(data, size);
    std::string page(reinterpret_cast<const char*>(data), size);

    HTMLDoc* doc = HTMLDoc_new();
    JVAScript* js = JVAScript_new();
    FUZZ_CHECK(doc && js);
    FUZZ_CHECK(HTMLDoc_set_url_text(doc, kPage) == 1);
    JVAScript_setURL(js, doc->url);
    JVAScript_setUserAgent(js, "Mozilla/4.0 (compatible; MSIE 6.0)");
    HTMLDoc_set_active(doc, 1);
    HTMLDoc_set_script(doc, js);
    std::string server;
    for (size_t at = 0; at < page.size(); at += piece) {
        size_t n = std::min(piece, page.size() - at);
        std::unique_ptr<char[]> bytes(new char[n]);
        memcpy(bytes.get(), page.data() + at, n);
        FUZZ_CHECK(HTMLDoc_parse_chunk(doc, bytes.get(), static_cast<uint32_t>(n)) == 0);
        take_blocks(doc, server);
    }
    FUZZ_CHECK(HTMLDoc_finish(doc) == 0);
    take_blocks(doc, server);
    FUZZ_CHECK_WHY(server == page, "server bytes lost or changed");
    for (const char* c = JVAScript_first_cookie(js); c; c = JVAScript_next_cookie(js)) (void)strlen(c);
    HTMLDoc_delete(doc);
    JVAScript_delete(js);
    return 0;
}
