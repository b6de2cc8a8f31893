/*
 * Exercises the alert log end to end: building and escaping the XML text of one alert record,
 * inserting records into the file and repairing damaged files, handing records to network and mail
 * channels on a separate dispatcher, limiting floods from one or many clients, keeping a disk
 * reserve, and reporting unwritable files. Each fixture test creates a log on a path inside a
 * fresh per-test directory, logs through it, deletes it so held and queued records are written
 * out, and only then reads the file back. Reading back goes through parse_alerts, which uses a
 * strict expat parse so any test also fails on a malformed file. Probe stands in for both channels
 * and can block a send to let the test queue records behind it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <expat.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CVBuffer.h"
#include "CVLog.h"
#include "CVVolume.h"
#include "VLAlertLog.h"
#include "VLAlertMsg.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStatsLog.h"
#include "VLXmlLog.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

using vltest::read_text;
using vltest::write_text;

// The file as a strict XML parser reads it: one map of element texts per
// <alert>. Fails the test when the file is not well-formed.
using Alert = std::map<std::string, std::string>;

// Parser state shared by the expat callbacks: alerts gets one map per child of the root, element
// names the child of an alert whose text is being collected, and depth counts the open elements.
struct ParseState {
    std::vector<Alert> alerts;
    std::string element;
    std::string root;
    int depth = 0;
};

// Parses the whole file in one call and returns the element texts of each alert; root is the
// expected name of the document element, "stats" for the statistics file.
std::vector<Alert> parse_alerts(const fs::path& path, const char* root = "alerts") {
    ParseState st;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &st);
    XML_SetElementHandler(
        p,
        [](void* ud, const XML_Char* name, const XML_Char**) {
            auto* s = static_cast<ParseState*>(ud);
            // Depth is read before it is raised, so 0 is the root, 1 an alert and 2 one of an
            // alert's elements.
            if (s->depth == 0) s->root = name;
            if (s->depth == 1) s->alerts.emplace_back();
            if (s->depth == 2) {
                s->element = name;
                // Creating the entry here makes empty elements such as content-type appear with an
                // empty value, so a full record always has nine keys.
                s->alerts.back()[name];
            }
            ++s->depth;
        },
        [](void* ud, const XML_Char*) {
            auto* s = static_cast<ParseState*>(ud);
            // Clearing the name on every end tag keeps text after a closing element from being
            // added to it.
            --s->depth;
            s->element.clear();
        });
    XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char* text, int len) {
        auto* s = static_cast<ParseState*>(ud);
        // Only text directly inside an alert's element is kept; whitespace between elements sits
        // at depth 2 and is ignored. Expat may deliver one element's text in several pieces, such
        // as around entity references, so each piece is appended.
        if (s->depth == 3 && !s->element.empty()) s->alerts.back()[s->element].append(text, len);
    });
    std::string text = read_text(path);
    // The final flag is 1, so truncated input is reported as an error instead of waiting for more
    // data.
    XML_Status ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1);
    // EXPECT rather than ASSERT lets the parser be freed and whatever was read be returned; the
    // message carries expat's error, its line and the whole file.
    EXPECT_EQ(ok, XML_STATUS_OK) << XML_ErrorString(XML_GetErrorCode(p)) << " at line "
                                 << XML_GetCurrentLineNumber(p) << "\n" << text;
    XML_ParserFree(p);
    EXPECT_EQ(st.root, root);
    return st.alerts;
}

// The fixed values every test starts from; action and contentType stay null so the defaults are
// exercised, and the value-initialised struct leaves every other field zero.
VLAlertFields sample_fields() {
    VLAlertFields f{};
    f.dateTime = "Wed Jun  5 09:04:01 2024";
    f.msg = "Hidden field changed";
    f.ip = "192.168.1.20";
    f.request = "POST /order.asp HTTP/1.1";
    f.action = nullptr;
    f.requestURI = "/order.asp";
    f.method = "POST";
    f.statusCode = 403;
    f.contentType = nullptr;
    f.passiveMode = 0;
    return f;
}

// The exact text sample_fields must produce: tab indentation, nine elements in a fixed order,
// "Denied" for the null action with passive mode off, and an empty content-type for the null
// value.
const char* const kSampleRecord =
    "\t<alert>\n"
    "\t\t<date-time>Wed Jun  5 09:04:01 2024</date-time>\n"
    "\t\t<alert-msg>Hidden field changed</alert-msg>\n"
    "\t\t<ip>192.168.1.20</ip>\n"
    "\t\t<request>POST /order.asp HTTP/1.1</request>\n"
    "\t\t<action>Denied</action>\n"
    "\t\t<request-URI>/order.asp</request-URI>\n"
    "\t\t<method>POST</method>\n"
    "\t\t<status-code>403</status-code>\n"
    "\t\t<content-type></content-type>\n"
    "\t</alert>\n";

class AlertLogTest : public vltest::LoggedRootTest {
protected:
    // The base fixture is given a directory template; the tests use its dir and its activity()
    // text.
    AlertLogTest() : LoggedRootTest("/tmp/vl-alert-XXXXXX") {}

    fs::path alertPath;

    void SetUp() override {
        LoggedRootTest::SetUp();
        // The alert file is not created here; the first record written creates it.
        alertPath = dir / "alert.xml";
    }
};

// Records what the channels receive; a sender can be held inside its call.
struct Probe {
    // Guards every field below and pairs with cv, so the sender thread and the test see a
    // consistent state.
    std::mutex m;
    std::condition_variable cv;
    bool netOn = false, mailOn = false;
    // Set before the first send and cleared by release(); every send arriving while it is set
    // blocks inside arrive.
    bool hold = false;      // the next send waits until released
    // Counted before the send blocks, so the test can wait until a send has started even while it
    // is held.
    int inside = 0;         // sends that have started
    std::vector<std::string> nets;
    std::vector<std::pair<std::string, int>> mails;
    // The thread of each send, so a test can check that sends run off the calling thread.
    std::vector<std::thread::id> threads;

    // Static, context-taking functions fit the C callback table; ctx is the Probe passed as the
    // table's last pointer.
    static int net_enabled(void* ctx) { return static_cast<Probe*>(ctx)->netOn; }
    static int mail_enabled(void* ctx) { return static_cast<Probe*>(ctx)->mailOn; }
    // A record count of -1 marks a network send, so arrive can store both kinds through one path.
    static void send_net(void* ctx, const char* text) { static_cast<Probe*>(ctx)->arrive(text, -1); }
    static void send_mail(void* ctx, const char* text, int records) {
        static_cast<Probe*>(ctx)->arrive(text, records);
    }

    // Announces the arrival first and notifies waiters, then blocks while hold is set, and only
    // afterwards stores the text, so a held send is seen in inside but not yet in nets or mails.
    void arrive(const char* text, int records) {
        std::unique_lock<std::mutex> lk(m);
        ++inside;
        threads.push_back(std::this_thread::get_id());
        cv.notify_all();
        cv.wait(lk, [this] { return !hold; });
        if (records < 0)
            nets.emplace_back(text);
        else
            mails.emplace_back(text, records);
        // Wakes a test waiting for the stored text, such as the count of nets reaching its target.
        cv.notify_all();
    }

    // Waits (bounded, so a fault fails rather than hangs) until pred holds.
    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock<std::mutex> lk(m);
        // The predicate runs under m, so it can read the vectors safely; the result is false when
        // twenty seconds pass first.
        return cv.wait_for(lk, std::chrono::seconds(20), pred);
    }

    void release() {
        std::lock_guard<std::mutex> lk(m);
        hold = false;
        cv.notify_all();
    }

    // Makes the probe the log's channels, mails at most once per interval.
    void attach(VLAlertLog* log, int intervalMs = 0) {
        VLAlertDispatch d{net_enabled, mail_enabled, send_net, send_mail, this, intervalMs};
        VLAlertLog_setDispatch(log, &d);
    }
};

// ---- record text ---------------------------------------------------------

TEST_F(AlertLogTest, RecordTextHasTheNineElementsInOrder) {
    // The string form and the buffer form must agree byte for byte with the expected record.
    VLAlertFields f = sample_fields();
    EXPECT_EQ(VLAlertLog_recordText(&f), kSampleRecord);
    CVBuffer* b = VLAlertLog_buildRecord(&f);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(CVBuffer_text(b), kSampleRecord);
    // The returned buffer belongs to the caller and is freed here.
    CVBuffer_delete(b);

    // With no date given, the record carries the current time; the pattern accepts the same layout
    // as the sample, "Wed Jun  5 09:04:01 2024", with a space-padded day.
    f.dateTime = nullptr;
    std::string text = VLAlertLog_recordText(&f);
    EXPECT_TRUE(std::regex_search(
        text, std::regex("<date-time>[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4}</date-time>")))
        << text;
}

TEST_F(AlertLogTest, ActionDefaultsFollowPassiveMode) {
    struct Case {
        const char* action;
        int passive;
        const char* written;
    } cases[] = {
        {nullptr, 0, "Denied"},
        {nullptr, 1, "Would Deny"},
        {"Filtered", 1, "Filtered"},
        {"Filtered", 0, "Filtered"},
    };
    // An explicit action is written as given in either mode; only a null action falls back, to
    // "Denied" or to "Would Deny" in passive mode.
    for (const Case& c : cases) {
        VLAlertFields f = sample_fields();
        f.action = c.action;
        f.passiveMode = c.passive;
        EXPECT_NE(VLAlertLog_recordText(&f).find(std::string("<action>") + c.written + "</action>"),
                  std::string::npos)
            << c.written;
    }
}

// Markup characters become entities, tab, CR and LF become numeric references, other control bytes
// become a backslash and their decimal value, and quotes pass unchanged since element text needs
// no quote escaping.
TEST(XmlEscape, EveryCharacterThatBreaksXmlIsReplaced) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a<b&c>d", "a&lt;b&amp;c&gt;d"},
        {"tab\there\r\nnext", "tab&#9;here&#13;&#10;next"},
        {std::string("bell\x07" "x\x01", 7), "bell\\7x\\1"},
        {"\"quoted\" 'text'", "\"quoted\" 'text'"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"caf\xE9", "caf&#233;"},                          // a Latin-1 byte
        {"end\xC3", "end&#195;"},                           // cut sequence
        {"\xC0\xAF", "&#192;&#175;"},                       // overlong form
        {"\xED\xA0\x80", "&#237;&#160;&#128;"},             // surrogate
        {"\xEF\xBF\xBF", "&#239;&#191;&#191;"},             // not an XML character
        {"", ""},
    };
    // Valid UTF-8, up to four-byte sequences, passes through; each byte of an invalid sequence
    // becomes a numeric reference of its own value, so a Latin-1 0xE9 reads back as U+00E9. A null
    // input yields an empty string.
    for (const Case& c : cases) EXPECT_EQ(VLXmlLog_escape(c.in.c_str()), c.out) << c.in;
    EXPECT_EQ(VLXmlLog_escape(nullptr), "");
}

// Client-controlled text in any element must not break the file: a strict
// parser reads it back and finds the values as they were sent.
TEST_F(AlertLogTest, HostileValuesKeepTheFileWellFormed) {
    // Every text field holds markup, including a fake closing root tag in the request and URI.
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    VLAlertFields f = sample_fields();
    f.method = "GE<T";
    f.msg = "value 'a<b & c' not offered";
    f.request = "GE<T /x?</alerts> HTTP/1.0";
    f.requestURI = "/x?</alerts>";
    f.ip = "10.0.0.1&";
    f.action = "Fil>tered";
    f.contentType = "text/<html>";
    // Each call returns 1 when the record reached the file.
    ASSERT_EQ(VLAlertLog_log(log, &f), 1);
    f = sample_fields();
    // 0xE9 is not valid UTF-8 and 0x01 is a control byte; the parser should read back "é" in UTF-8
    // and a literal backslash and 1.
    f.msg = "caf\xE9\x01";
    ASSERT_EQ(VLAlertLog_log(log, &f), 1);
    // Deleting the log before reading makes sure every record it holds has been written.
    VLAlertLog_delete(log);

    std::vector<Alert> alerts = parse_alerts(alertPath);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]["method"], "GE<T");
    EXPECT_EQ(alerts[0]["alert-msg"], "value 'a<b & c' not offered");
    EXPECT_EQ(alerts[0]["request"], "GE<T /x?</alerts> HTTP/1.0");
    EXPECT_EQ(alerts[0]["request-URI"], "/x?</alerts>");
    EXPECT_EQ(alerts[0]["ip"], "10.0.0.1&");
    EXPECT_EQ(alerts[0]["action"], "Fil>tered");
    EXPECT_EQ(alerts[0]["content-type"], "text/<html>");
    EXPECT_EQ(alerts[0]["status-code"], "403");
    EXPECT_EQ(alerts[1]["alert-msg"], "caf\xC3\xA9\\1");
    // The second record still has all nine elements, the empty content-type among them.
    EXPECT_EQ(alerts[1].size(), 9u);
}

// ---- alert file ----------------------------------------------------------

TEST_F(AlertLogTest, RecordsAreInsertedBeforeTheClosingTag) {
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    // A new file gets the XML declaration and the opening root tag before its first record.
    const std::string header = "<?xml version=\"1.0\"?>\n<alerts>\n";
    CVBuffer* b = CVBuffer_new();
    ASSERT_TRUE(CVBuffer_append(b, kSampleRecord));
    EXPECT_EQ(VLAlertLog_write(log, b), 1);
    // After each write the file ends in the closing root tag, so it stays a complete document
    // between writes.
    EXPECT_EQ(read_text(alertPath), header + kSampleRecord + "</alerts>\n");
    EXPECT_EQ(VLAlertLog_writeText(log, "\t<alert>\n\t</alert>\n"), 1);
    EXPECT_EQ(read_text(alertPath), header + kSampleRecord + "\t<alert>\n\t</alert>\n</alerts>\n");
    // The log did not take the buffer; the test still owns it and frees it here.
    CVBuffer_delete(b);
    VLAlertLog_delete(log);

    VLAlertLog* byDefault = VLAlertLog_new(nullptr);
    ASSERT_NE(byDefault, nullptr);
    // A null path selects a file name relative to the working directory.
    EXPECT_EQ(byDefault->path, "alert.xml");
    VLAlertLog_delete(byDefault);
    // A null log writes nothing and reports 0 from both entry points.
    EXPECT_EQ(VLAlertLog_writeText(nullptr, kSampleRecord), 0);
    EXPECT_EQ(VLAlertLog_write(nullptr, nullptr), 0);
}

TEST_F(AlertLogTest, FileFromACrashOrAnotherPlatformIsRepaired) {
    // The same one-record file with CRLF and with LF line ends; the cases below damage it in
    // different ways.
    const std::string crlf = "<?xml version=\"1.0\"?>\r\n<alerts>\r\n\t<alert>\r\n\t\t<ip>1</ip>\r\n\t</alert>\r\n";
    const std::string lf = "<?xml version=\"1.0\"?>\n<alerts>\n\t<alert>\n\t\t<ip>1</ip>\n\t</alert>\n";
    const std::string cases[] = {
        crlf + "</alerts>\r\n",                    // written with CRLF line ends
        lf + "\t<alert>\n\t\t<date-ti",            // crash in the middle of a record
        lf + "\t<alert>\n\t\t<ip>2</ip>\n\t</al",  // crash at the record's end
        lf,                                        // closing tag removed by hand
    };
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    // Zero limits turn off the flood limiter, so the identical alert logged twice is written
    // twice.
    VLAlertLog_setFloodLimits(log, 0, 0);  // the same alert twice is written twice
    for (const std::string& before : cases) {
        SCOPED_TRACE(before);
        write_text(alertPath, before);
        VLAlertFields f = sample_fields();
        // Each case expects the one complete record from before, two new ones, and no trace of a
        // record cut short, whether its ip was "2" or missing.
        ASSERT_EQ(VLAlertLog_log(log, &f), 1);
        ASSERT_EQ(VLAlertLog_log(log, &f), 1);
        std::vector<Alert> alerts = parse_alerts(alertPath);
        ASSERT_EQ(alerts.size(), 3u);
        EXPECT_EQ(alerts[0]["ip"], "1");
        EXPECT_EQ(alerts[2]["ip"], "192.168.1.20");
        // Even the CRLF file ends in LF line ends once repaired.
        EXPECT_TRUE(read_text(alertPath).ends_with("\t</alert>\n</alerts>\n"));
    }
    VLAlertLog_delete(log);
}

TEST_F(AlertLogTest, ConcurrentWritersKeepEveryRecord) {
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    // All six threads log the same alert from the same client, which the limiter would otherwise
    // merge.
    VLAlertLog_setFloodLimits(log, 0, 0);  // every alert of the one client is written
    std::vector<std::thread> pool;
    for (int t = 0; t < 6; ++t)
        pool.emplace_back([log] {
            VLAlertFields f = sample_fields();
            for (int i = 0; i < 30; ++i) VLAlertLog_log(log, &f);
        });
    for (auto& t : pool) t.join();
    VLAlertLog_delete(log);
    // 6 threads times 30 alerts gives 180 records, each parsed whole, so no write interleaved with
    // another.
    EXPECT_EQ(parse_alerts(alertPath).size(), 180u);
}

// ---- dispatch ------------------------------------------------------------

TEST_F(AlertLogTest, NetMessagesGoOutOffTheCallingThreadCutTo1024Bytes) {
    Probe probe;
    probe.netOn = true;
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    // Only the network channel is on, so no mails may arrive.
    probe.attach(log);

    VLAlertFields f = sample_fields();
    // The sample has a fixed date, so the text built here is the text the channel must receive.
    const std::string shortRecord = VLAlertLog_recordText(&f);
    // A two-byte character on bytes 1023 and 1024 of the record is not split.
    const size_t msgAt = shortRecord.find("<alert-msg>") + strlen("<alert-msg>");
    std::string longMsg(2000, 'x');
    // A cut at 1024 bytes would keep only the first byte of é, so the expected network text stops
    // at 1023 bytes.
    longMsg.replace(1023 - msgAt, 2, "\xC3\xA9");
    f.msg = longMsg.c_str();
    const std::string longRecord = VLAlertLog_recordText(&f);
    ASSERT_EQ(VLAlertLog_writeText(log, shortRecord.c_str()), 1);
    ASSERT_EQ(VLAlertLog_writeText(log, longRecord.c_str()), 1);
    ASSERT_TRUE(probe.wait_for([&] { return probe.nets.size() == 2; }));
    VLAlertLog_delete(log);

    EXPECT_EQ(probe.nets[0], shortRecord);
    EXPECT_EQ(probe.nets[1], longRecord.substr(0, 1023));
    EXPECT_TRUE(probe.mails.empty());
    // Every send ran on a thread other than the test's own.
    for (auto id : probe.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(AlertLogTest, MailsGatherTheRecordsQueuedMeanwhile) {
    Probe probe;
    probe.mailOn = true;
    // The first mail blocks inside the probe until release.
    probe.hold = true;
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    probe.attach(log);

    const std::string a = "\t<alert>\n\t\t<ip>a</ip>\n\t</alert>\n";
    const std::string b = "\t<alert>\n\t\t<ip>b</ip>\n\t</alert>\n";
    VLAlertLog_writeText(log, a.c_str());
    // The first mail is in progress once inside reaches 1; it carries one record.
    ASSERT_TRUE(probe.wait_for([&] { return probe.inside == 1; }));
    // The first mail is on its way; these wait and travel together.
    for (int i = 0; i < 5; ++i) VLAlertLog_writeText(log, b.c_str());
    probe.release();
    // The five records logged while the first mail was held go out in one second mail with a count
    // of 5.
    ASSERT_TRUE(probe.wait_for([&] { return probe.mails.size() == 2; }));
    VLAlertLog_delete(log);

    EXPECT_EQ(probe.mails[0], std::make_pair(a, 1));
    EXPECT_EQ(probe.mails[1].second, 5);
    EXPECT_EQ(probe.mails[1].first, b + b + b + b + b);
    EXPECT_TRUE(probe.nets.empty());
    // The file holds all six records no matter how the mails grouped them.
    EXPECT_EQ(parse_alerts(alertPath).size(), 6u);
}

TEST_F(AlertLogTest, MailsArePacedAndTheRestGoesOutAtStop) {
    Probe probe;
    probe.mailOn = true;
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    // An interval of one hour means the second mail cannot be sent during the test.
    probe.attach(log, 3600 * 1000);
    VLAlertLog_writeText(log, kSampleRecord);
    ASSERT_TRUE(probe.wait_for([&] { return probe.mails.size() == 1; }));
    for (int i = 0; i < 3; ++i) VLAlertLog_writeText(log, kSampleRecord);
    {
        std::lock_guard<std::mutex> lk(probe.m);
        // The probe is read under its lock since the dispatcher may still touch it.
        EXPECT_EQ(probe.mails.size(), 1u);  // the next mail waits for its interval
    }
    // Stopping sends what was waiting for its interval, so the second mail holds the three later
    // records.
    VLAlertLog_delete(log);
    ASSERT_EQ(probe.mails.size(), 2u);
    EXPECT_EQ(probe.mails[1].second, 3);
}

TEST_F(AlertLogTest, AFloodIsBoundedButEveryRecordReachesTheFile) {
    Probe probe;
    probe.netOn = true;
    // The first network send blocks, so later records pile up in the dispatcher's queue.
    probe.hold = true;
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    VLAlertLog_setFloodLimits(log, 0, 0);  // every alert of the one client is written
    probe.attach(log);
    VLAlertFields f = sample_fields();
    VLAlertLog_log(log, &f);
    ASSERT_TRUE(probe.wait_for([&] { return probe.inside == 1; }));
    // Writing to the file is not held back by the full queue: every call still returns 1.
    for (int i = 0; i < 74; ++i) EXPECT_EQ(VLAlertLog_log(log, &f), 1);
    probe.release();
    // 65 sends are the one held inside the probe plus 64 queued; the other 10 of the 75 are
    // dropped and counted in the activity log.
    ASSERT_TRUE(probe.wait_for([&] { return probe.nets.size() == 65; }));
    VLAlertLog_delete(log);
    EXPECT_EQ(probe.nets.size(), 65u);
    EXPECT_NE(activity().find("10 alerts not dispatched: queue full"), std::string::npos);
    EXPECT_EQ(parse_alerts(alertPath).size(), 75u);
}

TEST_F(AlertLogTest, AFailingFileDoesNotHoldBackTheChannels) {
    Probe probe;
    probe.netOn = true;
    probe.mailOn = true;
    // The parent directory does not exist, so opening the file fails on every write.
    fs::path bad = dir / "missing" / "alert.xml";
    VLAlertLog* log = VLAlertLog_new(bad.c_str());
    ASSERT_NE(log, nullptr);
    probe.attach(log);
    // The write reports 0, yet both channels still receive the record.
    EXPECT_EQ(VLAlertLog_writeText(log, kSampleRecord), 0);
    ASSERT_TRUE(probe.wait_for([&] { return probe.nets.size() == 1 && probe.mails.size() == 1; }));
    VLAlertLog_delete(log);
    // The failed open is recorded in the activity log with the path.
    EXPECT_NE(activity().find("open '" + bad.string() + "' failed"), std::string::npos);
}

TEST_F(AlertLogTest, AfterStopRecordsGoToTheFileOnly) {
    Probe probe;
    probe.netOn = true;
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    probe.attach(log);
    // Once dispatch is stopped, records go only to the file; stopping twice is accepted.
    VLAlertLog_stopDispatch(log);
    EXPECT_EQ(VLAlertLog_writeText(log, kSampleRecord), 1);
    VLAlertLog_stopDispatch(log);
    VLAlertLog_delete(log);
    EXPECT_TRUE(probe.nets.empty());
    EXPECT_EQ(parse_alerts(alertPath).size(), 1u);
}

TEST_F(AlertLogTest, DefaultChannelsFollowThePropertiesSwitches) {
    // With no properties loaded both switches read as off.
    EXPECT_EQ(VLAlertLog_netAlertEnabled(), 0);  // no properties yet
    fs::path propsFile = dir / "VLProperties.xml";
    write_text(propsFile, "<?xml version=\"1.0\"?>\n<Veltra-properties></Veltra-properties>\n");
    // The global properties are set here and reset to null at the end, so later tests again see no
    // properties.
    vl_properties = VLProperties_new(propsFile.c_str());
    ASSERT_NE(vl_properties, nullptr);
    VLProperties_setNetAlert(vl_properties, 1);
    VLProperties_setSmtpAlert(vl_properties, 0);
    EXPECT_EQ(VLAlertLog_netAlertEnabled(), 1);
    EXPECT_EQ(VLAlertLog_smtpAlertEnabled(), 0);
    VLProperties_setNetAlert(vl_properties, 0);
    VLProperties_setSmtpAlert(vl_properties, 1);
    EXPECT_EQ(VLAlertLog_netAlertEnabled(), 0);
    EXPECT_EQ(VLAlertLog_smtpAlertEnabled(), 1);

    // With a channel on, the default hand-over runs on the dispatcher and the
    // writer still stops cleanly.
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(VLAlertLog_writeText(log, kSampleRecord), 1);
    // The log is deleted before the properties the default channels consult.
    VLAlertLog_delete(log);
    VLProperties_delete(vl_properties);
    vl_properties = nullptr;
    EXPECT_EQ(parse_alerts(alertPath).size(), 1u);
}

// ---- pending alerts ------------------------------------------------------

TEST(AlertMsg, HoldsMessageActionAndStatus) {
    VLAlertMsg* m = VLAlertMsg_new();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(VLAlertMsg_msg(m), nullptr);
    EXPECT_EQ(VLAlertMsg_action(m), nullptr);
    // setMsg formats like printf and returns the stored text.
    EXPECT_STREQ(VLAlertMsg_setMsg(m, "field %s: %d", "qty", 7), "field qty: 7");
    EXPECT_STREQ(VLAlertMsg_msg(m), "field qty: 7");
    std::string longText(10000, 'y');
    const char* stored = VLAlertMsg_setMsg(m, "%s", longText.c_str());
    ASSERT_NE(stored, nullptr);
    // Text longer than VLALERTMSG_MAX is cut to that many bytes rather than refused.
    EXPECT_EQ(std::string(stored), longText.substr(0, VLALERTMSG_MAX));
    EXPECT_EQ(VLAlertMsg_setAction(m, "Filtered"), 1);
    EXPECT_STREQ(VLAlertMsg_action(m), "Filtered");
    // A null action clears the stored one.
    VLAlertMsg_setAction(m, nullptr);
    EXPECT_EQ(VLAlertMsg_action(m), nullptr);
    VLAlertMsg_setStatus(m, 400);
    EXPECT_EQ(VLAlertMsg_status(m), 400);
    VLAlertMsg_delete(m);

    // A null message object yields null or 0 from the accessors and setters.
    EXPECT_EQ(VLAlertMsg_setMsg(nullptr, "x"), nullptr);
    EXPECT_EQ(VLAlertMsg_msg(nullptr), nullptr);
    EXPECT_EQ(VLAlertMsg_status(nullptr), 0);
}

TEST(AlertMsg, ListWalksRemovesAndResets) {
    VLAlertMsgList* l = VLAlertMsgList_new();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(VLAlertMsgList_first(l), nullptr);
    for (int i = 1; i <= 4; ++i) {
        VLAlertMsg* m = VLAlertMsg_new();
        VLAlertMsg_setStatus(m, i);
        ASSERT_EQ(VLAlertMsgList_add(l, m), 1);
    }
    // Remove 2 and 4 during a walk; the walk still visits every entry once.
    std::vector<int> seen;
    // first starts a walk and next advances it, returning null at the end.
    for (VLAlertMsg* m = VLAlertMsgList_first(l); m; m = VLAlertMsgList_next(l)) {
        seen.push_back(VLAlertMsg_status(m));
        if (VLAlertMsg_status(m) % 2 == 0) {
            VLAlertMsg* removed = VLAlertMsgList_removeCurrent(l);
            EXPECT_EQ(removed, m);
            // After a removal there is no current entry until the walk moves on, so a second
            // removal returns null.
            EXPECT_EQ(VLAlertMsgList_removeCurrent(l), nullptr);
            VLAlertMsg_delete(removed);
        }
    }
    // Removing the current entry does not skip the one after it: all four are visited once.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(VLAlertMsgList_count(l), 2);
    EXPECT_EQ(VLAlertMsg_status(VLAlertMsgList_first(l)), 1);
    EXPECT_EQ(VLAlertMsg_status(VLAlertMsgList_next(l)), 3);
    EXPECT_EQ(VLAlertMsgList_next(l), nullptr);
    // next keeps returning null once the walk has ended.
    EXPECT_EQ(VLAlertMsgList_next(l), nullptr);

    // reset leaves an empty list that can be filled again.
    VLAlertMsgList_reset(l);
    EXPECT_EQ(VLAlertMsgList_count(l), 0);
    EXPECT_EQ(VLAlertMsgList_first(l), nullptr);
    VLAlertMsgList_add(l, VLAlertMsg_new());
    VLAlertMsgList_delete(l);  // frees what it still holds
    VLAlertMsgList_delete(nullptr);
}


// ---- what one client can make the file hold -------------------------------

TEST_F(AlertLogTest, AFloodFromOneClientBecomesOneRecordPerKindWithACount) {
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    // A share of 3 kinds per client in a window of one hour.
    VLAlertLog_setFloodLimits(log, 3, 3600 * 1000);
    VLAlertFields f = sample_fields();
    VLAlertFields other = sample_fields();
    other.ip = "10.9.9.9";
    // The client cycles through five messages ten times; the other client sends the sample message
    // twice.
    for (int i = 0; i < 50; ++i) {
        std::string msg = "attempt " + std::to_string(i % 5);
        f.msg = msg.c_str();
        EXPECT_EQ(VLAlertLog_log(log, &f), 1);
        if (i < 2) {
            EXPECT_EQ(VLAlertLog_log(log, &other), 1);
        }
    }
    // The first three kinds of the client and the other client's alert.
    EXPECT_EQ(parse_alerts(alertPath).size(), 4u);
    // With 0 only windows that have ended are flushed, so nothing changes within the hour.
    VLAlertLog_flushFlood(log, 0);  // the window has not ended
    EXPECT_EQ(parse_alerts(alertPath).size(), 4u);
    // With 1 the held counts are written at once: 9 repeats each for attempts 0 to 2, 10 each for
    // attempts 3 and 4, which were never written, and 1 for the other client.
    VLAlertLog_flushFlood(log, 1);
    std::vector<Alert> alerts = parse_alerts(alertPath);
    // One record per kind held: the repeats of the three written, the two
    // beyond the share, and the other client's repeat.
    ASSERT_EQ(alerts.size(), 10u);
    std::map<std::string, std::string> byLast;
    for (size_t i = 4; i < alerts.size(); ++i) {
        std::smatch m;
        std::string text = alerts[i]["alert-msg"];
        ASSERT_TRUE(std::regex_match(text, m,
                                     std::regex("([0-9]+) alerts? from this client since .{24} counted, not written "
                                                "one by one; the last: (.*)")))
            << text;
        // Keys pair the client address with the last message held, mapped to the count the record
        // states.
        byLast[alerts[i]["ip"] + " " + m[2].str()] = m[1];
    }
    EXPECT_EQ(byLast, (std::map<std::string, std::string>{{"192.168.1.20 attempt 0", "9"},
                                                          {"192.168.1.20 attempt 1", "9"},
                                                          {"192.168.1.20 attempt 2", "9"},
                                                          {"192.168.1.20 attempt 3", "10"},
                                                          {"192.168.1.20 attempt 4", "10"},
                                                          {"10.9.9.9 Hidden field changed", "1"}}));
    // A held record keeps the request and action of the alert it ends with.
    EXPECT_EQ(alerts[4]["request"], "POST /order.asp HTTP/1.1");
    EXPECT_EQ(alerts[4]["action"], "Denied");

    // A window that has ended is written by the periodic flush; the client's
    // next alert opens a new window and is written at once.
    VLAlertLog_setFloodLimits(log, 1, 30);
    f.msg = "again";
    // The first "again" is written and the three repeats are held.
    for (int i = 0; i < 4; ++i) VLAlertLog_log(log, &f);
    EXPECT_EQ(parse_alerts(alertPath).size(), 11u);
    // Sleeping twice the window makes sure it has ended, so the periodic flush writes the held
    // three.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    VLAlertLog_flushFlood(log, 0);
    alerts = parse_alerts(alertPath);
    ASSERT_EQ(alerts.size(), 12u);
    EXPECT_EQ(alerts[11]["alert-msg"].substr(0, 30), "3 alerts from this client sinc");
    // A new window has opened, so this alert is written at once.
    VLAlertLog_log(log, &f);
    EXPECT_EQ(parse_alerts(alertPath).size(), 13u);
    // What is still held is written when the log stops.
    VLAlertLog_log(log, &f);
    VLAlertLog_delete(log);
    EXPECT_EQ(parse_alerts(alertPath).size(), 14u);
}

// How many alerts the records stand for: a record of held alerts says how
// many it counts, any other record is one.
const std::regex kHeld("^([0-9]+) alerts? from (this client|clients over the alert log's budget) since .{24} "
                       "counted, not written one by one");

// Adds the count each summary states and 1 for every plain record, so the result equals the alerts
// logged when none are lost.
uint64_t alerts_counted(const std::vector<Alert>& alerts) {
    uint64_t total = 0;
    for (const Alert& a : alerts) {
        std::smatch m;
        // at() throws on a record without an alert-msg, which fails the test.
        const std::string& text = a.at("alert-msg");
        total += std::regex_search(text, m, kHeld) ? std::stoull(m[1]) : 1;
    }
    return total;
}

// A user's real tampering is written at once among routine noise of the
// same minute, and the kinds beyond a client's room still reach the file.
TEST_F(AlertLogTest, RoutineNoiseNeverSpendsTheShareOfViolations) {
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    VLAlertFields f = sample_fields();
    // Routine alerts have their own burst, separate from the share for violations.
    f.routine = 1;
    for (int i = 0; i < 40; ++i) {
        std::string msg = "/favicon" + std::to_string(i % 13) + ".ico not allowed";
        f.msg = msg.c_str();
        VLAlertLog_log(log, &f);
    }
    // Of 40 routine alerts over 13 kinds, only the routine burst reaches the file at once.
    EXPECT_EQ(parse_alerts(alertPath).size(), size_t(VLALERTFLOOD_ROUTINE_BURST));
    f.routine = 0;
    const char* tampering[] = {"/admin/index.html not allowed", "value '1' not valid for hidden field 'price'",
                               "/shop?item=9 not allowed"};
    for (const char* t : tampering) {
        f.msg = t;
        VLAlertLog_log(log, &f);
        // The first of each tampering kind is written straight after the routine records, and the
        // repeat is counted only.
        VLAlertLog_log(log, &f);  // a repeat is only counted
    }
    std::vector<Alert> alerts = parse_alerts(alertPath);
    ASSERT_EQ(alerts.size(), size_t(VLALERTFLOOD_ROUTINE_BURST) + 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(alerts[VLALERTFLOOD_ROUTINE_BURST + i]["alert-msg"], tampering[i]);

    // Far more kinds than a client's share and room: each window still
    // ends in a bounded number of records that count every alert.
    for (int i = 0; i < 300; ++i) {
        std::string msg = "/probe/" + std::to_string(i) + " not allowed";
        f.msg = msg.c_str();
        VLAlertLog_log(log, &f);
    }
    VLAlertLog_delete(log);
    alerts = parse_alerts(alertPath);
    // The bound allows the violation burst, the routine burst, the held kinds, a quarter more of
    // them and one more summary.
    EXPECT_LE(alerts.size(), size_t(VLALERTFLOOD_BURST + VLALERTFLOOD_ROUTINE_BURST + VLALERTFLOOD_HELD_KINDS +
                                    VLALERTFLOOD_HELD_KINDS / 4 + 1));
    // 40 routine alerts, 3 tampering kinds sent twice and 300 probes: 346 alerts, all accounted
    // for.
    EXPECT_EQ(alerts_counted(alerts), 40u + 6u + 300u);
}

// More clients than the limiter follows, all with the same alert: the log's
// budget still bounds what is written, one record counts the rest with its
// clients, and alerts from other addresses afterwards are written one by one.
TEST_F(AlertLogTest, AFloodFromManyAddressesStaysInTheLogsBudget) {
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    // The checks below expect 64 client slots and at most 20 records per elapsed second.
    VLAlertFlood_setBudget(&log->flood, 20, 5, 100, 20, 64);
    VLAlertFields f = sample_fields();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
        std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        f.ip = ip.c_str();
        for (int j = 0; j < 3; ++j) VLAlertLog_log(log, &f);
    }
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // Two extra seconds cover the partial seconds at the start and end of the loop.
    EXPECT_LE(parse_alerts(alertPath).size(), size_t(20 * (seconds + 2)));
    {
        // The flood tables are read under their own lock.
        std::lock_guard<std::mutex> lk(log->flood.lock);
        EXPECT_EQ(CVSlotTable_capacity(&log->flood.clientSlots), 64u);
        // All 6000 alerts share one message, so the held table uses one entry.
        EXPECT_EQ(CVFloodTable_used(&log->flood.held, 0), 1u);
    }

    // Later alerts from other addresses, in a second of their own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    size_t before = parse_alerts(alertPath).size();
    f.msg = "/admin/ not allowed";
    for (int i = 0; i < 20; ++i) {
        std::string ip = "10.7.0." + std::to_string(i);
        f.ip = ip.c_str();
        // A new message from fresh addresses is written one by one despite the earlier flood.
        EXPECT_EQ(VLAlertLog_log(log, &f), 1);
    }
    std::vector<Alert> alerts = parse_alerts(alertPath);
    ASSERT_EQ(alerts.size(), before + 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(alerts[before + i]["ip"], "10.7.0." + std::to_string(i));

    VLAlertLog_delete(log);
    alerts = parse_alerts(alertPath);
    EXPECT_EQ(alerts_counted(alerts), 6000u + 20u);
    // The only record added at stop is the summary of the clients over the budget.
    EXPECT_EQ(alerts.size(), before + 20 + 1);
    std::smatch m;
    std::string text = alerts.back()["alert-msg"];
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("[0-9]+ alerts from clients over the alert log's budget since .{24} "
                                            "counted, not written one by one: about ([0-9]+) clients, the first "
                                            "10\\.1\\.[0-9.]+, the last 10\\.1\\.7\\.249; the last: Hidden field "
                                            "changed")))
        << text;
    // The client count is an estimate, so the check accepts 25 % either way.
    EXPECT_NEAR(std::stod(m[1]), 2000, 2000 * 0.25);  // an estimate
    // The summary carries the address and request of the last alert it counts.
    EXPECT_EQ(alerts.back()["ip"], "10.1.7.249");
    EXPECT_EQ(alerts.back()["request"], "POST /order.asp HTTP/1.1");
}

// The flood of the field: thousands of addresses cycle through a dozen
// refused targets while five real attacks come from fresh addresses. Every
// attack is named, each flooded target is one record that says how many
// clients sent it, every alert is counted, and the tables keep their size.
TEST_F(AlertLogTest, EveryDistinctAttackIsNamedWhateverTheNumberOfFloodingAddresses) {
    // Run with a thousand-odd addresses and with ten thousand, to show the outcome does not depend
    // on their number.
    for (int addresses : {1100, 10000}) {
        SCOPED_TRACE(addresses);
        // Each run starts from an empty file.
        fs::remove(alertPath);
        VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
        ASSERT_NE(log, nullptr);
        VLAlertFields f = sample_fields();
        // A null date uses the current time, which the flood windows follow.
        f.dateTime = nullptr;
        std::vector<std::string> targets, attacks;
        for (int t = 0; t < 12; ++t) targets.push_back("/secret" + std::to_string(t) + ".html not allowed");
        uint64_t sent = 0;
        size_t records = 0, clientRoom = 0;
        for (int round = 0; round < 12; ++round) {
            for (int i = 0; i < addresses; ++i) {
                // Distinct 127.x.y.z addresses, the last octet kept between 1 and 250.
                std::string ip = "127." + std::to_string(1 + i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                                 std::to_string(1 + i % 250);
                f.ip = ip.c_str();
                // Each address cycles through the twelve targets, shifted one place per round.
                f.msg = targets[(i + round) % targets.size()].c_str();
                VLAlertLog_log(log, &f);
                ++sent;
                // In every odd round, halfway through the addresses, one new message arrives from
                // its own address: six rounds give six of these.
                if (round % 2 == 1 && i == addresses / 2) {
                    std::string attack = "/admin/x.html?REALATTACK=" + std::to_string(attacks.size()) + " not allowed";
                    std::string from = "127.0.200." + std::to_string(attacks.size() + 1);
                    attacks.push_back(attack);
                    VLAlertFields a = sample_fields();
                    a.dateTime = nullptr;
                    a.msg = attack.c_str();
                    a.ip = from.c_str();
                    VLAlertLog_log(log, &a);
                    ++sent;
                }
            }
            // After every round the tables are checked under the flood lock against their size
            // after round 0.
            std::lock_guard<std::mutex> lk(log->flood.lock);
            if (round == 0) {
                records = log->flood.held.records.size();
                clientRoom = CVSlotTable_capacity(&log->flood.clientSlots);
            }
            EXPECT_EQ(log->flood.held.records.size(), records);
            EXPECT_EQ(CVSlotTable_capacity(&log->flood.clientSlots), clientRoom);
            // The held table never uses more entries than there are distinct messages so far.
            EXPECT_LE(CVFloodTable_used(&log->flood.held, 0), targets.size() + attacks.size());
        }
        EXPECT_EQ(clientRoom, size_t(VLALERTFLOOD_CLIENTS));
        ASSERT_EQ(attacks.size(), 6u);
        VLAlertLog_delete(log);

        // The file must still parse after all those rounds.
        std::vector<Alert> alerts = parse_alerts(alertPath);  // well-formed
        // Each REALATTACK message appears at the end of some record, written plainly or as a
        // summary's last alert.
        for (const std::string& attack : attacks)
            EXPECT_TRUE(std::any_of(alerts.begin(), alerts.end(),
                                    [&](Alert& a) { return a["alert-msg"].ends_with(attack); }))
                << attack;
        // Every alert sent is counted in the file exactly once.
        EXPECT_EQ(alerts_counted(alerts), sent);
        for (const std::string& target : targets) {
            int held = 0;
            for (Alert& a : alerts) {
                std::smatch m;
                std::string text = a["alert-msg"];
                // Only records whose last alert names this target are looked at.
                if (!text.ends_with("; the last: " + target)) continue;
                ++held;
                // The count of clients may be exact or prefixed with "about" when estimated.
                ASSERT_TRUE(std::regex_search(text, m, std::regex(": (about )?([0-9]+) clients, the first 127\\.")))
                    << text;
                EXPECT_NEAR(std::stod(m[2]), addresses, addresses * 0.25) << text;  // an estimate
            }
            // Each flooded target ends up in exactly one record.
            EXPECT_EQ(held, 1) << target;
        }
    }
}

// Distinct messages beyond every record: one record for the log sums them,
// says how many distinct messages and clients it holds and names the first
// of each kind, so an attack of another kind is still named.
TEST_F(AlertLogTest, DistinctMessagesBeyondTheRecordsAreSummedWithTheFirstOfEachKind) {
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    VLAlertFields f = sample_fields();
    const int addresses = 10000;
    for (int i = 0; i < addresses; ++i) {
        // Ten thousand distinct 10.x.y.z addresses.
        std::string ip = "10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                         std::to_string(i % 250);
        for (int t = 0; t < 2; ++t) {
            // Every message is new, so no two alerts in the loop share a kind.
            std::string msg = "/u" + std::to_string(i) + "-" + std::to_string(t) + " not allowed";
            f.ip = ip.c_str();
            f.msg = msg.c_str();
            f.statusCode = 403;
            VLAlertLog_log(log, &f);
        }
        // Halfway through, one alert of another kind arrives from its own address with status 405.
        if (i == addresses / 2) {
            VLAlertFields a = sample_fields();
            a.ip = "10.200.0.1";
            a.msg = "invalid method 'EVIL'";
            a.statusCode = 405;
            VLAlertLog_log(log, &a);
        }
    }
    {
        std::lock_guard<std::mutex> lk(log->flood.lock);
        // The held table fills to its message limit, and the record store holds that many plus the
        // routine part.
        EXPECT_EQ(CVFloodTable_used(&log->flood.held, 0), size_t(VLALERTFLOOD_HELD_MESSAGES));
        EXPECT_EQ(log->flood.held.records.size(),
                  size_t(VLALERTFLOOD_HELD_MESSAGES + VLALERTFLOOD_ROUTINE_HELD_MESSAGES));
    }
    VLAlertLog_delete(log);
    std::vector<Alert> alerts = parse_alerts(alertPath);
    // Two alerts per address plus the 405 alert: 20001, all counted.
    EXPECT_EQ(alerts_counted(alerts), 2u * addresses + 1);
    std::vector<std::string> rest;
    for (Alert& a : alerts)
        if (a["alert-msg"].find("distinct messages from") != std::string::npos) rest.push_back(a["alert-msg"]);
    ASSERT_EQ(rest.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest[0], m,
                                  std::regex(": about ([0-9]+) distinct messages from about ([0-9]+) clients; the "
                                             "first of each kind: (/u[0-9]+-[01] not allowed) \\(10\\.[0-9.]+\\); "
                                             "invalid method 'EVIL' \\(10\\.200\\.0\\.1\\)$")))
        << rest[0];
    // stoull reads the leading count of the summary; the difference is what the other records
    // count.
    uint64_t inRecords = alerts_counted(alerts) - std::stoull(rest[0]);
    // Estimates: the sketch's error is about 7 %; a quarter is far out.
    EXPECT_NEAR(std::stod(m[1]), double(2 * addresses + 1 - inRecords), 2 * addresses * 0.25);
    EXPECT_NEAR(std::stod(m[2]), addresses * 0.95, addresses * 0.25);
}

// ---- a filling volume -------------------------------------------------------

std::atomic<unsigned long long> g_room{1ULL << 40};
// Reports g_room as the free room for any path and always succeeds.
bool fake_room(const char*, unsigned long long* room) {
    *room = g_room.load();
    return true;
}

// The activity log stops first; the alert log writes on into the room the
// others leave it, stops at its own reserve, and resumes when room returns.
TEST_F(AlertLogTest, OnAFillingVolumeTheAlertLogKeepsAReserveOfItsOwn) {
    CVVolume_setRoomSource(fake_room);
    // Gives the activity log its reserve while room is still plentiful.
    CVLog_setReserve(CVVOLUME_LOG_RESERVE);
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    VLAlertLog_setFloodLimits(log, 0, 0);
    VLAlertFields f = sample_fields();

    g_room = CVVOLUME_LOG_RESERVE - 1;
    // Setting the reserve checks the room at once, so the activity log pauses before the next
    // message.
    CVLog_setReserve(CVVOLUME_LOG_RESERVE);  // looks at the room at once
    CVLog_error("HTTPClient", "process", "not written");
    EXPECT_EQ(CVLog_paused(), 1);
    // With room below the activity log's reserve, the alert log still writes.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(VLAlertLog_log(log, &f), 1);
    EXPECT_EQ(parse_alerts(alertPath).size(), 20u);

    g_room = CVVOLUME_ALERT_RESERVE - 1;
    // The alert log's own reserve now exceeds the room, so its writes fail and return 0.
    VLAlertLog_setReserve(log, CVVOLUME_ALERT_RESERVE);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(VLAlertLog_log(log, &f), 0);
    EXPECT_EQ(parse_alerts(alertPath).size(), 20u);

    g_room = 1ULL << 40;
    // Setting both reserves again re-checks the room and lets both logs resume.
    CVLog_setReserve(CVVOLUME_LOG_RESERVE);
    VLAlertLog_setReserve(log, CVVOLUME_ALERT_RESERVE);
    EXPECT_EQ(VLAlertLog_log(log, &f), 1);
    EXPECT_EQ(parse_alerts(alertPath).size(), 21u);
    EXPECT_EQ(CVLog_paused(), 0);
    VLAlertLog_delete(log);
    CVVolume_setRoomSource(nullptr);
    std::string text = activity();
    // The message logged while paused was never written, yet the stop and the five lost alerts are
    // reported once writing resumed.
    EXPECT_EQ(text.find("not written\n"), std::string::npos);
    EXPECT_NE(text.find("activity log stopped"), std::string::npos);
    EXPECT_NE(text.find("alert log resumed: 5 alerts were not written"), std::string::npos) << text;
}

TEST_F(AlertLogTest, LongClientTextIsCutInTheRecord) {
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    const std::string big(8000, 'A');
    const std::string line = "GET /" + big + " HTTP/1.0";
    const std::string msg = "'/" + big + "' not allowed";
    // A multi-byte character right at the cut is kept whole or not at all.
    const std::string uri = std::string(VLALERT_VALUE_MAX - 1, 'u') + "\xC3\xA9" + "tail";
    VLAlertFields f = sample_fields();
    f.request = line.c_str();
    f.msg = msg.c_str();
    f.requestURI = uri.c_str();
    ASSERT_EQ(VLAlertLog_log(log, &f), 1);
    VLAlertLog_delete(log);
    std::vector<Alert> alerts = parse_alerts(alertPath);
    ASSERT_EQ(alerts.size(), 1u);
    // A long value keeps its first VLALERT_VALUE_MAX bytes and gains "...".
    EXPECT_EQ(alerts[0]["request"], line.substr(0, VLALERT_VALUE_MAX) + "...");
    EXPECT_EQ(alerts[0]["alert-msg"], msg.substr(0, VLALERT_VALUE_MAX) + "...");
    // Keeping VLALERT_VALUE_MAX bytes would split é, so the cut moves back one byte and é is
    // dropped whole.
    EXPECT_EQ(alerts[0]["request-URI"], uri.substr(0, VLALERT_VALUE_MAX - 1) + "...");
    // The three long values and the rest of the record together stay below four times the limit.
    EXPECT_LT(read_text(alertPath).size(), 4u * VLALERT_VALUE_MAX);
}

TEST_F(AlertLogTest, AFileThatCannotBeWrittenIsReportedOnceToTheEventLog) {
    fs::path missing = dir / "gone";
    VLAlertLog* log = VLAlertLog_new((missing / "alert.xml").c_str());
    VLStatsLog* stats = VLStatsLog_new((missing / "stats.xml").c_str());
    ASSERT_TRUE(log && stats);
    // The limiter is off so each of the three alerts tries to write.
    VLAlertLog_setFloodLimits(log, 0, 0);
    VLAlertFields f = sample_fields();
    auto events = [&] { return vltest::read_lines(dir / "eventlog" / "Corvane.log"); };
    // Both logs fail three times, but each failure run is reported only once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(VLAlertLog_log(log, &f), 0);
        EXPECT_EQ(VLStatsLog_statsText(stats, "<connection>\n</connection>\n"), 0);
    }
    // Two reports, one per log, each taking two lines.
    ASSERT_EQ(events().size(), 4u);  // each report: the text, then the system's error text
    EXPECT_NE(events()[0].find("alert log '" + (missing / "alert.xml").string() + "' cannot be written"),
              std::string::npos);
    EXPECT_NE(events()[2].find("statistics log '"), std::string::npos);
    // Once written again, a later failure is reported again.
    fs::create_directory(missing);
    // A successful write ends the failure run, so the next failure is reported again, adding two
    // lines.
    EXPECT_EQ(VLAlertLog_log(log, &f), 1);
    fs::remove_all(missing);
    EXPECT_EQ(VLAlertLog_log(log, &f), 0);
    EXPECT_EQ(events().size(), 6u);
    VLStatsLog_delete(stats);
    VLAlertLog_delete(log);
}

// Every byte a client can send, in every element that carries client text.
TEST_F(AlertLogTest, EveryByteInClientTextKeepsTheFileWellFormed) {
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    VLAlertLog_setFloodLimits(log, 0, 0);
    // Byte 0 is left out since it would end the C string; each other byte goes into method, URI,
    // request, message and address.
    for (int b = 1; b < 256; ++b) {
        std::string c(1, static_cast<char>(b));
        std::string method = "G" + c + "T", path = "/p" + c + "q", request = method + " " + path + " HTTP/1.0";
        std::string msg = "attribute 'a" + c + "' not found - value '" + c + c + "'";
        VLAlertFields f = sample_fields();
        f.method = method.c_str();
        f.requestURI = path.c_str();
        f.request = request.c_str();
        f.msg = msg.c_str();
        f.ip = c.c_str();
        ASSERT_EQ(VLAlertLog_log(log, &f), 1);
    }
    VLAlertLog_delete(log);
    std::vector<Alert> alerts = parse_alerts(alertPath);
    ASSERT_EQ(alerts.size(), 255u);
    // The record for byte b is at index b - 1, so these pick the '<' and '&' records.
    EXPECT_EQ(alerts['<' - 1]["method"], "G<T");
    EXPECT_EQ(alerts['&' - 1]["request-URI"], "/p&q");
}

// A crash can cut the file at any byte; the next record repairs it.
TEST_F(AlertLogTest, AFileCutAtAnyByteIsRepairedByTheNextRecord) {
    VLAlertLog* log = VLAlertLog_new(alertPath.c_str());
    ASSERT_NE(log, nullptr);
    VLAlertLog_setFloodLimits(log, 0, 0);
    VLAlertFields f = sample_fields();
    for (int i = 0; i < 3; ++i) VLAlertLog_log(log, &f);
    // The file after three complete records, used as the source of every cut.
    const std::string whole = read_text(alertPath);
    fs::path statsPath = dir / "stats.xml";
    VLStatsLog* stats = VLStatsLog_new(statsPath.c_str());
    ASSERT_NE(stats, nullptr);
    // The statistics log is cut the same way, with the root "stats" and connection records.
    const char* connection = "<connection>\n<ip>1</ip>\n</connection>\n";
    for (int i = 0; i < 3; ++i) VLStatsLog_statsText(stats, connection);
    const std::string wholeStats = read_text(statsPath);

    // Every cut from an empty file up to one byte short of the whole one is tried.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("alert.xml cut at " + std::to_string(cut));
        write_text(alertPath, whole.substr(0, cut));
        ASSERT_EQ(VLAlertLog_log(log, &f), 1);
        size_t complete = 0;
        // A record counts as complete when its closing tag's 8 bytes lie within the cut; the
        // newline after it may be missing.
        for (size_t p = whole.find("</alert>\n"); p != std::string::npos && p + 8 <= cut;
             p = whole.find("</alert>\n", p + 1))
            ++complete;
        // The new record comes after those complete ones; a partly written record is dropped.
        ASSERT_EQ(parse_alerts(alertPath).size(), complete + 1);
    }
    for (size_t cut = 0; cut < wholeStats.size(); ++cut) {
        SCOPED_TRACE("stats.xml cut at " + std::to_string(cut));
        write_text(statsPath, wholeStats.substr(0, cut));
        ASSERT_EQ(VLStatsLog_statsText(stats, connection), 1);
        size_t complete = 0;
        // Same count for the statistics file, whose closing tag is 13 bytes.
        for (size_t p = wholeStats.find("</connection>\n"); p != std::string::npos && p + 13 <= cut;
             p = wholeStats.find("</connection>\n", p + 1))
            ++complete;
        ASSERT_EQ(parse_alerts(statsPath, "stats").size(), complete + 1);
    }
    VLStatsLog_delete(stats);
    VLAlertLog_delete(log);
}

}  // namespace
