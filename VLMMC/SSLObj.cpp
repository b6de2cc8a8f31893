/*
 * Gives the SSL section its field table and its own init and apply. init reads every row into a
 * fresh object, stores the element in it and only then replaces this object whole, so a conversion
 * error leaves the section as it was. apply writes the rows back in table order at depth 1, below
 * the ssl element.
 */
#include "SSLObj.h"

#include "SettingFields.h"

namespace {

// The certificate files are plain texts here: the engine checks them.
const SettingFields<SSLObj> kFields{1,
                                    {{VLS_SSL_ENABLE, &SSLObj::Enable},
                                     {VLS_SSL_LISTEN_IP, &SSLObj::ListenIP},
                                     {VLS_SSL_LISTEN_PORT, &SSLObj::ListenPort},
                                     {VLS_SSL_ENCRYPT_TO_WEB_SERVER, &SSLObj::EncryptToWebServer},
                                     {VLS_SSL_WEB_SERVER_PORT, &SSLObj::WebServerPort},
                                     {VLS_SSL_PROMPT_PASSPHRASE, &SSLObj::PromptPassphrase},
                                     {VLS_SSL_CERT_FILE, &SSLObj::CertFile},
                                     {VLS_SSL_CERT_KEY_FILE, &SSLObj::CertKeyFile},
                                     {VLS_SSL_CA_CERT_FILE, &SSLObj::CACertFile},
                                     {VLS_SSL_DH_FILE, &SSLObj::DHFile},
                                     {VLS_SSL_RANDOM_FILE, &SSLObj::RandomFile}}};

}  // namespace

const SettingFields<SSLObj>& SSLObj::settings() { return kFields; }

void SSLObj::init(const XMLNode& r) {
    SSLObj next;
    kFields.read(next, r);
    // Setting base_ on the copy before the assignment is what lets apply find the element later.
    next.base_ = r;
    *this = next;
}

void SSLObj::apply() { kFields.write(*this, base_); }
