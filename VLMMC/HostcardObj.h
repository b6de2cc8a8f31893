// The protected web server and the listener, read from and written to the
// root's children web-server-name, web-server-port, listen-ip,
// listen-port, host-name and site-test. The ports are held as typed:
// checking them is the page's business.
#pragma once
#include <string>

#include "XMLDocument.h"

template <class Obj>
struct SettingFields;

struct HostcardObj {
    std::string WebserverName;
    std::string WebServerPort;
    std::string ListenIP;
    std::string ListenPort;
    std::string InetHostname;
    bool SiteTest = false;

    void init(const XMLNode& rootDoc);
    void apply();
    // The scalar members bound to their settings.
    static const SettingFields<HostcardObj>& settings();

private:
    XMLNode base_;
};
