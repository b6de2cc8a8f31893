#include "NetAlertObj.h"

#include "SettingFields.h"
#include "XMLProcedures.h"

namespace {
const SettingFields<NetAlertObj> kFields{1, {{VLS_NET_ALERT_ENABLE, &NetAlertObj::Enable}}};
}  // namespace

const SettingFields<NetAlertObj>& NetAlertObj::settings() { return kFields; }

void NetAlertObj::init(const XMLNode& rootDoc) {
    NetAlertObj next;
    kFields.read(next, rootDoc);
    // The recipients are a list: by hand.
    next.recipients = ReadList(rootDoc, "recipients", "recipient");
    next.base_ = rootDoc;
    *this = next;
}

void NetAlertObj::apply() {
    kFields.write(*this, base_);
    WriteList(base_, "recipients", "recipient", recipients);
}

void NetAlertObj::removeRecipient(const std::string& entry) { List_remove(recipients, entry); }
void NetAlertObj::addRecipient(const std::string& entry) { List_add(recipients, entry, "Recipient "); }
