// The learned-resource file reader: the input becomes "sbmr.dat" in the
// learned-data folder and the store starts from it.
//
// Checked: a file the store refuses to start from is left as it was; a file
// it starts from is saved so that the next start reads back the same store
// and saves the same file again.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "fuzz_support.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(fwrite(text.data(), 1, text.size(), f) == text.size());
    FUZZ_CHECK(fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = [] {
        fuzz::init_process();
        FUZZ_CHECK(HTTPResource_init() == 0);
        HTTPResourceTree_setSaveInterval(0);
        HTTPResourceTree_setLimit(0);
        return fuzz::root() + "/bin/sbm/sbmr.dat";
    }();
    std::error_code ec;
    std::filesystem::remove(file + ".damaged", ec);
    const std::string input(reinterpret_cast<const char*>(data), size);
    write_file(file, input);

    if (HTTPResourceTree_init() != 0) {
        HTTPResourceTree_fini();
        FUZZ_CHECK_WHY(read_file(file) == input, "a refused file was changed");
        return 0;
    }
    const long count = HTTPResourceTree_count();
    (void)HTTPResourceTree_maxResourceLen();
    (void)HTTPResourceTree_contains("");
    HTTPResourceTree_fini();
    const std::string saved = read_file(file);

    FUZZ_CHECK_WHY(HTTPResourceTree_init() == 0, "the saved file is refused");
    FUZZ_CHECK_WHY(HTTPResourceTree_count() == count, "the saved file reads back another store");
    HTTPResourceTree_fini();
    FUZZ_CHECK_WHY(read_file(file) == saved, "the saved file saves differently");
    return 0;
}
