// Network-message alerts: enable and the recipient items of the recipients
// container of the net-alert element; its other children are not touched.
#pragma once
#include <string>
#include <vector>

#include "XMLDocument.h"

template <class Obj>
struct SettingFields;

struct NetAlertObj {
    std::vector<std::string> recipients;
    bool Enable = false;

    // rootDoc: the net-alert element.
    void init(const XMLNode& rootDoc);
    void apply();
    // The scalar members bound to their settings.
    static const SettingFields<NetAlertObj>& settings();
    void removeRecipient(const std::string& entry);
    void addRecipient(const std::string& entry);

private:
    XMLNode base_;
};
