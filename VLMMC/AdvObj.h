// Connections, keep-alive, server identity, passive mode, script
// processing and the allowed methods, all at the root: max-connections,
// max-listen-queue, keep-alive-timeout, hide-server-identity,
// passive-mode, process-javascript and http-methods / http-method.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "XMLDocument.h"

template <class Obj>
struct SettingFields;

struct AdvObj {
    std::vector<std::string> HTTPMethods;
    int16_t MaxConnections = 0;
    int32_t MaxListenQueue = 0;  // the engine allows up to 65535
    int16_t KeepAliveTimeOut = 0;
    bool HideServerId = false;
    bool PassiveMode = false;
    bool ProcessJavascript = false;

    // r: the root element.
    void init(const XMLNode& r);
    void apply();
    // The scalar members bound to their settings.
    static const SettingFields<AdvObj>& settings();
    void removeHTTPMethod(const std::string& entry);
    void addHTTPMethod(const std::string& entry);

private:
    XMLNode base_;
};
