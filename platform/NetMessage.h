// Network messages: a short text to a user, to this computer or to a message
// alias. On Linux a message that reaches its recipient is appended to the
// inbox file $VL_ROOT/netmsg/<recipient>.log and logged to syslog.
//
// Recipients, compared without regard to letter case:
//   - this computer's name (gethostname, or its part before the first ".");
//   - a user logged on to this computer (a user-process entry of utmp);
//   - an alias listed in $VL_ROOT/netmsg/aliases (one name a line, "#"
//     starts a comment).
// Anything else is NETMSG_NAME_NOT_FOUND, as for a user who is not logged in.
// The inbox is named after the recipient as found (the host name as the
// system spells it, the user or alias as listed), so every spelling of one
// recipient reaches one file.
//
// Results are the system's error numbers, so callers branch on and print the
// same codes whichever implementation answered. Tests replace the
// implementation with a double through NetMessage_setOps.
#pragma once
#include <string>

enum {
    NETMSG_OK = 0,
    NETMSG_ACCESS_DENIED = 5,        // the inbox may not be written
    NETMSG_NOT_SUPPORTED = 50,       // a remote server was named
    NETMSG_INVALID_PARAMETER = 87,   // an empty or unusable name or text
    NETMSG_NETWORK_ERROR = 2136,     // the inbox could not be written for another reason
    NETMSG_NAME_NOT_FOUND = 2273,    // no such user, computer or alias
};

// Longest recipient name accepted.
constexpr size_t NETMSG_NAME_MAX = 255;

struct NetMessageOps {
    // The user logged on to this computer: 0 and *user, or an error number.
    int (*loggedOnUser)(std::string* user);
    // This computer's name: 0 and *name, or an error number.
    int (*computerName)(std::string* name);
    // Sends text from `from` (none: the system's default sender) to the
    // recipient. server none or empty is this computer.
    int (*send)(const char* server, const char* recipient, const char* from, const char* text);
};

int NetMessage_loggedOnUser(std::string* user);
int NetMessage_computerName(std::string* name);
int NetMessage_send(const char* server, const char* recipient, const char* from, const char* text);

// Replaces the implementation (a test double); none restores the system's.
void NetMessage_setOps(const NetMessageOps* ops);

// The system's text for the error numbers above; none for any other number.
const char* NetMessage_errorText(int code);

// The inbox file of a recipient as found: $VL_ROOT/netmsg/<name>.log.
std::string NetMessage_inboxPath(const std::string& name);
