/*
 * Unit tests for three pieces of statistics code. The first is an in-memory record of connection
 * and block-reason counters that can print a summary to the activity log. The second is a writer
 * that keeps XML connection records inside a root element in a file. The third is a per-connection
 * counter set that flushes one such record through that writer. Each test builds its objects
 * fresh, drives them through the public calls, then checks counter values, the activity log text
 * from the fixture, or the file left in the fixture's temporary directory. The tests delete each
 * HTTPStats before the log it was given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CVBuffer.h"
#include "CVLog.h"
#include "HTTPStats.h"
#include "VLProcess.h"
#include "VLStats.h"
#include "VLStatsLog.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

using vltest::read_text;
using vltest::write_text;

// Counts hits, overlapping ones included, because each search resumes one character past the last
// hit; for example "aaa" holds "aa" twice.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The dir, activity() and activity_log_level used by the tests below come from LoggedRootTest,
// which makes a fresh root from this template for each test.
class StatsTest : public vltest::LoggedRootTest {
protected:
    StatsTest() : LoggedRootTest("/tmp/vl-stats-XXXXXX") {}
};

// The expected file texts below are built by plain concatenation of these pieces, so each piece
// ends in its own newline.
const char* const kHeader = "<?xml version=\"1.0\"?>\n<stats>\n";
const char* const kRecordA = "<connection>\n<count>1</count>\n</connection>\n";
const char* const kRecordB = "<connection>\n<count>2</count>\n</connection>\n";

// ---- VLStats -------------------------------------------------------------

TEST_F(StatsTest, PeakFollowsTheLargestNumberOfOpenConnections) {
    // Trace: three increments reach 3, two decrements fall to 1 and two increments return to 3, so
    // the peak is still 3; one more increment gives 4, which is the new peak.
    VLStats* s = VLStats_new();
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 3; ++i) VLStats_incConnections(s);
    VLStats_decConnections(s);
    VLStats_decConnections(s);
    VLStats_incConnections(s);
    VLStats_incConnections(s);
    EXPECT_EQ(VLStats_maxConnections(s), 3);
    EXPECT_EQ(s->connections.load(), 3);
    VLStats_incConnections(s);
    EXPECT_EQ(VLStats_maxConnections(s), 4);
    VLStats_delete(s);
}

// Reasons 0 to 5 raise their own counter and also the form-field total, while 6 to 10 raise one
// counter each. Reasons 11 and -1 raise only requests and blocked, and are reported in the log.
TEST_F(StatsTest, EachBlockReasonRaisesItsCounters) {
    using Getter = int64_t (*)(const VLStats*);
    // Every getter is listed so that the loop can also prove that the counters missing from a
    // case's raised list stay at zero.
    const std::vector<Getter> all = {
        VLStats_malformed, VLStats_method, VLStats_formFieldTampering, VLStats_hiddenFieldTampering,
        VLStats_radioButtonTampering, VLStats_selectOptionTampering, VLStats_unknownField,
        VLStats_bufferOverrun, VLStats_checkboxTampering, VLStats_cookieTampering,
        VLStats_parameterTampering, VLStats_forcefulBrowsing, VLStats_allowed};
    struct Case {
        int reason;
        std::vector<Getter> raised;
    } cases[] = {
        {0, {VLStats_hiddenFieldTampering, VLStats_formFieldTampering}},
        {1, {VLStats_radioButtonTampering, VLStats_formFieldTampering}},
        {2, {VLStats_selectOptionTampering, VLStats_formFieldTampering}},
        {3, {VLStats_unknownField, VLStats_formFieldTampering}},
        {4, {VLStats_bufferOverrun, VLStats_formFieldTampering}},
        {5, {VLStats_checkboxTampering, VLStats_formFieldTampering}},
        {6, {VLStats_cookieTampering}},
        {7, {VLStats_parameterTampering}},
        {8, {VLStats_forcefulBrowsing}},
        {9, {VLStats_malformed}},
        {10, {VLStats_method}},
        {11, {}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // A fresh record for each case keeps counts from one reason out of the next.
        VLStats* s = VLStats_new();
        ASSERT_NE(s, nullptr);
        VLStats_incBlocked(s, c.reason);
        // A blocked request counts toward total requests even when its reason is not recognised.
        EXPECT_EQ(VLStats_requests(s), 1);
        EXPECT_EQ(VLStats_blocked(s), 1);
        for (Getter g : all) {
            // Getters are compared as function pointers to decide whether this counter should read
            // 1.
            bool expected = std::find(c.raised.begin(), c.raised.end(), g) != c.raised.end();
            EXPECT_EQ(g(s), expected ? 1 : 0);
        }
        VLStats_delete(s);
    }
    std::string log = activity();
    EXPECT_NE(log.find("reason type 11 not recognized"), std::string::npos);
    EXPECT_NE(log.find("reason type -1 not recognized"), std::string::npos);
}

TEST_F(StatsTest, AllowedCountsARequestAndNullRecordsAreHarmless) {
    VLStats* s = VLStats_new();
    ASSERT_NE(s, nullptr);
    VLStats_incAllowed(s);
    VLStats_incAllowed(s);
    EXPECT_EQ(VLStats_allowed(s), 2);
    EXPECT_EQ(VLStats_requests(s), 2);
    EXPECT_EQ(VLStats_blocked(s), 0);
    ASSERT_NE(VLStats_startTime(s), nullptr);
    // tm_year counts years since 1900, so a value of 100 or more rules out a zeroed struct.
    EXPECT_GE(VLStats_startTime(s)->tm_year, 100);
    VLStats_delete(s);

    // Calls on a null record must not crash. Getters return 0 or nullptr, and write reports 0.
    VLStats_incConnections(nullptr);
    VLStats_incBlocked(nullptr, 4);
    EXPECT_EQ(VLStats_requests(nullptr), 0);
    EXPECT_EQ(VLStats_startTime(nullptr), nullptr);
    EXPECT_EQ(VLStats_write(nullptr), 0);
}

// With 8 threads doing 5000 rounds each, and every round adding one blocked and one allowed
// request, requests must reach 2*8*5000 = 80000 and bufferOverrun 40000, unless increments are
// lost. Each thread holds at most one open connection at a time, so the peak lies between 1 and 8
// and the open count ends at 0.
TEST_F(StatsTest, CountersDoNotLoseIncrementsOrWrapAt32Bits) {
    VLStats* s = VLStats_new();
    ASSERT_NE(s, nullptr);
    const int threads = 8, each = 5000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([s] {
            for (int i = 0; i < each; ++i) {
                VLStats_incConnections(s);
                VLStats_incBlocked(s, VLSTATS_BUFFER_OVERRUN);
                VLStats_incAllowed(s);
                VLStats_decConnections(s);
            }
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(VLStats_requests(s), 2 * threads * each);
    EXPECT_EQ(VLStats_bufferOverrun(s), threads * each);
    EXPECT_EQ(s->connections.load(), 0);
    EXPECT_GE(VLStats_maxConnections(s), 1);
    EXPECT_LE(VLStats_maxConnections(s), threads);

    // Setting the field to 2147483647 and adding one must read 2147483648 and not wrap negative,
    // which shows the counter is wider than 32 bits.
    s->requests = INT32_MAX;
    VLStats_incAllowed(s);
    EXPECT_EQ(VLStats_requests(s), int64_t(INT32_MAX) + 1);
    VLStats_delete(s);
}

// Two connections, one allowed request and two blocked ones give Requests 3, Blocked 2 and
// MaxConnections 2. Hidden-field blocking also counts once under FormFieldTampering.
TEST_F(StatsTest, SummaryGoesToTheActivityLogInOrder) {
    VLStats* s = VLStats_new();
    ASSERT_NE(s, nullptr);
    VLStats_incConnections(s);
    VLStats_incConnections(s);
    VLStats_incAllowed(s);
    VLStats_incBlocked(s, VLSTATS_PARAMETER_TAMPERING);
    VLStats_incBlocked(s, VLSTATS_HIDDEN_FIELD);
    EXPECT_EQ(VLStats_write(s), 1);
    VLStats_delete(s);

    std::string log = activity();
    const char* expected[] = {
        "Requests:       3\n", "\tAllowed: 1\n", "\tBlocked: 2\n", "\t\tFormFieldTampering: 1\n",
        "\t\t\tHiddenFieldTampering:  1\n", "\t\t\tRadioButtonTampering:  0\n",
        "\t\t\tSelectOptionTampering: 0\n", "\t\t\tCheckboxTampering:     0\n",
        "\t\t\tBufferOverrun:         0\n", "\t\t\tUnknownField:          0\n",
        "\t\tCookieTampering:    0\n", "\t\tForcefulBrowsing:   0\n", "\t\tParameterTampering: 1\n",
        "\t\tMalformed:          0\n", "\t\tMethod:             0\n", "MaxConnections: 2\n"};
    // Each line is searched from just past the previous hit, so the order of lines is checked as
    // well as their exact spacing.
    size_t at = 0;
    for (const char* line : expected) {
        size_t p = log.find(line, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << line;
        at = p + 1;
    }
}

// At level 0 the write still reports success, but no summary text reaches the log.
TEST_F(StatsTest, SummaryNeedsLogLevelOne) {
    VLStats* s = VLStats_new();
    ASSERT_NE(s, nullptr);
    activity_log_level = 0;
    EXPECT_EQ(VLStats_write(s), 1);
    VLStats_delete(s);
    EXPECT_EQ(activity().find("Requests:"), std::string::npos);
}

// ---- VLStatsLog ----------------------------------------------------------

TEST_F(StatsTest, EnabledFlagStartsOffAndDefaultPathIsStatsXml) {
    // A null path falls back to the default file name, and logging starts disabled.
    VLStatsLog* log = VLStatsLog_new(nullptr);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->path, "stats.xml");
    EXPECT_EQ(VLStatsLog_isEnabled(log), 0);
    VLStatsLog_setEnabled(log, 1);
    EXPECT_EQ(VLStatsLog_isEnabled(log), 1);
    VLStatsLog_setEnabled(log, 0);
    EXPECT_EQ(VLStatsLog_isEnabled(log), 0);
    VLStatsLog_delete(log);
    // A null log reads as disabled and refuses text.
    EXPECT_EQ(VLStatsLog_isEnabled(nullptr), 0);
    EXPECT_EQ(VLStatsLog_statsText(nullptr, kRecordA), 0);
}

// The first write creates the file with header and root. The second inserts its record before the
// closing tag, so the file is closed after every call.
TEST_F(StatsTest, RecordsAreInsertedBeforeTheClosingTag) {
    fs::path file = dir / "stats.xml";
    VLStatsLog* log = VLStatsLog_new(file.c_str());
    ASSERT_NE(log, nullptr);
    CVBuffer* b = CVBuffer_new();
    ASSERT_NE(b, nullptr);
    // Both the buffer form and the text form of the call are used, and each must give the same
    // file layout.
    ASSERT_TRUE(CVBuffer_append(b, kRecordA));
    EXPECT_EQ(VLStatsLog_stats(log, b), 1);
    EXPECT_EQ(read_text(file), std::string(kHeader) + kRecordA + "</stats>\n");
    EXPECT_EQ(VLStatsLog_statsText(log, kRecordB), 1);
    EXPECT_EQ(read_text(file), std::string(kHeader) + kRecordA + kRecordB + "</stats>\n");
    CVBuffer_delete(b);
    VLStatsLog_delete(log);
}

// Files left by another platform (CRLF), by a crash mid-write or by a hand
// edit: the next record still lands inside the root and the file ends closed.
TEST_F(StatsTest, DamagedOrForeignFilesAreClosedAgain) {
    // Lines that were already in the file keep their CRLF ends, but the new record and closing tag
    // use LF. Trailing blank lines, a half-written record and a mangled tag after the last whole
    // record are dropped. A blank file gets a fresh header. Text with no root is kept with a
    // newline added, and the record and closing tag follow it.
    const std::string crlfHeader = "<?xml version=\"1.0\"?>\r\n<stats>\r\n";
    const std::string crlfA = "<connection>\r\n<count>1</count>\r\n</connection>\r\n";
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // the file after kRecordB was appended
    } cases[] = {
        {"crlf line ends", crlfHeader + crlfA + "</stats>\r\n", crlfHeader + crlfA + kRecordB + "</stats>\n"},
        {"blank lines after the root", std::string(kHeader) + kRecordA + "</stats>\n\n \n",
         std::string(kHeader) + kRecordA + kRecordB + "</stats>\n"},
        {"closing tag lost", std::string(kHeader) + kRecordA, std::string(kHeader) + kRecordA + kRecordB + "</stats>\n"},
        {"crash inside a record", std::string(kHeader) + kRecordA + "<connection>\n<cou",
         std::string(kHeader) + kRecordA + kRecordB + "</stats>\n"},
        {"closing tag half overwritten", std::string(kHeader) + kRecordA + "<colts>\n",
         std::string(kHeader) + kRecordA + kRecordB + "</stats>\n"},
        {"header only", std::string(kHeader), std::string(kHeader) + kRecordB + "</stats>\n"},
        {"crlf header only", crlfHeader, crlfHeader + kRecordB + "</stats>\n"},
        {"blank file", "\n\r\n", std::string(kHeader) + kRecordB + "</stats>\n"},
        {"unknown text is kept", "notes", std::string("notes\n") + kRecordB + "</stats>\n"},
    };
    fs::path file = dir / "stats.xml";
    // One log object is reused, and write_text replaces the file before each case.
    VLStatsLog* log = VLStatsLog_new(file.c_str());
    ASSERT_NE(log, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(file, c.before);
        EXPECT_EQ(VLStatsLog_statsText(log, kRecordB), 1);
        EXPECT_EQ(read_text(file), c.after);
    }
    VLStatsLog_delete(log);
    // At least one repaired case reports the missing closing tag in the log.
    EXPECT_NE(activity().find("closing tag missing in '"), std::string::npos);
}

// 6 threads times 40 writes gives 240 records. Equal open and close tag counts, with a single root
// close at the very end, show that no record was lost or interleaved.
TEST_F(StatsTest, ConcurrentRecordsAllArrive) {
    fs::path file = dir / "stats.xml";
    VLStatsLog* log = VLStatsLog_new(file.c_str());
    ASSERT_NE(log, nullptr);
    std::vector<std::thread> pool;
    for (int t = 0; t < 6; ++t)
        pool.emplace_back([log] {
            for (int i = 0; i < 40; ++i) VLStatsLog_statsText(log, kRecordA);
        });
    for (auto& t : pool) t.join();
    std::string text = read_text(file);
    EXPECT_EQ(count_of(text, "<connection>"), 240u);
    EXPECT_EQ(count_of(text, "</connection>"), 240u);
    EXPECT_EQ(count_of(text, "</stats>"), 1u);
    EXPECT_TRUE(text.ends_with("</connection>\n</stats>\n"));
    VLStatsLog_delete(log);
}

TEST_F(StatsTest, AFileThatCannotBeOpenedIsLogged) {
    // The missing directory is never created, so the open fails, the call returns 0 and the log
    // names the path.
    fs::path file = dir / "missing" / "stats.xml";
    VLStatsLog* log = VLStatsLog_new(file.c_str());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(VLStatsLog_statsText(log, kRecordA), 0);
    VLStatsLog_delete(log);
    EXPECT_NE(activity().find("open " + file.string() + " failed"), std::string::npos);
}

// ---- HTTPStats -----------------------------------------------------------

TEST_F(StatsTest, ConnectionRecordHasEveryCounterAndTheDuration) {
    fs::path file = dir / "stats.xml";
    VLStatsLog* log = VLStatsLog_new(file.c_str());
    HTTPStats* st = HTTPStats_new();
    ASSERT_NE(log, nullptr);
    ASSERT_NE(st, nullptr);
    HTTPStats_setStatsLog(st, log);
    HTTPStats_start(st);
    HTTPStats_increment(st, HTTPSTATS_REQUESTS, 1);
    HTTPStats_increment(st, HTTPSTATS_REQUESTS, 1);
    // Increments add up, so 300 + 20 gives 320 bytes from the client. The server count of
    // 5000000000 must print whole.
    HTTPStats_increment(st, HTTPSTATS_BYTES_FROM_CLIENT, 300);
    HTTPStats_increment(st, HTTPSTATS_BYTES_FROM_CLIENT, 20);
    HTTPStats_increment(st, HTTPSTATS_BYTES_TO_SERVER, 310);
    HTTPStats_increment(st, HTTPSTATS_BYTES_FROM_SERVER, 5000000000LL);  // beyond 32 bits
    HTTPStats_increment(st, HTTPSTATS_BYTES_TO_CLIENT, 4100);
    // The clocks are set after start so the duration is fixed: 2250 - 1000 = 1250 units, written
    // as 1.250 seconds.
    st->startClock = 1000;
    st->endClock = 2250;
    EXPECT_EQ(HTTPStats_flush(st, "10.0.0.7", 3), 1);

    std::string text = read_text(file);
    // The accepted time comes from the real clock, so it is matched by shape: weekday, month,
    // space-padded day, time and four-digit year. The ip and thread-num fields echo the flush
    // arguments.
    const std::regex record(
        "<\\?xml version=\"1.0\"\\?>\n<stats>\n"
        "<connection>\n"
        "<accepted>[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4}</accepted>\n"
        "<duration>1.250</duration>\n"
        "<ip>10.0.0.7</ip>\n"
        "<thread-num>3</thread-num>\n"
        "<request>\n<count>2</count>\n<bytes-from-client>320</bytes-from-client>\n"
        "<bytes-to-server>310</bytes-to-server>\n</request>\n"
        "<response>\n<bytes-from-server>5000000000</bytes-from-server>\n"
        "<bytes-to-client>4100</bytes-to-client>\n</response>\n"
        "</connection>\n</stats>\n");
    EXPECT_TRUE(std::regex_match(text, record)) << text;
    // A successful flush zeroes every counter and both clocks, leaving the object ready for the
    // next connection.
    for (int c = 0; c < HTTPSTATS_COUNTERS; ++c) EXPECT_EQ(HTTPStats_counter(st, c), 0);
    EXPECT_EQ(st->startClock, 0);
    EXPECT_EQ(st->endClock, 0);
    HTTPStats_delete(st);
    VLStatsLog_delete(log);
}

TEST_F(StatsTest, NothingIsWrittenWithoutARequestOrDuration) {
    fs::path file = dir / "stats.xml";
    VLStatsLog* log = VLStatsLog_new(file.c_str());
    HTTPStats* st = HTTPStats_new();
    ASSERT_NE(st, nullptr);
    HTTPStats_setStatsLog(st, log);
    struct Case {
        int requests;
        int64_t start, end;
    } cases[] = {{0, 0, 500}, {1, 700, 700}, {2, 900, 800}};
    for (const Case& c : cases) {
        HTTPStats_increment(st, HTTPSTATS_REQUESTS, c.requests);
        HTTPStats_increment(st, HTTPSTATS_BYTES_TO_CLIENT, 99);
        st->startClock = c.start;
        st->endClock = c.end;
        // Each flush returns 0 and writes nothing, yet bytes-to-client is cleared, and the file is
        // never created.
        EXPECT_EQ(HTTPStats_flush(st, "10.0.0.7", 1), 0);
        EXPECT_EQ(HTTPStats_counter(st, HTTPSTATS_BYTES_TO_CLIENT), 0);
    }
    EXPECT_FALSE(fs::exists(file));
    HTTPStats_delete(st);
    VLStatsLog_delete(log);
}

TEST_F(StatsTest, RealClockMeasuresWallTimeAndUnknownCountersAreRefused) {
    HTTPStats* st = HTTPStats_new();
    ASSERT_NE(st, nullptr);
    // Start must stamp a nonzero acceptedTime.
    HTTPStats_start(st);
    EXPECT_NE(st->acceptedTime, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    HTTPStats_stop(st);
    // A sleeping thread uses no processor time; the duration is still there.
    EXPECT_GE(st->endClock - st->startClock, 20);

    // Indices 7 and -1 must be refused: every counter stays zero and the refusal is logged.
    HTTPStats_increment(st, 7, 5);
    HTTPStats_increment(st, -1, 5);
    for (int c = 0; c < HTTPSTATS_COUNTERS; ++c) EXPECT_EQ(HTTPStats_counter(st, c), 0);
    EXPECT_NE(activity().find("counter type was not incremented"), std::string::npos);
    HTTPStats_delete(st);
}

}  // namespace
