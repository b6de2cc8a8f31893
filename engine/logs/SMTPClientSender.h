// The sending half of the alert-mail client: the mail queue, the one sender
// thread and the SMTP dialogue. The configuration (server, port, sender,
// header lines) stays with the SMTPClient record of the properties, which
// the console edits; SMTPClient_start attaches the sender to that record,
// which frees it when it is freed.
//
// Client threads never wait for the mail server: SMTPClient_sendMsg only
// queues. The queue is bounded: when it is full a new mail is merged into
// the last queued one (same recipients, size permitting), else dropped and
// counted; the sender logs how many were dropped.
//
// One dialogue per mail, each in a connection of its own, every wait bounded
// by the time-out. Replies are read as whole lines, multi-line replies
// included; the body goes out with CR LF line ends and dot-stuffed;
// addresses are sent in angle brackets; each mail gets its own To, Date and
// Message-ID header lines. A failed mail is logged once, with its result
// code, and dropped.
//
// Stop: what is queued is still sent for a short grace time; then the
// current dialogue is interrupted and the thread is joined.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct SMTPClient;
struct SMTPRecipientList;

// Results of the dialogue: 0 success, or one of these.
enum {
    SMTP_ERR_RESOLVE = -1,      // server name not resolved
    SMTP_ERR_CONNECT = -2,      // receive or connect failed, greeting or HELO reply not as expected
    SMTP_ERR_SEND = -6,         // a line could not be sent whole
    SMTP_ERR_QUIT = -7,         // QUIT not answered with 221
    SMTP_ERR_SOCKET = -8,       // no socket
    SMTP_ERR_NAME_TOO_LONG = -10,  // (shares SMTP_ERR_NO_MEMORY's number)
    SMTP_ERR_HOST_NAME = -13,   // this machine's name unknown
    SMTP_ERR_REPLY_CODE = -14,  // reply code not as expected
    SMTP_ERR_DIALOGUE = -15,    // a reply within the dialogue not as expected
};

// A recipient name of this length or more is refused.
constexpr size_t SMTP_RECIPIENT_MAX = 500;
// Longest reply line read.
constexpr size_t SMTP_REPLY_LINE_MAX = 4096;
// Every wait of a dialogue (connect, each send, each reply).
constexpr int SMTP_TIMEOUT_MS = 60000;
// Mails the queue holds; and the largest mail that merging may make.
constexpr size_t SMTP_QUEUE_MAX = 32;
constexpr size_t SMTP_MERGED_MAX = 1u << 20;
// How long a stop lets queued mails go out before it interrupts.
constexpr int SMTP_STOP_GRACE_MS = 5000;

// One queued mail: its text and its own recipient list (both owned).
struct SMTPClientMsg {
    std::string text;
    SMTPRecipientList* recipients = nullptr;
    ~SMTPClientMsg();
};

SMTPClientMsg* SMTPClientMsg_new();
void SMTPClientMsg_delete(SMTPClientMsg* m);
// Stores a copy of text. 1, or 0 for a null mail or text or without memory.
int SMTPClientMsg_setMsg(SMTPClientMsg* m, const char* text);
// Hands the list over to the mail (which frees any list it held).
void SMTPClientMsg_setRecipients(SMTPClientMsg* m, SMTPRecipientList* recipients);

struct SMTPClientSender {
    SMTPClient* client = nullptr;  // not owned: the client owns the sender
    std::mutex mutex;              // guards what follows up to `thread`
    std::condition_variable cond;  // work queued, or stop
    std::condition_variable done;  // the thread ended
    std::deque<std::unique_ptr<SMTPClientMsg>> queue;
    unsigned long dropped = 0;     // mails dropped since the last report
    bool stopping = false;
    bool finished = false;
    std::thread thread;
    std::atomic<bool> abort{false};  // ends the current dialogue at its next wait
    int timeoutMs = SMTP_TIMEOUT_MS;
    int graceMs = SMTP_STOP_GRACE_MS;
};

// Attaches a sender to the client and starts its thread. 0 on success, or a
// negative code (logged). Starting a started client does nothing.
int SMTPClient_start(SMTPClient* c);
// Lets queued mails go out for the grace time, interrupts the dialogue and
// joins the thread. Mails still queued are dropped (their number logged).
// Idempotent; later mails are refused.
void SMTPClient_stop(SMTPClient* c);
// Queues the mail. 1 when the client took it (queued or merged), 0 when the
// client or mail is null, no sender runs, or the queue is full (the caller
// keeps the mail).
int SMTPClient_sendMsg(SMTPClient* c, SMTPClientMsg* m);

// One dialogue for the mail with the client's current configuration, each
// wait limited to timeoutMs. 0, or a negative code; every failure is logged
// once.
int SMTPClient_send_msg(SMTPClient* c, const SMTPClientMsg* m, int timeoutMs = SMTP_TIMEOUT_MS);

// The body as it goes on the wire: CR LF line ends, lines starting with "."
// doubled, lines longer than 998 bytes broken, ending with CR LF.
std::string SMTPClient_wireBody(const std::string& text);

// Queues an alert text (one or more records) for the configured recipients
// on the properties' client.
void SMTPClient_queueAlert(const char* text);
