#include "SMTPAlertObj.h"

#include "SettingFields.h"
#include "XMLProcedures.h"

namespace {

const SettingFields<SMTPAlertObj> kFields{1,
                                          {{VLS_SMTP_ALERT_ENABLE, &SMTPAlertObj::Enable},
                                           {VLS_SMTP_ALERT_SERVER, &SMTPAlertObj::Server},
                                           {VLS_SMTP_ALERT_PORT, &SMTPAlertObj::port, true},
                                           {VLS_SMTP_ALERT_SUBJECT, &SMTPAlertObj::Subject},
                                           {VLS_SMTP_ALERT_FROM, &SMTPAlertObj::From}}};

}  // namespace

const SettingFields<SMTPAlertObj>& SMTPAlertObj::settings() { return kFields; }

void SMTPAlertObj::init(const XMLNode& rootDoc) {
    SMTPAlertObj next;
    kFields.read(next, rootDoc);
    // The recipients are a list: by hand.
    next.recipients = ReadList(rootDoc, "recipients", "recipient");
    next.base_ = rootDoc;
    *this = next;
}

void SMTPAlertObj::apply() {
    kFields.write(*this, base_);
    WriteList(base_, "recipients", "recipient", recipients);
}

void SMTPAlertObj::removeRecipient(const std::string& entry) { List_remove(recipients, entry); }
void SMTPAlertObj::addRecipient(const std::string& entry) { List_add(recipients, entry, "Recipient "); }
