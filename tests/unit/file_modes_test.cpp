// Who may read the files the system writes does not depend on the umask of
// whoever started it: settings (with the password hash) 0600, logs 0640.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "AtomicFile.h"
#include "CVLog.h"
#include "FileModes.h"
#include "VLAlertLog.h"
#include "VLProperties.h"
#include "XMLDocument.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class FileModesTest : public vltest::LoggedRootTest {
protected:
    FileModesTest() : LoggedRootTest("/tmp/vl-modes-XXXXXX") {}
    mode_t saved = 0;
    void SetUp() override {
        saved = umask(0);
        LoggedRootTest::SetUp();
    }
    void TearDown() override {
        LoggedRootTest::TearDown();
        umask(saved);
    }
};

TEST_F(FileModesTest, SettingsFilesAreTheOwnersOnlyFromEveryWriter) {
    const std::string text = "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">\n"
                             "<web-server-name>web</web-server-name>\n</Veltra-properties>\n";
    // The engine's writer, over a file that every user could read.
    fs::path props = dir / "VLProperties.xml";
    vltest::write_text(props, text);
    chmod(props.c_str(), 0644);
    VLProperties* p = VLProperties_new(props.c_str());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(VLProperties_save(p), 1);
    VLProperties_delete(p);
    EXPECT_EQ(mode_of(props), 0600u);

    // The console's document save and its read-change-write, new and old files.
    XMLDocument doc;
    ASSERT_TRUE(doc.loadText(text));
    fs::path made = dir / "made.xml";
    ASSERT_EQ(doc.save(made.string()), 0);
    EXPECT_EQ(mode_of(made), 0600u);
    chmod(made.c_str(), 0666);
    ASSERT_EQ(AtomicFile_update(made.c_str(), [](std::string&, bool) { return 0; }), 0);
    EXPECT_EQ(mode_of(made), 0600u);

    // A new instance's copy of the template.
    fs::path copy = dir / "copy.xml";
    std::error_code ec;
    ASSERT_TRUE(FileModes_copyNew(props, copy, FILEMODE_SETTINGS, ec)) << ec.message();
    EXPECT_EQ(mode_of(copy), 0600u);
    EXPECT_FALSE(FileModes_copyNew(props, copy, FILEMODE_SETTINGS, ec));  // never over a file
}

TEST_F(FileModesTest, LogsAreReadableByTheOwnerAndGroupOnly) {
    EXPECT_EQ(mode_of(logPath), 0640u);  // made by the fixture's CVLog_new
    fs::path truncated = dir / "t.log";
    ASSERT_EQ(CVLog_new(truncated.c_str(), 1), 1);
    CVLog_msg("HTTPClient", "process", "line");
    EXPECT_EQ(mode_of(truncated), 0640u);

    fs::path alerts = dir / "alert.xml";
    VLAlertLog* log = VLAlertLog_new(alerts.c_str());
    ASSERT_NE(log, nullptr);
    VLAlertFields f{};
    f.msg = "m";
    f.ip = "10.0.0.1";
    ASSERT_EQ(VLAlertLog_log(log, &f), 1);
    VLAlertLog_delete(log);
    EXPECT_EQ(mode_of(alerts), 0640u);

    // An existing file keeps the bits it has: an operator may have chosen them.
    fs::path old = dir / "old.log";
    vltest::write_text(old, "x\n");
    chmod(old.c_str(), 0600);
    FILE* f2 = FileModes_open(old.c_str(), "a", FILEMODE_LOG);
    ASSERT_NE(f2, nullptr);
    fclose(f2);
    EXPECT_EQ(mode_of(old), 0600u);
}

}  // namespace
