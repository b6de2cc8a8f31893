/*
 * Checks the activity log and the event reporter from the outside: the code lookup by module and
 * function, escaping of logged text, the line layout with codes and 14-digit stamps, reopening
 * after a number of lines or a flush, writers on several threads, truncation and start-up lines,
 * reports of write failures, per-client limits with summary lines, and a pause when free room runs
 * low. The ActivityLog fixture gives each test its own state folder, with event files appearing
 * under its eventlog folder, and resets the globals vl_app, vl_properties and activity_log_level
 * that the log reads. Lines can stay unwritten until the log closes, so most checks read the file
 * through closed_lines. Tests that change the client limits or the reserve restore the defaults
 * before they finish.
 */
#include <gtest/gtest.h>

#include <climits>

#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CVApp.h"
#include "CVLog.h"
#include "CVVolume.h"
#include "EventLog.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

using vltest::read_lines;
using vltest::read_text;

// Formats the current local time like a line stamp, year first and down to the second; 14-digit
// strings of this kind sort by time, so plain string comparison can bracket stamps.
std::string stamp_now() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &t);
    return buf;
}

// Matches ctime-style text: abbreviated weekday and month, a space-padded day, the time and a
// four-digit year.
const std::regex kDateText(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d \d{4})");

class ActivityLog : public ::testing::Test {
protected:
    fs::path dir;
    fs::path logPath;

    // make_state_root gives an empty path on failure. The globals are cleared so that no app or
    // properties left by another test steer the log.
    void SetUp() override {
        dir = vltest::make_state_root("/tmp/vl-log-XXXXXX");
        ASSERT_FALSE(dir.empty());
        logPath = dir / "activity.log";
        vl_app = nullptr;
        vl_properties = nullptr;
        activity_log_level = 0;
    }

    // The log is closed before its folder is removed, so no open handle points into it.
    void TearDown() override {
        CVLog_delete();
        activity_log_level = 0;
        vltest::remove_tree(dir);
    }

    // Closes the log so everything written is on disk.
    std::vector<std::string> closed_lines() {
        CVLog_delete();
        return read_lines(logPath);
    }
};

// The lookup goes row by row, and the first row matching both names exactly, letter case included,
// gives the code; anything unmatched, empty or null gives 1.
TEST(LogCodes, FirstMatchingRowGivesTheCode) {
    struct Case {
        const char* module;
        const char* function;
        int code;
    };
    const Case cases[] = {
        {"Veltra", "fillerNotUsed", 0},
        {"HTTPClient", "new", 2},
        {"HTTPClient", "just_resource", 40},
        {"HTTPRequest", "new", 41},
        {"HTTPRequest", "stats", 83},
        {"HTMLDoc", "generate_id", 99},
        {"HTMLDoc", "set_curr_dir", 113},
        {"VLProperties", "new", 124},
        {"VLProperties", "print", 130},
        {"VLProperties", "smtpClient", 136},
        {"VLProperties", "hostName", 138},
        {"VLProperties", "collectHttpStats", 150},
        {"HTTPIO", "parseURL", 160},
        {"CVLog", "new", 161},
        {"CVLog", "startupInfo", 168},
        {"CVLog", "get_cv_error_num", 170},
        {"HTTPClientThread", "collectHttp", 187},
        // Pairs listed more than once take their first row.
        {"CVThread", "new", 188},
        {"CVThread", "delete", 189},
        {"CVThread", "wait", 203},
        {"CVThread", "timedWait", 208},
        {"VLControlThread", "stop", 214},
        {"VLControlThread", "setAlertLog", 217},
        {"VL", "server_specific", 218},
        {"VL", "update_progress", 221},
        {"HTTPHeader", "cookie", 258},
        {"HTTPCache", "setSockfd", 280},
        {"HTMLForm", "generate_id", 281},
        {"HTMLFormData", "formID", 316},
        {"Veltra", "lastOne", 317},
        // Unknown pairs, other letter case, the unnamed rows and none: code 1.
        {"VL", "create_listeners", 1},
        {"CVCSection", "enter", 1},
        {"HTTPListener", "new", 1},
        {"vl", "server_specific", 1},
        {"VL", "Server_specific", 1},
        {"", "", 1},
        {nullptr, "new", 1},
        {"VL", nullptr, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVLog_get_cv_error_num(c.module, c.function), c.code)
            << (c.module ? c.module : "(none)") << "/" << (c.function ? c.function : "(none)");
    }
}

// CR, LF and tab become \r, \n and \t, a backslash is doubled, other control bytes and NUL become
// \x with two hex digits, and bytes from 0x80 up pass unchanged; the form that takes a length
// keeps an embedded NUL.
TEST(LogEscape, ControlCharactersAndBackslash) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"GET / HTTP/1.0\r\nX: y", "GET / HTTP/1.0\\r\\nX: y"},
        {"a\tb", "a\\tb"},
        {"C:\\dir\\n", "C:\\\\dir\\\\n"},
        {"\x01\x1b\x7f", "\\x01\\x1b\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases) EXPECT_EQ(CVLog_escape(c.in.data(), c.in.size()), c.out);
    EXPECT_EQ(CVLog_escape("x\ny"), "x\\ny");
    EXPECT_EQ(CVLog_escape(nullptr), "");
    // Client text of many kilobytes is cut, never inside a UTF-8 sequence.
    std::string target = "/" + std::string(8000, 'a');
    // 8001 characters exceed CVLOG_TEXT_MAX, so the first CVLOG_TEXT_MAX are kept and "..." is
    // appended.
    EXPECT_EQ(CVLog_escape(target.c_str()), target.substr(0, CVLOG_TEXT_MAX) + "...");
    std::string accents = "x";
    while (accents.size() < 3000) accents += "\xc3\xa9";
    // After the leading x each character takes two bytes, and the test expects CVLOG_TEXT_MAX - 1
    // bytes kept: a cut at CVLOG_TEXT_MAX would fall between the two bytes of one character, so
    // the cut steps back to that character's start.
    EXPECT_EQ(CVLog_escape(accents.c_str()), accents.substr(0, CVLOG_TEXT_MAX - 1) + "...");
}

// Message lines start with CVMSG, error lines with CVERR and OS errors with OSERR, each followed
// by the five-digit code of its module and function. OS lines add the error number, its system
// text and the given line number, then a blank line. VL/create_listeners has no row, hence 00001.
TEST_F(ActivityLog, LineFormatsCarryCodeAndTimeStamp) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    // The stamps taken before and after the writes bound every line's stamp; as fixed-width digit
    // strings they compare correctly as text.
    std::string before = stamp_now();
    CVLog_msg("VL", "server_specific", "value %d of %s", 7, "seven");
    CVLog_error("VL", "create_listeners", "bind %s failed", "80");
    CVLog_osError(90, ENOMEM, "HTTPCache", "new", "allocation error");
    CVLog_osErrorGLE(12, ENOENT, "HTTPIO", "load", "open failed");
    std::string after = stamp_now();
    CVLog_delete();
    std::string text = read_text(logPath);

    std::smatch m;
    const std::regex expected(
        "CVMSG-00218 (\\d{14}) - value 7 of seven\n"
        "CVERR-00001 (\\d{14}) - bind 80 failed\n"
        "OSERR-00269 (\\d{14}) - allocation error  \\(12\\) Cannot allocate memory: ocurred at line: 90\n\n"
        "OSERR-00159 (\\d{14}) - open failed  \\(2\\) No such file or directory: ocurred at line: 12\n\n");
    ASSERT_TRUE(std::regex_match(text, m, expected)) << text;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_LE(before, m[i].str());
        EXPECT_GE(after, m[i].str());
    }
}

TEST_F(ActivityLog, LockErrorsReachTheFile) {
    // Failures of the lock itself take a path of their own (any letter case).
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    // The lower-case module still takes the lock path and writes code 1, and errno 0 gives the
    // system text "Success"; the second line is the blank line that ends every OS error line.
    CVLog_osError(202, 0, "cvcsection", "leave", "unlock failed");
    auto lines = closed_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(OSERR-00001 \d{14} - unlock failed  \(0\) Success: ocurred at line: 202)")))
        << lines[0];
    EXPECT_EQ(lines[1], "");
}

// Error text is cut to 8192 characters, while 20000 characters of information text pass whole.
TEST_F(ActivityLog, ErrorTextIsCutInformationTextIsNot) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    std::string longText(9000, 'e');
    std::string veryLong(20000, 'm');
    CVLog_error("HTTPClient", "process", "%s", longText.c_str());
    CVLog_msg("HTTPClient", "process", "%s", veryLong.c_str());
    auto lines = closed_lines();
    ASSERT_EQ(lines.size(), 2u);
    // Only the width of this prefix is used: the sample stamp has the same 14 digits as a real
    // one, and HTTPClient/process has code 5.
    const size_t prefix = std::string("CVERR-00005 20240101000000 - ").size();
    EXPECT_EQ(lines[0].substr(prefix), std::string(8192, 'e'));
    EXPECT_EQ(lines[1].substr(prefix), veryLong);
}

// The CR and LF in client text become visible escapes, so the forged code stays inside the same
// line and cannot start one of its own.
TEST_F(ActivityLog, ClientTextCannotForgeLines) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    const char* request = "GET /x HTTP/1.0\r\nCVERR-00001 20240101000000 - forged";
    CVLog_msg("HTTPClient", "get_client_header", "[%d:%s] %s", 3, "10.0.0.1", request);
    CVLog_error("HTTPClient", "get_client_header", "[%d:%s] %s", 3, "10.0.0.1", request);
    // A tab in the format itself and the backslashes of an already escaped argument are written
    // unchanged, so escaped text is not escaped twice.
    CVLog_msg("VLProperties", "print", "\tlisten ip:             %s", "0.0.0.0");
    CVLog_msg("HTTPClient", "process", "%s", CVLog_escape("a\\b\tc").c_str());
    auto lines = closed_lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string safe = "GET /x HTTP/1.0\\r\\nCVERR-00001 20240101000000 - forged";
    EXPECT_NE(lines[0].find("[3:10.0.0.1] " + safe), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].rfind("CVMSG-00006 ", 0), 0u);
    EXPECT_NE(lines[1].find(safe), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].rfind("CVERR-00006 ", 0), 0u);
    // The log's own tab indentation stays; escaped client text reads back exactly.
    EXPECT_NE(lines[2].find("- \tlisten ip:"), std::string::npos);
    EXPECT_NE(lines[3].find("- a\\\\b\\tc"), std::string::npos);
}

TEST_F(ActivityLog, ReopeningAfterFlushCountKeepsEveryLine) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    // The 1001st line after an opening closes and reopens the file, so all of
    // it is on disk without closing the log.
    for (int i = 0; i < 1001; ++i) CVLog_msg("CVLog", "msg", "line %d", i);
    // Read while the log is still open: the reopening at the 1001st line put every line on disk.
    auto lines = read_lines(logPath);
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_NE(lines.back().find("- line 1000"), std::string::npos);

    // The periodic flush reopens the file when lines were written since.
    CVLog_msg("CVLog", "msg", "line %d", 1001);
    // One line has been written since the last reopening, so the flush reopens and the file shows
    // 1002 lines.
    CVLog_flush();
    EXPECT_EQ(read_lines(logPath).size(), 1002u);

    for (int i = 1002; i < 2500; ++i) CVLog_msg("CVLog", "msg", "line %d", i);
    lines = closed_lines();
    ASSERT_EQ(lines.size(), 2500u);
    // The text after " - " must match the line's own index, so no line was lost or moved across
    // the reopenings.
    for (int i = 0; i < 2500; ++i) {
        ASSERT_EQ(lines[i].substr(lines[i].find(" - ")), " - line " + std::to_string(i));
    }
}

TEST_F(ActivityLog, ConcurrentWritersNeverInterleave) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    // 4 × 700 = 2800 lines in all; the regex rejects any line mixed from two writers, and next[t]
    // checks that each thread's lines keep their order.
    constexpr int kThreads = 4, kLines = 700;  // crosses two reopenings
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % 2) CVLog_msg("HTTPClient", "process", "thread %d line %d", t, i);
                else CVLog_error("HTTPClient", "process", "thread %d line %d", t, i);
            }
        });
    }
    for (auto& th : threads) th.join();
    auto lines = closed_lines();
    ASSERT_EQ(lines.size(), (size_t)(kThreads * kLines));
    const std::regex shape(R"(CV(MSG|ERR)-00005 \d{14} - thread (\d) line (\d+))");
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[3]), next[t]++);  // each thread's lines in its order
    }
}

// With the truncate flag the old content goes, and the first line is "Truncated: " plus the date;
// substr(11) skips that 11-character label. At least seven lines: that line plus the six start-up
// lines.
TEST_F(ActivityLog, TruncateStartsTheFileWithTheDate) {
    { std::ofstream(logPath) << "old line\n"; }
    activity_log_level = 1;
    ASSERT_EQ(CVLog_new(logPath.c_str(), 1), 1);
    CVLog_startupInfo();
    auto lines = closed_lines();
    ASSERT_GE(lines.size(), 7u);
    ASSERT_EQ(lines[0].rfind("Truncated: ", 0), 0u);
    EXPECT_TRUE(std::regex_match(lines[0].substr(11), kDateText)) << lines[0];
    EXPECT_EQ(read_text(logPath).find("old line"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("CVMSG-00168 ", 0), 0u);

    // Without the flag the old content stays.
    { std::ofstream(logPath) << "old line\n"; }
    // Without the flag the new line is appended after "old line", giving two lines.
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    CVLog_msg("CVLog", "msg", "new line");
    lines = closed_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "old line");
}

// At level 1 startupInfo writes six lines with code 168: the log path, "System Start", the date,
// four numbers whose first is at least 1, two numbers followed by two zeros, and the date after
// "Compiled: ".
TEST_F(ActivityLog, StartupLines) {
    activity_log_level = 1;
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    CVLog_startupInfo();
    auto lines = closed_lines();
    ASSERT_EQ(lines.size(), 6u);
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        ASSERT_EQ(line.rfind("CVMSG-00168 ", 0), 0u) << line;
        texts.push_back(line.substr(line.find(" - ") + 3));
    }
    EXPECT_EQ(texts[0], logPath.string());
    EXPECT_EQ(texts[1], "System Start");
    EXPECT_TRUE(std::regex_match(texts[2], kDateText)) << texts[2];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[3], m, std::regex(R"((\d+) (\d+) (\d+) (\d+))"))) << texts[3];
    EXPECT_GE(std::stoul(m[1]), 1u);
    EXPECT_TRUE(std::regex_match(texts[4], std::regex(R"(\d+ \d+ 0 0)"))) << texts[4];
    ASSERT_EQ(texts[5].rfind("Compiled: ", 0), 0u);
    EXPECT_TRUE(std::regex_match(texts[5].substr(10), kDateText)) << texts[5];

    // At level 0 the start-up lines are not written.
    activity_log_level = 0;
    // With level 0 and the truncate flag, only the "Truncated" line is written.
    ASSERT_EQ(CVLog_new(logPath.c_str(), 1), 1);
    CVLog_startupInfo();
    EXPECT_EQ(closed_lines().size(), 1u);  // the "Truncated" line only
}

// While the folder is missing, lines are lost and not held; each later line tries the open again,
// so lines written once the folder exists reach the file.
TEST_F(ActivityLog, MissingFolderIsRetriedAndReportedOnce) {
    fs::path folder = dir / "later";
    logPath = folder / "activity.log";
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    CVLog_error("VL", "server_specific", "lost %d", 1);
    CVLog_msg("VL", "server_specific", "lost %d", 2);
    CVLog_flush();
    EXPECT_FALSE(fs::exists(logPath));

    fs::create_directory(folder);
    CVLog_msg("VL", "server_specific", "kept %d", 3);
    CVLog_error("VL", "server_specific", "kept %d", 4);
    auto lines = closed_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("- kept 3"), std::string::npos);
    EXPECT_NE(lines[1].find("- kept 4"), std::string::npos);

    // One report for the outage (with the system's text), not one per line.
    auto events = read_lines(dir / "eventlog" / "Corvane.log");
    // The outage gives one event naming the log path, plus a second line with the error's system
    // text, however many lines failed.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("ERROR Corvane["), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("event 1: "), std::string::npos);
    EXPECT_NE(events[0].find(logPath.string()), std::string::npos);
    EXPECT_NE(events[1].find("event 0: No such file or directory"), std::string::npos) << events[1];
}

TEST_F(ActivityLog, AFullDiskIsReportedOnce) {
    // Three rounds of failed writes and flushes still give only the report and its system-text
    // line.
    logPath = "/dev/full";  // takes every open and refuses every byte
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    for (int round = 0; round < 3; ++round) {
        CVLog_error("VL", "server_specific", "lost %d", round);
        CVLog_flush();
    }
    auto events = read_lines(dir / "eventlog" / "Corvane.log");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("activity log '/dev/full' could not be written"), std::string::npos) << events[0];
    EXPECT_NE(events[1].find("No space left on device"), std::string::npos) << events[1];
}

// With reporting enabled in the properties, error lines also go to an event file named after the
// program, taken from the argv0 path. A flush count of 2 makes the third line reopen the file.
TEST_F(ActivityLog, LoadedPropertiesDriveEventsAndReopening) {
    CVApp* app = CVApp_new();
    ASSERT_TRUE(app);
    ASSERT_EQ(CVApp_parseArgv0(app, "/opt/vl/bin/vltest"), 1);
    auto* props = new VLProperties();
    VLProperties_setSyslogEnabled(props, 1);
    VLProperties_setActivityFlushCount(props, 2);
    vl_app = app;
    vl_properties = props;

    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    CVLog_msg("VL", "server_specific", "information %d", 1);
    CVLog_error("VL", "server_specific", "failure %s", "a\r\nb");
    CVLog_msg("VL", "server_specific", "information %d", 2);
    // The third line after the opening passed the flush count of 2.
    EXPECT_EQ(read_lines(logPath).size(), 3u);

    // Only the error reaches the event log, as its whole line, under the program's name.
    auto events = read_lines(dir / "eventlog" / "vltest.log");
    ASSERT_EQ(events.size(), 1u);
    // The event repeats the whole log line, with CR and LF already escaped.
    EXPECT_TRUE(std::regex_search(events[0], std::regex(R"( ERROR vltest\[\d+\] event 1: CVERR-00218 \d{14} - failure a\\r\\nb$)")))
        << events[0];

    // Turning reporting off takes effect on the next error, which adds no event.
    VLProperties_setSyslogEnabled(props, 0);
    CVLog_error("VL", "server_specific", "quiet");
    EXPECT_EQ(read_lines(dir / "eventlog" / "vltest.log").size(), 1u);

    // The log is closed and the globals cleared before the properties and app are freed, since
    // logging reads them.
    CVLog_delete();
    vl_properties = nullptr;
    vl_app = nullptr;
    VLProperties_delete(props);
    CVApp_delete(app);
}

// Before CVLog_new the three calls print "File name is not set" once in total and write nothing.
// After it, a null function name prints the message again, and a null module writes nothing.
TEST_F(ActivityLog, NothingBeforeTheLogExists) {
    testing::internal::CaptureStderr();
    CVLog_msg("VL", "server_specific", "early");
    CVLog_error("VL", "server_specific", "early");
    CVLog_osError(1, ENOMEM, "VL", "server_specific", "allocation error");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File name is not set");
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    testing::internal::CaptureStderr();
    CVLog_msg("VL", nullptr, "missing function");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File name is not set");
    CVLog_error(nullptr, "x", "missing module");
    EXPECT_TRUE(closed_lines().empty());
}

TEST_F(ActivityLog, ReportEventWritesOneLinePerEvent) {
    std::string pid = std::to_string(getpid());
    // report_event writes one line per event. CR and LF in the text are escaped and the final LF
    // is dropped. A nonzero third argument adds a second line with that error's system text. A
    // null source falls back to the default source's file, and a slash in a source becomes an
    // underscore.
    report_event("vltest", "first\r\nline\n", 2, EVENT_TYPE_ERROR);
    report_event(nullptr, "info", 0, EVENT_TYPE_INFORMATION);
    report_event("../escape", "x", 0, EVENT_TYPE_ERROR);

    auto events = read_lines(dir / "eventlog" / "vltest.log");
    ASSERT_EQ(events.size(), 2u);
    const std::regex first(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ERROR vltest\[)" + pid +
                           R"(\] event 1: first\\r\\nline)");
    EXPECT_TRUE(std::regex_match(events[0], first)) << events[0];
    EXPECT_NE(events[1].find("ERROR vltest[" + pid + "] event 0: No such file or directory"), std::string::npos)
        << events[1];

    auto info = read_lines(dir / "eventlog" / "Corvane.log");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_NE(info[0].find("INFORMATION Corvane[" + pid + "] event 1: info"), std::string::npos);

    // A source cannot name a file outside the event folder.
    EXPECT_FALSE(fs::exists(dir / "escape.log"));
    EXPECT_EQ(read_lines(dir / "eventlog" / ".._escape.log").size(), 1u);
}

TEST_F(ActivityLog, ReportEventSurvivesAnUnwritableRoot) {
    fs::path file = dir / "plain";
    { std::ofstream(file) << "x"; }
    // With the root being a plain file, no event folder can be made; EventLog_report returns 0,
    // and report_event must return without failing.
    setenv("VL_ROOT", file.c_str(), 1);  // a file, so no folder can be made under it
    EXPECT_EQ(EventLog_report("vltest", EVENTLOG_ERROR, 1, "text"), 0);
    report_event("vltest", "text", 5, EVENT_TYPE_ERROR);
}

}  // namespace

// One client's errors cannot flood the file: past its share in a window its
// lines are only counted, and one line says how many when their window
// ends. Other clients and lines of no client are not held back.
TEST_F(ActivityLog, AClientsRepeatedErrorsAreCoalesced) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    // The limit is 3 lines per 300 ms window. This client's first three errors are written and the
    // next seven only counted, while the other client's line and the line with no client are
    // written at once.
    CVLog_setClientLimits(3, 300);
    CVLog_setClient("10.0.0.9");
    for (int i = 0; i < 10; ++i)
        CVLog_error("HTTPClient", "validate_request_line", "[3:10.0.0.9] '/x%d' not allowed", i < 3 ? i : 3);
    CVLog_setClient("10.0.0.8");
    CVLog_error("HTTPClient", "validate_request_line", "[4:10.0.0.8] refused");
    CVLog_setClient(nullptr);
    CVLog_error("HTTPIO", "load", "no client");
    // Waiting past the 300 ms window lets the flush end it and write the summary line.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    CVLog_flush();  // what the control thread does periodically
    CVLog_setClient("10.0.0.9");
    // A new window has begun for this client, so this error is written.
    CVLog_error("HTTPClient", "validate_request_line", "[3:10.0.0.9] refused again");
    CVLog_setClient(nullptr);
    // The limits are global, so the defaults are restored for later tests.
    CVLog_setClientLimits(CVLOG_CLIENT_BURST, CVLOG_CLIENT_WINDOW_MS);
    std::string text = read_text(logPath);
    auto lines = closed_lines();
    // Three written errors, the other client's line, the line with no client, the summary and the
    // new error make seven lines.
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_NE(lines[2].find("'/x2' not allowed"), std::string::npos);
    EXPECT_NE(lines[3].find("[4:10.0.0.8] refused"), std::string::npos);
    EXPECT_NE(lines[4].find("no client"), std::string::npos);
    // With the code of the lines it stands for.
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(CVERR-00008 \d{14} - \[10\.0\.0\.9\] 7 more error lines of )"
                                                      R"(this client since .{24} were not written; the last: )"
                                                      R"('/x3' not allowed)")))
        << lines[5];
    EXPECT_NE(lines[6].find("refused again"), std::string::npos);
}

// Below its reserve of free room the log stops with one line and writes
// nothing more; it resumes, saying how much it lost, when room returns.
TEST_F(ActivityLog, StopsBeforeTheDiskIsFullAndResumes) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    // One line is written before the reserve is raised; the five errors then yield only the
    // "stopped" line.
    CVLog_msg("HTTPClient", "process", "before");
    CVLog_setReserve(ULLONG_MAX / 2);  // more than any volume has free
    for (int i = 0; i < 5; ++i) CVLog_error("HTTPClient", "process", "lost %d", i);
    EXPECT_EQ(CVLog_paused(), 1);
    // A reserve of 0 lets the next line through; the log first writes "resumed" with the 5 lost
    // lines, then the line itself.
    CVLog_setReserve(0);
    CVLog_msg("HTTPClient", "process", "after");
    EXPECT_EQ(CVLog_paused(), 0);
    // Restores the default reserve for later tests.
    CVLog_setReserve(CVVOLUME_LOG_RESERVE);
    auto lines = closed_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("before"), std::string::npos);
    EXPECT_NE(lines[1].find("activity log stopped: "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("activity log resumed: 5 lines were not written"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("after"), std::string::npos);
}

// Message lines written for a client (request line, status, "done") have a
// share like its error lines, at every level, and the two shares are apart.
TEST_F(ActivityLog, AClientsMessageLinesHaveAShareOfTheirOwn) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    CVLog_setClientLimits(3, 300);
    // The message share is the error burst of 3 times CVLOG_CLIENT_MESSAGE_FACTOR; the test sends
    // 7 messages past it and 5 errors against the burst of 3.
    const int messages = 3 * CVLOG_CLIENT_MESSAGE_FACTOR;
    CVLog_setClient("10.0.0.9");
    for (int i = 0; i < messages + 7; ++i) CVLog_msg("HTTPClient", "process", "[3:10.0.0.9] GET /p%d HTTP/1.1", i);
    for (int i = 0; i < 5; ++i) CVLog_error("HTTPClient", "validate_request_line", "[3:10.0.0.9] refused %d", i);
    CVLog_setClient(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    CVLog_flush();
    CVLog_setClientLimits(CVLOG_CLIENT_BURST, CVLOG_CLIENT_WINDOW_MS);
    auto lines = closed_lines();
    // The file holds the messages that fit, three errors, a summary of the 7 held messages and two
    // one-line error summaries: messages + 6 lines.
    ASSERT_EQ(lines.size(), size_t(messages + 6)) << read_text(logPath);
    // The trailing space keeps a longer number with the same first digits from matching.
    EXPECT_NE(lines[messages - 1].find("GET /p" + std::to_string(messages - 1) + " "), std::string::npos);
    EXPECT_NE(lines[messages + 2].find("refused 2"), std::string::npos);
    EXPECT_NE(lines[messages + 3].find("[10.0.0.9] 7 more message lines of this client since "), std::string::npos)
        << lines[messages + 3];
    EXPECT_NE(lines[messages + 4].find("[10.0.0.9] 1 more error line of this client since "), std::string::npos);
    // Each of the two held errors gets a summary of its own that quotes it, in the singular form.
    EXPECT_TRUE(lines[messages + 4].ends_with(" was not written; the last: refused 3")) << lines[messages + 4];
    EXPECT_TRUE(lines[messages + 5].ends_with(" was not written; the last: refused 4")) << lines[messages + 5];
}

// More clients than the log follows: the budget of all clients' lines a
// second still bounds the file, and every line is accounted for.
TEST_F(ActivityLog, ClientsBeyondThoseFollowedStayInTheBudgetOfAll) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    // 3000 addresses each send one error and one message, 6000 client lines, with windows of 200
    // ms.
    CVLog_setClientLimits(CVLOG_CLIENT_BURST, 200);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000; ++i) {
        // i / 250 runs 0 to 11 and i % 250 runs 0 to 249, so each i gives its own address.
        std::string ip = "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        CVLog_setClient(ip.c_str());
        CVLog_error("HTTPClient", "validate_request_line", "[3:%s] client line", ip.c_str());
        CVLog_msg("HTTPClient", "process", "[3:%s] client line", ip.c_str());
    }
    CVLog_setClient(nullptr);
    // Whole seconds the loop ran; the check allows 2 more seconds of budget for the partial
    // seconds at both ends.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // Waiting past the 200 ms window lets the flush write the remaining summaries.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    CVLog_flush();
    CVLog_setClientLimits(CVLOG_CLIENT_BURST, CVLOG_CLIENT_WINDOW_MS);
    auto lines = closed_lines();
    unsigned long long written = 0, counted = 0;
    // Per-client summaries, with or without the address in brackets and in singular or plural
    // form, count held lines; the "over" lines count what the budget of all clients held back.
    std::regex held(R"( - (?:\[[0-9.]+\] )?(\d+) more (?:error|message) lines? of )");
    std::regex over(R"( - (\d+) lines of clients since .{24} were not written: the log takes 500 a second)");
    int overLines = 0;
    for (const std::string& l : lines) {
        std::smatch m;
        if (std::regex_search(l, m, held)) {
            counted += std::stoull(m[1]);
        } else if (std::regex_search(l, m, over)) {
            counted += std::stoull(m[1]);
            ++overLines;
        } else if (l.find("client line") != std::string::npos) {
            ++written;
        }
    }
    // 500 lines a second is the budget of all clients quoted in the "over" lines.
    EXPECT_LE(written, 500ULL * (seconds + 2));
    EXPECT_GE(overLines, 1);
    // Every one of the 6000 lines is either written or counted by one summary.
    EXPECT_EQ(written + counted, 6000u);
}

// Thousands of addresses repeat a dozen refusals while a fresh client makes
// one of its own: that line is named (written, or held by a record of its
// own), each repeated refusal is one line that says how many clients sent
// it, every line is accounted for, and the tables keep their size.
TEST_F(ActivityLog, ADistinctErrorIsNamedWhateverTheNumberOfFloodingClients) {
    ASSERT_EQ(CVLog_new(logPath.c_str(), 0), 1);
    // 10000 addresses over three rounds give 30000 refusals, plus the one distinct line, so 30001
    // are sent.
    const int addresses = 10000;
    unsigned long long sent = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < addresses; ++i) {
            // For i below 10000, 1 + i / 62500 is always 1, i / 250 % 250 runs 0 to 39 and 1 + i %
            // 250 runs 1 to 250, so each i gives its own address.
            std::string ip = "127." + std::to_string(1 + i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                             std::to_string(1 + i % 250);
            CVLog_setClient(ip.c_str());
            CVLog_error("HTTPClient", "validate_request_line", "[%d:%s] '/secret%d.html' not allowed", i % 16,
                        ip.c_str(), (i + round) % 12);
            ++sent;
            // The distinct line comes from a fresh address halfway through the second round, while
            // the flood is under way.
            if (round == 1 && i == addresses / 2) {
                CVLog_setClient("127.0.200.1");
                CVLog_error("HTTPClient", "validate_request_line",
                            "[7:127.0.200.1] '/admin/x.html?REALATTACK=1' not allowed");
                ++sent;
            }
        }
    }
    CVLog_setClient(nullptr);
    auto lines = closed_lines();
    unsigned long long written = 0, counted = 0;
    int attack = 0, records = 0;
    std::regex held(R"( - (\d+) more error lines of (about )?(\d+) clients \(the first 127\.[0-9.]+, the last )"
                    R"(127\.[0-9.]+\) since .{24} were not written; the last: '/secret\d+\.html' not allowed$)");
    for (const std::string& l : lines) {
        std::smatch m;
        // The distinct line adds its held count when a summary stands for it, and 1 when it was
        // written itself.
        if (l.find("REALATTACK=1") != std::string::npos) {
            ++attack;
            counted += std::regex_search(l, m, std::regex(R"( - \[127\.0\.200\.1\] (\d+) more error line)"))
                           ? std::stoull(m[1])
                           : 1;
        } else if (std::regex_search(l, m, held)) {
            ++records;
            counted += std::stoull(m[1]);
            // Each client sent three of the targets: a quarter of the clients
            // sent each (an estimate, within a few percent).
            EXPECT_NEAR(std::stod(m[3]), addresses / 4.0, addresses / 4.0 * 0.25) << l;
        } else if (l.find("' not allowed") != std::string::npos) {
            ++written;
        }
    }
    EXPECT_EQ(attack, 1);
    // One summary for each of the 12 repeated texts, whatever the number of clients behind it.
    EXPECT_EQ(records, 12);
    EXPECT_EQ(written + counted, sent);
}
