// Mail alerts: the smtp-alert element with enable, server, port, subject,
// from and the recipient items of its recipients container.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "XMLDocument.h"

template <class Obj>
struct SettingFields;

struct SMTPAlertObj {
    std::vector<std::string> recipients;
    bool Enable = false;
    std::string Server;
    int32_t port = 0;  // 0 is written empty, which the engine reads as its default port
    std::string Subject;
    std::string From;

    // rootDoc: the smtp-alert element.
    void init(const XMLNode& rootDoc);
    void apply();
    // The scalar members bound to their settings.
    static const SettingFields<SMTPAlertObj>& settings();
    void removeRecipient(const std::string& entry);
    void addRecipient(const std::string& entry);

private:
    XMLNode base_;
};
