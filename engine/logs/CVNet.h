// Network-message alerts: sends a short text to a list of recipients (user,
// computer or alias names) through the platform's network messages. A
// sender is made per alert and used by one thread; the alert dispatcher
// runs it on its own thread, never on a client thread.
#pragma once
#include <string>

struct SMTPRecipientList;

// Longest name and text sent, in characters; longer ones are cut.
constexpr size_t CVNET_TEXT_MAX = 1024;

struct CVNet {
    std::string sender;  // the user logged on when the sender was made
    bool hasSender = false;
};

// A sender named after the logged-on user; without one (logged) it sends
// with the system's default sender name. None only without memory.
CVNet* CVNet_new();
void CVNet_delete(CVNet* net);
// Sends text to every recipient in list order (an empty name is this
// computer), going on after a failure, each of which is logged. The status of
// the last send: 0 success (also for an empty list), else the platform's
// error number.
int CVNet_sendMsg(CVNet* net, SMTPRecipientList* recipients, const char* text);

// Sends an alert text to a copy of the configured network-message recipients.
void CVNet_sendAlert(const char* text);
