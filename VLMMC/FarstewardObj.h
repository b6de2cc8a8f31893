// The engine's browser administration console: the remote-admin element's
// enable, listen-ip, listen-port, password (the digest of the console
// password, stored as given) and the client-ip items of client-ips.
//
// init reports its own failures (a box titled "Remote Admin Obj runtime
// error") and keeps what it read before the failure. apply writes every
// field whether the console is on or off, so a change made while it is off
// is not lost.
#pragma once
#include <string>
#include <vector>

#include "XMLDocument.h"

template <class Obj>
struct SettingFields;

struct FarstewardObj {
    std::vector<std::string> entries;
    std::string ListenPort;
    std::string ListenIP;
    bool Enable = false;
    std::string password;

    // base: the remote-admin element.
    void init(const XMLNode& base);
    void apply();
    // The scalar members bound to their settings.
    static const SettingFields<FarstewardObj>& settings();
    void removeEntry(const std::string& entry);
    void addEntry(const std::string& entry);

private:
    XMLNode base_;
};
