// What every fuzz target sets up once per process: a private state root
// (VL_ROOT and the program's own folder inside it), an activity log that
// writes every level but discards the lines, a properties record read from
// a small file, and a random generator that repeats itself. Each target then
// keeps whatever module state it needs.
#pragma once
// The generator is replaced through OpenSSL's older interface, still there.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "CVApp.h"
#include "CVLog.h"
#include "VLProcess.h"
#include "VLProperties.h"

namespace fuzz {

// A bug in the engine that no sanitizer sees by itself (a broken invariant):
// reported like a crash, so the input is kept as an artifact.
#define FUZZ_CHECK_WHY(cond, why)                                                               \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            fprintf(stderr, "FUZZ_CHECK failed: %s (%s) at %s:%d\n", why, #cond, __FILE__, __LINE__); \
            abort();                                                                            \
        }                                                                                       \
    } while (0)
#define FUZZ_CHECK(cond) FUZZ_CHECK_WHY(cond, "broken invariant")

inline const std::string& root() {
    static const std::string dir = [] {
        std::string base = getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
        std::string tmpl = base + "/vl-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            abort();
        }
        return tmpl;
    }();
    return dir;
}

// One fixed sequence of bytes in place of the system's randomness, so the
// engine's keys and identifiers (its hash tables' layout, the form
// identifiers pages get) are the same on every run: a run with a fixed seed
// then follows the same paths, and an input found failing fails again.
inline int repeated_bytes(unsigned char* out, int n) {
    static std::mutex lock;
    static uint64_t state = 0;
    std::lock_guard<std::mutex> hold(lock);
    for (int i = 0; i < n; i += 8) {
        uint64_t z = state += 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (int k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<unsigned char>(z >> (8 * k));
    }
    return 1;
}

inline void repeat_randomness() {
    static const RAND_METHOD method = {nullptr, repeated_bytes, nullptr, nullptr, repeated_bytes, [] { return 1; }};
    if (RAND_set_rand_method(&method) != 1) abort();
}

// The settings every target runs with; extra goes inside the root element.
inline void init_process(const std::string& extra = "") {
    static bool done = false;
    if (done) return;
    done = true;
    repeat_randomness();
    const std::string& dir = root();
    setenv("VL_ROOT", dir.c_str(), 1);
    vl_app = CVApp_new();
    if (!vl_app || !CVApp_parseArgv0(vl_app, (dir + "/bin/vl").c_str())) abort();
    std::filesystem::create_directories(dir + "/bin/sbm");

    // Every line is formatted, none is kept.
    activity_log_level = 3;
    if (!CVLog_new("/dev/null", 0)) abort();
    // Without the checks that go by the clock: the volume's free room (looked
    // at once a second) and the lines a client may write in a window.
    CVLog_setReserve(0);
    CVLog_setClientLimits(0, CVLOG_CLIENT_WINDOW_MS);

    std::string file = dir + "/VLProperties.xml";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">\n"
                           "<web-server-name>backend.internal</web-server-name>\n"
                           "<host-name>shop.example</host-name>\n"
                           "<syslog><enable>False</enable></syslog>\n"
                        << extra << "\n</Veltra-properties>\n";
    vl_properties = VLProperties_new(file.c_str());
    if (!vl_properties) abort();
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root(), ec);
    });
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(fwrite(text.data(), 1, text.size(), f) == text.size());
    FUZZ_CHECK(fclose(f) == 0);
}

// A learned store started from input as its file (at path): a file the
// store refuses to start from is left as it was; a file it starts from is
// saved so that the next start reads back the same store and saves the same
// file again. probe (when given) runs on the started store.
inline void check_store_file(const std::string& path, const std::string& input, int (*init)(), void (*fini)(),
                             long (*count)(), void (*probe)() = nullptr) {
    std::error_code ec;
    std::filesystem::remove(path + ".damaged", ec);
    write_file(path, input);
    if (init() != 0) {
        fini();
        FUZZ_CHECK_WHY(read_file(path) == input, "a refused file was changed");
        return;
    }
    const long records = count();
    if (probe) probe();
    fini();
    const std::string saved = read_file(path);
    FUZZ_CHECK_WHY(init() == 0, "the saved file is refused");
    FUZZ_CHECK_WHY(count() == records, "the saved file reads back another store");
    fini();
    FUZZ_CHECK_WHY(read_file(path) == saved, "the saved file saves differently");
}

// Takes the first byte of the input as a small choice (0 when empty).
inline unsigned take_byte(const uint8_t*& data, size_t& size) {
    if (size == 0) return 0;
    unsigned b = data[0];
    ++data;
    --size;
    return b;
}

}  // namespace fuzz
