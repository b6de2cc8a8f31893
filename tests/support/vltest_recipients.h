// A recipient list (mail or network-message recipients) made from names, for
// the tests of the alert channels. The caller frees it.
#pragma once
#include <string>
#include <vector>

#include "SMTPRecipientList.h"

namespace vltest {

inline SMTPRecipientList* recipient_list(const std::vector<std::string>& names) {
    SMTPRecipientList* l = SMTPRecipientList_new();
    for (const auto& n : names) {
        SMTPRecipient* r = SMTPRecipient_new();
        SMTPRecipient_setName(r, n.c_str());
        SMTPRecipientList_add(l, r);
    }
    return l;
}

}  // namespace vltest
