// Mail alerts: the smtp-alert element with enable, server, port, subject,
// from and the recipient items of its recipients container.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SettingFields.h"

struct SMTPAlertObj : SettingsSection<SMTPAlertObj> {
    std::vector<std::string> recipients;
    bool Enable = false;
    std::string Server;
    int32_t port = 0;  // 0 is written empty, which the engine reads as its default port
    std::string Subject;
    std::string From;

    // init takes the smtp-alert element.
    static const SettingFields<SMTPAlertObj>& settings();
    void removeRecipient(const std::string& entry);
    void addRecipient(const std::string& entry);

private:
    friend class SettingsSection<SMTPAlertObj>;
    void readOwn(const XMLNode& base);
    void writeOwn();
};
