// HTTPS: the ssl element's enable, listen-ip, listen-port,
// encrypt-to-web-server, web-server-port, prompt-passphrase, cert-file,
// cert-key-file, ca-cert-file, dh-file and random-file. Its other children
// (the buffer size, which the engine does not use) are never touched.
#pragma once
#include <cstdint>
#include <string>

#include "SettingFields.h"

struct SSLObj : SettingsSection<SSLObj> {
    bool Enable = false;
    std::string ListenIP;
    int32_t ListenPort = 0;      // written as its digits, "0" included
    bool EncryptToWebServer = false;
    int32_t WebServerPort = 0;
    bool PromptPassphrase = false;
    std::string CertFile;
    std::string CertKeyFile;
    std::string CACertFile;  // the web server's certificate authorities
    std::string DHFile;
    std::string RandomFile;

    // init takes the ssl element.
    static const SettingFields<SSLObj>& settings();
};
