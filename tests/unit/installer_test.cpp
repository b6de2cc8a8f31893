// The installer's custom actions and the default instance it lays out, with
// a state root of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "DefaultInstance.h"
#include "InstallerSession.h"
#include "Registry.h"
#include "ServiceManager.h"
#include "VLPassword.h"
#include "VLProperties.h"
#include "cvutil.h"

namespace fs = std::filesystem;

namespace {

// Returns the file's bytes unchanged; a file that cannot be opened gives an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads one string value under the VL key. size is one less than the buffer, so even a value that
// fills it keeps the zeroed last byte as its terminator. The query's result is ignored, so a
// missing value, like a missing key, gives "".
std::string value(const char* name) {
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\VL", KEY_READ, &key) != ERROR_SUCCESS) return "";
    char data[260] = "";
    uint32_t type = 0, size = sizeof data - 1;
    Registry_queryValue(key, name, &type, reinterpret_cast<unsigned char*>(data), &size);
    Registry_closeKey(key);
    return data;
}

// VL_ROOT points at top/root, where the event log and the linked instances folder are later found.
// install gets copies of the three sample files the default instance is built from.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vl-installer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        setenv("VL_ROOT", (top / "root").c_str(), 1);
        install = top / "lib/vl";
        fs::create_directories(install / "samples");
        for (const char* f : {"VLProperties.xml", "activity.log", "alert.xml"})
            fs::copy_file(fs::path(VL_SOURCE_DIR) / "samples" / f, install / "samples" / f);
    }
    void TearDown() override {
        unsetenv("VL_ROOT");
        fs::remove_all(top);
    }
    // Gives the named service's configuration, or a configuration whose name is empty when the
    // service cannot be opened or queried; tests check for an empty name to mean no service.
    ServiceConfig service(const char* name) {
        ServiceConfig c;
        ServiceManager* mgr = ServiceManager_open(nullptr);
        ServiceHandle* svc = ServiceManager_openService(mgr, name);
        if (!svc || !ServiceManager_queryConfig(svc, &c)) c.name.clear();
        ServiceManager_closeService(svc);
        ServiceManager_close(mgr);
        return c;
    }
    fs::path top, install;
};

// A program that cannot be found still gets its service, and the failed
// start is told; a second creation finds the service there.
TEST_F(InstallerTest, CreateServiceTwice) {
    const std::string missing = (top / "nothing/vl").string();
    testing::internal::CaptureStderr();
    // Creation succeeds (0) even though the program is missing, with only the failed start
    // reported on stderr. The second call returns -1, reports the creation error and also writes
    // it to cvutil.log under the state root.
    EXPECT_EQ(CVCreateService(missing.c_str()), 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Start Service Error: Unable to start service. Error 2\n");
    ServiceConfig c = service("VL");
    EXPECT_EQ(c.name, "VL");
    EXPECT_EQ(c.displayName, "Veltra");
    EXPECT_EQ(c.description, "Premier application firewall");
    EXPECT_EQ(c.programPath, missing);
    EXPECT_EQ(c.startType, SERVICE_DEMAND_START);

    testing::internal::CaptureStderr();
    EXPECT_EQ(CVCreateService(missing.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Create Service Error: Unable to create service. Error 1073\n");
    std::string events = read(top / "root/eventlog/cvutil.log");
    EXPECT_NE(events.find("ERROR cvutil["), std::string::npos) << events;
    EXPECT_NE(events.find("Unable to create service. Error 1073"), std::string::npos);
}

// Without a usable INSTALLDIR nothing is created and the installation is
// told it failed.
TEST_F(InstallerTest, InstallDirThatCannotBeRead) {
    InstallerSession empty;
    InstallerSession longest;  // the program path would not fit 260 characters
    longest.properties["INSTALLDIR"] = "/" + std::string(252, 'a');
    InstallerSession tooLong;
    tooLong.properties["INSTALLDIR"] = "/" + std::string(300, 'a');
    // Four sessions are tried: none, one without INSTALLDIR, one with a 253-character path and one
    // with a 301-character path. Each makes OpenStuff return 1 with the same message, and no VL
    // service exists afterwards.
    for (InstallerSession* s : {static_cast<InstallerSession*>(nullptr), &empty, &longest, &tooLong}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(OpenStuff(s), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Could not get INSTALLDIR\n");
    }
    EXPECT_EQ(service("VL").name, "");

    char buf[8];
    uint32_t size = sizeof buf;
    // With an 8-byte buffer the 301-character value does not fit: the call returns 234 and sets
    // size to the value's length, 301. An absent property returns 0 with size 0 and an empty
    // buffer.
    EXPECT_EQ(InstallerSession_getProperty(&tooLong, "INSTALLDIR", buf, &size), 234u);
    EXPECT_EQ(size, 301u);
    size = sizeof buf;
    EXPECT_EQ(InstallerSession_getProperty(&empty, "INSTALLDIR", buf, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(buf, "");
}

// The default instance: its files from the templates, its console on with a
// password kept only as its hash, in the writer's own form; a second set-up
// keeps all of it.
TEST_F(InstallerTest, DefaultInstanceIsMadeOnce) {
    // The first set-up builds the instance in install/vl and returns a 16-character password. It
    // points the registry values at that folder's files, with log level "min".
    DefaultInstanceResult r = DefaultInstance_setUp(install.string());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.made);
    EXPECT_EQ(r.password.size(), 16u);
    const fs::path folder = install / "vl";
    for (const char* f : {"VLProperties.xml", "logs/activity.log", "logs/alert.xml"})
        EXPECT_TRUE(fs::is_regular_file(folder / f)) << f;
    EXPECT_TRUE(fs::is_directory(folder / "sbm"));
    EXPECT_EQ(value("properties_file"), (folder / "VLProperties.xml").string());
    EXPECT_EQ(value("log_file"), (folder / "logs/activity.log").string());
    EXPECT_EQ(value("alert_log_file"), (folder / "logs/alert.xml").string());
    EXPECT_EQ(value("stats_log_file"), (folder / "logs/stats.xml").string());
    EXPECT_EQ(value("log_level"), "min");

    const std::string text = read(folder / "VLProperties.xml");
    // The plain password appears nowhere in the file; the stored value verifies against it and is
    // not in the legacy form.
    EXPECT_EQ(text.find(r.password), std::string::npos);
    VLProperties* p = VLProperties_new((folder / "VLProperties.xml").c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(VLProperties_adminConsoleEnabled(p));
    EXPECT_STREQ(VLProperties_adminListenIp(p), "127.0.0.1");
    EXPECT_EQ(VLProperties_adminListenPort(p), 1111);
    EXPECT_EQ(VLPassword_verify(VLProperties_adminPassword(p), r.password.c_str()), 1);
    EXPECT_EQ(VLPassword_isLegacy(VLProperties_adminPassword(p)), 0);
    // A save of what was read changes nothing: the file is the writer's.
    ASSERT_TRUE(VLProperties_save(p));
    VLProperties_delete(p);
    EXPECT_EQ(read(folder / "VLProperties.xml"), text);

    // A second set-up reports nothing made, returns no password and leaves the file as it was.
    DefaultInstanceResult again = DefaultInstance_setUp(install.string());
    EXPECT_EQ(again.error, "");
    EXPECT_FALSE(again.made);
    EXPECT_EQ(again.password, "");
    EXPECT_EQ(read(folder / "VLProperties.xml"), text);
}

// An install folder whose link "instances" names another folder (the
// package's /usr holds only what it ships): the instance is made there.
TEST_F(InstallerTest, DefaultInstanceWhereTheInstallationKeepsInstances) {
    // install/instances is a link to top/root/instances. The instance is made through it, r.folder
    // and the registry name the link's target, and no install/vl folder appears.
    fs::create_symlink(top / "root/instances", install / "instances");
    DefaultInstanceResult r = DefaultInstance_setUp(install.string());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.made);
    const fs::path folder = top / "root/instances/vl";
    EXPECT_EQ(r.folder, folder.string());
    EXPECT_TRUE(fs::is_regular_file(folder / "VLProperties.xml"));
    EXPECT_TRUE(fs::is_regular_file(folder / "logs/activity.log"));
    EXPECT_EQ(value("properties_file"), (folder / "VLProperties.xml").string());
    EXPECT_EQ(value("stats_log_file"), (folder / "logs/stats.xml").string());
    EXPECT_FALSE(fs::exists(install / "vl"));
}

TEST_F(InstallerTest, DefaultInstanceKeepsAPortTheTemplateNames) {
    std::string props = read(install / "samples/VLProperties.xml");
    size_t admin = props.find("\t<remote-admin>");
    size_t port = props.find("<listen-port></listen-port>", admin);
    ASSERT_NE(port, std::string::npos);
    // The empty element after the remote-admin tag is replaced; 27 is the length of
    // "<listen-port></listen-port>" (13 for the opening tag plus 14 for the closing one).
    props.replace(port, 27, "<listen-port>2222</listen-port>");
    std::ofstream(install / "samples/VLProperties.xml") << props;
    ASSERT_EQ(DefaultInstance_setUp(install.string()).error, "");
    VLProperties* p = VLProperties_new((install / "vl/VLProperties.xml").c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VLProperties_adminListenPort(p), 2222);
    VLProperties_delete(p);

    // Fresh passwords differ and hold no look-alike characters.
    std::string a = DefaultInstance_password(), b = DefaultInstance_password();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_of("0O1lI"), std::string::npos);
}

}  // namespace
