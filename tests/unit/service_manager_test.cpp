/*
 * Drives the service manager end to end against a state root made for each test: services are
 * created, opened, started, controlled and deleted through the ServiceManager calls, run the
 * fake_service helper kept beside the test binary, and are also driven from outside through the
 * vlsc tool. The fixture opens the manager in SetUp and keeps every handle that create returned;
 * TearDown kills any process such a service still has, waits for it to stop, then closes the
 * handles, the manager and the root in that order. Service state changes asynchronously, so tests
 * observe it by polling queryStatus through wait_for.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceManager.h"
#include "vltest.h"

namespace {

using vltest::exe_dir;

std::string fake_service() { return exe_dir() + "/fake_service"; }
// weakly_canonical folds the .. away, so argv[0] is a plain path to the tool one directory above
// the test binary.
std::string vlsc() { return std::filesystem::weakly_canonical(exe_dir() + "/../vlsc").string(); }

using vltest::read_text;

struct RunResult {
    int status;
    std::string out;
};

// Runs a program with an argument vector and collects its standard output
// and standard error.
RunResult run(const std::vector<std::string>& args) {
    // Standard output and standard error share one pipe, so out holds both, interleaved as
    // written.
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        // Both original pipe ends are closed in the child once duplicated, leaving only fds 1 and
        // 2 on the write end.
        close(fds[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv takes argv[0] as the path and does not search PATH; if it returns, the child
        // leaves with 127 through _exit.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file while that copy
    // stayed open.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal is reported as status -1, apart from any exit code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class ServiceManagerTest : public ::testing::Test {
protected:
    std::string root;
    ServiceManager* mgr = nullptr;
    // Holds only the non-null handles from create, so TearDown can query each one.
    std::vector<ServiceHandle*> handles;

    void SetUp() override { use_root("/tmp/vl-svc-XXXXXX"); }

    void use_root(const std::string& pattern) {
        root = vltest::make_state_root(pattern);
        ASSERT_FALSE(root.empty());
        mgr = ServiceManager_open(nullptr);
        ASSERT_NE(mgr, nullptr) << ServiceManager_lastError();
    }

    void TearDown() override {
        // Nothing started here may outlive the test.
        for (ServiceHandle* svc : handles) {
            ServiceStatus st;
            // SIGKILL ends the process whatever state the service is in; the wait then lets the
            // stop be recorded before the handle closes.
            if (ServiceManager_queryStatus(svc, &st) && st.processId > 0) kill(st.processId, SIGKILL);
            wait_for(svc, [](const ServiceStatus& s) { return s.currentState == SERVICE_STOPPED; });
            ServiceManager_closeService(svc);
        }
        ServiceManager_close(mgr);
        vltest::remove_tree(root);
    }

    ServiceHandle* create(const char* name, const std::string& program) {
        // Every service made here has the display name Display and starts on demand, which the
        // config and tool tests check.
        ServiceHandle* svc = ServiceManager_createService(mgr, name, "Display", program.c_str(), SERVICE_DEMAND_START);
        if (svc) handles.push_back(svc);
        return svc;
    }

    ServiceHandle* create(const char* name) { return create(name, fake_service()); }

    // Polls until the predicate holds; gives up after a generous bound that
    // grows with the machine's load, and returns the last status read.
    static ServiceStatus wait_for(ServiceHandle* svc, const std::function<bool(const ServiceStatus&)>& done) {
        ServiceStatus st;
        // start_bound scales the 20 second bound; the loop also ends as soon as a query fails,
        // returning st as last read.
        auto deadline = std::chrono::steady_clock::now() + vltest::start_bound(std::chrono::seconds(20));
        while (ServiceManager_queryStatus(svc, &st) && !done(st) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return st;
    }

    static ServiceStatus wait_state(ServiceHandle* svc, uint32_t state) {
        return wait_for(svc, [state](const ServiceStatus& s) { return s.currentState == state; });
    }

    int start(ServiceHandle* svc, std::vector<const char*> args) {
        // An empty list passes a count of 0.
        return ServiceManager_startService(svc, static_cast<int>(args.size()), args.data());
    }
};

TEST_F(ServiceManagerTest, LifecycleCallsFailWithTheirErrorNumbers) {
    ServiceHandle* shop = nullptr;
    ServiceHandle* deleted = nullptr;
    ServiceStatus st;
    struct Step {
        const char* what;
        std::function<bool()> call;
        int error;  // 0: the call must succeed
    };
    // Steps run in order and share shop, deleted and st; deleted is opened before the delete,
    // which is how later steps reach a service no longer found by name.
    std::vector<Step> steps = {
        {"create", [&] { return (shop = create("Shop")) != nullptr; }, 0},
        {"create again", [&] { return create("Shop") != nullptr; }, ERROR_SERVICE_EXISTS},
        {"create in other case", [&] { return create("SHOP") != nullptr; }, ERROR_SERVICE_EXISTS},
        {"open in other case",
         [&] {
             deleted = ServiceManager_openService(mgr, "shop");
             return deleted != nullptr;
         },
         0},
        {"open missing", [&] { return ServiceManager_openService(mgr, "Missing") != nullptr; },
         ERROR_SERVICE_DOES_NOT_EXIST},
        {"stop stopped", [&] { return ServiceManager_controlService(shop, SERVICE_CONTROL_STOP, &st) != 0; },
         ERROR_SERVICE_NOT_ACTIVE},
        {"interrogate stopped",
         [&] { return ServiceManager_controlService(shop, SERVICE_CONTROL_INTERROGATE, &st) != 0; },
         ERROR_SERVICE_NOT_ACTIVE},
        {"pause", [&] { return ServiceManager_controlService(shop, SERVICE_CONTROL_PAUSE, &st) != 0; },
         ERROR_INVALID_SERVICE_CONTROL},
        {"delete", [&] { return ServiceManager_deleteService(shop) != 0; }, 0},
        {"open deleted", [&] { return ServiceManager_openService(mgr, "Shop") != nullptr; },
         ERROR_SERVICE_DOES_NOT_EXIST},
        {"start deleted", [&] { return start(deleted, {}) != 0; }, ERROR_SERVICE_MARKED_FOR_DELETE},
        {"delete deleted", [&] { return ServiceManager_deleteService(deleted) != 0; },
         ERROR_SERVICE_MARKED_FOR_DELETE},
        {"create after delete", [&] { return create("Shop") != nullptr; }, 0},
    };
    // A step with error 0 must succeed; any other step must fail and leave exactly that number in
    // lastError.
    for (const Step& step : steps) {
        bool ok = step.call();
        if (step.error == 0) {
            EXPECT_TRUE(ok) << step.what << ": error " << ServiceManager_lastError();
        } else {
            EXPECT_FALSE(ok) << step.what;
            EXPECT_EQ(ServiceManager_lastError(), step.error) << step.what;
        }
    }
    // deleted came from openService, not create, so the fixture does not hold it and it is closed
    // here.
    ServiceManager_closeService(deleted);
}

TEST_F(ServiceManagerTest, NamesThatCannotBeFolderNamesAreRefused) {
    // Each name is refused by both create and open; since service folders sit under root/services,
    // an accepted ../x would have landed at root/x, which the final check looks for.
    for (const char* name : {"", ".", "..", "a/b", "../x", "a b", "caf\xc3\xa9", "x\n"}) {
        EXPECT_EQ(create(name), nullptr) << name;
        EXPECT_EQ(ServiceManager_lastError(), ERROR_INVALID_NAME) << name;
        EXPECT_EQ(ServiceManager_openService(mgr, name), nullptr) << name;
        EXPECT_EQ(ServiceManager_lastError(), ERROR_INVALID_NAME) << name;
    }
    // 64 characters is the longest name accepted.
    EXPECT_EQ(create(std::string(65, 'a').c_str()), nullptr);
    EXPECT_NE(create(std::string(64, 'a').c_str()), nullptr);
    // Letters, digits, underscore, dot and hyphen are accepted together.
    EXPECT_NE(create("Shop_2.test-x"), nullptr);
    // Nothing escaped the services folder.
    EXPECT_FALSE(std::filesystem::exists(root + "/x"));
}

TEST_F(ServiceManagerTest, ConcurrentCreatesOfOneNameMakeOneService) {
    std::atomic<int> created{0}, exists{0};
    std::vector<std::thread> threads;
    // Eight threads race, even i using RACE and odd i Race; exactly one may win and the other
    // seven must see ERROR_SERVICE_EXISTS.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Names differing in case are the same service.
            ServiceHandle* svc = ServiceManager_createService(mgr, i % 2 ? "Race" : "RACE", "Race",
                                                              "/bin/true", SERVICE_DEMAND_START);
            if (svc) ++created;
            else if (ServiceManager_lastError() == ERROR_SERVICE_EXISTS) ++exists;
            // The winner's handle is closed here, so it never enters the fixture's list; /bin/true
            // is never started.
            ServiceManager_closeService(svc);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(exists, 7);
    std::vector<std::string> names;
    ASSERT_TRUE(ServiceManager_list(mgr, &names));
    EXPECT_EQ(names.size(), 1u);
}

TEST_F(ServiceManagerTest, ConfigurationIsKeptAndListed) {
    ServiceHandle* b = create("Beta");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(create("Alpha"), nullptr);
    // A description with a newline and a backslash must come back byte for byte.
    ASSERT_TRUE(ServiceManager_setDescription(b, "two\nlines \\ here"));

    ServiceHandle* again = ServiceManager_openService(mgr, "BETA");
    ASSERT_NE(again, nullptr);
    ServiceConfig config;
    ASSERT_TRUE(ServiceManager_queryConfig(again, &config));
    // Opened as BETA, the service still reports the name it was created with.
    EXPECT_EQ(config.name, "Beta");
    EXPECT_EQ(config.displayName, "Display");
    EXPECT_EQ(config.description, "two\nlines \\ here");
    EXPECT_EQ(config.programPath, fake_service());
    EXPECT_EQ(config.startType, SERVICE_DEMAND_START);
    ServiceManager_closeService(again);

    std::vector<std::string> names;
    ASSERT_TRUE(ServiceManager_list(mgr, &names));
    // The list comes back sorted, Alpha first although Beta was created first.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST_F(ServiceManagerTest, StartRunsTheProgramWithArgumentsOffItsCommandLine) {
    ServiceHandle* svc = create("Shop");
    ASSERT_NE(svc, nullptr);
    // The second argument holds blanks and the word secret, to check that it reaches the service
    // whole yet shows in neither its command line nor its environment.
    ASSERT_TRUE(start(svc, {"run", "-passphrase secret with blanks"})) << ServiceManager_lastError();

    ServiceStatus st = wait_state(svc, SERVICE_RUNNING);
    ASSERT_EQ(st.currentState, SERVICE_RUNNING);
    ASSERT_GT(st.processId, 0);
    EXPECT_EQ(st.controlsAccepted, SERVICE_ACCEPT_STOP);

    std::string folder = root + "/services/Shop";
    // args lists the service name first, then each argument on a line of its own.
    EXPECT_EQ(read_text(folder + "/args"), "Shop\nrun\n-passphrase secret with blanks\n");
    std::string cmdline = read_text("/proc/" + std::to_string(st.processId) + "/cmdline");
    EXPECT_NE(cmdline.find("fake_service"), std::string::npos);
    EXPECT_EQ(cmdline.find("secret"), std::string::npos);
    std::string environ = read_text("/proc/" + std::to_string(st.processId) + "/environ");
    EXPECT_EQ(environ.find("secret"), std::string::npos);
    // Detached: a session of its own, output in the folder's log.
    EXPECT_NE(getsid(st.processId), getsid(0));
    EXPECT_NE(read_text(folder + "/output.log").find("fake service Shop starting"), std::string::npos);

    // While it runs, a second start and a delete are both refused with
    // ERROR_SERVICE_ALREADY_RUNNING.
    EXPECT_FALSE(start(svc, {"run"}));
    EXPECT_EQ(ServiceManager_lastError(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_FALSE(ServiceManager_deleteService(svc));
    EXPECT_EQ(ServiceManager_lastError(), ERROR_SERVICE_ALREADY_RUNNING);

    ASSERT_TRUE(ServiceManager_controlService(svc, SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.currentState, SERVICE_RUNNING);
    ASSERT_TRUE(ServiceManager_controlService(svc, SERVICE_CONTROL_STOP, &st)) << ServiceManager_lastError();
    // The stop may return before the process has ended, so either state is accepted and the final
    // one is polled for.
    EXPECT_TRUE(st.currentState == SERVICE_STOP_PENDING || st.currentState == SERVICE_STOPPED);
    st = wait_state(svc, SERVICE_STOPPED);
    EXPECT_EQ(st.currentState, SERVICE_STOPPED);
    EXPECT_EQ(st.win32ExitCode, 0u);
    // Once stopped, the process id reads 0 and a clean stop leaves exit code 0.
    EXPECT_EQ(st.processId, 0);

    // A restart right after the stop finds the old process on its way out.
    ASSERT_TRUE(start(svc, {"run"})) << ServiceManager_lastError();
    EXPECT_EQ(wait_state(svc, SERVICE_RUNNING).currentState, SERVICE_RUNNING);
    ASSERT_TRUE(ServiceManager_controlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(wait_state(svc, SERVICE_STOPPED).win32ExitCode, 0u);
}

TEST_F(ServiceManagerTest, HowAServiceEndedIsReported) {
    ServiceHandle* svc = create("Shop");
    ASSERT_NE(svc, nullptr);
    struct Case {
        std::vector<const char*> args;
        bool kill;
        uint32_t win32;
        uint32_t specific;
    };
    // The first argument tells fake_service how to end: fail reports a failure code, die exits
    // with a code without reporting, and run keeps serving until killed, which shows as 128 plus
    // the signal number.
    std::vector<Case> cases = {
        {{"fail", "3"}, false, ERROR_SERVICE_SPECIFIC_ERROR, 3},  // reported its failure
        {{"die", "7"}, false, ERROR_PROCESS_ABORTED, 7},          // ended without reporting
        {{"run"}, true, ERROR_PROCESS_ABORTED, 128 + SIGKILL},    // killed
    };
    // One service is reused across cases, so each case must reach STOPPED before the next start.
    for (const Case& c : cases) {
        ASSERT_TRUE(start(svc, c.args)) << c.args[0] << ": " << ServiceManager_lastError();
        if (c.kill) {
            ServiceStatus st = wait_state(svc, SERVICE_RUNNING);
            ASSERT_GT(st.processId, 0);
            kill(st.processId, SIGKILL);
        }
        // The waiting process records the exit status before it frees the
        // run lock, so the first STOPPED seen already carries it.
        ServiceStatus st = wait_state(svc, SERVICE_STOPPED);
        EXPECT_EQ(st.currentState, SERVICE_STOPPED) << c.args[0];
        EXPECT_EQ(st.win32ExitCode, c.win32) << c.args[0];
        EXPECT_EQ(st.serviceSpecificExitCode, c.specific) << c.args[0];
        EXPECT_EQ(st.processId, 0) << c.args[0];
        // A stopped service refuses STOP with ERROR_SERVICE_NOT_ACTIVE, however it ended.
        EXPECT_FALSE(ServiceManager_controlService(svc, SERVICE_CONTROL_STOP, &st));
        EXPECT_EQ(ServiceManager_lastError(), ERROR_SERVICE_NOT_ACTIVE);
    }
}

TEST_F(ServiceManagerTest, StopIsRefusedWhileStarting) {
    ServiceHandle* svc = create("Shop");
    ASSERT_NE(svc, nullptr);
    // hold keeps the service in START_PENDING, and STOP is refused in that state.
    ASSERT_TRUE(start(svc, {"hold"}));
    ServiceStatus st;
    EXPECT_FALSE(ServiceManager_controlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(ServiceManager_lastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // INTERROGATE is refused the same way until the service has registered
    // its handler, then answered.
    bool answered = false;
    // Up to 500 tries 20 ms apart, about ten seconds; each refusal along the way must carry the
    // same error.
    for (int i = 0; i < 500 && !answered; ++i) {
        answered = ServiceManager_controlService(svc, SERVICE_CONTROL_INTERROGATE, &st);
        if (!answered) {
            ASSERT_EQ(ServiceManager_lastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(st.currentState, SERVICE_START_PENDING);
    ASSERT_GT(st.processId, 0);
    kill(st.processId, SIGKILL);
    // Killing a service that is still starting is reported as aborted.
    EXPECT_EQ(wait_state(svc, SERVICE_STOPPED).win32ExitCode, static_cast<uint32_t>(ERROR_PROCESS_ABORTED));
}

TEST_F(ServiceManagerTest, StartFailsForProgramsThatCannotServe) {
    struct Case {
        const char* name;
        std::string program;
        int error;
    };
    std::string notExecutable = root + "/plain.txt";
    // ofstream creates the file without execute permission, which is what makes its start fail
    // with ERROR_ACCESS_DENIED.
    std::ofstream(notExecutable) << "text\n";
    std::vector<Case> cases = {
        {"Missing", root + "/no/such/program", ERROR_FILE_NOT_FOUND},
        {"NoExec", notExecutable, ERROR_ACCESS_DENIED},
        {"NotService", "/bin/true", ERROR_PROCESS_ABORTED},  // ends without connecting
    };
    for (const Case& c : cases) {
        ServiceHandle* svc = create(c.name, c.program);
        ASSERT_NE(svc, nullptr) << c.name;
        // start returns the failure itself, with its error number, and the service is left
        // STOPPED.
        EXPECT_FALSE(start(svc, {})) << c.name;
        EXPECT_EQ(ServiceManager_lastError(), c.error) << c.name;
        EXPECT_EQ(wait_state(svc, SERVICE_STOPPED).currentState, SERVICE_STOPPED) << c.name;
    }
}

TEST_F(ServiceManagerTest, DispatcherRefusesProcessesNotStartedByTheManager) {
    ServiceTableEntry table[] = {{"x", [](int, char**) {}}, {nullptr, nullptr}};
    // With the variable unset the dispatcher cannot connect and fails.
    unsetenv("VL_SERVICE_PIPE");
    EXPECT_FALSE(ServiceManager_startDispatcher(table));
    EXPECT_EQ(ServiceManager_lastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // A stale or forged variable naming some other descriptor.
    for (const char* value : {"0", "1", "abc", "999"}) {
        // 0 and 1 are the standard descriptors and abc is not a number; each value must be
        // refused.
        setenv("VL_SERVICE_PIPE", value, 1);
        EXPECT_FALSE(ServiceManager_startDispatcher(table)) << value;
        EXPECT_EQ(ServiceManager_lastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) << value;
    }
    // Unset again so later tests in this process do not see the last value.
    unsetenv("VL_SERVICE_PIPE");
    // Outside a running dispatcher, registering a handler fails as if no such service existed.
    EXPECT_EQ(ServiceManager_registerHandler("x", [](uint32_t) {}), nullptr);
    EXPECT_EQ(ServiceManager_lastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, ControlsReachServicesUnderLongRoots) {
    // The socket path exceeds what a Unix socket address holds.
    std::string deep = root + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    std::filesystem::create_directories(deep);
    // The manager is reopened once VL_ROOT names deep; TearDown closes the new one.
    ServiceManager_close(mgr);
    setenv("VL_ROOT", deep.c_str(), 1);
    mgr = ServiceManager_open(nullptr);
    ASSERT_NE(mgr, nullptr);
    ServiceHandle* svc = create("Shop");
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(start(svc, {"run"})) << ServiceManager_lastError();
    ASSERT_EQ(wait_state(svc, SERVICE_RUNNING).currentState, SERVICE_RUNNING);
    ServiceStatus st;
    ASSERT_TRUE(ServiceManager_controlService(svc, SERVICE_CONTROL_STOP, &st)) << ServiceManager_lastError();
    EXPECT_EQ(wait_state(svc, SERVICE_STOPPED).win32ExitCode, 0u);
}

TEST_F(ServiceManagerTest, OnlyThisMachineIsServed) {
    // A remote host name fails with RPC_S_SERVER_UNAVAILABLE, while an empty name, localhost and
    // this machine's own name all open.
    EXPECT_EQ(ServiceManager_open("other-host.example"), nullptr);
    EXPECT_EQ(ServiceManager_lastError(), RPC_S_SERVER_UNAVAILABLE);
    char host[256] = {0};
    // The buffer is zeroed and gethostname gets one byte less, so the name stays terminated even
    // if cut short.
    gethostname(host, sizeof host - 1);
    for (const char* local : {"", "localhost", static_cast<const char*>(host)}) {
        ServiceManager* m = ServiceManager_open(local);
        EXPECT_NE(m, nullptr) << local;
        ServiceManager_close(m);
    }
}

TEST_F(ServiceManagerTest, ToolReportsStatesAndOutcomes) {
    // The tool must exist and be executable, since run would otherwise report only exit code 127.
    ASSERT_EQ(access(vlsc().c_str(), X_OK), 0) << vlsc();
    ServiceHandle* svc = create("Shop");
    ASSERT_NE(svc, nullptr);

    // Exit codes checked below: 0 for success, 1 for a service that does not exist, 2 for bad
    // usage and 3 for a start that fails, whether the service already runs or ends in failure.
    RunResult r = run({vlsc(), "query", "Missing"});
    EXPECT_EQ(r.status, 1) << r.out;
    r = run({vlsc(), "query", "Shop"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "STOPPED\n");

    r = run({vlsc(), "start", "Shop", "run"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("RUNNING"), std::string::npos) << r.out;
    // Names given to the tool also match without regard to case.
    r = run({vlsc(), "query", "shop"});
    EXPECT_EQ(r.out, "RUNNING\n");
    r = run({vlsc(), "list"});
    // list prints name, state and display name separated by tabs.
    EXPECT_EQ(r.out, "Shop\tRUNNING\tDisplay\n");
    r = run({vlsc(), "start", "Shop", "run"});
    EXPECT_EQ(r.status, 3) << r.out;

    r = run({vlsc(), "stop", "Shop"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("STOPPED"), std::string::npos) << r.out;
    r = run({vlsc(), "stop", "Shop"});  // already stopped
    // Stopping a stopped service still exits 0 from the tool, unlike controlService, which refuses
    // it.
    EXPECT_EQ(r.status, 0) << r.out;

    // A start that ends in failure is not a success.
    r = run({vlsc(), "start", "Shop", "fail", "4"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("service-specific exit code 4"), std::string::npos) << r.out;

    // No command, a command missing its name, an unknown command and too many names all exit 2.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{vlsc()}, {vlsc(), "query"}, {vlsc(), "frobnicate", "Shop"}, {vlsc(), "stop", "a", "b"}})
        EXPECT_EQ(run(bad).status, 2) << bad.size();
}

}  // namespace
