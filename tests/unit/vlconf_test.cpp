/*
 * Exercises VLConf, which reads the running engine's settings from a registry key built from the
 * application's instance name and reports each failed lookup to the event log. The fixture makes a
 * fresh state root and a global application record whose instance is Shop, then builds one VLConf
 * per test. The put, put_text and remove helpers change values under the instance key directly.
 * take_events reads the event file and deletes it, so each check sees only events reported since
 * the last call. The tests count on every getter reading the registry again, so a value written
 * between two calls takes effect at once.
 */
#include "VLConf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CVApp.h"
#include "EventLog.h"
#include "Registry.h"
#include "VLProcess.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

// The key that VLConf_new(nullptr) is expected to build for the instance Shop; put writes here
// unless it is given another key.
const char kKey[] = "SOFTWARE\\Corvane\\Shop";

// An engine named "vl" running the instance Shop, with its own state root.
class VLConfTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = vltest::make_state_root("/tmp/vl-conf-XXXXXX");
        ASSERT_FALSE(root_.empty());
        // vl_app must be set before conf_ is built, because VLConf_new takes the key path from the
        // record's instance at construction.
        vl_app = CVApp_new();
        ASSERT_NE(vl_app, nullptr);
        ASSERT_EQ(CVApp_parseArgv0(vl_app, "/opt/vl/bin/vl"), 1);
        CVApp_setInstance(vl_app, "Shop");
        conf_ = VLConf_new(nullptr);
        ASSERT_NE(conf_, nullptr);
    }
    void TearDown() override {
        // The record is deleted before the application record, and the environment variable and
        // state root are cleared last, once nothing uses them.
        VLConf_delete(conf_);
        CVApp_delete(vl_app);
        vl_app = nullptr;
        unsetenv("VL_ROOT");
        vltest::remove_tree(root_);
    }

    // Writes a value under the instance key as the console would.
    static void put(const char* name, uint32_t type, const std::string& bytes, const char* key = kKey) {
        RegKey* k = nullptr;
        // Registry_createKey opens the key if it already exists, so put can be called any number
        // of times for the same key.
        ASSERT_EQ(Registry_createKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &k, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(Registry_setValue(k, name, type, bytes.data(), (uint32_t)bytes.size()), ERROR_SUCCESS);
        Registry_closeKey(k);
    }
    static void put_text(const char* name, const std::string& text) {
        // A REG_SZ value is stored here with its terminating NUL; ValuesMustFitTheBuffer calls put
        // directly when it needs text without one.
        put(name, REG_SZ, text + '\0');
    }
    static void remove(const char* name) {
        RegKey* k = nullptr;
        ASSERT_EQ(Registry_openKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        // The result of the delete is not checked, so removing a value that is already gone does
        // not fail the test.
        Registry_deleteValue(k, name);
        Registry_closeKey(k);
    }
    // The events reported so far, and forgets them.
    static std::string take_events(const char* source = "vl") {
        std::string path = EventLog_filePath(source);
        std::string text = vltest::read_text(path);
        // Deleting the file after reading means the next call sees only new events; where nothing
        // was reported, the tests expect an empty string.
        fs::remove(path);
        return text;
    }

    std::string root_;
    VLConf* conf_ = nullptr;
};

TEST_F(VLConfTest, KeyPathNamesTheInstance) {
    // A fresh record holds the instance key and the defaults logLevel 2 and truncateLog 0 before
    // any value has been read.
    EXPECT_STREQ(conf_->keyPath, "SOFTWARE\\Corvane\\Shop");
    EXPECT_EQ(conf_->logLevel, 2);
    EXPECT_EQ(conf_->truncateLog, 0);

    // Key names are matched regardless of case.
    put("properties_file", REG_SZ, std::string("/etc/vl/shop.xml\0", 17), "software\\CORVANE\\shop");
    EXPECT_STREQ(VLConf_properties_file(conf_), "/etc/vl/shop.xml");

    VLConf* given = VLConf_new("SOFTWARE\\Other");
    ASSERT_NE(given, nullptr);
    EXPECT_STREQ(given->keyPath, "SOFTWARE\\Other");
    VLConf_delete(given);

    // A path that would have to be cut names no key at all.
    EXPECT_EQ(VLConf_new(std::string(260, 'k').c_str()), nullptr);
    CVApp_setInstance(vl_app, std::string(250, 'i').c_str());
    EXPECT_EQ(VLConf_new(nullptr), nullptr);

    // With no application record, the default name VL is used. vl_app is restored at once so that
    // TearDown still deletes it.
    CVApp* app = vl_app;
    vl_app = nullptr;
    VLConf* plain = VLConf_new(nullptr);
    vl_app = app;
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->keyPath, "SOFTWARE\\Corvane\\VL");
    VLConf_delete(plain);
}

TEST_F(VLConfTest, LogLevelWords) {
    struct Case {
        const char* word;
        unsigned short level;
    } cases[] = {{"SUPER", 3}, {"admin", 3}, {"Debug", 2}, {"user", 2}, {"", 2},
                 {"none", 0},  {"No", 0},    {"min", 1},   {"MIN", 1},  {"minimum", 2}};
    for (const Case& c : cases) {
        put_text("log_level", c.word);
        EXPECT_EQ(VLConf_log_level(conf_), c.level) << c.word;
        // The getter also stores the level it read in the record, so logLevel follows the last
        // read.
        EXPECT_EQ(conf_->logLevel, c.level) << c.word;
    }
    // A value that is present reports nothing, even when its word is not recognised.
    EXPECT_EQ(take_events(), "");

    // Missing: level 2 again, and the failed query is reported.
    remove("log_level");
    // A missing value gives the default 2 and is the only case here that raises an event.
    EXPECT_EQ(VLConf_log_level(conf_), 2);
    std::string events = take_events();
    EXPECT_NE(events.find("event 1: RegQueryValueEx failed"), std::string::npos) << events;
}

TEST_F(VLConfTest, TruncateOnlyForTrue) {
    struct Case {
        const char* word;
        unsigned short truncate;
    } cases[] = {{"True", 1}, {"TRUE", 1}, {"true", 1}, {"yes", 0}, {"1", 0}, {"true ", 0}};
    for (const Case& c : cases) {
        put_text("truncate_log", c.word);
        EXPECT_EQ(VLConf_truncate_log(conf_), c.truncate) << c.word;
    }
    remove("truncate_log");
    // A missing value means no truncation.
    EXPECT_EQ(VLConf_truncate_log(conf_), 0);
}

TEST_F(VLConfTest, OnlyPlainStringsAreAccepted) {
    // Twenty-five bytes: the 24-character path and its NUL. Stored as REG_EXPAND_SZ it is refused,
    // and an error under the vl source says why.
    put("log_file", REG_EXPAND_SZ, std::string("/var/log/vl/activity.log\0", 25));
    EXPECT_EQ(VLConf_log_file(conf_), nullptr);
    std::string events = take_events();
    EXPECT_NE(events.find("ERROR vl["), std::string::npos) << events;
    EXPECT_NE(events.find("event 1: Do not use env. vars"), std::string::npos) << events;

    // Four DWORD bytes under a string setting are refused with a type-mismatch event.
    put("alert_log_file", REG_DWORD, std::string("\1\0\0\0", 4));
    EXPECT_EQ(VLConf_alert_log_file(conf_), nullptr);
    EXPECT_NE(take_events().find("Key was not of expected type"), std::string::npos);

    put_text("stats_log_file", "/var/log/vl/stats.xml");
    EXPECT_STREQ(VLConf_stats_log_file(conf_), "/var/log/vl/stats.xml");
    // The value read is also kept in the record's statsLogFile field.
    EXPECT_STREQ(conf_->statsLogFile, "/var/log/vl/stats.xml");
}

TEST_F(VLConfTest, ValuesMustFitTheBuffer) {
    char buffer[VLCONF_VALUE_SIZE];
    // 259 characters and the NUL: the longest that fits.
    put_text("log_file", std::string(259, 'a'));
    // get_value returns 1 on success and 0 on failure.
    EXPECT_EQ(VLConf_get_value(conf_, "log_file", buffer, sizeof buffer), 1);
    EXPECT_EQ(strlen(buffer), 259u);

    // Forty characters too long: the query itself fails and is reported, and the getter returns
    // null.
    put_text("log_file", std::string(299, 'b'));
    EXPECT_EQ(VLConf_log_file(conf_), nullptr);
    EXPECT_NE(take_events().find("RegQueryValueEx failed"), std::string::npos);

    // Text stored without its NUL: terminated when there is room, refused
    // when it fills the whole buffer.
    put("log_file", REG_SZ, "short");
    EXPECT_STREQ(VLConf_log_file(conf_), "short");
    // Here 260 bytes without a NUL fill the whole buffer and leave no room for a terminator. The
    // read fails, and the buffer is left as an empty string rather than unterminated text.
    put("log_file", REG_SZ, std::string(260, 'c'));
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(VLConf_get_value(conf_, "log_file", buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_NE(take_events().find("RegQueryValueEx failed"), std::string::npos);
}

TEST_F(VLConfTest, EveryCallReadsTheRegistryAgain) {
    // Nothing is cached: each call returns what is stored at that moment, and null once the value
    // has been removed.
    put_text("properties_file", "/etc/vl/one.xml");
    EXPECT_STREQ(VLConf_properties_file(conf_), "/etc/vl/one.xml");
    put_text("properties_file", "/etc/vl/two.xml");
    EXPECT_STREQ(VLConf_properties_file(conf_), "/etc/vl/two.xml");
    remove("properties_file");
    EXPECT_EQ(VLConf_properties_file(conf_), nullptr);
}

TEST_F(VLConfTest, MissingKeyIsReportedWithItsCode) {
    // No key has been created yet, so each getter fails at the open and falls back to its default.
    // The failure is reported with the system code's message, and no query event follows.
    EXPECT_EQ(VLConf_properties_file(conf_), nullptr);
    EXPECT_EQ(VLConf_log_level(conf_), 2);
    EXPECT_EQ(VLConf_truncate_log(conf_), 0);
    std::string events = take_events();
    EXPECT_NE(events.find("event 1: RegOpenKeyEx failed"), std::string::npos) << events;
    EXPECT_NE(events.find("event 0: "), std::string::npos) << events;  // the code's text
    EXPECT_EQ(events.find("RegQueryValueEx"), std::string::npos) << events;
}

TEST_F(VLConfTest, NoRecordNoApplication) {
    char buffer[VLCONF_VALUE_SIZE];
    // Every entry point accepts a null record. Note that log_level then gives 0, not the default
    // 2, and delete does nothing.
    EXPECT_EQ(VLConf_properties_file(nullptr), nullptr);
    EXPECT_EQ(VLConf_log_file(nullptr), nullptr);
    EXPECT_EQ(VLConf_log_level(nullptr), 0);
    EXPECT_EQ(VLConf_truncate_log(nullptr), 0);
    EXPECT_EQ(VLConf_get_value(nullptr, "log_file", buffer, sizeof buffer), 0);
    VLConf_delete(nullptr);

    // Without an application record the events still land, under the
    // default source.
    CVApp* app = vl_app;
    vl_app = nullptr;
    // The record was built while vl_app was set, so its key path is still the instance's; only the
    // event source falls back to its default name.
    EXPECT_EQ(VLConf_log_file(conf_), nullptr);
    vl_app = app;
    EXPECT_NE(take_events("Corvane").find("RegOpenKeyEx failed"), std::string::npos);
}

}  // namespace
