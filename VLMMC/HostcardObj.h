// The protected web server and the listener, read from and written to the
// root's children web-server-name, web-server-port, listen-ip,
// listen-port, host-name and site-test. The ports are held as typed:
// checking them is the page's business.
#pragma once
#include <string>

#include "SettingFields.h"

struct HostcardObj : SettingsSection<HostcardObj> {
    std::string WebserverName;
    std::string WebServerPort;
    std::string ListenIP;
    std::string ListenPort;
    std::string InetHostname;
    bool SiteTest = false;

    // init takes the root element.
    static const SettingFields<HostcardObj>& settings();
};
