// Connections, keep-alive, server identity, passive mode, script
// processing and the allowed methods, all at the root: max-connections,
// max-listen-queue, keep-alive-timeout, hide-server-identity,
// passive-mode, process-javascript and http-methods / http-method.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SettingFields.h"

struct AdvObj : SettingsSection<AdvObj> {
    std::vector<std::string> HTTPMethods;
    int16_t MaxConnections = 0;
    int32_t MaxListenQueue = 0;  // the engine allows up to 65535
    int16_t KeepAliveTimeOut = 0;
    bool HideServerId = false;
    bool PassiveMode = false;
    bool ProcessJavascript = false;

    // init takes the root element.
    static const SettingFields<AdvObj>& settings();
    void removeHTTPMethod(const std::string& entry);
    void addHTTPMethod(const std::string& entry);

private:
    friend class SettingsSection<AdvObj>;
    void readOwn(const XMLNode& r);
    void writeOwn();
};
