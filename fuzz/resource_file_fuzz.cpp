// The learned-resource file reader: the input becomes "sbmr.dat" in the
// learned-data folder and the store starts from it.
//
// Checked: a file the store refuses to start from is left as it was; a file
// it starts from is saved so that the next start reads back the same store
// and saves the same file again.
#include <cstdint>
#include <string>

#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = [] {
        fuzz::init_process();
        FUZZ_CHECK(HTTPResource_init() == 0);
        HTTPResourceTree_setSaveInterval(0);
        HTTPResourceTree_setLimit(0);
        return fuzz::root() + "/bin/sbm/sbmr.dat";
    }();
    fuzz::check_store_file(file, std::string(reinterpret_cast<const char*>(data), size), HTTPResourceTree_init,
                           HTTPResourceTree_fini, HTTPResourceTree_count, [] {
                               (void)HTTPResourceTree_maxResourceLen();
                               (void)HTTPResourceTree_contains("");
                           });
    return 0;
}
