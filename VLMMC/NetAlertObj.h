// Network-message alerts: enable and the recipient items of the recipients
// container of the net-alert element; its other children are not touched.
#pragma once
#include <string>
#include <vector>

#include "SettingFields.h"

struct NetAlertObj : SettingsSection<NetAlertObj> {
    std::vector<std::string> recipients;
    bool Enable = false;

    // init takes the net-alert element.
    static const SettingFields<NetAlertObj>& settings();
    void removeRecipient(const std::string& entry);
    void addRecipient(const std::string& entry);

private:
    friend class SettingsSection<NetAlertObj>;
    void readOwn(const XMLNode& base);
    void writeOwn();
};
