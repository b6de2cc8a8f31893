// The process state the engine's modules expect, set up once for a benchmark
// program: a state root in a temporary folder, an application record, a
// properties record with a site host name, an activity log that logs only
// errors, the learned-resource store (never saved while measuring) and the
// learned-form stores.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "CVApp.h"
#include "CVLog.h"
#include "HTMLDoc.h"
#include "HTMLDocIDTree.h"
#include "HTMLForm.h"
#include "HTMLFormTree.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "VLProcess.h"
#include "VLProperties.h"

#ifndef VL_SOURCE_DIR
#define VL_SOURCE_DIR "."
#endif

class BenchEnv {
public:
    BenchEnv() {
        char tmpl[] = "/tmp/vl-bench-micro.XXXXXX";
        if (!mkdtemp(tmpl)) fail("cannot make a temporary folder");
        dir_ = tmpl;
        setenv("VL_ROOT", dir_.c_str(), 1);

        app_ = CVApp_new();
        if (!app_ || CVApp_parseArgv0(app_, (dir_ + "/bin/vl").c_str()) != 1) fail("application record");
        vl_app = app_;

        std::string file = dir_ + "/VLProperties.xml";
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\"></Veltra-properties>\n";
        props_ = VLProperties_new(file.c_str());
        if (!props_ || VLProperties_setHostName(props_, "www.shop.test") != 1) fail("properties");
        vl_properties = props_;

        if (CVLog_new((dir_ + "/activity.log").c_str(), 1) != 1) fail("activity log");
        activity_log_level = 0;

        HTTPResourceTree_setSaveInterval(0);
        HTTPResourceTree_setLimit(1000000);
        if (HTTPResource_init() != 0 || HTTPResourceTree_init() != 0) fail("resource store");
        if (HTMLDoc_init() != 0) fail("page module");
        if (HTMLForm_init() != 0 || HTMLFormTree_new() != 0 || HTMLDocIDTree_new() != 0) fail("form stores");
    }

    ~BenchEnv() {
        HTMLDocIDTree_delete();
        HTMLFormTree_delete();
        HTMLForm_release();
        HTMLDoc_release();
        HTTPResourceTree_fini();
        HTTPResource_fini();
        CVLog_delete();
        vl_properties = nullptr;
        VLProperties_delete(props_);
        vl_app = nullptr;
        CVApp_delete(app_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    BenchEnv(const BenchEnv&) = delete;
    BenchEnv& operator=(const BenchEnv&) = delete;

private:
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
        std::exit(1);
    }

    std::string dir_;
    CVApp* app_ = nullptr;
    VLProperties* props_ = nullptr;
};

// The whole file, or "" when it cannot be read.
inline std::string bench_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Resident bytes of the process.
inline int64_t bench_resident_bytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// Runs the registered benchmarks with the environment in place.
#define VL_BENCH_MAIN()                                               \
    int main(int argc, char** argv) {                                 \
        benchmark::Initialize(&argc, argv);                           \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        BenchEnv env;                                                 \
        benchmark::RunSpecifiedBenchmarks();                          \
        benchmark::Shutdown();                                        \
        return 0;                                                     \
    }
