// For the targets that feed pages to the learner: the learner and the
// learned stores a relayed page writes into (resources, forms and the pages
// that issued them), started as the engine starts them but without a saver
// and without a limit.
#pragma once
#include <filesystem>
#include <system_error>

#include "HTMLDoc.h"
#include "HTMLDocIDTree.h"
#include "HTMLFormTree.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "fuzz_support.h"

namespace fuzz {

inline void start_page_stores() {
    HTTPResourceTree_setSaveInterval(0);
    HTTPResourceTree_setLimit(0);
    FUZZ_CHECK(HTTPResourceTree_init() == 0);
    // Pages with forms learn them into these, as in the engine.
    FUZZ_CHECK(HTMLFormTree_new() == 0);
    FUZZ_CHECK(HTMLDocIDTree_new() == 0);
}

// Learned resources pile up from run to run: every `every` runs the resource
// store starts afresh, so a long run keeps a bounded store.
inline void renew_page_stores(unsigned every) {
    static unsigned runs = 0;
    if (++runs % every != 0) return;
    HTTPResourceTree_fini();
    std::error_code ec;
    std::filesystem::remove(root() + "/bin/sbm/sbmr.dat", ec);
    start_page_stores();
}

// Once per process: the common set-up, then the learner and its stores.
inline void start_page_learning() {
    init_process();
    FUZZ_CHECK(HTTPResource_init() == 0);
    start_page_stores();
    FUZZ_CHECK(HTMLDoc_init() == 0);
}

}  // namespace fuzz
