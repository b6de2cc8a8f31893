// For the targets that feed pages to the learner: the learner and the
// learned stores a relayed page writes into (resources, forms and the pages
// that issued them), started as the engine starts them; the resource store
// without a saver and without a limit.
#pragma once
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "HTMLDoc.h"
#include "HTMLDocIDTree.h"
#include "HTMLFormTree.h"
#include "HTMLLinkMemo.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "fuzz_support.h"

namespace fuzz {

inline void start_page_stores() {
    HTTPResourceTree_setSaveInterval(0);
    HTTPResourceTree_setLimit(0);
    FUZZ_CHECK(HTTPResourceTree_init() == 0);
    // Pages with forms learn them into these, as in the engine, without the
    // saver threads, whose clock would make runs differ.
    HTMLFormTree_setSaveInterval(0);
    HTMLDocIDTree_setSaveInterval(0);
    FUZZ_CHECK(HTMLFormTree_new() == 0);
    FUZZ_CHECK(HTMLDocIDTree_new() == 0);
}

// Learned records pile up from run to run: every `every` runs the stores
// start afresh, so a long run keeps them small (a large one makes each
// periodic save hold up learning).
inline void renew_page_stores(unsigned every) {
    static unsigned runs = 0;
    if (++runs % every != 0) return;
    HTTPResourceTree_fini();
    HTMLFormTree_delete();
    HTMLDocIDTree_delete();
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(root() + "/bin/sbm", ec)) std::filesystem::remove(f.path(), ec);
    start_page_stores();
}

// Once per process: the common set-up, then the learner and its stores.
inline void start_page_learning() {
    init_process();
    // A link's remembered outcome holds until the store changes, not for a
    // second of the clock: whether a page finds it does not depend on speed.
    HTMLLinkMemo_setFreshness(INT64_MAX);
    FUZZ_CHECK(HTTPResource_init() == 0);
    start_page_stores();
    FUZZ_CHECK(HTMLDoc_init() == 0);
}

}  // namespace fuzz
