/*
 * Runs services for the local host out of one folder each under the state root's services
 * directory; a folder holds a config file, a status file, a run lock, an exit record, an output
 * log and a control socket. The manager side creates, opens, configures, queries, starts,
 * controls, deletes and lists services, and keeps them apart with flocks on the services directory
 * and on each folder. A start takes the run lock, forks a detached waiter that execs the program,
 * and passes it a start record through a pipe named in the environment. The started program calls
 * ServiceManager_startDispatcher, which reads that record, reports readiness, runs the service's
 * main on a thread and answers controls over the Unix socket. Failures return 0 or null and leave
 * an error number in a thread-local value that ServiceManager_lastError reads.
 */
#include "ServiceManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "StateRoot.h"

// The calling process's environment, copied into the started program's environment minus the two
// variables startService sets itself.
extern char** environ;

namespace {

// Names of the files in a service folder.
constexpr const char* CONFIG_FILE = "config";
constexpr const char* STATUS_FILE = "status";
// A running service's processes hold this file's flock exclusively; a free lock is what marks a
// service as not running.
constexpr const char* RUN_LOCK = "run.lock";
// Written by the waiting process once the service process has ended, as "exit N" or "signal N".
constexpr const char* EXIT_FILE = "exit";
constexpr const char* OUTPUT_LOG = "output.log";
constexpr const char* CONTROL_SOCKET = "control.sock";

// The environment variable through which a started program finds the pipe
// that carries its start record.
constexpr const char* PIPE_ENV = "VL_SERVICE_PIPE";
// First field of every start record; read_start_record refuses a record whose first field differs.
constexpr const char* START_MAGIC = "vl-service-start-1";

constexpr int CONNECT_TIMEOUT_MS = 30000;    // start: until the dispatcher connects
constexpr int CONTROL_TIMEOUT_MS = 30000;    // control: until the handler returned
constexpr int EXITING_WAIT_MS = 5000;        // start: a stopped service still exiting
// The record is written with a non-blocking write before the program runs, so the whole record
// must fit in the pipe's buffer; read_start_record also refuses more than this.
constexpr size_t START_RECORD_MAX = 60000;   // fits the pipe without blocking

// Thread-local, so ServiceManager_lastError on one thread sees only that thread's failures.
thread_local int t_lastError = 0;

// Returns 0 so a failing int-returning function can end with "return fail(code)".
int fail(int code) {
    t_lastError = code;
    return 0;
}

template <class T>
T* fail_null(int code) {
    t_lastError = code;
    return nullptr;
}

// System errno to the error numbers callers branch on.
int code_of_errno(int e) {
    switch (e) {
    case 0: return ERROR_IO_DEVICE;
    case ENOENT: case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EAGAIN: case EMFILE: case ENFILE: return ERROR_SERVICE_NO_THREAD;
    default: return ERROR_IO_DEVICE;
    }
}

int fail_errno() { return fail(code_of_errno(errno)); }

// An owned file descriptor.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    // Closes the descriptor held before taking over the other's; the self check keeps x =
    // std::move(x) from closing its own descriptor.
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    bool ok() const { return fd >= 0; }
};

// A flock held for the life of the object.
struct Flock {
    int fd;
    // Retries only while the call is interrupted. flock locks belong to the open file description,
    // so two Flock objects on separately opened descriptors of one folder exclude each other even
    // within one process, which is why callers open a fresh descriptor first.
    explicit Flock(int f, int op) : fd(f) {
        while (flock(fd, op) != 0 && errno == EINTR) {
        }
    }
    // Releases the lock when the object goes out of scope, so every return path in a locked block
    // unlocks.
    ~Flock() { flock(fd, LOCK_UN); }
    Flock(const Flock&) = delete;
    Flock& operator=(const Flock&) = delete;
};

// Creates each prefix ending at a slash, then the whole path; existing directories are accepted.
// Example: "/a/b" first tries "/a" (the search starts past the leading slash), then "/a/b".
// Returns 1 only if the final path is a directory.
int mkdir_p(const std::string& path) {
    std::string part;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty()) continue;
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return 0;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns false for a missing or unreadable file and for contents over 1 MiB; on success out holds
// the whole file.
bool read_file_at(int dirfd, const char* name, std::string* out) {
    Fd f(openat(dirfd, name, O_RDONLY | O_CLOEXEC));
    if (!f.ok()) return false;
    out->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buf, static_cast<size_t>(n));
        if (out->size() > (1u << 20)) return false;
    }
}

// Keeps writing after short writes and retries on EINTR; a zero write or any other error returns
// false with errno set, for example EAGAIN on a full non-blocking pipe.
bool write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Replaces a file atomically: temporary file, fsync, rename.
bool write_file_at(int dirfd, const char* name, const std::string& data) {
    static std::atomic<unsigned> counter{0};
    char tmp[128];
    // The pid and a per-process counter make the temporary name unique across processes and
    // threads, and O_EXCL refuses an existing one; the leading dot keeps it apart from the fixed
    // file names.
    snprintf(tmp, sizeof tmp, ".%s.%d.%u", name, static_cast<int>(getpid()), counter.fetch_add(1));
    Fd f(openat(dirfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!f.ok()) return false;
    // A failed write or fsync removes the temporary file but keeps the first errno, so the
    // caller's fail_errno reports the real cause.
    if (!write_all(f.fd, data.data(), data.size()) || fsync(f.fd) != 0) {
        int e = errno;
        unlinkat(dirfd, tmp, 0);
        errno = e;
        return false;
    }
    f.reset();
    // rename replaces the target in one step, so readers see either the whole old file or the
    // whole new one.
    if (renameat(dirfd, tmp, dirfd, name) != 0) {
        int e = errno;
        unlinkat(dirfd, tmp, 0);
        errno = e;
        return false;
    }
    return true;
}

// Config values are one line each: backslash, CR and LF are escaped.
std::string escape_value(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// A backslash followed by any other character yields that character; a lone backslash at the very
// end is kept as is.
std::string unescape_value(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

// Calls fn(key, value) for every "key=value" line.
template <class F>
void for_each_pair(const std::string& text, F fn) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos) fn(line.substr(0, eq), line.substr(eq + 1));
        pos = end + 1;
    }
}

// Returns 0 for empty, non-numeric or out-of-range text; digits followed by other characters keep
// the digits, so "12x" gives 12.
uint32_t to_u32(const std::string& s) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 10);
    if (errno || end == s.c_str() || v > UINT32_MAX) return 0;
    return static_cast<uint32_t>(v);
}

// The service name is not stored: the folder's name is the name, and queryConfig fills it in from
// the handle.
std::string format_config(const ServiceConfig& c) {
    std::string out;
    out += "display_name=" + escape_value(c.displayName) + "\n";
    out += "description=" + escape_value(c.description) + "\n";
    out += "program=" + escape_value(c.programPath) + "\n";
    out += "service_type=" + std::to_string(c.serviceType) + "\n";
    out += "start_type=" + std::to_string(c.startType) + "\n";
    return out;
}

// Keys missing from the file leave the caller's fields as they were and unknown keys are ignored;
// false only when the file cannot be read.
bool read_config(int dirfd, ServiceConfig* c) {
    std::string text;
    if (!read_file_at(dirfd, CONFIG_FILE, &text)) return false;
    for_each_pair(text, [c](const std::string& k, const std::string& v) {
        if (k == "display_name") c->displayName = unescape_value(v);
        else if (k == "description") c->description = unescape_value(v);
        else if (k == "program") c->programPath = unescape_value(v);
        else if (k == "service_type") c->serviceType = to_u32(v);
        else if (k == "start_type") c->startType = to_u32(v);
    });
    return true;
}

// Eight numbers of at most eleven characters each plus the key text stay well under the 512-byte
// buffer.
std::string format_status(const ServiceStatus& s) {
    char buf[512];
    snprintf(buf, sizeof buf,
             "service_type=%u\nstate=%u\ncontrols_accepted=%u\nexit_code=%u\nservice_exit_code=%u\n"
             "checkpoint=%u\nwait_hint=%u\npid=%d\n",
             s.serviceType, s.currentState, s.controlsAccepted, s.win32ExitCode, s.serviceSpecificExitCode,
             s.checkPoint, s.waitHint, s.processId);
    return buf;
}

ServiceStatus parse_status(const std::string& text) {
    ServiceStatus s;
    for_each_pair(text, [&s](const std::string& k, const std::string& v) {
        if (k == "service_type") s.serviceType = to_u32(v);
        else if (k == "state") s.currentState = to_u32(v);
        else if (k == "controls_accepted") s.controlsAccepted = to_u32(v);
        else if (k == "exit_code") s.win32ExitCode = to_u32(v);
        else if (k == "service_exit_code") s.serviceSpecificExitCode = to_u32(v);
        else if (k == "checkpoint") s.checkPoint = to_u32(v);
        else if (k == "wait_hint") s.waitHint = to_u32(v);
        else if (k == "pid") s.processId = static_cast<int32_t>(to_u32(v));
    });
    // A state outside the range from SERVICE_STOPPED to SERVICE_PAUSED, including one to_u32
    // turned into 0, is read as STOPPED.
    if (s.currentState < SERVICE_STOPPED || s.currentState > SERVICE_PAUSED) s.currentState = SERVICE_STOPPED;
    return s;
}

// 1 when a process holds the run lock, 0 when none does.
int service_alive(int dirfd) {
    Fd f(openat(dirfd, RUN_LOCK, O_RDONLY | O_CLOEXEC));
    if (!f.ok()) return 0;
    // A shared, non-blocking attempt succeeds only when no process holds the lock exclusively; it
    // is released at once so the check leaves nothing held. A missing file or any error other than
    // EWOULDBLOCK counts as not running.
    if (flock(f.fd, LOCK_SH | LOCK_NB) == 0) {
        flock(f.fd, LOCK_UN);
        return 0;
    }
    return errno == EWOULDBLOCK ? 1 : 0;
}

// Exit status the waiting process recorded: the exit code, or 128 + signal.
uint32_t recorded_exit(int dirfd) {
    std::string text;
    if (!read_file_at(dirfd, EXIT_FILE, &text)) return 0;
    unsigned v = 0;
    if (sscanf(text.c_str(), "exit %u", &v) == 1) return v;
    if (sscanf(text.c_str(), "signal %u", &v) == 1) return 128 + v;
    return 0;
}

// The status as callers see it: the last report, corrected for a process
// that ended without reporting STOPPED.
ServiceStatus effective_status(int dirfd) {
    std::string text;
    ServiceStatus s;
    if (read_file_at(dirfd, STATUS_FILE, &text)) s = parse_status(text);
    bool alive = service_alive(dirfd) == 1;
    // Example: a service killed while RUNNING leaves "state=4"-style text behind but no lock
    // holder and an exit record "signal 9", so callers see STOPPED, ERROR_PROCESS_ABORTED and
    // service exit code 137.
    if (!alive && s.currentState != SERVICE_STOPPED) {
        s.currentState = SERVICE_STOPPED;
        s.win32ExitCode = ERROR_PROCESS_ABORTED;
        s.serviceSpecificExitCode = recorded_exit(dirfd);
    }
    // Fields that describe a live process are zeroed whenever the result is STOPPED, whether
    // reported or derived.
    if (s.currentState == SERVICE_STOPPED) {
        s.controlsAccepted = 0;
        s.checkPoint = 0;
        s.waitHint = 0;
        s.processId = 0;
    }
    return s;
}

// Unix socket address of a folder's control socket. Paths longer than
// sun_path are reached through the open folder descriptor.
bool control_address(const std::string& folder, int dirfd, sockaddr_un* addr) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::string path = folder + "/" + CONTROL_SOCKET;
    // The /proc/self/fd form resolves through dirfd in the process that binds or connects, so it
    // works only while that descriptor stays open; if even that path does not fit, the call fails.
    if (path.size() >= sizeof addr->sun_path)
        path = "/proc/self/fd/" + std::to_string(dirfd) + "/" + CONTROL_SOCKET;
    if (path.size() >= sizeof addr->sun_path) return false;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Letter case is ignored, matching the case-blind lookup of find_service.
bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Moves an fd out of the standard range so the child's dup2 onto 0-2 cannot
// clobber it.
int above_stdio(int fd) {
    // A descriptor numbered 0 to 2, possible when the caller runs with its standard descriptors
    // closed, is duplicated to the lowest free number of 3 or more with close-on-exec and the
    // original is closed; if duplication fails the result is -1.
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Async-signal-safe helpers for the forked children.
void child_close_from(int first, int keep, int limit) {
    // A keep below first, including -1, means nothing is spared. Example: first 0 and keep 5
    // closes 0 to 4, then 6 upward. If close_range fails, the loop closes each number below limit
    // one at a time.
    if (keep < first) {
        if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    } else {
        bool ok = true;
        if (keep > first && close_range(static_cast<unsigned>(first), static_cast<unsigned>(keep - 1), 0) != 0)
            ok = false;
        if (ok && close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0) return;
    }
    for (int fd = first; fd < limit; ++fd)
        if (fd != keep) close(fd);
}

void child_cloexec_from(int first, int limit) {
    // Marks descriptors close-on-exec instead of closing them, because the service process still
    // needs some of them before execve and must be able to report an execve failure.
    if (close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = first; fd < limit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// An inherited signal mask and ignored signals survive execve, so the caller's blocked or ignored
// signals would otherwise carry into the service.
void child_default_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
}

// "exit N\n" or "signal N\n" without stdio.
size_t child_format_exit(char* buf, int status) {
    // buf needs room for the word, up to ten digits and the newline, 18 bytes at most. Example: a
    // child that called exit(3) gives "exit 3\n" and a length of 7.
    const char* word = WIFSIGNALED(status) ? "signal " : "exit ";
    unsigned v = WIFSIGNALED(status) ? static_cast<unsigned>(WTERMSIG(status))
                                     : static_cast<unsigned>(WEXITSTATUS(status));
    size_t n = 0;
    while (*word) buf[n++] = *word++;
    char digits[12];
    size_t d = 0;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (d) buf[n++] = digits[--d];
    buf[n++] = '\n';
    return n;
}

}  // namespace

// Manager handle; servicesFd stays open for the life of the handle and is the base of every *at
// call on service folders.
struct ServiceManager {
    std::string root;
    std::string servicesDir;
    Fd servicesFd;
};

// Service handle; dirFd is opened when the handle is made and keeps referring to that folder, so a
// later removal of the folder is detected through it.
struct ServiceHandle {
    std::string root;
    std::string servicesDir;
    std::string name;    // the folder's name
    std::string folder;  // absolute path
    Fd dirFd;
};

namespace {

// A fresh descriptor of the service's folder (its own flock), or -1 with the
// error set: a folder removed since the handle was opened is a deleted service.
Fd service_dir(ServiceHandle* svc) {
    // Opening "." through the handle's descriptor gives a new open file description, so its flock
    // excludes locks taken through other descriptors.
    Fd f(openat(svc->dirFd.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f.ok()) {
        fail_errno();
        return f;
    }
    struct stat st;
    // A removed directory reports a link count of 0.
    if (fstat(f.fd, &st) != 0 || st.st_nlink == 0) {
        fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        return Fd();
    }
    return f;
}

// A folder counts as a service only when it holds a regular config file; a folder without one is
// left from an interrupted create or delete.
bool has_config(int servicesFd, const char* name) {
    struct stat st;
    std::string path = std::string(name) + "/" + CONFIG_FILE;
    return fstatat(servicesFd, path.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

// The folder name of a service, letter case ignored, or "".
std::string find_service(int servicesFd, const char* name) {
    // An exact match is tried first, so with both "svc" and "Svc" present the exact spelling wins;
    // otherwise the first case-blind match in directory order is returned.
    if (has_config(servicesFd, name)) return name;
    // closedir closes the descriptor fdopendir took over, so a separate one is opened to keep
    // servicesFd open.
    int dup_fd = openat(servicesFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup_fd < 0) return "";
    DIR* d = fdopendir(dup_fd);
    if (!d) {
        close(dup_fd);
        return "";
    }
    rewinddir(d);
    std::string found;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name) == 0 && ServiceManager_validName(e->d_name) &&
            has_config(servicesFd, e->d_name)) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

ServiceHandle* make_handle(ServiceManager* mgr, const std::string& name) {
    // The folder is opened by name again, so the handle refers to the folder as it exists now.
    Fd dir(openat(mgr->servicesFd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) {
        fail_errno();
        return nullptr;
    }
    auto* svc = new (std::nothrow) ServiceHandle();
    if (!svc) return fail_null<ServiceHandle>(ERROR_NOT_ENOUGH_MEMORY);
    svc->root = mgr->root;
    svc->servicesDir = mgr->servicesDir;
    svc->name = name;
    svc->folder = mgr->servicesDir + "/" + name;
    svc->dirFd = std::move(dir);
    return svc;
}

// Empties and removes a service folder.
bool remove_folder(int servicesFd, int dirfd, const std::string& name) {
    int dup_fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup_fd < 0) return false;
    DIR* d = fdopendir(dup_fd);
    if (!d) {
        close(dup_fd);
        return false;
    }
    rewinddir(d);
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        unlinkat(dirfd, e->d_name, 0);
    }
    closedir(d);
    return unlinkat(servicesFd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool is_local_machine(const char* machine) {
    // Null, empty, "." and "localhost" always mean this host.
    if (!machine || !*machine || strcmp(machine, ".") == 0 || strcasecmp(machine, "localhost") == 0) return true;
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) != 0) return false;
    if (strcasecmp(machine, host) == 0) return true;
    // A short name matches this host's full name too.
    const char* dot = strchr(host, '.');
    // Example: with host name "h1.lan", "h1" and "H1.LAN" match but "h1.la" does not.
    return dot && strlen(machine) == static_cast<size_t>(dot - host) &&
           strncasecmp(machine, host, dot - host) == 0;
}

}  // namespace

// --- Manager side -----------------------------------------------------------

int ServiceManager_validName(const char* name) {
    // Accepts 1 to SERVICE_NAME_MAX characters from letters, digits, '_', '.' and '-'; no slash is
    // allowed, and "." and ".." are refused, so a name always stays one folder inside the services
    // directory.
    if (!name) return 0;
    size_t n = strlen(name);
    if (n == 0 || n > SERVICE_NAME_MAX) return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-'))
            return 0;
    }
    return 1;
}

ServiceManager* ServiceManager_open(const char* machine) {
    // Any other machine name fails with RPC_S_SERVER_UNAVAILABLE before anything is allocated.
    if (!is_local_machine(machine)) return fail_null<ServiceManager>(RPC_S_SERVER_UNAVAILABLE);
    auto* mgr = new (std::nothrow) ServiceManager();
    if (!mgr) return fail_null<ServiceManager>(ERROR_NOT_ENOUGH_MEMORY);
    mgr->root = StateRoot_path();
    mgr->servicesDir = mgr->root + "/services";
    // The services directory is created on first use, including missing parents of the state root.
    if (!mkdir_p(mgr->servicesDir)) {
        fail_errno();
        delete mgr;
        return nullptr;
    }
    mgr->servicesFd = Fd(open(mgr->servicesDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!mgr->servicesFd.ok()) {
        fail_errno();
        delete mgr;
        return nullptr;
    }
    return mgr;
}

// Deleting the handle closes servicesFd; open service handles keep their own descriptors and stay
// usable.
void ServiceManager_close(ServiceManager* mgr) { delete mgr; }

ServiceHandle* ServiceManager_createService(ServiceManager* mgr, const char* name, const char* displayName,
                                            const char* programPath, uint32_t startType) {
    if (!mgr) return fail_null<ServiceHandle>(ERROR_INVALID_HANDLE);
    if (!ServiceManager_validName(name)) return fail_null<ServiceHandle>(ERROR_INVALID_NAME);
    // The program must be an absolute path: it is run with execve, without a PATH search, after
    // changing into the service's folder.
    if (!programPath || programPath[0] != '/') return fail_null<ServiceHandle>(ERROR_INVALID_PARAMETER);
    if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED)
        return fail_null<ServiceHandle>(ERROR_INVALID_PARAMETER);

    // A descriptor of its own: flocks on a shared one would not keep this
    // process's threads apart.
    Fd services(openat(mgr->servicesFd.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!services.ok()) {
        fail_errno();
        return nullptr;
    }
    // The exclusive lock on the services directory orders this create against opens, lists,
    // deletes and other creates.
    Flock all(services.fd, LOCK_EX);
    // The lookup ignores letter case, so "Foo" is refused when "foo" exists.
    if (!find_service(mgr->servicesFd.fd, name).empty()) return fail_null<ServiceHandle>(ERROR_SERVICE_EXISTS);
    if (mkdirat(mgr->servicesFd.fd, name, 0755) != 0) {
        if (errno != EEXIST) {
            fail_errno();
            return nullptr;
        }
        // A folder left without its configuration by an interrupted create
        // or delete: take it over.
    }
    Fd dir(openat(mgr->servicesFd.fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ServiceConfig config;
    config.displayName = displayName && *displayName ? displayName : name;
    config.programPath = programPath;
    config.startType = startType;
    bool ok = dir.ok();
    if (ok) {
        // run.lock is created now so status checks and starts always find it; this descriptor
        // closes at the end of the block.
        Fd lock(openat(dir.fd, RUN_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        // The status is written before the config, and a folder becomes a listed service only when
        // its config appears, so a half-made folder is never seen as a service.
        ok = lock.ok() && write_file_at(dir.fd, STATUS_FILE, format_status(ServiceStatus())) &&
             write_file_at(dir.fd, CONFIG_FILE, format_config(config));
    }
    if (!ok) {
        int e = errno;
        // On failure the folder is emptied and removed, and errno is restored so the reported
        // error is the first one.
        if (dir.ok()) remove_folder(mgr->servicesFd.fd, dir.fd, name);
        errno = e;
        fail_errno();
        return nullptr;
    }
    return make_handle(mgr, name);
}

ServiceHandle* ServiceManager_openService(ServiceManager* mgr, const char* name) {
    if (!mgr) return fail_null<ServiceHandle>(ERROR_INVALID_HANDLE);
    if (!ServiceManager_validName(name)) return fail_null<ServiceHandle>(ERROR_INVALID_NAME);
    // A descriptor of its own: flocks on a shared one would not keep this
    // process's threads apart.
    Fd services(openat(mgr->servicesFd.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!services.ok()) {
        fail_errno();
        return nullptr;
    }
    // A shared lock lets lookups run together while keeping creates and deletes out; the handle
    // uses the folder's actual spelling.
    Flock all(services.fd, LOCK_SH);
    std::string folder = find_service(mgr->servicesFd.fd, name);
    if (folder.empty()) return fail_null<ServiceHandle>(ERROR_SERVICE_DOES_NOT_EXIST);
    return make_handle(mgr, folder);
}

void ServiceManager_closeService(ServiceHandle* svc) { delete svc; }

// The exclusive folder lock covers the whole read-modify-write, so two setters never lose each
// other's change; a null description clears it.
int ServiceManager_setDescription(ServiceHandle* svc, const char* description) {
    if (!svc) return fail(ERROR_INVALID_HANDLE);
    Fd dir = service_dir(svc);
    if (!dir.ok()) return 0;
    Flock lock(dir.fd, LOCK_EX);
    ServiceConfig config;
    if (!read_config(dir.fd, &config)) return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    config.description = description ? description : "";
    if (!write_file_at(dir.fd, CONFIG_FILE, format_config(config))) return fail_errno();
    return 1;
}

// The start type is checked before any file is touched.
int ServiceManager_setStartType(ServiceHandle* svc, uint32_t startType) {
    if (!svc) return fail(ERROR_INVALID_HANDLE);
    if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) return fail(ERROR_INVALID_PARAMETER);
    Fd dir = service_dir(svc);
    if (!dir.ok()) return 0;
    Flock lock(dir.fd, LOCK_EX);
    ServiceConfig config;
    if (!read_config(dir.fd, &config)) return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    config.startType = startType;
    if (!write_file_at(dir.fd, CONFIG_FILE, format_config(config))) return fail_errno();
    return 1;
}

// Builds the path only; the file exists once the service has been started. A null handle gives an
// empty string.
std::string ServiceManager_outputLog(ServiceHandle* svc) { return svc ? svc->folder + "/" + OUTPUT_LOG : std::string(); }

// The name comes from the handle because the config file does not store it; *config is left as it
// was on any failure.
int ServiceManager_queryConfig(ServiceHandle* svc, ServiceConfig* config) {
    if (!svc) return fail(ERROR_INVALID_HANDLE);
    if (!config) return fail(ERROR_INVALID_PARAMETER);
    Fd dir = service_dir(svc);
    if (!dir.ok()) return 0;
    Flock lock(dir.fd, LOCK_SH);
    ServiceConfig c;
    if (!read_config(dir.fd, &c)) return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    c.name = svc->name;
    *config = c;
    return 1;
}

int ServiceManager_queryStatus(ServiceHandle* svc, ServiceStatus* status) {
    if (!svc) return fail(ERROR_INVALID_HANDLE);
    if (!status) return fail(ERROR_INVALID_PARAMETER);
    Fd dir = service_dir(svc);
    if (!dir.ok()) return 0;
    Flock lock(dir.fd, LOCK_SH);
    *status = effective_status(dir.fd);
    return 1;
}

namespace {

// Takes the run lock for a start. A service that reported STOPPED may still
// be on its way out and is waited for a little; any other holder means the
// service runs. Returns 0 or an error number.
int take_run_lock(int dirfd, int runFd) {
    // Holds the lock on runFd's open file description on success; processes forked later inherit
    // that description and with it the lock. Example: a service that reported STOPPED but spends a
    // second cleaning up is retried every 20 ms and started once it ends, while one still RUNNING
    // fails at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXITING_WAIT_MS);
    while (flock(runFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return code_of_errno(errno);
        std::string text;
        ServiceStatus last;
        if (read_file_at(dirfd, STATUS_FILE, &text)) last = parse_status(text);
        if (last.currentState != SERVICE_STOPPED || std::chrono::steady_clock::now() >= deadline)
            return ERROR_SERVICE_ALREADY_RUNNING;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// What the forked children need, prepared before fork: after it they may
// only make async-signal-safe calls.
struct Launch {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* folder;
    const char* exitPath;
    int runFd, argsFd, readyFd, nullFd, outFd;
    int fdLimit;
};

// The service process: standard descriptors, a clean signal state, only the
// three inherited descriptors it is told about, then the program.
[[noreturn]] void exec_service(const Launch& l) {
    // Signals are reset first, then standard input becomes /dev/null and output and errors go to
    // the log; this needs the source descriptors at 3 or above, which above_stdio ensures.
    child_default_signals();
    dup2(l.nullFd, 0);
    dup2(l.outFd, 1);
    dup2(l.outFd, 2);
    // Everything from 3 upward is marked close-on-exec, then the flag is cleared on exactly the
    // run lock, the record pipe and the ready socket, so those three reach the program.
    child_cloexec_from(3, l.fdLimit);
    fcntl(l.argsFd, F_SETFD, 0);
    fcntl(l.readyFd, F_SETFD, 0);
    fcntl(l.runFd, F_SETFD, 0);
    // The program runs with the service folder as its working directory. If chdir or execve fails,
    // 'E' and the errno go back over the ready socket; wait_connected turns ENOEXEC, for example,
    // into ERROR_BAD_EXE_FORMAT.
    if (chdir(l.folder) == 0) execve(l.program, l.argv, l.envp);
    int e = errno;
    char report[1 + sizeof e];
    report[0] = 'E';
    memcpy(report + 1, &e, sizeof e);
    ssize_t w = send(l.readyFd, report, sizeof report, MSG_NOSIGNAL);
    (void)w;
    _exit(127);
}

// Runs the service in a new session, detached from the caller, with a
// waiter that records how it ended. Returns 0 or an error number.
int launch_detached(const Launch& l) {
    // The first child starts a new session, forks the waiter and exits, so this process reaps it
    // at once and the waiter is not its child.
    pid_t first = fork();
    if (first < 0) return code_of_errno(errno);
    if (first == 0) {
        setsid();
        pid_t waiter = fork();
        // The first child's exit status tells the starter only whether the waiter was forked; a
        // failed fork of the service process in the waiter shows up later as the ready socket
        // closing, which wait_connected reports as ERROR_PROCESS_ABORTED.
        if (waiter != 0) _exit(waiter < 0 ? 1 : 0);
        pid_t service = fork();
        if (service < 0) _exit(1);
        if (service == 0) exec_service(l);
        // The waiter keeps the run lock until it has recorded how the
        // service ended, so a free lock always comes with that record.
        child_close_from(0, l.runFd, l.fdLimit);
        int status = 0;
        while (waitpid(service, &status, 0) < 0 && errno == EINTR) {
        }
        char line[32];
        size_t n = child_format_exit(line, status);
        // An absolute path is used because the waiter has closed its folder descriptors and never
        // changed directory.
        int f = open(l.exitPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (f >= 0) {
            ssize_t w = write(f, line, n);
            (void)w;
            close(f);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // A non-zero result means the first fork failed or the first child did not exit with 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ERROR_SERVICE_NO_THREAD;
}

// Waits until the started program connects its dispatcher ('R'), reports
// that it could not be run ('E' and an errno), or ends.
int wait_connected(int readyFd) {
    // Bytes are collected across reads: 'R' alone means connected, while 'E' needs four more bytes
    // for the errno. End of file without either, or eight bytes of neither, means the program
    // ended or sent something else.
    char reply[8];
    size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        pollfd p{readyFd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail_errno();
        // A poll timeout loops back, where the expired deadline returns
        // ERROR_SERVICE_REQUEST_TIMEOUT.
        if (r == 0) continue;
        ssize_t n = read(readyFd, reply + got, sizeof reply - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (reply[0] == 'R') return 1;
        if (reply[0] == 'E' && got >= 1 + sizeof(int)) {
            int e;
            memcpy(&e, reply + 1, sizeof e);
            return fail(code_of_errno(e));
        }
        if (got == sizeof reply) break;
    }
    return fail(ERROR_PROCESS_ABORTED);
}

}  // namespace

int ServiceManager_startService(ServiceHandle* svc, int argc, const char* const* argv) {
    if (!svc) return fail(ERROR_INVALID_HANDLE);
    // argc must not be negative and every one of the argc strings must be present.
    if (argc < 0 || (argc > 0 && !argv)) return fail(ERROR_INVALID_PARAMETER);
    for (int i = 0; i < argc; ++i)
        if (!argv[i]) return fail(ERROR_INVALID_PARAMETER);
    Fd dir = service_dir(svc);
    if (!dir.ok()) return 0;

    Fd readyRead;
    {
        // The exclusive folder lock keeps config readers and setters out while the start record
        // and the START_PENDING status are prepared.
        Flock lock(dir.fd, LOCK_EX);
        ServiceConfig config;
        if (!read_config(dir.fd, &config)) return fail(ERROR_SERVICE_DOES_NOT_EXIST);

        // The run lock taken here passes to the started process and stays
        // held until it (and the process waiting for it) ends.
        Fd run(above_stdio(openat(dir.fd, RUN_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644)));
        if (!run.ok()) return fail_errno();
        if (int err = take_run_lock(dir.fd, run.fd)) return fail(err);

        int argsPipe[2];
        if (pipe2(argsPipe, O_CLOEXEC) != 0) return fail_errno();
        Fd argsRead(above_stdio(argsPipe[0])), argsWrite(above_stdio(argsPipe[1]));
        // The ready channel is a socket so neither side can die of SIGPIPE.
        int readyPair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, readyPair) != 0) return fail_errno();
        readyRead = Fd(above_stdio(readyPair[0]));
        Fd readyWrite(above_stdio(readyPair[1]));
        Fd devnull(above_stdio(open("/dev/null", O_RDONLY | O_CLOEXEC)));
        // The service's output and errors are appended to the log, which is kept across starts.
        Fd output(above_stdio(openat(dir.fd, OUTPUT_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)));
        if (!argsRead.ok() || !argsWrite.ok() || !readyRead.ok() || !readyWrite.ok() || !devnull.ok() ||
            !output.ok())
            return fail_errno();

        // The start record: magic, folder, run-lock fd, ready fd, service
        // name, then the caller's arguments, each NUL-terminated.
        std::string record;
        // The dispatcher reads the folder from field 1, the run-lock and ready descriptor numbers
        // from fields 2 and 3, and the name and arguments from field 4 on; the numbers stay valid
        // because execve keeps descriptor numbers.
        for (const std::string& field : {std::string(START_MAGIC), svc->folder, std::to_string(run.fd),
                                          std::to_string(readyWrite.fd), svc->name}) {
            record += field;
            record += '\0';
        }
        for (int i = 0; i < argc; ++i) {
            record += argv[i];
            record += '\0';
        }
        // Example: arguments adding up past 60000 bytes with the other fields fail with
        // ERROR_INVALID_PARAMETER before any process is made.
        if (record.size() > START_RECORD_MAX) return fail(ERROR_INVALID_PARAMETER);
        // Non-blocking, so a record that would not fit in the pipe fails at once instead of
        // waiting for a reader that does not exist yet.
        fcntl(argsWrite.fd, F_SETFL, O_NONBLOCK);
        if (!write_all(argsWrite.fd, record.data(), record.size())) return fail(ERROR_INVALID_PARAMETER);
        // The write end is closed before forking, so no forked process ever holds it and the
        // service's read reaches end of file right after the record.
        argsWrite.reset();

        std::vector<std::string> envText;
        for (char** e = environ; e && *e; ++e) {
            // The caller's own VL_ROOT and any variable whose name begins with the pipe variable's
            // name are dropped, so each appears once with this start's value.
            if (strncmp(*e, "VL_ROOT=", 8) == 0 || strncmp(*e, PIPE_ENV, strlen(PIPE_ENV)) == 0) continue;
            envText.emplace_back(*e);
        }
        envText.push_back("VL_ROOT=" + svc->root);
        envText.push_back(std::string(PIPE_ENV) + "=" + std::to_string(argsRead.fd));
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = config.programPath;
        // The program gets only its own path as an argument; the caller's arguments travel in the
        // start record.
        char* childArgv[] = {program.data(), nullptr};
        std::string exitPath = svc->folder + "/" + EXIT_FILE;
        long openMax = sysconf(_SC_OPEN_MAX);
        Launch launch{program.c_str(), childArgv, envp.data(), svc->folder.c_str(), exitPath.c_str(),
                      run.fd, argsRead.fd, readyWrite.fd, devnull.fd, output.fd,
                      openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536};

        ServiceStatus starting;
        starting.currentState = SERVICE_START_PENDING;
        starting.waitHint = CONNECT_TIMEOUT_MS;
        // START_PENDING is written before the launch so status queries during the start see it,
        // and the old exit record is removed so it cannot be read as this run's end.
        if (!write_file_at(dir.fd, STATUS_FILE, format_status(starting))) return fail_errno();
        unlinkat(dir.fd, EXIT_FILE, 0);
        if (int err = launch_detached(launch)) {
            // On a failed launch the status goes back to the default; the run lock is released
            // when the run descriptor closes at the end of the block.
            write_file_at(dir.fd, STATUS_FILE, format_status(ServiceStatus()));
            return fail(err);
        }
    }
    // Wait without the folder lock, so the service can be queried meanwhile.
    return wait_connected(readyRead.fd);
}

int ServiceManager_controlService(ServiceHandle* svc, uint32_t control, ServiceStatus* status) {
    if (!svc) return fail(ERROR_INVALID_HANDLE);
    // Shutdown is not accepted from the manager side.
    if (control == SERVICE_CONTROL_SHUTDOWN) return fail(ERROR_INVALID_PARAMETER);
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE)
        return fail(control >= 1 && control <= 255 ? ERROR_INVALID_SERVICE_CONTROL : ERROR_INVALID_PARAMETER);
    Fd dir = service_dir(svc);
    if (!dir.ok()) return 0;

    ServiceStatus now;
    {
        // The lock is held only for the read, so the folder is not locked while the service
        // handles the control.
        Flock lock(dir.fd, LOCK_SH);
        now = effective_status(dir.fd);
    }
    if (now.currentState == SERVICE_STOPPED) return fail(ERROR_SERVICE_NOT_ACTIVE);
    if (control == SERVICE_CONTROL_STOP && now.currentState == SERVICE_STOP_PENDING)
        return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

    sockaddr_un addr;
    if (!control_address(svc->folder, dir.fd, &addr)) return fail(ERROR_FILENAME_EXCED_RANGE);
    Fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.ok()) return fail_errno();
    // Send and receive each time out after 30 seconds, so a handler that never returns ends in a
    // timeout error.
    timeval tv{CONTROL_TIMEOUT_MS / 1000, 0};
    setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        if (e == EACCES || e == EPERM) return fail(ERROR_ACCESS_DENIED);
        // No dispatcher listening: still starting, or just ended.
        Flock lock(dir.fd, LOCK_SH);
        // A failed connect means no dispatcher is listening: the status is read again to tell a
        // service that has ended from one still starting.
        return fail(effective_status(dir.fd).currentState == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                                             : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    // The control goes as four bytes in this host's byte order, matching serve_control on the same
    // host.
    if (send(sock.fd, &control, sizeof control, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof control))
        return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    uint32_t result = 0;
    size_t got = 0;
    while (got < sizeof result) {
        ssize_t n = recv(sock.fd, reinterpret_cast<char*>(&result) + got, sizeof result - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        got += static_cast<size_t>(n);
    }
    // A non-zero reply is the dispatcher's error number and becomes this thread's last error.
    if (result != 0) return fail(static_cast<int>(result));
    // The status is read after the reply, and the dispatcher replies only after the handler
    // returned, so any status the handler set is included.
    if (status) {
        Flock lock(dir.fd, LOCK_SH);
        *status = effective_status(dir.fd);
    }
    return 1;
}

int ServiceManager_deleteService(ServiceHandle* svc) {
    if (!svc) return fail(ERROR_INVALID_HANDLE);
    // The services directory is opened by path here, then locked exclusively before the folder,
    // the same order createService follows.
    Fd services(open(svc->servicesDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!services.ok()) return fail_errno();
    Flock all(services.fd, LOCK_EX);
    Fd dir = service_dir(svc);
    if (!dir.ok()) return 0;
    Flock lock(dir.fd, LOCK_EX);
    // A running service cannot be deleted; its processes hold the run lock.
    if (service_alive(dir.fd)) return fail(ERROR_SERVICE_ALREADY_RUNNING);
    if (!remove_folder(services.fd, dir.fd, svc->name)) return fail_errno();
    return 1;
}

// Only valid names with a config file are listed, sorted by byte value, so leftover folders never
// appear.
int ServiceManager_list(ServiceManager* mgr, std::vector<std::string>* names) {
    if (!mgr) return fail(ERROR_INVALID_HANDLE);
    if (!names) return fail(ERROR_INVALID_PARAMETER);
    // A descriptor of its own: flocks on a shared one would not keep this
    // process's threads apart.
    Fd services(openat(mgr->servicesFd.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!services.ok()) return fail_errno();
    Flock all(services.fd, LOCK_SH);
    int dup_fd = openat(mgr->servicesFd.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup_fd < 0) return fail_errno();
    DIR* d = fdopendir(dup_fd);
    if (!d) {
        close(dup_fd);
        return fail_errno();
    }
    rewinddir(d);
    names->clear();
    while (dirent* e = readdir(d))
        if (ServiceManager_validName(e->d_name) && has_config(mgr->servicesFd.fd, e->d_name))
            names->push_back(e->d_name);
    closedir(d);
    std::sort(names->begin(), names->end());
    return 1;
}

// Reads only the calling thread's last failure; successful calls do not reset it.
int ServiceManager_lastError() { return t_lastError; }

// Numbers without their own text fall back to the GNU form of strerror_r, which returns a pointer
// to the message that may or may not be buf.
std::string ServiceManager_errorText(int code) {
    switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_INVALID_NAME: return "The service name is not valid.";
    case ERROR_BAD_EXE_FORMAT: return "The program is not a valid executable.";
    case ERROR_FILENAME_EXCED_RANGE: return "The file name is too long.";
    case ERROR_INVALID_SERVICE_CONTROL: return "The requested control is not valid for this service.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_NO_THREAD: return "A thread could not be created for the service.";
    case ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
        return "The service process could not connect to the service controller.";
    case ERROR_SERVICE_SPECIFIC_ERROR: return "The service has returned a service-specific error code.";
    case ERROR_PROCESS_ABORTED: return "The process terminated unexpectedly.";
    case ERROR_SERVICE_MARKED_FOR_DELETE: return "The specified service has been marked for deletion.";
    case ERROR_SERVICE_EXISTS: return "The specified service already exists.";
    case ERROR_IO_DEVICE: return "The request could not be performed because of an I/O device error.";
    case RPC_S_SERVER_UNAVAILABLE: return "The RPC server is unavailable.";
    default: {
        char buf[256];
        buf[0] = '\0';
        const char* text = strerror_r(code, buf, sizeof buf);
        return text ? text : "";
    }
    }
}

// Numbers outside the known states give "UNKNOWN".
const char* ServiceManager_stateName(uint32_t state) {
    switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
    }
}

// --- Service side -----------------------------------------------------------

namespace {

// The one dispatcher of a service process. Heap-allocated and reached through
// an atomic pointer: a service may end the process with exit() from its own
// thread while the dispatcher still polls, so it must not be a static object
// with a destructor.
struct Dispatcher {
    // mu guards status and handler, which the service's threads and the dispatcher loop both use.
    std::mutex mu;
    std::string name;
    std::string folder;
    int dirFd = -1;
    // dirFd and listenFd are borrowed: the descriptors belong to Fd objects in
    // ServiceManager_startDispatcher's frame.
    int listenFd = -1;
    // A pipe whose read end the dispatcher loop polls; a byte written to it ends the current poll
    // early.
    int wake[2] = {-1, -1};
    ServiceStatus status;
    ServiceControlHandler handler = nullptr;
    // stopped is set once the service reports STOPPED and mainReturned once its main function
    // returns; either ends the dispatcher loop.
    std::atomic<bool> stopped{false};
    std::atomic<bool> mainReturned{false};
};

// Null whenever no dispatcher runs in this process; set before the service's main starts and
// cleared just before startDispatcher returns.
std::atomic<Dispatcher*> g_dispatcher{nullptr};

void wake_dispatcher(Dispatcher* d) {
    char c = 1;
    // A lost byte only delays the loop, which still rechecks its flags after at most one second.
    ssize_t w = write(d->wake[1], &c, 1);
    (void)w;
}

// Callers hold mu, except for the first write, made before any other thread runs; the process id
// is stamped so manager-side status shows it.
bool write_status_locked(Dispatcher* d) {
    ServiceStatus s = d->status;
    s.processId = static_cast<int32_t>(getpid());
    return write_file_at(d->dirFd, STATUS_FILE, format_status(s));
}

// Reads the start record from the inherited pipe, or fails.
bool read_start_record(std::vector<std::string>* fields) {
    const char* env = getenv(PIPE_ENV);
    if (!env || !*env) return false;
    char* end = nullptr;
    long fd = strtol(env, &end, 10);
    // The variable is removed at once so programs the service itself starts do not inherit it.
    unsetenv(PIPE_ENV);
    // The number must be a whole decimal of 3 or above and name a FIFO, so a stray or malformed
    // value fails before anything is read.
    if (*end != '\0' || fd < 3 || fd > INT_MAX) return false;
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    Fd pipeFd(static_cast<int>(fd));
    fcntl(pipeFd.fd, F_SETFD, FD_CLOEXEC);
    std::string data;
    char buf[4096];
    for (;;) {
        pollfd p{pipeFd.fd, POLLIN, 0};
        // Each wait for more data is limited to five seconds; the record is complete when the
        // writer's end is closed and read returns 0.
        int r = poll(&p, 1, 5000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = read(pipeFd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > START_RECORD_MAX) return false;
    }
    fields->clear();
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nul = data.find('\0', pos);
        // Every field must end in a NUL; trailing bytes without one make the record invalid.
        if (nul == std::string::npos) return false;
        fields->push_back(data.substr(pos, nul - pos));
        pos = nul + 1;
    }
    // At least five fields are needed: magic, folder, two descriptor numbers and the name.
    return fields->size() >= 5 && (*fields)[0] == START_MAGIC;
}

int fd_field(const std::string& s) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v < 0 || v > INT_MAX) return -1;
    // The number is accepted only if it names a descriptor open in this process.
    return fcntl(static_cast<int>(v), F_GETFD) >= 0 ? static_cast<int>(v) : -1;
}

// What a control asks of the service in its current state: 0 to deliver it.
uint32_t control_verdict(Dispatcher* d, uint32_t control, ServiceControlHandler* handler) {
    // The handler is copied under the lock so it can be called after the lock is released.
    std::lock_guard<std::mutex> guard(d->mu);
    *handler = d->handler;
    uint32_t state = d->status.currentState;
    if (state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    switch (control) {
    case SERVICE_CONTROL_INTERROGATE:
        break;
    case SERVICE_CONTROL_STOP:
        // Example: a RUNNING service whose controlsAccepted lacks SERVICE_ACCEPT_STOP gets
        // ERROR_SERVICE_CANNOT_ACCEPT_CTRL for STOP, and so does one already STOP_PENDING.
        if (state == SERVICE_STOP_PENDING || !(d->status.controlsAccepted & SERVICE_ACCEPT_STOP))
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        return ERROR_INVALID_PARAMETER;
    default:
        return control <= 255 ? ERROR_INVALID_SERVICE_CONTROL : ERROR_INVALID_PARAMETER;
    }
    // Until the service registers a handler, every allowed control is refused with
    // ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
    return *handler ? 0 : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
}

void serve_control(Dispatcher* d) {
    Fd conn(accept4(d->listenFd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.ok()) return;
    // Each connection carries one four-byte control and one four-byte reply, with five-second
    // timeouts so a stalled client cannot hold up the loop.
    timeval tv{5, 0};
    setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    uint32_t control = 0;
    size_t got = 0;
    while (got < sizeof control) {
        ssize_t n = recv(conn.fd, reinterpret_cast<char*>(&control) + got, sizeof control - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        got += static_cast<size_t>(n);
    }
    uint32_t result;
    ServiceControlHandler handler = nullptr;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only root or a process with this process's effective user id may send controls.
    if (getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != 0 && cred.uid != geteuid()))
        result = ERROR_ACCESS_DENIED;
    else
        result = control_verdict(d, control, &handler);
    // The handler runs on the dispatcher thread without mu held, so it can call
    // ServiceManager_setStatus; the reply goes only after it returns.
    if (result == 0) handler(control);
    send(conn.fd, &result, sizeof result, MSG_NOSIGNAL);
}

}  // namespace

int ServiceManager_startDispatcher(const ServiceTableEntry* table) {
    if (!table || !table[0].main) return fail(ERROR_INVALID_PARAMETER);
    // One dispatcher per process at a time.
    if (g_dispatcher.load()) return fail(ERROR_SERVICE_ALREADY_RUNNING);
    std::vector<std::string> fields;
    if (!read_start_record(&fields)) return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    int runFd = fd_field(fields[2]);
    int readyFd = fd_field(fields[3]);
    if (runFd < 0 || readyFd < 0) return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // Keep the run lock for the life of the process, but not in its children.
    fcntl(runFd, F_SETFD, FD_CLOEXEC);
    Fd ready(readyFd);
    fcntl(ready.fd, F_SETFD, FD_CLOEXEC);

    auto* d = new (std::nothrow) Dispatcher();
    if (!d) return fail(ERROR_NOT_ENOUGH_MEMORY);
    // owner frees the dispatcher on every return, including the normal one, which comes after the
    // global pointer is cleared.
    std::unique_ptr<Dispatcher> owner(d);
    d->folder = fields[1];
    d->name = fields[4];
    Fd dir(open(d->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!dir.ok() || !listener.ok() || pipe2(d->wake, O_CLOEXEC) != 0) return fail_errno();
    Fd wakeRead(d->wake[0]), wakeWrite(d->wake[1]);
    d->dirFd = dir.fd;
    d->listenFd = listener.fd;

    sockaddr_un addr;
    if (!control_address(d->folder, dir.fd, &addr)) return fail(ERROR_FILENAME_EXCED_RANGE);
    // A socket file left by an earlier run is removed, since bind fails on an existing path.
    unlinkat(dir.fd, CONTROL_SOCKET, 0);
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail_errno();
    // Mode 0600 limits connecting to the owning user and root; serve_control checks the peer's
    // user id as well.
    fchmodat(dir.fd, CONTROL_SOCKET, 0600, 0);
    if (listen(listener.fd, 8) != 0) return fail_errno();

    d->status.currentState = SERVICE_START_PENDING;
    d->status.waitHint = 2000;
    // The dispatcher's own START_PENDING replaces the one written by the starter, with a
    // two-second hint.
    write_status_locked(d);

    // Arguments: the service name first, then the caller's.
    std::vector<std::string> args(fields.begin() + 4, fields.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    g_dispatcher.store(d);
    std::thread serviceThread;
    try {
        // table and argv are captured by reference; both outlive the thread because it is joined
        // before this function returns.
        serviceThread = std::thread([d, &table, &argv] {
            table[0].main(static_cast<int>(argv.size() - 1), argv.data());
            d->mainReturned = true;
            wake_dispatcher(d);
        });
    } catch (...) {
        g_dispatcher.store(nullptr);
        return fail(ERROR_SERVICE_NO_THREAD);
    }
    // The starter may go now.
    char r = 'R';
    // 'R' is sent only after the service thread exists, and closing the socket right after ends
    // the starter's wait.
    ssize_t w = send(ready.fd, &r, 1, MSG_NOSIGNAL);
    (void)w;
    ready.reset();

    while (!d->stopped && !d->mainReturned) {
        pollfd p[2] = {{listener.fd, POLLIN, 0}, {wakeRead.fd, POLLIN, 0}};
        // The one-second timeout rechecks the flags even if a wake byte is lost.
        int n = poll(p, 2, 1000);
        if (n <= 0) continue;
        if (p[1].revents) {
            char buf[64];
            ssize_t got = read(wakeRead.fd, buf, sizeof buf);
            (void)got;
        }
        if (p[0].revents & POLLIN) serve_control(d);
    }
    // The socket file is removed first, so later controls fail to connect and the manager falls
    // back to reading the status.
    unlinkat(dir.fd, CONTROL_SOCKET, 0);
    listener.reset();
    // If the service reported STOPPED first, this waits for its main function to return.
    serviceThread.join();
    {
        std::lock_guard<std::mutex> guard(d->mu);
        // A main that returned without reporting STOPPED leaves a default status with
        // ERROR_PROCESS_ABORTED in the status file.
        if (d->status.currentState != SERVICE_STOPPED) {
            // The service's main function returned without reporting STOPPED.
            d->status = ServiceStatus();
            d->status.win32ExitCode = ERROR_PROCESS_ABORTED;
            write_status_locked(d);
        }
    }
    g_dispatcher.store(nullptr);
    return 1;
}

ServiceStatusHandle* ServiceManager_registerHandler(const char* name, ServiceControlHandler handler) {
    Dispatcher* d = g_dispatcher.load();
    // The name is compared ignoring letter case; the returned handle is the dispatcher itself and
    // is valid only while that dispatcher runs.
    if (!d || !name || !same_name(d->name, name)) return fail_null<ServiceStatusHandle>(ERROR_SERVICE_DOES_NOT_EXIST);
    if (!handler) return fail_null<ServiceStatusHandle>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(d->mu);
    d->handler = handler;
    return reinterpret_cast<ServiceStatusHandle*>(d);
}

int ServiceManager_setStatus(ServiceStatusHandle* handle, const ServiceStatus* status) {
    Dispatcher* d = g_dispatcher.load();
    // A handle from a dispatcher that has ended no longer matches the global pointer and is
    // refused.
    if (!handle || reinterpret_cast<Dispatcher*>(handle) != d) return fail(ERROR_INVALID_HANDLE);
    if (!status || status->currentState < SERVICE_STOPPED || status->currentState > SERVICE_PAUSED)
        return fail(ERROR_INVALID_PARAMETER);
    int err = 0;
    {
        std::lock_guard<std::mutex> guard(d->mu);
        d->status = *status;
        // The errno is kept from inside the lock so unlocking cannot change it.
        if (!write_status_locked(d)) err = errno;
    }
    // STOPPED ends the dispatcher loop even when the status file could not be written; the write
    // error is still returned.
    if (status->currentState == SERVICE_STOPPED) {
        d->stopped = true;
        wake_dispatcher(d);
    }
    return err ? fail(code_of_errno(err)) : 1;
}
