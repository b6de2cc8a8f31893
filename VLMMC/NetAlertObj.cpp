/*
 * Reads and writes the net-alert recipients list by hand and edits it through the shared list
 * helpers.
 */
#include "NetAlertObj.h"

#include "XMLProcedures.h"

// The recipients are a list: by hand.
void NetAlertObj::readOwn(const XMLNode& base) { recipients = ReadList(base, "recipients", "recipient"); }
void NetAlertObj::writeOwn() { WriteList(base_, "recipients", "recipient", recipients); }

void NetAlertObj::removeRecipient(const std::string& entry) { List_remove(recipients, entry); }
// New recipients get the "Recipient " name prefix.
void NetAlertObj::addRecipient(const std::string& entry) { List_add(recipients, entry, "Recipient "); }
