/*
 * Sends short texts to each recipient through the platform's network messages, logging every
 * failed send. CVNet_new records the logged-on user as sender; CVNet_sendMsg cuts the text and
 * each name to CVNET_TEXT_MAX characters and sends one message per recipient; CVNet_sendAlert
 * wraps a one-off sender around a copy of the configured recipient list.
 */
#include "CVNet.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "CVLog.h"
#include "NetMessage.h"
#include "SMTPRecipientList.h"
#include "VLProperties.h"

namespace {

constexpr const char* kModule = "CVNet";

// The first `max` characters of text, not splitting a UTF-8 sequence.
std::string cut_characters(const char* text, size_t max) {
    // Continuation bytes are skipped without counting, so the loop breaks only at a lead byte.
    // Example, max 1 and "éa" (C3 A9 61): i=0 counts 1, i=1 is skipped, i=2 breaks, giving the 2
    // bytes of "é".
    size_t chars = 0, i = 0;
    for (; text[i]; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (chars == max) break;
        ++chars;
    }
    return std::string(text, i);
}

void log_result(int result) {
    if (result == NETMSG_OK) return;
    if (const char* text = NetMessage_errorText(result))
        CVLog_error(kModule, "sendMsg", "%s", text);
    else
        CVLog_error(kModule, "sendMsg", "Unknown error %d", result);
}

}  // namespace

CVNet* CVNet_new() {
    CVNet* net = new (std::nothrow) CVNet;
    if (!net) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    // On failure hasSender stays false, and sendMsg passes a null sender.
    int r = NetMessage_loggedOnUser(&net->sender);
    if (r != NETMSG_OK)
        CVLog_error(kModule, "new", "Error %d getting logged in user name.", r);
    else
        net->hasSender = true;
    return net;
}

void CVNet_delete(CVNet* net) { delete net; }

int CVNet_sendMsg(CVNet* net, SMTPRecipientList* recipients, const char* text) {
    if (!net || !recipients || !text) return NETMSG_INVALID_PARAMETER;
    int result = NETMSG_OK;
    std::string message = cut_characters(text, CVNET_TEXT_MAX);
    for (SMTPRecipient* r = SMTPRecipientList_first(recipients); r; r = SMTPRecipientList_next(recipients)) {
        const char* name = SMTPRecipient_getName(r);
        std::string to = name ? name : "";
        // An empty name becomes this computer's name; if that lookup fails, it stays empty.
        if (to.empty() && NetMessage_computerName(&to) != NETMSG_OK) to.clear();
        to = cut_characters(to.c_str(), CVNET_TEXT_MAX);
        result = NetMessage_send(nullptr, to.c_str(), net->hasSender ? net->sender.c_str() : nullptr,
                                 message.c_str());
        log_result(result);
    }
    // Only the last send's status is returned; earlier failures are only logged, and an empty list
    // returns NETMSG_OK.
    return result;
}

void CVNet_sendAlert(const char* text) {
    static const char* const kAlert = "VLAlertLog";
    CVNet* net = CVNet_new();
    if (!net) {
        CVLog_error(kAlert, "write", "new failed");
        return;
    }
    SMTPRecipientList* list = vl_properties ? VLProperties_netRecipientList(vl_properties) : nullptr;
    if (!list) {
        CVLog_error(kAlert, "write", "no recipient list(2)");
    } else if (SMTPRecipientList* copy = SMTPRecipientList_dup(list)) {
        CVNet_sendMsg(net, copy, text);
        SMTPRecipientList_delete(copy);
    } else {
        CVLog_error(kAlert, "write", "dup failed");
    }
    CVNet_delete(net);
}
