#include "NetAlertObj.h"

#include "Conversions.h"
#include "XMLProcedures.h"

void NetAlertObj::init(const XMLNode& rootDoc) {
    NetAlertObj next;
    next.Enable = ReadFlag(rootDoc, "enable", "net-alert/enable");
    next.recipients = ReadList(rootDoc, "recipients", "recipient");
    next.base_ = rootDoc;
    *this = next;
}

void NetAlertObj::apply() {
    SetNodeText(base_, "enable", BooleanText(Enable));
    WriteList(base_, "recipients", "recipient", recipients);
}

void NetAlertObj::removeRecipient(const std::string& entry) { List_remove(recipients, entry); }
void NetAlertObj::addRecipient(const std::string& entry) { List_add(recipients, entry, "Recipient "); }
