// The SSL settings of the engine and the two library contexts made from
// them: the HTTPS listener's, which serves browsers, and the client one
// toward the web server, which verifies its certificate. The texts are
// shared texts: the console may replace a file name while another thread
// reads the old one.
#pragma once
#include <atomic>
#include <openssl/types.h>

#include "CVSharedText.h"

struct HTTPSContext {
    std::atomic<SSL_CTX*> context{nullptr};
    std::atomic<SSL_CTX*> clientContext{nullptr};  // toward the web server: verifies its certificate
    std::atomic<int> listenPort{443};
    CVSharedText listenIp;    // none: every address
    std::atomic<int> serverPort{443};
    CVSharedText certFile;    // certificate, and the key when no key file is set
    CVSharedText keyFile;
    CVSharedText caCertFile;
    CVSharedText caCertPath;  // nothing sets it
    CVSharedText dhFile;
    CVSharedText randomFile;
    std::atomic<int> bufferSize{1024};
};

HTTPSContext* HTTPSContext_new();
// Frees the texts and the record; the library context goes with
// HTTPSContext_freeContext.
void HTTPSContext_delete(HTTPSContext* c);
void HTTPSContext_freeContext(HTTPSContext* c);
SSL_CTX* HTTPSContext_getContext(const HTTPSContext* c);
// The context of connections to the web server: TLS 1.2 or later, the
// server's certificate checked against the CA file (or the system's store
// when none is set). None until loaded.
SSL_CTX* HTTPSContext_getClientContext(const HTTPSContext* c);

// Makes both library contexts from the settings: certificate, key (opened
// with passphrase when it is encrypted; the pass phrase is not kept),
// DH parameters, random seed, CA file. 0, or -20 after logging why.
int HTTPSContext_load(HTTPSContext* c, const char* passphrase);
int HTTPSContext_initialize(HTTPSContext* c, const char* passphrase);
int HTTPSContext_loadDh(HTTPSContext* c);
int HTTPSContext_seedRandom(HTTPSContext* c);
// The step that made the last load fail ("Couldn't read cert file", ...),
// empty after a load that succeeded.
const char* HTTPSContext_failure();
// Gives the library the pass phrase (userdata: the pass phrase text or none).
int HTTPSContext_passphraseCallback(char* buf, int size, int rwflag, void* userdata);

// 1 when the settings can run the HTTPS listener, else 0 with each reason
// logged: a listen or web-server port outside 1-65535, no certificate file.
int HTTPSContext_verifyObject(const HTTPSContext* c);

// Ports are kept as configured so an out-of-range value can be refused
// instead of wrapping; the getters give the 16-bit port.
void HTTPSContext_setListenPort(HTTPSContext* c, int port);
unsigned short HTTPSContext_getListenPort(const HTTPSContext* c);
void HTTPSContext_setServerPort(HTTPSContext* c, int port);
unsigned short HTTPSContext_getServerPort(const HTTPSContext* c);
void HTTPSContext_setBufferSize(HTTPSContext* c, int size);
int HTTPSContext_bufferSize(const HTTPSContext* c);

// Text setters store a copy of a non-empty text; an empty text clears the
// setting. 1, or 0 for a missing text (except the key file, which a missing
// text clears) or no memory.
int HTTPSContext_setListenIpAddress(HTTPSContext* c, const char* ip);
int HTTPSContext_setCertFile(HTTPSContext* c, const char* file);
int HTTPSContext_setCertifcateKeyFile(HTTPSContext* c, const char* file);
int HTTPSContext_setCaCertFile(HTTPSContext* c, const char* file);
int HTTPSContext_setDhFile(HTTPSContext* c, const char* file);
int HTTPSContext_setRandomFile(HTTPSContext* c, const char* file);

const char* HTTPSContext_getListenIpAddress(const HTTPSContext* c);
const char* HTTPSContext_getCertFile(const HTTPSContext* c);
const char* HTTPSContext_getKeyFile(const HTTPSContext* c);
const char* HTTPSContext_getCaCertFile(const HTTPSContext* c);
const char* HTTPSContext_caCertPath(const HTTPSContext* c);
const char* HTTPSContext_getDhFile(const HTTPSContext* c);
const char* HTTPSContext_getRandomFile(const HTTPSContext* c);

// Logs the SSL library's error queue as errors of module/function, each line
// led by text, and empties the queue; one line saying so when it is empty.
void HTTPSContext_printErrors(const char* module, const char* function, const char* text);
