#include "cvutil.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <pugixml.hpp>

#include "EventLog.h"
#include "InstallConstants.h"
#include "InstallerSession.h"
#include "Registry.h"
#include "ServiceManager.h"
#include "VLSettings.h"

extern char** environ;

namespace {

const char* const kServiceName = "VL";
const char* const kDisplayName = "Veltra";
const char* const kDescription = "Premier application firewall";
const char* const kDefaultKey = VLINSTALL_REGISTRY_ROOT "\\" VLINSTALL_DEFAULT_INSTANCE;
const int kConsolePort = VLINSTALL_CONSOLE_PORT;
const int kStartWaitSeconds = 60;

enum class Icon { Warning, Error };

// A message box of the installer: its title and text on standard error, and
// the text in the system log.
void message_box(const char* title, Icon icon, const char* format, ...) __attribute__((format(printf, 3, 4)));
void message_box(const char* title, Icon icon, const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fprintf(stderr, "%s: %s\n", title, text);
    EventLog_report("cvutil", icon == Icon::Error ? EVENTLOG_ERROR : EVENTLOG_WARNING, 1, text);
}

// Waits while the service starts; its state after the wait.
ServiceStatus wait_started(ServiceHandle* svc) {
    ServiceStatus st;
    for (int i = 0; i < kStartWaitSeconds * 10; ++i) {
        if (!ServiceManager_queryStatus(svc, &st) || st.currentState != SERVICE_START_PENDING) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return st;
}

int create_service(const char* programPath) {
    ServiceManager* mgr = ServiceManager_open(nullptr);
    if (!mgr) {
        message_box("Create Service Error", Icon::Error, "Unable to open service control manager. Error %d",
                    ServiceManager_lastError());
        return -1;
    }
    ServiceHandle* svc =
        ServiceManager_createService(mgr, kServiceName, kDisplayName, programPath ? programPath : "",
                                     SERVICE_DEMAND_START);
    if (!svc) {
        message_box("Create Service Error", Icon::Error, "Unable to create service. Error %d",
                    ServiceManager_lastError());
        ServiceManager_close(mgr);
        return -1;
    }
    ServiceManager_setDescription(svc, kDescription);
    // Started without arguments, so the engine gets no pass phrase. A start
    // that fails leaves the service in place.
    int err = ServiceManager_startService(svc, 0, nullptr) ? 0 : ServiceManager_lastError();
    if (err == 0) {
        ServiceStatus st = wait_started(svc);
        if (st.currentState == SERVICE_STOPPED) err = st.win32ExitCode ? st.win32ExitCode : ERROR_PROCESS_ABORTED;
    }
    if (err != 0) message_box("Start Service Error", Icon::Error, "Unable to start service. Error %d", err);
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    return 0;
}

// The console's address from the default instance's properties file: its
// listen address (127.0.0.1 when none, as the engine then listens there)
// and port (1111 when none is set).
std::string console_address() {
    std::string host = "127.0.0.1";
    int port = kConsolePort;
    RegKey* key = nullptr;
    char path[260] = "";
    if (Registry_openKey(HKEY_LOCAL_MACHINE, kDefaultKey, KEY_READ, &key) == ERROR_SUCCESS) {
        uint32_t type = 0, size = sizeof path - 1;
        if (Registry_queryValue(key, "properties_file", &type, reinterpret_cast<unsigned char*>(path), &size) !=
            ERROR_SUCCESS)
            path[0] = '\0';
        path[sizeof path - 1] = '\0';
        Registry_closeKey(key);
    }
    pugi::xml_document doc;
    if (path[0] && doc.load_file(path)) {
        const VLSetting* portSetting = VLSetting_get(VLS_REMOTE_ADMIN_LISTEN_PORT);
        const VLSetting* ipSetting = VLSetting_get(VLS_REMOTE_ADMIN_LISTEN_IP);
        for (pugi::xml_node section : doc.document_element().children()) {
            for (pugi::xml_node n : section.children()) {
                std::string text = n.text().get();
                if (text.empty()) continue;
                const VLSetting* s = VLSetting_findElement((std::string(section.name()) + "/" + n.name()).c_str());
                if (s == portSetting) {
                    int p = atoi(text.c_str());
                    if (p >= s->min && p <= s->max) port = p;
                } else if (s == ipSetting) {
                    host = text;
                }
            }
        }
    }
    return "http://" + host + ":" + std::to_string(port) + "/";
}

// Starts a program without waiting for it, its output discarded so that it
// holds nothing of the installer's; true when it could be started.
bool start_detached(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // The browser outlives this process: a grandchild in a session of
        // its own, which nobody has to wait for.
        setsid();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        _exit(rc == 0 ? 0 : 127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A browser command of $BROWSER: its words, "%s" replaced by the address
// (or the address added at the end).
std::vector<std::string> browser_command(const std::string& command, const std::string& address) {
    std::vector<std::string> words;
    bool placed = false;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && command[i] == ' ') ++i;
        size_t e = command.find(' ', i);
        if (e == std::string::npos) e = command.size();
        if (e > i) {
            std::string w = command.substr(i, e - i);
            if (size_t at = w.find("%s"); at != std::string::npos) {
                w.replace(at, 2, address);
                placed = true;
            }
            words.push_back(w);
        }
        i = e;
    }
    if (!words.empty() && !placed) words.push_back(address);
    return words;
}

// Opens the address in the first browser that starts: each command of
// $BROWSER (separated by ":"), else xdg-open where a desktop is running.
bool open_browser(const std::string& address) {
    if (const char* browsers = getenv("BROWSER")) {
        std::string list = browsers;
        size_t b = 0;
        while (b <= list.size()) {
            size_t e = list.find(':', b);
            if (e == std::string::npos) e = list.size();
            std::vector<std::string> cmd = browser_command(list.substr(b, e - b), address);
            if (!cmd.empty() && start_detached(cmd)) return true;
            b = e + 1;
        }
    }
    if (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY")) return start_detached({"xdg-open", address});
    return false;
}

}  // namespace

extern "C" int OpenStuff(InstallerSession* installer) {
    char installDir[260];
    uint32_t size = sizeof installDir;
    unsigned rc = InstallerSession_getProperty(installer, "INSTALLDIR", installDir, &size);
    // The program path must fit the same 260 characters.
    std::string dir = rc == 0 ? std::string(installDir) : std::string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string program = dir + "/bin/vl";
    if (rc != 0 || dir.empty() || program.size() >= sizeof installDir) {
        message_box("Error", Icon::Warning, "Could not get INSTALLDIR");
        return 1;
    }
    if (create_service(program.c_str()) != 0) return 1;
    const std::string address = console_address();
    printf("The administration console: %s\n", address.c_str());
    fflush(stdout);
    if (!open_browser(address)) printf("Open it in a browser on this machine.\n");
    fflush(stdout);
    return 0;
}

extern "C" int CVCreateService(const char* programPath) { return create_service(programPath); }
