// The learned-form and document file readers: the first byte picks
// "sbmf.dat" or "sbmd.dat", the rest becomes that file and its store starts
// from it.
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

#include "HTMLDocIDTree.h"
#include "HTMLForm.h"
#include "HTMLFormTree.h"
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

struct Store {
    const char* file;
    int (*open)();
    void (*close)();
    long (*count)();
};

const Store kStores[] = {
    {"sbmf.dat", HTMLFormTree_new, HTMLFormTree_delete, HTMLFormTree_count},
    {"sbmd.dat", HTMLDocIDTree_new, HTMLDocIDTree_delete, HTMLDocIDTree_count},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        fuzz::init_process();
        FUZZ_CHECK(HTMLForm_init() == 0);
        HTMLFormTree_setLimit(0);
        HTMLDocIDTree_setLimit(0);
        // No saver threads: each open is closed within the run.
        HTMLFormTree_setSaveInterval(0);
        HTMLDocIDTree_setSaveInterval(0);
        return fuzz::root() + "/bin/sbm/";
    }();
    if (size == 0) return 0;
    const Store& s = kStores[data[0] & 1];
    const std::string file = folder + s.file;
    std::error_code ec;
    std::filesystem::remove(file + ".damaged", ec);
    std::filesystem::remove(file + ".full", ec);
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    write_file(file, input);

    if (s.open() != 0) {
        s.close();
        FUZZ_CHECK_WHY(read_file(file) == input, "a refused file was changed");
        return 0;
    }
    const long count = s.count();
    s.close();
    const std::string saved = read_file(file);

    FUZZ_CHECK_WHY(s.open() == 0, "the saved file is refused");
    FUZZ_CHECK_WHY(s.count() == count, "the saved file reads back another store");
    s.close();
    FUZZ_CHECK_WHY(read_file(file) == saved, "the saved file saves differently");
    return 0;
}
