// Reading a properties file whose comments grow: the time per byte must stay
// the same at every size (start-up time linear in the file's size). The
// reference reads the same file's bytes without parsing them.
#include <cstdio>
#include <fstream>
#include <string>

#include "VLProperties.h"
#include "bench_env.h"

namespace {

// A file of the given size in comments around a few settings.
const std::string& fileOfSize(long bytes) {
    static std::string path;
    static long made = -1;
    if (made != bytes) {
        path = std::filesystem::temp_directory_path() / "vl-bench-properties.xml";
        std::string comment = "<!--" + std::string((size_t)bytes / 2, 'c') + "-->\n";
        std::ofstream(path) << "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">\n" << comment
                            << "<web-server-name>web</web-server-name>\n" << comment << "</Veltra-properties>\n";
        made = bytes;
    }
    return path;
}

void BM_PropertiesLoad(benchmark::State& state) {
    const std::string& path = fileOfSize(state.range(0));
    for (auto _ : state) {
        VLProperties* p = VLProperties_new(path.c_str());
        if (!p) state.SkipWithError("load failed");
        VLProperties_delete(p);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PropertiesLoad)->RangeMultiplier(4)->Range(1 << 20, 16 << 20)->Complexity(benchmark::oN);

void BM_PropertiesLoad_Reference(benchmark::State& state) {
    const std::string& path = fileOfSize(state.range(0));
    static char piece[65536];
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "r");
        size_t sum = 0, n;
        while (f && (n = fread(piece, 1, sizeof piece, f)) > 0) sum += (unsigned char)piece[n - 1];
        if (f) fclose(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PropertiesLoad_Reference)->RangeMultiplier(4)->Range(1 << 20, 16 << 20);

}  // namespace

VL_BENCH_MAIN()
