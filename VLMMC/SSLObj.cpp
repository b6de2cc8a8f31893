#include "SSLObj.h"

#include "Conversions.h"
#include "XMLProcedures.h"

void SSLObj::init(const XMLNode& r) {
    SSLObj next;
    next.Enable = ReadFlag(r, "enable", "ssl/enable");
    next.ListenIP = GetNodeText(r, "listen-ip");
    next.ListenPort = VarToLong(GetNodeText(r, "listen-port"));
    next.EncryptToWebServer = ReadFlag(r, "encrypt-to-web-server", "ssl/encrypt-to-web-server");
    next.WebServerPort = VarToLong(GetNodeText(r, "web-server-port"));
    next.PromptPassphrase = ReadFlag(r, "prompt-passphrase", "ssl/prompt-passphrase");
    next.CertFile = GetNodeText(r, "cert-file");
    next.CertKeyFile = GetNodeText(r, "cert-key-file");
    next.CACertFile = GetNodeText(r, "ca-cert-file");
    next.DHFile = GetNodeText(r, "dh-file");
    next.RandomFile = GetNodeText(r, "random-file");
    next.base_ = r;
    *this = next;
}

void SSLObj::apply() {
    SetNodeText(base_, "enable", BooleanText(Enable));
    SetNodeText(base_, "listen-ip", ListenIP);
    SetNodeText(base_, "listen-port", std::to_string(ListenPort));
    SetNodeText(base_, "encrypt-to-web-server", BooleanText(EncryptToWebServer));
    SetNodeText(base_, "web-server-port", std::to_string(WebServerPort));
    SetNodeText(base_, "prompt-passphrase", BooleanText(PromptPassphrase));
    SetNodeText(base_, "cert-file", CertFile);
    SetNodeText(base_, "cert-key-file", CertKeyFile);
    SetNodeText(base_, "ca-cert-file", CACertFile);
    SetNodeText(base_, "dh-file", DHFile);
    SetNodeText(base_, "random-file", RandomFile);
}
