#include "SMTPAlertObj.h"

#include "Conversions.h"
#include "XMLProcedures.h"

void SMTPAlertObj::init(const XMLNode& rootDoc) {
    SMTPAlertObj next;
    next.Enable = ReadFlag(rootDoc, "enable", "smtp-alert/enable");
    next.Server = GetNodeText(rootDoc, "server");
    next.port = VarToLong(GetNodeText(rootDoc, "port"));
    next.Subject = GetNodeText(rootDoc, "subject");
    next.From = GetNodeText(rootDoc, "from");
    next.recipients = ReadList(rootDoc, "recipients", "recipient");
    next.base_ = rootDoc;
    *this = next;
}

void SMTPAlertObj::apply() {
    SetNodeText(base_, "enable", BooleanText(Enable));
    SetNodeText(base_, "server", Server);
    SetNodeText(base_, "port", VarToString(port));
    SetNodeText(base_, "subject", Subject);
    SetNodeText(base_, "from", From);
    WriteList(base_, "recipients", "recipient", recipients);
}

void SMTPAlertObj::removeRecipient(const std::string& entry) { List_remove(recipients, entry); }
void SMTPAlertObj::addRecipient(const std::string& entry) { List_add(recipients, entry, "Recipient "); }
