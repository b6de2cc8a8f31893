/*
 * Exercises the service command shell end to end inside the test process. Each test gets a fresh
 * state root and a service manager handle, runs command lines through service_command with stdin
 * fed from a file and stdout captured, and then checks the exit code, the printed text, the stored
 * service config or status, and the event log under the root. Services that must really run use
 * the fake_service helper built next to the test binary, started with "run" or "hold". TearDown
 * kills any process a listed service still reports, closes the manager, drops the app object and
 * removes the root, so no test sees another's services.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CVApp.h"
#include "ServiceManager.h"
#include "VLProcess.h"
#include "VLService.h"
#include "vltest.h"

namespace {

using vltest::read_text;

// The helper is looked up in the directory of the running test executable.
std::string fake_service() { return vltest::exe_dir() + "/fake_service"; }

class ServiceShellTest : public ::testing::Test {
protected:
    std::string root;
    ServiceManager* mgr = nullptr;

    void SetUp() override {
        // The state root also holds the event log read by events() and the per-service files such
        // as services/Shop/args.
        root = vltest::make_state_root("/tmp/vl-shell-XXXXXX");
        ASSERT_FALSE(root.empty());
        mgr = ServiceManager_open(nullptr);
        ASSERT_NE(mgr, nullptr);
        // Every test starts in service mode, because console_mode is global and
        // EventsAreIgnoredOnlyAsAService changes it.
        console_mode = 0;
    }

    // Each listed service whose status still reports a process id above zero is killed with
    // SIGKILL, so a service left in "hold" cannot outlive the test.
    void TearDown() override {
        std::vector<std::string> names;
        ServiceManager_list(mgr, &names);
        for (const auto& name : names) {
            ServiceHandle* svc = ServiceManager_openService(mgr, name.c_str());
            ServiceStatus st;
            if (svc && ServiceManager_queryStatus(svc, &st) && st.processId > 0) kill(st.processId, SIGKILL);
            ServiceManager_closeService(svc);
        }
        ServiceManager_close(mgr);
        // Deleting and nulling vl_app leaves the next test with no app object, matching what
        // command() expects to replace.
        CVApp_delete(vl_app);
        vl_app = nullptr;
        vltest::remove_tree(root);
    }

    // Runs the command line as the program would, with stdin fed from
    // `input`, and returns the exit code; the output lands in `out`.
    int command(std::vector<std::string> args, std::string* out, const std::string& input = "") {
        // A new app object for each call keeps options parsed by one command from leaking into the
        // next.
        CVApp_delete(vl_app);
        vl_app = CVApp_new();
        CVApp_parseArgv0(vl_app, "/opt/vl/vl");
        // argv0 is put in front, so {"-service", "create"} becomes argc 3. argv points into the
        // strings of args, so args must stay alive until service_command returns.
        args.insert(args.begin(), "/opt/vl/vl");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // With no arguments beyond argv0 no options are parsed, which is how command({}) reaches
        // the dispatcher path.
        if (args.size() > 1) {
            EXPECT_TRUE(CVApp_parseOptions(vl_app, static_cast<int>(args.size()), argv.data()));
        }
        // The service name is reset to "VL" before each run, so a command without -name acts on
        // "VL".
        snprintf(service_name, sizeof service_name, "VL");

        // The input is written to a file and reopened as stdin. An empty input gives immediate end
        // of file, which RemoveAsksFirst uses as "no answer at all".
        std::string inPath = root + "/stdin";
        std::ofstream(inPath) << input;
        // File descriptor 0 is saved so it can be put back with dup2 after the run. clearerr then
        // drops the end-of-file flag so the next command can read stdin again.
        int savedIn = dup(0);
        FILE* in = freopen(inPath.c_str(), "r", stdin);
        EXPECT_NE(in, nullptr);
        testing::internal::CaptureStdout();
        int rc = service_command(static_cast<int>(args.size()), argv.data());
        // Flushing before GetCapturedStdout makes sure text still buffered in stdout is part of
        // the captured output.
        fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        dup2(savedIn, 0);
        close(savedIn);
        clearerr(stdin);
        return rc;
    }

    ServiceHandle* open(const char* name) { return ServiceManager_openService(mgr, name); }

    std::string events() { return read_text(root + "/eventlog/vl.log"); }
};

TEST_F(ServiceShellTest, CreateSetsTheServiceUpAndReplacesAnExistingOneSilently) {
    std::string out;
    // The first create prints its success line and registers the test binary itself as the
    // program, with the default display name, description and demand start.
    EXPECT_EQ(command({"-service", "create", "-name", "Shop"}, &out), 0);
    EXPECT_EQ(out, "Service Shop was created successfully\n\n");
    ServiceHandle* svc = open("Shop");
    ASSERT_NE(svc, nullptr);
    ServiceConfig config;
    ASSERT_TRUE(ServiceManager_queryConfig(svc, &config));
    EXPECT_EQ(config.displayName, "Veltra");
    EXPECT_EQ(config.description, "LT application firewall");
    // service_command runs in this process, so the expected program path is this executable, read
    // through /proc/self/exe.
    EXPECT_EQ(config.programPath, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(config.startType, SERVICE_DEMAND_START);
    ServiceManager_closeService(svc);

    // A second create of the same name deletes the first and creates it anew, saying nothing.
    EXPECT_EQ(command({"-SERVICE", "Install", "-name", "Shop", "-disp_name", "Shop Site", "-desc", "The shop"}, &out), 0);
    EXPECT_EQ(out, "");
    svc = open("Shop");
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(ServiceManager_queryConfig(svc, &config));
    EXPECT_EQ(config.displayName, "Shop Site");
    EXPECT_EQ(config.description, "The shop");
    ServiceManager_closeService(svc);

    // A different service name may reuse a display name and description that another service
    // already has.
    EXPECT_EQ(command({"-service", "create", "-name", "Other", "-disp_name", "Shop Site", "-desc", "The shop"}, &out), 0);
    svc = open("Other");
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(ServiceManager_queryConfig(svc, &config));
    EXPECT_EQ(config.displayName, "Shop Site");
    EXPECT_EQ(config.description, "The shop");
    ServiceManager_closeService(svc);
}

TEST_F(ServiceShellTest, CreateStopsARunningServiceBeforeItReplacesIt) {
    ServiceHandle* svc = ServiceManager_createService(mgr, "Shop", "Shop", fake_service().c_str(), SERVICE_DEMAND_START);
    ASSERT_NE(svc, nullptr);
    const char* args[] = {"run"};
    ASSERT_TRUE(ServiceManager_startService(svc, 1, args));
    ServiceStatus st{};
    // Waits up to 1000 × 20 ms = 20 s for the fake service to report running before the test goes
    // on.
    for (int i = 0; i < 1000 && ServiceManager_queryStatus(svc, &st) && st.currentState != SERVICE_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(st.currentState, SERVICE_RUNNING);
    ServiceManager_closeService(svc);
    std::string out;
    EXPECT_EQ(command({"-service", "create", "-name", "Shop"}, &out), 0);
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the stop message.
    EXPECT_EQ(out.rfind("Stopping service Shop", 0), 0u) << out;
    EXPECT_EQ(out.find("NOT"), std::string::npos) << out;
    svc = open("Shop");
    ASSERT_NE(svc, nullptr);
    ServiceConfig config;
    ASSERT_TRUE(ServiceManager_queryConfig(svc, &config));
    EXPECT_EQ(config.programPath, std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_TRUE(ServiceManager_queryStatus(svc, &st));
    // The replaced service is newly created, so it is stopped and points at this binary rather
    // than at fake_service.
    EXPECT_EQ(st.currentState, SERVICE_STOPPED);
    ServiceManager_closeService(svc);
}

// A service that does not stop cannot be deleted: it stays, and the create
// says that it failed.
TEST_F(ServiceShellTest, CreateLeavesAServiceThatDoesNotStopAlone) {
    ServiceHandle* svc = ServiceManager_createService(mgr, "Shop", "Shop", fake_service().c_str(), SERVICE_DEMAND_START);
    ASSERT_NE(svc, nullptr);
    const char* args[] = {"hold"};
    ASSERT_TRUE(ServiceManager_startService(svc, 1, args));
    std::string out;
    EXPECT_EQ(command({"-service", "create", "-name", "Shop"}, &out), 1);
    EXPECT_EQ(out, "Service Shop was NOT created. See Event Viewer.\n\n");  // no key wait without a terminal
    ServiceStatus st{};
    ASSERT_TRUE(ServiceManager_queryStatus(svc, &st));
    EXPECT_NE(st.currentState, SERVICE_STOPPED);
    ServiceManager_closeService(svc);
}

// Every case runs in the same fixture, in order, so the later Shop cases depend on the create in
// the middle. An unknown subcommand exits 0 and prints nothing, and stopping a Shop that was never
// started fails.
TEST_F(ServiceShellTest, CommandsExitNonZeroWhenTheyFail) {
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string out;
    };
    std::vector<Case> cases = {
        {{"-service", "delete", "-name", "Nope"}, 1, "Service Nope was NOT deleted. See Event Viewer.\n\n"},
        {{"-service", "start", "-name", "Nope"}, 1, "Service Nope was NOT started. See Event Viewer.\n\n"},
        {{"-service", "stop", "-name", "Nope"}, 1, "Service Nope was NOT stopped. See Event Viewer.\n\n"},
        {{"-service", "create", "-name", "bad/name"}, 1, "Service bad/name was NOT created. See Event Viewer.\n\n"},
        {{"-service", "frobnicate"}, 0, ""},
        {{"-service", "create", "-name", "Shop"}, 0, "Service Shop was created successfully\n\n"},
        {{"-service", "stop", "-name", "Shop"}, 1, "Service Shop was NOT stopped. See Event Viewer.\n\n"},
        {{"-service", "delete", "-name", "Shop"}, 0, "Service Shop was deleted successfully.\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(command(c.args, &out), c.rc) << c.args[1];
        EXPECT_EQ(out, c.out) << c.args[1];
    }
    // Both failure reasons must have reached the event log under the root, not only stdout.
    EXPECT_NE(events().find("Cannot open named service for deletion"), std::string::npos);
    EXPECT_NE(events().find("Unable to stop service"), std::string::npos);
}

TEST_F(ServiceShellTest, RemoveAsksFirst) {
    std::string out;
    ASSERT_EQ(command({"-service", "create", "-name", "Shop"}, &out), 0);
    const std::string question =
        "Are you sure you want to remove the 'Shop' service? Type (Y)es or (N)o, then [enter].\n";
    // Only an answer that is read gets an exit code of 0. "n" leaves the service in place, and an
    // empty stdin exits with 1.
    EXPECT_EQ(command({"-service", "remove", "-name", "Shop"}, &out, "n\n"), 0);
    EXPECT_EQ(out, question);
    EXPECT_EQ(command({"-service", "remove", "-name", "Shop"}, &out, ""), 1);  // no answer at all
    ServiceHandle* svc = open("Shop");
    EXPECT_NE(svc, nullptr);
    ServiceManager_closeService(svc);

    // An uppercase "Y" confirms, and the success line follows the question on the same stdout.
    EXPECT_EQ(command({"-service", "remove", "-name", "Shop"}, &out, "Y\n"), 0);
    EXPECT_EQ(out, question + "Service Shop was removed successfully.\n");
    EXPECT_EQ(open("Shop"), nullptr);
}

TEST_F(ServiceShellTest, StartAndStopARunningService) {
    ServiceHandle* svc = ServiceManager_createService(mgr, "Shop", "Shop", fake_service().c_str(), SERVICE_DEMAND_START);
    ASSERT_NE(svc, nullptr);
    std::string out;
    EXPECT_EQ(command({"-service", "start", "-name", "Shop"}, &out), 0);
    EXPECT_EQ(out, "Service Shop was started successfully.\n");
    ServiceStatus st;
    // The same 20 s bound as above, because the start command returns before the service reports
    // running.
    for (int i = 0; i < 1000 && ServiceManager_queryStatus(svc, &st) && st.currentState != SERVICE_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(st.currentState, SERVICE_RUNNING);
    // The service receives its name, and the name once more as its one argument.
    EXPECT_EQ(read_text(root + "/services/Shop/args"), "Shop\nShop\n");
    EXPECT_EQ(command({"-service", "stop", "-name", "Shop"}, &out), 0);
    EXPECT_EQ(out, "Stopping service Shop\nShop stopped.\nService Shop was stopped successfully.\n");
    ServiceManager_closeService(svc);
}

TEST_F(ServiceShellTest, HelpAndDispatcherOutsideTheManager) {
    std::string out;
    // "-help" wins over the rest of the line. The stray "x" and "-service create" are not acted
    // on, so no service named "VL" appears.
    EXPECT_EQ(command({"-help", "x", "-service", "create"}, &out), 0);
    EXPECT_EQ(out.rfind("Veltra Command-line Help\n\nvl [-help] [-service command]", 0), 0u) << out;
    EXPECT_EQ(open("VL"), nullptr);  // help does nothing else

    // Started by hand, not by the manager: the failure is logged and the
    // exit code says so.
    unsetenv("VL_SERVICE_PIPE");
    EXPECT_EQ(command({}, &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(events().find("ERROR: Failed to StartServiceCtrlDispatcher"), std::string::npos);
}

TEST_F(ServiceShellTest, EventsAreIgnoredOnlyAsAService) {
    struct Case {
        int console;
        int event;
        int ignored;
    };
    // Each row is {console_mode, event, expected}: in service mode events 5 and 2 are ignored and
    // 0 and 6 are not, and in console mode none of the listed events are ignored.
    for (const Case& c : std::vector<Case>{{0, 5, 1}, {0, 2, 1}, {0, 0, 0}, {0, 6, 0}, {1, 5, 0}, {1, 2, 0}}) {
        console_mode = c.console;
        EXPECT_EQ(service_mode_ignores_event(c.event), c.ignored) << c.console << "/" << c.event;
    }
    // Restores service mode so the global does not carry into later tests.
    console_mode = 0;
}

}  // namespace
