// A throw-away key and self-signed certificate for "localhost", for tests
// that stand up an encrypted listener on loopback.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vltest {

struct SelfSignedCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    SelfSignedCert() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)"localhost", -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~SelfSignedCert() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    SelfSignedCert(const SelfSignedCert&) = delete;
    SelfSignedCert& operator=(const SelfSignedCert&) = delete;
};

}  // namespace vltest
