// The alert-mail client's configuration: server, port and the prepared
// envelope and header lines. The console replaces these while a sender may
// be reading them, so every text is a shared text whose old values stay
// valid until the client is freed. The mail queue and the sender thread join
// this record with the sending code.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "CVSharedText.h"

// Results of the setters: 0 success, or one of these.
enum {
    SMTP_ERR_NULL_CLIENT = -9,
    SMTP_ERR_NO_MEMORY = -10,
    SMTP_ERR_CONTROL_CHAR = -12,  // a text that could end a command or header line
};

// The mail queue and sender thread (engine/logs) that SMTPClient_start
// attaches; the client frees it through the hook it was given.
struct SMTPClientSender;

struct SMTPClient {
    std::atomic<int> socket{-1};  // the current dialogue's socket
    std::atomic<int> port{25};
    CVSharedText server;       // default: this machine's name
    CVSharedText senderLine;   // "MAIL FROM: " sender CR LF; none until set
    CVSharedText fromLine;     // "From: " text CR LF
    CVSharedText toLine;       // "To: " names CR LF
    CVSharedText subjectLine;  // "Subject: " text CR LF
    // Held by every setter and by SMTPClient_config, so a dialogue sees one
    // consistent configuration even while the console changes it.
    mutable std::recursive_mutex lock;
    SMTPClientSender* sender = nullptr;
    void (*freeSender)(SMTPClientSender*) = nullptr;

    SMTPClient() = default;
    SMTPClient(const SMTPClient&) = delete;
    SMTPClient& operator=(const SMTPClient&) = delete;
    ~SMTPClient();
};

// A copy of the configuration, taken under the client's lock.
struct SMTPClientConfig {
    std::string server;
    int port = 25;
    std::string sender;       // the envelope sender; empty when never set
    std::string fromLine;     // header lines with their CR LF, or empty
    std::string subjectLine;
};

SMTPClient* SMTPClient_new();
// Frees the client with its sender (queued mails unsent).
void SMTPClient_delete(SMTPClient* c);
// The configuration as one consistent copy; none for a null client.
bool SMTPClient_config(const SMTPClient* c, SMTPClientConfig* out);

int SMTPClient_setServer(SMTPClient* c, const char* name);
int SMTPClient_setPort(SMTPClient* c, int port);
// Sets the envelope sender and, with the same text, the From header line.
int SMTPClient_setMailer(SMTPClient* c, const char* sender);
int SMTPClient_setFrom(SMTPClient* c, const char* text);
int SMTPClient_setTo(SMTPClient* c, const char* names);
int SMTPClient_setSubject(SMTPClient* c, const char* text);

// The port as a 16-bit value; SMTPClient_portValue gives it as configured.
unsigned short SMTPClient_port(const SMTPClient* c);
int SMTPClient_portValue(const SMTPClient* c);
const char* SMTPClient_server(const SMTPClient* c);
// The prepared lines, CR LF included, or none.
const char* SMTPClient_senderLine(const SMTPClient* c);
const char* SMTPClient_fromLine(const SMTPClient* c);
const char* SMTPClient_toLine(const SMTPClient* c);
const char* SMTPClient_subjectLine(const SMTPClient* c);
