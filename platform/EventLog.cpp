#include "EventLog.h"

#include "Registry.h"
#include "ServiceManager.h"
#include "StateRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

const char kDefaultSource[] = "Corvane";

// openlog keeps the ident pointer and is process-wide, so one report at a
// time holds it.
std::mutex syslog_lock;

const char* source_or_default(const char* source) {
    return (source && *source) ? source : kDefaultSource;
}

// A source becomes a file name: anything that could leave the folder or
// break the name is replaced.
std::string file_name_of(const char* source) {
    std::string name;
    for (const char* p = source; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        name += (c == '/' || c < 0x20 || c == 0x7f) ? '_' : (char)c;
    }
    if (name == "." || name == "..") name = "_";
    return name;
}

int syslog_priority(int type) {
    switch (type) {
    case EVENTLOG_ERROR:
    case EVENTLOG_AUDIT_FAILURE: return LOG_ERR;
    case EVENTLOG_WARNING: return LOG_WARNING;
    default: return LOG_INFO;
    }
}

// mkdir -p; an existing folder is fine.
bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool append_line(const std::string& path, const std::string& line) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write per event: O_APPEND keeps lines of concurrent writers whole.
    const char* p = line.data();
    size_t left = line.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

std::string EventLog_escape(const char* text, size_t n, EventLogEscape mode) {
    std::string out;
    if (!text) return out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)text[i];
        switch (c) {
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case '\t':
            if (mode == EVENTLOG_ESCAPE_ALL) out += "\\t";
            else out += '\t';
            continue;
        case '\\':
            if (mode == EVENTLOG_ESCAPE_ALL) out += "\\\\";
            else out += '\\';
            continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

std::string EventLog_systemText(int code) {
    // Codes above the errno range are the registry's and the service
    // manager's own numbers, which keep the values callers branch on.
    if (code >= 200) {
        std::string text = ServiceManager_errorText(code);
        if (text.rfind("Unknown error", 0) != 0) return text;
        return Registry_errorText(code);
    }
    char buf[256];
    buf[0] = '\0';
    // The GNU variant may return a static text instead of filling buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

const char* EventLog_typeName(int type) {
    switch (type) {
    case EVENTLOG_ERROR: return "ERROR";
    case EVENTLOG_WARNING: return "WARNING";
    case EVENTLOG_INFORMATION: return "INFORMATION";
    case EVENTLOG_AUDIT_SUCCESS: return "AUDIT_SUCCESS";
    case EVENTLOG_AUDIT_FAILURE: return "AUDIT_FAILURE";
    default: return "EVENT";
    }
}

std::string EventLog_filePath(const char* source) {
    return StateRoot_path() + "/eventlog/" + file_name_of(source_or_default(source)) + ".log";
}

static int report(const char* source, int type, int eventId, const char* text) {
    const char* src = source_or_default(source);
    if (!text) text = "";

    // Trailing line breaks end the event, they are not part of what it says;
    // any other control character is escaped so one event stays one line.
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    std::string body = EventLog_escape(text, n, EVENTLOG_ESCAPE_LINE);

    {
        std::lock_guard<std::mutex> guard(syslog_lock);
        openlog(src, LOG_PID | LOG_NDELAY, LOG_DAEMON);
        syslog(syslog_priority(type), "%s", body.c_str());
        closelog();
    }

    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm_now);

    std::string line = stamp;
    line += ' ';
    line += EventLog_typeName(type);
    line += ' ';
    line += EventLog_escape(src, strlen(src), EVENTLOG_ESCAPE_ALL);
    line += '[' + std::to_string((long)getpid()) + "] event " + std::to_string(eventId) + ": ";
    line += body;
    line += '\n';

    std::string dir = StateRoot_path() + "/eventlog";
    if (!make_dirs(dir)) return 0;
    return append_line(EventLog_filePath(src), line) ? 1 : 0;
}

int EventLog_report(const char* source, int type, int eventId, const char* text) {
    try {
        return report(source, type, eventId, text);
    } catch (...) {
        return 0;  // reporting must never fail the caller
    }
}
