// Small helpers the unit tests share: a throw-away state root, whole-file
// text reads and writes, and a fixture with the activity log open.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "CVLog.h"
#include "VLProcess.h"

namespace vltest {

// The whole file as bytes; "" when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file's lines without their line ends.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Replaces the file's content with text.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A new folder named from pattern (ending in XXXXXX); "" when none can be made.
inline std::string make_temp_dir(const std::string& pattern) {
    std::string tmpl = pattern;
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// A new folder as above that every file-backed facility then uses as its state
// root; "" when none can be made.
inline std::string make_state_root(const std::string& pattern) {
    std::string dir = make_temp_dir(pattern);
    if (!dir.empty()) setenv("VL_ROOT", dir.c_str(), 1);
    return dir;
}

// Removes a folder and all below it; a folder already gone is no error.
inline void remove_tree(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The folder holding the running test program, where the build puts its
// helper programs too.
inline std::string exe_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    return std::filesystem::path(buf).parent_path().string();
}

// A state root in a fresh folder named from the pattern given, with the
// activity log open in it at level 3 and closed again after the test.
class LoggedRootTest : public ::testing::Test {
protected:
    explicit LoggedRootTest(const char* pattern) : pattern_(pattern) {}

    std::filesystem::path dir;
    std::filesystem::path logPath;

    void SetUp() override {
        dir = make_state_root(pattern_);
        ASSERT_FALSE(dir.empty());
        logPath = dir / "activity.log";
        activity_log_level = 3;
        ASSERT_EQ(CVLog_new(logPath.c_str(), 1), 1);
    }

    void TearDown() override {
        CVLog_delete();
        remove_tree(dir);
    }

    // What the log holds so far.
    std::string activity() {
        CVLog_flush();
        return read_text(logPath);
    }

private:
    const char* pattern_;
};

// A generous bound for a program or service to start or stop: base grows
// with the load per core (a sanitizer pass on a busy or small machine
// starts slowly) and with VL_TEST_WAIT_SCALE.
inline std::chrono::milliseconds start_bound(std::chrono::seconds base = std::chrono::seconds(60)) {
    double load = 0;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (getloadavg(&load, 1) != 1 || cores < 1) load = 0;
    else load /= static_cast<double>(cores);
    const char* env = std::getenv("VL_TEST_WAIT_SCALE");
    double scale = env ? std::atof(env) : 1.0;
    if (scale < 0.1) scale = 1.0;
    double factor = scale * (load > 1.0 ? load : 1.0);
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(base.count()) * 1000.0 * factor));
}

// A value as a form sends it: letters, digits and "-_.~" as they are, a
// blank as "+" when asked, every other byte "%XX".
inline std::string percent_encoded(const std::string& v, bool blankAsPlus = true) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : v) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ' && blankAsPlus) {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace vltest
