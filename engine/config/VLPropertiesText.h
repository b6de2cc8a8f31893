// Settings that the record keeps in a prepared form, given back as the text
// an administrator typed: the mail subject and sender without their header
// prefix and line end. The properties writer and the console pages share
// them.
#pragma once
#include <string>

struct VLProperties;

// The subject text of the alert mails; "" when none is set.
std::string VLProperties_mailSubject(const VLProperties* p);
// The sender of the alert mails; "" when none is set.
std::string VLProperties_mailSender(const VLProperties* p);
