// The properties-file reader: the input is written to a file and read as an
// instance's properties, then checked and printed the way start-up does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "VLProperties.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_process();
    static const std::string file = fuzz::root() + "/fuzzed.xml";
    FILE* f = fopen(file.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(fclose(f) == 0);

    VLProperties* p = VLProperties_new(file.c_str());
    if (p) {
        (void)VLProperties_isComplete(p);
        VLProperties_print(p);
        VLProperties_delete(p);
    }
    return 0;
}
