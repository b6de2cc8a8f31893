/*
 * Holds the alert-mail settings as shared texts, most of them stored as ready-made protocol or
 * header lines ending in CR LF and guarded by a recursive mutex. Setters refuse texts with control
 * characters, build the line with its prefix and store it under the lock. SMTPClient_config copies
 * everything under the same lock into plain strings, stripping the MAIL FROM prefix and the line
 * end from the sender. A new client starts with this machine's name as server, and the destructor
 * frees an attached sender through its hook.
 */
#include "SMTPClient.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "CVLog.h"

static const char* MOD = "SMTPClient";

SMTPClient* SMTPClient_new() {
    SMTPClient* c = new (std::nothrow) SMTPClient();
    if (!c) {
        CVLog_error(MOD, "new", "Unable to allocate memory");
        return nullptr;
    }
    char host[HOST_NAME_MAX + 1] = {0};
    // The zeroed buffer and the size minus one keep a terminator even when the name is cut; a
    // failure or an empty name falls back to localhost.
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) snprintf(host, sizeof host, "localhost");
    if (!CVSharedText_set(&c->server, host)) {
        CVLog_error(MOD, "new", "Unable to realloc memory");
        delete c;
        return nullptr;
    }
    return c;
}

SMTPClient::~SMTPClient() {
    // The sender is freed only through its own hook, and only when both the sender and the hook
    // are set.
    if (sender && freeSender) freeSender(sender);
}

void SMTPClient_delete(SMTPClient* c) { delete c; }

// The text after prefix and before the line end of a prepared line.
static std::string line_value(const char* line, const char* prefix) {
    if (!line) return std::string();
    std::string v(line);
    // Example: "MAIL FROM: a@b\r\n" gives "a@b"; a line without the prefix keeps its text, and
    // only a final CR LF is removed.
    if (v.rfind(prefix, 0) == 0) v.erase(0, strlen(prefix));
    if (v.size() >= 2 && v.compare(v.size() - 2, 2, "\r\n") == 0) v.resize(v.size() - 2);
    return v;
}

bool SMTPClient_config(const SMTPClient* c, SMTPClientConfig* out) {
    if (!c || !out) return false;
    std::lock_guard<std::recursive_mutex> g(c->lock);
    const char* server = CVSharedText_get(&c->server);
    const char* from = CVSharedText_get(&c->fromLine);
    const char* subject = CVSharedText_get(&c->subjectLine);
    out->server = server ? server : "";
    out->port = c->port.load();
    // A sender that was never set yields an empty string, because line_value returns one for null.
    out->sender = line_value(CVSharedText_get(&c->senderLine), "MAIL FROM: ");
    out->fromLine = from ? from : "";
    out->subjectLine = subject ? subject : "";
    return true;
}

// A CR, LF or other control character in a configured text would end the
// command or header line it is put into and start one of the text's choosing.
static bool has_control(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7f) return true;
    return false;
}

static int set_line(SMTPClient* c, CVSharedText* field, const char* prefix, const char* text, const char* function,
                    const char* memoryMessage) {
    if (!c) return SMTP_ERR_NULL_CLIENT;
    // A missing text stores the bare prefix line, for example "To: \r\n".
    if (!text) text = "";
    if (has_control(text)) {
        CVLog_error(MOD, function, "refused a text with a control character");
        return SMTP_ERR_CONTROL_CHAR;
    }
    try {
        // The line is built before locking, so the allocation happens outside the lock; a failed
        // store is turned into bad_alloc so that both failures share one handler.
        std::string line = std::string(prefix) + text + "\r\n";
        std::lock_guard<std::recursive_mutex> g(c->lock);
        if (!CVSharedText_set(field, line.c_str())) throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        CVLog_error(MOD, function, "%s", memoryMessage);
        return SMTP_ERR_NO_MEMORY;
    }
    return 0;
}

int SMTPClient_setServer(SMTPClient* c, const char* name) {
    if (!c) return SMTP_ERR_NULL_CLIENT;
    if (!name) name = "";
    if (has_control(name)) {
        CVLog_error(MOD, "setServer", "refused a text with a control character");
        return SMTP_ERR_CONTROL_CHAR;
    }
    // The server is stored as given, with no prefix, and an empty name stays an empty text rather
    // than none.
    std::lock_guard<std::recursive_mutex> g(c->lock);
    if (!CVSharedText_set(&c->server, name)) {
        CVLog_error(MOD, "setServer", "Unable to realloc memory");
        return SMTP_ERR_NO_MEMORY;
    }
    return 0;
}

int SMTPClient_setPort(SMTPClient* c, int port) {
    if (!c) return SMTP_ERR_NULL_CLIENT;
    std::lock_guard<std::recursive_mutex> g(c->lock);
    // There is no range check: SMTPClient_port casts to 16 bits, so 65561 reads as 25, while
    // SMTPClient_portValue returns 65561.
    c->port = port;
    return 0;
}

int SMTPClient_setMailer(SMTPClient* c, const char* sender) {
    if (!c) return SMTP_ERR_NULL_CLIENT;
    std::lock_guard<std::recursive_mutex> g(c->lock);  // both lines change together
    // The mutex is recursive because set_line locks it again; a failure on the From line still
    // leaves the new MAIL FROM line stored.
    int r = set_line(c, c ? &c->senderLine : nullptr, "MAIL FROM: ", sender, "setMailer", "Unable to realloc memory");
    if (r) return r;
    return set_line(c, &c->fromLine, "From: ", sender, "setMailer", "allocation error");
}

int SMTPClient_setFrom(SMTPClient* c, const char* text) {
    return set_line(c, c ? &c->fromLine : nullptr, "From: ", text, "setFrom", "allocation error");
}

int SMTPClient_setTo(SMTPClient* c, const char* names) {
    return set_line(c, c ? &c->toLine : nullptr, "To: ", names, "setTo", "allocation error");
}

int SMTPClient_setSubject(SMTPClient* c, const char* text) {
    return set_line(c, c ? &c->subjectLine : nullptr, "Subject: ", text, "setSubject", "allocation error");
}

unsigned short SMTPClient_port(const SMTPClient* c) { return c ? static_cast<unsigned short>(c->port.load()) : 0; }
int SMTPClient_portValue(const SMTPClient* c) { return c ? c->port.load() : 0; }
const char* SMTPClient_server(const SMTPClient* c) { return c ? CVSharedText_get(&c->server) : nullptr; }
const char* SMTPClient_senderLine(const SMTPClient* c) { return c ? CVSharedText_get(&c->senderLine) : nullptr; }
const char* SMTPClient_fromLine(const SMTPClient* c) { return c ? CVSharedText_get(&c->fromLine) : nullptr; }
const char* SMTPClient_toLine(const SMTPClient* c) { return c ? CVSharedText_get(&c->toLine) : nullptr; }
const char* SMTPClient_subjectLine(const SMTPClient* c) { return c ? CVSharedText_get(&c->subjectLine) : nullptr; }
