/*
 * Tests the W3C extended log writer. W3CLog_line formats one request from a field list read out of
 * the properties file. A W3CLog owns the log files: it picks a file name per rollover period,
 * writes a header at each start and each new period, and can run a thread that drains queued
 * requests. The fixture writes a properties file with the W3C section into a temporary root, pins
 * the time zone to UTC and passes a fake clock to W3CLog_new, so file names and timestamps are
 * fixed. A second group swaps in a fake free-space source to test stopping and resuming on a full
 * volume.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "CVLog.h"
#include "CVVolume.h"
#include "VLProperties.h"
#include "W3CFieldList.h"
#include "W3CLog.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

// 2026-03-02 10:20:30 UTC, a Monday.
constexpr time_t kStart = 1772446830;
// Atomic so that any thread the writer runs can read it. Tests set g_now before each write to
// place that write in a chosen period.
std::atomic<time_t> g_now{kStart};
time_t fake_clock() { return g_now.load(); }

// Builds a request record from its parts; a length of -1 stands for an unknown length, as the
// no-length case shows.
W3CLogMsg msg(const char* ip, const char* method, const char* uri, int status, long long bytes) {
    W3CLogMsg m;
    m.clientIp = ip;
    m.method = method;
    m.uri = uri;
    m.status = status;
    m.bytes = bytes;
    return m;
}

class W3CLogTest : public vltest::LoggedRootTest {
protected:
    W3CLogTest() : LoggedRootTest("/tmp/vl-w3c-XXXXXX") {}

    VLProperties* props = nullptr;

    void SetUp() override {
        LoggedRootTest::SetUp();
        // With TZ fixed to UTC, the local times in file names and lines match the UTC constant.
        // g_now is reset because earlier tests move it.
        setenv("TZ", "UTC", 1);
        tzset();
        g_now = kStart;
    }
    void TearDown() override {
        VLProperties_delete(props);
        LoggedRootTest::TearDown();
    }

    // Properties with the W3C section given (directory: logs/ in the test's root).
    void load(const std::string& fields, const char* rollover = "", bool truncate = false) {
        fs::create_directories(dir / "logs");
        std::string text = "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">\n"
                           "<web-server-name>web</web-server-name>\n<w3c-extended-log-file>\n"
                           "<enable>True</enable><truncate>" +
                           std::string(truncate ? "True" : "False") + "</truncate>\n<log-file-directory>" +
                           (dir / "logs").string() + "</log-file-directory>\n<rollover-period>" + rollover +
                           "</rollover-period>\n<fields>" + fields + "</fields>\n</w3c-extended-log-file>\n"
                           "</Veltra-properties>\n";
        vltest::write_text(dir / "p.xml", text);
        VLProperties_delete(props);
        props = VLProperties_new((dir / "p.xml").c_str());
        ASSERT_NE(props, nullptr);
    }

    std::vector<std::string> lines(const std::string& name) { return vltest::read_lines(dir / "logs" / name); }
};

std::string field_list(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += "<field>" + n + "</field>";
    return out;
}

TEST_F(W3CLogTest, FieldsAndRequestsGiveTheLine) {
    struct Row {
        const char* what;
        std::vector<std::string> fields;
        W3CLogMsg m;
        const char* line;
    };
    // Field names match in any case. The stem and query split at the first ?, with - for no query
    // and an empty column for an empty one. An unknown field leaves an empty column. Tab, CR, LF,
    // control bytes, space and DEL become %XX, while % and UTF-8 bytes pass unchanged.
    const std::vector<Row> rows = {
        {"path and query",
         {"date", "c-ip", "cs-uri-stem", "cs-uri-query", "s-status"},
         msg("10.0.0.1", "GET", "/shop/list.htm?p=2&q=a", 200, 10),
         "2026-03-02\t10.0.0.1\t/shop/list.htm\tp=2&q=a\t200\n"},
        {"no query gives a dash",
         {"date", "c-ip", "cs-uri-stem", "cs-uri-query", "s-status"},
         msg("10.0.0.1", "GET", "/index.html", 403, -1),
         "2026-03-02\t10.0.0.1\t/index.html\t-\t403\n"},
        {"empty query after the mark",
         {"cs-uri-stem", "cs-uri-query"},
         msg("10.0.0.1", "GET", "/a?", 200, 0),
         "/a\t\n"},
        {"every field, names in capitals",
         {"DATE", "Time", "c-ip", "CS-METHOD", "cs-uri", "s-status", "SC-BYTES"},
         msg("127.0.0.1", "POST", "/f?x=1", 400, 1234),
         "2026-03-02\t10:20:30\t127.0.0.1\tPOST\t/f?x=1\t400\t1234\n"},
        {"unknown field keeps its place",
         {"c-ip", "cs-referer", "s-status"},
         msg("1.2.3.4", "GET", "/", 200, -1),
         "1.2.3.4\t\t200\n"},
        {"no length gives -1", {"sc-bytes"}, msg("1.2.3.4", "GET", "/", 304, -1), "-1\n"},
        {"no fields", {}, msg("1.2.3.4", "GET", "/", 200, 0), "\n"},
        {"bytes that would break the line are encoded",
         {"cs-method", "cs-uri"},
         msg("1.2.3.4", "G\tT", "/a b\r\n\x01\x7f%41\xc3\xa9", 200, 0),
         "G%09T\t/a%20b%0D%0A%01%7F%41\xc3\xa9\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        load(field_list(r.fields));
        // W3CLog_line takes the time as an argument, so the date and time columns come from kStart
        // and not from the clock.
        EXPECT_EQ(W3CLog_line(VLProperties_w3cFieldList(props), &r.m, kStart), r.line);
    }
}

TEST_F(W3CLogTest, ALongValueIsCutAtTheLimit) {
    load(field_list({"cs-uri", "s-status"}));
    std::string uri = "/" + std::string(W3CLOG_VALUE_MAX + 10, 'a');
    W3CLogMsg m = msg("1.2.3.4", "GET", uri.c_str(), 200, 0);
    // The URI is 11 characters past W3CLOG_VALUE_MAX, counting its slash. It is cut to exactly
    // W3CLOG_VALUE_MAX characters, and the status column still follows.
    EXPECT_EQ(W3CLog_line(VLProperties_w3cFieldList(props), &m, kStart), uri.substr(0, W3CLOG_VALUE_MAX) + "\t200\n");
}

TEST_F(W3CLogTest, HourlyFilesRollOverInWholeHoursCountedFromCreation) {
    load(field_list({"time", "cs-uri"}), "<Hourly>True</Hourly>");
    // The writer is created while g_now is kStart, so the first period is counted from kStart and
    // not from the first write at kStart + 10.
    W3CLog* log = W3CLog_new(props, fake_clock);
    ASSERT_NE(log, nullptr);
    auto write = [&](time_t at, const char* uri) {
        g_now = at;
        W3CLogMsg m = msg("1.2.3.4", "GET", uri, 200, 0);
        W3CLog_writeMsg(log, &m);
    };
    write(kStart + 10, "/a");
    write(kStart + 3600, "/b");         // exactly one period later: still the first
    write(kStart + 3601, "/c");         // 11:20:31: a new period from 11:20:30
    write(kStart + 3600 + 3599, "/d");  // 12:20:29: still that period, though the clock hour changed
    write(kStart + 3 * 3600 + 5, "/e"); // two periods skipped
    W3CLog_delete(log);

    const std::vector<std::string> header = {"#Software: Veltra", "#Version: 1.0"};
    // Each file is named after the hour its period began, so no file exists for the hour that
    // passed between periods.
    auto first = lines("w3cex26030210.log");
    // Six lines: four header lines (software, version, date, fields) and two records.
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 2), header);
    EXPECT_EQ(first[2], "#Date: 2026-03-02 10:20:30");
    EXPECT_EQ(first[3], "#Fields: time cs-uri");
    EXPECT_EQ(first[4], "10:20:40\t/a");
    EXPECT_EQ(first[5], "11:20:30\t/b");

    auto second = lines("w3cex26030211.log");
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second[2], "#Date: 2026-03-02 11:20:31");
    EXPECT_EQ(second[4], "11:20:31\t/c");
    EXPECT_EQ(second[5], "12:20:29\t/d");
    EXPECT_FALSE(fs::exists(dir / "logs" / "w3cex26030212.log"));

    auto third = lines("w3cex26030213.log");
    // Five lines: the header and the one record /e.
    ASSERT_EQ(third.size(), 5u);
    EXPECT_EQ(third[4], "13:20:35\t/e");
}

TEST_F(W3CLogTest, WeeksOnTheSameWeekdayOfAMonthShareAFileWithAHeaderEach) {
    load(field_list({"date"}), "<Weekly>True</Weekly>");
    W3CLog* log = W3CLog_new(props, fake_clock);
    ASSERT_NE(log, nullptr);
    // One week and one second later, in the same month and on the same weekday. The name maps to
    // the same file, which gets a second header block before the record.
    g_now = kStart + 7 * 86400 + 1;
    W3CLogMsg m = msg("1.2.3.4", "GET", "/", 200, 0);
    W3CLog_writeMsg(log, &m);
    W3CLog_delete(log);
    auto all = lines("w3cex26031.log");  // March, Monday
    // Nine lines: four header lines from creation, four from the new period, then the record.
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[4], "#Software: Veltra");
    EXPECT_EQ(all[6], "#Date: 2026-03-09 10:20:31");
    EXPECT_EQ(all[8], "2026-03-09");
}

TEST_F(W3CLogTest, TruncateEmptiesOnlyTheFirstFileAndEveryStartWritesAHeader) {
    for (bool truncate : {false, true}) {
        SCOPED_TRACE(truncate ? "truncate" : "append");
        load(field_list({"cs-uri"}), "", truncate);
        vltest::write_text(dir / "logs" / "w3cex.log", "old line\n");
        // Two starts per pass. With truncate, each start empties the file it opens, leaving only
        // the last header and record: 4 + 1 = 5 lines. Appending keeps the old line and adds a
        // header and a record for each start: 1 + 2 × 5 = 11.
        for (int start = 0; start < 2; ++start) {
            W3CLog* log = W3CLog_new(props, fake_clock);
            ASSERT_NE(log, nullptr);
            W3CLogMsg m = msg("1.2.3.4", "GET", "/x", 200, 0);
            W3CLog_writeMsg(log, &m);
            W3CLog_delete(log);
        }
        auto all = lines("w3cex.log");
        if (truncate) {
            ASSERT_EQ(all.size(), 5u);
            EXPECT_EQ(all[0], "#Software: Veltra");
        } else {
            ASSERT_EQ(all.size(), 11u);
            EXPECT_EQ(all[0], "old line");
            EXPECT_EQ(all[5], "/x");
            EXPECT_EQ(all[6], "#Software: Veltra");
        }
        EXPECT_EQ(all.back(), "/x");
    }
}

TEST_F(W3CLogTest, WithoutADirectoryOrWritableFileThereIsNoWriter) {
    load(field_list({"cs-uri"}));
    // Removing the logs directory after loading the properties makes construction fail, and the
    // reason goes to the activity log.
    fs::remove_all(dir / "logs");
    EXPECT_EQ(W3CLog_new(props), nullptr);
    EXPECT_NE(activity().find("error initializing ("), std::string::npos);
}

TEST_F(W3CLogTest, TheThreadWritesQueuedRecordsClosesWhenIdleAndDrainsAtStop) {
    load(field_list({"c-ip", "cs-method", "cs-uri", "s-status", "sc-bytes"}));
    W3CLog* log = W3CLog_new(props);
    ASSERT_NE(log, nullptr);
    // A short idle time makes the thread close the idle file soon, which puts the buffered line on
    // disk within the polling loop below.
    log->idleMs = 50;
    // W3CLog_logRequest writes through the global vl_w3c_log, so the global must point at this log
    // while requests are sent and be cleared before the stop.
    vl_w3c_log = log;
    ASSERT_EQ(W3CLog_start(log), 1);
    W3CLog_logRequest("10.1.1.1", "GET", "/one", 200, 5);
    W3CLog_logRequest("10.1.1.1", "GET", nullptr, 200, 5);  // not recorded
    // The idle close puts the buffered line on the disk.
    auto path = dir / "logs" / "w3cex.log";
    // The loop polls at most 200 × 10 ms for the four header lines plus the first record.
    for (int i = 0; i < 200 && vltest::read_lines(path).size() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(vltest::read_lines(path).size(), 5u);
    // Records queued just before the stop are written, not lost.
    log->idleMs = 60000;
    for (int i = 0; i < 100; ++i) W3CLog_logRequest("10.1.1.2", "POST", "/many", 403, -1);
    vl_w3c_log = nullptr;
    W3CLog_stop(log);
    auto all = vltest::read_lines(path);
    // 105 lines: four header lines, /one and 100 /many lines. Reopening the file after the idle
    // close adds no second header.
    ASSERT_EQ(all.size(), 105u);
    EXPECT_EQ(all[4], "10.1.1.1\tGET\t/one\t200\t5");
    EXPECT_EQ(all[104], "10.1.1.2\tPOST\t/many\t403\t-1");
    W3CLogMsg* late = W3CLogMsg_new();
    // After stop, W3CLog_write refuses new records and returns 0.
    EXPECT_EQ(W3CLog_write(log, late), 0);
    W3CLogMsg_delete(late);
    W3CLog_delete(log);
}

}  // namespace

namespace {

// Free room reported for the W3C folder, large until a test lowers it.
std::atomic<unsigned long long> g_room{1ULL << 40};
// Only the W3C folder's volume fills; the activity log's has room.
bool fake_room(const char* path, unsigned long long* room) {
    *room = std::string(path).find("/logs") != std::string::npos ? g_room.load() : 1ULL << 40;
    return true;
}

// Below the activity log's reserve the W3C log writes nothing, saying so
// once, so the alert log keeps its room; it resumes when room returns. Its
// files are the owner's and the group's only, whatever the umask.
TEST_F(W3CLogTest, StopsOnAFillingVolumeAndResumes) {
    // umask(0) while the file is created shows that the 0640 mode comes from the writer and not
    // from the process mask.
    mode_t saved = umask(0);
    load(field_list({"c-ip", "cs-uri-stem"}));
    W3CLog* log = W3CLog_new(props, fake_clock);
    ASSERT_NE(log, nullptr);
    umask(saved);
    CVVolume_setRoomSource(fake_room);
    W3CLogMsg m = msg("10.0.0.1", "GET", "/a", 200, 1);
    W3CLog_writeMsg(log, &m);
    // One byte below the activity log's reserve. room.checked is cleared so the next write looks
    // at the room again.
    g_room = CVLog_reserve() - 1;
    log->room.checked = {};
    // These five writes are dropped, and the dropped count is reported when room returns.
    for (int i = 0; i < 5; ++i) W3CLog_writeMsg(log, &m);
    g_room = 1ULL << 40;
    log->room.checked = {};
    W3CLog_writeMsg(log, &m);
    // The real room source is restored before the log is closed, so later tests see actual volume
    // room.
    CVVolume_setRoomSource(nullptr);
    W3CLog_delete(log);
    auto l = lines("w3cex.log");
    ASSERT_EQ(l.size(), 6u);  // the header and two records
    EXPECT_EQ(l[4], "10.0.0.1\t/a");
    EXPECT_EQ(l[5], "10.0.0.1\t/a");
    struct stat st {};
    ASSERT_EQ(stat((dir / "logs" / "w3cex.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string text = activity();
    EXPECT_NE(text.find("W3C log stopped: "), std::string::npos) << text;
    EXPECT_NE(text.find("W3C log resumed: 5 lines were not written"), std::string::npos) << text;
}

}  // namespace
