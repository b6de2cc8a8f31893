#include "HTTPSContext.h"

#include <cerrno>
#include <new>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "CVLog.h"

static const char* MOD = "HTTPSContext";

HTTPSContext* HTTPSContext_new() {
    HTTPSContext* c = new (std::nothrow) HTTPSContext();
    if (!c) CVLog_osError(1501, ENOMEM, MOD, "new", "allocation error");
    return c;
}

void HTTPSContext_delete(HTTPSContext* c) { delete c; }

void HTTPSContext_freeContext(HTTPSContext* c) {
    if (!c) return;
    SSL_CTX* ctx = c->context.exchange(nullptr);
    if (ctx) SSL_CTX_free(ctx);
}

SSL_CTX* HTTPSContext_getContext(const HTTPSContext* c) { return c ? c->context.load() : nullptr; }

static bool valid_port(int port) { return port >= 1 && port <= 65535; }

int HTTPSContext_verifyObject(const HTTPSContext* c) {
    if (!c) return 0;
    int ok = 1;
    if (!valid_port(c->listenPort)) {
        CVLog_error(MOD, "verifyObject", "Invalid SSL listen port: %d", c->listenPort.load());
        ok = 0;
    }
    if (!valid_port(c->serverPort)) {
        CVLog_error(MOD, "verifyObject", "Invalid SSL web server port: %d", c->serverPort.load());
        ok = 0;
    }
    const char* cert = CVSharedText_get(&c->certFile);
    if (!cert || !*cert) {
        CVLog_error(MOD, "verifyObject", "Missing SSL certifcate file");
        ok = 0;
    }
    return ok;
}

void HTTPSContext_setListenPort(HTTPSContext* c, int port) {
    if (c) c->listenPort = port;
}
unsigned short HTTPSContext_getListenPort(const HTTPSContext* c) {
    return c ? static_cast<unsigned short>(c->listenPort.load()) : 0;
}
void HTTPSContext_setServerPort(HTTPSContext* c, int port) {
    if (c) c->serverPort = port;
}
unsigned short HTTPSContext_getServerPort(const HTTPSContext* c) {
    return c ? static_cast<unsigned short>(c->serverPort.load()) : 0;
}
void HTTPSContext_setBufferSize(HTTPSContext* c, int size) {
    if (c) c->bufferSize = size;
}
int HTTPSContext_bufferSize(const HTTPSContext* c) { return c ? c->bufferSize.load() : 0; }

static int set_text(HTTPSContext* c, CVSharedText* field, const char* text, const char* function) {
    if (!c) return 0;
    if (!CVSharedText_set(field, text && *text ? text : nullptr)) {
        CVLog_osError(1502, ENOMEM, MOD, function, "allocation error");
        return 0;
    }
    return 1;
}

int HTTPSContext_setListenIpAddress(HTTPSContext* c, const char* ip) {
    return ip ? set_text(c, c ? &c->listenIp : nullptr, ip, "setListenIpAddress") : 0;
}
int HTTPSContext_setCertFile(HTTPSContext* c, const char* file) {
    return file ? set_text(c, c ? &c->certFile : nullptr, file, "setCertFile") : 0;
}
int HTTPSContext_setCertifcateKeyFile(HTTPSContext* c, const char* file) {
    return set_text(c, c ? &c->keyFile : nullptr, file, "setCertifcateKeyFile");
}
int HTTPSContext_setCaCertFile(HTTPSContext* c, const char* file) {
    return file ? set_text(c, c ? &c->caCertFile : nullptr, file, "setCaCertFile") : 0;
}
int HTTPSContext_setDhFile(HTTPSContext* c, const char* file) {
    return file ? set_text(c, c ? &c->dhFile : nullptr, file, "setDhFile") : 0;
}
int HTTPSContext_setRandomFile(HTTPSContext* c, const char* file) {
    return file ? set_text(c, c ? &c->randomFile : nullptr, file, "setRandomFile") : 0;
}

const char* HTTPSContext_getListenIpAddress(const HTTPSContext* c) { return c ? CVSharedText_get(&c->listenIp) : nullptr; }
const char* HTTPSContext_getCertFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->certFile) : nullptr; }
const char* HTTPSContext_getKeyFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->keyFile) : nullptr; }
const char* HTTPSContext_getCaCertFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->caCertFile) : nullptr; }
const char* HTTPSContext_caCertPath(const HTTPSContext* c) { return c ? CVSharedText_get(&c->caCertPath) : nullptr; }
const char* HTTPSContext_getDhFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->dhFile) : nullptr; }
const char* HTTPSContext_getRandomFile(const HTTPSContext* c) { return c ? CVSharedText_get(&c->randomFile) : nullptr; }

void HTTPSContext_printErrors(const char* module, const char* function, const char* text) {
    unsigned long code;
    const char* file = nullptr;
    int line = 0;
    const char* data = nullptr;
    int flags = 0;
    bool any = false;
    while ((code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) != 0) {
        char buf[200];
        ERR_error_string_n(code, buf, sizeof buf);
        CVLog_error(module, function, "%s: %s:%s:%d:%s", text, buf, file ? file : "", line,
                    (data && (flags & ERR_TXT_STRING)) ? data : "");
        any = true;
    }
    if (!any) CVLog_error(module, function, "%s (No SSL-specific error)", text);
}
