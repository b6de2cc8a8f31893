/*
 * Delivers short messages to users of this machine. A recipient named as this computer, as a
 * logged-on user or as a listed alias gets the message appended to its own file in the state
 * root's "netmsg" folder, and a one-line copy goes to syslog. The lookups and the send call
 * through g_ops, a table of three function pointers that starts at the system implementations
 * below; NetMessage_setOps replaces it, and a null argument restores the system table. Results are
 * NETMSG_ codes, which NetMessage_errorText turns into text.
 */
#include "NetMessage.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <utmpx.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "EventLog.h"
#include "StateRoot.h"

namespace {

// The system has no logged-on user to give.
constexpr int kNoLogonSession = 1312;

bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A name that can stand as a file name in the inbox folder.
bool usable_name(const char* name) {
    size_t n = strlen(name);
    // The name becomes a file name, so a leading dot (hidden files, "." and "..") and any
    // character other than letters, digits, ".", "_", "-" and "$" are refused; with no slash
    // allowed, the name cannot leave the inbox folder.
    if (n == 0 || n > NETMSG_NAME_MAX || name[0] == '.') return false;
    for (const char* p = name; *p; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (!(isalnum(ch) || ch == '.' || ch == '_' || ch == '-' || ch == '$')) return false;
    }
    return true;
}

std::mutex utmp_lock;  // the utmpx walk keeps its position in the library

int system_logged_on_user(std::string* user) {
    // setutxent, getutxent and endutxent share one cursor in the C library, so both walks hold
    // this lock from start to end.
    std::lock_guard<std::mutex> g(utmp_lock);
    setutxent();
    int result = kNoLogonSession;
    // The first user-process entry with a name wins; with none the answer is kNoLogonSession.
    while (struct utmpx* e = getutxent()) {
        if (e->ut_type != USER_PROCESS || !e->ut_user[0]) continue;
        // ut_user need not end in a NUL when the name fills the field, so its length is bounded by
        // the field's size.
        user->assign(e->ut_user, strnlen(e->ut_user, sizeof e->ut_user));
        result = NETMSG_OK;
        break;
    }
    endutxent();
    return result;
}

bool logged_on(const char* name, std::string* found) {
    std::lock_guard<std::mutex> g(utmp_lock);
    setutxent();
    bool hit = false;
    while (struct utmpx* e = getutxent()) {
        if (e->ut_type != USER_PROCESS) continue;
        std::string user(e->ut_user, strnlen(e->ut_user, sizeof e->ut_user));
        // Names compare without regard to case, but found gets the name as the login record has
        // it, and that name then names the inbox file.
        if (!user.empty() && same_name(user, name)) {
            *found = user;
            hit = true;
            break;
        }
    }
    endutxent();
    return hit;
}

int system_computer_name(std::string* name) {
    char host[HOST_NAME_MAX + 1] = {0};
    // The buffer is zeroed and one byte is left out of the size, so the name stays terminated even
    // if gethostname cuts it short.
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return NETMSG_NETWORK_ERROR;
    *name = host;
    return NETMSG_OK;
}

int error_of(int err) { return err == EACCES || err == EPERM ? NETMSG_ACCESS_DENIED : NETMSG_NETWORK_ERROR; }

std::string inbox_dir() { return StateRoot_path() + "/netmsg"; }

bool is_alias(const char* name, std::string* found) {
    std::ifstream in(inbox_dir() + "/aliases");
    // Each line of "aliases" holds one name; a '#' starts a comment and blanks around the name are
    // trimmed. A missing file reads as no lines, so nothing matches.
    for (std::string line; std::getline(in, line);) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        size_t e = line.find_last_not_of(" \t\r");
        std::string alias = line.substr(b, e - b + 1);
        // An alias that could not be a file name is skipped and the next line is tried.
        if (same_name(alias, name) && usable_name(alias.c_str())) {
            *found = alias;
            return true;
        }
    }
    return false;
}

bool is_this_computer(const char* name, std::string* found) {
    std::string host;
    // Goes through the current ops table, so a replaced computerName applies here too.
    if (NetMessage_computerName(&host) != NETMSG_OK) return false;
    // For "host.example.org" the short name is "host"; either one matches, and found gets the full
    // name.
    std::string shortName = host.substr(0, host.find('.'));
    if (!same_name(host, name) && !same_name(shortName, name)) return false;
    *found = host;
    return true;
}

int append_to_inbox(const std::string& recipient, const char* from, const char* text) {
    std::string dir = inbox_dir();
    // Creates the state root and then "netmsg"; only these two levels are made.
    for (const std::string& d : {StateRoot_path(), dir})
        if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) return error_of(errno);

    time_t now = time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
    std::string entry = std::string("Message from ") + (from && *from ? from : "(unknown)") + " to " + recipient +
                        " on " + when + "\n" + text;
    // From "ops" to "ann" with text "hi", the entry is the line "Message from ops to ann on" plus
    // the local time, then "hi", then an empty line that separates it from the next message.
    if (entry.empty() || entry.back() != '\n') entry += '\n';
    entry += '\n';  // an empty line ends the message

    int fd = open(NetMessage_inboxPath(recipient).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return error_of(errno);
    // One message lands whole even when several senders append at once.
    flock(fd, LOCK_EX);
    const char* p = entry.data();
    size_t left = entry.size();
    int result = NETMSG_OK;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes zero bytes would loop for ever, so it also ends as a network error.
        if (n <= 0) {
            result = NETMSG_NETWORK_ERROR;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Closing also releases the flock taken above.
    close(fd);
    return result;
}

int system_send(const char* server, const char* recipient, const char* from, const char* text) {
    if (!recipient || !text) return NETMSG_INVALID_PARAMETER;
    std::string found;
    // A server name is accepted only when it is this computer; any other is refused before the
    // recipient is looked at.
    if (server && *server && !is_this_computer(server, &found)) return NETMSG_NOT_SUPPORTED;
    if (!usable_name(recipient)) return NETMSG_INVALID_PARAMETER;
    // Lookup order: this computer's name, then a logged-on user, then an alias; the first hit's
    // spelling names the inbox.
    if (!is_this_computer(recipient, &found) && !logged_on(recipient, &found) && !is_alias(recipient, &found))
        return NETMSG_NAME_NOT_FOUND;
    int r = append_to_inbox(found, from, text);
    if (r != NETMSG_OK) return r;
    // The syslog copy escapes every control character and backslash, so a message of several lines
    // stays one log line.
    std::string line = EventLog_escape(text, strlen(text), EVENTLOG_ESCAPE_ALL);
    syslog(LOG_USER | LOG_NOTICE, "message from %s to %s: %s", from && *from ? from : "(unknown)", found.c_str(),
           line.c_str());
    return NETMSG_OK;
}

const NetMessageOps kSystemOps = {system_logged_on_user, system_computer_name, system_send};
// Atomic so setOps may swap tables while other threads send; a table passed in must stay valid for
// as long as it is in use.
std::atomic<const NetMessageOps*> g_ops{&kSystemOps};

}  // namespace

int NetMessage_loggedOnUser(std::string* user) {
    if (!user) return NETMSG_INVALID_PARAMETER;
    return g_ops.load()->loggedOnUser(user);
}

int NetMessage_computerName(std::string* name) {
    if (!name) return NETMSG_INVALID_PARAMETER;
    return g_ops.load()->computerName(name);
}

// The arguments reach the ops unchecked; the system send does its own null checks.
int NetMessage_send(const char* server, const char* recipient, const char* from, const char* text) {
    return g_ops.load()->send(server, recipient, from, text);
}

void NetMessage_setOps(const NetMessageOps* ops) { g_ops.store(ops ? ops : &kSystemOps); }

const char* NetMessage_errorText(int code) {
    switch (code) {
    case NETMSG_ACCESS_DENIED: return "You do not have access to the requested function.";
    case NETMSG_INVALID_PARAMETER: return "One of the passed parameters is invalid.";
    case NETMSG_NOT_SUPPORTED: return "This network request is not supported.";
    case NETMSG_NAME_NOT_FOUND: return "The user name could not be found or is not logged in.";
    case NETMSG_NETWORK_ERROR: return "A general failure occurred in the network hardware.";
    // NETMSG_OK and unknown codes have no text, so the caller gets a null pointer.
    default: return nullptr;
    }
}

// The name goes into the path as given.
std::string NetMessage_inboxPath(const std::string& name) { return inbox_dir() + "/" + name + ".log"; }
