/*
 * Adds the recipient list to the mail-alert section: SettingsSection's init calls readOwn on its
 * fresh copy after the scalar fields are read, and apply calls writeOwn after they are written.
 */
#include "SMTPAlertObj.h"

#include "XMLProcedures.h"

// The recipients are a list: by hand.
void SMTPAlertObj::readOwn(const XMLNode& base) { recipients = ReadList(base, "recipients", "recipient"); }
void SMTPAlertObj::writeOwn() { WriteList(base_, "recipients", "recipient", recipients); }

// Changes only the list in memory; the element sees the change at the next apply.
void SMTPAlertObj::removeRecipient(const std::string& entry) { List_remove(recipients, entry); }
void SMTPAlertObj::addRecipient(const std::string& entry) { List_add(recipients, entry, "Recipient "); }
