// The cookie texts the engine reads: the input is parsed as a Cookie line a
// browser sends and as a Set-Cookie text, and becomes "sbmc.dat" for the
// cookie store to start from.
//
// Checked: the Cookie line forwarded after the check reads back as the very
// pairs that were checked; a cookie file the store refuses is left as it
// was; a file it starts from is saved so that the next start reads back the
// same store and saves the same file again.
#include <cstdint>
#include <string>

#include "HTTPCookie.h"
#include "HTTPCookieData.h"
#include "HTTPCookieTree.h"
#include "fuzz_support.h"

namespace {

void check_cookie_line(const std::string& input, HTTPCookie* learned) {
    HTTPCookieData* d = HTTPCookieData_new();
    FUZZ_CHECK(d != nullptr);
    std::string line = "Cookie: " + input;
    FUZZ_CHECK(HTTPCookieData_parse(d, line) == 0);
    std::string id;
    if (HTTPCookieData_stripCookieID(d, &id)) FUZZ_CHECK(id.size() <= HTTPCOOKIEDATA_ID_MAX);
    (void)HTTPCookieData_validate(d, learned);
    const auto checked = d->pairs;
    const std::string forwarded = HTTPCookieData_line(d);
    HTTPCookieData_reset(d);
    FUZZ_CHECK(HTTPCookieData_parse(d, forwarded) == 0);
    FUZZ_CHECK_WHY(d->pairs == checked, "the forwarded line reads otherwise than the checked one");
    HTTPCookieData_delete(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = [] {
        fuzz::init_process();
        FUZZ_CHECK(HTTPCookie_init() == 0);
        HTTPCookieTree_setSaveInterval(0);
        return fuzz::root() + "/bin/sbm/sbmc.dat";
    }();
    const std::string input(reinterpret_cast<const char*>(data), size);

    HTTPCookie* learned = HTTPCookie_new();
    FUZZ_CHECK(learned != nullptr);
    FUZZ_CHECK(HTTPCookie_add_set_cookie(learned, "Set-Cookie: a=1; path=/") == 0);
    FUZZ_CHECK(HTTPCookie_add_set_cookie(learned, input.c_str()) == 0);
    check_cookie_line(input, learned);
    HTTPCookie_delete(learned);

    fuzz::check_store_file(file, input, HTTPCookieTree_init, HTTPCookieTree_fini, HTTPCookieTree_count);
    return 0;
}
